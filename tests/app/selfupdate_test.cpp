// Self-update from the database with the real program: an installation holds a
// copy of the built executable, UPD_EXE holds another copy whose embedded
// version is changed, and the installed program is started.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>

#include <gtest/gtest.h>

#include "app/app_test_util.h"
#include "app/selfupdate.h"
#include "common/errors.h"
#include "common/fileutil.h"
#include "common/text.h"
#include "support/e2e_setup.h"
#include "support/tempdir.h"
#include "support/testdb.h"

namespace zvtest {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using apptest::Has;
using apptest::Joined;

// The version marker as the build embeds it (kept in two pieces so that this
// test program does not carry one of its own).
std::string Marker(const std::string& version) {
  return std::string("$Zavelix") + "FileVersion: " + version + " $";
}

// The version with one of its digits raised (step +1) or lowered (step -1),
// keeping the length of the text so that it fits the marker of a copy.
std::string Bumped(std::string v, int step) {
  const char edge = step > 0 ? '9' : '0';
  for (size_t i = v.size(); i-- > 0;) {
    if (v[i] == '.' || v[i] == edge) continue;
    v[i] = static_cast<char>(v[i] + step);
    for (size_t k = i + 1; k < v.size(); ++k)
      if (v[k] != '.') v[k] = step > 0 ? '0' : '9';
    return v;
  }
  ADD_FAILURE() << "no version of the same length beside " << v;
  return v;
}

// The built executable without its debugging sections: the same program,
// with fewer bytes to carry through the database and back in every case (a
// sanitizer build's is over 80 MB with them). Made once per process; where
// objcopy fails, the built file itself.
const std::string& Program() {
  static TempDir dir;
  static const std::string path = [] {
    const std::string out = dir / "zavelix";
    const std::string cmd = "objcopy --strip-debug '" + std::string(ZV_EXE) + "' '" + out + "'";
    if (std::system(cmd.c_str()) != 0) return std::string(ZV_EXE);
    return out;
  }();
  return path;
}

// The built executable with its embedded version replaced.
std::string ExeWithVersion(const std::string& version) {
  std::string bytes = ReadFile(Program());
  const std::string from = Marker(zv::GetFileVersion(Program()));
  const std::string to = Marker(version);
  EXPECT_EQ(from.size(), to.size());
  size_t n = 0;
  for (size_t p = bytes.find(from); p != std::string::npos; p = bytes.find(from, p + 1), ++n)
    bytes.replace(p, to.size(), to);
  EXPECT_GE(n, 1u) << "no version marker in " << Program();
  return bytes;
}

size_t Count(const Lines& log, const std::regex& re) {
  return static_cast<size_t>(std::count_if(log.begin(), log.end(), [&](const std::string& l) { return std::regex_match(l, re); }));
}

class SelfUpdateTest : public E2eSuite<> {
protected:
  static void SetUpTestSuite() {
    E2eSuite::SetUpTestSuite();
    running = zv::GetFileVersion(Program());
    higher = Bumped(running, +1);
  }

  SelfUpdateTest() {
    // A copy, not a link: the program replaces its own file.
    fs::remove(inst.Exe());
    fs::copy_file(Program(), inst.Exe());
    fs::permissions(inst.Exe(), fs::perms(0750));
    original = ReadFile(inst.Exe());
    inst.WriteConfig("; no slot switched on\n");
  }

  void Store(const std::string& version, const std::optional<std::string>& file,
             const std::optional<std::string>& name = std::nullopt) {
    static int id = 0;
    db->AddUpdExe(++id, name ? *name : inst.Name(), version, file);
    db->Disconnect();
  }

  std::string Exe() const { return inst.Exe(); }
  std::string Beside(const std::string& ext) const { return zv::ChangeFileExt(inst.Exe(), ext); }

  // The run ended by itself, went through the configuration and finished well.
  // The update check and the configuration read through one opening of the
  // database, whatever the check found.
  Lines RunAndGoOn(const std::vector<std::string>& args = {}) {
    RunResult r = inst.Run(args);
    EXPECT_TRUE(r.Exited()) << r.Describe();
    EXPECT_EQ(r.ExitCode, 0);
    Lines log = inst.LogLines();
    EXPECT_TRUE(Has(log, "***Инициализация")) << Joined(log);
    EXPECT_EQ(Count(log, std::regex("process \\d+ finished .*")), 1u) << Joined(log);
    EXPECT_EQ(Count(log, std::regex("process \\d+ finished successful")), 1u) << Joined(log);
    EXPECT_EQ(Count(log, std::regex("БД: .*")), 1u) << Joined(log);
    return log;
  }

  // The installation was left as it was: the same program, nothing beside it.
  void ExpectUntouched() {
    EXPECT_TRUE(ReadFile(Exe()) == original) << "the program file changed";
    EXPECT_FALSE(fs::exists(Beside(".new")));
    EXPECT_FALSE(fs::exists(Beside(".old")));
  }

  static std::string running;
  static std::string higher;
  E2eInstall inst{*db};
  std::string original;
};

std::string SelfUpdateTest::running;
std::string SelfUpdateTest::higher;

// The program finds a newer copy stored under its name in another letter
// case, replaces itself (a ".new" left by an earlier attempt is written
// again), and the same process starts the new version with the same command
// line, which runs the slot and writes the one finish record. The next start
// finds nothing newer.
TEST_F(SelfUpdateTest, NewerVersionReplacesTheProgramAndRunsTheSlots) {
  const std::string newer = ExeWithVersion(higher);
  // Stored as "ZV_E2e_...", started as "zv_e2e_...".
  Store(higher, newer, zv::UpperCase(inst.Name().substr(0, 4)) + inst.Name().substr(4));
  WriteFile(Beside(".new"), "left by a failed attempt");
  const std::string ural = inst.Root() + "suppliers/ural/";
  fs::create_directories(ural + "inv");
  WriteFile(ural + "inv/7001.ahn", ReadFile(std::string(ZV_SOURCE_DIR) + "/tests/suppliers/data/invoices/ural_7001.ahn"));
  const int box = inst.AddMailBox();
  inst.WriteConfig("[ural_Параметры]\nВКЛ=ДА\nНакладная=ВКЛ\nПочтовыйЯщик=" + std::to_string(box) + "\nИсточник=" +
                   ural + "\n[ural_Каталоги]\nНакладная=inv\n[ural_Поставщики]\nural=URAL01\n[ural_Отделы]\n3=20\n");

  // Started by its bare name, as from a folder of PATH: the program finds
  // its own file through the system, and restarts the file under its name.
  RunOptions options;
  options.Argv0 = inst.Name();
  options.Env = {{"PATH", inst.Root() + "bin:" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin")}};
  options.TimeoutSec = 120;
  db->Disconnect();
  RunResult r = RunExe(Exe(), {"-TYPE", "ural"}, options);
  ASSERT_TRUE(r.Exited()) << r.Describe();
  const Lines log = inst.LogLines();
  SCOPED_TRACE(Joined(log));
  EXPECT_EQ(Count(log, std::regex("process \\d+ finished .*")), 1u);
  EXPECT_EQ(Count(log, std::regex("process \\d+ finished successful")), 1u);
  EXPECT_TRUE(ReadFile(Exe()) == newer) << "the program is not the stored copy";
  EXPECT_TRUE(ReadFile(Beside(".old")) == original) << "the previous program is not kept as .old";
  EXPECT_FALSE(fs::exists(Beside(".new")));
  EXPECT_EQ(fs::status(Exe()).permissions() & fs::perms::all, fs::perms(0750));

  // One process (exec keeps the process id) started twice: the old version,
  // which logs the update and no finish record, then the new one.
  const auto firstStart = std::find_if(log.begin(), log.end(), [](const std::string& l) {
    return std::regex_match(l, std::regex("process \\d+ started"));
  });
  ASSERT_NE(firstStart, log.end());
  EXPECT_EQ(Count(log, std::regex(*firstStart)), 2u);
  // Each image opens the database once: the old one for the update check,
  // the new one for its run.
  const std::string opened = "БД: " + db->DbPath();
  EXPECT_EQ(Count(log, std::regex("БД: .*")), 2u);
  const Lines expectedOrder = {"Command line: " + inst.Name() + " -TYPE ural",
                               "File version: " + running,
                               opened,
                               "Обнаружена новая версия программы " + inst.Name() + " " + higher,
                               "Программа обновлена и будет перезапущена",
                               "Command line: " + inst.Name() + " -TYPE ural",
                               "File version: " + higher,
                               opened,
                               "  Обработка ural"};
  auto at = log.begin();
  for (const std::string& line : expectedOrder) {
    at = std::find(at, log.end(), line);
    ASSERT_NE(at, log.end()) << "missing or out of order: " << line;
  }
  EXPECT_TRUE(fs::exists(inst.Mailbox() + "IN/000120003_URAL01_7001.SUP"));

  // The installed version now equals the stored one: no second update.
  const size_t before = log.size();
  RunResult again = inst.Run();
  ASSERT_TRUE(again.Exited()) << again.Describe();
  const Lines next = inst.LogLines();
  const Lines tail(next.begin() + static_cast<long>(before), next.end());
  EXPECT_EQ(Count(tail, std::regex("Обнаружена новая версия программы .*")), 0u) << Joined(tail);
  EXPECT_EQ(Count(tail, std::regex("process \\d+ finished successful")), 1u) << Joined(tail);
  EXPECT_TRUE(ReadFile(Exe()) == newer);
}

struct NoUpdateCase {
  const char* Name;
  std::string Version;  // "<higher>" and "<running>" stand for those versions
  bool WithFile;
};

class SelfUpdateNoUpdateTest : public SelfUpdateTest, public ::testing::WithParamInterface<NoUpdateCase> {};

// Nothing newer stored, or nothing usable: the program runs as it is,
// without a word about an update. (The stored bytes need not be a program:
// the versions alone decide, before the file is looked at.)
TEST_P(SelfUpdateNoUpdateTest, ProgramRunsAsItIs) {
  const NoUpdateCase& c = GetParam();
  const std::string version = c.Version == "<higher>" ? higher : c.Version == "<running>" ? running : c.Version;
  Store(version, c.WithFile ? std::optional<std::string>("stored program") : std::nullopt);
  const Lines log = RunAndGoOn();
  EXPECT_EQ(Count(log, std::regex(".*обновлен.*|.*новая версия.*")), 0u) << Joined(log);
  ExpectUntouched();
}

INSTANTIATE_TEST_SUITE_P(Cases, SelfUpdateNoUpdateTest,
                         ::testing::Values(NoUpdateCase{"Equal", "<running>", true},
                                           NoUpdateCase{"Older", "0.9.0.0", true},
                                           NoUpdateCase{"ThreeParts", "99.0.0", true},
                                           NoUpdateCase{"NullFile", "<higher>", false}),
                         [](const auto& info) { return std::string(info.param.Name); });

struct RefusedCase {
  const char* Name;
  std::function<std::string(const std::string& higher)> File;
  bool StoreHigherStill;  // the stored version is above the one inside the file
  std::string Reason;     // "<in>" and "<stored>" stand for the versions
};

class SelfUpdateRefusedTest : public SelfUpdateTest, public ::testing::WithParamInterface<RefusedCase> {};

// A stored file that is not a whole executable of this platform carrying the
// stored version is refused: one line says why, the program stays and runs.
TEST_P(SelfUpdateRefusedTest, ProgramStaysAndSaysWhy) {
  const RefusedCase& c = GetParam();
  const std::string stored = c.StoreHigherStill ? Bumped(higher, +1) : higher;
  Store(stored, c.File(higher));
  const Lines log = RunAndGoOn();
  SCOPED_TRACE(Joined(log));
  std::string reason = zv::ReplaceAll(zv::ReplaceAll(c.Reason, "<in>", higher), "<stored>", stored);
  const std::string name = inst.Name();
  auto found = std::find(log.begin(), log.end(), "Обнаружена новая версия программы " + name + " " + stored);
  ASSERT_NE(found, log.end());
  ASSERT_NE(found + 1, log.end());
  EXPECT_EQ(*(found + 1), "Обновление программы " + name + " до версии " + stored + " отклонено: " + reason);
  ExpectUntouched();
}

std::string ForeignMachine(const std::string& higher) {
  std::string bytes = ExeWithVersion(higher);
  bytes[18] = static_cast<char>(bytes[18] ^ 0x55);  // e_machine
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SelfUpdateRefusedTest,
    ::testing::Values(
        RefusedCase{"Empty", [](const std::string&) { return std::string(); }, false, "файл в базе данных пуст"},
        RefusedCase{"Script", [](const std::string& v) { return "#!/bin/sh\n# " + Marker(v) + "\n"; }, false,
                    "файл не является исполняемым файлом этой системы"},
        RefusedCase{"OtherMachine", ForeignMachine, false, "файл не является исполняемым файлом этой системы"},
        RefusedCase{"Truncated",
                    [](const std::string& v) {
                      std::string b = ExeWithVersion(v);
                      return b.substr(0, b.size() - 4096);
                    },
                    false, "исполняемый файл повреждён: он короче, чем указано в его заголовке"},
        RefusedCase{"Unversioned", [](const std::string&) { return ReadFile("/bin/true"); }, false,
                    "в файле не указана версия"},
        RefusedCase{"VersionMismatch", [](const std::string& v) { return ExeWithVersion(v); }, true,
                    "версия в файле <in> не совпадает с версией <stored>"}),
    [](const auto& info) { return std::string(info.param.Name); });

// A ".new" that cannot be replaced (a folder with files in it stands there):
// the update fails with the system's reason, the program stays and runs.
TEST_F(SelfUpdateTest, FailedUpdateLeavesTheProgramAndTheRunGoesOn) {
  Store(higher, ExeWithVersion(higher));
  fs::create_directories(Beside(".new"));
  WriteFile(Beside(".new") + "/inside", "x");
  const Lines log = RunAndGoOn();
  SCOPED_TRACE(Joined(log));
  const std::string prefix =
      "Ошибка обновления программы " + inst.Name() + ": Ошибка удаления файла " + Beside(".new") + " : ";
  const auto failed = std::count_if(log.begin(), log.end(), [&](const std::string& l) {
    return l.rfind(prefix, 0) == 0 && l.ends_with("].") && l.size() > prefix.size() + 4;
  });
  EXPECT_EQ(failed, 1);
  EXPECT_TRUE(ReadFile(Exe()) == original);
  EXPECT_FALSE(fs::exists(Beside(".old")));
  EXPECT_TRUE(fs::exists(Beside(".new") + "/inside")) << "somebody else's folder is left alone";
}

// The swap itself on real files: when the new file cannot take the program's
// name, the program keeps it.
TEST(SelfUpdateSwapTest, ProgramKeepsItsNameWhenTheNewFileCannotTakeIt) {
  TempDir dir;
  const std::string exe = dir / "zavelix";
  WriteFile(exe, "running program");
  WriteFile(dir / "zavelix.old", "older program");
  try {
    zv::SwapExe(exe, dir / "zavelix.new", dir / "zavelix.old");
    ADD_FAILURE() << "no error";
  } catch (const zv::Exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Ошибка переименования файла " + (dir / "zavelix.new") + " в " + exe, 0), 0u)
        << e.what();
  }
  EXPECT_EQ(ReadFile(exe), "running program");
  EXPECT_EQ(fs::hard_link_count(exe), 1u) << "a second name of the program is left";
  EXPECT_FALSE(fs::exists(dir / "zavelix.new"));

  WriteFile(dir / "zavelix.new", "new program");
  zv::SwapExe(exe, dir / "zavelix.new", dir / "zavelix.old");
  EXPECT_EQ(ReadFile(exe), "new program");
  EXPECT_EQ(ReadFile(dir / "zavelix.old"), "running program");
  EXPECT_EQ(fs::hard_link_count(dir / "zavelix.old"), 1u);
  EXPECT_FALSE(fs::exists(dir / "zavelix.new"));
}

}  // namespace
}  // namespace zvtest
