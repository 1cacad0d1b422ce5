// Status files put into a working folder: finished whole or not at all, and
// what a crash leaves behind is removed by the tidy of the next run. A status
// row whose file cannot be written is tried again on later runs, alone: the
// rows that went out are not written again.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/db/connect.h"
#include "common/db/query.h"
#include "common/errors.h"
#include "common/formats.h"
#include "common/logger.h"
#include "common/strlist.h"
#include "common/text.h"
#include "exchange/handoff.h"
#include "exchange/journal.h"
#include "exchange/status_export.h"
#include "exchange/sysparams.h"
#include "exchange/workdir.h"
#include "support/db_suite.h"
#include "support/log_text.h"
#include "support/tempdir.h"
#include "support/test_journal.h"
#include "support/testdb.h"

namespace zvtest {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PublishWorkFileTest, WritesTheFileAndLeavesNoTemporary) {
  TempDir t;
  zv::PublishWorkFile(t.Path(), "export_status_1.csv", "a,b\r\n");
  zv::PublishWorkFile(t.Path(), "export_status_1.csv", "c\r\n");  // the same change again
  EXPECT_EQ(Names(t.Path()), std::vector<std::string>{"export_status_1.csv"});
  EXPECT_EQ(ReadFile(t / "export_status_1.csv"), "c\r\n");
}

// A folder standing under the final name: the rename fails, the temporary
// file is deleted and the error names the file.
TEST(PublishWorkFileTest, FailedRenameDeletesTheTemporary) {
  TempDir t;
  fs::create_directories(t / "s.csv/inside");
  try {
    zv::PublishWorkFile(t.Path(), "s.csv", "x");
    FAIL() << "no error";
  } catch (const zv::Exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Ошибка записи файла s.csv : ", 0), 0u) << e.what();
  }
  EXPECT_EQ(Names(t.Path()), std::vector<std::string>{"s.csv"});
}

// The process dies while it writes a status file (here: the file size limit
// kills it). The leftover is the transfer temporary, which the tidy of the
// next run removes, so nothing half-written is ever sent as a status file.
TEST(PublishWorkFileTest, CrashLeftoverIsRemovedByTheTidy) {
  TempDir t;
  const std::string dir = t / "7001/status/";
  fs::create_directories(dir);
  WriteFile(dir + "done.csv", "whole\r\n");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const rlimit core{0, 0};
    ::setrlimit(RLIMIT_CORE, &core);
    const rlimit size{1000, 1000};
    ::setrlimit(RLIMIT_FSIZE, &size);
    try {
      zv::PublishWorkFile(dir, "export_status_20240305_1015_A-1.csv", std::string(5000, 'x'));
    } catch (...) {
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"$$$export_status_20240305_1015_A-1.tmp", "done.csv"}));

  zv::TidyWorkDir(t.Path());
  EXPECT_EQ(Names(dir), std::vector<std::string>{"done.csv"});
}

// --- Rows that could not be written ------------------------------------------------

using Ids = std::vector<int>;
using Lines = std::vector<std::string>;

// A change of the back office: a document seen by the status query from run
// `From` on (changed just before that run) until run `Until`, after which it
// no longer qualifies.
struct Change {
  int Id;
  int From = 1;
  int Until = 99;
};

// Runs of one supplier's export, one after the other, each writing what its
// query finds; `Failing[k]` are the rows whose file cannot be written on
// run k + 1.
struct RetryCase {
  const char* Name;
  int Limit;  // runs a row is tried on
  std::vector<Change> Changes;
  std::vector<Ids> Failing;
  std::vector<Ids> Written;  // per run, in the order written
  Ids GivenUp;               // rows given up with the operator's line
  Ids Dropped;               // rows no longer among the changes
  Ids WaitingAtEnd;
};

class StatusRetryTest : public ConnectedDbSuite {
protected:
  static void SetUpTestSuite() {
    db = new TestDb();
    db->InstallTivDbIni();
    OpenConnection();
  }
  void SetUp() override {
    db->InstallTivDbIni();
    logMark = StartTestLog();
    db->Exec("delete from DOCS");
    p.Name = "LEKKUPI.RU";
    p.StatusDir = "status";
    p.StatusLastDT = std::make_shared<zv::TStringList>();
    p.StatusLastDT->SetValue("sup", zv::DateTimeToStr(RunTime(0)));
    p.StatusRetry = std::make_shared<zv::TStringList>();
    // Waiting rows are kept in the journal of handoffs, as in a run.
    journal.emplace(work / "journal.db");
  }
  void TearDown() override {
    journal.reset();
    zv::TLogger::Reset();
  }

  // The export of run k starts at midnight plus k hours.
  static zv::TDateTime RunTime(int run) { return zv::IncSecond(zv::EncodeDate(2024, 3, 1), 3600 * run); }

  // One run: the back office as it stands at run `run`, then the export as
  // the adapters make it: the changes since the last export, then the
  // waiting rows. Returns the rows written.
  Ids Run(int run, const std::vector<Change>& changes, const Ids& failing) {
    for (const Change& c : changes) {
      const std::string id = std::to_string(c.Id);
      if (c.From == run)
        db->Exec("insert into DOCS (DOC_ID, DOCTYPE, DEP_ID, STATUS, CREATEDATE) values (" + id + ", 1, 1, 2, :A)",
                 {zv::TVarValue::DateTime(zv::IncSecond(RunTime(run), -1800))});
      if (c.Until + 1 == run) db->Exec("update DOCS set STATUS = 0 where DOC_ID = " + id);
    }
    Ids written;
    zv::TStatusExport exp(work / "sup/", p);
    zv::TIBCQueryEx q(&zv::dmConnect->Connect, &zv::dmConnect->trRead, "qrDocStatus",
                      "select DOC_ID from DOCS where STATUS = 2 and CREATEDATE > :SDATE_OLD order by DOC_ID");
    zv::TQueryCloser closer(q);
    q.ParamByName("SDATE_OLD").SetDateTime(exp.LastDt());
    q.Open();
    auto rowOf = [&] { return zv::TStatusRow{q.FieldByName("DOC_ID").AsString()}; };
    auto write = [&] {
      const int id = static_cast<int>(q.FieldByName("DOC_ID").AsInteger());
      if (std::find(failing.begin(), failing.end(), id) != failing.end())
        throw zv::Exception("Нет места на диске");
      written.push_back(id);
    };
    for (; !q.Eof(); q.Next()) exp.Row(rowOf(), write);
    exp.RetryPass(q, rowOf, write);
    EXPECT_EQ(exp.Finish(RunTime(run)), !written.empty());
    EXPECT_EQ(p.StatusLastDT->Value("sup"), zv::DateTimeToStr(RunTime(run))) << "the time always moves on";
    return written;
  }

  Lines Log() const { return LogLinesWithoutStamps(TestLogText(logMark)); }
  // Rows of the log lines that begin with `start`, by their document id.
  Ids RowsLogged(const std::string& start) const {
    Ids ids;
    for (const std::string& l : Log()) {
      if (!l.starts_with(start)) continue;
      const size_t at = l.find("Документ ИД :");
      if (at != std::string::npos) ids.push_back(std::stoi(l.substr(at + std::string("Документ ИД :").size())));
    }
    return ids;
  }
  Ids WaitingIds() {
    Ids ids;
    for (const zv::TJournalDoc& d : journal->OpenDocuments("LEKKUPI.RU", zv::dkStatusRow, "sup"))
      ids.push_back(std::stoi(d.Source));
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  TempDir work;
  std::optional<zvtest::TestJournal> journal;
  zv::TeSysParams p;
  std::string logMark;
};

class StatusRetryCaseTest : public StatusRetryTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(StatusRetryCaseTest, EachStatusIsWrittenOnceAndABadRowAlone) {
  const RetryCase& c = GetParam();
  p.StatusRetryRuns = c.Limit;
  // Documents of this case only.
  static int cases = 0;
  const int base = 1000 * ++cases;
  std::vector<Change> changes = c.Changes;
  for (Change& ch : changes) ch.Id += base;
  auto shifted = [&](Ids ids) {
    for (int& id : ids) id += base;
    return ids;
  };
  for (size_t run = 0; run < c.Written.size(); ++run) {
    const Ids failing = run < c.Failing.size() ? shifted(c.Failing[run]) : Ids{};
    EXPECT_EQ(Run(static_cast<int>(run) + 1, changes, failing), shifted(c.Written[run])) << "run " << run + 1;
  }
  EXPECT_EQ(RowsLogged("   ВНИМАНИЕ! Статус не выгружен"), shifted(c.GivenUp)) << Joined(Log());
  EXPECT_EQ(RowsLogged("   Повтор снят"), shifted(c.Dropped)) << Joined(Log());
  EXPECT_EQ(WaitingIds(), shifted(c.WaitingAtEnd));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatusRetryCaseTest,
    ::testing::Values(
        // The bad row goes alone on the next run, then nothing more.
        RetryCase{"BadRowAmongGood", 5, {{1}, {2}, {3}}, {{2}}, {{1, 3}, {2}, {}}, {}, {}, {}},
        // Still failing: tried on every run up to the limit, then given up
        // and never looked at again; the good row went out once.
        RetryCase{"GivenUpAfterTheLimit", 3, {{1}, {2}}, {{2}, {2}, {2}, {2}}, {{1}, {}, {}, {}}, {2}, {}, {}},
        // With a limit of one run a row that fails is given up at once.
        RetryCase{"LimitOfOneRun", 1, {{1}}, {{1}}, {{}, {}}, {1}, {}, {}},
        // New changes go out beside the retried row, each once.
        RetryCase{"NewChangesBesideARetry", 5, {{1}, {2, 2}, {3, 3}}, {{1}, {}, {}}, {{}, {2, 1}, {3}, {}}, {}, {}, {}},
        // Rows failing on different runs wait from different times, and go
        // out together when the cause is gone.
        RetryCase{"FailuresOfTwoRuns", 5, {{1}, {2, 2}}, {{1}, {1, 2}}, {{}, {}, {1, 2}, {}}, {}, {}, {}},
        // A waiting row that no longer qualifies is dropped, named.
        RetryCase{"RowGoneFromTheChanges", 5, {{1, 1, 1}, {2}}, {{1}}, {{2}, {}, {}}, {}, {1}, {}},
        // The run ends with a row still waiting: it stays in the list.
        RetryCase{"StillWaiting", 5, {{1}, {2}}, {{1}, {1}}, {{2}, {}}, {}, {}, {1}}),
    [](const auto& info) { return std::string(info.param.Name); });

// The line that gives a row up tells the operator what to add to the
// configuration; once added, the row is written on the next run.
TEST_F(StatusRetryTest, GivenUpRowGoesOutOnceTheOperatorAddsItsLine) {
  p.StatusRetryRuns = 2;
  const std::vector<Change> changes = {{9001}};
  EXPECT_EQ(Run(1, changes, {9001}), Ids{});
  EXPECT_TRUE(Has(Log(), "   Повтор при следующем запуске (попытка 1 из 2) : Документ ИД :9001")) << Joined(Log());
  EXPECT_EQ(Run(2, changes, {9001}), Ids{});
  const std::string start = "   ВНИМАНИЕ! Статус не выгружен, попыток : 2. Повторов больше не будет : Документ ИД :9001. "
                            "Устраните причину ошибки и, чтобы выгрузить статус, добавьте в раздел "
                            "[LEKKUPI.RU_ПовторСтатусов] строку ";
  std::string line;
  for (const std::string& l : Log())
    if (l.starts_with(start)) line = l.substr(start.size());
  ASSERT_EQ(line, "sup#9001=" + zv::DateTimeToStr(RunTime(0)) + "#0") << Joined(Log());
  EXPECT_EQ(Run(3, changes, {}), Ids{});

  p.StatusRetry->Add(line);
  EXPECT_EQ(Run(4, changes, {}), Ids{9001});
  EXPECT_TRUE(Has(Log(), "   Выгружен повторно : Документ ИД :9001"));
  EXPECT_TRUE(p.StatusRetry->Empty());
}

// The retry list of the slot holds every supplier's rows: an export touches
// only its own, drops a line spoilt by hand with its text in the log, and
// hands the result over to be kept at once.
TEST_F(StatusRetryTest, ExportKeepsOnlyItsOwnRowsAndHandsThemOver) {
  const std::string other = "other#77_2=01.02.2024 10:00:00#3";
  p.StatusRetry->Add(other);
  p.StatusRetry->Add("sup#9101=вчера#1");
  std::vector<std::string> kept;
  p.KeepStatusState = [&](const zv::TeSysParams& s, const std::string& key) {
    kept.push_back(key + ":" + s.StatusLastDT->Value(key) + ":" + zv::ReplaceAll(s.StatusRetry->Text(), "\r\n", "|"));
  };
  EXPECT_EQ(Run(1, {{9102}}, {9102}), Ids{});
  EXPECT_TRUE(Has(Log(), "   Ошибка : Неверная запись повтора статуса в разделе [LEKKUPI.RU_ПовторСтатусов] : "
                         "sup#9101=вчера#1. Запись удалена"))
      << Joined(Log());
  // Its own rows wait in the journal; another supplier's line is not its business.
  EXPECT_EQ(kept, std::vector<std::string>{"sup:" + zv::DateTimeToStr(RunTime(1)) + ":" + other + "|"});
  EXPECT_EQ(WaitingIds(), Ids{9102});
  const auto docs = journal->OpenDocuments("LEKKUPI.RU", zv::dkStatusRow, "sup");
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(journal->Steps(docs[0].Id).back().Detail, zv::DateTimeToStr(RunTime(0)) + "#1");
}

// A list an older installation kept in the configuration moves into the
// journal on the first export and is tried from where it was.
TEST_F(StatusRetryTest, AListKeptInTheConfigurationMovesIntoTheJournal) {
  p.StatusRetryRuns = 5;
  p.StatusRetry->Add("sup#9201=" + zv::DateTimeToStr(RunTime(0)) + "#2");
  EXPECT_EQ(Run(1, {{9201}}, {9201}), Ids{});
  EXPECT_TRUE(p.StatusRetry->Empty());
  EXPECT_TRUE(Has(Log(), "   Повтор при следующем запуске (попытка 3 из 5) : Документ ИД :9201")) << Joined(Log());
  EXPECT_EQ(Run(2, {{9201}}, {}), Ids{9201});
  EXPECT_EQ(WaitingIds(), Ids{});
}

}  // namespace
}  // namespace zvtest
