#pragma once
// The one process-wide log: a text file per day (or month) in a folder per
// program and installation suffix, the newest few files kept, optionally
// echoed to the console. Writing the log never fails the program.
// Log files are UTF-8 text with LF line ends, the conventions of the Linux
// machines the program runs on; every line is valid UTF-8 (bytes of another
// encoding are read as Windows-1251).
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "common/formats.h"

namespace zv {

// Installation suffix and log root, read from "TivDB.ini" at start-up.
extern std::string ExeSuffix;
extern std::string LogRootDir;
// Reads both from "TivDB.ini" beside the executable (called by main before anything logs).
void ReadLogSettings();
// Stands for the all-users application-data folder: [Paths] AppData of "TivDB.ini", default /var/lib.
std::string CommonAppDataDir();

std::string HideCmdPass(const std::string& cmd);

class TLogger {
public:
  static void Init(int logFileCount, bool dayMode);
  static void LogAppStart(bool addLine);
  static void LogAppFinish(bool success);
  static void LogStr(std::string_view s);
  static void LogStrTime(std::string_view s);
  static void LogExcept(const std::exception& e, std::string_view context, bool detail);
  static std::string SingleLine();
  static std::string DoubleLine();
  static std::string GetLogFile();
  // On a terminal, says which log file holds the run ("Журнал : <file>"): a
  // run without "TivDB.ini" logs far from the installation. Nothing when
  // standard output is no terminal or nothing was logged.
  static void ShowLogFileOnTerminal();
  static bool Active();
  // Why a line could not be written (errno; said once on standard error
  // then); 0 while every line was written.
  static int WriteError();

  // Folder and file naming, exposed for tests.
  static std::string GetLogDir();
  // "TIV/<program><suffix>/", the installation's part of the log folder.
  static std::string GetAppSuffix();
  static void DeleteOldLogs(const std::string& dir, const std::string& mask);
  // Back to the state before Init (tests).
  static void Reset();

private:
  static void WriteLog(const std::vector<std::string>& lines);
  static void CreateLogFileName();
  static bool IsLogExcept(const std::exception& e);
  static void ExceptInfo(std::vector<std::string>& lines, const std::exception& e,
                         std::string_view context, bool detail);
};

}  // namespace zv
