#pragma once
// A suite of tests sharing one test database and the program's connection
// (zv::dmConnect) to it; each test reads back only the log lines it added.
//
//   class MyTest : public zvtest::ConnectedDbSuite {
//     static void SetUpTestSuite() {
//       db = new zvtest::TestDb(); db->InstallTivDbIni(); /* rows */ OpenConnection();
//     }
//     void SetUp() override { logMark = StartTestLog(); }
//   };
#include <gtest/gtest.h>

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
  // Starts the log afresh with a line of the test's own (its name and a
  // mark no other test of any process shares); returns that line. The
  // suite's tests share the day's log file.
  static std::string StartTestLog();
  // The test's log text: what follows its line, also in the next day's file
  // for a test that runs past midnight.
  static std::string TestLogText(const std::string& mark);

  static inline TestDb* db = nullptr;
};

}  // namespace zvtest
