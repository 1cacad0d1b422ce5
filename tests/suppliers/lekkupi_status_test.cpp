// LekKupi status export against the embedded back-office database: documents
// of the slot's departments changed since the last export become one-line
// status files in the supplier's status folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "common/cmdline.h"
#include "common/db/connect.h"
#include "common/fileutil.h"
#include "common/formats.h"
#include "common/logger.h"
#include "common/strlist.h"
#include "common/text.h"
#include "exchange/exchange_base.h"
#include "exchange/slot_failure.h"
#include "suppliers/lekkupi/lekkupi.h"
#include "suppliers/slot_table.h"
#include "support/db_suite.h"
#include "support/e2e_setup.h"
#include "support/full_disk.h"
#include "support/log_text.h"
#include "support/tempdir.h"
#include "support/test_journal.h"
#include "support/testdb.h"

namespace zvtest {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using zv::TVarValue;

constexpr const char* kSlot = "LEKKUPI.RU";
// The last export stored before every test: the changes below come after it.
constexpr const char* kLastExport = "01.03.2024 12:00:00";

TVarValue At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return TVarValue::DateTime(zv::EncodeDateTime(y, mo, d, h, mi, s));
}

// Rows of the back office, each test in departments of its own.
class Docs {
public:
  explicit Docs(TestDb& db) : FDb(db) {}
  // A party of goods delivered for an order of `inetSystem`.
  void Party(int64_t partId, const std::string& invoiceNum, const TVarValue& invoiceDate, const std::string& orderNum,
             const std::string& inetSystem = kSlot) {
    FDb.Exec("insert into PARTIES (PART_ID, INVOICE_NUM, INVOICE_DATE) values (:A, :B, :C)",
             {partId, invoiceNum, invoiceDate});
    FDb.Exec("insert into SUPPLY_INET_ORDER (DOC_ID, INET_SYSTEM, ORDER_NUM) values (:A, :B, :C)",
             {partId, inetSystem, orderNum});
  }
  void Item(int64_t iid, int64_t partId, int medId, const TVarValue& price) {
    FDb.Exec("insert into ITEMS (IID, PART_ID, MED_ID, RPRICE) values (:A, :B, :C, :D)", {iid, partId, medId, price});
  }
  // A document changed at `changed` (one DOC_LOG row each).
  void Doc(int64_t docId, int docType, std::optional<int> subType, int dep, int status, const TVarValue& created,
           const TVarValue& closed, const std::vector<TVarValue>& changed) {
    FDb.Exec("insert into DOCS (DOC_ID, DOCTYPE, SUBTYPE, DEP_ID, STATUS, CREATEDATE, CLOSEDATE) "
             "values (:A, :B, :C, :D, :E, :F, :G)",
             {docId, docType, subType ? TVarValue(*subType) : TVarValue(), dep, status, created, closed});
    for (const TVarValue& t : changed)
      FDb.Exec("insert into DOC_LOG (DOC_ID, LCHANGE_TIME) values (:A, :B)", {docId, t});
  }
  void Line(int64_t docId, int num, int64_t iid, double qty) {
    FDb.Exec("insert into DOCITEM (DOC_ID, NUM, IID, FLOATQTTY) values (:A, :B, :C, :D)", {docId, num, iid, qty});
  }

private:
  TestDb& FDb;
};

class LekKupiStatusTest : public ConnectedDbSuite {
protected:
  static void SetUpTestSuite() {
    db = new TestDb();
    db->InstallTivDbIni();
    db->AddOrganization(12, 3, true);
    OpenConnection();
  }

  void SetUp() override {
    db->InstallTivDbIni();
    logMark = StartTestLog();
    zv::TeSysParams& p = adapter.Params();
    p.Name = kSlot;
    p.TmpDir = work.Path();
    p.StatusDir = "status";
    p.Deps = std::make_shared<zv::TStringList>();
    p.Suppliers = std::make_shared<zv::TStringList>();
    p.Suppliers->Add("lekkupi=LK01");
    p.StatusLastDT = std::make_shared<zv::TStringList>();
    p.StatusRetry = std::make_shared<zv::TStringList>();
    p.StatusLastDT->SetValue("lekkupi", kLastExport);
    // Rows that wait are kept in the journal, as in a run (beside the
    // working folder, which some tests count).
    journal.emplace(journalDir / "journal.db");
  }
  void TearDown() override {
    journal.reset();
    zv::TLogger::Reset();
  }
  TempDir journalDir;
  std::optional<zvtest::TestJournal> journal;

  // This test's log lines, time stamps removed.
  Lines Log() const { return LogLinesWithoutStamps(TestLogText(logMark)); }

  void Departments(const Lines& ids) {
    for (const std::string& id : ids) adapter.Params().Deps->Add(id + "=x");
  }
  bool Export() { return adapter.PrepareDocStatus(work / "lekkupi/"); }
  std::string StatusDir() const { return work / "lekkupi/status/"; }
  std::string LastExport() { return adapter.Params().StatusLastDT->Value("lekkupi"); }
  // A status file as UTF-8 text.
  std::string Status(const std::string& name) const { return zv::Cp1251ToUtf8(ReadFile(StatusDir() + name)); }

  // A document of the department `dep` (the slot's one) with `lines` lines,
  // changed since the last export, for the order `order`.
  void ChangedDocument(int64_t id, int dep, const std::string& order, int lines = 1) {
    docs.Party(id, "N", At(2024, 3, 5), order);
    docs.Item(id, id, 1, zv::TBcd{100, 2});
    docs.Doc(id, 1, 4, dep, 2, At(2024, 3, 5, 10, 15), TVarValue(), {At(2024, 3, 8)});
    for (int n = 1; n <= lines; ++n) docs.Line(id, n, id, n);
    Departments({std::to_string(dep)});
  }

  // The slot's record for a run through the framework from the folder
  // source `ext`, with one document of department `dep` changed since the
  // last export.
  zv::TeSysParams FolderSlot(int64_t id, int dep, const std::string& order, const TempDir& ext,
                             const TempDir& mailbox) {
    ChangedDocument(id, dep, order);
    zv::TeSysParams p = adapter.Params();
    p.Enabled = true;
    p.doStatus = true;
    p.SourceType = zv::stDir;
    p.ExtDir = ext.Path();
    p.LocalDir = mailbox.Path();
    p.TrashDir = mailbox / "Trash/";
    p.ErrorDir = mailbox / "ERR/";
    return p;
  }

  TempDir work;
  zv::TdmLekKupi adapter;
  Docs docs{*db};
  std::string logMark;
};

// Each status once: the arrival of a three-line order (three files told apart
// by the line number), its posting at midnight, a sale of 2 stored as -2.
// Documents that are open, of other departments, unchanged since the last
// export, of a sale of another kind or of another marketplace give nothing.
TEST_F(LekKupiStatusTest, EveryStatusGivesOneFilePerLine) {
  docs.Party(1001, "НК-15", At(2024, 3, 5), "A-77");
  docs.Item(1, 1001, 501, zv::TBcd{12350, 2});
  docs.Item(2, 1001, 502, zv::TBcd{1000, 2});
  docs.Item(3, 1001, 503, zv::TBcd{99, 2});
  // Arrival, changed twice since the last export.
  docs.Doc(1001, 1, 4, 10, 2, At(2024, 3, 5, 10, 15, 30), TVarValue(), {At(2024, 3, 5, 10, 16), At(2024, 3, 5, 11)});
  docs.Line(1001, 1, 1, 1);
  docs.Line(1001, 2, 2, 3);
  docs.Line(1001, 3, 3, 12);
  docs.Doc(1002, 1, std::nullopt, 11, 2, At(2024, 3, 5, 12), At(2024, 3, 6), {At(2024, 3, 6, 9)});
  docs.Line(1002, 1, 1, 1);
  docs.Doc(1003, 40, 40, 10, 2, At(2024, 3, 7, 8), At(2024, 3, 7, 8, 5, 9), {At(2024, 3, 7, 8, 5, 9)});
  docs.Line(1003, 1, 1, -2);
  // Nothing to say about these.
  docs.Doc(1004, 40, 40, 10, 0, At(2024, 3, 7, 9), TVarValue(), {At(2024, 3, 7, 9)});  // open
  docs.Line(1004, 1, 2, -1);
  docs.Doc(1005, 40, 40, 99, 2, At(2024, 3, 7, 9), At(2024, 3, 7, 9), {At(2024, 3, 7, 9)});  // other department
  docs.Line(1005, 1, 2, -1);
  docs.Doc(1006, 40, 40, 10, 2, At(2024, 2, 7, 9), At(2024, 2, 7, 9), {At(2024, 2, 7, 9)});  // before the last export
  docs.Line(1006, 1, 2, -1);
  docs.Doc(1007, 40, 1, 10, 2, At(2024, 3, 7, 9), At(2024, 3, 7, 9), {At(2024, 3, 7, 9)});  // another kind of sale
  docs.Line(1007, 1, 2, -1);
  docs.Party(1008, "EA-1", At(2024, 3, 5), "E-1", "еАптека самовывоз");
  docs.Item(8, 1008, 508, zv::TBcd{500, 2});
  docs.Doc(1009, 40, 40, 10, 2, At(2024, 3, 7, 9), At(2024, 3, 7, 9), {At(2024, 3, 7, 9)});  // another marketplace
  docs.Line(1009, 1, 8, -1);
  Departments({"10", "11"});

  const zv::TDateTime before = zv::IncSecond(zv::Now(), -1);
  EXPECT_TRUE(Export());
  EXPECT_EQ(FilesIn(StatusDir()), (Lines{"202403051015_A-77_1001_1.csv", "202403051015_A-77_1001_2.csv",
                                         "202403051015_A-77_1001_3.csv", "202403060000_A-77_1002_1.csv",
                                         "202403070805_A-77_1003_1.csv"}));
  EXPECT_EQ(Status("202403051015_A-77_1001_1.csv"), "НК-15;05.03.2024;501;1;123.5;1;05.03.2024 10:15:30\r\n");
  EXPECT_EQ(Status("202403051015_A-77_1001_2.csv"), "НК-15;05.03.2024;502;3;10;1;05.03.2024 10:15:30\r\n");
  EXPECT_EQ(Status("202403051015_A-77_1001_3.csv"), "НК-15;05.03.2024;503;12;0.99;1;05.03.2024 10:15:30\r\n");
  EXPECT_EQ(Status("202403060000_A-77_1002_1.csv"), "НК-15;05.03.2024;501;1;123.5;2;06.03.2024\r\n");
  EXPECT_EQ(Status("202403070805_A-77_1003_1.csv"), "НК-15;05.03.2024;501;2;123.5;3;07.03.2024 8:05:09\r\n");
  // Windows-1251 on disk.
  EXPECT_EQ(ReadFile(StatusDir() + "202403070805_A-77_1003_1.csv").substr(0, 6), "\xCD\xCA-15;");

  EXPECT_EQ(Log(), (Lines{"***Подготовка файлов статусов документов", "   Просмотр с : 01.03.2024 12:00:00",
                          "   Найдено изменившихся статусов : 5",
                          "   Подготовлено файлов статусов документов : 5", "   Ошибок : 0",
                          "   Статус 1 : 3, Статус 2 : 1, Статус 3 : 1"}));
  const zv::TDateTime moved = zv::StrToDateTime(LastExport());
  EXPECT_GE(zv::CompareDateTime(moved, before), 0) << LastExport();
  EXPECT_LE(zv::CompareDateTime(moved, zv::Now()), 0) << LastExport();
}

// How the values of one line are written: an empty value at the start adds no
// separator, a whole price has no decimals, a date at midnight no time.
struct LineCase {
  const char* Name;
  std::string InvoiceNum;
  bool InvoiceDate;
  int64_t PriceCents;
  TVarValue Created;
  std::string Expected;
};

class LekKupiLineTest : public LekKupiStatusTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LekKupiLineTest, LineHoldsTheValues) {
  const LineCase& c = GetParam();
  static int next = 0;
  const int64_t id = 2000 + 10 * ++next;  // documents and departments of this case
  const int dep = static_cast<int>(id);
  docs.Party(id, c.InvoiceNum, c.InvoiceDate ? At(2024, 3, 5) : TVarValue(), "B-1");
  docs.Item(id, id, 777, zv::TBcd{c.PriceCents, 2});
  docs.Doc(id, 1, 4, dep, 2, c.Created, TVarValue(), {At(2024, 3, 8)});
  docs.Line(id, 1, id, 4);
  Departments({std::to_string(dep)});
  EXPECT_TRUE(Export());
  const Lines files = FilesIn(StatusDir());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(Status(files[0]), c.Expected + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LekKupiLineTest,
    ::testing::Values(LineCase{"Full", "N-1", true, 12350, At(2024, 3, 5, 9, 7, 5), "N-1;05.03.2024;777;4;123.5;1;05.03.2024 9:07:05"},
                      LineCase{"EmptyInvoiceNumber", "", true, 12350, At(2024, 3, 5, 9, 7, 5), "05.03.2024;777;4;123.5;1;05.03.2024 9:07:05"},
                      LineCase{"NoInvoiceNumberNorDate", "", false, 12350, At(2024, 3, 5, 9, 7, 5), "777;4;123.5;1;05.03.2024 9:07:05"},
                      LineCase{"WholePrice", "N-1", true, 100000, At(2024, 3, 5, 9, 7, 5), "N-1;05.03.2024;777;4;1000;1;05.03.2024 9:07:05"},
                      LineCase{"Midnight", "N-1", true, 12350, At(2024, 3, 5), "N-1;05.03.2024;777;4;123.5;1;05.03.2024"}),
    [](const auto& info) { return std::string(info.param.Name); });

// No changes: no files, no count lines, false, and the time still moves on.
TEST_F(LekKupiStatusTest, NoChangesWriteNothingButMoveTheTime) {
  Departments({"3000"});
  const zv::TDateTime before = zv::IncSecond(zv::Now(), -1);
  EXPECT_FALSE(Export());
  EXPECT_EQ(FilesIn(StatusDir()), Lines{});
  EXPECT_EQ(Log(), (Lines{"***Подготовка файлов статусов документов", "   Просмотр с : 01.03.2024 12:00:00",
                          "   Найдено изменившихся статусов : 0"}));
  EXPECT_GE(zv::CompareDateTime(zv::StrToDateTime(LastExport()), before), 0) << LastExport();
}

// Order numbers with characters a file name cannot hold: every file lands in
// the status folder, the characters replaced by "_".
TEST_F(LekKupiStatusTest, HostileOrderNumberStaysInTheFolder) {
  const std::vector<std::pair<std::string, std::string>> orders = {
      {"../../x", ".._.._x"}, {"/etc/passwd", "_etc_passwd"}, {"a\\b:c*d?\"<>|", "a_b_c_d_____"},
      {"..", ".."},           {"tab\tnl\n", "tab_nl_"}};
  int64_t id = 3100;
  Lines expected;
  for (const auto& [order, inName] : orders) {
    ++id;
    docs.Party(id, "N", At(2024, 3, 5), order);
    docs.Item(id, id, 1, zv::TBcd{100, 2});
    docs.Doc(id, 1, 4, 3100, 2, At(2024, 3, 5, 10, 15), TVarValue(), {At(2024, 3, 8)});
    docs.Line(id, 1, id, 1);
    expected.push_back("202403051015_" + inName + "_" + std::to_string(id) + "_1.csv");
  }
  Departments({"3100"});
  EXPECT_TRUE(Export());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FilesIn(StatusDir()), expected);
  // Nothing anywhere else below the working folder.
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(work.Path()))
    if (e.is_regular_file()) ++files;
  EXPECT_EQ(files, orders.size());
}

// A line whose file cannot be written (a folder stands under its name) is
// counted, logged and kept for the next run; the time moves on. The next run
// writes that line alone, not the one that went out, and the run after it
// nothing.
TEST_F(LekKupiStatusTest, UnwrittenLineAloneIsWrittenOnTheNextRun) {
  ChangedDocument(3201, 3200, "C-1", 2);
  fs::create_directories(StatusDir() + "202403051015_C-1_3201_2.csv/inside");
  EXPECT_TRUE(Export());
  EXPECT_EQ(Status("202403051015_C-1_3201_1.csv"), "N;05.03.2024;1;1;1;1;05.03.2024 10:15:00\r\n");
  const Lines log = Log();
  ASSERT_EQ(log.size(), 8u) << ::testing::PrintToString(log);
  EXPECT_EQ(log[3].rfind("   Ошибка : Документ ИД :3201 :Ошибка записи файла 202403051015_C-1_3201_2.csv : ", 0), 0u)
      << log[3];
  EXPECT_FALSE(fs::exists(StatusDir() + "$$$202403051015_C-1_3201_2.tmp"));
  EXPECT_EQ(Lines(log.begin() + 4, log.end()),
            (Lines{"   Повтор при следующем запуске (попытка 1 из 10) : Документ ИД :3201 строка 2",
                   "   Подготовлено файлов статусов документов : 1", "   Ошибок : 1",
                   "   Статус 1 : 2, Статус 2 : 0, Статус 3 : 0"}));
  EXPECT_NE(LastExport(), kLastExport);
  EXPECT_EQ(journal->WaitingRows(kSlot, "lekkupi"), Lines{"3201_2=" + std::string(kLastExport) + "#1"});

  // The first line went out; the cause of the second is gone.
  fs::remove(StatusDir() + "202403051015_C-1_3201_1.csv");
  fs::remove_all(StatusDir() + "202403051015_C-1_3201_2.csv");
  EXPECT_TRUE(Export());
  EXPECT_EQ(FilesIn(StatusDir()), Lines{"202403051015_C-1_3201_2.csv"});
  EXPECT_EQ(Status("202403051015_C-1_3201_2.csv"), "N;05.03.2024;1;2;1;1;05.03.2024 10:15:00\r\n");
  EXPECT_TRUE(Has(Log(), "   Выгружен повторно : Документ ИД :3201 строка 2")) << Joined(Log());
  EXPECT_EQ(journal->WaitingRows(kSlot, "lekkupi"), Lines{});

  fs::remove(StatusDir() + "202403051015_C-1_3201_2.csv");
  EXPECT_FALSE(Export());
  EXPECT_EQ(FilesIn(StatusDir()), Lines{});
}

// The working folder itself failing (here a full disk) is no fault of any
// row: counted against each, after ПопытокВыгрузкиСтатуса runs every status of
// the period would be given up. The export stops, no row waits or is given
// up, the time stays, so that all of it comes again; the slot fails.
TEST_F(LekKupiStatusTest, FullWorkingFolderStopsTheExportAndKeepsItsTime) {
  ChangedDocument(3601, 3600, "G-1", 2);
  adapter.Params().StatusRetryRuns = 1;  // a row counted as failed would be given up at once
  FullDisk disk(StatusDir());
  ASSERT_TRUE(disk.Mounted()) << disk.Error();
  std::string error = "no error";
  try {
    Export();
  } catch (const zv::ESlotFailure& e) {
    error = e.what();
  }
  EXPECT_TRUE(error.starts_with("Ошибка записи файла 202403051015_G-1_3601_1.csv : ")) << error;
  EXPECT_TRUE(error.ends_with(". Статусы не выгружены, дата оставлена без изменений")) << error;
  EXPECT_EQ(FilesIn(StatusDir()), Lines{"filler"});
  EXPECT_EQ(LastExport(), kLastExport);
  EXPECT_TRUE(adapter.Params().StatusRetry->Empty()) << adapter.Params().StatusRetry->Text();
  const std::string log = Joined(Log());
  EXPECT_EQ(log.find("Повтор"), std::string::npos) << log;
  EXPECT_EQ(log.find("ВНИМАНИЕ"), std::string::npos) << log;
}

// Settings that stop the export before any query: a department id that is no
// whole number (it would go into the statement's text), no department at
// all, a last export time that cannot be read. Nothing is written and the
// time stays.
struct StopCase {
  const char* Name;
  Lines Deps;
  std::string LastExport;
  std::string Message;
};

class LekKupiStopTest : public LekKupiStatusTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(LekKupiStopTest, ExportStopsWithAClearMessage) {
  const StopCase& c = GetParam();
  Departments(c.Deps);
  adapter.Params().StatusLastDT->SetValue("lekkupi", c.LastExport);
  try {
    Export();
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), c.Message);
  }
  EXPECT_EQ(FilesIn(StatusDir()), Lines{});
  EXPECT_EQ(LastExport(), c.LastExport);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LekKupiStopTest,
    ::testing::Values(
        StopCase{"Letters", {"10", "1) or (1>0"}, kLastExport,
                 "Код отдела \"1) or (1>0\" в разделе LEKKUPI.RU_Отделы не является целым числом. "
                 "Статусы документов не выгружены"},
        StopCase{"Fraction", {"2.5"}, kLastExport,
                 "Код отдела \"2.5\" в разделе LEKKUPI.RU_Отделы не является целым числом. "
                 "Статусы документов не выгружены"},
        StopCase{"NoDepartment", {}, kLastExport,
                 "Не задан ни один отдел в разделе LEKKUPI.RU_Отделы. Статусы документов не выгружены"},
        StopCase{"UnreadableTime", {"10"}, "32.13.2024 25:00:00",
                 "Сохранённая дата выгрузки статусов не читается : [LEKKUPI.RU_ДатаВыгрузкиСтатусов] "
                 "lekkupi=32.13.2024 25:00:00. Статусы не выгружены, дата оставлена без изменений"}),
    [](const auto& info) { return std::string(info.param.Name); });

// The slot through the framework: prepared status files go out into the
// folder source, under the supplier's status folder, with a copy in Trash.
TEST_F(LekKupiStatusTest, SlotDeliversStatusFilesToItsFolder) {
  TempDir ext, mailbox;
  zv::TeSysParams p = FolderSlot(3301, 3300, "D-1", ext, mailbox);
  const std::string error = zv::TdmExchangeBase::DoConvert(zv::AdapterOfSlot(zv::eSys_LekKupi), p);
  EXPECT_EQ(error, "");
  EXPECT_EQ(FilesIn(ext / "status"), Lines{"202403051015_D-1_3301_1.csv"});
  EXPECT_EQ(FilesIn(mailbox / "Trash"), Lines{"202403051015_D-1_3301_1.csv"});
  EXPECT_EQ(FilesIn(StatusDir()), Lines{});
  EXPECT_NE(p.StatusLastDT->Value("lekkupi"), kLastExport);
}

// One supplier's stored time that does not read holds back no other's
// statuses: those of the others are prepared, kept and sent; the slot then
// fails naming the date, which stays as it is.
TEST_F(LekKupiStatusTest, SupplierWithAnUnreadableTimeHoldsBackNoOther) {
  TempDir ext, mailbox;
  zv::TeSysParams p = FolderSlot(3701, 3700, "H-1", ext, mailbox);
  p.Suppliers = std::make_shared<zv::TStringList>();
  p.Suppliers->Add("broken=LK00");  // comes first
  p.Suppliers->Add("lekkupi=LK01");
  p.StatusLastDT->SetValue("broken", "вчера");
  // Written before its time was spoilt, by a run cut off before sending it.
  WriteFile(work / "broken/status/202403011000_H-0_3700_1.csv", "waiting\r\n");
  std::vector<std::string> kept;
  p.KeepStatusState = [&](const zv::TeSysParams&, const std::string& key) { kept.push_back(key); };
  const std::string error = zv::TdmExchangeBase::DoConvert(zv::AdapterOfSlot(zv::eSys_LekKupi), p);
  EXPECT_EQ(error, "Сохранённая дата выгрузки статусов не читается : [LEKKUPI.RU_ДатаВыгрузкиСтатусов] broken=вчера. "
                   "Статусы не выгружены, дата оставлена без изменений");
  EXPECT_EQ(FilesIn(ext / "lekkupi/status"), Lines{"202403051015_H-1_3701_1.csv"});
  EXPECT_EQ(FilesIn(ext / "broken/status"), Lines{"202403011000_H-0_3700_1.csv"});
  EXPECT_EQ(FilesIn(mailbox / "Trash"), (Lines{"202403011000_H-0_3700_1.csv", "202403051015_H-1_3701_1.csv"}));
  EXPECT_EQ(kept, Lines{"lekkupi"});
  EXPECT_EQ(p.StatusLastDT->Value("broken"), "вчера");
}

// How far the export got is handed over to be kept while its file still
// waits in the working folder, before anything is sent: a run killed after
// the file went out does not send it again.
TEST_F(LekKupiStatusTest, SlotKeepsItsStatusStateBeforeSending) {
  TempDir ext, mailbox;
  zv::TeSysParams p = FolderSlot(3501, 3500, "F-1", ext, mailbox);
  std::vector<std::string> kept;
  p.KeepStatusState = [&](const zv::TeSysParams& s, const std::string& key) {
    kept.push_back(key + " " + ::testing::PrintToString(FilesIn(StatusDir())) + " sent " +
                   ::testing::PrintToString(FilesIn(ext / "status")) + " " +
                   (s.StatusLastDT->Value(key) == kLastExport ? "old time" : "new time"));
  };
  EXPECT_EQ(zv::TdmExchangeBase::DoConvert(zv::AdapterOfSlot(zv::eSys_LekKupi), p), "");
  EXPECT_EQ(kept, Lines{"lekkupi { \"202403051015_F-1_3501_1.csv\" } sent {} new time"});
  EXPECT_EQ(FilesIn(ext / "status"), Lines{"202403051015_F-1_3501_1.csv"});
}

// Without a status folder nothing could be sent: nothing is prepared, the
// reason is logged and the export date stays, so the changes go out once the
// folder is configured.
TEST_F(LekKupiStatusTest, SlotWithoutStatusFolderKeepsItsChangesForLater) {
  TempDir ext, mailbox;
  zv::TeSysParams p = FolderSlot(3401, 3400, "E-1", ext, mailbox);
  p.StatusDir = "";
  EXPECT_EQ(zv::TdmExchangeBase::DoConvert(zv::AdapterOfSlot(zv::eSys_LekKupi), p), "");
  EXPECT_TRUE(Has(Log(), "   Ошибка : Не указан каталог статусов в разделе LEKKUPI.RU_Каталоги. "
                         "Статусы документов не выгружены"));
  EXPECT_EQ(FilesIn(work / "lekkupi/"), Lines{});
  EXPECT_EQ(FilesIn(ext.Path()), Lines{});
  EXPECT_EQ(p.StatusLastDT->Value("lekkupi"), kLastExport);
}

}  // namespace
}  // namespace zvtest
