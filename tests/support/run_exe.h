#pragma once
// Runs a program as a child process and collects what it writes and how it
// ends. Standard output and standard error are captured through pipes (or
// standard output through a pseudo-terminal), standard input is /dev/null,
// and the child starts with every signal at its default action and none
// blocked, as from a shell. The time bound is only a safety net against a
// hanging child: a child still running when it passes is killed and the
// result says so.
//
//   zvtest::RunResult r = zvtest::RunExe(ZV_EXE, {"-log_console"});
//   EXPECT_EQ(r.ExitCode, 0);
//
//   zvtest::ChildProcess p("/usr/bin/python3", {"server.py"});   // in the background
//   ...
//   p.Kill(SIGTERM);
//   zvtest::RunResult r = p.Wait();
#include <sys/types.h>

#include <csignal>
#include <string>
#include <utility>
#include <vector>

namespace zvtest {

// Where the child's standard output goes.
enum class StdoutKind {
  Pipe,      // a pipe read by this process
  Terminal,  // a pseudo-terminal read by this process (isatty is true; line ends stay "\n")
  Broken,    // a pipe nobody reads: every write fails with EPIPE (and raises SIGPIPE)
};

struct RunOptions {
  std::string Argv0;    // argument 0 as the child sees it; empty: the program path
  std::string WorkDir;  // the child's current folder; empty: this process's
  // Variables set (or replaced) in the child's environment; an empty value removes one.
  std::vector<std::pair<std::string, std::string>> Env;
  StdoutKind Stdout = StdoutKind::Pipe;
  int TimeoutSec = 300;
};

struct RunResult {
  pid_t Pid = -1;
  std::string Out;       // standard output (empty for StdoutKind::Broken)
  std::string Err;       // standard error
  int ExitCode = -1;     // the child's exit code; -1 when a signal ended it
  int Signal = 0;        // the signal that ended it, 0 when it exited
  bool TimedOut = false; // killed because the time bound passed
  // The child ended by itself with an exit code.
  bool Exited() const { return !TimedOut && Signal == 0 && ExitCode >= 0; }
  // A line of the result for test messages.
  std::string Describe() const;
};

// A running child process. The destructor kills (SIGKILL) and reaps a child
// that is still running.
class ChildProcess {
public:
  // Starts `program` with `args` (without argument 0). Throws
  // std::runtime_error when the program cannot be started.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const RunOptions& options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return FPid; }
  // Sends a signal to a child that has not been reaped yet.
  void Kill(int sig = SIGKILL);
  // Collects the output until the child has closed it and ended, or until
  // the time bound passes (then the child is killed), and reaps the child.
  // Call it once.
  RunResult Wait();

private:
  pid_t FPid = -1;
  int FOut = -1;
  int FErr = -1;
  int FTimeoutSec;
  bool FReaped = false;
};

// Starts the program and waits for it (ChildProcess + Wait).
RunResult RunExe(const std::string& program, const std::vector<std::string>& args,
                 const RunOptions& options = {});

}  // namespace zvtest
