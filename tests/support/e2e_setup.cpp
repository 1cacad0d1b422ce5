/*
 * Builds a separate installation of the program under a temporary root and runs it. Configuration
 * text is written as Windows-1251 with CR LF and read back as UTF-8 with "\n". Each Run first
 * drops the fixture's database connection, and Log joins every .log file found under AppData.
 */
#include "support/e2e_setup.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "common/text.h"
#include "support/log_text.h"

namespace zvtest {

namespace {

namespace fs = std::filesystem;

// Counts installations in this process; together with the pid in the constructor it makes each
// installation's name distinct.
std::atomic<int> gInstallCount{0};
// Mailbox numbers of this test program; another program has its own database.
std::atomic<int> gMailBoxId{100};

// Every "\n" becomes "\r\n"; other characters, a "\r" included, are copied as they are.
std::string LinesToCrLf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += "\r\n";
    else out += c;
  }
  return out;
}

}  // namespace

E2eInstall::E2eInstall(TestDb& db, std::string passKey, const std::string& exe)
    : FDb(db), FName("zv_e2e_" + std::to_string(::getpid()) + "_" + std::to_string(++gInstallCount)) {
  // Servers the test starts next must not inherit the fixture's open database.
  db.Disconnect();
  fs::create_directories(Root() + "bin");
  fs::create_directories(AppData());
  fs::create_directories(Mailbox());
  fs::create_symlink(exe, Exe());
  WriteFile(Root() + "bin/TivDB.ini", "[Db]\r\nPath=" + db.DbPath() + "\r\nServer=\r\nUser=SYSDBA\r\n\r\n[Paths]\r\nAppData=" +
                                          AppData() + "\r\n\r\n[Security]\r\nPassKey=" + passKey + "\r\n");
}

int E2eInstall::AddMailBox(const std::string& ftpLogon, const std::string& ftpPass, const std::string& ftpDir) {
  MailBoxRow row;
  // Numbers start above 100 and only grow within the process, so installations sharing the suite's
  // database never reuse a row number.
  row.MboxId = ++gMailBoxId;
  row.Dir = Mailbox();
  row.FtpLogon = ftpLogon;
  row.FtpPass = ftpPass;
  row.FtpDir = ftpDir;
  FDb.AddMailBox(row);
  return row.MboxId;
}

void E2eInstall::WriteConfig(std::string_view utf8Text) const {
  WriteFile(ConfigFile(), zv::Utf8ToCp1251(LinesToCrLf(utf8Text)));
}

std::string E2eInstall::ReadConfig() const {
  std::string text = zv::Cp1251ToUtf8(ReadFile(ConfigFile()));
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

RunResult E2eInstall::Run(const std::vector<std::string>& args) {
  FDb.Disconnect();
  RunOptions options;
  options.TimeoutSec = 120;
  return RunExe(Exe(), args, options);
}

std::string E2eInstall::Log() const {
  std::vector<std::string> files;
  std::error_code ec;
  // A missing AppData or an unreadable entry sets ec, which ends the walk quietly instead of
  // throwing.
  for (fs::recursive_directory_iterator it(AppData(), ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file() && it->path().extension() == ".log") files.push_back(it->path().string());
  // Sorting by full path gives a fixed order whatever order the directory listing returns.
  std::sort(files.begin(), files.end());
  std::string text;
  for (const auto& f : files) text += ReadFile(f);
  return text;
}

std::vector<std::string> E2eInstall::LogLines() const { return LogLinesWithoutStamps(Log()); }

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace zvtest
