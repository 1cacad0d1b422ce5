#pragma once
// A real FTP server for tests: tests/support/ftpserver.py (pyftpdlib) run by
// /usr/bin/python3 on 127.0.0.1, serving one folder to one user. Started by
// the constructor (which waits until it listens) and stopped by the destructor.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/tempdir.h"

namespace zvtest {

struct FtpServerOptions {
  std::string User = "zvuser";
  std::string Password = "zv-Secret-7";
  std::string Perm = "elradfmwMT";  // pyftpdlib rights; "elr" is read-only
  bool Mlsd = true;                 // false: MLSD/MLST unknown, LIST only
  bool DosListing = false;          // LIST in the DOS/IIS form
  // Explicit TLS, required on the control connection, when both are set.
  std::string CertFile, KeyFile;
  bool TlsDataRequired = false;
  std::string WatchDir;             // described in the log during transfers
  std::string DropName;             // the server dies in the middle of its transfer
  std::string ShortName;            // only the first half of it is sent, then 226 as if complete
  bool ShortStore = false;          // only half of every file received is kept, then 226 as if complete
  bool DropAfterRnto = false;       // the connection is closed after each rename, before its answer
  bool Size = true;                 // false: SIZE is refused (500), as by some servers
  std::vector<std::pair<std::string, int64_t>> FakeSizes;  // sizes listed instead of the real ones
  int Port = 0;                     // 0: any free port
};

class FtpServer {
public:
  // Throws std::runtime_error (with the server's output) when it does not come up.
  explicit FtpServer(std::string rootDir, FtpServerOptions options = {});
  ~FtpServer();
  FtpServer(const FtpServer&) = delete;
  FtpServer& operator=(const FtpServer&) = delete;

  const std::string& Host() const { return FHost; }
  int Port() const { return FPort; }
  std::string HostPort() const { return FHost + ":" + std::to_string(FPort); }
  const std::string& Root() const { return FRoot; }
  const FtpServerOptions& Options() const { return FOptions; }

  // Stops the server; Start runs it again on the same port.
  void Stop();
  void Start();
  bool Running();

  // What the server received, one command per line ("STOR $$$a.tmp"), PASS
  // masked, and "DURING RETR|STOR <name> remote=<a|b> [local=<c|d>]" at the
  // first chunk of each transfer (names in the file's server folder and in
  // WatchDir at that moment).
  std::vector<std::string> Log() const;
  void ClearLog();

  // A self-signed certificate for 127.0.0.1 (openssl command) in dir.
  static void MakeCertificate(const std::string& dir, std::string& certFile, std::string& keyFile);

private:
  void Launch();

  std::string FRoot;
  FtpServerOptions FOptions;
  std::string FHost = "127.0.0.1";
  int FPort = 0;
  pid_t FPid = -1;
  TempDir FWork;  // ready file, command log, server output
};

}  // namespace zvtest
