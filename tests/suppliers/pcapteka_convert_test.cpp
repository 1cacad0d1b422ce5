// PC Apteka price lists, invoices and refusals: DBF tables to packets.
#include <gtest/gtest.h>

#include <functional>

#include "common/fileutil.h"
#include "common/formats.h"
#include "common/text.h"
#include "pcapteka_fixture.h"

namespace zvtest {
namespace {

// Packet bytes from UTF-8 lines: Windows-1251 with CR LF line ends.
std::string Packet(const std::vector<std::string>& lines) { return Cp1251Lines(lines); }

// The price packet keeps CODEPST, NAME, FIRM, CNTR, EAN13, GDATE, NEWFLG, QNTPACK and PRICE1 but
// drops PRICE2 and NDS. QTTY is QNT made whole and multiplied by QNTPACK: 2,5 gives 2 and 3,5
// gives 4 (halves go to the even number), so 2×10=20 and 4×10=40, while C-1 has no QNTPACK and
// gets 0. NAME loses trailing spaces but keeps leading ones, and FRESH is left out when NEWFLG is
// empty.
TEST_F(PCAptekaTest, PriceListBecomesThePricePacket) {
  const std::string file = tmp / "price.dbf.PLT";
  // Each record lists only some columns by name, and the columns it leaves out are written empty,
  // which gives the empty elements in the packet below.
  MakeTable(file, PriceLayout(),
            {{{"CODEPST", "A-100"}, {"NAME", "Аспирин таб. 500мг №10  "}, {"FIRM", "Байер"}, {"CNTR", "Германия"},
              {"EAN13", "4600000000011"}, {"QNTPACK", "10"}, {"QNT", "2,5"}, {"GDATE", "01.01.2027"},
              {"NEWFLG", "0"}, {"PRICE1", "123,45"}, {"PRICE2", "99"}, {"NDS", "10"}},
             {{"CODEPST", "B-7"}, {"NAME", " Но-шпа"}, {"QNTPACK", "10"}, {"QNT", "3,5"}, {"PRICE1", "210"}},
             {{"CODEPST", "C-1"}, {"QNT", "7"}, {"NEWFLG", "1"}, {"PRICE1", "0,5"}}});
  // The file's time becomes PRICELIST DATE, written with an hour that has no leading zero
  // (9:05:07).
  ASSERT_TRUE(zv::SetFileDateTime(file, zv::EncodeDateTime(2023, 9, 13, 9, 5, 7)));

  // The second argument is both the packet's FROM and the price list's NAME.
  ASSERT_TRUE(adapter.ConvertPrice(file, "7001")) << Log();
  EXPECT_EQ(SavedPacket(),
            Packet({"<?xml version=\"1.0\" encoding=\"windows-1251\"?>",
                    "<PACKET TYPE=\"10\" NAME=\"Прайс-лист\" FROM=\"7001\">",
                    "  <PRICELIST DATE=\"13.09.2023 9:05:07\" NAME=\"7001\">",
                    "    <ITEM>",
                    "      <CODE>A-100</CODE>",
                    "      <NAME>Аспирин таб. 500мг №10</NAME>",
                    "      <VENDOR>Байер</VENDOR>",
                    "      <COUNTRY>Германия</COUNTRY>",
                    "      <VENDORBARCODE>4600000000011</VENDORBARCODE>",
                    "      <QTTY>20</QTTY>",
                    "      <VALID_DATE>01.01.2027</VALID_DATE>",
                    "      <FRESH>0</FRESH>",
                    "      <PACKQTTY>10</PACKQTTY>",
                    "      <PRICES>",
                    "        <Основная>123,45</Основная>",
                    "      </PRICES>",
                    "    </ITEM>",
                    "    <ITEM>",
                    "      <CODE>B-7</CODE>",
                    "      <NAME> Но-шпа</NAME>",
                    "      <VENDOR/>",
                    "      <COUNTRY/>",
                    "      <VENDORBARCODE/>",
                    "      <QTTY>40</QTTY>",
                    "      <VALID_DATE/>",
                    "      <PACKQTTY>10</PACKQTTY>",
                    "      <PRICES>",
                    "        <Основная>210</Основная>",
                    "      </PRICES>",
                    "    </ITEM>",
                    "    <ITEM>",
                    "      <CODE>C-1</CODE>",
                    "      <NAME/>",
                    "      <VENDOR/>",
                    "      <COUNTRY/>",
                    "      <VENDORBARCODE/>",
                    "      <QTTY>0</QTTY>",
                    "      <VALID_DATE/>",
                    "      <FRESH>1</FRESH>",
                    "      <PACKQTTY/>",
                    "      <PRICES>",
                    "        <Основная>0,5</Основная>",
                    "      </PRICES>",
                    "    </ITEM>",
                    "  </PRICELIST>",
                    "</PACKET>"}));
  // Success is not logged per file.
  EXPECT_EQ(Log().find("файл price.dbf.PLT"), std::string::npos) << Log();
}

TEST_F(PCAptekaTest, InvoiceBecomesTheSupplyPacket) {
  // Department mappings read "our id=external code": PODRCD D20 comes out as DEP_ID 3, and D21 is
  // mapped only to show that the second record's department is ignored.
  deps->Add("3=D20");
  deps->Add("4=D21");
  const std::string file = tmp / "n123.dbf.SUP";
  MakeTable(file, SupplyLayout(),
            {{{"NDOC", "РН-00123"}, {"DATEDOC", "01.03.2024"}, {"PODRCD", "D20"}, {"CODEPST", "A-100"},
              {"NAME", "Аспирин"}, {"FIRM", "Байер"}, {"CNTR", "Германия"}, {"QNT", "2,5"}, {"PRICE1", "100,5"},
              {"PRICE2", "1"}, {"PRICE2N", "110,25"}, {"NDS", "10"}, {"SUMSNDS", "22,05"}, {"SER", "SER-1"},
              {"GDATE", "01.01.2027"}, {"NUMGTD", "10130000/010123/0000001"}, {"SERTIF", "РОСС DE.ФМ01.Д12345"},
              {"SERTDATE", "31.12.2026"}, {"SERTORG", "Росздравнадзор"}, {"EAN13", "4600000000011"},
              {"GNVLS", "1"}, {"REGPRC", "95,4"}},
             // Later records keep the first record's header and department.
             {{"NDOC", "other"}, {"PODRCD", "D21"}, {"CODEPST", "B-7"}, {"QNT", "3,5"}, {"GNVLS", "0"}}});

  // Packet ID, INVOICE_NUM, INVOICE_DATE and DEP_ID come from the first record only. QTTY is QNT
  // made whole without any pack factor (2,5 to 2, 3,5 to 4), SPRICE is PRICE2N, and PRICE2 is
  // dropped. SERT_NUM joins SERTIF, " Ср.д ", SERTDATE, " Орг. " and SERTORG, so with all three
  // empty it is still " Ср.д  Орг. ".
  ASSERT_TRUE(adapter.ConvertSupply(file, "7001")) << Log();
  EXPECT_EQ(SavedPacket(),
            Packet({"<?xml version=\"1.0\" encoding=\"windows-1251\"?>",
                    "<PACKET TYPE=\"12\" ID=\"РН-00123\" NAME=\"Электронная накладная\" FROM=\"7001\">",
                    "  <SUPPLY>",
                    "    <INVOICE_NUM>РН-00123</INVOICE_NUM>",
                    "    <INVOICE_DATE>01.03.2024</INVOICE_DATE>",
                    "    <DEP_ID>3</DEP_ID>",
                    "    <ITEMS>",
                    "      <ITEM>",
                    "        <CODE>A-100</CODE>",
                    "        <NAME>Аспирин</NAME>",
                    "        <VENDOR>Байер</VENDOR>",
                    "        <COUNTRY>Германия</COUNTRY>",
                    "        <QTTY>2</QTTY>",
                    "        <VPRICE>100,5</VPRICE>",
                    "        <SPRICE>110,25</SPRICE>",
                    "        <NDS>10</NDS>",
                    "        <SNDSSUM>22,05</SNDSSUM>",
                    "        <SERIA>SER-1</SERIA>",
                    "        <VALID_DATE>01.01.2027</VALID_DATE>",
                    "        <GTD>10130000/010123/0000001</GTD>",
                    "        <SERT_NUM>РОСС DE.ФМ01.Д12345 Ср.д 31.12.2026 Орг. Росздравнадзор</SERT_NUM>",
                    "        <VENDORBARCODE>4600000000011</VENDORBARCODE>",
                    "        <ISGV>1</ISGV>",
                    "        <REG_PRICE>95,4</REG_PRICE>",
                    "      </ITEM>",
                    "      <ITEM>",
                    "        <CODE>B-7</CODE>",
                    "        <NAME/>",
                    "        <VENDOR/>",
                    "        <COUNTRY/>",
                    "        <QTTY>4</QTTY>",
                    "        <VPRICE/>",
                    "        <SPRICE/>",
                    "        <NDS/>",
                    "        <SNDSSUM/>",
                    "        <SERIA/>",
                    "        <VALID_DATE/>",
                    "        <GTD/>",
                    "        <SERT_NUM> Ср.д  Орг. </SERT_NUM>",
                    "        <VENDORBARCODE/>",
                    "        <ISGV>0</ISGV>",
                    "        <REG_PRICE/>",
                    "      </ITEM>",
                    "    </ITEMS>",
                    "  </SUPPLY>",
                    "</PACKET>"}));
}

// A refusal packet is addressed TO the AptekaID set in SetUp, its ID is the first record's NUMZ,
// and QTTY comes from QNTO and not from QNT. PODR is not carried over.
TEST_F(PCAptekaTest, RefusalBecomesTheRefusalPacket) {
  const std::string file = tmp / "otk.dbf.NSP";
  MakeTable(file, OtkazLayout(),
            {{{"NUMZ", "555"}, {"CODEPST", "A-100"}, {"QNT", "3"}, {"QNTO", "1,5"}, {"PRICE", "123,45"},
              {"PODR", "Аптека 5"}},
             {{"NUMZ", "556"}, {"CODEPST", "B-7"}, {"QNTO", "2"}}});

  ASSERT_TRUE(adapter.ConvertOtkaz(file, "7001")) << Log();
  EXPECT_EQ(SavedPacket(),
            Packet({"<?xml version=\"1.0\" encoding=\"windows-1251\"?>",
                    "<PACKET TYPE=\"13\" ID=\"555\" NAME=\"Отказы\" FROM=\"7001\" TO=\"000120003\">",
                    "  <NON_SUPPLY_ITEMS>",
                    "    <ITEM>",
                    "      <ORDER_ID>555</ORDER_ID>",
                    "      <EXT_CODE>A-100</EXT_CODE>",
                    "      <QTTY>1,5</QTTY>",
                    "      <PRICE>123,45</PRICE>",
                    "    </ITEM>",
                    "    <ITEM>",
                    "      <ORDER_ID>556</ORDER_ID>",
                    "      <EXT_CODE>B-7</EXT_CODE>",
                    "      <QTTY>2</QTTY>",
                    "      <PRICE/>",
                    "    </ITEM>",
                    "  </NON_SUPPLY_ITEMS>",
                    "</PACKET>"}));
}

// Columns wider than the layout's are cut to the packet's lengths, counted
// in characters.
TEST_F(PCAptekaTest, LongTextsAreCutToThePacketLengths) {
  // Invoices need their department mapped, or they are refused before any text is cut.
  deps->Add("3=D20");
  const struct {
    bool Price;
    const char* Column;
    const char* Element;
    size_t Limit;
  } cases[] = {
      {true, "NAME", "NAME", 120},      {true, "FIRM", "VENDOR", 60},     {true, "CNTR", "COUNTRY", 40},
      {false, "NAME", "NAME", 120},     {false, "FIRM", "VENDOR", 60},    {false, "CNTR", "COUNTRY", 40},
      {false, "SER", "SERIA", 50},      {false, "NUMGTD", "GTD", 30},
  };
  // "Ж" takes two bytes in UTF-8 and one in Windows-1251, so a byte count would cut at half the
  // letters: 130 letters fit the 254-wide column, and each limit is checked as a count of letters.
  auto expected = [](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += "Ж";
    return s;
  };
  const std::string letters = expected(130);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Column);
    const std::string file = tmp / (c.Price ? "price.dbf.PLT" : "n.dbf.SUP");
    Record r = {{c.Column, letters}};
    if (!c.Price) r.push_back({"PODRCD", "D20"});
    // The column is widened to a 254-character text column so that all 130 letters reach the
    // converter.
    MakeTable(file, Changed(c.Price ? PriceLayout() : SupplyLayout(), {c.Column, 'C', 254, 0}), {r});
    const bool ok = c.Price ? adapter.ConvertPrice(file, "7001") : adapter.ConvertSupply(file, "7001");
    ASSERT_TRUE(ok) << Log();
    // The element must hold exactly Limit letters, for example 120 for NAME out of the 130 stored.
    EXPECT_EQ(Text((std::string("//ITEM/") + c.Element).c_str()), expected(c.Limit));
  }
  // The certificate: number, labels and date, cut to 100 characters.
  MakeTable(tmp / "s.dbf.SUP", SupplyLayout(),
            {{{"PODRCD", "D20"}, {"SERTIF", expected(80)}, {"SERTDATE", "31.12.2026"}, {"SERTORG", "Орган"}}});
  ASSERT_TRUE(adapter.ConvertSupply(tmp / "s.dbf.SUP", "7001")) << Log();
  // 80 letters + " Ср.д " (6) + "31.12.2026" (10) + " Орг" (4) comes to 100, so the cut falls
  // inside the label ". " and SERTORG is lost entirely.
  EXPECT_EQ(Text("//ITEM/SERT_NUM"), expected(80) + " Ср.д 31.12.2026 Орг");
}

// Only the first record's PODRCD decides the department, so D99 refuses the whole file even though
// the second record's D20 is mapped.
TEST_F(PCAptekaTest, InvoiceOfAnUnknownFirstDepartmentIsRefusedWhole) {
  deps->Add("3=D20");
  const std::string file = tmp / "n9.dbf.SUP";
  MakeTable(file, SupplyLayout(),
            {{{"NDOC", "9"}, {"PODRCD", "D99"}}, {{"NDOC", "9"}, {"PODRCD", "D20"}}});
  EXPECT_FALSE(adapter.ConvertSupply(file, "7001"));
  EXPECT_EQ(FailureLine("n9.dbf.SUP"),
            "      файл n9.dbf.SUP не обработан : Не указан код отдела ТВ для внешнего кода : D99");
}

// Each case builds a damaged table, expects the conversion to fail, and looks for the logged
// reason for that file.
TEST_F(PCAptekaTest, BrokenTablesAreRefusedWithTheirReason) {
  enum Kind { Price, Supply, Otkaz };
  auto layout = [](Kind k) { return k == Price ? PriceLayout() : k == Supply ? SupplyLayout() : OtkazLayout(); };
  // A good table of the kind with two records, then damaged.
  auto good = [&](Kind k, const std::string& path) {
    // Two records, so that the header and record damage below have more than one record to work
    // on.
    MakeTable(path, layout(k), {{{"CODEPST", "A"}}, {{"CODEPST", "B"}}});
  };
  // The damage is done to the raw bytes written by MakeTable, after the table is already built.
  auto bytes = [&](const std::string& path, const std::function<void(std::string&)>& damage) {
    std::string b = ReadFile(path);
    damage(b);
    WriteFile(path, b);
  };
  const struct {
    const char* Name;
    Kind Of;
    std::function<void(const std::string&)> Make;
    // Each part must appear somewhere in the failure line. In the first three cases, going by
    // their "нет поля" reasons, a zero type and width leave the column out of the layout.
    std::vector<std::string> Reason;  // parts of the logged reason
  } cases[] = {
      {"price without an unread column", Price,
       [&](const std::string& p) { MakeTable(p, Changed(PriceLayout(), {"PROTECID", 0, 0, 0}), {}); },
       {"нет поля PROTECID"}},
      {"invoice without its department", Supply,
       [&](const std::string& p) { MakeTable(p, Changed(SupplyLayout(), {"PODRCD", 0, 0, 0}), {}); },
       {"нет поля PODRCD"}},
      {"refusal without the refused quantity", Otkaz,
       [&](const std::string& p) { MakeTable(p, Changed(OtkazLayout(), {"QNTO", 0, 0, 0}), {}); },
       {"нет поля QNTO"}},
      {"price quantity as text", Price,
       [&](const std::string& p) { MakeTable(p, Changed(PriceLayout(), {"QNT", 'C', 9, 0}), {}); },
       {"Поле QNT", "тип C вместо N"}},
      {"invoice date as a number", Supply,
       [&](const std::string& p) { MakeTable(p, Changed(SupplyLayout(), {"DATEDOC", 'N', 8, 0}), {}); },
       {"Поле DATEDOC", "тип N вместо D"}},
      {"refusal order number as a number", Otkaz,
       [&](const std::string& p) { MakeTable(p, Changed(OtkazLayout(), {"NUMZ", 'N', 12, 0}), {}); },
       {"Поле NUMZ", "тип N вместо C"}},
      {"header promises more records", Price,
       [&](const std::string& p) {
         good(Price, p);
         // Byte 4 is the low byte of the dBase header's record count. Setting it to 3 promises
         // three records while only two are stored.
         bytes(p, [](std::string& b) { b[4] = 3; });
       },
       {"обрезана"}},
      {"quantity that does not parse", Price,
       [&](const std::string& p) {
         MakeTable(p, PriceLayout(), {{{"QNT", "1"}}, {{"QNT", "2"}}});
         // QNT of the second record: after the mark and CODEPST .. GDATE.
         bytes(p, [](std::string& b) {
           // The header size this offset assumes is a 32-byte file header plus 23 field
           // descriptors of 32 bytes each (24×32 in all), plus the one terminating byte.
           const size_t header = 32 * 24 + 1;
           // The record length is stored little-endian in header bytes 10 and 11.
           const size_t recLen = static_cast<unsigned char>(b[10]) | static_cast<unsigned char>(b[11]) << 8;
           // 186 bytes into a record: the one-byte deletion mark, then the widths of the columns
           // from CODEPST (12) to GDATE (8) that come before QNT.
           const size_t qnt = 1 + 12 + 80 + 15 + 40 + 8 + 13 + 9 + 8;
           // Skipping one whole record lands in the second one, and its 9-wide QNT gets a
           // right-aligned value that is not a number, so the reason must name record 2.
           b.replace(header + recLen + qnt, 9, "   12x.45");
         });
       },
       {"Поле QNT", "запись 2"}},
      {"invoice date that does not parse", Supply,
       [&](const std::string& p) {
         deps->Add("3=D20");
         MakeTable(p, SupplyLayout(), {{{"PODRCD", "D20"}, {"DATEDOC", "01.03.2024"}}});
         // A dBase D column stores dates as YYYYMMDD text, so 01.03.2024 is found as "20240301",
         // and month 13, day 99 cannot be read back.
         bytes(p, [](std::string& b) { b.replace(b.find("20240301"), 8, "20241399"); });
       },
       {"Поле DATEDOC", "запись 1"}},
      {"quantity times pack beyond whole numbers", Price,
       [&](const std::string& p) {
         // 10000000000 × 10000000000 = 10^20, which is more than 2^63 (about 9.2·10^18), and the
         // reason must name both factors.
         MakeTable(p, Changed(Changed(PriceLayout(), {"QNT", 'N', 20, 0}), {"QNTPACK", 'N', 20, 0}),
                   {{{"QNT", "10000000000"}, {"QNTPACK", "10000000000"}}});
       },
       {"QNT", "QNTPACK"}},
      {"zero-length file", Otkaz, [&](const std::string& p) { WriteFile(p, ""); }, {"пуста"}},
      {"not a table", Supply,
       [&](const std::string& p) { WriteFile(p, zv::Utf8ToCp1251("Накладная;1;01.03.2024\r\n")); },
       {"не является таблицей DBF"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The index &c - cases gives each case its own file, and the suffix picks the kind, just as
    // RenameFile would.
    const std::string name = std::string(c.Of == Price ? "price" : "t") + "-" + std::to_string(&c - cases) +
                             ".dbf" + (c.Of == Price ? ".PLT" : c.Of == Supply ? ".SUP" : ".NSP");
    c.Make(tmp / name);
    const bool ok = c.Of == Price    ? adapter.ConvertPrice(tmp / name, "7001")
                    : c.Of == Supply ? adapter.ConvertSupply(tmp / name, "7001")
                                       : adapter.ConvertOtkaz(tmp / name, "7001");
    // Every case here must be refused and logged rather than converted into a packet.
    EXPECT_FALSE(ok);
    const std::string line = FailureLine(name);
    ASSERT_NE(line, "") << Log();
    // The fixture's FailureLine returns the latest matching line, so each file's own reason is
    // what gets checked.
    for (const std::string& part : c.Reason) EXPECT_NE(line.find(part), std::string::npos) << line;
    // The table was closed again: the file can go away at once.
    EXPECT_TRUE(std::filesystem::remove(tmp / name));
  }
}

// RenameFile appends a suffix by document kind (.PLT, .SUP, .NSP) and leaves dictionary names
// unchanged. A price file whose name lacks "price" in any letter case, such as Xrice.dbf, gets ""
// and is skipped.
TEST_F(PCAptekaTest, LocalNamesMarkTheKindAndSkipPriceFilesWithoutPrice) {
  const struct {
    const char* Name;
    zv::TFType Type;
    const char* Local;
  } cases[] = {
      {"price.dbf", zv::ftPrice, "price.dbf.PLT"},  {"MyPrice.DBF", zv::ftPrice, "MyPrice.DBF.PLT"},
      {"Xrice.dbf", zv::ftPrice, ""},               {"n123.dbf", zv::ftSupply, "n123.dbf.SUP"},
      {"otk.dbf", zv::ftOtkaz, "otk.dbf.NSP"},      {"dic.dbf", zv::ftDic, "dic.dbf"},
  };
  // Both the name and the case of its letters are kept in front of the suffix, as MyPrice.DBF.PLT
  // shows.
  for (const auto& c : cases) EXPECT_EQ(adapter.RenameFile(c.Name, c.Type), c.Local) << c.Name;
  // Both price names are picked up by the price mask; only one is taken.
  EXPECT_TRUE(zv::MatchesMask("price.dbf", adapter.getPriceMask()));
  // The price mask also matches Xrice.dbf, so it is RenameFile's empty result that leaves such a
  // file out, not the mask.
  EXPECT_TRUE(zv::MatchesMask("Xrice.dbf", adapter.getPriceMask()));
  // One extra letter before the extension no longer matches the price mask.
  EXPECT_FALSE(zv::MatchesMask("prices.dbf", adapter.getPriceMask()));
  // Supply masks match regardless of letter case: N123.DBF is picked up.
  EXPECT_TRUE(zv::MatchesMask("N123.DBF", adapter.getSupplyMask()));
  EXPECT_TRUE(zv::MatchesMask("otk.dbf", adapter.getOtkazMask()));
}

}  // namespace
}  // namespace zvtest
