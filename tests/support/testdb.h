#pragma once
// A fresh back-office database for a test: the tables of tools/db/sql in a
// file of its own temporary folder, opened by the embedded engine (no server).
//
// The schema is built by tools/db/create-db.sh once per version of the
// scripts (kept as <build>/testdb/template-*.fdb) and copied for every
// TestDb; still, make one per test suite rather than per test:
//
//   class MyTest : public ::testing::Test {
//   protected:
//     static void SetUpTestSuite() { db = new zvtest::TestDb(); db->InstallTivDbIni(); }
//     static void TearDownTestSuite() { delete db; }
//     static zvtest::TestDb* db;
//   };
//   ...
//   db->AddOrganization(12, 34, true);
//   db->Exec("update PARTNERS set CODETYPE = :CT where EXS_ID = :EXS", {5, "SUP1"});
//
// InstallTivDbIni writes "TivDB.ini" into Dir() and makes Dir() the folder of
// the running executable (zv::SetCmdLine), so TdmConnect::OpenDB() and the
// log find their settings there; the log goes below Dir() as well.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/db/dbvalue.h"
#include "support/tempdir.h"

namespace zv {
class TIBCConnection;
class TIBCTransaction;
}  // namespace zv

namespace zvtest {

struct MailBoxRow {
  int MboxId = 1;
  std::string Dir;
  std::string FtpSrv;
  std::string FtpLogon;
  std::string FtpPass;
  std::string FtpDir;
  std::optional<bool> NoZip = true;  // nullopt stores NULL
};

class TestDb {
public:
  TestDb();
  ~TestDb();
  TestDb(const TestDb&) = delete;
  TestDb& operator=(const TestDb&) = delete;

  // Temporary folder (with "/") holding the database, "TivDB.ini" and the log.
  const std::string& Dir() const { return FDir.Path(); }
  const std::string& DbPath() const { return FDbPath; }
  // The pretend executable: Dir() + "zavelix".
  std::string ExePath() const { return Dir() + "zavelix"; }

  // Writes Dir()/TivDB.ini ([Db] Path, empty Server, User SYSDBA; [Paths]
  // AppData = Dir()) followed by `extraLines`, and sets the command line to
  // ExePath(). Call it again after another test changed the command line.
  void InstallTivDbIni(std::string_view extraLines = {}) const;

  // One statement on the fixture's own connection, committed. Parameters are
  // given by position (":A ... :B" take values[0], values[1]); without values
  // the text goes to the server as written (DDL, procedure bodies).
  void Exec(const std::string& sql, const std::vector<zv::TVarValue>& values = {});
  // First column of the first row as text; "" when there is no row.
  std::string Scalar(const std::string& sql, const std::vector<zv::TVarValue>& values = {});

  // Typical rows.
  void AddOrganization(int predId, int nodeId, bool isOffice, int sysVerNo = 1);
  void AddMailBox(const MailBoxRow& row);
  void AddPartner(int partnerId, const std::string& exsId, std::optional<int> codeType, int partnerType = 2);
  // `file` nullopt stores NULL.
  void AddUpdExe(int updId, const std::string& exeName, const std::string& version,
                 const std::optional<std::string>& file);

  // Releases the fixture's connection (it reconnects on the next Exec).
  void Disconnect();

private:
  TempDir FDir;
  std::string FDbPath;
  std::unique_ptr<zv::TIBCConnection> FConnection;
  std::unique_ptr<zv::TIBCTransaction> FTransaction;
  void Connect();
};

}  // namespace zvtest
