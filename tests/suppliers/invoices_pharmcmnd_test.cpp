// PharmCmnd invoices: tab-separated text, header on line 1, items until a
// line starting with "[".
#include <gtest/gtest.h>

#include "invoices_fixture.h"
#include "suppliers/invoices/pharmcmnd.h"

namespace zvtest {
namespace {

class PharmCmndTest : public InvoiceTest {
protected:
  void SetUp() override {
    InvoiceTest::SetUp();
    deps->Add("4=D05");
    Attach(adapter);
  }

  bool Convert(const std::string& bytes, const std::string& name = "123.nkl.SUP") {
    WriteFile(tmp / name, bytes);
    // The sender comes from the file, never from the supplier's folder.
    return adapter.ConvertSupply(tmp / name, "IGNORED");
  }

  zv::TdmPharmCmnd adapter;
};

TEST_F(PharmCmndTest, ConvertsTheInvoiceIntoTheExpectedPacket) {
  ASSERT_TRUE(Convert(Data("pharmcmnd_123.nkl")));
  EXPECT_EQ(SavedPacket(), Data("pharmcmnd_123.xml"));
  EXPECT_NE(Log().find("      файл 123.nkl.SUP обработан \n"), std::string::npos) << Log();
}

TEST_F(PharmCmndTest, HeaderKeepsEmptyFieldsAndBlanks) {
  const struct {
    const char* Header;
    const char* From;
    const char* Number;
    const char* DepId;  // "" when left out
    const char* BackMethod;
    const char* Branch;
  } cases[] = {
      {"P1\t\tN1\t01.02.2024\t\t\t\t\tD05\t\t\tB1\t3", "P1", "N1", "4", "3", "B1"},
      // Without the empty field 2 everything moves one place to the left.
      {"P1\tN1\t01.02.2024\t\t\t\t\tD05\t\t\tB1\t3", "P1", "01.02.2024", "", "", "3"},
      // A blank-only field keeps its blanks; a missing one is written empty.
      {" P1 \tx\t N1 \t01.02.2024\t\t\t\t\tD05", " P1 ", " N1 ", "4", "", ""},
      {"P1\tx\tN1\t01.02.2024\t\t\t\t\tD99\t\t\t\t\t", "P1", "N1", "", " ", " "},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Convert(Cp1251Lines({c.Header, "5501\tТовар"}))) << c.Header;
    EXPECT_STREQ(doc.document_element().attribute("FROM").value(), c.From) << c.Header;
    EXPECT_STREQ(doc.document_element().attribute("ID").value(), c.Number) << c.Header;
    EXPECT_EQ(Text("/PACKET/SUPPLY/INVOICE_NUM"), c.Number) << c.Header;
    EXPECT_EQ(Text("/PACKET/SUPPLY/DEP_ID"), c.DepId) << c.Header;
    EXPECT_EQ(Has("/PACKET/SUPPLY/DEP_ID"), *c.DepId != 0) << c.Header;
    // Both are always written, empty or not.
    ASSERT_TRUE(Has("/PACKET/SUPPLY/BACK_METHOD")) << c.Header;
    ASSERT_TRUE(Has("/PACKET/SUPPLY/BRANCH_ID")) << c.Header;
    EXPECT_EQ(Text("/PACKET/SUPPLY/BACK_METHOD"), c.BackMethod) << c.Header;
    EXPECT_EQ(Text("/PACKET/SUPPLY/BRANCH_ID"), c.Branch) << c.Header;
  }
}

TEST_F(PharmCmndTest, ItemsEndAtTheFirstLineStartingWithABracket) {
  const struct {
    std::vector<std::string> Lines;
    int Items;
  } cases[] = {
      {{"h\tx\tN1", "1\tA", "[END]", "2\tB"}, 1},
      {{"h\tx\tN1", "", " \t ", "1\tA", "", "2\tB"}, 2},
      {{"h\tx\tN1", " [1\tA"}, 1},
  };  // without any item line the file is no invoice (WhatIsNoInvoiceGoesToErrors)
  for (const auto& c : cases) {
    ASSERT_TRUE(Convert(Cp1251Lines(c.Lines)));
    EXPECT_TRUE(Has("/PACKET/SUPPLY/ITEMS"));
    EXPECT_EQ(doc.select_nodes("//ITEM").size(), size_t(c.Items)) << c.Lines.size();
  }
}

TEST_F(PharmCmndTest, MarkingNeedsFieldThirtySixToBeExactlyOne) {
  auto line = [](const char* certificate, const char* mark) {
    std::string s = "1";
    for (int n = 2; n <= 36; ++n) {
      s += '\t';
      if (n == 13) s += certificate;
      if (n == 14) s += "01.01.2026";
      if (n == 15) s += "Орган";
      if (n == 35) s += "04600000000017";
      if (n == 36) s += mark;
    }
    return s;
  };
  const struct {
    const char* Certificate;
    const char* Mark;
    bool Marked;
    const char* Sert;  // "" when left out
  } cases[] = {
      {"C1", "1", true, "C1 Ср.д 01.01.2026 Орг. Орган"},
      {"C1", " 1", false, "C1 Ср.д 01.01.2026 Орг. Орган"},
      {" ", "1 ", false, ""},
      {"", "0", false, ""},
      {"", "", false, ""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Convert(Cp1251Lines({"h\tx\tN1", line(c.Certificate, c.Mark)})));
    EXPECT_EQ(Has("//ITEM/HAS_TAGS"), c.Marked) << '"' << c.Mark << '"';
    EXPECT_EQ(Text("//ITEM/HAS_TAGS"), c.Marked ? "1" : "");
    EXPECT_EQ(Text("//ITEM/GTIN"), c.Marked ? "04600000000017" : "") << '"' << c.Mark << '"';
    EXPECT_EQ(Has("//ITEM/SERT_NUM"), *c.Sert != 0) << '"' << c.Certificate << '"';
    EXPECT_EQ(Text("//ITEM/SERT_NUM"), c.Sert);
  }
}

// What is no invoice goes to ERR with its reason instead of giving a packet
// without a number or items (two of which would replace each other).
TEST_F(PharmCmndTest, WhatIsNoInvoiceGoesToErrors) {
  // 4 KB of random bytes; without tabs in them the first line has no third field.
  std::string noise(4096, ' ');
  uint32_t x = 12345;
  for (char& c : noise) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>((x >> 16) & 0xFF);
    if (c == '\0' || c == '\t') c = 'x';
  }
  const struct {
    const char* Name;
    std::string Bytes;
    const char* Reason;
  } cases[] = {
      {"empty", "", "Индекс списка вне границ (0)"},
      {"one line", Cp1251Lines({"P1\tx\tN1\t01.02.2024"}), "В накладной нет ни одной строки товара"},
      {"items ended at once", Cp1251Lines({"P1\tx\tN1\t01.02.2024", "[END]", "5501\tТовар"}),
       "В накладной нет ни одной строки товара"},
      {"no number", Cp1251Lines({"P1\tx\t \t01.02.2024", "5501\tТовар"}), "В накладной нет номера"},
      {"random bytes", noise, "В накладной нет номера"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(Convert(c.Bytes, "bad.nkl.SUP")) << c.Name;
    EXPECT_NE(Log().find(std::string("      файл bad.nkl.SUP не обработан : ") + c.Reason + "\n"), std::string::npos)
        << c.Name << "\n" << Log();
  }
}

}  // namespace
}  // namespace zvtest
