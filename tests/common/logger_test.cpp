/*
 * Tests TLogger and the settings that place its log. The LoggerTest fixture builds a pretend
 * executable with a settings file in a temporary folder, replaces the clock so times are fixed,
 * and reads the log back as lines. Each test follows the same order: Install (settings file,
 * command line, ReadLogSettings), then TLogger::Init, then the log calls; nothing is written
 * before Init. Parameterized suites cover file retention, console echo, start and exception
 * records, password hiding in the command line, the log root folder, and the reading of ExeSuffix
 * and LogRootDir. The logger, the clock and those settings are global, so SetUp and TearDown reset
 * them around each test.
 */
#include "common/logger.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "common/cmdline.h"
#include "common/errors.h"
#include "common/fileutil.h"
#include "common/formats.h"
#include "support/db_suite.h"
#include "support/tempdir.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using zvtest::ReadFile;
using zvtest::TempDir;
using zvtest::WriteFile;

// Rule lines of 78 characters that frame records. The start record opens with the double rule and
// the finish record ends with it, while single rules frame exception records and close the start
// and finish parts.
const std::string kDouble(78, '=');
const std::string kSingle(78, '-');

// Lines of a log file; every line must end with LF and hold no CR.
std::vector<std::string> LogLines(const std::string& path) {
  std::string bytes = ReadFile(path);
  std::vector<std::string> lines;
  // A trailing LF ends the last line without adding an empty one, so "a\n\n" gives "a" and "".
  size_t i = 0;
  while (i < bytes.size()) {
    size_t end = bytes.find('\n', i);
    if (end == std::string::npos) {
      ADD_FAILURE() << "last line without LF in " << path;
      end = bytes.size();
    }
    std::string line = bytes.substr(i, end - i);
    EXPECT_EQ(line.find('\r'), std::string::npos) << "CR in " << path;
    lines.push_back(line);
    i = end + 1;
  }
  return lines;
}

// Names of the plain files in a folder.
std::set<std::string> FilesIn(const std::string& dir) {
  std::set<std::string> names;
  // With an error code, a missing folder gives an empty set rather than an exception.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file()) names.insert(e.path().filename().string());
  return names;
}

// The log as the program sees it: a pretend executable "Zavelix" in a
// temporary folder, its "TivDB.ini" beside it pointing the application-data
// folder into the same temporary folder, and a clock the test sets.
class LoggerTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The logger keeps its state between tests, so each test starts from a reset logger and a
    // clock that returns FNow, set to a fixed morning time.
    TLogger::Reset();
    SetClock([this] { return FNow; });
    SetNow(2023, 9, 13, 8, 5, 7);
  }
  void TearDown() override {
    // Puts back the real clock, an empty command line and the two settings ReadLogSettings fills,
    // so no test sees another's values.
    TLogger::Reset();
    SetClock({});
    SetCmdLine(std::vector<std::string>{});
    ExeSuffix.clear();
    LogRootDir.clear();
  }

  // Writes TivDB.ini ([Paths] AppData = the temporary folder, then `extra`),
  // sets the command line and reads the log settings as the program does at start.
  void Install(const std::string& extra = "", std::vector<std::string> args = {}) {
    WriteFile(tmp / "TivDB.ini", "[Paths]\r\nAppData=" + tmp.Path() + "\r\n" + extra);
    InstallCmdLine(std::move(args));
  }
  void InstallCmdLine(std::vector<std::string> args) {
    // The pretend executable's path goes first, as argv[0] would, so ReadLogSettings finds the
    // settings file beside it.
    args.insert(args.begin(), Exe());
    SetCmdLine(args);
    ReadLogSettings();
  }
  std::string Exe() const { return tmp / "Zavelix"; }
  // The log folder is the application-data folder plus a fixed subpath that holds the executable
  // name and ExeSuffix.
  std::string LogDir(const std::string& suffix = "") const { return tmp / ("TIV/Zavelix" + suffix + "/Log/"); }
  // Tests change the time only through FNow, which the clock lambda returns on each call.
  void SetNow(int y, int mo, int d, int h, int mi, int s) { FNow = EncodeDateTime(y, mo, d, h, mi, s); }

  TempDir tmp;

private:
  // Zero until SetUp sets it; it is read by the clock installed in SetUp.
  TDateTime FNow = 0;
};

TEST_F(LoggerTest, WritesNothingBeforeInit) {
  Install();
  TLogger::LogStr("a");
  TLogger::LogStrTime("b");
  TLogger::LogAppStart(true);
  TLogger::LogExcept(Exception("c"), "", true);
  TLogger::LogAppFinish(true);
  // Calls made before Init must not even create the log folder.
  EXPECT_FALSE(fs::exists(tmp / "TIV"));
  EXPECT_EQ(TLogger::GetLogFile(), "");

  // The finish record was not used up by the call before Init.
  TLogger::Init(3, true);
  // After Init the finish record comes out in full with five lines: single rule, finish line,
  // double rule and two empty lines.
  TLogger::LogAppFinish(true);
  EXPECT_EQ(TLogger::GetLogFile(), LogDir() + "Zavelix_2023_09_13.log");
  EXPECT_EQ(LogLines(TLogger::GetLogFile()).size(), 5u);
}

TEST_F(LoggerTest, PlainAndTimedLinesAsUtf8WithLf) {
  Install();
  TLogger::Init(3, true);
  TLogger::LogStr("  Обработка Урал");
  TLogger::LogStr("a\nb\r\nc");
  TLogger::LogStr("");
  TLogger::LogStrTime("текст");
  // LF and CR LF inside a record split it into separate LF lines, and an empty record gives an
  // empty line. LogStrTime prefixes the clock time as day.month.year hours:minutes:seconds.
  EXPECT_EQ(ReadFile(LogDir() + "Zavelix_2023_09_13.log"),
            "  Обработка Урал\na\nb\nc\n\n13.09.2023 08:05:07 текст\n");
}

// Names from outside may come in another encoding: every line written
// (file and console) is valid UTF-8, bytes that are not read as Windows-1251.
TEST_F(LoggerTest, LinesAreAlwaysValidUtf8) {
  // Each case logs one line with console echo on and checks that the file and stdout got the same
  // converted text.
  const struct {
    const char* Name;
    std::string Text;
    std::string Written;
  } cases[] = {
      {"UTF-8 stays", "получен Прайс.txt", "получен Прайс.txt"},
      {"Windows-1251 name", "получен \xCF\xF0\xE0\xE9\xF1.txt", "получен Прайс.txt"},
      {"cut UTF-8 sequence", "a\xD0", "aР"},
      {"replacement character stays", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"mixed", "Ёж \xB8\xE6 \xC0", "Ёж ёж А"},
  };
  Install("", {"-log_console"});
  TLogger::Init(3, true);
  ::testing::internal::CaptureStdout();
  // The first record creates the log file, so the line count in the loop has a file to read; the
  // echo of this record is captured and dropped.
  TLogger::LogStr("start");
  ::testing::internal::GetCapturedStdout();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const size_t before = LogLines(LogDir() + "Zavelix_2023_09_13.log").size();
    ::testing::internal::CaptureStdout();
    TLogger::LogStr(c.Text);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::vector<std::string> lines = LogLines(LogDir() + "Zavelix_2023_09_13.log");
    // Exactly one line per record, so the conversion never splits or joins lines.
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back(), c.Written);
    EXPECT_EQ(out, c.Written + "\n");
  }
}

// On a terminal the run says where its log is; piped or redirected it
// stays silent (the scheduler's output is not cluttered).
TEST_F(LoggerTest, TerminalIsToldWhichLogFileHoldsTheRun) {
  Install();
  TLogger::Init(3, true);
  TLogger::LogStr("x");
  const std::string file = TLogger::GetLogFile();
  ASSERT_FALSE(file.empty());

  // A pseudo-terminal pair. stdout is pointed at the slave end so the logger sees a terminal, and
  // whatever it prints is read from the master end.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  // Flushed before and after the redirection so buffered output lands on the right descriptor.
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  dup2(slave, STDOUT_FILENO);
  TLogger::ShowLogFileOnTerminal();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(slave);
  std::string seen;
  char buf[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    // Reads until 200 ms pass with nothing more to read, or until a read returns no data.
    if (poll(&p, 1, 200) <= 0) break;
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
  }
  close(master);
  EXPECT_EQ(seen, "Журнал : " + file + "\r\n");  // the terminal turns LF into CR LF

  ::testing::internal::CaptureStdout();
  // stdout is now captured rather than a terminal, so nothing is printed.
  TLogger::ShowLogFileOnTerminal();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// One retention scenario: which log files exist before the first record, and which remain after
// it.
struct RetentionCase {
  const char* Name;
  bool DayMode;
  std::vector<std::string> Present;  // files in the log folder before the first record
  std::vector<std::string> Folders;  // folders there
  std::set<std::string> After;       // files there after the first record
  std::string NewFile;
};

class LoggerRetentionTest : public LoggerTest, public ::testing::WithParamInterface<RetentionCase> {};

// Init(3, ...) keeps the three newest old files of the naming scheme. Older ones are removed when
// the first record is written.
TEST_P(LoggerRetentionTest, FirstRecordKeepsTheNewestOldFiles) {
  const RetentionCase& c = GetParam();
  Install();
  for (const std::string& f : c.Present) WriteFile(LogDir() + f, "old\r\n");
  for (const std::string& d : c.Folders) fs::create_directories(LogDir() + d);
  TLogger::Init(3, c.DayMode);
  TLogger::LogStr("new");
  EXPECT_EQ(TLogger::GetLogFile(), LogDir() + c.NewFile);
  EXPECT_EQ(FilesIn(LogDir()), c.After);
  EXPECT_EQ(ReadFile(LogDir() + c.NewFile), "new\n");
  for (const std::string& d : c.Folders) EXPECT_TRUE(fs::is_directory(LogDir() + d)) << d;
}

// With five old daily files the two oldest are deleted, and with four monthly files the oldest one
// is, leaving three old files plus the new one in each case.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoggerRetentionTest,
    ::testing::Values(
        RetentionCase{"FiveOldDailyFiles", true,
                      {"Zavelix_2023_09_08.log", "Zavelix_2023_09_09.log", "Zavelix_2023_09_10.log",
                       "Zavelix_2023_09_11.log", "Zavelix_2023_09_12.log"},
                      {},
                      {"Zavelix_2023_09_10.log", "Zavelix_2023_09_11.log", "Zavelix_2023_09_12.log",
                       "Zavelix_2023_09_13.log"},
                      "Zavelix_2023_09_13.log"},
        // Ordered by the date, whatever the letter case of the names.
        RetentionCase{"LetterCaseIgnored", true,
                      {"ZAVELIX_2023_09_12.log", "zavelix_2023_09_09.log", "Zavelix_2023_09_08.log",
                       "Zavelix_2023_09_10.log", "Zavelix_2023_09_11.LOG"},
                      {},
                      {"Zavelix_2023_09_10.log", "Zavelix_2023_09_11.LOG", "ZAVELIX_2023_09_12.log",
                       "Zavelix_2023_09_13.log"},
                      "Zavelix_2023_09_13.log"},
        // Only files of the naming scheme count, and folders never do.
        RetentionCase{"OtherNamesStay", true,
                      {"Other_2023_09_01.log", "Zavelix_2023_08.log", "Zavelix_2023_09_01.txt",
                       "Zavelix_2023_09_11.log", "Zavelix_2023_09_12.log", "Zavelix_2023_09_10.log"},
                      {"Zavelix_2023_09_02.log"},
                      {"Other_2023_09_01.log", "Zavelix_2023_08.log", "Zavelix_2023_09_01.txt",
                       "Zavelix_2023_09_10.log", "Zavelix_2023_09_11.log", "Zavelix_2023_09_12.log",
                       "Zavelix_2023_09_13.log"},
                      "Zavelix_2023_09_13.log"},
        RetentionCase{"MonthlyFiles", false,
                      {"Zavelix_2023_05.log", "Zavelix_2023_06.log", "Zavelix_2023_07.log", "Zavelix_2023_08.log"},
                      {},
                      {"Zavelix_2023_06.log", "Zavelix_2023_07.log", "Zavelix_2023_08.log", "Zavelix_2023_09.log"},
                      "Zavelix_2023_09.log"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Cleanup runs on the first record and again when the date changes, so the same folder is trimmed
// to three old files twice.
TEST_F(LoggerTest, DayChangeStartsANewFileAndCleansUpAgain) {
  Install();
  for (const char* d : {"08", "09", "10", "11"}) WriteFile(LogDir() + "Zavelix_2023_09_" + d + ".log", "old\r\n");
  SetNow(2023, 9, 12, 23, 59, 59);
  TLogger::Init(3, true);
  TLogger::LogStr("before midnight");
  EXPECT_EQ(TLogger::GetLogFile(), LogDir() + "Zavelix_2023_09_12.log");
  EXPECT_EQ(FilesIn(LogDir()), (std::set<std::string>{"Zavelix_2023_09_09.log", "Zavelix_2023_09_10.log",
                                                     "Zavelix_2023_09_11.log", "Zavelix_2023_09_12.log"}));

  // Within the same day old files are not looked at again.
  WriteFile(LogDir() + "Zavelix_2023_09_01.log", "stale\r\n");
  TLogger::LogStr("same day");
  EXPECT_TRUE(FileExists(LogDir() + "Zavelix_2023_09_01.log"));

  // The date changes, so a new file is started and the cleanup runs again, removing both the stale
  // file and the oldest daily file.
  SetNow(2023, 9, 13, 0, 0, 0);
  TLogger::LogStr("after midnight");
  EXPECT_EQ(TLogger::GetLogFile(), LogDir() + "Zavelix_2023_09_13.log");
  EXPECT_EQ(FilesIn(LogDir()), (std::set<std::string>{"Zavelix_2023_09_10.log", "Zavelix_2023_09_11.log",
                                                     "Zavelix_2023_09_12.log", "Zavelix_2023_09_13.log"}));
  EXPECT_EQ(ReadFile(LogDir() + "Zavelix_2023_09_12.log"), "before midnight\nsame day\n");
  EXPECT_EQ(ReadFile(LogDir() + "Zavelix_2023_09_13.log"), "after midnight\n");
}

// The test support's reading back of a test's own lines (suites that share
// the day's log file): from the line the test started with, on into the next
// day's file when the test runs past midnight.
struct TestLog : zvtest::ConnectedDbSuite {
  using ConnectedDbSuite::StartTestLog;
  using ConnectedDbSuite::TestLogText;
};

// StartTestLog returns a mark taken before the test's lines. TestLogText follows from that mark
// across the file switch at midnight and leaves out the line logged before the mark.
TEST_F(LoggerTest, TestReadsItsOwnLinesAcrossMidnight) {
  Install();
  SetNow(2023, 9, 13, 23, 59, 58);
  TLogger::Init(3, true);
  TLogger::LogStr("a test before");
  const std::string mark = TestLog::StartTestLog();
  TLogger::LogStr("before midnight");
  SetNow(2023, 9, 14, 0, 0, 1);
  TLogger::LogStr("after midnight");
  EXPECT_EQ(FilesIn(LogDir()), (std::set<std::string>{"Zavelix_2023_09_13.log", "Zavelix_2023_09_14.log"}));
  EXPECT_EQ(TestLog::TestLogText(mark), "before midnight\nafter midnight\n");
}

TEST_F(LoggerTest, MonthModeKeepsTheFileOfTheMonthItStartedIn) {
  Install();
  SetNow(2023, 9, 30, 23, 59, 59);
  TLogger::Init(3, false);
  TLogger::LogStr("september");
  SetNow(2023, 10, 1, 0, 0, 1);
  TLogger::LogStr("october");
  // Month mode keeps writing the file named for the month of the first record, even after the
  // month changes.
  EXPECT_EQ(FilesIn(LogDir()), std::set<std::string>{"Zavelix_2023_09.log"});
  EXPECT_EQ(ReadFile(LogDir() + "Zavelix_2023_09.log"), "september\noctober\n");
}

// What stands in the way of the log file.
enum class Obstacle {
  None,
  FolderBlocked,  // the application-data folder is a plain file: no log folder can be made below it
  FileIsFolder,   // a folder has the name of today's log file
};

// One console case: the command-line switches, what blocks the log file, and whether lines are
// expected on stdout.
struct ConsoleCase {
  const char* Name;
  std::vector<std::string> Args;
  Obstacle Block;
  bool Echo;
};

class LoggerConsoleTest : public LoggerTest, public ::testing::WithParamInterface<ConsoleCase> {};

TEST_P(LoggerConsoleTest, EchoesWrittenLinesWhenSwitchedOn) {
  const ConsoleCase& c = GetParam();
  // The application-data folder is pointed at a plain file, so no log folder can be made below it.
  if (c.Block == Obstacle::FolderBlocked) {
    WriteFile(tmp / "blocker", "");
    WriteFile(tmp / "TivDB.ini", "[Paths]\r\nAppData=" + (tmp / "blocker") + "\r\n");
    InstallCmdLine(c.Args);
  } else {
    Install("", c.Args);
  }
  // A folder named like today's log file makes opening that file for writing fail.
  if (c.Block == Obstacle::FileIsFolder) fs::create_directories(LogDir() + "Zavelix_2023_09_13.log");
  TLogger::Init(3, true);
  ::testing::internal::CaptureStdout();
  // Writing must never throw, even when the file cannot be written.
  EXPECT_NO_THROW({
    TLogger::LogStr("line 1\r\nстрока 2");
    TLogger::LogStrTime("время");
  });
  std::string out = ::testing::internal::GetCapturedStdout();

  // A record that cannot be written is not echoed either.
  EXPECT_EQ(out, c.Echo ? "line 1\nстрока 2\n13.09.2023 08:05:07 время\n" : "");
  if (c.Block == Obstacle::None) {
    EXPECT_EQ(ReadFile(LogDir() + "Zavelix_2023_09_13.log"), "line 1\nстрока 2\n13.09.2023 08:05:07 время\n");
  } else if (c.Block == Obstacle::FolderBlocked) {
    EXPECT_FALSE(fs::exists(tmp / "blocker/TIV"));
  } else {
    EXPECT_TRUE(fs::is_empty(LogDir() + "Zavelix_2023_09_13.log"));
  }
}

// Only -log_console or /log_console, in any letter case and as a separate argument, switches echo
// on. A value, a missing dash or a doubled dash leave it off, as does a log that cannot be
// written.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoggerConsoleTest,
    ::testing::Values(ConsoleCase{"Dash", {"-log_console"}, Obstacle::None, true},
                      ConsoleCase{"SlashUpperCase", {"-TYPE", "Ural", "/LOG_CONSOLE"}, Obstacle::None, true},
                      ConsoleCase{"NoSwitch", {}, Obstacle::None, false},
                      ConsoleCase{"WithValue", {"-log_console=1"}, Obstacle::None, false},
                      ConsoleCase{"WithoutDash", {"log_console"}, Obstacle::None, false},
                      ConsoleCase{"DoubleDash", {"--log_console"}, Obstacle::None, false},
                      ConsoleCase{"FolderBlocked", {"-log_console"}, Obstacle::FolderBlocked, false},
                      ConsoleCase{"FileIsFolder", {"-log_console"}, Obstacle::FileIsFolder, false}),
    [](const auto& info) { return std::string(info.param.Name); });

// The application-data folder lies below a plain file. Every kind of record is dropped without an
// exception, and nothing is created besides the two files placed there.
TEST_F(LoggerTest, UnusableLogFolderNeverStopsTheProgram) {
  WriteFile(tmp / "blocker", "");
  WriteFile(tmp / "TivDB.ini", "[Paths]\r\nAppData=" + (tmp / "blocker/inner") + "\r\n");
  InstallCmdLine({});
  TLogger::Init(3, true);
  EXPECT_NO_THROW({
    TLogger::LogAppStart(true);
    TLogger::LogStr("a");
    TLogger::LogStrTime("b");
    TLogger::LogExcept(Exception("c"), "ctx", true);
    TLogger::LogAppFinish(false);
  });
  EXPECT_EQ(FilesIn(tmp.Path()), (std::set<std::string>{"TivDB.ini", "blocker"}));
}

// One start-record case: the switches, whether a closing rule line is asked for, and whether the
// thread id is expected.
struct StartCase {
  const char* Name;
  std::vector<std::string> Args;
  bool AddLine;
  bool Verbose;
};

class LoggerStartTest : public LoggerTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(LoggerStartTest, StartRecord) {
  const StartCase& c = GetParam();
  Install("", c.Args);
  TLogger::Init(3, true);
  TLogger::LogAppStart(c.AddLine);

  // With no pass switch, the command line is written as it stands, unquoted.
  std::string cmd = "Command line: " + Exe();
  for (const std::string& a : c.Args) cmd += " " + a;
  // The pretend executable does not exist, so it has no version.
  std::vector<std::string> expected{kDouble, "13.09.2023 08:05:07 process " + std::to_string(getpid()) + " started",
                                    cmd, "File version: "};
  // The thread id line appears only with -log_verbose or /LOG_VERBOSE.
  if (c.Verbose) expected.push_back("ThreadId: " + std::to_string(gettid()));
  if (c.AddLine) expected.push_back(kSingle);
  EXPECT_EQ(LogLines(LogDir() + "Zavelix_2023_09_13.log"), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoggerStartTest,
                         ::testing::Values(StartCase{"Plain", {}, false, false},
                                           StartCase{"WithLine", {"-TYPE", "Ural"}, true, false},
                                           StartCase{"Verbose", {"-log_verbose"}, false, true},
                                           StartCase{"VerboseWithLine", {"/LOG_VERBOSE"}, true, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(LoggerTest, StartRecordHidesThePassword) {
  Install("", {"-log_console", "-pass", "s3cret", "-debug"});
  TLogger::Init(3, true);
  ::testing::internal::CaptureStdout();
  TLogger::LogAppStart(true);
  std::string out = ::testing::internal::GetCapturedStdout();
  std::vector<std::string> lines = LogLines(LogDir() + "Zavelix_2023_09_13.log");
  ASSERT_GE(lines.size(), 3u);
  // Everything from -pass on is dropped from both the file and the console echo, and the program
  // path is then quoted.
  EXPECT_EQ(lines[2], "Command line: \"" + Exe() + "\" -log_console");
  EXPECT_EQ(out.find("s3cret"), std::string::npos);
  EXPECT_NE(out.find("Command line: \"" + Exe() + "\" -log_console\n"), std::string::npos);
}

// LogAppFinish writes once per logger. The second and third calls change nothing, so the first
// call's success flag decides the text.
TEST_F(LoggerTest, FinishRecordIsWrittenOnce) {
  for (bool success : {true, false}) {
    SCOPED_TRACE(success);
    TempDir own;
    // Each round uses its own folder and a reset logger, so the record of the first round cannot
    // count for the second.
    WriteFile(own / "TivDB.ini", "[Paths]\r\nAppData=" + own.Path() + "\r\n");
    SetCmdLine({own / "Zavelix"});
    ReadLogSettings();
    TLogger::Reset();
    TLogger::Init(3, true);
    SetNow(2023, 9, 13, 8, 9, 44);
    TLogger::LogAppFinish(success);
    TLogger::LogAppFinish(!success);
    TLogger::LogAppFinish(success);
    EXPECT_EQ(LogLines(own / "TIV/Zavelix/Log/Zavelix_2023_09_13.log"),
              (std::vector<std::string>{kSingle,
                                        "13.09.2023 08:09:44 process " + std::to_string(getpid()) + " finished " +
                                            (success ? "successful" : "by error"),
                                        kDouble, "", ""}));
  }
}

// One exception case: the code that throws, the context passed to LogExcept, the detail flag, and
// the lines expected after the first line.
struct ExceptCase {
  const char* Name;
  std::function<void()> Raise;
  std::string Context;
  bool Detail;
  // Expected lines; "<address>" stands for the address line, "<frames>" for
  // one or more stack lines. Empty: no record at all.
  std::vector<std::string> Lines;
};

class LoggerExceptTest : public LoggerTest, public ::testing::WithParamInterface<ExceptCase> {};

TEST_P(LoggerExceptTest, ExceptionRecord) {
  const ExceptCase& c = GetParam();
  Install();
  TLogger::Init(3, true);
  TLogger::LogStr("first");
  try {
    c.Raise();
    FAIL() << "nothing raised";
  } catch (const std::exception& e) {
    // LogExcept takes any std::exception, so the std::runtime_error case goes through the same
    // call.
    TLogger::LogExcept(e, c.Context, c.Detail);
  }
  std::vector<std::string> lines = LogLines(LogDir() + "Zavelix_2023_09_13.log");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "first");
  lines.erase(lines.begin());
  if (c.Lines.empty()) {
    EXPECT_TRUE(lines.empty());
    return;
  }
  // The address line holds sixteen uppercase hexadecimal digits.
  const std::regex address("Exception address: [0-9A-F]{16}");
  size_t i = 0;
  for (const std::string& want : c.Lines) {
    ASSERT_LT(i, lines.size()) << "record too short, missing " << want;
    if (want == "<address>") {
      EXPECT_TRUE(std::regex_match(lines[i], address)) << lines[i];
      ++i;
    } else if (want == "<frames>") {
      // Stack lines run up to the next empty line, which the following expected "" then matches.
      size_t first = i;
      while (i < lines.size() && !lines[i].empty()) ++i;
      EXPECT_GT(i, first) << "no stack lines";
    } else {
      EXPECT_EQ(lines[i], want) << "line " << i;
      ++i;
    }
  }
  // No extra lines may follow the expected ones.
  EXPECT_EQ(i, lines.size()) << "record longer than expected";
}

// With detail, the record adds the stack and a forms list. EIBCError adds its error number from
// the third constructor argument, and a context adds a Context line. Message lines split at CR LF,
// CR and LF. Empty messages, EAbort and EUserError give no record.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoggerExceptTest,
    ::testing::Values(
        ExceptCase{"WithDetail",
                   [] { throw Exception("Не найден файл /opt/tiv/zavelix.ini"); },
                   "",
                   true,
                   {kSingle, "13.09.2023 08:05:07", "Exception class: Exception",
                    "Exception message: Не найден файл /opt/tiv/zavelix.ini", "<address>", "", "Exception stack:",
                    "<frames>", "", "All visible forms:", kSingle, ""}},
        ExceptCase{"DatabaseErrorWithContext",
                   [] { throw EIBCError("Ошибка соединения", -902, 335544721); },
                   "Открытие базы",
                   false,
                   {kSingle, "13.09.2023 08:05:07", "Exception class: EIBCError",
                    "Exception message: Ошибка соединения", "IB Error number: 335544721", "<address>",
                    "Context: Открытие базы", kSingle, ""}},
        ExceptCase{"MessageOfSeveralLines",
                   [] { throw Exception("Запись не уникальна.\r\n--original--\r\nviolation\rend\nlast"); },
                   "",
                   false,
                   {kSingle, "13.09.2023 08:05:07", "Exception class: Exception",
                    "Exception message: Запись не уникальна.", "--original--", "violation", "end", "last",
                    "<address>", kSingle, ""}},
        ExceptCase{"OwnSubclass",
                   [] { throw EFatal("Сбой"); },
                   "",
                   false,
                   {kSingle, "13.09.2023 08:05:07", "Exception class: EFatal", "Exception message: Сбой", "<address>",
                    kSingle, ""}},
        ExceptCase{"StandardException",
                   [] { throw std::runtime_error("bad thing"); },
                   "",
                   false,
                   {kSingle, "13.09.2023 08:05:07", "Exception class: std::runtime_error",
                    "Exception message: bad thing", "<address>", kSingle, ""}},
        ExceptCase{"EmptyMessage", [] { throw Exception(""); }, "", true, {}},
        ExceptCase{"Abort", [] { throw EAbort("Прервано"); }, "", true, {}},
        ExceptCase{"UserError", [] { throw EUserError("Неверный ввод"); }, "", true, {}}),
    [](const auto& info) { return std::string(info.param.Name); });

struct HideCase {
  const char* Name;
  std::vector<std::string> Args;  // after the program path
  std::string Expected;           // "<cmd>": the command line unchanged; "<exe>": the quoted program path
};

class HideCmdPassTest : public LoggerTest, public ::testing::WithParamInterface<HideCase> {};

// HideCmdPass cuts the command line at the first argument equal to -pass or /pass in any letter
// case, and quotes the program path when it cut anything.
TEST_P(HideCmdPassTest, DropsThePassSwitchAndAllAfterIt) {
  const HideCase& c = GetParam();
  std::vector<std::string> args{"/opt/tiv/zavelix"};
  args.insert(args.end(), c.Args.begin(), c.Args.end());
  SetCmdLine(args);
  const std::string cmd = CmdLine();
  std::string expected = c.Expected;
  // The unchanged case is compared with CmdLine()'s own text, whatever quoting that applies.
  if (expected == "<cmd>") expected = cmd;
  else if (expected.starts_with("<exe>")) expected = "\"/opt/tiv/zavelix\"" + expected.substr(5);
  EXPECT_EQ(HideCmdPass(cmd), expected) << cmd;
}

// Longer names, "=value" and a missing dash do not count, and with two pass switches the cut is at
// the first. The remaining parameters are joined with blanks and no quotes.
INSTANTIATE_TEST_SUITE_P(
    Cases, HideCmdPassTest,
    ::testing::Values(HideCase{"NoSwitches", {}, "<cmd>"},
                      HideCase{"NoPass", {"-log_console", "-TYPE", "Ural"}, "<cmd>"},
                      HideCase{"LongerSwitch", {"-password", "x"}, "<cmd>"},
                      HideCase{"SwitchWithValue", {"-pass=x"}, "<cmd>"},
                      HideCase{"WithoutDash", {"pass", "x"}, "<cmd>"},
                      HideCase{"AfterOthers", {"-log_console", "-pass", "abc"}, "<exe> -log_console"},
                      HideCase{"First", {"-pass", "abc", "-log_console"}, "<exe>"},
                      HideCase{"SlashUpperCase", {"-TYPE", "Ural", "/PASS", "abc"}, "<exe> -TYPE Ural"},
                      // Parameters as parsed: their enclosing quotes are gone.
                      HideCase{"ParameterWithBlank", {"C:/my dir", "-Pass", "a b"}, "<exe> C:/my dir"},
                      HideCase{"Twice", {"-x", "-pass", "a", "-pass", "b"}, "<exe> -x"}),
    [](const auto& info) { return std::string(info.param.Name); });

// One root case: the LogRootDir setting, the ExeSuffix setting, and whether the root is accepted.
struct RootCase {
  const char* Name;
  std::string Root;    // "<tmp>" stands for the temporary folder (with "/")
  std::string Suffix;  // ExeSuffix
  bool Usable;
};

class LoggerRootTest : public LoggerTest, public ::testing::WithParamInterface<RootCase> {};

TEST_P(LoggerRootTest, ConfiguredRootOrTheApplicationDataFolder) {
  const RootCase& c = GetParam();
  std::string root = c.Root;
  if (root.starts_with("<tmp>")) root = tmp.Path() + root.substr(5);
  WriteFile(tmp / "file", "");
  fs::create_directories(tmp / "busy/test/inside");  // "test" cannot be replaced by the write test
  WriteFile(tmp / "stale/test", "left over");        // an old test file that can be removed
  // LogRootDir is read from [Log] and ExeSuffix from [Exe] in the settings file.
  std::string extra = "[Log]\r\nLogRootDir=" + root + "\r\n";
  if (!c.Suffix.empty()) extra += "[Exe]\r\nExeSuffix=" + c.Suffix + "\r\n";
  Install(extra);
  TLogger::Init(3, true);
  TLogger::LogStr("x");

  // The accepted root is stored with a trailing "/", whether or not the setting had one.
  std::string rootDir = root.ends_with("/") ? root : root + "/";
  // A root that cannot be used falls back to the log folder below the application-data folder,
  // with the suffix kept.
  std::string expectedDir = c.Usable ? rootDir + "TIV/Zavelix" + c.Suffix + "/Log/" : LogDir(c.Suffix);
  EXPECT_EQ(TLogger::GetLogDir(), expectedDir);
  EXPECT_EQ(TLogger::GetLogFile(), expectedDir + "Zavelix_2023_09_13.log");
  EXPECT_EQ(ReadFile(expectedDir + "Zavelix_2023_09_13.log"), "x\n");
  if (c.Usable) {
    EXPECT_EQ(LogRootDir, rootDir);
    // The write test's file is gone again after the check, also where a stale one was found.
    EXPECT_FALSE(fs::exists(rootDir + "test"));
  } else {
    // Given up for the rest of the run.
    EXPECT_EQ(LogRootDir, "");
  }
}

// Empty and relative roots are refused, as are roots below a plain file and roots where the test
// file cannot be written.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoggerRootTest,
    ::testing::Values(RootCase{"NotSet", "", "", false},
                      RootCase{"NotSetWithSuffix", "", "_B", false},
                      RootCase{"Relative", "logs", "", false},
                      RootCase{"RelativeDot", "./logs", "_B", false},
                      RootCase{"New", "<tmp>root", "", true},
                      RootCase{"NewWithSlashAndSuffix", "<tmp>root/", "_B", true},
                      RootCase{"StaleTestFile", "<tmp>stale", "", true},
                      RootCase{"BelowAFile", "<tmp>file/logs", "", false},
                      RootCase{"WriteTestFails", "<tmp>busy", "", false}),
    [](const auto& info) { return std::string(info.param.Name); });

// One settings-file case: how the file is made, and the ExeSuffix and LogRootDir values expected
// from it.
struct IniCase {
  const char* Name;
  std::function<void(const std::string& path)> Make;  // makes "TivDB.ini" at path
  std::string Suffix;
  std::string Root;
};

class LoggerSettingsTest : public LoggerTest, public ::testing::WithParamInterface<IniCase> {};

// ReadLogSettings runs inside InstallCmdLine, and any file it cannot use leaves both settings
// empty.
TEST_P(LoggerSettingsTest, ReadsSuffixAndRootOrLeavesTheDefaults) {
  const IniCase& c = GetParam();
  c.Make(tmp / "TivDB.ini");
  InstallCmdLine({});
  EXPECT_EQ(ExeSuffix, c.Suffix);
  EXPECT_EQ(LogRootDir, c.Root);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoggerSettingsTest,
    ::testing::Values(
        IniCase{"Missing", [](const std::string&) {}, "", ""},
        IniCase{"Unreadable", [](const std::string& p) { fs::create_directories(p + "/sub"); }, "", ""},
        IniCase{"Utf16", [](const std::string& p) {
                  // Every character followed by a zero byte, after the FF FE mark, gives UTF-16
                  // little-endian text, which is not read.
                  std::string text = "[Exe]\r\nExeSuffix=_B\r\n[Log]\r\nLogRootDir=/x\r\n", utf16 = "\xFF\xFE";
                  for (char ch : text) utf16 += std::string{ch, '\0'};
                  WriteFile(p, utf16);
                }, "", ""},
        IniCase{"Binary", [](const std::string& p) { WriteFile(p, std::string("\x00\x98\xFF\x81\r\n\x00=\x98", 9)); },
                "", ""},
        IniCase{"KeysMissing", [](const std::string& p) { WriteFile(p, "[Exe]\r\nName=x\r\n[Paths]\r\nAppData=/y\r\n"); },
                "", ""},
        IniCase{"Windows1251", [](const std::string& p) {
                  // A Windows-1251 file is converted, so the expected values are UTF-8.
                  WriteFile(p, "; \xF3\xF1\xF2\xE0\xED\xEE\xE2\xEA\xE0\r\n[Exe]\r\nExeSuffix=_\xC1\r\n[Log]\r\n"
                               "LogRootDir=/var/log/\xEB\xEE\xE3\r\n");
                }, "_Б", "/var/log/лог"},
        IniCase{"Utf8WithBomCaseAndBlanks", [](const std::string& p) {
                  // Section and key names match in any letter case, values lose the blanks and
                  // tabs around them, and the byte-order mark is skipped.
                  WriteFile(p, "\xEF\xBB\xBF[exe]\r\n  exesuffix =  _Б  \r\n[LOG]\r\nLOGROOTDIR=\t/srv/logs \r\n");
                }, "_Б", "/srv/logs"}),
    [](const auto& info) { return std::string(info.param.Name); });

// With no settings file, the application-data folder is /var/lib and the log folder sits below it.
TEST_F(LoggerTest, WithoutSettingsTheLogGoesBelowVarLib) {
  InstallCmdLine({});
  EXPECT_EQ(CommonAppDataDir(), "/var/lib");
  EXPECT_EQ(TLogger::GetLogDir(), "/var/lib/TIV/Zavelix/Log/");
}

}  // namespace
}  // namespace zv
