// eApteka invoices: the supply packet with its marking codes, the values
// that are written only when they mean something, the order comment, and the
// invoices that go to ERR.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/fileutil.h"
#include "common/text.h"
#include "eapteka_fixture.h"
#include "invoices_fixture.h"
#include "suppliers/eapteka/eapteka.h"

namespace zvtest {
namespace {

using eapteka::Columns;
using eapteka::InvoiceLine;
using eapteka::MarkingColumns;
using eapteka::Record;
using eapteka::Sgtin;
using eapteka::WriteTable;

// Builds on InvoiceTest, which provides deps, Attach, doc, Text, Has and Log. Department 5 maps to
// code 6793, the PODRCD of the sample line. Converted files go to Trash and rejected ones to ERR.
class EAptekaSupplyTest : public InvoiceTest {
protected:
  void SetUp() override {
    InvoiceTest::SetUp();
    deps->Add("5=6793");
    Attach(adapter);
    adapter.Params().TrashDir = tmp / "mail/Trash/";
    adapter.Params().ErrorDir = tmp / "mail/ERR/";
    std::filesystem::create_directories(tmp / "work");
  }

  std::string Invoice(const std::vector<Record>& lines, const std::vector<std::string>& add = {},
                      const std::vector<std::string>& drop = {}) {
    // The invoice and marking files share the 6793_1 part of their names. That shared part is what
    // pairs a marking file with its invoice, as the working-folder test shows.
    const std::string path = tmp / "work/nakl_6793_1.dbf.SUP";
    WriteTable(path, Columns(add, drop), lines);
    return path;
  }
  std::string Marking(const std::vector<Record>& rows) {
    const std::string path = tmp / "work/kiz_6793_1.dbf.SKZ";
    WriteTable(path, MarkingColumns(), rows);
    return path;
  }
  // "EAPTEKA" is the supplier code that ends up in the packet's FROM attribute.
  bool Convert(const std::string& path) { return adapter.ConvertSupply(path, "EAPTEKA"); }

  std::vector<std::string> ChildNames(const char* xpath) const {
    std::vector<std::string> names;
    // The names come back in document order, so one comparison checks both the order of elements
    // and which optional ones exist.
    for (pugi::xml_node n : doc.select_node(xpath).node().children()) names.push_back(n.name());
    return names;
  }
  size_t Count(const char* xpath) const { return doc.select_nodes(xpath).size(); }

  zv::TdmeApteka adapter;
};

TEST_F(EAptekaSupplyTest, MarkedInvoiceCarriesTheBranchAndTheSerialCodesOfItsLines) {
  // The second line is unmarked (MDLP F), has no branch and uses another CODEPST.
  Record plain = InvoiceLine("u2");
  plain["MDLP"] = "F";
  plain["BRANCH_ID"] = "";
  plain["CODEPST"] = "555";
  // Sgtin(27,'1') is "04600000000011" plus 12 'A' plus '1', giving 27 characters. The 26- and
  // 28-character codes are dropped, and so is the u2 row, which belongs to the unmarked line.
  Marking({{{"UID", "u1"}, {"SGTIN", Sgtin(27, '1')}, {"QRCODE", "{01}04600000000011{21}ABC"}},
           {{"UID", "u1"}, {"SGTIN", Sgtin(26)}, {"QRCODE", "short"}},
           {{"UID", "u1"}, {"SGTIN", Sgtin(28)}, {"QRCODE", "long"}},
           {{"UID", "u1"}, {"SGTIN", Sgtin(27, '2')}},
           {{"UID", "u2"}, {"SGTIN", Sgtin(27, '3')}, {"QRCODE", "other line"}}});
  const std::string path = Invoice({InvoiceLine("u1"), plain});
  ASSERT_TRUE(Convert(path)) << Log();

  EXPECT_EQ(doc.document_element().attribute("TYPE").as_string(), std::string("12"));
  EXPECT_EQ(doc.document_element().attribute("ID").as_string(), std::string("Н-101"));
  EXPECT_EQ(doc.document_element().attribute("NAME").as_string(), std::string("Электронная накладная"));
  EXPECT_EQ(doc.document_element().attribute("FROM").as_string(), std::string("EAPTEKA"));
  EXPECT_EQ(ChildNames("/PACKET/SUPPLY"),
            (std::vector<std::string>{"INVOICE_NUM", "INVOICE_DATE", "FACTURA_NUM", "DEP_ID", "COMMENT",
                                      "INET_SYSTEM", "BACK_METHOD", "BRANCH_ID", "ITEMS"}));
  EXPECT_EQ(Text("/PACKET/SUPPLY/INVOICE_DATE"), "05.03.2024");
  EXPECT_EQ(Text("/PACKET/SUPPLY/DEP_ID"), "5");
  EXPECT_EQ(Text("/PACKET/SUPPLY/INET_SYSTEM"), "еАптека самовывоз");
  EXPECT_EQ(Text("/PACKET/SUPPLY/BACK_METHOD"), "1");
  EXPECT_EQ(Text("/PACKET/SUPPLY/BRANCH_ID"), "br-1");
  // COMMENT is NDOC, "#", the sum of PRICER over the lines and "руб". Two lines of 150,5 give 301,
  // and the quantity of 2 does not multiply it.
  EXPECT_EQ(Text("/PACKET/SUPPLY/COMMENT"), "Н-101#301руб");

  EXPECT_EQ(ChildNames("/PACKET/SUPPLY/ITEMS/ITEM[1]"),
            (std::vector<std::string>{"CODE", "NAME", "VENDOR", "COUNTRY", "DIVISOR", "QTTY", "VPRICE", "SPRICE",
                                      "NDS", "SNDSSUM", "SERIA", "VALID_DATE", "GTD", "SERT_NUM", "VENDORBARCODE",
                                      "REG_PRICE", "RPRICE", "HAS_TAGS", "GTIN", "TAGS"}));
  EXPECT_EQ(Text("/PACKET/SUPPLY/ITEMS/ITEM[1]/SPRICE"), "110,25");
  // SNDSSUM is SUMNDS10 plus SUMNDS20, here 11,03 plus 0.
  EXPECT_EQ(Text("/PACKET/SUPPLY/ITEMS/ITEM[1]/SNDSSUM"), "11,03");
  // SERT_NUM joins SERTIF, " Ср.д " with SERTDATE, and " Орг. " with SERTORG.
  EXPECT_EQ(Text("/PACKET/SUPPLY/ITEMS/ITEM[1]/SERT_NUM"), "RU.1 Ср.д 01.02.2024 Орг. ЦС");
  EXPECT_EQ(Text("/PACKET/SUPPLY/ITEMS/ITEM[1]/GTIN"), "04600000000011");
  // Only the 27-character codes of its own line, braces turned into brackets.
  ASSERT_EQ(Count("/PACKET/SUPPLY/ITEMS/ITEM[1]/TAGS/TAG"), 2u);
  pugi::xml_node first = doc.select_node("/PACKET/SUPPLY/ITEMS/ITEM[1]/TAGS/TAG[1]").node();
  EXPECT_EQ(first.attribute("SGTIN").as_string(), Sgtin(27, '1'));
  // Braces in QRCODE become square brackets. A row without QRCODE gets no FULL_TAG attribute at
  // all.
  EXPECT_EQ(first.attribute("FULL_TAG").as_string(), std::string("[01]04600000000011[21]ABC"));
  pugi::xml_node second = doc.select_node("/PACKET/SUPPLY/ITEMS/ITEM[1]/TAGS/TAG[2]").node();
  EXPECT_EQ(second.attribute("SGTIN").as_string(), Sgtin(27, '2'));
  EXPECT_FALSE(second.attribute("FULL_TAG"));
  // A line without MDLP has no marking elements, whatever the marking table holds.
  EXPECT_FALSE(Has("/PACKET/SUPPLY/ITEMS/ITEM[2]/HAS_TAGS"));
  EXPECT_FALSE(Has("/PACKET/SUPPLY/ITEMS/ITEM[2]/TAGS"));

  EXPECT_NE(Log().find("  Содержит МДЛП , BRANCH_ID=br-1\n"), std::string::npos) << Log();
  EXPECT_NE(Log().find("файл nakl_6793_1.dbf.SUP обработан \n"), std::string::npos) << Log();
  // Both files are kept in Trash.
  EXPECT_TRUE(std::filesystem::exists(tmp / "mail/Trash/nakl_6793_1.dbf.SUP"));
  EXPECT_TRUE(std::filesystem::exists(tmp / "mail/Trash/kiz_6793_1.dbf.SKZ"));
}

// Marking elements need all three conditions: a marking file, a non-empty branch and a line with
// MDLP T. A marking row for another line (u9) still marks the invoice but yields no TAG.
TEST_F(EAptekaSupplyTest, MarkingDataNeedsTheMarkingFileAndABranch) {
  const struct {
    const char* Name;
    bool MarkingFile;
    const char* Branch;
    const char* Mdlp;
    const char* TagUid;  // the line the marking row belongs to
    bool Marked;         // BACK_METHOD, BRANCH_ID, HAS_TAGS, GTIN, TAGS
    size_t Tags;
  } cases[] = {
      {"NoMarkingFile", false, "br-1", "T", "u1", false, 0},
      {"EmptyBranch", true, "", "T", "u1", false, 0},
      {"NoMarkedLine", true, "br-1", "F", "u1", false, 0},
      {"MarkedLineWithoutCodes", true, "br-1", "T", "u9", true, 0},
      {"MarkedLineWithCode", true, "br-1", "T", "u1", true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The work folder is cleared so that no marking file from an earlier case is left behind.
    std::filesystem::remove_all(tmp / "work");
    std::filesystem::create_directories(tmp / "work");
    if (c.MarkingFile) Marking({{{"UID", c.TagUid}, {"SGTIN", Sgtin(27)}, {"QRCODE", "q"}}});
    Record line = InvoiceLine("u1");
    line["BRANCH_ID"] = c.Branch;
    line["MDLP"] = c.Mdlp;
    ASSERT_TRUE(Convert(Invoice({line}))) << Log();
    EXPECT_EQ(Has("/PACKET/SUPPLY/BACK_METHOD"), c.Marked);
    EXPECT_EQ(Has("/PACKET/SUPPLY/BRANCH_ID"), c.Marked);
    EXPECT_EQ(Has("/PACKET/SUPPLY/ITEMS/ITEM/HAS_TAGS"), c.Marked);
    EXPECT_EQ(Has("/PACKET/SUPPLY/ITEMS/ITEM/GTIN"), c.Marked);
    EXPECT_EQ(Has("/PACKET/SUPPLY/ITEMS/ITEM/TAGS"), c.Marked);
    EXPECT_EQ(Count("/PACKET/SUPPLY/ITEMS/ITEM/TAGS/TAG"), c.Tags);
  }
}

TEST_F(EAptekaSupplyTest, LineValuesWrittenOnlyWhenTheyMeanSomething) {
  std::string cut;
  // These 120 Cyrillic letters are the expected NAME, so the 120 limit counts letters.
  for (int i = 0; i < 120; ++i) cut += "Я";
  const struct {
    const char* Name;
    const char* Column;
    std::string Value;
    const char* Element;
    bool Present;
    std::string Expected;
  } cases[] = {
      {"ExpiryAtTheLimit", "GDATE", "01.01.2000", "VALID_DATE", false, ""},
      {"ExpiryADayLater", "GDATE", "02.01.2000", "VALID_DATE", true, "02.01.2000"},
      {"NoExpiry", "GDATE", "", "VALID_DATE", false, ""},
      {"NoManufacturerPrice", "PRICE1", "0", "VPRICE", false, ""},
      {"NoRegisteredPrice", "REGPRC", "0", "REG_PRICE", false, ""},
      {"RegisteredPrice", "REGPRC", "95,4", "REG_PRICE", true, "95,4"},
      {"NoSeries", "SER", "", "SERIA", false, ""},
      {"LongSeries", "SER", std::string(55, 'S'), "SERIA", true, std::string(50, 'S')},
      {"NoCertificate", "SERTIF", "", "SERT_NUM", false, ""},
      {"CertificateWithoutIssuer", "SERTORG", "", "SERT_NUM", true, "RU.1 Ср.д 01.02.2024"},
      {"CertificateDateAtTheLimit", "SERTDATE", "01.01.2000", "SERT_NUM", true, "RU.1 Ср.д  Орг. ЦС"},
      {"NameCutTo120", "NAME", cut + "ЯЯЯ", "NAME", true, cut},
      {"EmptyCustomsNumber", "NUMGTD", "", "GTD", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case starts from the sample line with only one column changed. Invoice rewrites the
    // same path.
    Record line = InvoiceLine();
    line[c.Column] = c.Value;
    ASSERT_TRUE(Convert(Invoice({line}))) << Log();
    const std::string xpath = std::string("/PACKET/SUPPLY/ITEMS/ITEM/") + c.Element;
    EXPECT_EQ(Has(xpath.c_str()), c.Present);
    if (c.Present) {
      EXPECT_EQ(Text(xpath.c_str()), c.Expected);
    }
  }
}

TEST_F(EAptekaSupplyTest, SumsAreExactMoney) {
  // Three lines whose sums add up exactly only in decimal arithmetic.
  std::vector<Record> lines;
  // In binary floating point 0.1 + 0.2 is not exactly 0.3. The decimal sums are 0,3 for the tax
  // and 0,1 + 0,2 + 1234567,7 = 1234568 for the comment, with no fractional part shown.
  for (const char* price : {"0,1", "0,2", "1234567,7"}) {
    Record l = InvoiceLine();
    l["PRICER"] = price;
    l["SUMNDS10"] = "0,1";
    l["SUMNDS20"] = "0,2";
    lines.push_back(l);
  }
  ASSERT_TRUE(Convert(Invoice(lines))) << Log();
  EXPECT_EQ(Text("/PACKET/SUPPLY/ITEMS/ITEM[1]/SNDSSUM"), "0,3");
  EXPECT_EQ(Text("/PACKET/SUPPLY/COMMENT"), "Н-101#1234568руб");

  // A single VAT column wins over the two rates.
  Record l = InvoiceLine();
  // When the SUMSNDS column exists, it replaces the SUMNDS10 plus SUMNDS20 sum.
  l["SUMSNDS"] = "12,34";
  l["ISPRICE"] = "99,99";
  ASSERT_TRUE(Convert(Invoice({l}, {"SUMSNDS", "ISPRICE"}))) << Log();
  EXPECT_EQ(Text("/PACKET/SUPPLY/ITEMS/ITEM/SNDSSUM"), "12,34");
  EXPECT_EQ(Text("/PACKET/SUPPLY/ITEMS/ITEM/RPRICE"), "99,99");  // ISPRICE before PRICER
}

TEST_F(EAptekaSupplyTest, OrderCommentFollowsTheOrderColumns) {
  const struct {
    const char* Name;
    std::vector<std::string> Columns;
    const char* Comment;
    const char* OrderNum;  // nullptr: no INET_ORDER_NUM
    const char* Phone;     // nullptr: no INET_PHONE
  } cases[] = {
      {"InternetOrder", {"IORDER", "PACKNUM", "IPHONE"}, "№ #ORD-1# / пкт.: P-9 / +7900#Н-101#150,5руб", "ORD-1",
       "+7900"},
      {"OlderOrderNumber", {"INUMBER", "IPHONE"}, "№ #4711# / тел. +7900#Н-101#150,5руб", "4711", "+7900"},
      {"NoOrder", {}, "Н-101#150,5руб", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The record holds every order value, but WriteTable keeps only the columns the case adds, so
    // the comment depends on which columns exist. IORDER uses "пкт.:" with PACKNUM, while INUMBER
    // labels the phone "тел.".
    Record l = InvoiceLine();
    l["IORDER"] = "ORD-1";
    l["INUMBER"] = "4711";
    l["IPHONE"] = "+7900";
    l["PACKNUM"] = "P-9";
    ASSERT_TRUE(Convert(Invoice({l}, c.Columns))) << Log();
    EXPECT_EQ(Text("/PACKET/SUPPLY/COMMENT"), c.Comment);
    EXPECT_EQ(Has("/PACKET/SUPPLY/INET_ORDER_NUM"), c.OrderNum != nullptr);
    if (c.OrderNum) {
      EXPECT_EQ(Text("/PACKET/SUPPLY/INET_ORDER_NUM"), c.OrderNum);
    }
    EXPECT_EQ(Has("/PACKET/SUPPLY/INET_PHONE"), c.Phone != nullptr);
  }
  // A comment longer than 100 characters is cut.
  Record l = InvoiceLine();
  l["IORDER"] = "ORD-1";
  l["PACKNUM"] = std::string(100, 'P');
  ASSERT_TRUE(Convert(Invoice({l}, {"IORDER", "PACKNUM", "IPHONE"}))) << Log();
  // The prefix "№ #ORD-1# / пкт.: " is 18 characters. 18 + 82 = 100, so the rest of PACKNUM, the
  // phone, the number and the sum are all cut off.
  EXPECT_EQ(Text("/PACKET/SUPPLY/COMMENT"), "№ #ORD-1# / пкт.: " + std::string(82, 'P'));
}

// The failing cases are a missing or empty NDOC, an unmapped department, a missing PRICER, a
// missing DATEDOC, an unreadable marking file and an invoice missing its last 40 bytes. Each case
// is expected to put both files in ERR.
TEST_F(EAptekaSupplyTest, BadInvoiceGoesToErrWithItsMarkingFile) {
  const struct {
    const char* Name;
    std::vector<std::string> Drop;
    Record Change;
    bool DamagedMarking;
    bool TruncatedInvoice;
    const char* Message;
  } cases[] = {
      {"NoNumberColumn", {"NDOC"}, {}, false, false, "Не указан номер документа. Файл : nakl_6793_1.dbf.SUP"},
      {"EmptyNumber", {}, {{"NDOC", ""}}, false, false, "Не указан номер документа. Файл : nakl_6793_1.dbf.SUP"},
      {"UnknownDepartment", {}, {{"PODRCD", "9999"}}, false, false,
       "Не указан код отдела ТВ для внешнего кода : 9999"},
      {"NoRetailPrice", {"PRICER"}, {}, false, false, "Не задана розничная цена"},
      {"NoDateColumn", {"DATEDOC"}, {}, false, false, "нет поля DATEDOC"},
      {"DamagedMarkingFile", {}, {}, true, false, ""},
      {"TruncatedInvoice", {}, {}, false, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove_all(tmp / "work");
    std::filesystem::remove_all(tmp / "mail");
    std::filesystem::create_directories(tmp / "work");
    const std::string marking = Marking({{{"UID", "u1"}, {"SGTIN", Sgtin(27)}}});
    if (c.DamagedMarking) WriteFile(marking, "not a table at all");
    Record line = InvoiceLine();
    for (const auto& [k, v] : c.Change) line[k] = v;
    // The invoice has two lines and only the first is changed.
    const std::string path = Invoice({line, InvoiceLine()}, {}, c.Drop);
    if (c.TruncatedInvoice) {
      std::string bytes = ReadFile(path);
      WriteFile(path, bytes.substr(0, bytes.size() - 40));
    }
    EXPECT_FALSE(Convert(path));
    const std::string log = Log();
    // The log accumulates across cases, so the last warning is found and the message is searched
    // only after it.
    const size_t at = log.rfind("ВНИМАНИЕ! Файл nakl_6793_1.dbf.SUP не обработан : ");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find(c.Message, at), std::string::npos) << log;
    EXPECT_TRUE(std::filesystem::exists(tmp / "mail/ERR/nakl_6793_1.dbf.SUP"));
    EXPECT_TRUE(std::filesystem::exists(tmp / "mail/ERR/kiz_6793_1.dbf.SKZ"));
    // mail is removed before each case, so any move to Trash would have created this folder.
    EXPECT_FALSE(std::filesystem::exists(tmp / "mail/Trash"));
  }
}

TEST_F(EAptekaSupplyTest, MarkingFilesLeaveTheWorkingFolderWithTheirInvoice) {
  const std::string dir = tmp / "work/EAPTEKA/";
  std::filesystem::create_directories(dir);
  Record bad = InvoiceLine();
  bad["PODRCD"] = "9999";
  // ConvertInputData works through work/EAPTEKA. Pair 1 is good, pair 2 has an unmapped
  // department, and marking file 3 has no invoice.
  WriteTable(dir + "nakl_6793_1.dbf.SUP", Columns({}), {InvoiceLine()});
  WriteTable(dir + "kiz_6793_1.dbf.SKZ", MarkingColumns(), {{{"UID", "u1"}, {"SGTIN", Sgtin(27)}}});
  WriteTable(dir + "nakl_6793_2.dbf.SUP", Columns({}), {bad});
  WriteTable(dir + "kiz_6793_2.dbf.SKZ", MarkingColumns(), {{{"UID", "u1"}, {"SGTIN", Sgtin(27)}}});
  // Its invoice has not arrived yet.
  WriteTable(dir + "kiz_6793_3.dbf.SKZ", MarkingColumns(), {{{"UID", "u1"}, {"SGTIN", Sgtin(27)}}});
  {
    // The slot lives in its own scope, so it is destroyed before the files are checked.
    zv::TdmeApteka slot;
    Attach(slot);
    zv::TeSysParams& p = slot.Params();
    p.AptekaID = "000120003";
    p.doSupply = true;
    p.LocalDir = tmp / "mail/";
    p.TmpDir = tmp / "work/";
    p.TrashDir = tmp / "mail/Trash/";
    p.ErrorDir = tmp / "mail/ERR/";
    p.Suppliers->Add("eApteka=EAPTEKA");
    slot.ConvertInputData();
  }
  // The output name is AptekaID, the supplier code and the invoice number:
  // 000120003_EAPTEKA_Н-101.SUP.
  EXPECT_TRUE(std::filesystem::exists(tmp / "mail/IN/000120003_EAPTEKA_Н-101.SUP"));
  EXPECT_TRUE(std::filesystem::exists(tmp / "mail/Trash/kiz_6793_1.dbf.SKZ"));
  EXPECT_TRUE(std::filesystem::exists(tmp / "mail/ERR/nakl_6793_2.dbf.SUP"));
  EXPECT_TRUE(std::filesystem::exists(tmp / "mail/ERR/kiz_6793_2.dbf.SKZ"));
  EXPECT_FALSE(std::filesystem::exists(dir + "kiz_6793_1.dbf.SKZ"));
  EXPECT_FALSE(std::filesystem::exists(dir + "kiz_6793_2.dbf.SKZ"));
  // A marking file without its invoice stays in the working folder and is only logged.
  EXPECT_TRUE(std::filesystem::exists(dir + "kiz_6793_3.dbf.SKZ"));
  EXPECT_NE(Log().find("   Файл маркировки без накладной : kiz_6793_3.dbf.SKZ"), std::string::npos) << Log();
}

TEST_F(EAptekaSupplyTest, VisualFoxProInvoiceIsReadWithoutDosTranslation) {
  // This table is Visual FoxPro in cp1251 rather than the DOS code page, and its dates are left
  // null. "Ё" reading back intact shows that no DOS translation was applied.
  eapteka::WriteVfpTable(tmp / "work/nakl_7.dbf.SUP",
                         "NDOC C(20); DATEDOC D; BILLNUM C(20); PODRCD C(12); CODEPST C(12); NAME C(80); FIRM C(40);"
                         " CNTR C(15); QNT N(10,0); PRICE1 N(12,2); PRICE2N N(12,2); NDS N(10,0); SUMNDS10 N(12,2);"
                         " SUMNDS20 N(12,2); SER C(30); GDATE D; NUMGTD C(50); SERTIF C(80); SERTDATE D;"
                         " SERTORG C(80); EAN13 C(13); REGPRC N(12,2); PRICER N(12,2)",
                         nlohmann::json::array({nlohmann::json::array(
                             {"Н-7", "2024-03-05", "", "6793", "1", "Нурофен Ёё", "Рекитт", "Англия", 1, 0, 10, 10, 1,
                              0, "", nullptr, "", "", nullptr, "", "", 0, 12.5})}));
  ASSERT_TRUE(Convert(tmp / "work/nakl_7.dbf.SUP")) << Log();
  EXPECT_EQ(Text("/PACKET/SUPPLY/ITEMS/ITEM/NAME"), "Нурофен Ёё");
  EXPECT_EQ(Text("/PACKET/SUPPLY/INVOICE_NUM"), "Н-7");
}

TEST_F(EAptekaSupplyTest, LocalNamesAndMasks) {
  const struct {
    const char* Name;
    zv::TFType Type;
    const char* Local;
  } names[] = {
      {"nakl_6793_12994332.dbf", zv::ftSupply, "nakl_6793_12994332.dbf.SUP"},
      {"kiz_6793_12994332.dbf", zv::ftSupply, "kiz_6793_12994332.dbf.SKZ"},
      {"order_kiz_1.dbf", zv::ftSupply, "order_kiz_1.dbf.SKZ"},
      {"price.dbf", zv::ftDic, "price.dbf.DIC"},
      {"price.dbf", zv::ftPrice, "price.dbf"},
  };
  // Invoices get .SUP and marking names get .SKZ, even order_kiz_1.dbf with its other prefix.
  // Dictionary files get .DIC, while price files keep their name.
  for (const auto& n : names) EXPECT_EQ(adapter.RenameFile(n.Name, n.Type), n.Local) << n.Name;

  EXPECT_EQ(adapter.getSupplyMask(), "nakl*.dbf#kiz*.dbf");
  EXPECT_EQ(adapter.getDicMask(), "price.dbf");
  // This switch inserts the department's external code into each mask, for example
  // nakl*_6793_*.dbf.
  adapter.Params().UseExtCodeInFileMask = true;
  EXPECT_EQ(adapter.getSupplyMask(), "nakl*_6793_*.dbf#kiz*_6793_*.dbf");
  // Without a department code the mask would take every pharmacy's files.
  for (const char* line : {"", "5="}) {
    // An empty list and an empty code after "5=" both leave no code, and getSupplyMask throws.
    deps->Clear();
    if (*line) deps->Add(line);
    EXPECT_THROW(adapter.getSupplyMask(), std::exception) << line;
  }
}

}  // namespace
}  // namespace zvtest
