// What a scheduler and its journal see of the real program: the exit code,
// standard output and standard error of each start, and what the start made
// or took, with [Run] ExitCodes=Linux and without it (the old behaviour).
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <functional>

#include "app/app_test_util.h"
#include "app/instance_lock.h"
#include "common/text.h"
#include "support/e2e_setup.h"

namespace zvtest {
namespace {

namespace fs = std::filesystem;
using apptest::Put;
using apptest::SplitLf;

class OpsExitTest : public E2eSuite<> {
public:
  // Ural from a folder with an invoice waiting, into the installation's mailbox.
  void SetUpInstall(bool linuxCodes) {
    ural = inst.Root() + "suppliers/ural/";
    fs::create_directories(ural + "price");
    Put(ural + "inv/7001.ahn", "an invoice that must stay where it is");
    box = inst.AddMailBox();
    inst.WriteConfig("[ural_Параметры]\nВКЛ=ДА\nНакладная=ВКЛ\nПрайсЛист=ВКЛ\nПочтовыйЯщик=" + std::to_string(box) +
                     "\nИсточник=" + ural + "\n[ural_Каталоги]\nНакладная=inv\nПрайсЛист=price\n"
                     "[ural_Поставщики]\nural=URAL01\n");
    if (linuxCodes) AddToTivDb("[Run]\r\nExitCodes=Linux\r\n");
  }
  std::string TivDb() const { return inst.Root() + "bin/TivDB.ini"; }
  void AddToTivDb(const std::string& text) const { WriteFile(TivDb(), ReadFile(TivDb()) + "\r\n" + text); }
  std::string LogDir() const { return inst.AppData() + "TIV/" + inst.Name() + "/Log/"; }
  // The day's log file as the logger names it.
  std::string TodaysLog() const {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char day[16];
    std::strftime(day, sizeof day, "%Y_%m_%d", &tm);
    return LogDir() + inst.Name() + "_" + day + ".log";
  }

  E2eInstall inst{*db};
  std::string ural;
  int box = 0;
};

struct ExitCase {
  const char* Name;
  bool LinuxCodes;
  std::function<void(OpsExitTest&)> Break;  // the fault, before the start
  std::vector<std::string> Args;
  int ExitCode;
  std::vector<std::string> Out;  // texts standard output holds
  std::vector<std::string> Err;  // texts standard error holds ("<mailbox>" and "<log>" stand for the paths)
  // What the start made or left: checked after it.
  std::function<void(OpsExitTest&, const RunResult&)> After;
  bool AnotherRuns = false;  // a copy of the installation holds the lock meanwhile
};

// Nothing ran: no log, no working folder, the supplier's invoice where it was.
void NothingRan(OpsExitTest& t, const RunResult&) {
  EXPECT_FALSE(fs::exists(t.inst.AppData() + "TIV")) << "a refused start made its folders";
  EXPECT_TRUE(fs::exists(t.ural + "inv/7001.ahn"));
}

std::string Summary(const std::string& out) {
  const std::vector<std::string> lines = SplitLf(out);
  return lines.empty() ? "" : lines.back();
}

class OpsExitTableTest : public OpsExitTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(OpsExitTableTest, ExitCodeOutputAndWhatWasMade) {
  const ExitCase& c = GetParam();
  SetUpInstall(c.LinuxCodes);
  std::unique_ptr<zv::TInstanceLock> running;
  if (c.Break) c.Break(*this);
  if (c.AnotherRuns) {
    running = std::make_unique<zv::TInstanceLock>(inst.Name());
    ASSERT_TRUE(running->Acquired());
  }
  RunResult r = inst.Run(c.Args);
  ASSERT_TRUE(r.Exited()) << r.Describe();
  EXPECT_EQ(r.ExitCode, c.ExitCode) << r.Out << r.Err;
  auto paths = [&](const std::string& text) {
    return zv::ReplaceAll(zv::ReplaceAll(text, "<mailbox>", inst.Mailbox()), "<log>", TodaysLog());
  };
  for (const std::string& t : c.Out) EXPECT_NE(r.Out.find(paths(t)), std::string::npos) << paths(t) << "\n" << r.Out;
  for (const std::string& t : c.Err) EXPECT_NE(r.Err.find(paths(t)), std::string::npos) << paths(t) << "\n" << r.Err;
  if (c.After) c.After(*this, r);
}

const std::string kUsage = "Использование: zv_e2e_";

INSTANTIATE_TEST_SUITE_P(
    Rows, OpsExitTableTest,
    ::testing::Values(
        // A typo or a slot name in the wrong case is refused before anything runs.
        ExitCase{"MistypedSwitchRefused", true, nullptr, {"-chek"}, 2, {}, {"неизвестный ключ \"-chek\"", kUsage},
                 [](OpsExitTest& t, const RunResult& r) {
                   EXPECT_EQ(r.Out, "");
                   EXPECT_EQ(SplitLf(r.Err).size(), 2u) << r.Err;
                   NothingRan(t, r);
                 }},
        ExitCase{"SlotNameInTheWrongCaseRefused", true, nullptr, {"-TYPE", "Ural"}, 2, {},
                 {"нет слота \"Ural\" (регистр букв важен: слот называется \"ural\")", kUsage}, NothingRan},
        ExitCase{"SwitchWithoutItsValueRefused", true, nullptr, {"-TYPE"}, 2, {}, {"после ключа -TYPE нет значения"},
                 NothingRan},
        // The GNU long form is the dry run, not a run.
        ExitCase{"LongFormChecks", true, nullptr, {"--check"}, 0, {"Проверка завершена : проверок "}, {},
                 [](OpsExitTest& t, const RunResult& r) {
                   EXPECT_EQ(r.Out.find("Тавирон"), std::string::npos) << "a run started";
                   EXPECT_TRUE(fs::exists(t.ural + "inv/7001.ahn"));
                 }},
        // Without the key: the old behaviour, with one warning line.
        ExitCase{"MistypedSwitchWarnedAboutOnly", false, nullptr, {"-chek"}, 0, {"Сверните!"},
                 {"ВНИМАНИЕ! неизвестный ключ \"-chek\""},
                 [](OpsExitTest& t, const RunResult& r) {
                   EXPECT_EQ(r.Out.find("Итог запуска"), std::string::npos) << r.Out;
                   EXPECT_TRUE(fs::exists(t.TodaysLog()));
                 }},
        ExitCase{"SlotNameInTheWrongCaseRunsNothing", false, nullptr, {"-TYPE", "Ural"}, 0, {},
                 {"ВНИМАНИЕ! нет слота \"Ural\""},
                 [](OpsExitTest& t, const RunResult&) {
                   EXPECT_TRUE(fs::exists(t.ural + "inv/7001.ahn"));
                   EXPECT_EQ(FilesIn(t.inst.Mailbox() + "IN/"), std::vector<std::string>{});
                 }},
        // A mailbox folder that is gone (a share not mounted) is not made afresh.
        ExitCase{"MissingMailboxIsNotMade", true, [](OpsExitTest& t) { fs::remove_all(t.inst.Mailbox()); }, {}, 1,
                 {"Итог запуска : с ошибками; слотов выполнено 0, с ошибкой : ural; журнал : <log>"},
                 {"ВНИМАНИЕ! ОШИБКА : Каталог почтового ящика ИД = ", " <mailbox> не найден"},
                 [](OpsExitTest& t, const RunResult&) {
                   EXPECT_FALSE(fs::exists(t.inst.Mailbox()));
                   EXPECT_TRUE(fs::exists(t.ural + "inv/7001.ahn")) << "the supplier's copy was taken";
                 }},
        ExitCase{"MissingMailboxWithoutTheKey", false, [](OpsExitTest& t) { fs::remove_all(t.inst.Mailbox()); }, {},
                 0, {}, {" <mailbox> не найден"},
                 [](OpsExitTest& t, const RunResult&) { EXPECT_FALSE(fs::exists(t.inst.Mailbox())); }},
        // A log that cannot be written (here the day's file is a folder) is
        // said on standard error and fails the run.
        ExitCase{"UnwritableLogIsSaid", true,
                 [](OpsExitTest& t) { fs::create_directories(t.TodaysLog()); }, {}, 1,
                 {"Итог запуска : с ошибками; слотов выполнено 1; журнал не записан : <log>"},
                 {"Журнал не записывается : <log> : "}, nullptr},
        // A run that fails: the reason on standard error and in the summary.
        ExitCase{"FailedRunTellsWhy", true,
                 [](OpsExitTest& t) {
                   WriteFile(t.TivDb(), zv::ReplaceAll(ReadFile(t.TivDb()), "Path=", "Path=/nowhere"));
                 },
                 {}, 1, {"Сверните!\n", "Итог запуска : ошибка : ", "/nowhere"}, {"Exception message: ", "/nowhere"},
                 [](OpsExitTest&, const RunResult& r) {
                   EXPECT_TRUE(Summary(r.Out).starts_with("Итог запуска : ошибка : ")) << r.Out;
                   EXPECT_EQ(r.Err.find("Exception stack"), std::string::npos) << "a trace on standard error";
                 }},
        ExitCase{"FailedRunWithoutTheKeyEndsWithZero", false,
                 [](OpsExitTest& t) {
                   WriteFile(t.TivDb(), zv::ReplaceAll(ReadFile(t.TivDb()), "Path=", "Path=/nowhere"));
                 },
                 {}, 0, {}, {"Exception message: "}, nullptr},
        ExitCase{"GoodRunSaysSo", true, nullptr, {}, 0,
                 {"Итог запуска : успешно; слотов выполнено 1; журнал : <log>"}, {},
                 [](OpsExitTest&, const RunResult& r) { EXPECT_EQ(r.Err, ""); }},
        // A second copy: 75 (EX_TEMPFAIL), seen on standard error and in the log.
        ExitCase{"SecondCopy", true, nullptr, {}, 75, {"Повторный запуск!!!"},
                 {"Повторный запуск!!! Запуск не выполнен : идёт другой запуск zv_e2e_"},
                 [](OpsExitTest& t, const RunResult&) {
                   EXPECT_NE(ReadFile(t.TodaysLog()).find("Повторный запуск!!! Запуск не выполнен"), std::string::npos);
                   EXPECT_TRUE(fs::exists(t.ural + "inv/7001.ahn"));
                 },
                 true},
        ExitCase{"SecondCopyWithoutTheKey", false, nullptr, {}, 0, {"Повторный запуск!!!\n"}, {},
                 [](OpsExitTest& t, const RunResult& r) {
                   EXPECT_EQ(r.Err, "");
                   EXPECT_FALSE(fs::exists(t.inst.AppData() + "TIV")) << "the second copy logged";
                 },
                 true}),
    [](const auto& info) { return std::string(info.param.Name); });

// TivDB.ini that cannot be read: -check says so with the system's reason
// and goes no further (a run would take the defaults of every key).
TEST_F(OpsExitTest, UnreadableSettingsAreNamedWithTheReason) {
  SetUpInstall(true);
  fs::permissions(TivDb(), fs::perms::none);
  std::vector<std::string> args = {"-check"};
  std::string program = inst.Exe();
  if (::geteuid() == 0) {
    // Root reads any file: the check runs as nobody, who must reach the
    // installation (TMPDIR and the build folder are open to all).
    for (const std::string& dir : {inst.Root(), inst.Root() + "bin"})
      fs::permissions(dir, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    args = {"--reuid=65534", "--regid=65534", "--clear-groups", "--", inst.Exe(), "-check"};
    program = "/usr/bin/setpriv";
  }
  RunOptions o;
  o.TimeoutSec = 120;
  RunResult r = RunExe(program, args, o);
  ASSERT_TRUE(r.Exited()) << r.Describe();
  EXPECT_EQ(r.ExitCode, 1) << r.Out << r.Err;
  const std::string line = "  Файл установки " + TivDb() + " : файл не читается : ";
  EXPECT_NE(r.Out.find(line), std::string::npos) << r.Out;
  EXPECT_NE(r.Err.find(line), std::string::npos) << r.Err;
  EXPECT_EQ(r.Out.find("База данных"), std::string::npos) << "went on with the defaults\n" << r.Out;
  EXPECT_NE(r.Out.find("Проверка завершена : проверок 1, ошибок 1"), std::string::npos) << r.Out;

  // A run cannot even read whether it should use Linux exit codes: the
  // settings are said to be unreadable before anything else.
  args.back() = "-TYPE";
  args.push_back("ural");
  r = RunExe(program, args, o);
  ASSERT_TRUE(r.Exited()) << r.Describe();
  EXPECT_TRUE(r.Err.starts_with("Файл установки " + TivDb() + " не читается : ")) << r.Err;
}

}  // namespace
}  // namespace zvtest
