/*
 * Opens and closes the program's global connection for a suite, and writes a unique mark into the
 * shared log so that each test reads only the text after it.
 */
#include "support/db_suite.h"

#include <unistd.h>

#include "common/db/connect.h"
#include "common/logger.h"
#include "support/log_text.h"

namespace zvtest {

void ConnectedDbSuite::OpenConnection() {
  zv::dmConnect = new zv::TdmConnect();
  zv::dmConnect->OpenDB();
}

void ConnectedDbSuite::TearDownTestSuite() {
  // The connection goes before the database it uses.
  delete zv::dmConnect;
  zv::dmConnect = nullptr;
  delete db;
  db = nullptr;
}

std::string ConnectedDbSuite::StartTestLog() {
  zv::TLogger::Reset();
  zv::TLogger::Init(4, true);
  static int started = 0;
  // The process id and a per-process counter keep the marks distinct.
  const std::string mark = std::string("=== ") + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                           " " + std::to_string(::getpid()) + "." + std::to_string(++started);
  zv::TLogger::LogStr(mark);
  return mark;
}

std::string ConnectedDbSuite::TestLogText(const std::string& mark) {
  return LogTextAfter(zv::TLogger::GetLogDir(), mark);
}

}  // namespace zvtest
