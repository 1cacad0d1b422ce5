#pragma once
// A real Firebird 3 server for tests: /usr/sbin/firebird run as a plain
// process (no system service) on a free port of 127.0.0.1, with a root folder
// of its own holding its firebird.conf, lock folder and security database,
// whose SYSDBA password the test chooses. The server opens database files by
// path, so a TestDb file can be served once the fixture has disconnected.
//
// Starting costs a security database and a process (well under a second):
// start one per test suite.
//
//   static zvtest::FbServer* server;  // SetUpTestSuite: new FbServer("pw")
//   server->Port();
//   server->Kill();   // the server dies at once, as on a crash
//   server->Start();  // again, on the same port
#include <sys/types.h>

#include <string>

#include "support/tempdir.h"

namespace zvtest {

class FbServer {
public:
  // Throws std::runtime_error (with the server's output) when it does not come up.
  explicit FbServer(std::string sysdbaPassword);
  ~FbServer();
  FbServer(const FbServer&) = delete;
  FbServer& operator=(const FbServer&) = delete;

  const std::string& Host() const { return FHost; }
  int Port() const { return FPort; }
  const std::string& Password() const { return FPassword; }

  // The "TivDB.ini" [Db] lines that reach `dbPath` through this server.
  std::string TivDbLines(const std::string& dbPath, const std::string& password) const;

  // Ends the server politely (SIGTERM, then SIGKILL after a while).
  void Stop();
  // Ends the server at once (SIGKILL): its clients lose their connections.
  void Kill();
  // Starts it again on the same port when it is not running.
  void Start();
  bool Running();

private:
  void Launch();
  void Reap(int sig);

  std::string FPassword;
  std::string FHost = "127.0.0.1";
  int FPort = 0;
  pid_t FPid = -1;
  TempDir FRoot;  // firebird.conf, security3.fdb, lock/, server output
};

}  // namespace zvtest
