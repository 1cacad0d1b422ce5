/*
 * Keeps one process-wide log whose state lives in a file-local LoggerState reached through S().
 * Init switches logging on and reads the console and verbose switches. Each record then goes
 * through WriteLog, which picks the file name on first use (and, in day mode, again when the date
 * changes), splits lines at breaks, forces valid UTF-8, appends with LF ends and copies error
 * lines to standard error. The folder is LogRootDir when that is absolute and writable, otherwise
 * the application-data folder; ReadLogSettings must run before the first record for the root to
 * count. Failures are swallowed; the first write failure is said once.
 */
#include "common/logger.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "common/cmdline.h"
#include "common/errors.h"
#include "common/fileutil.h"
#include "common/inifile.h"
#include "common/strlist.h"
#include "common/text.h"

namespace zv {

std::string ExeSuffix;
// Gets a trailing '/' once checked and is emptied by CheckLogRootDir when unusable, so later calls
// go straight to the application-data folder.
std::string LogRootDir;

namespace {

// Indexed by DayMode (0 month, 1 day): each kMasks wildcard must match exactly the names the
// kDMasks format of the same index produces, or DeleteOldLogs misses old files.
const char* const kMasks[2] = {"****_**", "****_**_**"};
const char* const kDMasks[2] = {"yyyy_mm", "yyyy_mm_dd"};
// Indexed by the success flag of LogAppFinish.
const char* const kOutcome[2] = {"by error", "successful"};

struct LoggerState {
  bool Active = false;
  // How many matching files DeleteOldLogs leaves, counted before the new file exists; a negative
  // count acts as 0.
  int LogFileCount = 3;
  // False gives a file per month whose name is made once per process: the date check in WriteLog
  // runs only in day mode.
  bool DayMode = true;
  bool LogConsole = false;
  bool Verbose = false;
  std::string LogFile;
  // Date of the file in use in day mode; 0 makes the first record's comparison differ.
  TDateTime LastDate = 0;
  bool LogRootDirOk = false;
  // Lets LogAppFinish write its closing block only once.
  bool Finished = false;
  // Set while LogExcept builds and writes a record, so a nested call returns at once.
  bool InLogging = false;
  // A log that cannot be written is said once on standard error.
  int WriteError = 0;
};

// Function-local static, built on first use; Reset overwrites it with a fresh LoggerState.
LoggerState& S() {
  static LoggerState s;
  return s;
}

// Closes the file on every return path, including the early returns of WriteLog.
struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

std::string TimeStamp() { return FormatDateTime("dd.mm.yyyy hh:nn:ss", Now()); }

// The folder takes a test file that can be written and removed again.
bool TestWrite(const std::string& dir) {
  // A leftover test file that cannot be removed makes the folder fail.
  std::string t = dir + "test";
  if (FileExists(t) && unlink(t.c_str()) != 0) return false;
  {
    // The inner block closes the file before the existence check and removal below.
    FilePtr f(std::fopen(t.c_str(), "wb"));
    if (!f) return false;
    if (std::fputs("test\n", f.get()) < 0) return false;
    if (std::fflush(f.get()) != 0) return false;
  }
  return FileExists(t) && unlink(t.c_str()) == 0;
}

// A success is cached in LogRootDirOk; a failure clears LogRootDir, so the check at the top
// returns false on every later call without retrying.
bool CheckLogRootDir() {
  if (LogRootDir.empty()) return false;
  if (S().LogRootDirOk) return true;
  if (LogRootDir.back() != '/') LogRootDir += '/';
  bool ok = LogRootDir[0] == '/';  // a relative folder is not usable
  if (ok) {
    try {
      // A folder that cannot be created counts as unusable, not as an error.
      ForceDirEx(LogRootDir);
    } catch (const std::exception&) {
      ok = false;
    }
  }
  ok = ok && TestWrite(LogRootDir);
  S().LogRootDirOk = ok;
  if (!ok) LogRootDir.clear();
  return ok;
}

// A log line as valid UTF-8: names from outside (a file fetched from a
// supplier, a folder entry) may come in another encoding; bytes that do not
// form UTF-8 are read as Windows-1251, the suppliers' code page.
std::string Utf8Line(const std::string& line) {
  // Valid text is returned as it is; only invalid bytes are converted one by one.
  if (IsValidUtf8(line)) return line;
  std::string out;
  out.reserve(line.size() + 8);
  for (size_t i = 0; i < line.size();) {
    const size_t start = i;
    const char32_t cp = NextCodePoint(line, i);
    // A U+FFFD from NextCodePoint that is not the literal bytes EF BF BD in the input marks an
    // invalid byte: that single byte goes through Cp1251ToUtf8 and the scan moves on by one, while
    // valid sequences, a real U+FFFD included, are copied unchanged.
    if (cp == 0xFFFD && line.compare(start, 3, "\xEF\xBF\xBD") != 0) {
      i = start + 1;
      out += Cp1251ToUtf8(std::string_view(line).substr(start, 1));
    } else {
      out.append(line, start, i - start);
    }
  }
  return out;
}

// Lines that tell of a failure: a slot's or a document's error, a slot
// switched on but left out. They also go to standard error, so that the
// system journal of a scheduled run shows them (an exception's record says
// its message there itself, in one line).
bool IsErrorLine(std::string_view l) {
  // Matches the marker words anywhere in the line.
  return l.find("ОШИБКА") != std::string_view::npos || l.find("ОТКЛЮЧЕНО") != std::string_view::npos;
}

// Reports only the first failure per process or until Reset; an errno of 0 is stored as EIO so
// WriteError stays nonzero and later failures stay silent.
void SayWriteFailed(const std::string& file, int err) {
  LoggerState& s = S();
  if (s.WriteError != 0) return;
  s.WriteError = err != 0 ? err : EIO;
  std::fprintf(stderr, "Журнал не записывается : %s : %s\n", Utf8Line(file).c_str(), LastErrorMessage(err).c_str());
  std::fflush(stderr);
}

}  // namespace

void ReadLogSettings() {
  // ExeSuffix is used as read, while LogRootDir is trimmed.
  ExeSuffix = TIniReader::ReadString("TivDB.ini", "Exe", "ExeSuffix", "");
  LogRootDir = Trim(TIniReader::ReadString("TivDB.ini", "Log", "LogRootDir", ""));
}

std::string CommonAppDataDir() {
  std::string dir = TIniReader::ReadString("TivDB.ini", "Paths", "AppData", "");
  return dir.empty() ? std::string("/var/lib") : dir;
}

// Ignores cmd when a "pass" switch exists and rebuilds the line from ParamStr, keeping indexes 1
// to n-1: for n = 3 only ParamStr(1) and ParamStr(2) follow the quoted program name, so the switch
// and everything after it are dropped.
std::string HideCmdPass(const std::string& cmd) {
  int n = FindCmdLineSwitchN("pass");
  if (n == 0) return cmd;
  std::string out = "\"" + ParamStr(0) + "\"";
  for (int i = 1; i < n; ++i) out += " " + ParamStr(i);
  return out;
}

// Leaves LogFile and LastDate as they are; the command-line switches are read only here.
void TLogger::Init(int logFileCount, bool dayMode) {
  LoggerState& s = S();
  s.LogFileCount = logFileCount;
  s.DayMode = dayMode;
  s.Active = true;
  s.LogConsole = FindCmdLineSwitch("log_console");
  s.Verbose = FindCmdLineSwitch("log_verbose");
}

// The globals ExeSuffix and LogRootDir are untouched, but LogRootDirOk goes back to false, so a
// non-empty root is checked again.
void TLogger::Reset() { S() = LoggerState(); }
bool TLogger::Active() { return S().Active; }
int TLogger::WriteError() { return S().WriteError; }
std::string TLogger::SingleLine() { return std::string(78, '-'); }
std::string TLogger::DoubleLine() { return std::string(78, '='); }
std::string TLogger::GetLogFile() { return S().LogFile; }

void TLogger::ShowLogFileOnTerminal() {
  if (S().LogFile.empty() || !isatty(STDOUT_FILENO)) return;
  std::fprintf(stdout, "Журнал : %s\n", Utf8Line(S().LogFile).c_str());
  std::fflush(stdout);
}

std::string TLogger::GetAppSuffix() { return "TIV/" + ExeBaseName() + ExeSuffix + "/"; }

std::string TLogger::GetLogDir() {
  // Falls back to the application-data folder whenever the root is unset or unusable.
  if (CheckLogRootDir()) return LogRootDir + GetAppSuffix() + "Log/";
  return NormalDir(CommonAppDataDir()) + GetAppSuffix() + "Log/";
}

// The case-insensitive sort puts zero-padded date names oldest first, so the loop deletes from the
// front until LogFileCount remain: with a count of 3 and five files, the first two go.
void TLogger::DeleteOldLogs(const std::string& dir, const std::string& mask) {
  TStringList names;
  CreateFileList(dir, mask, names);
  std::vector<std::string> list(names.begin(), names.end());
  std::sort(list.begin(), list.end(),
            [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
  size_t first = 0;
  while (list.size() - first > static_cast<size_t>(std::max(S().LogFileCount, 0))) {
    unlink((dir + list[first]).c_str());  // a failed deletion is ignored
    ++first;
  }
}

void TLogger::CreateLogFileName() {
  std::string dir = GetLogDir();
  try {
    // A folder that cannot be created is not reported here; opening the file fails and
    // SayWriteFailed says so.
    ForceDirEx(dir);
  } catch (const std::exception&) {
    // shows up when the file is opened
  }
  std::string pref = ExeBaseName() + "_";
  int mode = S().DayMode ? 1 : 0;
  // Old files are pruned before the new name is made, so the file about to be created is not
  // counted.
  DeleteOldLogs(dir, pref + kMasks[mode] + ".log");
  S().LogFile = dir + pref + FormatDateTime(kDMasks[mode], Now()) + ".log";
}

void TLogger::WriteLog(const std::vector<std::string>& lines) {
  try {
    LoggerState& s = S();
    // A new day drops the file name, so the next lines make a new one and prune again.
    if (s.DayMode) {
      TDateTime today = Today();
      if (today != s.LastDate) {
        s.LastDate = today;
        s.LogFile.clear();
      }
    }
    if (s.LogFile.empty()) CreateLogFileName();
    // A line break inside a record line (an exception message of several
    // lines) starts a line of its own: the file holds no CR at all.
    std::vector<std::string> valid;
    valid.reserve(lines.size());
    for (const std::string& l : lines) {
      size_t start = 0;
      for (;;) {
        // "\r\n" counts as one break and a lone CR or LF as one each; a trailing break yields an
        // empty last line, so "a\r\nb" gives "a","b" and "a\n" gives "a","".
        size_t end = l.find_first_of("\r\n", start);
        valid.push_back(Utf8Line(l.substr(start, end == std::string::npos ? std::string::npos : end - start)));
        if (end == std::string::npos) break;
        start = end + (l.compare(end, 2, "\r\n") == 0 ? 2 : 1);
      }
    }
    // Line ends of a Linux text file.
    std::string text;
    for (const std::string& l : valid) text += l + "\n";
    // Error lines reach standard error before the file is written, so they show even when the file
    // write fails.
    for (const std::string& l : valid)
      if (IsErrorLine(l)) std::fprintf(stderr, "%s\n", l.c_str());
    std::fflush(stderr);
    {
      // The file is opened in append mode and closed again for every record.
      FilePtr f(std::fopen(s.LogFile.c_str(), "ab"));
      if (!f) return SayWriteFailed(s.LogFile, errno);
      if (std::fwrite(text.data(), 1, text.size(), f.get()) != text.size()) return SayWriteFailed(s.LogFile, errno);
      if (std::fflush(f.get()) != 0) return SayWriteFailed(s.LogFile, errno);
    }
    // Reached only after the file write succeeded: a failed write skips the console copy too.
    if (s.LogConsole) {
      for (const std::string& l : valid) std::fprintf(stdout, "%s\n", l.c_str());
      std::fflush(stdout);
    }
  } catch (...) {
    // a record that cannot be written is dropped
  }
}

void TLogger::LogStr(std::string_view s) {
  if (!S().Active) return;
  TStringList lines;
  lines.SetText(s);
  std::vector<std::string> v(lines.begin(), lines.end());
  // An empty text still writes one empty line.
  if (v.empty()) v.emplace_back();
  WriteLog(v);
}

void TLogger::LogStrTime(std::string_view s) {
  if (!S().Active) return;
  // The time stamp goes before the first line only; LogStr splits the rest into lines of their
  // own.
  LogStr(TimeStamp() + " " + std::string(s));
}

void TLogger::LogAppStart(bool addLine) {
  if (!S().Active) return;
  std::vector<std::string> lines;
  lines.push_back(DoubleLine());
  lines.push_back(TimeStamp() + " process " + std::to_string(getpid()) + " started");
  // The command line is logged with the password switch and what follows it removed.
  lines.push_back("Command line: " + HideCmdPass(CmdLine()));
  lines.push_back("File version: " + GetFileVersion(ExeFullName()));
  // The kernel thread id of the calling thread.
  if (S().Verbose) lines.push_back("ThreadId: " + std::to_string(static_cast<long>(syscall(SYS_gettid))));
  if (addLine) lines.push_back(SingleLine());
  WriteLog(lines);
}

// The two empty lines separate runs in a shared file; Finished is set even when the write failed,
// so the block is never repeated.
void TLogger::LogAppFinish(bool success) {
  LoggerState& s = S();
  if (!s.Active || s.Finished) return;
  WriteLog({SingleLine(),
            TimeStamp() + " process " + std::to_string(getpid()) + " finished " + kOutcome[success ? 1 : 0],
            DoubleLine(), "", ""});
  s.Finished = true;
}

bool TLogger::IsLogExcept(const std::exception& e) {
  // Exceptions with an empty message, aborts and user errors are not logged.
  if (std::string(e.what()).empty()) return false;
  if (dynamic_cast<const EAbort*>(&e) || dynamic_cast<const EUserError*>(&e)) return false;
  return true;
}

void TLogger::ExceptInfo(std::vector<std::string>& lines, const std::exception& e, std::string_view context,
                         bool detail) {
  // Only zv::Exception supplies an address and a stack; for other exceptions the address prints as
  // 16 zeros and the stack stays empty.
  const auto* own = dynamic_cast<const Exception*>(&e);
  lines.push_back(SingleLine());
  lines.push_back(TimeStamp());
  lines.push_back("Exception class: " + ExceptionClassName(e));
  lines.push_back("Exception message: " + std::string(e.what()));
  if (const auto* db = dynamic_cast<const EIBCError*>(&e))
    lines.push_back("IB Error number: " + std::to_string(db->ErrorNumber()));
  char addr[32];
  std::snprintf(addr, sizeof addr, "%016llX",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(own ? own->Address() : nullptr)));
  lines.push_back(std::string("Exception address: ") + addr);
  if (!context.empty()) lines.push_back("Context: " + std::string(context));
  if (detail) {
    lines.emplace_back();
    lines.push_back("Exception stack:");
    if (own)
      for (const std::string& frame : own->Stack()) lines.push_back(frame);
    lines.emplace_back();
    lines.push_back("All visible forms:");
  }
  lines.push_back(SingleLine());
  lines.emplace_back();
}

void TLogger::LogExcept(const std::exception& e, std::string_view context, bool detail) {
  LoggerState& s = S();
  if (!s.Active || s.InLogging || !IsLogExcept(e)) return;
  s.InLogging = true;
  try {
    std::vector<std::string> lines;
    ExceptInfo(lines, e, context, detail);
    WriteLog(lines);
    // One line on standard error, since a message of several lines is joined by OneLine.
    std::fprintf(stderr, "Exception message: %s\n", Utf8Line(OneLine(e.what())).c_str());
    std::fflush(stderr);
  } catch (...) {
  }
  // Cleared after the catch, so a failure while logging never leaves the guard on.
  s.InLogging = false;
}

}  // namespace zv
