// Ural invoices: semicolon-separated text, header on line 2, items from line 4.
#include <gtest/gtest.h>

#include "common/text.h"
#include "invoices_fixture.h"
#include "suppliers/invoices/ural.h"

namespace zvtest {
namespace {

class UralTest : public InvoiceTest {
protected:
  // Each entry maps a department id to the code in the header's fifth non-empty field: a header
  // department of "20" gives DEP_ID 3, and "21" gives DEP_ID 4.
  void SetUp() override {
    InvoiceTest::SetUp();
    deps->Add("3=20");
    deps->Add("4=21");
    Attach(ural);
  }

  // Writes `bytes` as the fetched file `name` and converts it.
  bool Convert(const std::string& bytes, const std::string& name = "7001.ahn.SUP") {
    WriteFile(tmp / name, bytes);
    return ural.ConvertSupply(tmp / name, "URAL01");
  }

  zv::TdmUral ural;
};

TEST_F(UralTest, ConvertsTheInvoiceIntoTheExpectedPacket) {
  ASSERT_TRUE(Convert(Data("ural_7001.ahn")));
  EXPECT_EQ(SavedPacket(), Data("ural_7001.xml"));
  // The six leading spaces and the trailing blank before the newline are part of the expected log
  // line.
  EXPECT_NE(Log().find("      файл 7001.ahn.SUP обработан \n"), std::string::npos) << Log();
}

TEST_F(UralTest, ReadsEveryTextEncodingAndLineEnd) {
  // The CP1251 sample is decoded once so that the same text can be re-encoded as UTF-8 with a BOM
  // or as UTF-16.
  const std::string text = zv::Cp1251ToUtf8(Data("ural_7001.ahn"));
  // Writes a byte-order mark, then two bytes per code point, so it only holds text within U+FFFF;
  // U+0410, for example, becomes 0x10 0x04 when little-endian and 0x04 0x10 when big-endian.
  auto utf16 = [&](bool le) {
    std::u32string u = zv::Utf8ToU32(text);
    std::string out = le ? "\xFF\xFE" : "\xFE\xFF";
    for (char32_t c : u) {
      char hi = char(c >> 8), lo = char(c & 0xFF);
      out += le ? std::string{lo, hi} : std::string{hi, lo};
    }
    return out;
  };
  const struct {
    const char* Name;
    std::string Bytes;
  } cases[] = {
      {"UTF-8 with BOM", "\xEF\xBB\xBF" + text},
      {"UTF-16 LE", utf16(true)},
      {"UTF-16 BE", utf16(false)},
      {"LF only", zv::ReplaceAll(Data("ural_7001.ahn"), "\r\n", "\n")},
      {"CR only", zv::ReplaceAll(Data("ural_7001.ahn"), "\r\n", "\r")},
  };
  // All five inputs must yield the very packet of the CP1251 CRLF original.
  for (const auto& c : cases) {
    ASSERT_TRUE(Convert(c.Bytes)) << c.Name << "\n" << Log();
    EXPECT_EQ(SavedPacket(), Data("ural_7001.xml")) << c.Name;
  }
}

// Empty fields are dropped before counting. In "7002;;16.03.2024;Урал;21;20", the fields become
// 7002, 16.03.2024, Урал, 21, 20, so the fifth is "20" and DEP_ID is 3.
TEST_F(UralTest, HeaderIsSplitWithoutKeepingEmptyFields) {
  const struct {
    const char* Header;
    const char* Number;
    const char* Date;
    const char* DepId;  // "" when the element is left out
  } cases[] = {
      {"7002;16.03.2024;Урал;x;20", "7002", "16.03.2024", "3"},
      // The empty second field shifts the rest: the department is "20", not "21".
      {"7002;;16.03.2024;Урал;21;20", "7002", "16.03.2024", "3"},
      {";7002;16.03.2024;Урал;x;21", "7002", "16.03.2024", "4"},
      // Header values keep their blanks; " 20" is no known department code.
      {"  7003 ; 17.03.2024;a;b; 20", "  7003 ", " 17.03.2024", ""},
      {"7004;18.03.2024", "7004", "18.03.2024", ""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Convert(Cp1251Lines({"заголовок", c.Header, "колонки", "1;Товар"}))) << c.Header;
    EXPECT_STREQ(doc.document_element().attribute("ID").value(), c.Number) << c.Header;
    EXPECT_EQ(Text("/PACKET/SUPPLY/INVOICE_NUM"), c.Number) << c.Header;
    EXPECT_EQ(Text("/PACKET/SUPPLY/INVOICE_DATE"), c.Date) << c.Header;
    EXPECT_EQ(Text("/PACKET/SUPPLY/DEP_ID"), c.DepId) << c.Header;
    // The element must be absent, not just empty, when no department matches.
    EXPECT_EQ(Has("/PACKET/SUPPLY/DEP_ID"), *c.DepId != 0) << c.Header;
    EXPECT_EQ(Text("/PACKET/SUPPLY/ITEMS/ITEM/NAME"), "Товар") << c.Header;
  }
}

// Item fields keep their positions: field 20 is the vendor barcode, field 21 set to "1" adds
// HAS_TAGS, and any non-empty field 22 becomes GTIN, whatever field 21 holds. A blank " " in field
// 21 gives no tags.
TEST_F(UralTest, MarkingNeedsATwentyFirstField) {
  const std::string base = "1;Товар;;;1;;;;;;;;;;;;;;;4600000000017";
  const struct {
    std::string Line;
    bool HasTags;
    const char* Gtin;  // "" when left out
  } cases[] = {
      {base, false, ""},
      {base + ";", false, ""},
      {base + ";1;04600000000017", true, "04600000000017"},
      {base + "; ;04600000000017", false, "04600000000017"},
      {base + ";;04600000000017", false, "04600000000017"},
      {base + ";1", true, ""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Convert(Cp1251Lines({"", "1;01.01.2024", "", c.Line}))) << c.Line;
    EXPECT_EQ(Text("//ITEM/VENDORBARCODE"), "4600000000017") << c.Line;
    EXPECT_EQ(Has("//ITEM/HAS_TAGS"), c.HasTags) << c.Line;
    EXPECT_EQ(Text("//ITEM/GTIN"), c.Gtin) << c.Line;
    EXPECT_EQ(Has("//ITEM/GTIN"), *c.Gtin != 0) << c.Line;
    // This value appears for every case, so the marking fields do not affect it.
    EXPECT_EQ(Text("//ITEM/SERT_NUM"), " Ср.д  Орг. ") << c.Line;
  }
}

// Each case must return false and log the file name with its reason. An empty or one-line file
// fails on the missing second line. Bytes holding a zero and no mark are rejected as text with
// code 0.
TEST_F(UralTest, BrokenFilesGoToErrorsWithTheirReason) {
  const struct {
    const char* Name;
    std::string Bytes;
    const char* Reason;
  } cases[] = {
      {"empty", "", "Индекс списка вне границ (1)"},
      {"one line", Cp1251Lines({"заголовок"}), "Индекс списка вне границ (1)"},
      {"no number", Cp1251Lines({"заголовок", " ;16.03.2024", "колонки", "1;Товар"}), "В накладной нет номера"},
      {"no item line", Cp1251Lines({"заголовок", "7001;16.03.2024", "колонки", "", ""}),
       "В накладной нет ни одной строки товара"},
      {"bad UTF-8", "\xEF\xBB\xBF\r\n7001;\xC0\xC1\r\n", "Неверная кодировка файла : текст не соответствует UTF-8"},
      {"cut UTF-16", std::string("\xFF\xFE\x31\x00\x0A\x00\x32", 7), "Неверная кодировка файла : длина текста UTF-16 нечётна"},
      {"lone surrogate", std::string("\xFF\xFE\x00\xD8\x0A\x00", 6), "Неверная кодировка файла : непарный суррогат UTF-16"},
      {"UTF-16 without mark", std::string("1\0\n\0002\0;\0", 8), "Неверная кодировка файла : текст содержит символ с кодом 0"},
  };
  for (const auto& c : cases) {
    zv::TLogger::Reset();
    zv::TLogger::Init(4, true);
    EXPECT_FALSE(Convert(c.Bytes, "bad.ahn.SUP")) << c.Name;
    EXPECT_NE(Log().find(std::string("      файл bad.ahn.SUP не обработан : ") + c.Reason + "\n"),
              std::string::npos)
        << c.Name << "\n" << Log();
  }
}

// A missing file is reported through the return value and the log; the call does not throw.
TEST_F(UralTest, MissingFileIsReportedAndNotRaised) {
  EXPECT_FALSE(ural.ConvertSupply(tmp / "none.ahn.SUP", "URAL01"));
  EXPECT_NE(Log().find("      файл none.ahn.SUP не обработан : "), std::string::npos) << Log();
}

// A failed conversion leaves nothing behind that changes the next file's packet.
TEST_F(UralTest, AnAdapterConvertsOneFileAfterAnother) {
  ASSERT_FALSE(Convert("", "bad.ahn.SUP"));
  ASSERT_TRUE(Convert(Data("ural_7001.ahn")));
  EXPECT_EQ(SavedPacket(), Data("ural_7001.xml"));
}

}  // namespace
}  // namespace zvtest
