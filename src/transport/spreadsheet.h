#pragma once
// Spreadsheet access through LibreOffice: a sheet is converted once, headless,
// with every cell's text as the office shows it under the Russian locale;
// the header and the data rows are read from that one conversion.
//
// Every conversion starts its own office with a fresh profile folder of its
// own, so an office that hangs or runs beside it never blocks the next one;
// a conversion that outlasts the time-out is ended, with everything it
// started, and reported naming the file.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace zv {

// Process-wide settings of the conversions (tests may change them).
struct TOfficeSettings {
  std::string Program = "soffice";  // a name looked up in PATH, or a path
  int TimeoutSec = 120;             // a conversion still running then is ended
  std::string TempDir;              // where conversion folders go; empty: $TMPDIR or /tmp
};
TOfficeSettings& OfficeSettings();
// Raises EWarning "Пакет OpenOffice/LibreOffice не установлен." when the
// office program of the settings cannot be found.
void CheckOfficeInstalled();
// Removes the conversion folders ("zv-office-*") that a killed run left in
// the temporary folder: those whose run has ended and that no office still
// running names. Returns how many were removed.
int RemoveOrphanOfficeDirs();

// One sheet of a spreadsheet file. The file is converted on the first cell
// read, so a failure shows up inside the reading procedure that needs it.
// The conversion's rows are read from its file as they are asked for, so a
// sheet of any length takes the memory of a few rows.
class TSpreadsheet {
public:
  explicit TSpreadsheet(std::string FileName, int SheetNum = 0);
  ~TSpreadsheet();
  TSpreadsheet(const TSpreadsheet&) = delete;
  TSpreadsheet& operator=(const TSpreadsheet&) = delete;

  const std::string& FileName() const { return FFileName; }
  // Text of a cell as shown (row and column from 0); empty outside the sheet.
  // Raises EWarning "Пакет OpenOffice/LibreOffice не установлен." without an
  // office, "Не удается открыть документ OpenOffice\Calc" for a file the
  // office cannot load, and a message naming the file after the time-out.
  // Rows are best read in order: the text stays valid until a row two past
  // its own is read, and a row before the last two read starts the reading
  // again from the top.
  std::string_view CellText(int Row, int Col);
  // Reads the rows to the end once to count them.
  int RowCount();

private:
  struct TCsvRow;
  struct TRows;
  void Load();
  // The row `Row` of the conversion, or null past its end.
  const TCsvRow* RowAt(int Row);

  std::string FFileName;
  int FSheetNum;
  std::unique_ptr<TRows> FRows;  // set once the file is converted
};

// --- Target tables --------------------------------------------------------------

// A field of a record structure that sheet cells can fill: a text cut to
// Size characters, a 32-bit integer or a floating-point number; an empty
// cell leaves it without value.
template <class Rec>
struct TRecField {
  using Member = std::variant<std::string Rec::*, std::optional<int32_t> Rec::*,
                              std::optional<double> Rec::*>;
  std::string_view Name;    // display label, named in messages
  Member Value;
  size_t Size = 0;          // texts only
  std::string_view Origin = {};  // caption of the column it comes from, if any
};

// Sets a field from a cell text; raises for a text the field cannot take.
void SetFieldText(std::string& field, std::string_view text, size_t size);
void SetFieldText(std::optional<int32_t>& field, std::string_view text);
void SetFieldText(std::optional<double>& field, std::string_view text);

// What OpenOfficeToDataSet fills: records with fields in order, each bound
// to a column by its tag (column + 1; 0 or less: left alone).
class TSheetTable {
public:
  virtual ~TSheetTable() = default;
  virtual int FieldCount() const = 0;
  virtual int FieldTag(int Field) const = 0;
  virtual std::string_view FieldLabel(int Field) const = 0;
  virtual void Append() = 0;  // a new record, every field without value
  virtual void SetField(int Field, std::string_view Text) = 0;
  virtual void Post() {}      // the record appended last is filled
  virtual void Cancel() = 0;  // drops the record appended last
};

// A memory table of plain records described by a field list.
template <class Rec>
class TRecordTable : public TSheetTable {
public:
  explicit TRecordTable(std::span<const TRecField<Rec>> fields)
      : FFields(fields), FTags(fields.size(), 0) {}

  std::span<const TRecField<Rec>> Fields() const { return FFields; }
  std::vector<int>& Tags() { return FTags; }
  std::vector<Rec> Records;
  void Clear() { Records.clear(); }
  // When set, each filled record is handed to it and leaves the table, so a
  // sheet of any length is read with one record in memory. What it raises
  // fails the record's row.
  std::function<void(const Rec&)> OnPost;

  int FieldCount() const override { return static_cast<int>(FFields.size()); }
  int FieldTag(int Field) const override { return FTags[Field]; }
  std::string_view FieldLabel(int Field) const override { return FFields[Field].Name; }
  void Append() override { Records.emplace_back(); }
  void SetField(int Field, std::string_view Text) override {
    const TRecField<Rec>& f = FFields[Field];
    Rec& r = Records.back();
    std::visit(
        [&](auto member) {
          if constexpr (std::is_same_v<decltype(member), std::string Rec::*>)
            SetFieldText(r.*member, Text, f.Size);
          else
            SetFieldText(r.*member, Text);
        },
        f.Value);
  }
  void Post() override {
    if (!OnPost) return;
    OnPost(Records.back());
    Records.pop_back();
  }
  void Cancel() override { Records.pop_back(); }

private:
  std::span<const TRecField<Rec>> FFields;
  std::vector<int> FTags;
};

// The two header rows of a sheet, one record per column.
struct TSheetHeader {
  std::string FName;   // row 1, up to 100 characters
  std::string FValue;  // row 2, up to 255 characters
};

// Number of data rows and the 0-based index of the row just stored.
using TImportProgressEvent = std::function<void(int Count, int Index)>;

// Appends one record per column of the first row, up to the first empty
// caption. Failures: "Ошибка разбора файла <path> строка :\r\n<reason>".
void OpenOfficeReadHeader(TSpreadsheet& Sheet, std::vector<TSheetHeader>& DS);

// Appends one record per row from StartRow down to the row before the first
// whose cell in StopEmptyCol is empty, filling the bound fields. Failures:
// "<reason>.\r\nФайл: <name>, строка: <row>."; the records stored before
// stay.
void OpenOfficeToDataSet(TSpreadsheet& Sheet, TSheetTable& DS, int StartRow, int StopEmptyCol,
                         const TImportProgressEvent& OnProgress);

// A cell text as the fields take it: trailing blanks removed, every U+2010
// (hyphen) turned into a blank.
std::string PrepareString(std::string_view s);

}  // namespace zv
