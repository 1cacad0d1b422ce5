#include "app/restart.h"

#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "common/cmdline.h"
#include "common/fileutil.h"
#include "common/logger.h"

namespace zv {

void RestartExe() {
  std::vector<std::string> args;
  for (int i = 0; i <= ParamCount(); ++i) args.push_back(ParamStr(i));
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  // The new image starts with the standard handles only: a descriptor left
  // open by the database engine would keep its files locked against it.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  // The new image replaces this process; we only come back on failure.
  execv(ExeFullName().c_str(), argv.data());
  int err = errno;
  TLogger::LogStrTime("Ошибка запуска процесса " + HideCmdPass(CmdLine()) + ": " + LastErrorMessage(err));
}

}  // namespace zv
