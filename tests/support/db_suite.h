#pragma once
// A suite of tests sharing one test database and the program's connection
// (zv::dmConnect) to it; each test reads back only the log lines it added.
//
//   class MyTest : public zvtest::ConnectedDbSuite {
//     static void SetUpTestSuite() {
//       db = new zvtest::TestDb(); db->InstallTivDbIni(); /* rows */ OpenConnection();
//     }
//     void SetUp() override { logStart = StartTestLog(); }
//   };
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "support/testdb.h"

namespace zvtest {

class ConnectedDbSuite : public ::testing::Test {
protected:
  // Opens the program's connection to the suite's database (after its rows
  // are in, so that the connection sees them).
  static void OpenConnection();
  // Closes the connection, then the database.
  static void TearDownTestSuite();
  // Starts the log afresh with the test's name; returns where the test's
  // own lines start in the day's log file, which the suite's tests share.
  static size_t StartTestLog();
  // The test's log text from `start` on.
  static std::string TestLogText(size_t start);

  static inline TestDb* db = nullptr;
};

}  // namespace zvtest
