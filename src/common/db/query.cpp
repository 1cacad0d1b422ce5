/*
 * Runs SQL on Firebird for TIBCQueryEx. The SQL text is scanned for :NAME parameters and &NAME
 * macros; parameters become TParam objects reused by name when the SQL changes, and Prepare
 * substitutes each macro's checked value. Run builds an input message whose types follow each
 * value, executes, and for a select fetches every row at once into FRows as TVarValue cells.
 * TField reads the current row through CurrentCell; a BLOB cell holds only its id, opened later by
 * OpenBlob in the transaction that read it. Changing SQL, macros or connection closes and
 * unprepares first.
 */
#include "common/db/query.h"

#include <ibase.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/db/database.h"
#include "common/db/fbclient.h"
#include "common/errors.h"
#include "common/text.h"

namespace zv {

using fb::TRef;
using fb::TStatus;

namespace {

// --- SQL text -------------------------------------------------------------------

bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
// '$' and digits may continue a name but cannot start one.
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9') || c == '$'; }

// Copies `sql`, handing every ":NAME" to onParam and every "&NAME" to onMacro
// (outside literals, quoted names and comments) and writing what they return
// in their place.
template <class OnParam, class OnMacro>
std::string ScanSql(const std::string& sql, OnParam onParam, OnMacro onMacro) {
  std::string out;
  out.reserve(sql.size());
  size_t i = 0;
  const size_t n = sql.size();
  auto copyUntil = [&](size_t end) {
    out.append(sql, i, end - i);
    i = end;
  };
  // Quoted text, q'' literals and comments are copied unchanged, so a ':' or '&' inside them is
  // never taken as a parameter or macro.
  while (i < n) {
    char c = sql[i];
    if (c == '\'' || c == '"') {
      size_t j = i + 1;
      while (j < n) {
        // A doubled quote ('' or "") is an escaped quote and the scan goes on past it.
        if (sql[j] == c) {
          if (j + 1 < n && sql[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      // j + 1 includes the closing quote; an unterminated literal copies the rest of the text.
      copyUntil(std::min(j + 1, n));
    } else if ((c == 'q' || c == 'Q') && i + 2 < n && sql[i + 1] == '\'' &&
               (i == 0 || !IsIdentChar(sql[i - 1]))) {
      // q'<...>' literal: the closing delimiter is the matching bracket or the same character.
      char open = sql[i + 2];
      // Example: q'{it's}' ends at "}'", and q'!x!' ends at "!'".
      char close = open == '(' ? ')' : open == '[' ? ']' : open == '{' ? '}' : open == '<' ? '>' : open;
      size_t j = i + 3;
      while (j + 1 < n && !(sql[j] == close && sql[j + 1] == '\'')) ++j;
      // j + 2 takes in the closing delimiter and its quote.
      copyUntil(std::min(j + 2, n));
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      size_t j = sql.find('\n', i);
      // The newline itself is not part of the comment and is copied by the next pass.
      copyUntil(j == std::string::npos ? n : j);
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      size_t j = sql.find("*/", i + 2);
      copyUntil(j == std::string::npos ? n : j + 2);
    } else if ((c == ':' || c == '&') && i + 1 < n && IsIdentStart(sql[i + 1]) &&
               (i == 0 || sql[i - 1] != ':')) {
      // Reached only when the character before is not ':', so in "::NAME" both colons and the name
      // are copied unchanged.
      size_t j = i + 1;
      while (j < n && IsIdentChar(sql[j])) ++j;
      std::string name = sql.substr(i + 1, j - i - 1);
      // Each occurrence is replaced on its own, so a name used twice yields two places.
      out += c == ':' ? onParam(name) : onMacro(name);
      i = j;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// A value passes only as a comma list whose items are integers with an optional leading minus, or
// identifiers. Example: "10, -3, NAME" passes; "1.5", "a b" and "'x'" fail.
bool IsSafeMacroValue(std::string_view value) {
  for (const std::string& raw : SplitFields(value, ',')) {
    std::string item = Trim(raw);
    if (item.empty()) return false;
    // k skips the minus, and k < item.size() keeps a lone "-" from counting as a number.
    size_t k = item[0] == '-' ? 1 : 0;
    bool number = k < item.size() &&
                  std::all_of(item.begin() + k, item.end(), [](char c) { return c >= '0' && c <= '9'; });
    bool ident = IsIdentStart(item[0]) && std::all_of(item.begin(), item.end(), IsIdentChar);
    if (!number && !ident) return false;
  }
  return true;
}

// --- Dates: ISC_DATE counts days from 17.11.1858, TDateTime from 30.12.1899 ------

constexpr int cIscDateShift = 15018;
// ISC_TIME counts ISC_TIME_SECONDS_PRECISION units per second.
constexpr double cIscTimeUnitsPerDay = 86400.0 * ISC_TIME_SECONDS_PRECISION;

// ISC date 15018 with time 0 gives TDateTime 0.0. For earlier days the time is subtracted: date
// 15017 at noon gives -1 - 0.5 = -1.5.
TDateTime FromIsc(ISC_DATE date, ISC_TIME time) {
  double days = static_cast<double>(date - cIscDateShift);
  double frac = time / cIscTimeUnitsPerDay;
  // The fraction is the time of day also for days before 30.12.1899.
  return days < 0 ? days - frac : days + frac;
}

// Inverse of FromIsc: -1.5 gives whole -1 and fraction 0.5, so date 15017 and half a day of units.
// A fraction that rounds up to a full day becomes time 0 of the next day, counted away from zero
// for negative values.
void ToIsc(TDateTime dt, ISC_DATE& date, ISC_TIME& time) {
  double whole = std::trunc(dt);
  double frac = std::fabs(dt - whole);
  int64_t units = std::llround(frac * cIscTimeUnitsPerDay);
  int64_t days = static_cast<int64_t>(whole);
  if (units >= static_cast<int64_t>(cIscTimeUnitsPerDay)) {
    units -= static_cast<int64_t>(cIscTimeUnitsPerDay);
    days += dt < 0 ? -1 : 1;
  }
  date = static_cast<ISC_DATE>(days + cIscDateShift);
  time = static_cast<ISC_TIME>(units);
}

// --- Messages --------------------------------------------------------------------

// Message buffer aligned for any field type.
struct TMessage {
  // int64_t elements give the buffer 8-byte alignment.
  std::vector<int64_t> Storage;
  unsigned char* Base() { return reinterpret_cast<unsigned char*>(Storage.data()); }
  // length / 8 + 1 elements always cover length bytes, all zero, so every null flag starts at 0.
  explicit TMessage(unsigned length) : Storage(length / 8 + 1, 0) {}
};

bool IsUnicodeCharSet(unsigned cs) { return cs == fb::csUtf8 || cs == fb::csUnicodeFss; }

std::string FromDbText(std::string bytes, unsigned charSet) {
  // Octets and the Unicode sets pass through as they are; every other set, NONE included, goes
  // through Cp1251ToUtf8.
  if (charSet == fb::csOctets || IsUnicodeCharSet(charSet)) return bytes;
  return Cp1251ToUtf8(bytes);
}

std::string ToDbText(const std::string& text, unsigned charSet) {
  if (charSet == fb::csOctets || IsUnicodeCharSet(charSet)) return text;
  // Same split as FromDbText, in the other direction.
  return Utf8ToCp1251(text);
}

// Fixed-length CHAR values arrive padded with spaces; DecodeRow strips them for every set except
// octets.
void TrimBlanks(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
}

int64_t Pow10(int n) {
  int64_t r = 1;
  while (n-- > 0) r *= 10;
  return r;
}

}  // namespace

// --- TParam -----------------------------------------------------------------------

void TParam::SetValue(TVarValue v) {
  // An empty text is stored as NULL, so it is sent as a database NULL.
  if (v.Type() == TVarType::String && v.Str().empty())
    FValue = {};
  else
    FValue = std::move(v);
}

// --- TBlobStream --------------------------------------------------------------------

TBlobStream::TBlobStream(TIBCConnection& connection, Firebird::IBlob* blob)
    : FConnection(connection), FBlob(blob) {}

// close releases the blob when it succeeds; release is called only when close fails.
TBlobStream::~TBlobStream() {
  TStatus st;
  FBlob->close(&st);
  if (st.Failed()) FBlob->release();
}

// Returns one segment per call, at most 65535 bytes and possibly fewer than size; 0 means end of
// data or size 0, and FEof makes later calls return 0 without touching the blob.
size_t TBlobStream::Read(char* buffer, size_t size) {
  if (FEof || size == 0) return 0;
  TStatus st;
  unsigned got = 0;
  unsigned want = static_cast<unsigned>(std::min<size_t>(size, 65535));
  int r = FBlob->getSegment(&st, want, buffer, &got);
  if (st.Failed()) FConnection.RaiseError(st);
  if (r == Firebird::IStatus::RESULT_NO_DATA) {
    FEof = true;
    return 0;
  }
  return got;
}

// The reply holds the item byte, a 2-byte little-endian length and then the integer; -1 when the
// first byte is not the requested item.
int64_t TBlobStream::Size() {
  TStatus st;
  const unsigned char items[] = {isc_info_blob_total_length};
  unsigned char buf[32] = {};
  FBlob->getInfo(&st, sizeof items, items, sizeof buf, buf);
  if (st.Failed()) FConnection.RaiseError(st);
  if (buf[0] != isc_info_blob_total_length) return -1;
  auto len = static_cast<short>(isc_vax_integer(reinterpret_cast<char*>(buf + 1), 2));
  return isc_portable_integer(buf + 3, len);
}

void TBlobStream::CopyTo(std::ostream& out) {
  std::vector<char> chunk(65535);
  // Read returns 0 only at end of data, which ends the loop.
  while (size_t got = Read(chunk.data(), chunk.size())) {
    out.write(chunk.data(), static_cast<std::streamsize>(got));
    if (!out) throw Exception("Ошибка записи данных поля BLOB.");
  }
}

// --- TField -------------------------------------------------------------------------

const TVarValue& TField::Cell() const { return FQuery.CurrentCell(FIndex); }

bool TField::IsNull() const { return Cell().IsNull(); }

// Each call reads the whole blob again. A Memo that is not binary is converted from its column
// character set; a Blob is returned as raw bytes.
std::string TField::AsString() const {
  if (FType == TFieldType::Blob || FType == TFieldType::Memo) {
    if (IsNull()) return {};
    auto blob = OpenBlob();
    std::string bytes;
    std::vector<char> chunk(65535);
    while (size_t got = blob->Read(chunk.data(), chunk.size())) bytes.append(chunk.data(), got);
    return FType == TFieldType::Memo && !FBinary ? FromDbText(std::move(bytes), FCharSet) : bytes;
  }
  return Cell().AsString();
}

// The int64_t value is narrowed with a plain cast.
int TField::AsInteger() const { return static_cast<int>(AsInt64()); }
int64_t TField::AsInt64() const { return Cell().AsInt64(); }
double TField::AsDouble() const { return Cell().AsDouble(); }
bool TField::AsBoolean() const { return Cell().AsBoolean(); }
TDateTime TField::AsDateTime() const { return Cell().AsDateTime(); }
TBcd TField::AsBcd() const { return Cell().AsBcd(); }

// BLOB cells are never returned as their id: a Blob becomes Bytes and a Memo a String holding the
// content.
TVarValue TField::AsVariant() const {
  if (FType == TFieldType::Blob || FType == TFieldType::Memo) {
    if (IsNull()) return {};
    return FType == TFieldType::Blob ? TVarValue::Bytes(AsString()) : TVarValue(AsString());
  }
  return Cell();
}

// The blob is opened in FDataTransaction, the transaction that ran the query, when set; otherwise
// in the query's current transaction. The caller owns the returned stream.
std::unique_ptr<TBlobStream> TField::OpenBlob() const {
  if (FType != TFieldType::Blob && FType != TFieldType::Memo)
    throw Exception("Поле '" + FName + "' не является полем BLOB.");
  const TVarValue& cell = Cell();
  if (cell.IsNull()) throw Exception("Поле '" + FName + "' не содержит данных.");
  TIBCConnection* conn = FQuery.FConnection;
  TIBCTransaction* tr = FQuery.FDataTransaction ? FQuery.FDataTransaction : FQuery.Transaction();
  if (!conn || !tr) throw Exception("Нет подключения к базе данных.");
  conn->CheckConnected();
  ISC_QUAD id;
  // DecodeRow stores the ISC_QUAD id as the cell's 8 bytes.
  std::memcpy(&id, cell.Str().data(), sizeof id);
  TStatus st;
  Firebird::IBlob* blob = conn->Attachment()->openBlob(&st, tr->Handle(), &id, 0, nullptr);
  if (st.Failed()) conn->RaiseError(st);
  return std::unique_ptr<TBlobStream>(new TBlobStream(*conn, blob));
}

// --- TIBCQueryEx ----------------------------------------------------------------------

TIBCQueryEx::TIBCQueryEx(TIBCConnection* connection, TIBCTransaction* transaction, std::string name,
                         std::string sql)
    : Name(std::move(name)) {
  // SetConnection registers the query with the connection; the transaction is set directly, and
  // SetSQL parses the text.
  SetConnection(connection);
  FTransaction = transaction;
  SetSQL(std::move(sql));
}

TIBCQueryEx::~TIBCQueryEx() {
  // Detach drops the statement while the connection is still set, before unregistering.
  Detach();
  if (FConnection) FConnection->Unregister(this);
}

void TIBCQueryEx::SetConnection(TIBCConnection* connection) {
  if (connection == FConnection) return;
  // The prepared statement belongs to the old attachment, so it is dropped before the connection
  // changes.
  Detach();
  if (FConnection) FConnection->Unregister(this);
  FConnection = connection;
  if (FConnection) FConnection->Register(this);
}

void TIBCQueryEx::SetTransaction(TIBCTransaction* transaction) {
  Close();
  // Close only: the prepared statement is kept, and Run uses the new transaction on its next call.
  FTransaction = transaction;
}

TIBCTransaction* TIBCQueryEx::Transaction() const {
  if (FTransaction) return FTransaction;
  // Without a transaction of its own the query uses the connection's DefaultTransaction; nullptr
  // when there is no connection.
  return FConnection ? FConnection->DefaultTransaction : nullptr;
}

void TIBCQueryEx::SetSQL(std::string sql) {
  Close();
  UnPrepare();
  FSQL = std::move(sql);
  // Cleared so that Parse does not return early.
  FParsed = false;
  Parse();
}

void TIBCQueryEx::Parse() {
  if (FParsed) return;
  // Old parameters and macros are kept aside so that ones whose names stay, compared
  // case-insensitively, keep their values.
  std::vector<std::unique_ptr<TParam>> old = std::move(FParams);
  std::vector<TMacro> oldMacros = std::move(FMacros);
  FParams.clear();
  FParamPlaces.clear();
  FMacros.clear();
  // With ParamCheck off nothing is scanned: no parameters or macros, and Prepare sends FSQL
  // unchanged.
  if (!ParamCheck) {
    FParsed = true;
    return;
  }
  ScanSql(
      FSQL,
      [&](const std::string& name) {
        size_t k = 0;
        while (k < FParams.size() && !SameText(FParams[k]->Name(), name)) ++k;
        if (k == FParams.size()) {
          auto it = std::find_if(old.begin(), old.end(), [&](auto& p) { return p && SameText(p->Name(), name); });
          // A reused parameter keeps its stored name and value; a new one gets the name in upper
          // case.
          FParams.push_back(it != old.end() ? std::move(*it) : std::make_unique<TParam>(UpperCase(name)));
        }
        FParamPlaces.push_back(k);
        return std::string("?");
      },
      [&](const std::string& name) {
        if (std::none_of(FMacros.begin(), FMacros.end(), [&](auto& m) { return SameText(m.Name, name); })) {
          auto it = std::find_if(oldMacros.begin(), oldMacros.end(), [&](auto& m) { return SameText(m.Name, name); });
          // A reused macro keeps its value and Set flag; a new one starts unset.
          FMacros.push_back(it != oldMacros.end() ? *it : TMacro{UpperCase(name), {}, false});
        }
        // Only names are collected here; the values are substituted at Prepare.
        return std::string();
      });
  FParsed = true;
}

size_t TIBCQueryEx::ParamCount() {
  Parse();
  return FParams.size();
}

TParam& TIBCQueryEx::Params(size_t index) {
  Parse();
  if (index >= FParams.size())
    throw Exception("Индекс списка параметров вне границ (" + std::to_string(index) + ")");
  return *FParams[index];
}

TParam* TIBCQueryEx::FindParam(std::string_view name) {
  Parse();
  for (auto& p : FParams)
    if (SameText(p->Name(), name)) return p.get();
  return nullptr;
}

TParam& TIBCQueryEx::ParamByName(std::string_view name) {
  if (TParam* p = FindParam(name)) return *p;
  throw Exception("Параметр '" + std::string(name) + "' не найден");
}

// An unknown name throws Exception and an unsafe value EFatal. Setting the same value again leaves
// the query as it is; any other value closes and unprepares it, so the next Prepare builds the
// text with the new value.
void TIBCQueryEx::SetMacro(std::string_view name, std::string_view value) {
  Parse();
  auto it = std::find_if(FMacros.begin(), FMacros.end(), [&](auto& m) { return SameText(m.Name, name); });
  if (it == FMacros.end()) throw Exception("Макрос '" + std::string(name) + "' не найден");
  if (!IsSafeMacroValue(value))
    throw EFatal("Недопустимое значение макроса " + it->Name + ": " + std::string(value));
  if (it->Set && it->Value == value) return;
  Close();
  UnPrepare();
  it->Value = std::string(value);
  it->Set = true;
}

void TIBCQueryEx::Prepare() {
  if (Prepared()) return;
  Parse();
  if (!FConnection) throw Exception("Нет подключения к базе данных.");
  FConnection->CheckConnected();
  TIBCTransaction* tr = Transaction();
  if (!tr) throw Exception("Не задана транзакция запроса " + Name + ".");

  // The second scan gives parameters the same '?' places that Parse recorded, and throws on any
  // macro still unset.
  std::string text = !ParamCheck ? FSQL : ScanSql(
      FSQL, [](const std::string&) { return std::string("?"); },
      [&](const std::string& name) {
        auto it = std::find_if(FMacros.begin(), FMacros.end(), [&](auto& m) { return SameText(m.Name, name); });
        if (it == FMacros.end() || !it->Set) throw Exception("Не задано значение макроса " + UpperCase(name));
        return it->Value;
      });
  // Kept as a member so the text handed to prepare stays in memory; the text is passed through
  // Utf8ToCp1251.
  FParsedSQL = Utf8ToCp1251(text);

  TStatus st;
  Firebird::IStatement* stmt = FConnection->Attachment()->prepare(
      &st, tr->Handle(), 0, FParsedSQL.c_str(), SQL_DIALECT_V6, Firebird::IStatement::PREPARE_PREFETCH_METADATA);
  if (st.Failed()) FConnection->RaiseError(st);
  FStatement = stmt;
  FStatementType = FStatement->getType(&st);
  if (st.Failed()) {
    // The statement is already stored, so it is freed before the error is raised.
    UnPrepare();
    FConnection->RaiseError(st);
  }
}

void TIBCQueryEx::UnPrepare() {
  if (!FStatement) return;
  TStatus st;
  FStatement->free(&st);
  // free releases the statement when it succeeds; release is called only when free fails.
  if (st.Failed()) FStatement->release();
  FStatement = nullptr;
}

void TIBCQueryEx::Detach() {
  // Clears the same state as Close and also drops the prepared statement.
  FActive = false;
  FRows.clear();
  FFields.clear();
  FRecNo = 0;
  FDataTransaction = nullptr;
  if (FStatement) {
    // Without a live attachment the statement can only be dropped.
    if (FConnection && FConnection->Connected())
      UnPrepare();
    else
      FStatement->release();
    FStatement = nullptr;
  }
}

void TIBCQueryEx::Open() {
  // Does nothing on an active query; ExecSQL closes first and so always runs again.
  if (FActive) return;
  Run();
}

void TIBCQueryEx::Close() {
  FActive = false;
  FRows.clear();
  FFields.clear();
  FRecNo = 0;
  FDataTransaction = nullptr;
}

void TIBCQueryEx::ExecSQL() {
  Close();
  Run();
}

void TIBCQueryEx::OpenWP(const std::vector<TVarValue>& values) {
  Close();
  Parse();
  // Values go by position into parameters in order of first appearance; a value with no parameter
  // makes Params throw.
  for (size_t i = 0; i < values.size(); ++i) Params(i).SetValue(values[i]);
  Open();
}

// Builds and fills the input message, runs the statement, stores rows and fields, then may commit.
// The query is prepared first, so FConnection and the transaction are set.
void TIBCQueryEx::Run() {
  Prepare();
  TIBCTransaction* tr = Transaction();
  Firebird::ITransaction* trh = tr->Handle();
  TStatus st;
  auto check = [&] {
    if (st.Failed()) FConnection->RaiseError(st);
  };

  // Input message: each value travels in its own type and the server converts
  // it to the parameter's; only BLOB and BOOLEAN parameters need it done here.
  TRef<Firebird::IMessageMetadata> described(FStatement->getInputMetadata(&st));
  check();
  const unsigned inCount = described->getCount(&st);
  // Each '?' has one place; with ParamCheck off there are none, so a statement with any '?' throws
  // here.
  if (inCount != FParamPlaces.size())
    throw Exception("Число параметров запроса " + Name + " не совпадает с текстом SQL.");
  TRef<Firebird::IMetadataBuilder> builder(described->getBuilder(&st));
  check();
  std::vector<ISC_QUAD> blobIds(inCount);
  for (unsigned i = 0; i < inCount; ++i) {
    const TVarValue& v = FParams[FParamPlaces[i]]->Value();
    // Clearing bit 0 drops the nullable flag from the SQL type.
    const unsigned dtype = described->getType(&st, i) & ~1u;
    const unsigned dcs = described->getCharSet(&st, i);
    auto set = [&](unsigned type, unsigned length, int scale = 0) {
      builder->setType(&st, i, type);
      builder->setLength(&st, i, length);
      builder->setScale(&st, i, scale);
    };
    // A NULL parameter keeps its described type; only its null flag is set below.
    if (v.IsNull()) continue;
    if (dtype == SQL_BLOB) {
      // Written into a new blob of this transaction; its id goes into the message.
      std::string bytes = v.Type() == TVarType::String && described->getSubType(&st, i) == isc_blob_text
                              ? ToDbText(v.Str(), dcs)
                              : v.Type() == TVarType::String || v.Type() == TVarType::Bytes ? v.Str()
                                                                                              : v.AsString();
      TRef<Firebird::IBlob> blob(FConnection->Attachment()->createBlob(&st, trh, &blobIds[i], 0, nullptr));
      check();
      // Written in segments of at most 32768 bytes; the new blob's id ends up in blobIds[i].
      for (size_t pos = 0; pos < bytes.size(); pos += 32768) {
        size_t len = std::min<size_t>(32768, bytes.size() - pos);
        blob->putSegment(&st, static_cast<unsigned>(len), bytes.data() + pos);
        check();
      }
      blob->close(&st);
      check();
      // close already released the blob.
      blob.Forget();
      continue;
    }
    if (dtype == SQL_BOOLEAN) {
      set(SQL_BOOLEAN, 1);
      continue;
    }
    // Example: Bcd 12,50 is sent as INT64 1250 with scale -2, and the server converts it to the
    // column's type. A Boolean value sent to a non-boolean parameter travels as SMALLINT 0 or 1.
    switch (v.Type()) {
      case TVarType::Boolean: set(SQL_SHORT, sizeof(int16_t)); break;
      case TVarType::Integer: set(SQL_INT64, sizeof(int64_t)); break;
      case TVarType::Float: set(SQL_DOUBLE, sizeof(double)); break;
      case TVarType::Bcd: set(SQL_INT64, sizeof(int64_t), -v.AsBcd().Scale); break;
      case TVarType::DateTime: set(SQL_TIMESTAMP, sizeof(ISC_TIMESTAMP)); break;
      case TVarType::String:
      case TVarType::Bytes: {
        // Text goes as VARYING in WIN1251 unless the value is Bytes or the parameter is octets
        // text, which are sent as stored.
        bool raw = v.Type() == TVarType::Bytes || ((dtype == SQL_TEXT || dtype == SQL_VARYING) && dcs == fb::csOctets);
        // Computed with the same conversion that fills the message below, so the declared length
        // matches the bytes written.
        size_t len = raw ? v.Str().size() : ToDbText(v.Str(), fb::csWin1251).size();
        set(SQL_VARYING, static_cast<unsigned>(std::max<size_t>(len, 1)));
        builder->setCharSet(&st, i, raw ? fb::csOctets : fb::csWin1251);
        break;
      }
      case TVarType::Null: break;
    }
  }
  // Errors of the builder calls collect in st and are raised here once.
  check();
  TRef<Firebird::IMessageMetadata> inMeta(builder->getMetadata(&st));
  check();
  // The buffer starts zeroed, so fields not written below stay zero.
  TMessage in(inMeta->getMessageLength(&st));
  for (unsigned i = 0; i < inCount; ++i) {
    const TVarValue& v = FParams[FParamPlaces[i]]->Value();
    // The null indicator is -1 for NULL and 0 otherwise.
    unsigned char* p = in.Base() + inMeta->getOffset(&st, i);
    *reinterpret_cast<int16_t*>(in.Base() + inMeta->getNullOffset(&st, i)) = v.IsNull() ? -1 : 0;
    if (v.IsNull()) continue;
    switch (inMeta->getType(&st, i) & ~1u) {
      case SQL_BLOB: std::memcpy(p, &blobIds[i], sizeof(ISC_QUAD)); break;
      case SQL_BOOLEAN: *p = v.AsBoolean() ? FB_TRUE : FB_FALSE; break;
      // SMALLINT is chosen above only for Boolean values.
      case SQL_SHORT: *reinterpret_cast<int16_t*>(p) = v.AsBoolean() ? 1 : 0; break;
      // INT64 carries a Bcd's unscaled value, its scale having been given to the builder; other
      // values go through AsInt64.
      case SQL_INT64:
        *reinterpret_cast<int64_t*>(p) = v.Type() == TVarType::Bcd ? v.AsBcd().Unscaled : v.AsInt64();
        break;
      case SQL_DOUBLE: *reinterpret_cast<double*>(p) = v.AsDouble(); break;
      case SQL_TIMESTAMP: {
        auto* ts = reinterpret_cast<ISC_TIMESTAMP*>(p);
        ToIsc(v.AsDateTime(), ts->timestamp_date, ts->timestamp_time);
        break;
      }
      case SQL_VARYING: {
        // The character set chosen by the builder decides whether the bytes are converted.
        std::string bytes = inMeta->getCharSet(&st, i) == fb::csOctets ? v.Str() : ToDbText(v.Str(), fb::csWin1251);
        *reinterpret_cast<uint16_t*>(p) = static_cast<uint16_t>(bytes.size());
        std::memcpy(p + 2, bytes.data(), bytes.size());
        break;
      }
    }
  }
  check();

  TRef<Firebird::IMessageMetadata> outMeta(FStatement->getOutputMetadata(&st));
  check();
  const unsigned outCount = outMeta->getCount(&st);
  // Only selects open a cursor; every row is fetched into memory before Run returns.
  const bool isCursor = FStatementType == isc_info_sql_stmt_select ||
                        FStatementType == isc_info_sql_stmt_select_for_upd;
  std::vector<std::vector<TVarValue>> rows;
  TMessage out(outMeta->getMessageLength(&st));

  if (isCursor) {
    TRef<Firebird::IResultSet> rs(FStatement->openCursor(&st, trh, inMeta.get(), in.Base(), outMeta.get(), 0));
    check();
    // Built before any row is decoded, because DecodeRow reads the field types from FFields.
    BuildFields(outMeta.get());
    while (true) {
      int r = rs->fetchNext(&st, out.Base());
      check();
      // Any result other than RESULT_OK, RESULT_NO_DATA at the end included, stops fetching.
      if (r != Firebird::IStatus::RESULT_OK) break;
      rows.push_back(DecodeRow(outMeta.get(), out.Base()));
    }
    check();
    rs->close(&st);
    check();
    rs.Forget();
    // Selects report 0 affected rows.
    FRowsAffected = 0;
  } else {
    // Output metadata and buffer are passed only when the statement has outputs.
    FStatement->execute(&st, trh, inMeta.get(), in.Base(), outCount ? outMeta.get() : nullptr,
                        outCount ? out.Base() : nullptr);
    check();
    FRowsAffected = static_cast<int64_t>(FStatement->getAffectedRecords(&st));
    check();
    if (outCount) {
      // Output values of EXECUTE PROCEDURE: one record, read like a select's.
      BuildFields(outMeta.get());
      rows.push_back(DecodeRow(outMeta.get(), out.Base()));
    }
  }
  FRows = std::move(rows);
  FRecNo = 0;
  // Remembered for OpenBlob, which must read blob ids in the transaction that returned them.
  FDataTransaction = tr;
  // A statement without output leaves the query inactive, so Open runs it again each time.
  FActive = !FFields.empty();

  // Only statements that are not selects commit here, and only a transaction that is active and
  // not Explicit.
  if (!isCursor && AutoCommit && tr->Active() && !tr->Explicit()) tr->Commit();
}

// Converts one output message into cells; a set null flag leaves the cell NULL.
std::vector<TVarValue> TIBCQueryEx::DecodeRow(Firebird::IMessageMetadata* meta, const unsigned char* base) {
  TStatus st;
  const unsigned count = meta->getCount(&st);
  std::vector<TVarValue> row(count);
  for (unsigned i = 0; i < count; ++i) {
    if (*reinterpret_cast<const int16_t*>(base + meta->getNullOffset(&st, i))) continue;
    const TField& f = *FFields[i];
    TVarValue& cell = row[i];
    const unsigned char* p = base + meta->getOffset(&st, i);
    const int scale = meta->getScale(&st, i);
    const unsigned cs = meta->getCharSet(&st, i);
    auto text = [&](std::string s) {
      // Octets text keeps trailing spaces, since they are data.
      if (cs != fb::csOctets) TrimBlanks(s);
      cell = f.FBinary ? TVarValue::Bytes(std::move(s)) : TVarValue(FromDbText(std::move(s), cs));
    };
    // Boolean fields become bool; a negative scale gives a TBcd, so 5 with scale -2 is 0,05; a
    // scale of 0 keeps the plain integer.
    auto integer = [&](int64_t value) {
      if (f.FType == TFieldType::Boolean)
        cell = TVarValue(value != 0);
      else if (scale < 0)
        cell = TVarValue(TBcd{value, -scale});
      else
        cell = TVarValue(value * Pow10(scale));
    };
    switch (meta->getType(&st, i) & ~1u) {
      case SQL_TEXT: text(std::string(reinterpret_cast<const char*>(p), meta->getLength(&st, i))); break;
      case SQL_VARYING:
        text(std::string(reinterpret_cast<const char*>(p + 2), *reinterpret_cast<const uint16_t*>(p)));
        break;
      case SQL_SHORT: integer(*reinterpret_cast<const int16_t*>(p)); break;
      case SQL_LONG: integer(*reinterpret_cast<const int32_t*>(p)); break;
      case SQL_INT64: integer(*reinterpret_cast<const int64_t*>(p)); break;
      case SQL_FLOAT: cell = TVarValue(static_cast<double>(*reinterpret_cast<const float*>(p))); break;
      case SQL_DOUBLE:
      case SQL_D_FLOAT: cell = TVarValue(*reinterpret_cast<const double*>(p)); break;
      case SQL_TIMESTAMP: {
        auto* ts = reinterpret_cast<const ISC_TIMESTAMP*>(p);
        cell = TVarValue::DateTime(FromIsc(ts->timestamp_date, ts->timestamp_time));
        break;
      }
      // DATE values have time 0, that is midnight.
      case SQL_TYPE_DATE: cell = TVarValue::DateTime(FromIsc(*reinterpret_cast<const ISC_DATE*>(p), 0)); break;
      case SQL_TYPE_TIME:
        // Date cIscDateShift maps to day 0, so a TIME keeps only its fraction.
        cell = TVarValue::DateTime(FromIsc(cIscDateShift, *reinterpret_cast<const ISC_TIME*>(p)));
        break;
      case SQL_BOOLEAN: cell = TVarValue(*p != FB_FALSE); break;
      // Only the 8-byte blob id is stored; OpenBlob reads the content later.
      case SQL_BLOB: cell = TVarValue::Bytes(std::string(reinterpret_cast<const char*>(p), sizeof(ISC_QUAD))); break;
      default: break;  // SQL_NULL reads as NULL
    }
  }
  // Errors of the metadata calls collect in st and are raised once here.
  if (st.Failed()) FConnection->RaiseError(st);
  return row;
}

// Field names come from the alias, else the column name, through Cp1251ToUtf8.
void TIBCQueryEx::BuildFields(Firebird::IMessageMetadata* meta) {
  TStatus st;
  FFields.clear();
  const unsigned count = meta->getCount(&st);
  for (unsigned i = 0; i < count; ++i) {
    std::unique_ptr<TField> f(new TField(*this, i));
    const char* alias = meta->getAlias(&st, i);
    f->FName = Cp1251ToUtf8(alias && *alias ? alias : meta->getField(&st, i));
    const unsigned type = meta->getType(&st, i) & ~1u;
    const int scale = meta->getScale(&st, i);
    const unsigned cs = meta->getCharSet(&st, i);
    switch (type) {
      case SQL_TEXT:
      case SQL_VARYING:
        f->FType = TFieldType::String;
        f->FSize = static_cast<int>(meta->getLength(&st, i));
        f->FBinary = cs == fb::csOctets;
        break;
      case SQL_SHORT:
      case SQL_LONG:
      case SQL_INT64:
        // A scaled integer is a Bcd of that many decimals. A SMALLINT counts as Boolean only when
        // it has a relation and column and IsBooleanDomain reports true, so computed columns stay
        // Smallint.
        if (scale < 0) {
          f->FType = TFieldType::Bcd;
          f->FScale = -scale;
        } else if (type == SQL_SHORT) {
          const char* rel = meta->getRelation(&st, i);
          const char* fld = meta->getField(&st, i);
          bool isBool = rel && *rel && fld && *fld &&
                        FConnection->IsBooleanDomain(Transaction()->Handle(), rel, fld);
          f->FType = isBool ? TFieldType::Boolean : TFieldType::Smallint;
        } else {
          f->FType = type == SQL_LONG ? TFieldType::Integer : TFieldType::Largeint;
        }
        break;
      case SQL_FLOAT:
      case SQL_DOUBLE:
      case SQL_D_FLOAT: f->FType = TFieldType::Float; break;
      case SQL_TIMESTAMP: f->FType = TFieldType::DateTime; break;
      case SQL_TYPE_DATE: f->FType = TFieldType::Date; break;
      case SQL_TYPE_TIME: f->FType = TFieldType::Time; break;
      case SQL_BOOLEAN: f->FType = TFieldType::Boolean; break;
      case SQL_BLOB:
        f->FType = meta->getSubType(&st, i) == isc_blob_text ? TFieldType::Memo : TFieldType::Blob;
        // A Blob is always binary; a Memo only when its set is octets.
        f->FBinary = f->FType == TFieldType::Blob || cs == fb::csOctets;
        f->FCharSet = cs;
        break;
      // An untyped NULL column reads as a String field whose cells are always NULL.
      case SQL_NULL: f->FType = TFieldType::String; break;
      default:
        throw Exception("Тип данных поля " + f->FName + " (" + std::to_string(type) + ") не поддерживается.");
    }
    FFields.push_back(std::move(f));
  }
  if (st.Failed()) FConnection->RaiseError(st);
}

const TVarValue& TIBCQueryEx::CurrentCell(size_t index) const {
  static const TVarValue null;
  // Reading a closed query throws; past the last row, or beyond a short row, the shared static
  // NULL is returned.
  if (!FActive) throw Exception("Набор данных " + Name + " закрыт.");
  if (FRecNo >= FRows.size() || index >= FRows[FRecNo].size()) return null;
  return FRows[FRecNo][index];
}

// A closed query is always at Eof.
bool TIBCQueryEx::Eof() const { return !FActive || FRecNo >= FRows.size(); }
// Checks only the row index, not whether the query is open.
bool TIBCQueryEx::Bof() const { return FRecNo == 0; }
bool TIBCQueryEx::IsEmpty() const { return FRows.empty(); }
void TIBCQueryEx::First() { FRecNo = 0; }
void TIBCQueryEx::Next() {
  // Stops at FRows.size(), so after the last row Eof is true and cells read NULL.
  if (FRecNo < FRows.size()) ++FRecNo;
}

TField& TIBCQueryEx::Fields(size_t index) {
  if (index >= FFields.size())
    throw Exception("Индекс списка полей вне границ (" + std::to_string(index) + ")");
  return *FFields[index];
}

TField* TIBCQueryEx::FindField(std::string_view name) {
  // Names compare case-insensitively; nullptr when absent, while FieldByName throws with the
  // query's name in front.
  for (auto& f : FFields)
    if (SameText(f->FName, name)) return f.get();
  return nullptr;
}

TField& TIBCQueryEx::FieldByName(std::string_view name) {
  if (TField* f = FindField(name)) return *f;
  throw Exception((Name.empty() ? "" : Name + ": ") + "Поле '" + std::string(name) + "' не найдено");
}

}  // namespace zv
