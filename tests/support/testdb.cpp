#include "support/testdb.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "common/cmdline.h"
#include "common/db/database.h"
#include "common/db/query.h"

namespace zvtest {

namespace {

// Runs tools/db/create-db.sh once per test program.
const std::string& TemplateDb() {
  static TempDir dir;
  static std::string path;
  static std::once_flag once;
  std::call_once(once, [] {
    std::string target = dir / "template.fdb";
    std::string script = std::string(ZV_SOURCE_DIR) + "/tools/db/create-db.sh";
    pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/bash", "bash", script.c_str(), "-f", target.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      throw std::runtime_error("tools/db/create-db.sh failed for " + target);
    path = target;
  });
  if (path.empty()) throw std::runtime_error("no template database");
  return path;
}

}  // namespace

TestDb::TestDb() : FDbPath(FDir / "back.fdb") {
  std::filesystem::copy_file(TemplateDb(), FDbPath);
}

TestDb::~TestDb() { Disconnect(); }

void TestDb::InstallTivDbIni(std::string_view extraLines) const {
  std::string ini = "[Db]\r\nPath=" + FDbPath + "\r\nServer=\r\nUser=SYSDBA\r\n\r\n[Paths]\r\nAppData=" + Dir() + "\r\n";
  if (!extraLines.empty()) ini += "\r\n" + std::string(extraLines) + "\r\n";
  WriteFile(Dir() + "TivDB.ini", ini);
  zv::SetCmdLine({ExePath()});
}

void TestDb::Connect() {
  if (FConnection && FConnection->Connected()) return;
  FConnection = std::make_unique<zv::TIBCConnection>();
  FConnection->Server = "";
  FConnection->Database = FDbPath;
  FConnection->UserName = "SYSDBA";
  FTransaction = std::make_unique<zv::TIBCTransaction>(*FConnection, "trFixture", zv::TIsolation::ReadCommitted, false);
  FConnection->DefaultTransaction = FTransaction.get();
  FConnection->Open();
}

void TestDb::Disconnect() {
  FTransaction.reset();
  FConnection.reset();
}

void TestDb::Exec(const std::string& sql, const std::vector<zv::TVarValue>& values) {
  Connect();
  zv::TIBCQueryEx q(FConnection.get(), FTransaction.get(), "qrFixture", sql);
  for (size_t i = 0; i < values.size(); ++i) q.Params(i).SetValue(values[i]);
  try {
    q.ExecSQL();
    FTransaction->Commit();
  } catch (...) {
    FTransaction->Rollback();
    throw;
  }
}

std::string TestDb::Scalar(const std::string& sql, const std::vector<zv::TVarValue>& values) {
  Connect();
  zv::TIBCQueryEx q(FConnection.get(), FTransaction.get(), "qrFixture", sql);
  q.OpenWP(values);
  std::string r = q.Eof() ? std::string() : q.Fields(0).AsString();
  q.Close();
  FTransaction->Commit();
  return r;
}

void TestDb::AddOrganization(int predId, int nodeId, bool isOffice, int sysVerNo) {
  Exec("insert into ORGANIZATION (PRED_ID, NODE_ID, ISOFFICE, SYSVERNO) values (:P, :N, :O, :V)",
       {predId, nodeId, isOffice, sysVerNo});
}

void TestDb::AddMailBox(const MailBoxRow& r) {
  zv::TVarValue noZip = r.NoZip ? zv::TVarValue(*r.NoZip) : zv::TVarValue();
  Exec("insert into EXS_MAILBOX (MBOX_ID, DIR, FTP_SRV, FTP_LOGON, FTP_PASS, FTP_DIR, NO_ZIP) "
       "values (:ID, :DIR, :SRV, :LOGON, :PASS, :FDIR, :NOZIP)",
       {r.MboxId, r.Dir, r.FtpSrv, r.FtpLogon, r.FtpPass, r.FtpDir, noZip});
}

void TestDb::AddPartner(int partnerId, const std::string& exsId, std::optional<int> codeType, int partnerType) {
  zv::TVarValue ct = codeType ? zv::TVarValue(*codeType) : zv::TVarValue();
  Exec("insert into PARTNERS (PARTNER_ID, EXS_ID, CODETYPE, PARTNERTYPE) values (:ID, :EXS, :CT, :PT)",
       {partnerId, exsId, ct, partnerType});
}

void TestDb::AddUpdExe(int updId, const std::string& exeName, const std::string& version,
                       const std::optional<std::string>& file) {
  zv::TVarValue bytes = file ? zv::TVarValue::Bytes(*file) : zv::TVarValue();
  Exec("insert into UPD_EXE (UPD_ID, EXE_NAME, EXE_VERSION, EXE_FILE) values (:ID, :N, :V, :F)",
       {updId, exeName, version, bytes});
}

}  // namespace zvtest
