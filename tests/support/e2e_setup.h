#pragma once
// An installation of the real program for end-to-end tests, in a temporary
// folder of its own:
//
//   <root>/bin/<name>        symbolic link to the built executable (or the
//                            one given) under a name of its own (its lock,
//                            configuration file and working folders follow
//                            that name)
//   <root>/bin/TivDB.ini     the embedded database of the suite, AppData below
//   <root>/bin/<name>.ini    the configuration, written in Windows-1251
//   <root>/appdata/TIV/<name>/Tmp/  the working folders, .../Log/ the log
//   <root>/mailbox/          the exchange mailbox (IN, OUT, ERR, Trash)
//
// The database is shared by the tests of a suite (one TestDb per suite); every
// installation adds its own mailbox rows with numbers of their own. A child
// process started while the fixture's connection is open (an FTP server)
// inherits the embedded engine's open database file and keeps it locked
// against the program: start servers before AddMailBox, or Disconnect first
// (the constructor leaves the connection closed).
//
//   static zvtest::TestDb* db;   // SetUpTestSuite: new TestDb, AddOrganization
//   zvtest::E2eInstall inst(*db);
//   int box = inst.AddMailBox();                       // folder slots
//   inst.WriteConfig("[ural_Параметры]\nВКЛ=ДА\n...");  // UTF-8 text, "\n" line ends
//   zvtest::RunResult r = inst.Run();
//   inst.LogLines();                                   // time stamps removed
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/run_exe.h"
#include "support/tempdir.h"
#include "support/testdb.h"

namespace zvtest {

// The FTP account the end-to-end installations give their servers, and its
// password as the back office stores it under E2eInstall's default key.
inline constexpr const char* kFtpUser = "supplier";
inline constexpr const char* kFtpPass = "ftpuser1";
inline constexpr const char* kStoredFtpPass = "#!#tEGW5CVpwovSNeaRVgywug==";

class E2eInstall {
public:
  // `passKey`: the key of the stored-password cipher written into TivDB.ini;
  // `exe`: the program the installation runs.
  explicit E2eInstall(TestDb& db, std::string passKey = "QoxlembRadiv", const std::string& exe = ZV_EXE);
  E2eInstall(const E2eInstall&) = delete;
  E2eInstall& operator=(const E2eInstall&) = delete;

  const std::string& Root() const { return FRoot.Path(); }
  const std::string& Name() const { return FName; }
  std::string Exe() const { return Root() + "bin/" + FName; }
  std::string ConfigFile() const { return Root() + "bin/" + FName + ".ini"; }
  std::string AppData() const { return Root() + "appdata/"; }
  // Base working folder, with "/": <AppData>/TIV/<name>/Tmp/
  std::string WorkDir() const { return AppData() + "TIV/" + FName + "/Tmp/"; }
  // The mailbox folder, with "/".
  std::string Mailbox() const { return Root() + "mailbox/"; }

  // Adds a mailbox row for Mailbox() (NO_ZIP set) and returns its number.
  int AddMailBox(const std::string& ftpLogon = "", const std::string& ftpPass = "",
                 const std::string& ftpDir = "");

  // Writes the configuration file: a UTF-8 text with "\n" line ends becomes
  // Windows-1251 with CR LF, as the back office's files are.
  void WriteConfig(std::string_view utf8Text) const;
  // The configuration file as UTF-8 with "\n" line ends.
  std::string ReadConfig() const;

  // Runs the program (the database connection of the fixture is dropped
  // first, as the embedded engine opens the file for one process).
  RunResult Run(const std::vector<std::string>& args = {});

  // Every log file of the installation, in name order, as one text.
  std::string Log() const;
  // The log's lines (CR LF split) with the time stamp of timed lines removed.
  std::vector<std::string> LogLines() const;

private:
  TestDb& FDb;
  TempDir FRoot;
  std::string FName;
};

// Names of the plain files directly in a folder, sorted; none when it is missing.
std::vector<std::string> FilesIn(const std::string& dir);

// A suite of end-to-end tests sharing one database with the pharmacy
// 000120003 (enterprise 12, node 3, head office), closed for the program.
//   class MyE2eTest : public zvtest::E2eSuite<> { ... E2eInstall inst{*db}; };
template <class TBase = ::testing::Test>
class E2eSuite : public TBase {
protected:
  static void SetUpTestSuite() {
    db = new TestDb();
    db->AddOrganization(12, 3, true);
    db->Disconnect();
  }
  static void TearDownTestSuite() {
    delete db;
    db = nullptr;
  }
  static inline TestDb* db = nullptr;
};

}  // namespace zvtest
