/*
 * Builds a private root folder for an installed Firebird 3 engine, creates its security database
 * by running isql, then starts the server binary as a child and waits until its loopback port
 * accepts connections. FreePort runs once in the constructor and the port is written into
 * firebird.conf, so Start after Stop or Kill relaunches on the same port with the same setup.
 * Every child gets the environment from ServerEnv and appends its output to server.out in the
 * root. Stop and Kill both go through Reap, and Running reaps an ended child without blocking.
 */
#include "support/fbserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace zvtest {

namespace {

constexpr const char* kServer = "/usr/sbin/firebird";
constexpr const char* kIsql = "/usr/bin/isql-fb";
// The installed engine's own root: messages, character sets, plugins.
constexpr const char* kEngineRoot = "/usr/lib/x86_64-linux-gnu/firebird/3.0/";
constexpr auto kStartLimit = std::chrono::seconds(20);
constexpr auto kStopLimit = std::chrono::seconds(5);
constexpr auto kPoll = std::chrono::milliseconds(20);

// A port nobody listens on at this moment.
int FreePort() {
  // Binding to port 0 lets the kernel pick a free loopback port, which getsockname reads back; any
  // failure leaves port at -1 and throws after the socket is closed.
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) throw std::runtime_error("socket: " + std::string(strerror(errno)));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  if (port <= 0) throw std::runtime_error("no free port on 127.0.0.1");
  return port;
}

bool Accepts(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  // A successful connect is taken as proof the server listens; the connection is closed at once
  // without any exchange.
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// The engine finds its configuration, messages and locks through these.
std::vector<std::string> ServerEnv(const std::string& root) {
  // Firebird and ISC credential variables from the caller are dropped so they cannot override the
  // private root. The appends assume root ends in '/', e.g. root "/tmp/r/" gives
  // FIREBIRD_LOCK=/tmp/r/lock.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    if (v.starts_with("FIREBIRD=") || v.starts_with("FIREBIRD_LOCK=") || v.starts_with("FIREBIRD_TMP=") ||
        v.starts_with("ISC_USER=") || v.starts_with("ISC_PASSWORD="))
      continue;
    env.emplace_back(v);
  }
  env.push_back("FIREBIRD=" + root);
  env.push_back("FIREBIRD_LOCK=" + root + "lock");
  env.push_back("FIREBIRD_TMP=" + root);
  return env;
}

// Starts argv with stdin from `in` and stdout/stderr appended to `out`.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& in, const std::string& out) {
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // posix_spawn takes the exact program path with no PATH search and the explicit environment.
  // Descriptors from 3 up are closed in the child, so it keeps none of the test's open files or
  // sockets.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // stderr is duplicated from the already opened stdout, so both streams append to one file.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawn reports failure through its return value, not errno, hence strerror(rc).
  if (rc != 0) throw std::runtime_error("cannot start " + args[0] + ": " + strerror(rc));
  return pid;
}

int WaitExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal gives -1, the same as a nonzero exit would fail a caller's check.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string SqlText(const std::string& s) {
  std::string out = "'";
  // Single quotes are doubled, so it's becomes 'it''s'.
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

}  // namespace

FbServer::FbServer(std::string sysdbaPassword) : FPassword(std::move(sysdbaPassword)) {
  const std::string root = FRoot.Path();
  std::filesystem::create_directories(root + "lock");
  // The engine looks for its messages and plugins under its own root, so they are linked from the
  // installed engine, while plugins.conf and the character-set files are copied.
  for (const char* shared : {"firebird.msg", "plugins", "UDF"})
    std::filesystem::create_symlink(std::string(kEngineRoot) + shared, root + shared);
  std::filesystem::copy_file(std::string(kEngineRoot) + "plugins.conf", root + "plugins.conf");
  // The character-set module is not loaded through a link: copies.
  std::filesystem::create_directories(root + "intl");
  for (const char* file : {"intl/libfbintl.so", "intl/fbintl.conf"})
    std::filesystem::copy_file(std::string(kEngineRoot) + file, root + file);
  WriteFile(root + "databases.conf", "");
  FPort = FreePort();
  WriteFile(root + "firebird.conf",
            "RemoteServicePort = " + std::to_string(FPort) + "\n"
            "RemoteBindAddress = 127.0.0.1\n"
            "SecurityDatabase = " + root + "security3.fdb\n"
            "ServerMode = Super\n"
            "AuthServer = Srp\n"
            "UserManager = Srp\n"
            "UdfAccess = None\n");
  // The security database with its SYSDBA, made by the embedded engine.
  WriteFile(root + "security.sql", "create database " + SqlText(root + "security3.fdb") +
                                       ";\ncreate user SYSDBA password " + SqlText(FPassword) +
                                       ";\ncommit;\nexit;\n");
  const std::string log = root + "server.out";
  // isql reads security.sql on stdin, and its output lands in server.out, which the error quotes.
  // This runs before Launch, so the server process finds the security database already made.
  int rc = WaitExit(Spawn({kIsql, "-q", "-user", "SYSDBA"}, ServerEnv(root), root + "security.sql", log));
  if (rc != 0) throw std::runtime_error("cannot create the security database:\n" + ReadFile(log));
  Launch();
}

FbServer::~FbServer() { Stop(); }

std::string FbServer::TivDbLines(const std::string& dbPath, const std::string& password) const {
  return "[Db]\r\nPath=" + dbPath + "\r\nServer=" + FHost + "\r\nPort=" + std::to_string(FPort) +
         "\r\nUser=SYSDBA\r\nPassword=" + password + "\r\n";
}

void FbServer::Launch() {
  const std::string root = FRoot.Path();
  FPid = Spawn({kServer}, ServerEnv(root), "/dev/null", root + "server.out");
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  // Polls every 20 ms for up to 20 s. A child that has already exited is reaped and reported with
  // its output, and on timeout the child is killed so no stray server remains.
  while (!Accepts(FPort)) {
    int status = 0;
    if (waitpid(FPid, &status, WNOHANG) == FPid) {
      FPid = -1;
      throw std::runtime_error("Firebird server ended at start:\n" + ReadFile(root + "server.out"));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      Kill();
      throw std::runtime_error("Firebird server did not come up:\n" + ReadFile(root + "server.out"));
    }
    std::this_thread::sleep_for(kPoll);
  }
}

bool FbServer::Running() {
  if (FPid <= 0) return false;
  int status = 0;
  // waitpid with WNOHANG returns the pid only once the child has ended. Clearing FPid then keeps
  // later calls from waiting on a pid that may be reused.
  if (waitpid(FPid, &status, WNOHANG) == FPid) {
    FPid = -1;
    return false;
  }
  return true;
}

void FbServer::Reap(int sig) {
  // Sends the signal and waits up to five seconds, then falls back to SIGKILL and a blocking wait;
  // FPid is cleared either way.
  if (FPid <= 0) return;
  ::kill(FPid, sig);
  const auto deadline = std::chrono::steady_clock::now() + kStopLimit;
  int status = 0;
  while (waitpid(FPid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(FPid, SIGKILL);
      waitpid(FPid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(kPoll);
  }
  FPid = -1;
}

void FbServer::Stop() { Reap(SIGTERM); }

void FbServer::Kill() { Reap(SIGKILL); }

void FbServer::Start() {
  // Start does nothing while the server still runs, so it never starts a second process on the
  // port.
  if (Running()) return;
  Launch();
}

}  // namespace zvtest
