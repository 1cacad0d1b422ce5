// Help text and version of the real program: printed instead of a run, with
// no lock taken and nothing written.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "app/instance_lock.h"
#include "common/fileutil.h"
#include "support/run_exe.h"
#include "support/tempdir.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using zvtest::RunResult;
using zvtest::TempDir;
using zvtest::WriteFile;

// The program under a name of its own (its own lock) with a TivDB.ini that
// keeps every folder it could write inside the temporary folder.
class OpsHelpTest : public ::testing::Test {
protected:
  OpsHelpTest() : FName("zvhelp-" + std::to_string(::getpid()) + "-" + std::to_string(++count)) {
    fs::create_symlink(ZV_EXE, Exe());
    WriteFile(tmp / "TivDB.ini", "[Exe]\r\nExeSuffix=_B\r\n[Paths]\r\nAppData=" + tmp.Path() + "data\r\n");
  }
  std::string Exe() const { return tmp / FName; }
  RunResult Run(const std::vector<std::string>& args) {
    RunResult r = zvtest::RunExe(Exe(), args);
    EXPECT_TRUE(r.Exited()) << r.Describe();
    EXPECT_EQ(r.ExitCode, 0) << r.Describe();
    return r;
  }

  TempDir tmp;
  std::string FName;
  static inline int count = 0;
};

TEST_F(OpsHelpTest, HelpNamesSwitchesSettingsAndLogFolderWhileAnotherRunHoldsTheLock) {
  // A run of this installation is going on: help is still given.
  TInstanceLock running(FName + "_B");
  ASSERT_TRUE(running.Acquired());
  EXPECT_NE(Run({}).Out.find("Повторный запуск!!!"), std::string::npos);

  const std::vector<std::vector<std::string>> asks = {{"--help"}, {"-h"}, {"-?"}, {"/?"}, {"-TYPE", "ural", "--help"}};
  std::string first;
  for (const auto& args : asks) {
    SCOPED_TRACE(args.back());
    RunResult r = Run(args);
    EXPECT_EQ(r.Err, "");
    if (first.empty()) first = r.Out;
    EXPECT_EQ(r.Out, first) << "every form gives the same text";
  }
  const std::string& out = first;
  EXPECT_EQ(out.find("Повторный запуск"), std::string::npos);
  EXPECT_EQ(out.find("Тавирон"), std::string::npos) << "no banner";
  for (const char* expected :
       {"-TYPE <слот>", "-check", "-runs [N]", "-held", "-release <файл>", "-wait <с>", "-debug", "-log_console", "-log_verbose", "-pass", "--version",
        "[Db] Path, Server, Port, User, Password, Role", "[Security] PassKey", "[Metrics] TextFile, NoSuccessMinutes",
        "[Paths] AppData", "[Exe] ExeSuffix", "[Log] LogRootDir", "[S_Параметры]: ВКЛ,", "ПочтовыйЯщик, Источник",
        "[S_Каталоги]", "[S_Поставщики]", "[S_Отделы]", "ФармЗаказ", "runs.jsonl"})
    EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
  EXPECT_NE(out.find("Файл установки: " + tmp.Path() + "TivDB.ini\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Конфигурация: " + tmp.Path() + FName + ".ini;"), std::string::npos) << out;
  EXPECT_NE(out.find("Журнал: " + tmp.Path() + "data/TIV/" + FName + "_B/Log/\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Журнал передач (шаги каждого документа): " + tmp.Path() + "data/TIV/" + FName + "_B/journal.db\n"),
            std::string::npos)
      << out;
  // Nothing was written: no log, no working folder.
  EXPECT_FALSE(fs::exists(tmp / "data"));
}

TEST_F(OpsHelpTest, VersionIsTheEmbeddedOne) {
  TInstanceLock running(FName + "_B");
  RunResult r = Run({"--version"});
  const std::string version = GetFileVersion(ZV_EXE);
  ASSERT_TRUE(std::regex_match(version, std::regex(R"(\d+\.\d+\.\d+\.\d+)"))) << version;
  EXPECT_EQ(r.Out, FName + " " + version + "\n");
  EXPECT_FALSE(fs::exists(tmp / "data"));
}

}  // namespace
}  // namespace zv
