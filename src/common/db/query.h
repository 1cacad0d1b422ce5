#pragma once
// The query class of every data module: SQL text with named parameters
// (":NAME") and validated macros ("&NAME"), the whole result fetched on Open,
// fields read by name.
//
//   TIBCQueryEx q(&dmConnect->Connect, &dmConnect->trRead);
//   q.SetSQL("select P.CODETYPE from PARTNERS P where P.EXS_ID = :EXS_ID");
//   q.ParamByName("EXS_ID").SetString(sid);
//   q.Open();
//   int codeType = q.Eof() ? 0 : q.FieldByName("CODETYPE").AsInteger();
//
// Reading: trailing blanks of CHAR and VARCHAR are removed; a column of the
// native BOOLEAN type or a SMALLINT column of a Boolean domain is a Boolean
// field; NUMERIC/DECIMAL values are exact (AsBcd). Writing: an empty text
// stores NULL. A statement with output values (EXECUTE PROCEDURE) leaves
// them, after ExecSQL, as the one current record: FieldByName("OUT_NAME").
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/db/dbvalue.h"
#include "common/formats.h"

namespace Firebird {
class IStatement;
class IMessageMetadata;
class IBlob;
}  // namespace Firebird

namespace zv {

class TIBCConnection;
class TIBCTransaction;
class TIBCQueryEx;

class TParam {
public:
  explicit TParam(std::string name) : FName(std::move(name)) {}
  const std::string& Name() const { return FName; }
  const TVarValue& Value() const { return FValue; }
  bool IsNull() const { return FValue.IsNull(); }

  void Clear() { FValue = {}; }
  void SetValue(TVarValue v);  // an empty text becomes NULL
  void SetString(std::string_view s) { SetValue(TVarValue(s)); }
  void SetInteger(int64_t v) { FValue = TVarValue(v); }
  void SetDouble(double v) { FValue = TVarValue(v); }
  void SetBoolean(bool v) { FValue = TVarValue(v); }
  void SetDateTime(TDateTime v) { FValue = TVarValue::DateTime(v); }
  void SetBcd(TBcd v) { FValue = TVarValue(v); }
  // Raw bytes for a BLOB parameter (no character conversion).
  void SetBytes(std::string bytes) { FValue = TVarValue::Bytes(std::move(bytes)); }

private:
  std::string FName;
  TVarValue FValue;
};

enum class TFieldType {
  String, Smallint, Integer, Largeint, Float, Bcd, Boolean, Date, Time, DateTime, Blob, Memo
};

// Reads a BLOB field piece by piece; the whole value is never held in memory.
class TBlobStream {
public:
  ~TBlobStream();
  TBlobStream(const TBlobStream&) = delete;
  TBlobStream& operator=(const TBlobStream&) = delete;
  // Up to `size` bytes (one segment at most); 0 at the end.
  size_t Read(char* buffer, size_t size);
  // Total length in bytes.
  int64_t Size();
  // Copies the rest of the blob in chunks.
  void CopyTo(std::ostream& out);

private:
  friend class TField;
  TBlobStream(TIBCConnection& connection, Firebird::IBlob* blob);
  TIBCConnection& FConnection;
  Firebird::IBlob* FBlob;
  bool FEof = false;
};

// A column of the open query; values are those of the current record.
class TField {
public:
  const std::string& FieldName() const { return FName; }
  TFieldType DataType() const { return FType; }
  int Size() const { return FSize; }    // characters of a text column
  int Scale() const { return FScale; }  // digits after the point of a NUMERIC column

  bool IsNull() const;
  std::string AsString() const;  // a blob is read whole: use OpenBlob for large ones
  int AsInteger() const;
  int64_t AsInt64() const;
  double AsDouble() const;
  bool AsBoolean() const;
  TDateTime AsDateTime() const;
  TBcd AsBcd() const;
  TVarValue AsVariant() const;
  // Stream over a BLOB field's value of the current record; raises on NULL.
  std::unique_ptr<TBlobStream> OpenBlob() const;

private:
  friend class TIBCQueryEx;
  TField(TIBCQueryEx& q, size_t index) : FQuery(q), FIndex(index) {}
  TIBCQueryEx& FQuery;
  size_t FIndex;
  std::string FName;
  TFieldType FType = TFieldType::String;
  int FSize = 0;
  int FScale = 0;
  bool FBinary = false;  // OCTETS text or binary blob: bytes as they are
  unsigned FCharSet = 0;  // of a text blob, which the server does not convert
  const TVarValue& Cell() const;
};

class TIBCQueryEx {
public:
  // Without a transaction the connection's default transaction is used.
  explicit TIBCQueryEx(TIBCConnection* connection = nullptr, TIBCTransaction* transaction = nullptr,
                       std::string name = {}, std::string sql = {});
  ~TIBCQueryEx();
  TIBCQueryEx(const TIBCQueryEx&) = delete;
  TIBCQueryEx& operator=(const TIBCQueryEx&) = delete;

  std::string Name;
  // Commit after ExecSQL unless the transaction was started explicitly
  // (StartTransaction).
  bool AutoCommit = true;
  // False: the text goes to the server as written, without parameters or
  // macros (DDL and procedure bodies, whose ":NAME" are the server's own).
  // Set before SetSQL.
  bool ParamCheck = true;

  void SetConnection(TIBCConnection* connection);
  TIBCConnection* Connection() const { return FConnection; }
  void SetTransaction(TIBCTransaction* transaction);
  // The transaction the query runs on (its own or the connection's default).
  TIBCTransaction* Transaction() const;

  // Closes and unprepares; parameters with the same names keep their values.
  void SetSQL(std::string sql);
  const std::string& SQL() const { return FSQL; }

  // Parameters in the order the text first names them; one per name.
  size_t ParamCount();
  TParam& Params(size_t index);
  TParam& ParamByName(std::string_view name);
  TParam* FindParam(std::string_view name);
  // A macro's value goes into the SQL text itself, so it is restricted to a
  // comma-separated list of integers or plain identifiers; anything else raises.
  void SetMacro(std::string_view name, std::string_view value);

  void Prepare();
  void UnPrepare();
  bool Prepared() const { return FStatement != nullptr; }

  void Open();
  void Close();
  bool Active() const { return FActive; }
  void ExecSQL();
  // Close, fill the parameters by position, Open.
  void OpenWP(const std::vector<TVarValue>& values);
  // Rows changed by the last ExecSQL.
  int64_t RowsAffected() const { return FRowsAffected; }

  bool Eof() const;
  bool Bof() const;
  bool IsEmpty() const;
  size_t RecordCount() const { return FRows.size(); }
  void First();
  void Next();

  size_t FieldCount() const { return FFields.size(); }
  TField& Fields(size_t index);
  TField& FieldByName(std::string_view name);
  TField* FindField(std::string_view name);

private:
  friend class TField;
  struct TMacro {
    std::string Name;
    std::string Value;
    bool Set = false;
  };

  TIBCConnection* FConnection = nullptr;
  TIBCTransaction* FTransaction = nullptr;
  std::string FSQL;
  std::vector<std::unique_ptr<TParam>> FParams;
  std::vector<size_t> FParamPlaces;  // parameter index of every "?" in order
  std::vector<TMacro> FMacros;
  bool FParsed = false;
  std::string FParsedSQL;  // with "?" and macros replaced

  Firebird::IStatement* FStatement = nullptr;
  unsigned FStatementType = 0;
  TIBCTransaction* FPreparedOn = nullptr;

  bool FActive = false;
  std::vector<std::unique_ptr<TField>> FFields;
  std::vector<std::vector<TVarValue>> FRows;
  size_t FRecNo = 0;
  TIBCTransaction* FDataTransaction = nullptr;  // where blob ids of the rows are valid
  int64_t FRowsAffected = 0;

  void Parse();
  void Run();
  void BuildFields(Firebird::IMessageMetadata* meta);
  std::vector<TVarValue> DecodeRow(Firebird::IMessageMetadata* meta, const unsigned char* base);
  const TVarValue& CurrentCell(size_t index) const;
  void Detach();  // the connection or transaction is going away
  friend class TIBCConnection;
};

// Closes a query when the scope ends, also on an exception.
class TQueryCloser {
public:
  explicit TQueryCloser(TIBCQueryEx& query) : FQuery(query) {}
  ~TQueryCloser() { FQuery.Close(); }
  TQueryCloser(const TQueryCloser&) = delete;
  TQueryCloser& operator=(const TQueryCloser&) = delete;

private:
  TIBCQueryEx& FQuery;
};

}  // namespace zv
