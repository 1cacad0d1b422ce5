// FarmaCentr conversions: RAR price archives with an .xls read through
// LibreOffice, ZIP invoice archives with naklad.dbf, and what fails them.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/fileutil.h"
#include "common/formats.h"
#include "common/text.h"
#include "farmacentr_fixture.h"
#include "invoices_fixture.h"
#include "suppliers/farmacentr/farmacentr.h"
#include "support/rar4_writer.h"
#include "support/zip_writer.h"

namespace zvtest {
namespace {

namespace fs = std::filesystem;

// Bytes that no reader makes sense of, the same in every run.
std::string RandomBytes(size_t n) {
  // A fixed-seed xorshift generator, so the bytes are the same in every run: each step shifts the
  // state left 13, right 17 and left 5 with XOR, and the low byte of the state becomes the next
  // character.
  std::string out(n, '\0');
  uint32_t x = 2463534242u;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xFF);
  }
  return out;
}

// Each test converts with one adapter that lives as long as the test, so a second conversion in
// the same test shows whether state from the first one carries over.
class FarmaCentrTest : public InvoiceTest {
protected:
  void SetUp() override {
    InvoiceTest::SetUp();
    // This maps the invoice's AGENTID 4521 to department 3, which the supply packet shows as
    // DEP_ID 3; an AGENTID without a mapping, such as 77, fails the invoice.
    deps->Add("3=4521");
    Attach(adapter);
    // The adapter unpacks archives under work/archiv/, which WorkFolderGone checks and which the
    // DBF failure reasons name; Fetched files go to work/FC01/.
    adapter.Params().TmpDir = tmp / "work/";
  }

  // A fetched file in the supplier's folder of the working folder.
  std::string Fetched(const std::string& name, const std::string& bytes) {
    const std::string path = tmp / ("work/FC01/" + name);
    WriteFile(path, bytes);
    // This file time becomes the PRICELIST DATE of the packet, 15.03.2024 10:30:00.
    zv::SetFileDateTime(path, zv::EncodeDateTime(2024, 3, 15, 10, 30, 0));
    return path;
  }

  // The packet as UTF-8 text with "\n" line ends.
  std::string Packet() { return zv::ReplaceAll(zv::Cp1251ToUtf8(SavedPacket()), "\r\n", "\n"); }

  // The reason of the last failure logged for `file` (the log's last line).
  std::string Failure(const std::string& file) const {
    const std::string log = Log();
    const std::string head = "      файл " + file + " не обработан : ";
    // rfind takes the last failure for the name, because the case loops reuse one file name and
    // the log keeps the lines of the earlier cases.
    size_t at = log.rfind(head);
    // When no failure line is found, the whole log is returned so that the failed expectation
    // prints it.
    if (at == std::string::npos) return "(no failure line) " + log;
    // The reason runs to the end of the log, not to the next line end, so a reason that spans two
    // lines is kept whole; only one trailing line end is dropped.
    std::string reason = log.substr(at + head.size());
    if (reason.ends_with("\n")) reason.pop_back();
    return reason;
  }

  bool WorkFolderGone() const { return !fs::exists(tmp / "work/archiv"); }

  zv::TdmFarmaCentr adapter;
};

TEST_F(FarmaCentrTest, FilesAreFetchedByTheirMasksAndStoredUnderTheirKinds) {
  EXPECT_EQ(adapter.getPriceMask(), "*.rar");
  EXPECT_EQ(adapter.getSupplyMask(), "*.zip");
  EXPECT_EQ(adapter.getOtkazMask(), "Отказ*.txt");
  EXPECT_EQ(adapter.getDicMask(), "");
  // RenameFile appends the kind's suffix (.PLT, .SUP, .NSP) to the fetched name; a dictionary file
  // keeps its name.
  EXPECT_EQ(adapter.RenameFile("p.rar", zv::ftPrice), "p.rar.PLT");
  EXPECT_EQ(adapter.RenameFile("n.zip", zv::ftSupply), "n.zip.SUP");
  EXPECT_EQ(adapter.RenameFile("Отказ_12.txt", zv::ftOtkaz), "Отказ_12.txt.NSP");
  EXPECT_EQ(adapter.RenameFile("d.txt", zv::ftDic), "d.txt");
}

TEST_F(FarmaCentrTest, EachPriceArchiveBecomesAPacketOfItsOwnRows) {
  // The archive also holds a folder and a text file inside it; only the top-level .xls is read.
  const std::string full = Fetched("price.rar.PLT", Rar4Archive({{"docs", "", true},
                                                                  {"docs/about.txt", "about"},
                                                                  {"Прайс.xls", PriceSheet("full")}}));
  ASSERT_TRUE(adapter.ConvertPrice(full, "FC01")) << Log();
  // A101 has blank stock, price and date, so it gets QTTY 1000, an empty price element and no
  // VALID_DATE. Its name is cut to 120 letters, and each Cyrillic letter is 2 bytes in UTF-8, so
  // the substr takes 4 letters of "Бинт" plus 116 of "ы", which is 240 bytes. Grouped numbers such
  // as 1234.5 come out with a decimal comma.
  EXPECT_EQ(Packet(),
            "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
            "<PACKET TYPE=\"10\" NAME=\"Прайс-лист\" FROM=\"FC01\">\n"
            "  <PRICELIST DATE=\"15.03.2024 10:30:00\" NAME=\"FC01\">\n"
            "    <ITEM>\n"
            "      <CODE>A100</CODE>\n"
            "      <NAME>Аспирин Кардио таб. 100мг №28</NAME>\n"
            "      <VENDOR>Байер</VENDOR>\n"
            "      <COUNTRY>Германия</COUNTRY>\n"
            "      <QTTY>15</QTTY>\n"
            "      <VALID_DATE>01.03.2026</VALID_DATE>\n"
            "      <PRICES>\n"
            "        <Основная>123,45</Основная>\n"
            "      </PRICES>\n"
            "    </ITEM>\n"
            "    <ITEM>\n"
            "      <CODE>A101</CODE>\n"
            "      <NAME>" + LongName().substr(0, 4 * 2 + 116 * 2) + "</NAME>\n"
            "      <VENDOR/>\n"
            "      <COUNTRY>Россия</COUNTRY>\n"
            "      <QTTY>1000</QTTY>\n"
            "      <PRICES>\n"
            "        <Основная/>\n"
            "      </PRICES>\n"
            "    </ITEM>\n"
            "    <ITEM>\n"
            "      <CODE>A102</CODE>\n"
            "      <NAME>Вата</NAME>\n"
            "      <VENDOR>Фабрика</VENDOR>\n"
            "      <COUNTRY>Россия</COUNTRY>\n"
            "      <QTTY>0</QTTY>\n"
            "      <PRICES>\n"
            "        <Основная>1234,5</Основная>\n"
            "      </PRICES>\n"
            "    </ITEM>\n"
            "  </PRICELIST>\n"
            "</PACKET>\n");
  EXPECT_EQ(Log(), "");  // success writes no line
  EXPECT_TRUE(WorkFolderGone());

  // The next archive of the run: captions that are missing; none of the
  // first archive's rows or bindings remain.
  const std::string lacking = Fetched("price2.rar.PLT", Rar4Archive({{"Прайс2.XLS", PriceSheet("lacking")}}));
  ASSERT_TRUE(adapter.ConvertPrice(lacking, "FC01")) << Log();
  EXPECT_EQ(Packet(),
            "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
            "<PACKET TYPE=\"10\" NAME=\"Прайс-лист\" FROM=\"FC01\">\n"
            "  <PRICELIST DATE=\"15.03.2024 10:30:00\" NAME=\"FC01\">\n"
            "    <ITEM>\n"
            "      <CODE>B200</CODE>\n"
            "      <NAME>Йод</NAME>\n"
            "      <VENDOR>Завод</VENDOR>\n"
            "      <COUNTRY>Россия</COUNTRY>\n"
            "      <QTTY>1000</QTTY>\n"
            "      <PRICES>\n"
            "        <Основная/>\n"
            "      </PRICES>\n"
            "    </ITEM>\n"
            "    <ITEM>\n"
            "      <CODE>B201</CODE>\n"
            "      <NAME>Зелёнка</NAME>\n"
            "      <VENDOR>Завод</VENDOR>\n"
            "      <COUNTRY>Россия</COUNTRY>\n"
            "      <QTTY>1000</QTTY>\n"
            "      <PRICES>\n"
            "        <Основная/>\n"
            "      </PRICES>\n"
            "    </ITEM>\n"
            "  </PRICELIST>\n"
            "</PACKET>\n");
}

// What suppliers send as ".xls" and the office reads: the binary Excel
// format (the other tests), the XML spreadsheet of 2003 and an HTML table.
TEST_F(FarmaCentrTest, XmlAndHtmlSpreadsheetsNamedXlsAreRead) {
  const struct {
    const char* Fixture;
    const char* Code;
    const char* Name;
    const char* Qtty;
    const char* Price;
    const char* ValidDate;
  } cases[] = {
      {"price_xml2003.xls", "X300", "Ношпа таб. 40мг №24", "7", "215,3", "01.06.2027"},
      {"price_html.xls", "H400", "Валидол таб. 60мг №10", "12", "45,6", "01.02.2028"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Fixture);
    // These sheets come from the source tree, not from the office run in PriceSheet.
    const std::string sheet = ReadFile(std::string(ZV_SOURCE_DIR) + "/tests/suppliers/data/farmacentr/" + c.Fixture);
    // Each case writes over the same fetched name, and every conversion produces its own packet.
    const std::string file = Fetched("price.rar.PLT", Rar4Archive({{"Прайс.xls", sheet}}));
    ASSERT_TRUE(adapter.ConvertPrice(file, "FC01")) << Log();
    EXPECT_NE(Packet().find(std::string("    <ITEM>\n      <CODE>") + c.Code + "</CODE>\n      <NAME>" + c.Name +
                            "</NAME>\n"),
              std::string::npos)
        << Packet();
    EXPECT_NE(Packet().find(std::string("<QTTY>") + c.Qtty + "</QTTY>\n      <VALID_DATE>" + c.ValidDate +
                            "</VALID_DATE>\n      <PRICES>\n        <Основная>" + c.Price + "</Основная>"),
              std::string::npos)
        << Packet();
    // Searching again from just past the first <ITEM> finds nothing, so the packet holds exactly
    // one item.
    EXPECT_EQ(Packet().find("<ITEM>", Packet().find("<ITEM>") + 1), std::string::npos) << "one item only";
  }
}

TEST_F(FarmaCentrTest, PriceArchivesThatCannotBeReadFailWithTheirReason) {
  const std::string kNoCodeColumn = " В прайс-листе нет столбца \"iD_GOODS\" (код товара)";
  // A bit in one byte near the end of the 2000-byte entry is flipped; the reader reports it as a
  // CRC error of p.xls, as the expected reason shows.
  std::string damaged = Rar4Archive({{"p.xls", std::string(2000, 'd')}});
  damaged[damaged.size() - 500] ^= 1;
  const struct {
    const char* Name;
    std::string Archive;
    std::string Reason;
  } cases[] = {
      {"damaged", damaged, " Архив повреждён : Ошибка CRC данных элемента \"p.xls\""},
      {"a ZIP named .rar", ZipArchive({{"p.xls", "x"}}),
       " Архив повреждён : Ошибка чтения архива bad.rar.PLT: Unrecognized archive format"},
      {"spreadsheet in a folder", Rar4Archive({{"prices", "", true}, {"prices/p.xls", "x"}, {"p.txt", "x"}}),
       " В архиве нет файлов Прайс-листов"},
      {"empty archive", Rar4Archive({}), " В архиве нет файлов Прайс-листов"},
      {"no data row", Rar4Archive({{"p.xls", PriceSheet("nodata")}}),
       "Стартовая ячейка R2C1 содержит пустое значение.\r\nФайл: p.xls, строка: 2."},
      {"stock is no number", Rar4Archive({{"p.xls", PriceSheet("badqty")}}),
       "Ячейка R2C6 содержит неверное значение \"много\" для поля \"QTTY\". 'много' не является допустимым "
       "целым числом.\r\nФайл: p.xls, строка: 2."},
      {"price is no number", Rar4Archive({{"p.xls", PriceSheet("badprice")}}),
       "Ячейка R2C3 содержит неверное значение \"по запросу\" для поля \"PRICE\". 'по запросу' не является "
       "допустимым числом.\r\nФайл: p.xls, строка: 2."},
      {"row without a product code", Rar4Archive({{"p.xls", PriceSheet("nocode")}}),
       "Ячейка R3C2 не содержит кода товара для поля \"CODE\".\r\nФайл: p.xls, строка: 3."},
      // Letter case differs: every item would lack its code.
      {"code caption does not bind", Rar4Archive({{"p.xls", PriceSheet("wrongcase")}}), kNoCodeColumn},
      // What the office opens as text is still no price list.
      {"random bytes", Rar4Archive({{"price.xls", RandomBytes(20000)}}), kNoCodeColumn},
      {"plain text", Rar4Archive({{"price.xls", "просто текст\nещё строка, с запятой\n"}}), kNoCodeColumn},
      {"zero bytes", Rar4Archive({{"price.xls", ""}}), kNoCodeColumn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = Fetched("bad.rar.PLT", c.Archive);
    // Each failed conversion must also remove its unpack folder, or the next case could read files
    // left from the one before.
    EXPECT_FALSE(adapter.ConvertPrice(file, "FC01"));
    // The log writes the message's line break as a plain line end.
    EXPECT_EQ(Failure("bad.rar.PLT"), zv::ReplaceAll(c.Reason, "\r\n", "\n"));
    EXPECT_TRUE(WorkFolderGone());
  }
}

TEST_F(FarmaCentrTest, AnInvoiceArchiveBecomesASupplyPacket) {
  // The upper-case NAKLAD.DBF is found, and the extra readme.txt is ignored.
  const std::string file =
      Fetched("4521_123.zip.SUP", ZipArchive({{"NAKLAD.DBF", NakladTable(tmp, NakladLayout(), NakladLines())},
                                               {"readme.txt", "x"}}));
  ASSERT_TRUE(adapter.ConvertSupply(file, "FC01")) << Log();
  // KOL 2.5 becomes QTTY 2 and 3.5 becomes 4, which is halves rounded to even. From the values in
  // NakladLines, VPRICE comes from PRODCOST1, SPRICE from WONDCOST and REG_PRICE from PRICEREG1.
  // SERT_NUM joins SERTIF, " Ср.д " with SERTDAT, and " Орг. " with ORGAN, so the second line,
  // which has none of them, still gets " Ср.д  Орг. ". Numbers left empty in the DBF come out as
  // 0, and empty text comes out as an empty element.
  EXPECT_EQ(Packet(),
            "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
            "<PACKET TYPE=\"12\" ID=\"ФЦ-000123\" NAME=\"Электронная накладная\" FROM=\"FC01\">\n"
            "  <SUPPLY>\n"
            "    <INVOICE_NUM>ФЦ-000123</INVOICE_NUM>\n"
            "    <INVOICE_DATE>15.03.2024</INVOICE_DATE>\n"
            "    <DEP_ID>3</DEP_ID>\n"
            "    <ITEMS>\n"
            "      <ITEM>\n"
            "        <CODE>77001</CODE>\n"
            "        <NAME>Нурофен таб. п/о 200мг №10</NAME>\n"
            "        <VENDOR>Рекитт Бенкизер</VENDOR>\n"
            "        <COUNTRY>Великобритания</COUNTRY>\n"
            "        <QTTY>2</QTTY>\n"
            "        <VPRICE>98,7654</VPRICE>\n"
            "        <SPRICE>112,5</SPRICE>\n"
            "        <NDS>10</NDS>\n"
            "        <SNDSSUM>11,25</SNDSSUM>\n"
            "        <SERIA>S-2024/1</SERIA>\n"
            "        <VALID_DATE>31.01.2027</VALID_DATE>\n"
            "        <GTD>10130090/010124/0001234</GTD>\n"
            "        <SERT_NUM>РОСС GB.ФМ01.Д12345 Ср.д 31.12.2026 Орг. ООО \"Сертификат\"</SERT_NUM>\n"
            "        <VENDORBARCODE>5000158062450</VENDORBARCODE>\n"
            "        <ISGV>1</ISGV>\n"
            "        <REG_PRICE>120</REG_PRICE>\n"
            "      </ITEM>\n"
            "      <ITEM>\n"
            "        <CODE>77002</CODE>\n"
            "        <NAME>Бинт</NAME>\n"
            "        <VENDOR/>\n"
            "        <COUNTRY/>\n"
            "        <QTTY>4</QTTY>\n"
            "        <VPRICE>0</VPRICE>\n"
            "        <SPRICE>0</SPRICE>\n"
            "        <NDS/>\n"
            "        <SNDSSUM>0</SNDSSUM>\n"
            "        <SERIA/>\n"
            "        <VALID_DATE/>\n"
            "        <GTD/>\n"
            "        <SERT_NUM> Ср.д  Орг. </SERT_NUM>\n"
            "        <VENDORBARCODE/>\n"
            "        <ISGV/>\n"
            "        <REG_PRICE>0</REG_PRICE>\n"
            "      </ITEM>\n"
            "    </ITEMS>\n"
            "  </SUPPLY>\n"
            "</PACKET>\n");
  EXPECT_EQ(Log(), "");
  EXPECT_TRUE(WorkFolderGone());
}

TEST_F(FarmaCentrTest, InvoiceArchivesThatCannotBeReadFailWithTheirReason) {
  // This returns the supplier's layout minus one named column, to test a table that lacks a
  // required field.
  auto without = [](const char* column) {
    std::vector<zv::TDbfFieldDef> cols = NakladLayout();
    std::erase_if(cols, [&](const zv::TDbfFieldDef& d) { return d.Name == column; });
    return cols;
  };
  // KOL becomes a character column of width 20, while every other column keeps the supplier's
  // type.
  std::vector<zv::TDbfFieldDef> textKol = NakladLayout();
  for (auto& d : textKol)
    if (d.Name == "KOL") d = {"KOL", 'C', 20, 0};
  const std::string table = NakladTable(tmp, NakladLayout(), NakladLines());
  std::string damaged = ZipArchive({{"naklad.dbf", table}});
  // Bit 0x40 of the middle byte is flipped; only the prefix of the reason is checked, because the
  // reader's message depends on where the change lands.
  damaged[damaged.size() / 2] ^= 0x40;
  // naklad.dbf is unpacked into work/archiv/, so the DBF errors name that full path.
  const std::string work = tmp / "work/archiv/";
  const struct {
    const char* Name;
    std::string Archive;
    std::string Reason;
  } cases[] = {
      {"naklad.dbf in a folder", ZipArchive({{"doc/", ""}, {"doc/naklad.dbf", table}}),
       " В архиве отсутствует спецификация накладной"},
      {"empty archive", ZipArchive({}), " В архиве отсутствует спецификация накладной"},
      {"RAR archive named .zip", Rar4Archive({{"naklad.dbf", table}}), " В архиве отсутствует спецификация накладной"},
      {"damaged", damaged, "Ошибка разархивации : "},
      {"entry leaving the folder", ZipArchive({{"../naklad.dbf", table}}),
       "Ошибка разархивации : Элемент архива \"../naklad.dbf\" ведёт за пределы каталога распаковки"},
      {"missing column", ZipArchive({{"naklad.dbf", NakladTable(tmp, without("GNVLS"), {})}}),
       "В таблице DBF \"" + work + "naklad.dbf\" нет поля GNVLS"},
      {"column of another type", ZipArchive({{"naklad.dbf", NakladTable(tmp, textKol, {})}}),
       "Поле KOL таблицы DBF \"" + work + "naklad.dbf\" имеет тип C, а должно быть числовым"},
      {"unknown department", ZipArchive({{"naklad.dbf", NakladTable(tmp, NakladLayout(), {[](zv::TDbfWriter& w) {
                                                          // Only AGENTID is set, and no department is mapped
                                                          // to 77, so the table itself reads but the
                                                          // department lookup fails.
                                                          w.SetInteger("AGENTID", 77);
                                                        }})}}),
       "Не указан код отдела ТВ для внешнего кода : 77"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = Fetched("bad.zip.SUP", c.Archive);
    EXPECT_FALSE(adapter.ConvertSupply(file, "FC01"));
    // starts_with is used because several expected reasons are only the beginning of the logged
    // text.
    EXPECT_TRUE(Failure("bad.zip.SUP").starts_with(c.Reason)) << Failure("bad.zip.SUP");
    EXPECT_TRUE(WorkFolderGone());
    // The invoice table must not be left in the working folder's root either, for example by an
    // entry that tries to leave the unpack folder.
    EXPECT_FALSE(fs::exists(tmp / "work/naklad.dbf"));
  }
}

}  // namespace
}  // namespace zvtest
