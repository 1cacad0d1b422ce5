// Status files put into a working folder: finished whole or not at all, and
// what a crash leaves behind is removed by the tidy of the next run.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "common/errors.h"
#include "exchange/status_export.h"
#include "exchange/workdir.h"
#include "support/tempdir.h"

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

}  // namespace
}  // namespace zvtest
