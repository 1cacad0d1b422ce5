/*
 * Starts a program with posix_spawn and feeds its standard output and error into pipes, or a
 * pseudo-terminal, that this process reads. It collects that output with the exit status into a
 * RunResult. The constructor prepares the channels and the environment, then spawns. Wait polls
 * the read ends together with a process descriptor until the child ends or the time bound passes,
 * then reaps it and drains what is left. FReaped records whether the child has been waited for, so
 * Kill, Wait and the destructor do not signal or wait for a reaped child; RunExe is the
 * constructor followed by Wait.
 */
#include "support/run_exe.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace zvtest {

namespace {

using Clock = std::chrono::steady_clock;

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The environment of this process with the options' changes.
std::vector<std::string> ChildEnv(const RunOptions& options) {
  std::vector<std::string> env;
  // An inherited entry is dropped when it starts with "name=" of any option, so LANG does not
  // catch LANGUAGE. The options are then appended, except empty values, which therefore only
  // remove. For example LANG=C with the option {LANG, ru_RU.UTF-8} ends as LANG=ru_RU.UTF-8 at the
  // end of the list.
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const auto& [name, value] : options.Env)
      if (entry.compare(0, name.size() + 1, name + "=") == 0) replaced = true;
    if (!replaced) env.push_back(std::move(entry));
  }
  for (const auto& [name, value] : options.Env)
    if (!value.empty()) env.push_back(name + "=" + value);
  return env;
}

// The pointers point into `texts`, which must stay alive and unchanged until the spawn. The
// trailing null ends the list, as posix_spawn needs.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> p;
  for (std::string& t : texts) p.push_back(t.data());
  p.push_back(nullptr);
  return p;
}

// Appends what the descriptor holds now; closes it at its end.
void ReadSome(int& fd, std::string& to) {
  char buf[65536];
  // Reads until the non-blocking descriptor would block, so a call does not wait for more. End of
  // file or an error closes it and sets it to -1, after which calls do nothing.
  while (fd >= 0) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      to.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    CloseFd(fd);  // end of the output, or an error
  }
}

void SetNonBlocking(int fd) {
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// A status that is neither an exit nor a signal leaves ExitCode -1 and Signal 0.
void Decode(int status, RunResult& r) {
  if (WIFEXITED(status)) {
    r.ExitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.Signal = WTERMSIG(status);
  }
}

}  // namespace

std::string RunResult::Describe() const {
  std::string s = "pid " + std::to_string(Pid);
  if (TimedOut) s += ", killed after the time bound";
  // A child ended by a signal shows that signal instead of an exit code.
  if (Signal) s += ", ended by signal " + std::to_string(Signal);
  else s += ", exit code " + std::to_string(ExitCode);
  return s + "\nstdout:\n" + Out + "\nstderr:\n" + Err;
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const RunOptions& options)
    : FTimeoutSec(options.TimeoutSec) {
  // out[1] becomes the child's standard output, out[0] is read here.
  int out[2] = {-1, -1}, err[2] = {-1, -1};
  auto closeAll = [&] {
    for (int* fd : {&out[0], &out[1], &err[0], &err[1]}) CloseFd(*fd);
  };
  // Every descriptor is made close-on-exec. dup2 onto 1 and 2 in the child gives copies without
  // that flag, so only the standard handles pass the exec.
  bool ok = ::pipe2(err, O_CLOEXEC) == 0;
  if (ok && options.Stdout == StdoutKind::Terminal) {
    // out[0] is the terminal master read here, and out[1] is the slave that becomes the child's
    // output.
    out[0] = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ok = out[0] >= 0 && ::grantpt(out[0]) == 0 && ::unlockpt(out[0]) == 0;
    const char* name = ok ? ::ptsname(out[0]) : nullptr;
    out[1] = name ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    termios t{};
    ok = out[1] >= 0 && ::tcgetattr(out[1], &t) == 0;
    if (ok) {
      t.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // keep "\n" as written
      ok = ::tcsetattr(out[1], TCSANOW, &t) == 0;
    }
  } else if (ok) {
    ok = ::pipe2(out, O_CLOEXEC) == 0;
    if (ok && options.Stdout == StdoutKind::Broken) CloseFd(out[0]);
  }
  if (!ok) {
    closeAll();
    throw std::runtime_error("cannot make the output channels for " + program);
  }
  std::vector<std::string> argv{options.Argv0.empty() ? program : options.Argv0};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = ChildEnv(options);
  std::vector<char*> argvP = Pointers(argv), envP = Pointers(env);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  // The program starts with the standard handles only, as from a shell.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!options.WorkDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.WorkDir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  // The action of SIGKILL and SIGSTOP cannot be changed, so they are left out of the set reset to
  // default.
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  int rc = ::posix_spawn(&FPid, program.c_str(), &actions, &attr, argvP.data(), envP.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its copies of the write ends, so the read ends report end of file once the
  // child and anything it started have closed theirs.
  CloseFd(out[1]);
  CloseFd(err[1]);
  FOut = out[0];
  FErr = err[0];
  // Non-blocking reads let ReadSome stop at EAGAIN instead of hanging on a pipe still held open.
  SetNonBlocking(FOut);
  SetNonBlocking(FErr);
  // posix_spawn returns the error number itself rather than setting errno.
  if (rc != 0) {
    CloseFd(FOut);
    CloseFd(FErr);
    FReaped = true;
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  }
}

// Killing and then waiting, retrying on EINTR, leaves no zombie for a child the test never waited
// for.
ChildProcess::~ChildProcess() {
  if (!FReaped) {
    ::kill(FPid, SIGKILL);
    int status = 0;
    while (::waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  CloseFd(FOut);
  CloseFd(FErr);
}

void ChildProcess::Kill(int sig) {
  if (!FReaped) ::kill(FPid, sig);
}

RunResult ChildProcess::Wait() {
  RunResult r;
  r.Pid = FPid;
  // A second call returns only the Pid, with ExitCode -1 and empty output.
  if (FReaped) return r;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(FTimeoutSec);
  // The end of the child is watched through a process descriptor, so that a
  // grandchild that keeps the pipes open cannot hold up the wait.
  int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, FPid, 0));
  bool ended = false;
  int status = 0;
  while (!ended) {
    // For example, with TimeoutSec 300 each poll waits at most 60000 ms, and the remaining time is
    // worked out again on every pass.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      ::kill(FPid, SIGKILL);
      r.TimedOut = true;
      break;
    }
    // poll ignores negative descriptors, so closed channels and a missing process descriptor drop
    // out of the set.
    pollfd fds[3] = {{FOut, POLLIN, 0}, {FErr, POLLIN, 0}, {pidFd, POLLIN, 0}};
    // Without a process descriptor the child is looked at every 100 ms.
    int wait = pidFd >= 0 ? static_cast<int>(std::min<long long>(left, 60000)) : 100;
    int n = ::poll(fds, 3, wait);
    // A poll failure other than an interruption ends the loop; the blocking waitpid below then
    // reaps the child.
    if (n < 0 && errno != EINTR) break;
    if (n > 0) {
      if (fds[0].revents) ReadSome(FOut, r.Out);
      if (fds[1].revents) ReadSome(FErr, r.Err);
    }
    // The child is checked on every pass, whether poll woke for output, for the process descriptor
    // or for its timeout.
    pid_t w = ::waitpid(FPid, &status, WNOHANG);
    if (w == FPid) {
      ended = true;
      FReaped = true;
    }
  }
  if (pidFd >= 0) ::close(pidFd);
  // Reached after a timeout kill or a poll failure; the wait blocks until the child is gone.
  if (!FReaped) {
    while (::waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
    }
    FReaped = true;
  }
  // What the child wrote before it ended is all in the pipes now.
  ReadSome(FOut, r.Out);
  ReadSome(FErr, r.Err);
  CloseFd(FOut);
  CloseFd(FErr);
  // After a timeout the status comes from the wait on the killed child, so Signal is set as well
  // as TimedOut.
  Decode(status, r);
  return r;
}

RunResult RunExe(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  // The child's destructor finds it reaped by Wait, so it only closes descriptors.
  ChildProcess child(program, args, options);
  return child.Wait();
}

}  // namespace zvtest
