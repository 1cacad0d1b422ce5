// zavelix -runs: the last runs of runs.jsonl as a short table, through the
// real program, on lines the program's own record writes; and the history
// the textfile takes from the same file (last success, failures in a row).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/app_test_util.h"
#include "app/instance_lock.h"
#include "app/run_metrics.h"
#include "app/runs_history.h"
#include "support/e2e_setup.h"
#include "support/run_exe.h"
#include "support/tempdir.h"

namespace zvtest {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Lines = std::vector<std::string>;
using apptest::SplitLf;
using zv::TRunState;
using zv::TSlotOutcome;

struct Slot {
  const char* Name;
  TSlotOutcome Outcome;
  std::string Message;  // the error or the reason
  int64_t Err = 0;
  int64_t Held = 0;
};

// One line of runs.jsonl as the program writes it: every slot, those not
// given switched off.
std::string RunLine(int64_t start, TRunState state, const std::vector<Slot>& slots, const std::string& message = "") {
  zv::TRunRecord r;
  r.Installation = "zavelix";
  r.Version = "1.0.0.7";
  r.Pid = 4711;
  r.Start = std::chrono::system_clock::from_time_t(start);
  r.End = r.Start + std::chrono::seconds(4);
  r.State = state;
  r.Message = message;
  for (int i = 0; i < zv::eSysCount; ++i) {
    zv::TSlotRecord& s = r.Slots[i];
    s.Name = std::string(zv::eSysNames[i]);
    s.Outcome = TSlotOutcome::soDisabled;
    s.Message = std::string(zv::cSlotNotSwitchedOn);
    for (const Slot& given : slots) {
      if (s.Name != given.Name) continue;
      s.Outcome = given.Outcome;
      s.Message = given.Message;
      s.Counts[static_cast<int>(zv::TRunCounter::rcToErr)] = given.Err;
      s.Counts[static_cast<int>(zv::TRunCounter::rcOrdersHeld)] = given.Held;
    }
  }
  return zv::TRunMetrics::JsonLine(r);
}

const std::vector<Slot> kGood = {{"ural", TSlotOutcome::soDone, ""}, {"ФармЗаказ", TSlotOutcome::soDone, ""}};

// "2026-12-13 09:00:00" as the table shows the start of a line.
std::string Shown(const std::string& line) {
  const std::string iso = json::parse(line)["start"];
  return iso.substr(0, 10) + " " + iso.substr(11, 8);
}

// The program under a name of its own with a TivDB.ini that keeps its
// folders in the temporary folder; no database is configured at all.
class OpsRunsTest : public ::testing::Test {
protected:
  OpsRunsTest() : FName("zvruns-" + std::to_string(::getpid()) + "-" + std::to_string(++count)) {
    fs::create_symlink(ZV_EXE, Exe());
    WriteFile(tmp / "TivDB.ini", "[Paths]\r\nAppData=" + tmp.Path() + "data\r\n");
  }
  std::string Exe() const { return tmp / FName; }
  std::string LogDir() const { return tmp.Path() + "data/TIV/" + FName + "/Log/"; }
  std::string RunsFile() const { return LogDir() + "runs.jsonl"; }
  void WriteRuns(const std::string& text) const {
    fs::create_directories(LogDir());
    WriteFile(RunsFile(), text);
  }
  RunResult Runs(const std::vector<std::string>& args = {"-runs"}) {
    RunResult r = RunExe(Exe(), args);
    EXPECT_TRUE(r.Exited()) << r.Describe();
    EXPECT_EQ(r.Err, "");
    return r;
  }

  TempDir tmp;
  std::string FName;
  static inline int count = 0;
};

TEST_F(OpsRunsTest, NoRunsYetIsSaidPlainlyAndNothingIsMade) {
  RunResult r = Runs();
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Out, "Запусков ещё не было: нет файла " + RunsFile() + " (он появляется после первого запуска)\n");
  EXPECT_FALSE(fs::exists(tmp / "data"));
}

// A good run has its line alone; a run with troubles lists each slot that did
// not end well and the log file to read; a slot simply switched off is no
// trouble. Taken while a run holds the lock, with no database.
TEST_F(OpsRunsTest, EachRunALineAndEachTroubleAnIndentedOne) {
  const int64_t t0 = 1797152400;  // 2026-12-13 09:00 UTC
  const std::vector<std::string> lines = {
      RunLine(t0, TRunState::rsOk, kGood),
      RunLine(t0 + 900, TRunState::rsOk,
              {{"ural", TSlotOutcome::soFailed, "Ошибка загрузки данных. См. Лог"},
               {"Юнико", TSlotOutcome::soDisabled, "Юнико : Не задан список поставщиков. ОТКЛЮЧЕНО"},
               {"PharmCmnd", TSlotOutcome::soDone, "", 2},
               {"ФармЗаказ", TSlotOutcome::soDone, "", 0, 1}}),
      RunLine(t0 + 1800, TRunState::rsError, {}, "Не найден файл /opt/zavelix/zavelix.ini"),
      RunLine(t0 + 2700, TRunState::rsUpdated, kGood),
  };
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  WriteRuns(text);
  zv::TInstanceLock running(FName);
  ASSERT_TRUE(running.Acquired());

  RunResult r = Runs();
  EXPECT_EQ(r.ExitCode, 0);
  const std::string log1 = LogDir() + FName + "_" + zv::ReplaceAll(Shown(lines[1]).substr(0, 10), "-", "_") + ".log";
  const std::string log2 = LogDir() + FName + "_" + zv::ReplaceAll(Shown(lines[2]).substr(0, 10), "-", "_") + ".log";
  const Lines expected = {
      "Последние запуски (4) из " + RunsFile() + ":",
      "Начало               Длительность  Итог                  Версия",
      Shown(lines[0]) + "         4.0 с  успешно               1.0.0.7",
      Shown(lines[1]) + "         4.0 с  успешно               1.0.0.7",
      "    ural : ошибка : Ошибка загрузки данных. См. Лог",
      "    PharmCmnd : документов в ERR : 2",
      "    Юнико : отключён : Юнико : Не задан список поставщиков. ОТКЛЮЧЕНО",
      "    ФармЗаказ : задержано заявок с неизвестным итогом : 1",
      "    журнал : " + log1,
      Shown(lines[2]) + "         4.0 с  ошибка                1.0.0.7",
      "    запуск : Не найден файл /opt/zavelix/zavelix.ini",
      "    журнал : " + log2,
      Shown(lines[3]) + "         4.0 с  обновление программы  1.0.0.7",
  };
  EXPECT_EQ(SplitLf(r.Out), expected) << r.Out;

  // The last N only, oldest first.
  struct Case {
    std::vector<std::string> Args;
    size_t Runs;
  };
  for (const Case& c : {Case{{"-runs", "1"}, 1}, Case{{"-runs", "2"}, 2}, Case{{"-runs", "50"}, 4}}) {
    SCOPED_TRACE(c.Args.back());
    r = Runs(c.Args);
    const Lines out = SplitLf(r.Out);
    ASSERT_GE(out.size(), 3u) << r.Out;
    EXPECT_EQ(out[0], "Последние запуски (" + std::to_string(c.Runs) + ") из " + RunsFile() + ":");
    EXPECT_EQ(out.back().substr(0, 19), Shown(lines[3])) << r.Out;
    EXPECT_EQ(out[2].substr(0, 19), Shown(lines[4 - c.Runs])) << r.Out;
  }
  for (const char* bad : {"0", "x", "12abc"}) {
    r = Runs({"-runs", bad});
    EXPECT_EQ(r.ExitCode, 1) << bad;
    EXPECT_EQ(r.Out, "Число запусков должно быть целым больше нуля: " + std::string(bad) + "\n");
  }
  // A switch after -runs is not its number.
  r = Runs({"-runs", "-log_console"});
  EXPECT_EQ(SplitLf(r.Out).size(), expected.size()) << r.Out;
  // Nothing else was written beside runs.jsonl: no log, no lock taken.
  EXPECT_EQ(FilesIn(LogDir()), Lines{"runs.jsonl"});
}

// A line cut by a full disk, a line that is not a run and a huge file: the
// good lines are shown, the bad ones counted in one line, and only the end
// of the file is read.
TEST_F(OpsRunsTest, BadLinesAreCountedAndAHugeFileIsReadFromItsEnd) {
  const int64_t t0 = 1797152400;
  const std::string good = RunLine(t0, TRunState::rsOk, kGood);
  const std::string last = RunLine(t0 + 900, TRunState::rsOk, kGood);
  WriteRuns(good + "\nnot json at all\n{\"state\":\"ok\"}\n" + last + "\n" + last.substr(0, last.size() / 2));
  RunResult r = Runs();
  Lines out = SplitLf(r.Out);
  ASSERT_EQ(out.size(), 5u) << r.Out;
  EXPECT_EQ(out[2].substr(0, 19), Shown(good));
  EXPECT_EQ(out[3].substr(0, 19), Shown(last));
  EXPECT_EQ(out[4], "Строк, которые не удалось прочитать (пропущены) : 3");

  // 100,000 runs; the first lines are not even JSON, so a reader that went
  // through the whole file would count them.
  std::string huge = "garbage\n";
  huge.reserve(100000 * (good.size() + 1) + 16);
  for (int i = 0; i < 100000; ++i) huge += (i == 99999 ? last : good) + "\n";
  WriteRuns(huge);
  r = Runs({"-runs", "3"});
  out = SplitLf(r.Out);
  ASSERT_EQ(out.size(), 5u) << r.Out;
  EXPECT_EQ(out[4].substr(0, 19), Shown(last));
  EXPECT_EQ(r.Out.find("не удалось прочитать"), std::string::npos) << r.Out;
}

// The history the textfile carries: the last success and the failures of
// each slot in a row, from the lines before the run, whatever garbage is
// among them.
TEST(OpsRunsHistoryTest, LastSuccessAndFailuresInARow) {
  const int64_t t0 = 1797152400;
  const Slot uralFailed{"ural", TSlotOutcome::soFailed, "Ошибка"}, uralDone{"ural", TSlotOutcome::soDone, ""},
      uralSkipped{"ural", TSlotOutcome::soSkipped, "-TYPE PharmCmnd"}, uralNotRun{"ural", TSlotOutcome::soNotRun, ""};
  const int ural = 2, uniko = 5;
  ASSERT_EQ(zv::eSysNames[ural], "ural");
  ASSERT_EQ(zv::eSysNames[uniko], "Юнико");
  struct Case {
    const char* Name;
    std::vector<std::string> Lines;
    std::optional<double> LastSuccess;
    bool OnRecord;
    int UralFailed;
  };
  const Case cases[] = {
      {"no file", {}, std::nullopt, false, 0},
      {"good runs", {RunLine(t0, TRunState::rsOk, {uralDone}), RunLine(t0 + 900, TRunState::rsOk, {uralDone})},
       t0 + 904, true, 0},
      {"failures after a success; skipped and not run neither count nor break",
       {RunLine(t0, TRunState::rsOk, {uralDone}), RunLine(t0 + 900, TRunState::rsOk, {uralFailed}),
        RunLine(t0 + 1800, TRunState::rsOk, {uralSkipped}), "cut {\"sta", RunLine(t0 + 2700, TRunState::rsError, {uralNotRun}),
        RunLine(t0 + 3600, TRunState::rsOk, {uralFailed})},
       t0 + 3604, true, 2},
      {"never a success: the first start on record",
       {RunLine(t0, TRunState::rsError, {uralFailed}), RunLine(t0 + 900, TRunState::rsUpdated, {uralFailed}),
        RunLine(t0 + 1800, TRunState::rsError, {uralFailed})},
       t0, false, 3},
      {"a done run ends the count", {RunLine(t0, TRunState::rsError, {uralFailed}), RunLine(t0 + 900, TRunState::rsError, {uralDone})},
       t0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir tmp;
    std::string text;
    for (const std::string& l : c.Lines) text += l + "\n";
    if (!c.Lines.empty()) WriteFile(tmp / "runs.jsonl", text);
    const zv::TRunsHistory h = zv::ReadRunsHistory(tmp / "runs.jsonl");
    EXPECT_EQ(h.LastSuccess, c.LastSuccess);
    EXPECT_EQ(h.SuccessOnRecord, c.OnRecord);
    EXPECT_EQ(h.FailedRuns[ural], c.UralFailed);
    EXPECT_EQ(h.FailedRuns[uniko], 0);
  }
}

// Lines come back last first, whatever the block boundaries, with or without
// a line end after the last one.
TEST(OpsRunsHistoryTest, BackwardLinesAcrossBlocks) {
  for (size_t length : {size_t(1), size_t(100), size_t(70000), size_t(200000)}) {
    for (const char* tail : {"\n", ""}) {
      SCOPED_TRACE(std::to_string(length) + (*tail ? " with line end" : " without"));
      TempDir tmp;
      const Lines lines = {std::string(length, 'a'), "", std::string(length, 'b'), "c"};
      WriteFile(tmp / "f", lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3] + tail);
      zv::TBackwardLines reader(tmp / "f");
      Lines got;
      for (std::string l; reader.Previous(l);) got.insert(got.begin(), l);
      EXPECT_EQ(got, lines);
      EXPECT_EQ(reader.Error(), 0);
    }
  }
}

}  // namespace
}  // namespace zvtest
