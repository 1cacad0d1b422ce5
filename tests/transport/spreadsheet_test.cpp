// Spreadsheets read through LibreOffice: header and data rows of one
// conversion, cell texts as shown under the Russian locale, the fields'
// conversions and the failure messages. The .xls fixtures are written by
// LibreOffice itself, once for the suite (every conversion costs seconds).
#include <gtest/gtest.h>

#include <dirent.h>

#include <filesystem>

#include "common/errors.h"
#include "common/fileutil.h"
#include "support/office_files.h"
#include "support/tempdir.h"
#include "transport/spreadsheet.h"

namespace zvtest {
namespace {

namespace fs = std::filesystem;

struct Row {
  std::string CODE;
  std::string NAME;
  std::optional<double> SUM;
  std::string DAY;
  std::optional<int32_t> COUNT;
};

constexpr zv::TRecField<Row> kFields[] = {
    {"CODE", &Row::CODE, 100},
    {"NAME", &Row::NAME, 100},
    {"SUM", &Row::SUM},
    {"DAY", &Row::DAY, 10},
    {"COUNT", &Row::COUNT},
};

const std::string kLongCaption(130, 'L');
const std::string kLongValue = [] {
  std::string s;
  for (int i = 0; i < 300; ++i) s += "з";
  return s;
}();

// Row 1 captions (F empty, so G is not a header column); rows 2 and 3 data;
// row 4 has no code, so row 5 lies below the gap. Columns H and I hold a
// whole number in row 2 ("12,00" in I) and what no whole number is in row 3.
std::vector<std::vector<SheetCell>> Sheet() {
  return {
      {Text("iD_GOODS"), Text("Наименован"), Text("Сумма"), Text("Дата"), Text(kLongCaption), Blank(),
       Text("После пропуска"), Text("Количество"), Text("Упаковка")},
      {Text("1001"), Text("  Аспирин\u2010С  "), Number("1234.5", "grouped2"), Date("2025-03-01"), Text(kLongValue),
       Blank(), Text("x"), Number("7"), Number("12", "grouped2")},
      {Text("1002"), Text("Тест, \"кавычки\""), Number("12"), Blank(), Blank(), Blank(), Blank(), Text("семь"),
       Number("2.5")},
      {Blank(), Text("пропуск")},
      {Text("1004"), Text("под пропуском")},
  };
}

class SpreadsheetTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    WriteFile(Folder() + "Прайс лист.fods", FodsDocument(Sheet()));
    WriteFile(*dir / "broken.xls", std::string("PK\x03\x04") + " not a workbook");
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  void TearDown() override { zv::OfficeSettings() = zv::TOfficeSettings(); }

  // A folder with Cyrillic letters and blanks in its path.
  static std::string Folder() { return *dir / "Прайс листы 2025/"; }

  static TempDir* dir;
};

TempDir* SpreadsheetTest::dir = nullptr;

TEST_F(SpreadsheetTest, HeaderAndRowsComeFromOneReadingOfTheSheetAsShown) {
  // Every test runs in a process of its own: only this one needs the .xls.
  ConvertWithOffice({Folder() + "Прайс лист.fods"}, Folder(), "xls");
  for (const char* name : {"Прайс лист.xls", "Прайс лист.fods"}) {
    SCOPED_TRACE(name);
    zv::TSpreadsheet sheet(Folder() + name);
    std::vector<zv::TSheetHeader> header;
    zv::OpenOfficeReadHeader(sheet, header);
    ASSERT_EQ(header.size(), 5u);
    EXPECT_EQ(header[0].FName, "iD_GOODS");
    EXPECT_EQ(header[0].FValue, "1001");
    EXPECT_EQ(header[1].FValue, "  Аспирин\u2010С  ");  // the header keeps the text as it is
    EXPECT_EQ(header[2].FValue, "1\u00A0234,50");
    EXPECT_EQ(header[3].FValue, "01.03.2025");
    EXPECT_EQ(header[4].FName, kLongCaption.substr(0, 100));
    EXPECT_EQ(header[4].FValue, kLongValue.substr(0, 255 * 2));  // 255 two-byte letters

    zv::TRecordTable<Row> table(kFields);
    table.Tags() = {1, 2, 3, 4, 0};
    std::vector<std::pair<int, int>> progress;
    zv::OpenOfficeToDataSet(sheet, table, 1, 0, [&](int count, int i) { progress.emplace_back(count, i); });
    ASSERT_EQ(table.Records.size(), 2u);
    const Row& a = table.Records[0];
    EXPECT_EQ(a.CODE, "1001");
    EXPECT_EQ(a.NAME, "  Аспирин С");  // leading blanks stay, the hyphen is a blank
    EXPECT_EQ(a.SUM, 1234.5);
    EXPECT_EQ(a.DAY, "01.03.2025");
    EXPECT_FALSE(a.COUNT.has_value());  // not bound
    const Row& b = table.Records[1];
    EXPECT_EQ(b.NAME, "Тест, \"кавычки\"");
    EXPECT_EQ(b.SUM, 12);
    EXPECT_EQ(b.DAY, "");
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{2, 0}, {2, 1}}));

    // The same reading serves further tables: a cell the whole-number field
    // cannot take (a word, a fraction) fails its row; the rows stored before stay.
    struct WholeCase {
      int Column;
      int32_t Row2;
      std::string Refused;  // the text of row 3, named in the message
    };
    for (const WholeCase& c : {WholeCase{8, 7, "семь"}, WholeCase{9, 12, "2,5"}}) {
      SCOPED_TRACE(c.Refused);
      zv::TRecordTable<Row> counts(kFields);
      counts.Tags() = {1, 0, 0, 0, c.Column};
      try {
        zv::OpenOfficeToDataSet(sheet, counts, 1, 0, nullptr);
        ADD_FAILURE() << "accepted";
      } catch (const zv::Exception& e) {
        EXPECT_EQ(e.Message(), "Ячейка R3C" + std::to_string(c.Column) + " содержит неверное значение \"" +
                                   c.Refused + "\" для поля \"COUNT\". '" + c.Refused +
                                   "' не является допустимым целым числом.\r\nФайл: " + std::string(name) +
                                   ", строка: 3.");
      }
      ASSERT_EQ(counts.Records.size(), 1u);
      EXPECT_EQ(counts.Records[0].COUNT, c.Row2);
    }

    // Below the gap: the start cell is empty.
    zv::TRecordTable<Row> rest(kFields);
    rest.Tags() = {1, 2, 0, 0, 0};
    try {
      zv::OpenOfficeToDataSet(sheet, rest, 3, 0, nullptr);
      ADD_FAILURE() << "accepted";
    } catch (const zv::Exception& e) {
      EXPECT_EQ(e.Message(), "Стартовая ячейка R4C1 содержит пустое значение.\r\nФайл: " + std::string(name) +
                                 ", строка: 4.");
    }
    EXPECT_TRUE(rest.Records.empty());
  }
}

TEST_F(SpreadsheetTest, AFileTheOfficeCannotLoadIsReportedWithItsPath) {
  zv::TSpreadsheet sheet(*dir / "broken.xls");
  std::vector<zv::TSheetHeader> header;
  try {
    zv::OpenOfficeReadHeader(sheet, header);
    FAIL() << "accepted";
  } catch (const zv::Exception& e) {
    EXPECT_EQ(e.Message(),
              "Ошибка разбора файла " + *dir / "broken.xls" + " строка :\r\nНе удается открыть документ OpenOffice\\Calc");
  }
  EXPECT_TRUE(header.empty());
}

TEST_F(SpreadsheetTest, WithoutTheOfficeAWarningSaysItIsNotInstalled) {
  zv::OfficeSettings().Program = *dir / "no-such-office";
  zv::TSpreadsheet sheet(Folder() + "Прайс лист.fods");
  zv::TRecordTable<Row> table(kFields);
  try {
    zv::OpenOfficeToDataSet(sheet, table, 1, 0, nullptr);
    FAIL() << "accepted";
  } catch (const zv::EWarning& e) {
    EXPECT_EQ(e.Message(), "Пакет OpenOffice/LibreOffice не установлен..\r\nФайл: Прайс лист.fods, строка: 2.");
  }
}

// The conversion is read row by row from its file as the rows are asked for
// (an office stand-in hands over the text as it is): quoted cells across line
// ends and with doubled quotes, rows ending in CR LF or LF, the byte-order
// mark; a row asked for again after later ones were read comes back alike,
// and the conversion's folder goes with the sheet.
TEST_F(SpreadsheetTest, RowsAreReadFromTheConversionInTurn) {
  const std::string work = *dir / "office-rows";
  zv::ForceDirEx(work);
  zv::OfficeSettings().TempDir = work;
  const std::string office = *dir / "copy-office.sh";
  WriteFile(office,
            "#!/bin/sh\nout=\nwhile [ $# -gt 1 ]; do [ \"$1\" = --outdir ] && out=$2; shift; done\n"
            "mkdir -p \"$out\" && cp \"$1\" \"$out/sheet.csv\"\n");
  fs::permissions(office, fs::perms::owner_all);
  zv::OfficeSettings().Program = office;
  std::string csv = "\xEF\xBB\xBF" "code,name\r\n\"1\",\"две\r\nстроки\"\n2,\"\"\"в кавычках\"\"\",\n";
  for (int i = 3; i <= 1000; ++i) csv += std::to_string(i) + ",строка " + std::to_string(i) + "\n";
  WriteFile(*dir / "rows.xls", csv);
  {
    zv::TSpreadsheet sheet(*dir / "rows.xls");
    EXPECT_EQ(sheet.CellText(0, 0), "code");
    EXPECT_EQ(sheet.CellText(1, 1), "две\r\nстроки");
    EXPECT_EQ(sheet.CellText(2, 1), "\"в кавычках\"");
    EXPECT_EQ(sheet.CellText(2, 2), "");
    EXPECT_EQ(sheet.CellText(2, 3), "");
    EXPECT_EQ(sheet.CellText(1000, 1), "строка 1000");
    EXPECT_EQ(sheet.CellText(1001, 0), "");
    EXPECT_EQ(sheet.CellText(1, 0), "1");  // read again from the top
    EXPECT_EQ(sheet.RowCount(), 1001);
    EXPECT_EQ(sheet.CellText(500, 1), "строка 500");
    EXPECT_FALSE(fs::is_empty(work));  // the conversion stays while the sheet is read
  }
  EXPECT_TRUE(fs::is_empty(work));
}

// Processes whose command line mentions `text`.
std::vector<std::string> ProcessesMentioning(const std::string& text) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string pid = e.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmd;
    try {
      cmd = ReadFile(e.path().string() + "/cmdline");
    } catch (...) {
      continue;
    }
    if (cmd.find(text) != std::string::npos) found.push_back(pid);
  }
  return found;
}

TEST_F(SpreadsheetTest, AConversionOverItsTimeIsEndedWithEverythingItStarted) {
  const std::string work = *dir / "office-work";
  zv::ForceDirEx(work);
  zv::OfficeSettings().TempDir = work;
  // A warm office can start and convert a small sheet within a second; a
  // sheet of 200,000 rows it cannot.
  zv::OfficeSettings().TimeoutSec = 1;
  std::vector<std::vector<SheetCell>> rows(200000, {Text("Анальгин таб. 500мг №10"), Number("12.5"), Number("7")});
  WriteFile(Folder() + "Большой прайс.fods", FodsDocument(rows));
  zv::TSpreadsheet sheet(Folder() + "Большой прайс.fods");
  try {
    sheet.CellText(0, 0);
    FAIL() << "finished in time";
  } catch (const zv::Exception& e) {
    EXPECT_EQ(e.Message(),
              "Чтение файла " + Folder() + "Большой прайс.fods через LibreOffice не завершилось за 1 с и прервано");
  }
  EXPECT_TRUE(fs::is_empty(work));
  EXPECT_EQ(ProcessesMentioning(work), std::vector<std::string>{});
}

}  // namespace
}  // namespace zvtest
