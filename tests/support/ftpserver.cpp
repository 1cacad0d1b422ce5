/*
 * Runs a Python FTP server script as a child of /usr/bin/python3 and learns its port from a ready
 * file the script writes in a private work folder, next to its command log and output. The
 * constructor takes the port from the options, and Launch turns each option into a command-line
 * flag, starts the child and waits for the port. Stop signals and reaps the child, and Start
 * relaunches on the port learnt at the first launch. MakeCertificate needs no server and only runs
 * the openssl command.
 */
#include "support/ftpserver.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zvtest {

namespace {

constexpr auto kStartLimit = std::chrono::seconds(20);
constexpr auto kStopLimit = std::chrono::seconds(5);
constexpr auto kPoll = std::chrono::milliseconds(20);

std::string ScriptPath() { return std::string(ZV_SOURCE_DIR) + "/tests/support/ftpserver.py"; }

std::string ReadAll(const std::string& path) {
  // A missing file reads as an empty string.
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Runs argv to completion with output into logFile; returns the exit status.
int RunCommand(const std::vector<std::string>& args, const std::string& logFile) {
  // Unlike Launch, this searches PATH, inherits the caller's environment, stdin and descriptors,
  // and returns -1 when the program cannot start or dies by a signal.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

FtpServer::FtpServer(std::string rootDir, FtpServerOptions options)
    : FRoot(std::move(rootDir)), FOptions(std::move(options)) {
  // Port 0 leaves the choice to the script. Launch then stores the real port, so a later Start
  // reuses it.
  FPort = FOptions.Port;
  Launch();
}

FtpServer::~FtpServer() { Stop(); }

void FtpServer::Launch() {
  std::string ready = FWork / "ready";
  // A ready file left by an earlier run would hand back the old port at once, so it is removed
  // before the new child starts.
  std::filesystem::remove(ready);
  std::vector<std::string> args = {"/usr/bin/python3", ScriptPath(),
                                   "--root", FRoot,
                                   "--user", FOptions.User,
                                   "--password", FOptions.Password,
                                   "--perm", FOptions.Perm,
                                   "--port", std::to_string(FPort),
                                   "--ready-file", ready,
                                   "--cmd-log", FWork / "commands.log"};
  // Most flags are added only when the option differs from its default.
  if (!FOptions.Mlsd) args.push_back("--no-mlsd");
  if (FOptions.DosListing) args.push_back("--dos-list");
  // The TLS flags need a certificate file, and TlsDataRequired is ignored without one.
  if (!FOptions.CertFile.empty()) {
    args.insert(args.end(), {"--cert", FOptions.CertFile, "--key", FOptions.KeyFile});
    if (FOptions.TlsDataRequired) args.push_back("--tls-data-required");
  }
  if (!FOptions.WatchDir.empty()) args.insert(args.end(), {"--watch", FOptions.WatchDir});
  if (!FOptions.DropName.empty()) args.insert(args.end(), {"--drop", FOptions.DropName});
  if (!FOptions.ShortName.empty()) args.insert(args.end(), {"--short", FOptions.ShortName});
  if (!FOptions.Size) args.push_back("--no-size");
  if (FOptions.ShortStore) args.push_back("--short-store");
  if (FOptions.DropAfterRnto) args.push_back("--drop-after-rnto");
  // Each entry becomes one flag, e.g. {"a.txt", 10} gives --fake-size a.txt=10.
  for (const auto& [name, size] : FOptions.FakeSizes)
    args.insert(args.end(), {"--fake-size", name + "=" + std::to_string(size)});

  std::vector<char*> argv;
  // data() yields the non-const char* that argv needs; args stays alive until the spawn is done.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string out = FWork / "server.out";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  int rc = posix_spawn(&FPid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawn wrote into FPid directly, so it is reset to keep Stop and Running from touching an
  // invalid pid.
  if (rc != 0) {
    FPid = -1;
    throw std::runtime_error("cannot start /usr/bin/python3: " + std::string(strerror(rc)));
  }

  auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  for (;;) {
    std::ifstream f(ready);
    int port = 0;
    // Only a positive number counts, so an empty or half-written ready file just means another
    // round.
    if (f >> port && port > 0) {
      FPort = port;
      return;
    }
    int status = 0;
    if (waitpid(FPid, &status, WNOHANG) == FPid) {
      FPid = -1;
      throw std::runtime_error("FTP test server ended at start:\n" + ReadAll(out));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // On timeout the child is stopped before throwing, so no server outlives the failed
      // constructor.
      Stop();
      throw std::runtime_error("FTP test server did not come up:\n" + ReadAll(out));
    }
    std::this_thread::sleep_for(kPoll);
  }
}

bool FtpServer::Running() {
  if (FPid <= 0) return false;
  int status = 0;
  if (waitpid(FPid, &status, WNOHANG) == FPid) {
    FPid = -1;
    return false;
  }
  return true;
}

void FtpServer::Stop() {
  if (FPid <= 0) return;
  // SIGTERM first, then after five seconds SIGKILL and a blocking wait.
  kill(FPid, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + kStopLimit;
  int status = 0;
  while (waitpid(FPid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(FPid, SIGKILL);
      waitpid(FPid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(kPoll);
  }
  FPid = -1;
}

void FtpServer::Start() {
  if (Running()) return;
  Launch();
}

std::vector<std::string> FtpServer::Log() const {
  std::vector<std::string> lines;
  std::ifstream f(FWork / "commands.log", std::ios::binary);
  std::string line;
  while (std::getline(f, line)) lines.push_back(line);
  return lines;
}

void FtpServer::ClearLog() { std::filesystem::remove(FWork / "commands.log"); }

void FtpServer::MakeCertificate(const std::string& dir, std::string& certFile, std::string& keyFile) {
  // A slash is added only to a non-empty dir that lacks one, so "/tmp/a" and "/tmp/a/" give the
  // same paths and an empty dir writes into the current folder.
  std::string d = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  certFile = d + "server-cert.pem";
  keyFile = d + "server-key.pem";
  int rc = RunCommand({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                       "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", keyFile, "-out",
                       certFile, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                       "subjectAltName=IP:127.0.0.1"},
                      d + "openssl.out");
  if (rc != 0) throw std::runtime_error("openssl req failed:\n" + ReadAll(d + "openssl.out"));
}

}  // namespace zvtest
