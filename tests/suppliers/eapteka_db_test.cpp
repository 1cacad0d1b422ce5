// eApteka and the back-office database (embedded Firebird): the product
// dictionary through the load procedure, and the order statuses as CSV files.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/db/connect.h"
#include "common/fileutil.h"
#include "common/formats.h"
#include "common/logger.h"
#include "common/strlist.h"
#include "common/text.h"
#include "eapteka_fixture.h"
#include "suppliers/eapteka/eapteka.h"
#include "support/db_suite.h"
#include "support/log_text.h"
#include "support/tempdir.h"
#include "support/test_journal.h"
#include "support/testdb.h"

namespace zvtest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class EAptekaDbTest : public ConnectedDbSuite {
protected:
  // One database serves the whole suite: partner 1 named EAPTEKA carries code type 7, which is the
  // CODETYPE the loaded rows get, and medicine 10 has the barcode that dictionary row A1 links to.
  static void SetUpTestSuite() {
    db = new TestDb();
    db->InstallTivDbIni();
    db->AddOrganization(12, 3, true);
    db->AddPartner(1, "EAPTEKA", 7);
    db->Exec("insert into MEDICINE (MED_ID, NAME, BARCODE) values (10, 'Аспирин', '4600000000011')");
    OpenConnection();
  }

  // Runs before every test. The ini is installed again, and the log mark makes LogText see only
  // this test's lines. The status parameters are reset so that each test starts viewing from
  // 01.03.2024 with empty retry lists.
  void SetUp() override {
    db->InstallTivDbIni();
    FLogMark = StartTestLog();
    zv::TeSysParams& p = adapter.Params();
    p.Name = "eApteka";
    p.StatusDir = "status";
    p.Deps = std::make_shared<zv::TStringList>();
    // Department 5 maps to external code 6793. A party in department 6 is therefore outside the
    // export.
    p.Deps->Add("5=6793");
    p.StatusLastDT = std::make_shared<zv::TStringList>();
    p.StatusRetry = std::make_shared<zv::TStringList>();
    p.StatusLastDT->SetValue("eApteka", "01.03.2024 0:00:00");
  }
  // The clock is reset here so that a frozen clock from a status test does not carry over into the
  // next test.
  void TearDown() override {
    zv::SetClock({});
    zv::TLogger::Reset();
  }

  std::vector<std::string> LogLines() const { return LogLinesWithoutStamps(LogText()); }
  // Stamps are stripped first, and then the whole line must match, leading spaces included.
  bool Logged(const std::string& line) const {
    for (const auto& l : LogLines())
      if (l == line) return true;
    return false;
  }
  std::string LogText() const { return TestLogText(FLogMark); }

  // Writes a VFP table in the dictionary's layout into the temporary folder. Each record is an
  // array in column order, as Goods builds it.
  std::string Dictionary(const std::string& name, const json& records) {
    const std::string path = tmp / name;
    eapteka::WriteVfpTable(path,
                           "CODEPST C(15); NAME C(200); CNTR C(20); FIRM C(40); QNTPACK N(10,0); EAN13 C(13);"
                           " GDATE D; QNT N(10,0); PRICE N(10,0); QNTMIN N(10,0); NDS C(2); DATEMADE D",
                           records);
    return path;
  }

  std::string FLogMark;
  TempDir tmp;
  zv::TdmeApteka adapter;
};

// The fields run in the table's column order: code, name, country (CNTR), vendor (FIRM), pack
// quantity 1, EAN13, then empty dates and zero quantities, with NDS "10".
json Goods(const std::string& code, const std::string& name, const std::string& ean) {
  return json::array({code, name, "Германия", "Байер", 1, ean, nullptr, 0, 0, 0, "10", nullptr});
}

// There are four rows. A1's barcode matches medicine 10, so A1 is linked. A2's barcode matches
// nothing, so A2 is added but not linked. The code-less row is the one rejected. A3 has a
// 130-character name, which is stored cut to 120. That gives 4 rows, 3 added, 1 linked and 1
// error.
TEST_F(EAptekaDbTest, DictionaryRowsAreAddedAndLinkedByBarcodeAFailingRowCostsOnlyItself) {
  db->Exec("delete from EXT_MEDICINE");
  std::string longName;
  for (int i = 0; i < 130; ++i) longName += "Щ";
  const std::string file = Dictionary("price.dbf.DIC", json::array({Goods("A1", "Аспирин 500", "4600000000011"),
                                                                    Goods("A2", "Нурофен", "4600000000099"),
                                                                    Goods("", "Без кода", ""),
                                                                    Goods("A3", longName, "")}));
  // The load still reports success even though one row fails.
  ASSERT_TRUE(adapter.LoadDic(file, "EAPTEKA")) << LogText();

  // Rows before and after the rejected one are committed together.
  EXPECT_EQ(db->Scalar("select count(*) from EXT_MEDICINE where CODETYPE = 7"), "3");
  EXPECT_EQ(db->Scalar("select MED_ID from EXT_MEDICINE where SCODE = 'A1'"), "10");
  EXPECT_EQ(db->Scalar("select MED_ID from EXT_MEDICINE where SCODE = 'A2'"), "");
  EXPECT_EQ(db->Scalar("select char_length(MED_NAME) from EXT_MEDICINE where SCODE = 'A3'"), "120");
  EXPECT_EQ(db->Scalar("select VENDOR_NAME || '/' || COUNTRY_NAME from EXT_MEDICINE where SCODE = 'A2'"),
            "Байер/Германия");
  EXPECT_TRUE(Logged("   Привязано : A1=10 Аспирин")) << LogText();
  // EXY_CODE and MED_ID are blank because the rejected row has neither a code nor a link.
  EXPECT_TRUE(Logged("ВНИМАНИЕ! Есть ошибки загрузки товаров EXY_CODE= MED_ID=")) << LogText();
  EXPECT_TRUE(Logged("Выполнено."));
  EXPECT_TRUE(Logged(" Всего позиций справочника : 4 добавлено новых : 3 привязано товаров  : 1 ошибок : 1"));

  // Loaded again: nothing new, nothing linked anew.
  ASSERT_TRUE(adapter.LoadDic(file, "EAPTEKA"));
  // Rows already present are neither added nor linked again. The code-less row fails again and is
  // counted again.
  EXPECT_TRUE(Logged(" Всего позиций справочника : 4 добавлено новых : 0 привязано товаров  : 0 ошибок : 1"));
  // No write transaction is left open after the load.
  EXPECT_FALSE(zv::dmConnect->trWrite.Active());
}

TEST_F(EAptekaDbTest, EmptyOrUnreadableDictionary) {
  db->Exec("delete from EXT_MEDICINE");
  // A table with no records succeeds and logs all counts as zero.
  ASSERT_TRUE(adapter.LoadDic(Dictionary("empty.dbf.DIC", json::array()), "EAPTEKA"));
  EXPECT_TRUE(Logged(" Всего позиций справочника : 0 добавлено новых : 0 привязано товаров  : 0 ошибок : 0"));

  const std::string bad = tmp / "bad.dbf.DIC";
  WriteFile(bad, "this is no table");
  // A file that is not a table makes the load fail. An error is logged, no rows are written and no
  // transaction stays open.
  EXPECT_FALSE(adapter.LoadDic(bad, "EAPTEKA"));
  EXPECT_TRUE(Logged("ВНИМАНИЕ! Не выполнено.")) << LogText();
  EXPECT_NE(LogText().find("   ОШИБКА. Загрузка внешнего справочника :"), std::string::npos);
  EXPECT_EQ(db->Scalar("select count(*) from EXT_MEDICINE"), "0");
  EXPECT_FALSE(zv::dmConnect->trWrite.Active());
}

// --- Order statuses ---------------------------------------------------------------

// The back office's documents for one marketplace order at each stage.
class EAptekaStatusTest : public EAptekaDbTest {
protected:
  // The clock stands still at this time during the test (the log's file
  // follows the clock's day).
  static constexpr int kNow[] = {2024, 3, 9, 8, 0, 0};
  void SetUp() override {
    // The clock is frozen before the base SetUp, so the log the base SetUp starts already follows
    // the frozen day, and the new export time is always 09.03.2024 8:00:00.
    const zv::TDateTime now = zv::EncodeDateTime(kNow[0], kNow[1], kNow[2], kNow[3], kNow[4], kNow[5]);
    zv::SetClock([now] { return now; });
    EAptekaDbTest::SetUp();
    // DOCS is cleared last, after the tables whose rows use its document ids.
    for (const char* t : {"DOCLOG", "RESERVE", "DOCITEM", "ITEMS", "SUPPLY_INET_ORDER", "PARTIES", "DOCOPTIONS", "DOCS"})
      db->Exec(std::string("delete from ") + t);
    fs::create_directories(tmp / "eApteka");
    // Rows that wait are kept in the journal, as in a run.
    journal.emplace(journalDir / "journal.db");
  }
  // The journal is closed before the base teardown resets the logger and the clock.
  void TearDown() override {
    journal.reset();
    EAptekaDbTest::TearDown();
  }
  TempDir journalDir;
  std::optional<zvtest::TestJournal> journal;

  // A received invoice (party) of the order with `comment`; `created` a
  // timestamp literal. Returns the party's id.
  int Supply(const std::string& comment, const std::string& created, int status = 0, int dep = 5,
             const std::string& system = "еАптека самовывоз") {
    // One counter supplies DOC_ID, PART_ID and IID alike, so the id returned also works as the
    // item id that Reserve and Sell reference. The default department 5 and system "еАптека
    // самовывоз" are what the export picks up.
    const int id = ++FNextId;
    db->Exec("insert into DOCS (DOC_ID, DOCTYPE, DEP_ID, STATUS, CREATEDATE) values (" + std::to_string(id) +
             ", 1, " + std::to_string(dep) + ", " + std::to_string(status) + ", '" + created + "')");
    db->Exec("insert into DOCOPTIONS (DOC_ID, COMMENT) values (:A, :B)", {id, comment});
    db->Exec("insert into PARTIES (PART_ID, INVOICE_NUM) values (:A, 'INV')", {id});
    db->Exec("insert into SUPPLY_INET_ORDER (DOC_ID, INET_SYSTEM) values (:A, :B)", {id, system});
    db->Exec("insert into ITEMS (IID, PART_ID, MED_ID, RPRICE) values (:A, :A, 10, 150.5)", {id});
    return id;
  }
  // A reservation of the party's goods for the customer.
  int Reserve(int party, const std::string& comment, const std::string& closed, int status = 2) {
    const int id = ++FNextId;
    db->Exec("insert into DOCS (DOC_ID, DOCTYPE, DEP_ID, STATUS, CLOSEDATE) values (" + std::to_string(id) +
             ", 17, 5, " + std::to_string(status) + ", '" + closed + "')");
    db->Exec("insert into DOCITEM (DOC_ID, NUM, IID, FLOATQTTY) values (:A, 1, :B, 1)", {id, party});
    db->Exec("insert into RESERVE (DOC_ID, COMMENT) values (:A, :B)", {id, comment});
    return id;
  }
  // The sale is DOCTYPE 40 with quantity -1. It is tied to the reservation through BILL_ID, and
  // its CLOSEDATE becomes the time of the "sold" status.
  void Sell(int reserve, int party, const std::string& closed) {
    const int id = ++FNextId;
    db->Exec("insert into DOCS (DOC_ID, DOCTYPE, DEP_ID, STATUS, CLOSEDATE) values (" + std::to_string(id) +
             ", 40, 5, 2, '" + closed + "')");
    db->Exec("insert into DOCITEM (DOC_ID, NUM, IID, FLOATQTTY) values (:A, 1, :B, -1)", {id, party});
    db->Exec("update RESERVE set BILL_ID = :A where DOC_ID = :B", {id, reserve});
  }
  // A DOCLOG row with state 3 on the reservation gives the "returned" status (4) at that time.
  void Return(int reserve, const std::string& when) {
    db->Exec("insert into DOCLOG (DOC_ID, STATE, OPDATE) values (" + std::to_string(reserve) + ", 3, '" + when +
             "')");
  }

  // The status files go into the "status" subfolder named by StatusDir. The result is false
  // whenever no file was written, for example when nothing new was found.
  bool Export() { return adapter.PrepareDocStatus(tmp / "eApteka/"); }
  std::string StatusFile(const std::string& name) const { return tmp / ("eApteka/status/" + name); }
  std::vector<std::string> StatusFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp / "eApteka/status")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Ids start at 101 in each test, because every test gets a new fixture.
  int FNextId = 100;
};

// The status codes are 1 received, 2 reserved, 3 sold and 4 returned. Each is dated by the time of
// its own stage. Only the reservation comments of orders 3 and 4 carry an order number, so the
// number comes from the reservation once one exists.
TEST_F(EAptekaStatusTest, EachStatusOnceOneFilePerOrder) {
  const std::string old = "2024-02-01 09:00:00";
  // 1: received.
  Supply("№ #ORD-1# / пкт.: P-1 / +7900#INV-1#150,5руб", "2024-03-05 10:15:30");
  // 2: reserved.
  int p2 = Supply("№ #ORD-2# / пкт.: P-2 / +7900#INV-2#150,5руб", old);
  Reserve(p2, "INV-2#150,5руб", "2024-03-06 11:00:00");
  // 3: sold; the reservation's own change is older than the sale.
  int p3 = Supply("x", old);
  int r3 = Reserve(p3, "№ #4711# / тел. +7900#INV-3#99руб", old);
  Sell(r3, p3, "2024-03-07 12:30:00");
  // 4: returned.
  int p4 = Supply("y", old);
  int r4 = Reserve(p4, "INV-4#10руб", old, /*status=*/1);
  Return(r4, "2024-03-08 13:45:59");
  // Not this marketplace, not this department: never seen.
  Supply("INV-9#1руб", "2024-03-05 10:00:00", 0, 5, "другая система");
  Supply("INV-8#1руб", "2024-03-05 10:00:00", 0, 6);

  ASSERT_TRUE(Export()) << LogText();

  EXPECT_EQ(StatusFiles(), (std::vector<std::string>{
                               "export_status_20240305_1015_INV-1.csv", "export_status_20240306_1100_INV-2.csv",
                               "export_status_20240307_1230_INV-3.csv", "export_status_20240308_1345_INV-4.csv"}));
  // The name is export_status_, then the stage time as yyyymmdd_hhmm, then the order. The line
  // holds the order, the date, the status code and the full timestamp, ending in CRLF.
  EXPECT_EQ(ReadFile(StatusFile("export_status_20240305_1015_INV-1.csv")), "INV-1,2024-03-05,1,2024-03-05 10:15:30\r\n");
  EXPECT_EQ(ReadFile(StatusFile("export_status_20240306_1100_INV-2.csv")), "INV-2,2024-03-06,2,2024-03-06 11:00:00\r\n");
  EXPECT_EQ(ReadFile(StatusFile("export_status_20240307_1230_INV-3.csv")), "INV-3,2024-03-07,3,2024-03-07 12:30:00\r\n");
  EXPECT_EQ(ReadFile(StatusFile("export_status_20240308_1345_INV-4.csv")), "INV-4,2024-03-08,4,2024-03-08 13:45:59\r\n");

  for (const char* line : {"***Подготовка файлов статусов документов", "   Просмотр с : 01.03.2024 00:00:00",
                           "   Найдено изменившихся статусов : 4", "INV-1 : 05.03.2024 = 1", "INV-4 : 08.03.2024 = 4",
                           "   Подготовлено файлов статусов документов : 4", "   Ошибок : 0"})
    EXPECT_TRUE(Logged(line)) << line << "\n" << LogText();
  // The start time moves to the frozen clock's now, so the second run finds nothing.
  EXPECT_EQ(adapter.Params().StatusLastDT->Value("eApteka"), "09.03.2024 8:00:00");

  // The next run starts from there and finds nothing new.
  fs::remove_all(tmp / "eApteka/status");
  EXPECT_FALSE(Export());
  EXPECT_TRUE(StatusFiles().empty());
}

TEST_F(EAptekaStatusTest, OrderNumberTakenFromTheComment) {
  const struct {
    const char* Comment;
    const char* Order;  // "" : rejected
  } cases[] = {
      {"№ #ORD-1# / пкт.: P-1 / +7900#INV-1#150,5руб", "INV-1"},
      {"№ ## / пкт.: P-1 / +7900#INV-2#150,5руб", ""},  // no order part: four parts, the first is "№"
      {"INV-3#150,5руб", "INV-3"},
      {" INV-4 ##150руб", "INV-4"},
      {"#####", ""},
      {"../../etc/INV-5#1руб", ""},
      {"INV,6#1руб", ""},
  };
  // One minute apart, so every file has a name of its own.
  auto minute = [](size_t i) { return std::string(i < 10 ? "0" : "") + std::to_string(i); };
  // Parts are split on "#", and the number is the 4th of 5 parts or the 1st of 2. "№ #ORD-1# /
  // пкт.: P-1 / +7900#INV-1#150,5руб" gives "INV-1", and " INV-4 ##150руб" gives "INV-4" once
  // trimmed.
  for (size_t i = 0; i < std::size(cases); ++i) Supply(cases[i].Comment, "2024-03-05 10:" + minute(i) + ":00");
  ASSERT_TRUE(Export()) << LogText();
  std::vector<std::string> expected;
  for (size_t i = 0; i < std::size(cases); ++i)
    if (*cases[i].Order) expected.push_back("export_status_20240305_10" + minute(i) + "_" + cases[i].Order + ".csv");
  EXPECT_EQ(StatusFiles(), expected);
  EXPECT_TRUE(Logged("   Подготовлено файлов статусов документов : 3")) << LogText();
  // Each of the four rejected comments counts as one error.
  EXPECT_TRUE(Logged("   Ошибок : 4"));
  EXPECT_NE(LogText().find("   Ошибка : Номер заказа не определен (Указывается в комментарии 4-м(из 5)/1-м(из 2)), "
                           "Документ ИД :"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(tmp / "eApteka"));
  // The comment with "../../etc/" writes nothing outside the export folder.
  EXPECT_FALSE(fs::exists(tmp / "etc"));
}

// A status whose file cannot be written waits for the next run, which writes
// it alone: the time moves on, so the status that went out is not written
// again.
TEST_F(EAptekaStatusTest, UnwrittenStatusAloneIsWrittenOnTheNextRun) {
  const int first = Supply("INV-1#1руб", "2024-03-05 10:15:30");
  Supply("INV-2#1руб", "2024-03-06 11:00:00");
  // The earlier file cannot be written: a folder holds its name.
  fs::create_directories(StatusFile("export_status_20240305_1015_INV-1.csv"));
  EXPECT_TRUE(Export());
  EXPECT_TRUE(fs::exists(StatusFile("export_status_20240306_1100_INV-2.csv")));
  EXPECT_NE(LogText().find("   Ошибка : Документ ИД :" + std::to_string(first) + " :Ошибка записи файла "),
            std::string::npos)
      << LogText();
  EXPECT_TRUE(Logged("   Повтор при следующем запуске (попытка 1 из 10) : Документ ИД :" + std::to_string(first)));
  // The start time moves on even though a write failed. The failed status stays reachable through
  // the journal instead.
  EXPECT_EQ(adapter.Params().StatusLastDT->Value("eApteka"), "09.03.2024 8:00:00");
  // The waiting row keys the document id. Its value holds the previous start day and "#1", which
  // matches the logged attempt 1.
  EXPECT_EQ(journal->WaitingRows("eApteka", "eApteka"), std::vector<std::string>{std::to_string(first) + "=01.03.2024#1"});
  // No temporary file is left behind.
  for (const auto& name : StatusFiles()) EXPECT_FALSE(name.starts_with("$$$")) << name;

  // The later one went out; with the folder gone, the next run writes the
  // missing status and nothing else.
  fs::remove(StatusFile("export_status_20240306_1100_INV-2.csv"));
  fs::remove_all(StatusFile("export_status_20240305_1015_INV-1.csv"));
  // INV-2 was deleted, yet it is not written again, because the start time has passed it. Only the
  // journal's waiting row brings INV-1 back.
  EXPECT_TRUE(Export());
  EXPECT_EQ(StatusFiles(), std::vector<std::string>{"export_status_20240305_1015_INV-1.csv"});
  EXPECT_EQ(ReadFile(StatusFile("export_status_20240305_1015_INV-1.csv")), "INV-1,2024-03-05,1,2024-03-05 10:15:30\r\n");
  EXPECT_TRUE(Logged("   Выгружен повторно : Документ ИД :" + std::to_string(first)));
  // A status that is written successfully leaves the journal.
  EXPECT_TRUE(journal->WaitingRows("eApteka", "eApteka").empty());

  fs::remove(StatusFile("export_status_20240305_1015_INV-1.csv"));
  // With the retry done and the time moved on, a third run has nothing to write.
  EXPECT_FALSE(Export());
  EXPECT_TRUE(StatusFiles().empty());
}

// An order without a number in its comment waits too: once the comment is
// put right, its status goes out.
TEST_F(EAptekaStatusTest, StatusGoesOutOnceItsCommentIsPutRight) {
  const int id = Supply("№ ## / пкт.: P-1 / +7900#INV-7#150,5руб", "2024-03-05 10:15:30");
  // The rejected comment counts as an error, so no file is written and the export returns false.
  EXPECT_FALSE(Export());
  EXPECT_TRUE(Logged("   Ошибка : Номер заказа не определен (Указывается в комментарии 4-м(из 5)/1-м(из 2)), "
                     "Документ ИД :" + std::to_string(id)))
      << LogText();
  db->Exec("update DOCOPTIONS set COMMENT = :A where DOC_ID = :B", {std::string("INV-7#150,5руб"), id});
  EXPECT_TRUE(Export());
  EXPECT_EQ(StatusFiles(), std::vector<std::string>{"export_status_20240305_1015_INV-7.csv"});
  // Once the status goes out, no retry entry remains.
  EXPECT_TRUE(adapter.Params().StatusRetry->Empty());
}

TEST_F(EAptekaStatusTest, NothingFoundStillMovesTheTimeOnABadTimeDoesNot) {
  EXPECT_FALSE(Export());
  EXPECT_TRUE(StatusFiles().empty());
  EXPECT_TRUE(Logged("   Найдено изменившихся статусов : 0"));
  // When nothing is found, no error-count line is logged at all.
  EXPECT_FALSE(Logged("   Ошибок : 0"));
  EXPECT_EQ(adapter.Params().StatusLastDT->Value("eApteka"), "09.03.2024 8:00:00");

  adapter.Params().StatusLastDT->SetValue("eApteka", "вчера");
  // A start time that cannot be parsed throws, and the stored value is left as it was.
  EXPECT_THROW(Export(), zv::Exception);
  EXPECT_EQ(adapter.Params().StatusLastDT->Value("eApteka"), "вчера");
}

}  // namespace
}  // namespace zvtest
