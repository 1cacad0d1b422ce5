#pragma once
// Spreadsheet fixtures written by LibreOffice itself: the tests describe a
// sheet as a flat ODF document (FODS) and let the office save it as .xls (or
// any other format it writes). One office run converts many files, so a
// suite makes all its fixtures at once.
//
//   zvtest::WriteFile(dir / "p.fods", zvtest::FodsDocument({{zvtest::Text("iD_GOODS")}, {zvtest::Number("12")}}));
//   zvtest::ConvertWithOffice({dir / "p.fods"}, dir.Path(), "xls");   // dir/p.xls
#include <string>
#include <vector>

namespace zvtest {

struct SheetCell {
  enum Kind { Empty, Text, Number, Date } Type = Empty;
  std::string Value;  // text; number with a decimal point; date as yyyy-mm-dd
  std::string Style;  // number cells: "" general, "grouped2" 1 234,50
};

inline SheetCell Text(std::string s) { return {SheetCell::Text, std::move(s), ""}; }
inline SheetCell Number(std::string v, std::string style = "") {
  return {SheetCell::Number, std::move(v), std::move(style)};
}
inline SheetCell Date(std::string iso) { return {SheetCell::Date, std::move(iso), ""}; }
inline SheetCell Blank() { return {}; }

// A spreadsheet with one sheet holding `rows` (from row 1, column A).
std::string FodsDocument(const std::vector<std::vector<SheetCell>>& rows,
                         const std::string& sheetName = "Лист1");

// Saves every file in `outDir` in `format` ("xls", "xlsx", "ods"), named as
// the source with the new extension, in one run of LibreOffice with a
// profile of its own. Throws std::runtime_error when a file is missing after.
void ConvertWithOffice(const std::vector<std::string>& files, const std::string& outDir,
                       const std::string& format);

}  // namespace zvtest
