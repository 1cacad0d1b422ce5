#pragma once
// A Firebird connection and its named transactions.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/errors.h"

namespace Firebird {
class IAttachment;
class ITransaction;
}  // namespace Firebird

namespace zv {

class TIBCQueryEx;
class TIBCTransaction;
namespace fb {
class TStatus;
}

// One attachment. Texts travel in WIN1251 and are UTF-8 on the program side.
class TIBCConnection {
public:
  TIBCConnection() = default;
  ~TIBCConnection();
  TIBCConnection(const TIBCConnection&) = delete;
  TIBCConnection& operator=(const TIBCConnection&) = delete;

  // Empty Server: the embedded engine opens the file Database itself.
  std::string Server;
  int Port = 3050;
  std::string Database;
  std::string UserName;
  std::string Password;
  std::string Role;
  std::string CharSet = "WIN1251";
  // Transaction of every query that names none.
  TIBCTransaction* DefaultTransaction = nullptr;
  // Sees every error of the database before it is raised (it may change the
  // message, never swallow the error).
  std::function<void(EIBCError&)> OnError;

  // The string handed to the client: the file path, or "host/port:path".
  std::string ConnectString() const;
  void Open();
  // Rolls back whatever is still active, closes every query on it.
  void Close();
  bool Connected() const { return FAttachment != nullptr; }

  // --- for the query and transaction classes ---
  Firebird::IAttachment* Attachment() const { return FAttachment; }
  [[noreturn]] void RaiseError(const fb::TStatus& status);
  void CheckConnected() const;
  // Whether a SMALLINT column is declared with a Boolean domain (its domain
  // name contains "BOOL"); looked up once per column and connection.
  bool IsBooleanDomain(Firebird::ITransaction* tr, const std::string& relation, const std::string& field);
  void Register(TIBCQueryEx* q);
  void Unregister(TIBCQueryEx* q);
  void Register(TIBCTransaction* t);
  void Unregister(TIBCTransaction* t);
  void TransactionGone(TIBCTransaction* t);

private:
  Firebird::IAttachment* FAttachment = nullptr;
  std::vector<TIBCQueryEx*> FQueries;
  std::vector<TIBCTransaction*> FTransactions;
  std::map<std::string, bool> FBoolDomains;
};

enum class TIsolation { ReadCommitted, Snapshot };

// A named transaction. Queries start it when it is not active; it stays
// active until Commit or Rollback. Lock conflicts are reported at once
// (no waiting): the program runs unattended.
class TIBCTransaction {
public:
  TIBCTransaction(TIBCConnection& connection, std::string name, TIsolation isolation, bool readOnly);
  ~TIBCTransaction();
  TIBCTransaction(const TIBCTransaction&) = delete;
  TIBCTransaction& operator=(const TIBCTransaction&) = delete;

  const std::string& Name() const { return FName; }
  // Null once the connection object itself is gone.
  TIBCConnection* Connection() const { return FConnection; }
  TIsolation Isolation() const { return FIsolation; }
  bool ReadOnly() const { return FReadOnly; }

  void StartTransaction();
  void Commit();    // nothing when not active
  void Rollback();  // nothing when not active
  bool Active() const { return FHandle != nullptr; }
  // Started by StartTransaction rather than by a statement.
  bool Explicit() const { return FExplicit; }

  // Handle for a statement: starts the transaction when needed.
  Firebird::ITransaction* Handle();
private:
  friend class TIBCConnection;
  TIBCConnection* FConnection;
  std::string FName;
  TIsolation FIsolation;
  bool FReadOnly;
  bool FExplicit = false;
  Firebird::ITransaction* FHandle = nullptr;

  void Start(bool isExplicit);
  TIBCConnection& Conn() const;
  // Dropped without a call to the server (the attachment is gone).
  void Abandon();
};

}  // namespace zv
