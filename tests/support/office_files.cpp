/*
 * Builds flat ODF spreadsheet text from rows of typed cells and turns such files into other
 * formats by running LibreOffice. FodsDocument writes a fixed header with two automatic cell
 * styles, then one table row per input row, each cell made by Cell; text goes through Paragraph
 * and Escaped so markup characters and runs of blanks survive. ConvertWithOffice runs the office
 * once over all given files with a profile in a fresh temporary folder, then checks that each
 * expected output file exists.
 */
#include "support/office_files.h"

#include <filesystem>
#include <stdexcept>

#include "support/run_exe.h"
#include "support/tempdir.h"

namespace zvtest {

namespace {

// Escapes the four characters that would break element text or a double-quoted attribute; for
// example a<b&"c" becomes a&lt;b&amp;&quot;c&quot;.
std::string Escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// A text paragraph; runs of blanks are written as text:s so the office keeps them.
std::string Paragraph(const std::string& s) {
  std::string out = "<text:p>";
  size_t i = 0;
  // Alternates between a run of blanks and a run of other characters. For example "a  b" gives a,
  // then <text:s text:c="2"/>, then b. A single blank also becomes text:s, with c="1".
  while (i < s.size()) {
    if (s[i] == ' ') {
      size_t j = i;
      while (j < s.size() && s[j] == ' ') ++j;
      out += "<text:s text:c=\"" + std::to_string(j - i) + "\"/>";
      i = j;
    } else {
      size_t j = s.find(' ', i);
      if (j == std::string::npos) j = s.size();
      out += Escaped(s.substr(i, j - i));
      i = j;
    }
  }
  return out + "</text:p>";
}

// For numbers only the style "grouped2" is honoured: it maps to ceG, two decimals with grouping.
// Any other Style gives a general number. Dates use ceD, shown as day.month.year. Number and date
// values go into attributes as given, so they must already be in ODF form, with a decimal point
// and yyyy-mm-dd.
std::string Cell(const SheetCell& c) {
  switch (c.Type) {
    case SheetCell::Empty: return "<table:table-cell/>";
    case SheetCell::Text:
      return "<table:table-cell office:value-type=\"string\">" + Paragraph(c.Value) + "</table:table-cell>";
    case SheetCell::Number:
      return "<table:table-cell" + std::string(c.Style == "grouped2" ? " table:style-name=\"ceG\"" : "") +
             " office:value-type=\"float\" office:value=\"" + c.Value + "\"/>";
    case SheetCell::Date:
      return "<table:table-cell table:style-name=\"ceD\" office:value-type=\"date\" office:date-value=\"" + c.Value +
             "\"/>";
  }
  // Reached only for a Type outside the four kinds. Nothing is written, so later cells in that row
  // shift left.
  return {};
}

}  // namespace

// The NG and ND data styles are declared once and referenced through ceG and ceD. Rows are written
// as given: short rows just end early, and an empty rows vector gives a sheet with no rows.
std::string FodsDocument(const std::vector<std::vector<SheetCell>>& rows, const std::string& sheetName) {
  std::string x =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
      " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
      " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
      " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
      " xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\""
      " office:version=\"1.2\" office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\">\n"
      "<office:automatic-styles>\n"
      "<number:number-style style:name=\"NG\"><number:number number:decimal-places=\"2\""
      " number:min-integer-digits=\"1\" number:grouping=\"true\"/></number:number-style>\n"
      "<number:date-style style:name=\"ND\"><number:day number:style=\"long\"/><number:text>.</number:text>"
      "<number:month number:style=\"long\"/><number:text>.</number:text><number:year number:style=\"long\"/>"
      "</number:date-style>\n"
      "<style:style style:name=\"ceG\" style:family=\"table-cell\" style:data-style-name=\"NG\"/>\n"
      "<style:style style:name=\"ceD\" style:family=\"table-cell\" style:data-style-name=\"ND\"/>\n"
      "</office:automatic-styles>\n"
      "<office:body><office:spreadsheet><table:table table:name=\"" + Escaped(sheetName) + "\">\n";
  for (const auto& row : rows) {
    x += "<table:table-row>";
    for (const SheetCell& c : row) x += Cell(c);
    x += "</table:table-row>\n";
  }
  return x + "</table:table></office:spreadsheet></office:body></office:document>\n";
}

// The profile lives in a TempDir that is removed when this returns, so each call starts the office
// with a fresh profile. The office's exit code is not checked; only the files on disk decide
// success.
void ConvertWithOffice(const std::vector<std::string>& files, const std::string& outDir, const std::string& format) {
  TempDir profile;
  std::vector<std::string> args = {"-env:UserInstallation=file://" + profile.Path() + "profile", "--headless",
                                   "--norestore", "--convert-to", format, "--outdir", outDir};
  args.insert(args.end(), files.begin(), files.end());
  RunOptions options;
  // The office runs with a Russian UTF-8 locale whatever the test's own environment holds.
  options.Env = {{"LC_ALL", "ru_RU.UTF-8"}, {"LANG", "ru_RU.UTF-8"}};
  RunResult r = RunExe("/usr/bin/soffice", args, options);
  for (const std::string& f : files) {
    // The expected name is outDir plus the source file name with its extension replaced; for
    // example /a/p.fods with format xls gives outDir/p.xls.
    std::filesystem::path out = std::filesystem::path(outDir) / std::filesystem::path(f).filename();
    out.replace_extension(format);
    if (!std::filesystem::exists(out))
      throw std::runtime_error("LibreOffice did not write " + out.string() + ": " + r.Describe() + "\n" + r.Out +
                               r.Err);
  }
}

}  // namespace zvtest
