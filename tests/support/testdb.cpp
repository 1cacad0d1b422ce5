/*
 * Gives each TestDb its own copy of a Firebird database built from the repository's schema
 * scripts, plus helpers that insert fixture rows and read single values. TemplateDb builds the
 * template once per set of scripts, keyed by SchemaDigest, and shares it across test programs
 * through a file lock in the build folder. The TestDb constructor only copies it. Exec and Scalar
 * open the connection on first use and commit after each statement, so a call leaves nothing
 * pending.
 */
#include "support/testdb.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "common/cmdline.h"
#include "common/db/database.h"
#include "common/db/query.h"

namespace zvtest {

namespace {

// Digest of the scripts that make the schema: a changed script makes a new template.
std::string SchemaDigest() {
  namespace fs = std::filesystem;
  const fs::path dbDir = fs::path(ZV_SOURCE_DIR) / "tools" / "db";
  std::vector<fs::path> files = {dbDir / "create-db.sh"};
  for (const auto& e : fs::directory_iterator(dbDir / "sql"))
    if (e.path().extension() == ".sql") files.push_back(e.path());
  // Sorting by path fixes the order, so the digest does not depend on the directory listing. Each
  // file's name is hashed before its content, so renaming a script also changes it.
  std::sort(files.begin(), files.end());
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (const fs::path& f : files)
    for (unsigned char c : f.filename().string() + ReadFile(f.string())) h = (h ^ c) * 1099511628211ull;
  char hex[17];
  // The 64-bit hash becomes 16 hex digits, giving names like template-<16 digits>.fdb.
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return hex;
}

void RunCreateDb(const std::string& target) {
  std::string script = std::string(ZV_SOURCE_DIR) + "/tools/db/create-db.sh";
  pid_t pid = fork();
  if (pid == 0) {
    // The child runs create-db.sh under bash with -f and the target path; 127 marks a failed exec.
    execl("/bin/bash", "bash", script.c_str(), "-f", target.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  // A failed fork or wait, a signal, or a non-zero exit all count as failure.
  if (pid < 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("tools/db/create-db.sh failed for " + target);
}

// The schema is built by tools/db/create-db.sh once per version of the
// scripts and kept in the build folder, so that every test program (CTest
// runs each test case as a program of its own) only copies a file.
const std::string& TemplateDb() {
  static std::string path;
  static std::once_flag once;
  // If the lambda throws, call_once leaves the flag unset, so a later call in the same process
  // tries again.
  std::call_once(once, [] {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(ZV_BINARY_DIR) / "testdb";
    // The lock folder must exist before setenv points the engine at it. An FIREBIRD_LOCK that is
    // already set is kept, since setenv is called without overwrite.
    fs::create_directories(dir / "lock");
    // The engine's lock files, shared with create-db.sh, go where this user
    // may write (the system's /tmp/firebird may belong to another user).
    setenv("FIREBIRD_LOCK", (dir / "lock").c_str(), 0);
    const std::string target = (dir / ("template-" + SchemaDigest() + ".fdb")).string();
    // Test programs running side by side build it once.
    int lock = open((dir / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // flock blocks while another process builds. The existence check below runs under the lock, so
    // a waiting process finds the finished file.
    if (lock < 0 || flock(lock, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + dir.string());
    try {
      if (!fs::exists(target)) {
        const std::string partial = target + ".part";
        // Building under a .part name and then renaming means an interrupted build leaves no file
        // with the final name.
        RunCreateDb(partial);
        fs::rename(partial, target);
      }
    } catch (...) {
      // The descriptor is closed on failure too, which releases the lock for other programs.
      close(lock);
      throw;
    }
    close(lock);  // releases the lock
    path = target;
  });
  if (path.empty()) throw std::runtime_error("no template database");
  return path;
}

}  // namespace

TestDb::TestDb() : FDbPath(FDir / "back.fdb") {
  // Each TestDb gets a private file, so one test's changes do not reach another.
  std::filesystem::copy_file(TemplateDb(), FDbPath);
}

TestDb::~TestDb() { Disconnect(); }

void TestDb::InstallTivDbIni(std::string_view extraLines) const {
  // Lines end in CRLF. The database is local (empty Server) with user SYSDBA, and AppData is this
  // test's folder. extraLines go after a blank line.
  std::string ini = "[Db]\r\nPath=" + FDbPath + "\r\nServer=\r\nUser=SYSDBA\r\n\r\n[Paths]\r\nAppData=" + Dir() + "\r\n";
  if (!extraLines.empty()) ini += "\r\n" + std::string(extraLines) + "\r\n";
  WriteFile(Dir() + "TivDB.ini", ini);
  zv::SetCmdLine({ExePath()});
}

void TestDb::Connect() {
  // An open connection is reused. Otherwise a new connection and a ReadCommitted transaction are
  // made, and the transaction becomes the connection's default.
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
  // The transaction is destroyed first because it was created on *FConnection.
  FTransaction.reset();
  FConnection.reset();
}

void TestDb::Exec(const std::string& sql, const std::vector<zv::TVarValue>& values) {
  Connect();
  zv::TIBCQueryEx q(FConnection.get(), FTransaction.get(), "qrFixture");
  q.ParamCheck = !values.empty();
  q.SetSQL(sql);
  // Values bind by position: values[0] goes to the first parameter, and so on.
  for (size_t i = 0; i < values.size(); ++i) q.Params(i).SetValue(values[i]);
  try {
    q.ExecSQL();
    // Committing each statement makes its rows visible to other connections.
    FTransaction->Commit();
  } catch (...) {
    // Rolling back on failure leaves the shared transaction usable for the next call; the error
    // then goes on to the caller.
    FTransaction->Rollback();
    throw;
  }
}

std::string TestDb::Scalar(const std::string& sql, const std::vector<zv::TVarValue>& values) {
  Connect();
  zv::TIBCQueryEx q(FConnection.get(), FTransaction.get(), "qrFixture", sql);
  q.OpenWP(values);
  // The result is the first column of the first row, or an empty string when the query returns no
  // rows; further rows are ignored.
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
  // An unset NoZip is written as SQL null.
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
  // A missing file leaves EXE_FILE null; otherwise the content is bound as bytes.
  zv::TVarValue bytes = file ? zv::TVarValue::Bytes(*file) : zv::TVarValue();
  Exec("insert into UPD_EXE (UPD_ID, EXE_NAME, EXE_VERSION, EXE_FILE) values (:ID, :N, :V, :F)",
       {updId, exeName, version, bytes});
}

}  // namespace zvtest
