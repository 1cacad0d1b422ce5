// Fetches and uploads 300 small files through the FTP client (one kept
// connection) against the local test server, and does the same work with one
// curl command per file (a new connection and login each time), then prints
// both times and their ratio.
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/ftpserver.h"
#include "support/tempdir.h"
#include "transport/ftp.h"
#include "transport/ftp_session.h"

// Declared so that posix_spawnp can hand each curl process this program's own environment.
extern char** environ;

namespace {

// Each round moves 300 files of 2048 bytes, the same payload for both the client and curl.
constexpr int kFiles = 300;
constexpr size_t kFileSize = 2048;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

std::string Name(int i) { return "doc" + std::to_string(i) + ".dbf"; }

// Adds the fixed options -s -S, which silence progress output but keep error messages, then finds
// curl on PATH and waits for it. Returns true only if curl exited normally with status 0; if the
// spawn fails it returns false without waiting.
bool RunCurl(std::vector<std::string> args) {
  args.insert(args.begin(), {"curl", "-s", "-S"});
  std::vector<char*> argv;
  // The pointers point into args, so args must outlive the spawn call.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A client time of zero prints a ratio of 0 instead of dividing by zero.
void Report(const char* what, double client, double curl) {
  std::printf("%-8s client %7.3f s   curl per file %7.3f s   ratio curl/client %5.2f\n", what, client,
              curl, client > 0 ? curl / client : 0.0);
}

}  // namespace

int main() {
  zvtest::TempDir root, local;
  const std::string payload(kFileSize, 'x');
  for (int i = 0; i < kFiles; ++i) {
    zvtest::WriteFile(root / ("in/" + Name(i)), payload);
    zvtest::WriteFile(local / ("up/" + Name(i)), payload);
  }
  // Client and curl write to separate folders on each side, so neither run overwrites or
  // pre-creates the other's files.
  std::filesystem::create_directories(root / "out/client");
  std::filesystem::create_directories(root / "out/curl");
  std::filesystem::create_directories(local / "client");
  std::filesystem::create_directories(local / "curl");

  zvtest::FtpServer server(root.Path());
  const auto& opt = server.Options();
  const std::string base = "ftp://" + server.HostPort() + "/";
  const std::string login = opt.User + ":" + opt.Password;

  zv::TFtpWinInet ftp;
  ftp.SetHost(server.HostPort());
  ftp.SetUser(opt.User);
  ftp.SetPass(opt.Password);
  int failures = 0;

  // Fetch.
  auto t0 = Clock::now();
  // The whole client loop runs on the one connection. Every file gets its own temporary name,
  // which the client uses during the transfer.
  ftp.SetFtpDir("/in");
  ftp.SetLocalDir(local / "client");
  for (int i = 0; i < kFiles; ++i) {
    ftp.SetTmpFile("$$$doc" + std::to_string(i) + ".tmp");
    ftp.GetFile(Name(i), Name(i));
  }
  double clientGet = Seconds(t0);

  t0 = Clock::now();
  // Each call opens a new connection and logs in again. A failed call is counted but does not stop
  // the timing loop.
  for (int i = 0; i < kFiles; ++i)
    if (!RunCurl({"-u", login, "-o", local / ("curl/" + Name(i)), base + "in/" + Name(i)})) ++failures;
  double curlGet = Seconds(t0);

  // Upload, through a temporary name on both sides.
  t0 = Clock::now();
  ftp.SetFtpDir("/out/client");
  ftp.SetLocalDir(local / "up");
  for (int i = 0; i < kFiles; ++i) {
    ftp.SetTmpFile("$$$doc" + std::to_string(i) + ".tmp");
    ftp.PutFile(Name(i), Name(i));
  }
  double clientPut = Seconds(t0);

  t0 = Clock::now();
  for (int i = 0; i < kFiles; ++i) {
    std::string tmp = "$$$doc" + std::to_string(i) + ".tmp";
    // -T sends the file under the temporary name given in the URL. The two -Q commands, each
    // starting with "-", run after the transfer and rename the file to its final name, as the
    // client does.
    if (!RunCurl({"-u", login, "-T", local / ("up/" + Name(i)), "-Q", "-RNFR " + tmp, "-Q",
                  "-RNTO " + Name(i), base + "out/curl/" + zv::FtpUrlEncode(tmp, false)}))
      ++failures;
  }
  double curlPut = Seconds(t0);

  std::printf("%d files of %zu bytes, server %s\n", kFiles, kFileSize, server.HostPort().c_str());
  Report("fetch", clientGet, curlGet);
  Report("upload", clientPut, curlPut);
  Report("total", clientGet + clientPut, curlGet + curlPut);
  if (failures) std::printf("curl failures: %d\n", failures);
  // The exit status reflects only the curl calls counted in failures.
  return failures ? 1 : 0;
}
