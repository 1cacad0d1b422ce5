#pragma once
// The database connection module of the process: the connection, its three
// transactions and the structure-version query.
//
// Settings of "TivDB.ini" beside the executable, section [Db]:
//   Path      database file (as the server sees it); required
//   Server    Firebird server host, default localhost; empty: the embedded
//             engine opens the file itself
//   Port      server port, default 3050
//   User      default SYSDBA
//   Password  required when a server is used; never logged
//   Role      default ADMROLE
#include <string>

#include "common/db/database.h"
#include "common/db/query.h"

namespace zv {

class TdmConnect {
public:
  TdmConnect();
  ~TdmConnect();
  TdmConnect(const TdmConnect&) = delete;
  TdmConnect& operator=(const TdmConnect&) = delete;

  TIBCConnection Connect;
  TIBCTransaction trRead;     // read-only, read committed; default of every query
  TIBCTransaction trWrite;    // snapshot; stored-procedure calls that write
  TIBCTransaction trReadRep;  // snapshot
  TIBCQueryEx qrPred;         // structure version of the database

  // Opens the connection and logs the database path and structure version.
  // An empty user or password is taken from "TivDB.ini" [Db] User/Password,
  // an empty path from [Db] Path (GetDbPath).
  void OpenDB(const std::string& user = {}, const std::string& pass = {}, std::string dbPath = {});
  // [Db] Path of "TivDB.ini"; raises when the file or the value is missing.
  std::string GetDbPath() const;
  // Sees every database error before it reaches the caller: puts the Russian
  // display text in front of the message and rolls trWrite back.
  void ConnectError(EIBCError& e);

  bool RollbackOnError() const { return FRollbackOnError; }
  void SetRollbackOnError(bool v) { FRollbackOnError = v; }

private:
  bool FRollbackOnError = true;
};

// The process-wide instance; created and freed by the main data module.
extern TdmConnect* dmConnect;

// Keeps the write transaction through failing statements while it lives: the
// rows written before a rejected one stay, to be committed with the rest.
class TKeepTransactionOnError {
public:
  TKeepTransactionOnError() : FOld(dmConnect->RollbackOnError()) { dmConnect->SetRollbackOnError(false); }
  ~TKeepTransactionOnError() { dmConnect->SetRollbackOnError(FOld); }
  TKeepTransactionOnError(const TKeepTransactionOnError&) = delete;
  TKeepTransactionOnError& operator=(const TKeepTransactionOnError&) = delete;

private:
  bool FOld;
};

// Full path of "TivDB.ini" beside the running executable.
std::string TivDbIniFile();

}  // namespace zv
