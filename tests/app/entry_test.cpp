// The program as the scheduler starts it: the built executable run as a
// child process from a temporary folder of its own.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "app/instance_lock.h"
#include "common/fileutil.h"
#include "support/run_exe.h"
#include "support/tempdir.h"
#include "support/testdb.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using zvtest::ReadFile;
using zvtest::RunResult;
using zvtest::TempDir;
using zvtest::WriteFile;

const std::string kDouble(78, '=');
const std::string kSingle(78, '-');
const std::string kRefused = "Повторный запуск!!!";

// Lines of a text, each ended by `eol`.
std::vector<std::string> SplitLines(const std::string& text, const std::string& eol) {
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find(eol, i);
    if (end == std::string::npos) {
      ADD_FAILURE() << "last line without its end: " << text.substr(i);
      end = text.size();
    }
    lines.push_back(text.substr(i, end - i));
    i = end + eol.size();
  }
  return lines;
}

size_t CountLines(const std::vector<std::string>& lines, const std::regex& re) {
  size_t n = 0;
  for (const std::string& l : lines) n += std::regex_match(l, re) ? 1 : 0;
  return n;
}

// The four banner lines at the top of standard output.
void ExpectBanner(const std::vector<std::string>& out) {
  ASSERT_GE(out.size(), 4u);
  EXPECT_EQ(out[0], "Система автоматизации аптечного бизнеса \"Тавирон\"");
  EXPECT_EQ(out[1], "Модуль обработки пакетов из сторонних систем");
  EXPECT_TRUE(std::regex_match(out[2], std::regex(R"(\d\d:\d\d:\d\d \d\d\.\d\d\.\d{4})"))) << out[2];
  EXPECT_EQ(out[3], "Внимание! Не закрывайте это окно. Сверните!");
}

// A child of this test process that takes the single-instance lock and
// waits until it is killed.
class LockHolder {
public:
  explicit LockHolder(const std::string& name) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    FPid = fork();
    if (FPid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      close(p[0]);
      TInstanceLock lock(name);
      char c = lock.Acquired() ? '1' : '0';
      if (write(p[1], &c, 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(p[1]);
    char c = 0;
    while (read(p[0], &c, 1) < 0 && errno == EINTR) {
    }
    close(p[0]);
    FAcquired = c == '1';
  }
  ~LockHolder() { Crash(); }
  bool Acquired() const { return FAcquired; }
  // Ends the holder the hard way: no clean-up code of its own runs.
  void Crash() {
    if (FPid <= 0) return;
    kill(FPid, SIGKILL);
    int status = 0;
    while (waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
    }
    FPid = -1;
  }

private:
  pid_t FPid = -1;
  bool FAcquired = false;
};

// A temporary folder with the executable under a name of its own (so that
// parallel runs never share the single-instance name) and a "TivDB.ini"
// that puts the application-data folder, and with it the log, inside.
class EntryTest : public ::testing::Test {
protected:
  EntryTest() : FName("zavelix-" + TailOf(tmp.Path())) {}

  static std::string TailOf(const std::string& dir) {
    std::string d = dir.substr(0, dir.size() - 1);
    return d.substr(d.rfind('-') + 1);
  }
  // Links the executable into `dir` and writes its TivDB.ini there.
  void Install(const std::string& extra = "") {
    fs::create_symlink(ZV_EXE, Exe());
    WriteFile(tmp / "TivDB.ini", "[Paths]\r\nAppData=" + tmp.Path() + "\r\n" + extra);
  }
  const std::string& Name() const { return FName; }
  std::string Exe() const { return tmp / FName; }
  std::string LogDir(const std::string& root, const std::string& suffix = "") const {
    return root + "TIV/" + FName + suffix + "/Log/";
  }
  RunResult Run(const std::vector<std::string>& args = {}, zvtest::StdoutKind out = zvtest::StdoutKind::Pipe) {
    zvtest::RunOptions options;
    options.Stdout = out;
    RunResult r = zvtest::RunExe(Exe(), args, options);
    EXPECT_TRUE(r.Exited()) << r.Describe();
    EXPECT_EQ(r.ExitCode, 0) << r.Describe();
    return r;
  }
  // The one log file in `dir`, named after the executable and the day
  // (the run records beside it are not log files).
  std::string TheLogFile(const std::string& dir) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
      if (e.path().extension() == ".log") files.push_back(e.path().filename().string());
    EXPECT_EQ(files.size(), 1u) << dir;
    if (files.size() != 1) return "";
    EXPECT_TRUE(std::regex_match(files[0], std::regex(FName + R"(_\d{4}_\d\d_\d\d\.log)"))) << files[0];
    return dir + files[0];
  }

  TempDir tmp;

private:
  std::string FName;
};

// A run that fails at its start (no database path in "TivDB.ini", which the
// look for a newer version needs first): start record, exception record,
// failed finish record, all echoed to the console; the password and what
// follows it nowhere.
TEST_F(EntryTest, FailedRunIsLoggedOnceAndEndsWithZero) {
  Install();
  RunResult r = Run({"-log_console", "-TYPE", "Ural", "-pass", "s3cret", "-debug"});
  const std::string pid = std::to_string(r.Pid);

  std::string file = TheLogFile(LogDir(tmp.Path()));
  ASSERT_FALSE(file.empty());
  std::vector<std::string> log = SplitLines(ReadFile(file), "\n");
  std::vector<std::string> out = SplitLines(r.Out, "\n");
  ExpectBanner(out);
  // Everything written to the log, and only that, follows the banner on the console.
  EXPECT_EQ(std::vector<std::string>(out.begin() + std::min<size_t>(4, out.size()), out.end()), log);
  EXPECT_EQ(r.Out.find("s3cret"), std::string::npos);
  EXPECT_EQ(r.Out.find("-debug"), std::string::npos);
  EXPECT_EQ(r.Out.find('\033'), std::string::npos) << "colours on a pipe";

  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(log[0], kDouble);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(log[1], m, std::regex(R"((\d\d)\.(\d\d)\.(\d{4}) \d\d:\d\d:\d\d process (\d+) started)")))
      << log[1];
  EXPECT_EQ(m[4].str(), pid);
  EXPECT_TRUE(file.ends_with("_" + m[3].str() + "_" + m[2].str() + "_" + m[1].str() + ".log")) << file;
  EXPECT_EQ(log[2], "Command line: \"" + Exe() + "\" -log_console -TYPE Ural");
  std::string version = GetFileVersion(ZV_EXE);
  EXPECT_TRUE(std::regex_match(version, std::regex(R"(\d+\.\d+\.\d+\.\d+)"))) << version;
  EXPECT_EQ(log[3], "File version: " + version);
  EXPECT_EQ(log[4], kSingle);

  // The exception record, then the finish record closing the file.
  auto cls = std::find(log.begin(), log.end(), "Exception class: Exception");
  ASSERT_NE(cls, log.end());
  size_t e = static_cast<size_t>(cls - log.begin());
  ASSERT_GE(e, 7u);
  EXPECT_EQ(log[e - 2], kSingle);
  EXPECT_TRUE(std::regex_match(log[e - 1], std::regex(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d)"))) << log[e - 1];
  ASSERT_GT(log.size(), e + 5);
  EXPECT_EQ(log[e + 1], "Exception message: В файле " + tmp.Path() + "TivDB.ini не найден путь к базе данных.");
  EXPECT_TRUE(std::regex_match(log[e + 2], std::regex("Exception address: [0-9A-F]{16}"))) << log[e + 2];
  EXPECT_EQ(log[e + 3], "");
  EXPECT_EQ(log[e + 4], "Exception stack:");
  size_t s = e + 5;
  while (s < log.size() && !log[s].empty()) ++s;
  EXPECT_GT(s, e + 5) << "no stack lines";
  std::vector<std::string> tail(log.begin() + static_cast<long>(std::min(s, log.size())), log.end());
  ASSERT_EQ(tail.size(), 9u);
  EXPECT_EQ(tail[0], "");
  EXPECT_EQ(tail[1], "All visible forms:");
  EXPECT_EQ(tail[2], kSingle);
  EXPECT_EQ(tail[3], "");
  EXPECT_EQ(tail[4], kSingle);
  EXPECT_TRUE(std::regex_match(tail[5], std::regex(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d process )" + pid +
                                                   " finished by error")))
      << tail[5];
  EXPECT_EQ(tail[6], kDouble);
  EXPECT_EQ(tail[7], "");
  EXPECT_EQ(tail[8], "");
  EXPECT_EQ(CountLines(log, std::regex(".* process \\d+ finished .*")), 1u);
  EXPECT_EQ(CountLines(log, std::regex("Exception class: .*")), 1u);
}

// Two runs one after the other: the second is not taken for a second copy,
// and each writes its own start and finish record into the day's file.
TEST_F(EntryTest, RunsOneAfterAnother) {
  Install();
  RunResult first = Run();
  RunResult second = Run();
  EXPECT_EQ(first.Out.find(kRefused), std::string::npos);
  EXPECT_EQ(second.Out.find(kRefused), std::string::npos);
  std::string file = TheLogFile(LogDir(tmp.Path()));
  ASSERT_FALSE(file.empty());
  std::vector<std::string> log = SplitLines(ReadFile(file), "\n");
  for (const RunResult* r : {&first, &second}) {
    std::string pid = std::to_string(r->Pid);
    EXPECT_EQ(CountLines(log, std::regex(".* process " + pid + " started")), 1u) << pid;
    EXPECT_EQ(CountLines(log, std::regex(".* process " + pid + " finished by error")), 1u) << pid;
  }
  EXPECT_EQ(CountLines(log, std::regex(".* process \\d+ finished .*")), 2u);
}

struct LockCase {
  const char* Name;
  std::string Suffix;  // ExeSuffix of the installation
  std::string Held;    // name of the lock held meanwhile; "<exe>" stands for the executable's file name
  bool Refused;
};

class EntryLockTest : public EntryTest, public ::testing::WithParamInterface<LockCase> {};

TEST_P(EntryLockTest, SecondCopyIsRefused) {
  const LockCase& c = GetParam();
  Install(c.Suffix.empty() ? "" : "[Exe]\r\nExeSuffix=" + c.Suffix + "\r\n");
  std::string held = c.Held;
  held.replace(held.find("<exe>"), 5, Name());
  TInstanceLock running(held);
  ASSERT_TRUE(running.Acquired());

  RunResult r = Run({"-log_console"});
  std::vector<std::string> out = SplitLines(r.Out, "\n");
  ExpectBanner(out);
  if (c.Refused) {
    ASSERT_EQ(out.size(), 5u) << r.Out;
    EXPECT_EQ(out[4], kRefused);
    // Neither the log nor the working folders were touched.
    EXPECT_FALSE(fs::exists(tmp / "TIV"));
    // The running copy keeps its guard.
    EXPECT_TRUE(running.Acquired());
    EXPECT_FALSE(TInstanceLock(held).Acquired());
  } else {
    EXPECT_EQ(r.Out.find(kRefused), std::string::npos) << r.Out;
    std::string file = TheLogFile(LogDir(tmp.Path(), c.Suffix));
    ASSERT_FALSE(file.empty());
    std::string log = ReadFile(file);
    EXPECT_NE(log.find(" process " + std::to_string(r.Pid) + " started\n"), std::string::npos) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EntryLockTest,
                         ::testing::Values(LockCase{"SameName", "", "<exe>", true},
                                           LockCase{"SameNameAndSuffix", "_B", "<exe>_B", true},
                                           LockCase{"OtherSuffix", "_B", "<exe>", false},
                                           LockCase{"RenamedExecutable", "", "<exe>2", false}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(EntryTest, RunsAfterTheRunningCopyCrashed) {
  Install();
  LockHolder holder(Name());
  ASSERT_TRUE(holder.Acquired());
  RunResult refused = Run();
  EXPECT_NE(refused.Out.find(kRefused), std::string::npos) << refused.Out;

  holder.Crash();
  RunResult r = Run();
  EXPECT_EQ(r.Out.find(kRefused), std::string::npos) << r.Out;
  std::string file = TheLogFile(LogDir(tmp.Path()));
  ASSERT_FALSE(file.empty());
  std::vector<std::string> log = SplitLines(ReadFile(file), "\n");
  EXPECT_EQ(CountLines(log, std::regex(".* process " + std::to_string(r.Pid) + " started")), 1u);
  EXPECT_EQ(CountLines(log, std::regex(".* process \\d+ started")), 1u);
}

// Colours are for a terminal only; the texts stay the same.
TEST_F(EntryTest, BannerColoursOnATerminal) {
  Install();
  RunResult r = Run({}, zvtest::StdoutKind::Terminal);
  EXPECT_TRUE(r.Out.starts_with("\033[97mСистема автоматизации аптечного бизнеса ")) << r.Out;
  EXPECT_NE(r.Out.find("\033[95m\"Тавирон\""), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("\033[91mВнимание! Не закрывайте это окно. Сверните!"), std::string::npos) << r.Out;
  EXPECT_EQ(r.Out.rfind("\033["), r.Out.rfind("\033[0m")) << "the terminal is left as it was found";
  std::string plain = std::regex_replace(r.Out, std::regex("\033\\[[0-9;]*m"), "");
  std::vector<std::string> out = SplitLines(plain, "\n");
  ExpectBanner(out);
  // A terminal is also told which log file holds the run.
  ASSERT_EQ(out.size(), 5u) << plain;
  EXPECT_EQ(out[4], "Журнал : " + TheLogFile(LogDir(tmp.Path())));
}

// Console output that nobody reads is lost, but the run goes on to its end.
TEST_F(EntryTest, UnreadConsoleOutputDoesNotEndTheRun) {
  Install();
  RunResult r = Run({"-log_console"}, zvtest::StdoutKind::Broken);
  std::string file = TheLogFile(LogDir(tmp.Path()));
  ASSERT_FALSE(file.empty());
  std::vector<std::string> log = SplitLines(ReadFile(file), "\n");
  std::string pid = std::to_string(r.Pid);
  EXPECT_EQ(CountLines(log, std::regex(".* process " + pid + " started")), 1u);
  EXPECT_EQ(CountLines(log, std::regex(".* process " + pid + " finished by error")), 1u);
}

// Without a usable log folder the program runs as usual; nothing is logged
// and so nothing is echoed either.
TEST_F(EntryTest, LogFolderThatCannotBeCreatedDoesNotStopTheRun) {
  fs::create_symlink(ZV_EXE, Exe());
  WriteFile(tmp / "blocker", "");
  WriteFile(tmp / "TivDB.ini", "[Paths]\r\nAppData=" + (tmp / "blocker") + "\r\n");
  RunResult r = Run({"-log_console"});
  std::vector<std::string> out = SplitLines(r.Out, "\n");
  ExpectBanner(out);
  EXPECT_EQ(out.size(), 4u) << r.Out;
  EXPECT_EQ(ReadFile(tmp / "blocker"), "");
}

// A "TivDB.ini" that gives nothing leaves the defaults: the log goes to the
// default application-data folder, /var/lib.
struct BrokenIniCase {
  const char* Name;
  std::function<void(const std::string& path)> Make;
};

class EntryBrokenIniTest : public EntryTest, public ::testing::WithParamInterface<BrokenIniCase> {
protected:
  ~EntryBrokenIniTest() override {
    std::error_code ec;
    fs::remove_all("/var/lib/TIV/" + Name(), ec);
    fs::remove("/var/lib/TIV", ec);  // only when nothing else is in it
  }
};

TEST_P(EntryBrokenIniTest, RunsAndLogsWithTheDefaults) {
  if (access("/var/lib", W_OK) != 0) GTEST_SKIP() << "/var/lib is not writable here";
  fs::create_symlink(ZV_EXE, Exe());
  GetParam().Make(tmp / "TivDB.ini");
  RunResult r = Run();
  EXPECT_EQ(r.Out.find(kRefused), std::string::npos) << r.Out;
  std::string file = TheLogFile(LogDir("/var/lib/"));
  ASSERT_FALSE(file.empty());
  std::vector<std::string> log = SplitLines(ReadFile(file), "\n");
  std::string pid = std::to_string(r.Pid);
  EXPECT_EQ(CountLines(log, std::regex(".* process " + pid + " started")), 1u);
  EXPECT_EQ(CountLines(log, std::regex(".* process " + pid + " finished by error")), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EntryBrokenIniTest,
    ::testing::Values(
        BrokenIniCase{"Missing", [](const std::string&) {}},
        BrokenIniCase{"Unreadable", [](const std::string& p) { fs::create_directories(p + "/sub"); }},
        BrokenIniCase{"Binary",
                      [](const std::string& p) { WriteFile(p, std::string("\xFF\xFE[\x00\x98\r\n=\x00\x81", 10)); }}),
    [](const auto& info) { return std::string(info.param.Name); });

// A run that reaches its end: a database with the organisation and a
// configuration without any slot switched on.
TEST(EntryDbTest, SuccessfulRunHasOneFinishRecord) {
  zvtest::TestDb db;
  db.AddOrganization(12, 34, false);
  db.Disconnect();
  std::string dir = db.Dir().substr(0, db.Dir().size() - 1);
  std::string name = "zavelix-" + dir.substr(dir.rfind('-') + 1);
  fs::create_symlink(ZV_EXE, db.Dir() + name);
  db.InstallTivDbIni();
  WriteFile(db.Dir() + name + ".ini", "; no slot switched on\r\n");

  RunResult r = zvtest::RunExe(db.Dir() + name, {});
  ASSERT_TRUE(r.Exited()) << r.Describe();
  EXPECT_EQ(r.ExitCode, 0);
  std::vector<std::string> out = SplitLines(r.Out, "\n");
  ExpectBanner(out);
  EXPECT_EQ(out.size(), 4u) << r.Out;

  std::string logDir = db.Dir() + "TIV/" + name + "/Log/";
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(logDir, ec))
    if (e.path().extension() == ".log") files.push_back(e.path().string());
  ASSERT_EQ(files.size(), 1u) << logDir;
  std::vector<std::string> log = SplitLines(ReadFile(files[0]), "\n");
  std::string pid = std::to_string(r.Pid);
  ASSERT_GE(log.size(), 10u);
  EXPECT_EQ(CountLines(log, std::regex(".* process " + pid + " started")), 1u);
  EXPECT_EQ(CountLines(log, std::regex("Exception class: .*")), 0u);
  EXPECT_EQ(CountLines(log, std::regex(".* process \\d+ finished .*")), 1u);
  std::vector<std::string> tail(log.end() - 5, log.end());
  EXPECT_EQ(tail[0], kSingle);
  EXPECT_TRUE(std::regex_match(tail[1], std::regex(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d process )" + pid +
                                                   " finished successful")))
      << tail[1];
  EXPECT_EQ(tail[2], kDouble);
  EXPECT_EQ(tail[3], "");
  EXPECT_EQ(tail[4], "");
}

}  // namespace
}  // namespace zv
