// The pieces shared by the invoice adapters: number normalising, reading the
// text line by line, field splitting, certificate text, masks, local names and the
// department key of Uniko file names.
#include <gtest/gtest.h>

#include <memory>
#include <pugixml.hpp>

#include "common/formats.h"
#include "support/tempdir.h"
#include "suppliers/invoices/invoice_common.h"
#include "suppliers/invoices/pharmcmnd.h"
#include "suppliers/invoices/uniko.h"
#include "suppliers/invoices/ural.h"

namespace zv {
namespace {

using invoices::ConvertPrice;
using invoices::TLineFields;

struct PriceCase {
  const char* In;
  const char* Out;
};

// With the default decimal separator these cases show that ConvertPrice trims the surrounding
// blanks and tabs. It turns each point and each comma into that separator without checking the
// shape of the number, so "1.234,56" becomes "1,234,56" and "1.2.3" becomes "1,2,3". Blank-only
// and empty input both give "".
TEST(InvoiceConvertPrice, TurnsEveryPointAndCommaIntoTheDecimalComma) {
  const PriceCase cases[] = {
      {"12.50", "12,50"},       {"1.234,56", "1,234,56"}, {"  7 ", "7"},
      {" 0.5\t", "0,5"},        {"25,5", "25,5"},         {"   ", ""},
      {"", ""},                 {"1.2.3", "1,2,3"},       {"abc", "abc"},
  };
  // The input is printed in quotes so that a failing case shows its leading and trailing blanks.
  for (const auto& c : cases) EXPECT_EQ(ConvertPrice(c.In), c.Out) << '"' << c.In << '"';
}

TEST(InvoiceConvertPrice, FollowsTheProcessDecimalSeparator) {
  TFormatSettings& fs = FormatSettings();
  // FormatSettings returns shared process state. The separator is saved and set back afterwards,
  // so that later tests in the same run still see the comma. The checks use EXPECT rather than
  // ASSERT, so the restoring line is reached even when a check fails.
  const char32_t saved = fs.DecimalSeparator;
  fs.DecimalSeparator = '.';
  EXPECT_EQ(ConvertPrice("1,5"), "1.5");
  EXPECT_EQ(ConvertPrice("1.234,56"), "1.234.56");
  fs.DecimalSeparator = saved;
}

// Number is a 1-based field index.
struct FieldCase {
  const char* Line;
  int Number;
  const char* Field;
};

// Runs of separators are merged and leading separators are skipped. Index 0, or an index past the
// last field, gives "". A blank is not a separator, so " " counts as a field of its own.
TEST(InvoiceLineFields, RunsOfSeparatorsCountAsOne) {
  const FieldCase cases[] = {
      {"a;b;c", 1, "a"},   {"a;b;c", 3, "c"},    {"a;b;c", 4, ""},  {"a;;c", 2, "c"},
      {";a;b", 1, "a"},    {";;;a;b", 2, "b"},   {"a; ;c", 2, " "}, {"a;b;", 3, ""},
      {"", 1, ""},         {";;;", 1, ""},       {"a;b", 0, ""},    {" x ", 1, " x "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TLineFields(c.Line, ';')[c.Number], c.Field) << c.Line << " #" << c.Number;
}

TEST(InvoiceLineFields, CountsOnlyNonEmptyRuns) {
  // "a;;b;" has the non-empty runs a and b. In the tab line, " " is a run of its own, so the
  // fields are a, " " and b.
  EXPECT_EQ(TLineFields("a;;b;", ';').Count(), 2);
  EXPECT_EQ(TLineFields("a\t \tb\t", '\t').Count(), 3);
  EXPECT_EQ(TLineFields("", ';').Count(), 0);
}

// The text is read in blocks of 1 MiB: its lines come out whole wherever a
// block ends (inside a line, between CR and LF, inside a UTF-8 letter).
TEST(InvoiceSupplierText, LinesAreWholeWhereverTheBlocksEnd) {
  // kBlock is 1 048 576 bytes.
  constexpr size_t kBlock = size_t(1) << 20;
  // a is one byte short of a block, so the CR of a + "\r\n" is the last byte of a block and its LF
  // opens the next one. b is longer than a whole block. c plus the 3-byte BOM fills kBlock - 1
  // bytes, so the two bytes of "Я" fall on either side of the block end.
  const std::string a(kBlock - 1, 'a'), b(kBlock + 10, 'b'), c(kBlock - 4, 'c');
  const struct {
    const char* Name;
    std::string Bytes;
    std::vector<std::string> Lines;
  } cases[] = {
      {"CR LF split by the block", a + "\r\nx\r\n", {a, "x"}},
      {"CR ends a block, no LF follows", a + "\ry", {a, "y"}},
      {"a line longer than a block", "1\n" + b + "\n2", {"1", b, "2"}},
      {"UTF-8 letter across blocks", "\xEF\xBB\xBF" + c + "Я\r\n", {c + "Я"}},
      {"Windows-1251 and an empty line", "\xDF\r\n\r\n", {"Я", ""}},
      {"nothing", "", {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.Name);
    zvtest::TempDir tmp;
    const std::string file = tmp / "text.SUP";
    zvtest::WriteFile(file, tc.Bytes);
    invoices::TSupplierText text(file);
    std::vector<std::string> lines;
    std::string_view line;
    // Line returns false once i is past the last line, so an empty file gives no lines. Each view
    // is copied into a string.
    for (int i = 0; text.Line(i, line); ++i) lines.emplace_back(line);
    EXPECT_EQ(lines, tc.Lines);
  }
}

// The three parts are trimmed and joined as "<number> Ср.д <date> Орг. <issuer>", and the result
// is cut to 100 characters.
TEST(InvoiceSertText, JoinsTrimmedPartsWithLabelsAndCutsAt100Characters) {
  EXPECT_EQ(invoices::SertText(" N1 ", " 01.02.2025", "Орган "), "N1 Ср.д 01.02.2025 Орг. Орган");
  EXPECT_EQ(invoices::SertText("", "", ""), " Ср.д  Орг. ");
  // Cyrillic letters count as one character each, not as their two bytes.
  const std::string issuer(120, 'x');
  const std::string cut = invoices::SertText("Я", "", issuer);
  // The prefix "Я Ср.д  Орг. " is 13 characters long, so 100 - 13 = 87 of the 120 x's remain.
  EXPECT_EQ(cut, "Я Ср.д  Орг. " + std::string(87, 'x'));
  // "ЖЖЖ" is 6 bytes long, and 2 characters keep 4 of those bytes.
  EXPECT_EQ(invoices::LeftChars("ЖЖЖ", 2), "ЖЖ");
}

TEST(InvoiceAdapters, PickUpTheirInvoiceFilesAndStoreThemAsSup) {
  struct Case {
    std::unique_ptr<TdmExchangeBase> Adapter;
    const char* Mask;
  };
  Case cases[3];
  cases[0] = {std::make_unique<TdmUral>(), "*.ahn"};
  cases[1] = {std::make_unique<TdmPharmCmnd>(), "*.nkl"};
  cases[2] = {std::make_unique<TdmUniko>(), "*.dbf"};
  for (auto& c : cases) {
    TdmExchangeBase& a = *c.Adapter;
    // Each adapter picks up only invoices: the supply mask is set and every other mask is empty.
    EXPECT_EQ(a.getSupplyMask(), c.Mask);
    EXPECT_EQ(a.getPriceMask(), "");
    EXPECT_EQ(a.getOtkazMask(), "");
    EXPECT_EQ(a.getDicMask(), "");
    // Only ftSupply appends ".SUP". The same "7001.ahn" name is used for all three adapters, so
    // renaming does not depend on the adapter's own mask.
    EXPECT_EQ(a.RenameFile("7001.ahn", ftSupply), "7001.ahn.SUP");
    for (TFType other : {ftPrice, ftOrder, ftOtkaz, ftDic})
      EXPECT_EQ(a.RenameFile("7001.ahn", other), "7001.ahn");
  }
}

// Only the part after the last slash is used, cut at its first point and split at hyphens, with
// runs of hyphens merged ("-382--20" gives "20"). The second piece is returned, or "" when there
// is none. "/data/in-box/382-7-9.dbf.SUP" gives "7".
TEST(InvoiceUnikoDepartmentKey, IsTheSecondHyphenPieceOfTheFileNameBeforeItsFirstPoint) {
  struct Case {
    const char* Path;
    const char* Key;
  } cases[] = {
      {"382-20.dbf.SUP", "20"},
      {"/tmp/zvtest-a1.b2/Юнико/382-20.dbf.SUP", "20"},
      {"/data/in-box/382-7-9.dbf.SUP", "7"},
      {"-382--20.dbf.SUP", "20"},
      {"382.dbf.SUP", ""},
      {"38220", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TdmUniko::DepartmentKey(c.Path), c.Key) << c.Path;
}

}  // namespace
}  // namespace zv
