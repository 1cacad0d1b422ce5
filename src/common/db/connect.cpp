/*
 * Builds the process's connection together with its three transactions and the structure-version
 * query. OpenDB reads "TivDB.ini" [Db], checks the port and the password, points the connection at
 * the server and the file, opens it, and logs the structure version. ConnectError is hooked in as
 * the connection's OnError, so every database error passes through it before it is raised.
 */
#include "common/db/connect.h"

#include "common/cmdline.h"
#include "common/db/dberrors.h"
#include "common/fileutil.h"
#include "common/inifile.h"
#include "common/logger.h"

namespace zv {

// TKeepTransactionOnError dereferences this pointer, so the pointer must be set before such a
// guard is made.
TdmConnect* dmConnect = nullptr;

namespace {

constexpr const char* cDbSection = "Db";

// The message names both the key and the section, so the operator knows which line of the file to
// add.
[[noreturn]] void RaiseMissingKey(const std::string& iniFile, const char* key) {
  throw Exception("В файле " + iniFile + " не задан параметр " + key + " раздела [" + cDbSection + "].");
}

}  // namespace

std::string TivDbIniFile() { return ExeDir() + "TivDB.ini"; }

// Connect is declared before the transactions and the query. This makes it exist before they
// register themselves with it in their constructors.
TdmConnect::TdmConnect()
    : trRead(Connect, "trRead", TIsolation::ReadCommitted, true),
      trWrite(Connect, "trWrite", TIsolation::Snapshot, false),
      trReadRep(Connect, "trReadRep", TIsolation::Snapshot, false),
      qrPred(&Connect, &trRead, "qrPred", "select sysverno from organization") {
  // Queries that name no transaction run on the read-only, read-committed transaction.
  Connect.DefaultTransaction = &trRead;
  Connect.OnError = [this](EIBCError& e) { ConnectError(e); };
  FRollbackOnError = true;
}

TdmConnect::~TdmConnect() {
  // OnError is cleared before Close, so errors raised while the module is destroyed do not run
  // ConnectError's rollback path.
  Connect.OnError = nullptr;
  try {
    Connect.Close();
  } catch (...) {
    // Nothing to report at this point: the process is shutting the module down.
  }
}

std::string TdmConnect::GetDbPath() const {
  const std::string iniFile = TivDbIniFile();
  if (!FileExists(iniFile)) throw Exception("Не найден файл " + iniFile);
  std::string path = TIniFile(iniFile).ReadString(cDbSection, "Path", "");
  if (path.empty()) throw Exception("В файле " + iniFile + " не найден путь к базе данных.");
  return path;
}

void TdmConnect::OpenDB(const std::string& user, const std::string& pass, std::string dbPath) {
  if (dbPath.empty()) dbPath = GetDbPath();
  TLogger::LogStr("БД: " + dbPath);

  const std::string iniFile = TivDbIniFile();
  TIniFile ini(iniFile);
  std::string server = ini.ReadString(cDbSection, "Server", "localhost");
  std::string portText = ini.ReadString(cDbSection, "Port", "3050");
  auto port = TryStrToInt(portText);
  // A missing, non-numeric or out-of-range port raises with the text as written. For example, "0"
  // and "70000" are both rejected.
  if (!port || *port <= 0 || *port > 65535)
    throw Exception("В файле " + iniFile + " неверный порт сервера базы данных: " + portText);
  std::string password = !pass.empty() ? pass : ini.ReadString(cDbSection, "Password", "");
  // Only a server connection needs a password; with an empty Server the embedded engine opens the
  // file without one.
  if (!server.empty() && password.empty()) RaiseMissingKey(iniFile, "Password");

  // The connection is closed first, because Open returns at once on an open connection and would
  // keep the old settings.
  if (Connect.Connected()) Connect.Close();
  Connect.Server = server;
  Connect.Port = static_cast<int>(*port);
  Connect.Database = dbPath;
  Connect.UserName = !user.empty() ? user : ini.ReadString(cDbSection, "User", "SYSDBA");
  Connect.Password = password;
  Connect.Role = ini.ReadString(cDbSection, "Role", "ADMROLE");
  Connect.Open();

  // The version query runs on trRead, which the query starts when needed.
  qrPred.Open();
  TLogger::LogStr("Версия БД: " + qrPred.FieldByName("SYSVERNO").AsString());
  TLogger::LogStr(TLogger::SingleLine());
  qrPred.Close();
}

void TdmConnect::ConnectError(EIBCError& e) {
  DbErrorDisplayText(e);
  // Inside a TKeepTransactionOnError scope the flag is false, so rows written before the failing
  // statement stay in trWrite.
  if (trWrite.Active() && FRollbackOnError) {
    try {
      trWrite.Rollback();
    } catch (...) {
      // A failed rollback must not hide the error being reported.
    }
  }
}

}  // namespace zv
