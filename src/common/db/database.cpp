/*
 * Wraps one Firebird attachment and its named transactions through the client's object interface.
 * The connection keeps non-owning lists of the queries and transactions registered with it: Close
 * detaches the queries and rolls back the transactions, and the connection's destructor clears
 * their back pointers. A transaction starts lazily through Handle and stays active until Commit or
 * Rollback. Every client failure goes through RaiseError, so OnError can amend it first.
 * IsBooleanDomain caches its answers per column, and the cache is cleared on Open and Close.
 */
#include "common/db/database.h"

#include <ibase.h>

#include <algorithm>

#include "common/db/fbclient.h"
#include "common/db/query.h"
#include "common/text.h"

namespace zv {

using fb::TRef;
using fb::TStatus;

// --- TIBCConnection -----------------------------------------------------------

TIBCConnection::~TIBCConnection() {
  // Close runs first. The loops below then unhook the queries and transactions that outlive the
  // connection, so none of them reaches a freed object.
  Close();
  for (TIBCQueryEx* q : FQueries) {
    q->FConnection = nullptr;
    q->FTransaction = nullptr;
    q->FDataTransaction = nullptr;
  }
  for (TIBCTransaction* t : FTransactions) {
    t->Abandon();
    t->FConnection = nullptr;
  }
}

std::string TIBCConnection::ConnectString() const {
  // With Server "db1", Port 3050 and Database "/data/x.fdb" the result is "db1/3050:/data/x.fdb";
  // with an empty Server it is the path alone.
  if (Server.empty()) return Database;
  return Server + "/" + std::to_string(Port) + ":" + Database;
}

void TIBCConnection::Open() {
  if (Connected()) return;
  TStatus st;
  // XpbBuilder is disposed, not released.
  Firebird::IXpbBuilder* b = fb::Util()->getXpbBuilder(&st, Firebird::IXpbBuilder::DPB, nullptr, 0);
  if (st.Failed()) RaiseError(st);
  // The guard disposes of the builder on every way out, including the raises that follow.
  struct Dispose {
    Firebird::IXpbBuilder* p;
    ~Dispose() { p->dispose(); }
  } guard{b};
  // Names and path are UTF-8 on our side.
  b->insertTag(&st, isc_dpb_utf8_filename);
  // The character set of the attachment; the server converts texts to and from it (WIN1251 unless
  // CharSet is changed).
  b->insertString(&st, isc_dpb_lc_ctype, CharSet.c_str());
  if (!UserName.empty()) b->insertString(&st, isc_dpb_user_name, UserName.c_str());
  if (!Password.empty()) b->insertString(&st, isc_dpb_password, Password.c_str());
  if (!Role.empty()) b->insertString(&st, isc_dpb_sql_role_name, Role.c_str());
  // The status of all the inserts is checked at once here, before the buffer is read.
  if (st.Failed()) RaiseError(st);
  const unsigned len = b->getBufferLength(&st);
  const unsigned char* buf = b->getBuffer(&st);
  if (st.Failed()) RaiseError(st);

  Firebird::IProvider* provider = fb::Master()->getDispatcher();
  std::string cs = ConnectString();
  FAttachment = provider->attachDatabase(&st, cs.c_str(), len, buf);
  provider->release();
  // FAttachment is nulled on failure so that Connected stays false.
  if (st.Failed()) {
    FAttachment = nullptr;
    RaiseError(st);
  }
  // A new attachment may point at another database, so the domain answers of the old one are
  // dropped.
  FBoolDomains.clear();
}

void TIBCConnection::Close() {
  if (!FAttachment) return;
  // A copy is iterated, so the loop holds even if Detach changes FQueries.
  for (TIBCQueryEx* q : std::vector<TIBCQueryEx*>(FQueries)) q->Detach();
  for (TIBCTransaction* t : FTransactions) {
    if (t->Active()) {
      try {
        t->Rollback();
      } catch (...) {
        // A transaction that cannot be rolled back is dropped locally, so Close always goes on to
        // detach.
        t->Abandon();
      }
    }
  }
  TStatus st;
  FAttachment->detach(&st);
  // A successful detach frees the attachment. After a failure, release drops our reference.
  if (st.Failed()) FAttachment->release();  // the attachment is dropped in any case
  FAttachment = nullptr;
  FBoolDomains.clear();
}

void TIBCConnection::RaiseError(const fb::TStatus& status) {
  EIBCError e = status.ToError();
  // OnError may rewrite the message of e before the error is thrown.
  if (OnError) OnError(e);
  throw e;
}

void TIBCConnection::CheckConnected() const {
  if (!Connected()) throw Exception("Нет подключения к базе данных.");
}

bool TIBCConnection::IsBooleanDomain(Firebird::ITransaction* tr, const std::string& relation,
                                     const std::string& field) {
  // The cache key has the form "RELATION.FIELD", for example "ORDERS.PAID".
  std::string key = relation + "." + field;
  if (auto it = FBoolDomains.find(key); it != FBoolDomains.end()) return it->second;

  TStatus st;
  // The names come from the statement's own description; still passed as values.
  Firebird::IMetadataBuilder* mb = fb::Master()->getMetadataBuilder(&st, 2);
  TRef<Firebird::IMetadataBuilder> builder(mb);
  for (unsigned i = 0; i < 2; ++i) {
    builder->setType(&st, i, SQL_VARYING);
    builder->setLength(&st, i, 252);
    builder->setCharSet(&st, i, fb::csUtf8);
  }
  TRef<Firebird::IMessageMetadata> inMeta(builder->getMetadata(&st));
  if (st.Failed()) RaiseError(st);
  // The buffer is made of int64_t words, so the offsets are 8-byte aligned. For example, a message
  // length of 510 gives (510+7)/8+1 = 64 words, or 512 bytes.
  std::vector<int64_t> inBuf((inMeta->getMessageLength(&st) + 7) / 8 + 1, 0);
  auto put = [&](unsigned i, const std::string& v) {
    auto* base = reinterpret_cast<unsigned char*>(inBuf.data());
    auto* vary = reinterpret_cast<uint16_t*>(base + inMeta->getOffset(&st, i));
    *vary = static_cast<uint16_t>(std::min<size_t>(v.size(), 252));
    std::copy_n(v.data(), *vary, reinterpret_cast<char*>(vary + 1));
    *reinterpret_cast<int16_t*>(base + inMeta->getNullOffset(&st, i)) = 0;
  };
  put(0, relation);
  put(1, field);

  static const char* sql =
      "select f.RDB$FIELD_SOURCE from RDB$RELATION_FIELDS f "
      "where f.RDB$RELATION_NAME = ? and f.RDB$FIELD_NAME = ?";
  TRef<Firebird::IResultSet> rs(
      FAttachment->openCursor(&st, tr, 0, sql, SQL_DIALECT_V6, inMeta.get(), inBuf.data(), nullptr, nullptr, 0));
  if (st.Failed()) RaiseError(st);
  TRef<Firebird::IMessageMetadata> outMeta(rs->getMetadata(&st));
  std::vector<int64_t> outBuf((outMeta->getMessageLength(&st) + 7) / 8 + 1, 0);
  bool result = false;
  // No row (an unknown column) or a null domain name leaves the result false, and that false is
  // cached as well.
  if (rs->fetchNext(&st, outBuf.data()) == Firebird::IStatus::RESULT_OK) {
    auto* base = reinterpret_cast<unsigned char*>(outBuf.data());
    if (*reinterpret_cast<int16_t*>(base + outMeta->getNullOffset(&st, 0)) == 0) {
      std::string domain;
      unsigned off = outMeta->getOffset(&st, 0);
      // A CHAR value is blank-padded to its full length; the "BOOL" search below is not affected
      // by the padding.
      if (outMeta->getType(&st, 0) == SQL_VARYING) {
        auto n = *reinterpret_cast<uint16_t*>(base + off);
        domain.assign(reinterpret_cast<char*>(base + off + 2), n);
      } else {
        domain.assign(reinterpret_cast<char*>(base + off), outMeta->getLength(&st, 0));
      }
      // The search ignores case. "D_BOOLEAN" gives true; a domain name without those letters gives
      // false.
      result = UpperCase(domain).find("BOOL") != std::string::npos;
    }
  }
  if (st.Failed()) RaiseError(st);
  rs->close(&st);
  // A successful close frees the cursor, so the reference gives it up without releasing it again.
  if (!st.Failed()) rs.Forget();
  FBoolDomains[key] = result;
  return result;
}

void TIBCConnection::Register(TIBCQueryEx* q) { FQueries.push_back(q); }
void TIBCConnection::Unregister(TIBCQueryEx* q) { std::erase(FQueries, q); }
void TIBCConnection::Register(TIBCTransaction* t) { FTransactions.push_back(t); }

void TIBCConnection::Unregister(TIBCTransaction* t) {
  std::erase(FTransactions, t);
  // Queries that name no transaction must not fall back on one that is being destroyed.
  if (DefaultTransaction == t) DefaultTransaction = nullptr;
  TransactionGone(t);
}

void TIBCConnection::TransactionGone(TIBCTransaction* t) {
  for (TIBCQueryEx* q : FQueries) {
    if (q->FTransaction == t) q->FTransaction = nullptr;
    if (q->FDataTransaction == t) q->FDataTransaction = nullptr;
  }
}

// --- TIBCTransaction ----------------------------------------------------------

TIBCTransaction::TIBCTransaction(TIBCConnection& connection, std::string name, TIsolation isolation,
                                 bool readOnly)
    : FConnection(&connection), FName(std::move(name)), FIsolation(isolation), FReadOnly(readOnly) {
  // Registering lets the connection roll this transaction back on Close and clear its pointer when
  // the connection goes away.
  FConnection->Register(this);
}

TIBCTransaction::~TIBCTransaction() {
  // The destructor never raises: if the rollback fails, the handle is only released.
  if (Active()) {
    try {
      Rollback();
    } catch (...) {
      Abandon();
    }
  }
  if (FConnection) FConnection->Unregister(this);
}

TIBCConnection& TIBCTransaction::Conn() const {
  if (!FConnection) throw Exception("Нет подключения к базе данных.");
  return *FConnection;
}

void TIBCTransaction::StartTransaction() {
  // This also raises when a statement has already started the transaction implicitly.
  if (Active()) throw Exception("Транзакция " + FName + " уже активна.");
  Start(true);
}

void TIBCTransaction::Start(bool isExplicit) {
  Conn().CheckConnected();
  TStatus st;
  Firebird::IXpbBuilder* b = fb::Util()->getXpbBuilder(&st, Firebird::IXpbBuilder::TPB, nullptr, 0);
  if (st.Failed()) Conn().RaiseError(st);
  struct Dispose {
    Firebird::IXpbBuilder* p;
    ~Dispose() { p->dispose(); }
  } guard{b};
  // Each transaction is read-only or read-write. Read committed with record versions reads the
  // last committed row instead of waiting for it; concurrency gives a snapshot. With nowait, a
  // lock conflict fails at once.
  b->insertTag(&st, FReadOnly ? isc_tpb_read : isc_tpb_write);
  if (FIsolation == TIsolation::ReadCommitted) {
    b->insertTag(&st, isc_tpb_read_committed);
    b->insertTag(&st, isc_tpb_rec_version);
  } else {
    b->insertTag(&st, isc_tpb_concurrency);
  }
  b->insertTag(&st, isc_tpb_nowait);
  const unsigned len = b->getBufferLength(&st);
  const unsigned char* buf = b->getBuffer(&st);
  if (st.Failed()) Conn().RaiseError(st);
  Firebird::ITransaction* t = Conn().Attachment()->startTransaction(&st, len, buf);
  if (st.Failed()) Conn().RaiseError(st);
  FHandle = t;
  FExplicit = isExplicit;
}

void TIBCTransaction::Commit() {
  if (!Active()) return;
  TStatus st;
  FHandle->commit(&st);
  // After a failed commit the handle is kept and Active stays true, so a Rollback can still
  // follow.
  if (st.Failed()) Conn().RaiseError(st);  // still active: the caller may roll back
  FHandle = nullptr;  // released by a successful commit
  FExplicit = false;
}

void TIBCTransaction::Rollback() {
  if (!Active()) return;
  TStatus st;
  // The handle is taken out before the call, so the transaction counts as ended even if the
  // rollback raises.
  Firebird::ITransaction* t = std::exchange(FHandle, nullptr);
  FExplicit = false;
  t->rollback(&st);
  if (st.Failed()) {
    t->release();  // a failed rollback still ends the transaction on our side
    Conn().RaiseError(st);
  }
}

Firebird::ITransaction* TIBCTransaction::Handle() {
  // A transaction started here is marked implicit, unlike one started by StartTransaction.
  if (!Active()) Start(false);
  return FHandle;
}

void TIBCTransaction::Abandon() {
  // The handle is released with no rollback sent to the server.
  if (FHandle) FHandle->release();
  FHandle = nullptr;
  FExplicit = false;
}

}  // namespace zv

#if defined(__SANITIZE_ADDRESS__)
// The Firebird client keeps some process-lifetime allocations (character
// conversion handles, big-number tables) that it never frees: not ours to
// report in a sanitizer build.
extern "C" const char* __lsan_default_suppressions() {
  // One pattern per line, matched against the library in which the leaked memory was allocated.
  return "leak:libfbclient.so\nleak:libtommath.so\n";
}
// Nor is the table of what was suppressed: on standard error it would stand
// among the program's own error lines, which operators and tests read.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif
