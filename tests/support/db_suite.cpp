#include "support/db_suite.h"

#include <filesystem>

#include "common/db/connect.h"
#include "common/logger.h"
#include "support/tempdir.h"

namespace zvtest {

void ConnectedDbSuite::OpenConnection() {
  zv::dmConnect = new zv::TdmConnect();
  zv::dmConnect->OpenDB();
}

void ConnectedDbSuite::TearDownTestSuite() {
  delete zv::dmConnect;
  zv::dmConnect = nullptr;
  delete db;
  db = nullptr;
}

size_t ConnectedDbSuite::StartTestLog() {
  zv::TLogger::Reset();
  zv::TLogger::Init(4, true);
  zv::TLogger::LogStr(::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::error_code ec;
  const auto size = std::filesystem::file_size(zv::TLogger::GetLogFile(), ec);
  return ec ? 0 : static_cast<size_t>(size);
}

std::string ConnectedDbSuite::TestLogText(size_t start) {
  return ReadFile(zv::TLogger::GetLogFile()).substr(start);
}

}  // namespace zvtest
