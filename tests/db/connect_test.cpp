// The connection module on a real embedded database: settings of "TivDB.ini",
// the log lines of OpenDB, failures that must end with a clear message.
#include <gtest/gtest.h>

#include "common/cmdline.h"
#include "common/db/connect.h"
#include "common/db/dberrors.h"
#include "common/logger.h"
#include "common/text.h"
#include "support/testdb.h"

namespace {

using zvtest::TestDb;

// Reads the whole current log file and returns it split at each '\n'. Non-UTF-8 text is converted
// from CP1251 first, so tests can compare against UTF-8 literals either way. A final '\n' adds no
// empty last line because the loop stops once pos reaches the size: "a\nb\n" gives {"a", "b"}. A
// '\r' before '\n' stays at the end of its line.
std::vector<std::string> LogLines() {
  std::string text = zvtest::ReadFile(zv::TLogger::GetLogFile());
  // Whatever encoding the log uses, compare in UTF-8.
  if (!zv::IsValidUtf8(text)) text = zv::Cp1251ToUtf8(text);
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    lines.push_back(text.substr(pos, eol - pos));
    pos = eol + 1;
  }
  return lines;
}

// One TestDb is shared by the whole suite and gets its organization once. Each test gets its own
// dm, because gtest builds a fresh fixture object for every test. The last argument 417 is the
// version that OpenDB later logs as "Версия БД: 417".
class ConnectTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    db = new TestDb();
    db->AddOrganization(12, 34, true, 417);
  }
  static void TearDownTestSuite() {
    delete db;
    db = nullptr;
  }
  void SetUp() override {
    // Several tests overwrite TivDB.ini, so the working file is put back before every test, and
    // the logger starts empty.
    db->InstallTivDbIni();
    zv::TLogger::Reset();
  }
  void TearDown() override { zv::TLogger::Reset(); }

  static TestDb* db;
  zv::TdmConnect dm;
};
TestDb* ConnectTest::db = nullptr;

TEST_F(ConnectTest, OpenDBWritesPathVersionAndSeparator) {
  // Logging is switched on before OpenDB. The log must then hold exactly three lines: the path,
  // the version, and a separator of 78 dashes.
  zv::TLogger::Init(3, true);
  dm.OpenDB();
  ASSERT_TRUE(dm.Connect.Connected());
  ASSERT_FALSE(zv::TLogger::GetLogFile().empty());
  std::vector<std::string> expected = {"БД: " + db->DbPath(), "Версия БД: 417", std::string(78, '-')};
  EXPECT_EQ(LogLines(), expected);
}

TEST_F(ConnectTest, OpenDBTwiceReopensAndAnExplicitPathWins) {
  dm.OpenDB();
  dm.Connect.Close();
  // After Close, an explicit path given to OpenDB becomes the connect string in place of the one
  // in TivDB.ini.
  dm.OpenDB("SYSDBA", "", db->DbPath());
  EXPECT_TRUE(dm.Connect.Connected());
  EXPECT_EQ(dm.Connect.ConnectString(), db->DbPath());
}

TEST_F(ConnectTest, MissingIniFileNamesTheFile) {
  // The ini file is looked for next to the program in the command line. So "elsewhere/zavelix"
  // makes OpenDB look for "elsewhere/TivDB.ini", and the message names that file.
  zv::SetCmdLine({db->Dir() + "elsewhere/zavelix"});
  try {
    dm.OpenDB();
    FAIL() << "no exception";
  } catch (const zv::Exception& e) {
    EXPECT_EQ(e.Message(), "Не найден файл " + db->Dir() + "elsewhere/TivDB.ini");
  }
}

TEST_F(ConnectTest, MissingOrEmptyPathNamesTheFile) {
  // An empty Server, an empty Path, and a Path outside the [Db] section all give the same message.
  for (const char* ini : {"[Db]\r\nServer=\r\n", "[Db]\r\nPath=\r\n", "[Other]\r\nPath=/x.fdb\r\n"}) {
    zvtest::WriteFile(db->Dir() + "TivDB.ini", ini);
    try {
      dm.OpenDB();
      ADD_FAILURE() << "no exception for " << ini;
    } catch (const zv::Exception& e) {
      EXPECT_EQ(e.Message(), "В файле " + db->Dir() + "TivDB.ini не найден путь к базе данных.");
    }
  }
}

TEST_F(ConnectTest, QuotedPathKeepsItsTrailingBlank) {
  // Quotes keep the trailing blank in the path, and GetDbPath returns the path without the quotes.
  zvtest::WriteFile(db->Dir() + "TivDB.ini", "[Db]\r\nPath=\"/data/tiv.fdb \"\r\n");
  EXPECT_EQ(dm.GetDbPath(), "/data/tiv.fdb ");
}

TEST_F(ConnectTest, ServerWithoutPasswordNamesFileAndKey) {
  zvtest::WriteFile(db->Dir() + "TivDB.ini", "[Db]\r\nPath=/data/tiv.fdb\r\nServer=dbhost\r\n");
  try {
    dm.OpenDB();
    FAIL() << "no exception";
  } catch (const zv::Exception& e) {
    EXPECT_NE(e.Message().find(db->Dir() + "TivDB.ini"), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("Password"), std::string::npos) << e.Message();
  }
  // A failure in the settings leaves the connection closed.
  EXPECT_FALSE(dm.Connect.Connected());
}

TEST_F(ConnectTest, ServerConnectStringAndPasswordNeverLogged) {
  zvtest::WriteFile(db->Dir() + "TivDB.ini",
                    "[Db]\r\nPath=/data/tiv.fdb\r\nServer=127.0.0.1\r\nPort=1\r\nPassword=Secr3t\r\n"
                    "[Paths]\r\nAppData=" + db->Dir() + "\r\n");
  zv::TLogger::Init(3, true);
  // Nothing listens on port 1: the attempt fails with the client's text.
  EXPECT_THROW(dm.OpenDB(), zv::EIBCError);
  // With a Server set, the connect string takes the form server/port:path. The password must be
  // absent from the log even though the attempt fails.
  EXPECT_EQ(dm.Connect.ConnectString(), "127.0.0.1/1:/data/tiv.fdb");
  std::string log = zvtest::ReadFile(zv::TLogger::GetLogFile());
  EXPECT_EQ(log.find("Secr3t"), std::string::npos);
}

TEST_F(ConnectTest, FileThatIsNotADatabaseGivesFirebirdText) {
  // A 20000-byte file of 'x' gets past the existence check, so the engine itself rejects it with
  // its own text and a non-zero error number.
  zvtest::WriteFile(db->Dir() + "junk.fdb", std::string(20000, 'x'));
  try {
    dm.OpenDB("", "", db->Dir() + "junk.fdb");
    FAIL() << "no exception";
  } catch (const zv::EIBCError& e) {
    EXPECT_NE(e.Message().find("not a valid database"), std::string::npos) << e.Message();
    EXPECT_NE(e.ErrorNumber(), 0);
  }
  EXPECT_FALSE(dm.Connect.Connected());
}

TEST_F(ConnectTest, MissingDatabaseFileGivesFirebirdText) {
  EXPECT_THROW(dm.OpenDB("", "", db->Dir() + "absent.fdb"), zv::EIBCError);
  EXPECT_FALSE(dm.Connect.Connected());
}

}  // namespace
