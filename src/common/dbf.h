#pragma once
// DBF tables: reading dBase III and Visual FoxPro tables record by record,
// writing dBase III tables. No memo files and no indexes.
//
// Reading keeps one buffered block of records in memory, however large the
// table. Character data are converted from the code page the caller names;
// the blanks that pad character fields are removed; records marked as
// deleted are read like the others.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/formats.h"

namespace zv {

// Code page of the character data in the file.
enum class TDbfCodePage {
  Oem866,    // DOS (OEM) text
  Ansi1251,  // Windows text, also the text of tables read "without translation"
};

// One column as the header describes it.
struct TDbfFieldDef {
  std::string Name;   // up to 10 characters, Latin letters, digits and '_'
  char Type = 'C';    // C, N, F, D, L (dBase III); I, B, Y, T (Visual FoxPro)
  int Length = 0;     // bytes in the record
  int Decimals = 0;   // N and F only
};

struct TDbfTableState;

// A column of the open table. Its values are those of the current record, so
// a reference taken once after opening follows the cursor. Values of a table
// without records, and values the file leaves blank, are "no value".
class TDbfField {
public:
  const std::string& Name() const { return FDef.Name; }
  char Type() const { return FDef.Type; }
  int Length() const { return FDef.Length; }
  int Decimals() const { return FDef.Decimals; }
  const TDbfFieldDef& Def() const { return FDef; }

  bool IsNull() const;
  // Text form: characters as stored without padding blanks; numbers in the
  // process-wide form (decimal comma, up to 15 significant digits); dates
  // dd.mm.yyyy, date-times with the time unless at midnight; logicals
  // "True"/"False"; no value gives an empty text.
  std::string AsString() const;
  // The same text without a new string: a view into the record buffer, or
  // into the field's own buffer after a code-page conversion. Valid until
  // the cursor moves or the next Text of this field.
  std::string_view Text() const;
  // A character column's bytes as stored, in the table's code page
  // (CodePage), without the padding blanks: what Text converts, for a
  // writer that encodes them itself. No value gives an empty view. Valid
  // until the cursor moves.
  std::string_view Bytes() const;
  TDbfCodePage CodePage() const;
  // No value gives 0. Fractions are rounded to the nearest whole number,
  // halves to the even one.
  int64_t AsInteger() const;
  double AsFloat() const;  // no value gives 0
  TDateTime AsDateTime() const;  // no value gives 0
  bool AsBoolean() const;  // no value gives false

private:
  friend struct TDbfTableState;
  TDbfField(const TDbfTableState* owner, TDbfFieldDef def, int offset, int nullBit)
      : FOwner(owner), FDef(std::move(def)), FOffset(offset), FNullBit(nullBit) {}

  std::string_view Raw() const;
  [[noreturn]] void Fail(std::string_view what) const;
  // The text form of a value that is there, into `out`.
  void TextForm(std::string& out) const;
  double ParseNumber() const;
  TDateTime ParseDate() const;

  const TDbfTableState* FOwner;
  TDbfFieldDef FDef;
  int FOffset;   // from the record start (the deletion mark is byte 0)
  int FNullBit;  // bit in the Visual FoxPro null flags, -1 when not nullable
  mutable std::string FText;  // Text() of the current record, its memory reused
};

// A table opened for reading. After Open the first record is current (Eof at
// once when there is none); Next moves on and sets Eof after the last record,
// which stays current, as a data set cursor does.
class TDbfTable {
public:
  TDbfTable();
  TDbfTable(const std::string& fileName, TDbfCodePage codePage);
  ~TDbfTable();
  TDbfTable(TDbfTable&&) noexcept;
  TDbfTable& operator=(TDbfTable&&) noexcept;
  TDbfTable(const TDbfTable&) = delete;
  TDbfTable& operator=(const TDbfTable&) = delete;

  // Raises zv::Exception for a missing or unreadable file, a file that is no
  // DBF table, a header that contradicts itself or the file's size.
  void Open(const std::string& fileName, TDbfCodePage codePage);
  void Close();  // references to fields become invalid
  bool Active() const;

  const std::string& FileName() const;
  // The text conversion may be chosen after opening, once the table's
  // version is known.
  void SetCodePage(TDbfCodePage codePage);
  TDbfCodePage CodePage() const;
  uint8_t Version() const;       // first header byte
  bool IsVisualFoxPro() const;
  int64_t RecordCount() const;   // as the header says

  void First();
  void Next();
  bool Eof() const;
  int64_t RecNo() const;  // 1-based; 0 for a table without records
  bool Deleted() const;   // the current record is marked as deleted

  int FieldCount() const;
  const std::vector<TDbfField>& Fields() const;
  const TDbfField& Field(int index) const;
  // Column names are compared without letter case. FieldByName raises
  // "В таблице DBF <file> нет поля <name>"; FindField returns nullptr.
  const TDbfField& FieldByName(std::string_view name) const;
  const TDbfField* FindField(std::string_view name) const;

private:
  TDbfTableState& State() const;
  std::unique_ptr<TDbfTableState> FState;
};

struct TDbfWriterState;

// A new dBase III table, written under the temporary name "$$$<name>.tmp"
// beside the target. Each posted record goes into the file at once, followed
// by the end mark, and the header's record count is raised with it. Close
// renames the file into place, so that no half-written table ever carries the
// final name; a writer destroyed without Close removes its temporary file.
// Numbers are right-aligned in their width, dates written as yyyymmdd, text
// in the code page given, whose language driver mark the header carries.
class TDbfWriter {
public:
  // Raises for a bad field list (empty, unknown type, bad length, repeated
  // or invalid name) or when the temporary file cannot be created.
  TDbfWriter(const std::string& fileName, std::vector<TDbfFieldDef> fields,
             TDbfCodePage codePage);
  ~TDbfWriter();
  TDbfWriter(const TDbfWriter&) = delete;
  TDbfWriter& operator=(const TDbfWriter&) = delete;

  const std::string& FileName() const;
  const std::vector<TDbfFieldDef>& FieldDefs() const;
  int64_t RecordCount() const;  // records posted so far

  // Starts a blank record (every field without value); a record still
  // pending is posted first.
  void Append();
  // Setters work on the pending record and raise when there is none, the
  // field is unknown, or the value does not fit the field: a text longer than
  // the field or with a character its code page lacks, a number wider than
  // the field, a date outside the years 1 to 9999. The message names the
  // field and the value; nothing is cut to fit (numbers are rounded to the
  // field's decimals). SetString on a numeric, date or logical field reads
  // the text in the process-wide form; an empty text leaves the field
  // without value.
  void SetString(std::string_view field, std::string_view value);
  void SetFloat(std::string_view field, double value);
  void SetInteger(std::string_view field, int64_t value);
  void SetDate(std::string_view field, TDateTime value);  // the date part
  void SetBoolean(std::string_view field, bool value);
  void SetNull(std::string_view field);
  void Post();
  // Posts a pending record, completes the file and gives it its name.
  void Close();

private:
  std::unique_ptr<TDbfWriterState> FState;
};

}  // namespace zv
