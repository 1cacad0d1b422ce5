// Uniko invoices: a DBF table per invoice, DOS text, department code in the
// file name.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "common/dbf.h"
#include "common/fileutil.h"
#include "common/formats.h"
#include "common/text.h"
#include "invoices_fixture.h"
#include "suppliers/invoices/uniko.h"

namespace zvtest {
namespace {

using zv::TDbfFieldDef;

// The columns the packet reads, with the layout's types.
std::vector<TDbfFieldDef> ReadColumns() {
  // Each entry is a column name, its DBF type, its length and its decimals. The tests build tables
  // from this list, and dropping one entry gives the broken-table cases.
  return {
      {"N_NACL", 'C', 20, 0},     {"D_NACL", 'D', 8, 0},      {"CODE", 'N', 11, 0},
      {"NAME", 'C', 80, 0},       {"SCANCOD", 'C', 13, 0},    {"FACTORY", 'C', 40, 0},
      {"COUNTRY", 'C', 20, 0},    {"QUANTITY", 'N', 17, 6},   {"PRICE_MAKE", 'N', 14, 2},
      {"PRICE_NAKE", 'N', 14, 2}, {"NDS_PR", 'N', 14, 2},     {"NDS_SUM", 'N', 14, 2},
      {"PRICE_REES", 'N', 14, 2}, {"ISLIFE", 'N', 1, 0},      {"SERIES", 'C', 15, 0},
      {"DATE_VALID", 'D', 8, 0},  {"GTD", 'C', 25, 0},        {"SERT", 'C', 70, 0},
      {"FILIAL", 'C', 30, 0},     {"PRICE_SALE", 'N', 14, 2}, {"DATEGIVE", 'D', 8, 0},
      {"DEND", 'D', 8, 0},        {"ORGANGIVE", 'C', 100, 0}, {"ISMARKING", 'N', 1, 0},
      {"GTIN", 'C', 14, 0},
  };
}

class UnikoTest : public InvoiceTest {
protected:
  void SetUp() override {
    InvoiceTest::SetUp();
    // The key 20 from a file name such as "382-20" maps to DEP_ID 5.
    deps->Add("5=20");
    Attach(adapter);
  }

  // "UNIKO1" is the sender that the packets show as FROM.
  bool Convert(const std::string& path) { return adapter.ConvertSupply(path, "UNIKO1"); }

  // A table of `columns` with one record per call of `fill` (which sets the
  // values of the pending record).
  std::string MakeTable(const std::string& name, const std::vector<TDbfFieldDef>& columns,
                        const std::vector<std::function<void(zv::TDbfWriter&)>>& records) {
    const std::string path = tmp / name;
    // The tables are written in code page 866.
    zv::TDbfWriter w(path, columns, zv::TDbfCodePage::Oem866);
    for (const auto& fill : records) {
      // Each record is appended, given its values by fill and posted. An empty list of records
      // gives a table with only its header.
      w.Append();
      fill(w);
      w.Post();
    }
    w.Close();
    return path;
  }

  // The stored table is copied under a chosen name, because the department key is taken from that
  // name.
  std::string Fixture(const std::string& name) {
    const std::string path = tmp / name;
    WriteFile(path, Data("uniko_382-20.dbf"));
    return path;
  }

  zv::TdmUniko adapter;
};

TEST_F(UnikoTest, ConvertsTheInvoiceIntoTheExpectedPacket) {
  ASSERT_TRUE(Convert(Fixture("382-20.dbf.SUP"))) << Log();
  EXPECT_EQ(SavedPacket(), Data("uniko_382-20.xml"));
  EXPECT_NE(Log().find("      файл 382-20.dbf.SUP обработан \n"), std::string::npos) << Log();
}

TEST_F(UnikoTest, DepartmentComesFromTheFileNameWhateverTheFolder) {
  const struct {
    const char* Path;
    const char* DepId;  // "" when left out
  } cases[] = {
      {"in-box.1/382-20.dbf.SUP", "5"},
      {"a.b-c/d-e.f/382-20.dbf.SUP", "5"},
      {"382-99.dbf.SUP", ""},
      {"38220.dbf.SUP", ""},
  };
  // Points and hyphens in the folders are ignored. "382-99" has a key with no department entry and
  // "38220" has no second piece, so in both cases DEP_ID is left out.
  for (const auto& c : cases) {
    ASSERT_TRUE(Convert(Fixture(c.Path))) << c.Path << "\n" << Log();
    EXPECT_EQ(Text("/PACKET/SUPPLY/DEP_ID"), c.DepId) << c.Path;
    EXPECT_EQ(Has("/PACKET/SUPPLY/DEP_ID"), *c.DepId != 0) << c.Path;
  }
}

TEST_F(UnikoTest, TableWithoutRecordsGivesAnEmptyInvoice) {
  // Without records the packet still holds SUPPLY with an empty number, date, comment and ITEMS,
  // while DEP_ID comes from the file name alone.
  ASSERT_TRUE(Convert(MakeTable("382-20.dbf.SUP", ReadColumns(), {}))) << Log();
  // The expected text is written in UTF-8 and converted, because the saved packet is in
  // Windows-1251 with CR LF line ends.
  const std::string expected = zv::Utf8ToCp1251(
      "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n"
      "<PACKET TYPE=\"12\" ID=\"\" NAME=\"Электронная накладная\" FROM=\"UNIKO1\">\r\n"
      "  <SUPPLY>\r\n"
      "    <INVOICE_NUM/>\r\n"
      "    <INVOICE_DATE/>\r\n"
      "    <COMMENT/>\r\n"
      "    <DEP_ID>5</DEP_ID>\r\n"
      "    <ITEMS/>\r\n"
      "  </SUPPLY>\r\n"
      "</PACKET>\r\n");
  EXPECT_EQ(SavedPacket(), expected);
}

TEST_F(UnikoTest, OnlyIsMarkingOfOneWritesTheMarking) {
  const struct {
    const char* Name;
    std::function<void(zv::TDbfWriter&)> SetMark;
    bool Marked;
  } cases[] = {
      {"no value", [](zv::TDbfWriter& w) { w.SetNull("ISMARKING"); }, false},
      {"0", [](zv::TDbfWriter& w) { w.SetInteger("ISMARKING", 0); }, false},
      {"1", [](zv::TDbfWriter& w) { w.SetInteger("ISMARKING", 1); }, true},
      {"2", [](zv::TDbfWriter& w) { w.SetInteger("ISMARKING", 2); }, false},
  };
  // GTIN is filled in every case, yet only the integer 1 in ISMARKING brings out HAS_TAGS and
  // GTIN. Null, 0 and 2 bring out neither.
  for (const auto& c : cases) {
    // The name "1-20" gives the key 20.
    const std::string path = MakeTable("1-20.dbf.SUP", ReadColumns(), {[&](zv::TDbfWriter& w) {
                                         w.SetString("N_NACL", "N1");
                                         w.SetString("GTIN", "04600000000017");
                                         c.SetMark(w);
                                       }});
    ASSERT_TRUE(Convert(path)) << c.Name << "\n" << Log();
    EXPECT_EQ(Has("//ITEM/HAS_TAGS"), c.Marked) << c.Name;
    EXPECT_EQ(Text("//ITEM/HAS_TAGS"), c.Marked ? "1" : "") << c.Name;
    EXPECT_EQ(Text("//ITEM/GTIN"), c.Marked ? "04600000000017" : "") << c.Name;
  }
}

TEST_F(UnikoTest, ColumnsThePacketDoesNotReadMayBeMissing) {
  // Only four columns get values, and every other column of the record stays unset.
  const std::string path = MakeTable("1-20.dbf.SUP", ReadColumns(), {[](zv::TDbfWriter& w) {
                                       w.SetString("N_NACL", "N1");
                                       w.SetDate("D_NACL", zv::EncodeDate(2024, 3, 1));
                                       w.SetInteger("CODE", 77);
                                       w.SetFloat("QUANTITY", 3);
                                     }});
  ASSERT_TRUE(Convert(path)) << Log();
  // The encoded date 2024-03-01 is written as dd.mm.yyyy, and the quantity 3 of an N 17,6 column
  // comes out without decimals.
  EXPECT_EQ(Text("/PACKET/SUPPLY/INVOICE_DATE"), "01.03.2024");
  EXPECT_EQ(Text("//ITEM/CODE"), "77");
  EXPECT_EQ(Text("//ITEM/QTTY"), "3");
}

TEST_F(UnikoTest, BrokenTablesGoToErrorsWithTheirReason) {
  auto without = [](const char* column) {
    // The full list is copied with the one named column removed.
    std::vector<TDbfFieldDef> c = ReadColumns();
    std::erase_if(c, [&](const TDbfFieldDef& d) { return d.Name == column; });
    return c;
  };
  const std::string fixture = Data("uniko_382-20.dbf");
  const struct {
    const char* Name;
    std::function<std::string()> Make;
    const char* Reason;
  } cases[] = {
      {"no GTIN", [&] { return MakeTable("a-1.dbf.SUP", without("GTIN"), {}); }, "нет поля GTIN"},
      {"no N_NACL", [&] { return MakeTable("a-2.dbf.SUP", without("N_NACL"), {}); }, "нет поля N_NACL"},
      {"truncated",
       [&] {
         // Half of the stored table is kept, so its header still counts 3 records that the file no
         // longer holds.
         WriteFile(tmp / "a-3.dbf.SUP", fixture.substr(0, fixture.size() / 2));
         return tmp / "a-3.dbf.SUP";
       },
       "обрезана: в заголовке записей 3"},
      {"not a table",
       [&] {
         WriteFile(tmp / "a-4.dbf.SUP", "Это не таблица");
         return tmp / "a-4.dbf.SUP";
       },
       "не является таблицей DBF"},
      {"empty file",
       [&] {
         WriteFile(tmp / "a-5.dbf.SUP", "");
         return tmp / "a-5.dbf.SUP";
       },
       "пуста (файл нулевой длины)"},
  };
  for (const auto& c : cases) {
    // The logger is started again for every case.
    zv::TLogger::Reset();
    zv::TLogger::Init(4, true);
    const std::string path = c.Make();
    EXPECT_FALSE(Convert(path)) << c.Name;
    const std::string prefix = "      файл " + zv::ExtractFileName(path) + " не обработан : ";
    // The reason is searched for only from this file's "не обработан" line onward, so a reason
    // logged for another file cannot satisfy the check.
    const size_t at = Log().find(prefix);
    ASSERT_NE(at, std::string::npos) << c.Name << "\n" << Log();
    EXPECT_NE(Log().find(c.Reason, at), std::string::npos) << c.Name << "\n" << Log();
    // The table is closed again: the next file converts as usual.
    ASSERT_TRUE(Convert(Fixture("382-20.dbf.SUP"))) << c.Name << "\n" << Log();
    // The packet from the good file must match the stored packet byte for byte, so nothing left
    // from the failed file may leak into it.
    EXPECT_EQ(SavedPacket(), Data("uniko_382-20.xml")) << c.Name;
  }
}

}  // namespace
}  // namespace zvtest
