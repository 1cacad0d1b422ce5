// The program against a real Firebird server process over TCP, with the
// credentials of "TivDB.ini": the configuration step and a slot end to end, a
// wrong password, and a server that is gone before or during the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/app_test_util.h"
#include "common/text.h"
#include "support/e2e_setup.h"
#include "support/fbserver.h"
#include "support/run_exe.h"
#include "support/testdb.h"

namespace zvtest {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using apptest::Has;
using apptest::Joined;

constexpr const char* kSysdbaPassword = "Fb-Srv-Pw-4417";
constexpr int kInvoices = 12;
// The server's answer to credentials it does not know.
constexpr const char* kLoginRefused =
    "Your user name and password are not defined. Ask your database administrator to set up a Firebird login.";

// A Ural invoice with its own number, in Windows-1251.
std::string UralInvoice(const std::string& number) {
  std::string text = "Электронная накладная\r\n" + number + ";15.03.2024;ООО Урал;Аптека;20;\r\n"
                     "Код;Наименование;Производитель\r\n";
  for (int i = 1; i <= 40; ++i)
    text += std::to_string(1000 + i) + ";Товар " + std::to_string(i) + ";Завод;Россия;2;10,5;12,6;10;2,52;S" +
            std::to_string(i) + ";01.09.2026;;С-1;;ОС;01.09.2026;;;;4600000000" + std::to_string(i) + "\r\n";
  return zv::Utf8ToCp1251(text);
}

// An installation whose database is reached through the server with a given
// password, and a Ural slot with `kInvoices` invoices in its folder.
class Site {
public:
  Site(TestDb& db, const FbServer& server, const std::string& password) : FDb(db), FInst(db) {
    WriteFile(FInst.Root() + "bin/TivDB.ini", server.TivDbLines(db.DbPath(), password) +
                                                  "\r\n[Paths]\r\nAppData=" + FInst.AppData() +
                                                  "\r\n\r\n[Security]\r\nPassKey=QoxlembRadiv\r\n");
    const int box = FInst.AddMailBox();
    db.Disconnect();
    fs::create_directories(Ural() + "inv");
    for (int i = 1; i <= kInvoices; ++i) WriteFile(Ural() + "inv/" + Number(i) + ".ahn", UralInvoice(Number(i)));
    FInst.WriteConfig("[ural_Параметры]\nВКЛ=ДА\nНакладная=ВКЛ\nПочтовыйЯщик=" + std::to_string(box) +
                      "\nИсточник=" + Ural() + "\n[ural_Каталоги]\nНакладная=inv\n[ural_Поставщики]\nural=URAL01\n");
  }

  E2eInstall& Inst() { return FInst; }
  std::string Ural() const { return FInst.Root() + "suppliers/ural/"; }
  static std::string Number(int i) { return std::to_string(7100 + i); }

  // The program in the background, as a scheduler starts it.
  std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& args = {}) {
    FDb.Disconnect();
    RunOptions o;
    o.TimeoutSec = 120;
    return std::make_unique<ChildProcess>(FInst.Exe(), args, o);
  }

  // Every invoice is in exactly one place: the supplier's folder, the
  // working folder, or converted (packet in IN, source in Trash).
  void ExpectEveryInvoiceOnce(bool allConverted) const {
    const std::string work = FInst.WorkDir() + "ural/URAL01/";
    const std::string box = FInst.Mailbox();
    for (int i = 1; i <= kInvoices; ++i) {
      const std::string n = Number(i);
      const bool atSupplier = fs::exists(Ural() + "inv/" + n + ".ahn");
      const bool inWork = fs::exists(work + n + ".ahn.SUP");
      const bool inTrash = fs::exists(box + "Trash/" + n + ".ahn.SUP");
      const bool packet = fs::exists(box + "IN/000120003_URAL01_" + n + ".SUP");
      EXPECT_FALSE(fs::exists(box + "ERR/" + n + ".ahn.SUP")) << n;
      EXPECT_EQ(int(atSupplier) + int(inWork) + int(inTrash), 1) << n;
      EXPECT_TRUE(!inTrash || packet) << n;
      EXPECT_TRUE(!allConverted || (packet && inTrash)) << n;
    }
  }

  // Neither the log nor the console shows the password.
  void ExpectNoPassword(const RunResult& r, const std::string& password) const {
    EXPECT_EQ(FInst.Log().find(password), std::string::npos);
    EXPECT_EQ(r.Out.find(password), std::string::npos);
    EXPECT_EQ(r.Err.find(password), std::string::npos);
  }

private:
  TestDb& FDb;
  E2eInstall FInst;
};

class FbServerTest : public E2eSuite<> {
protected:
  static void SetUpTestSuite() {
    E2eSuite::SetUpTestSuite();
    server = new FbServer(kSysdbaPassword);
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
    E2eSuite::TearDownTestSuite();
  }
  void SetUp() override { server->Start(); }

  static FbServer* server;
};

FbServer* FbServerTest::server = nullptr;

TEST_F(FbServerTest, ConfigurationAndSlotRunThroughTheServer) {
  Site site(*db, *server, kSysdbaPassword);
  RunResult r = site.Inst().Run({"-log_verbose", "-debug", "-log_console"});
  ASSERT_TRUE(r.Exited()) << r.Describe();
  const Lines log = site.Inst().LogLines();
  SCOPED_TRACE(Joined(log));
  EXPECT_TRUE(Has(log, "БД: " + db->DbPath()));
  EXPECT_TRUE(Has(log, "Версия БД: 1"));
  EXPECT_TRUE(Has(log, "   Всего " + std::to_string(kInvoices) + " ошибок 0"));
  EXPECT_NE(site.Inst().Log().find("finished successful"), std::string::npos);
  site.ExpectEveryInvoiceOnce(true);
  site.ExpectNoPassword(r, kSysdbaPassword);
}

// Credentials the server refuses end the run with its clear message; the
// password shows nowhere, even with every log switch on, and nothing moves.
TEST_F(FbServerTest, RefusedCredentialsEndTheRunWithTheServersMessage) {
  const char* const passwords[] = {"Wr0ng-Pass-982", "Fb-Srv-Pw-44170", "fb-srv-pw-4417"};
  for (const char* password : passwords) {
    SCOPED_TRACE(password);
    Site site(*db, *server, password);
    RunResult r = site.Inst().Run({"-log_verbose", "-debug", "-log_console"});
    ASSERT_TRUE(r.Exited()) << r.Describe();
    EXPECT_EQ(r.ExitCode, 0);
    const std::string log = site.Inst().Log();
    EXPECT_NE(log.find(kLoginRefused), std::string::npos) << log;
    EXPECT_NE(log.find("finished by error"), std::string::npos) << log;
    EXPECT_EQ(log.find("Обработка ural"), std::string::npos) << log;
    site.ExpectNoPassword(r, password);
    site.ExpectNoPassword(r, kSysdbaPassword);
    site.ExpectEveryInvoiceOnce(false);
    EXPECT_EQ(FilesIn(site.Ural() + "inv/").size(), size_t(kInvoices));
  }
}

// A server that is gone at start fails the run before any slot; one that dies
// at any moment of the run never costs a document: the run ends by itself,
// every invoice is in exactly one place, and the next run with the server
// back converts the rest.
TEST_F(FbServerTest, ServerGoneBeforeOrDuringTheRunLosesNoDocument) {
  {
    Site site(*db, *server, kSysdbaPassword);
    server->Kill();
    RunResult r = site.Inst().Run();
    ASSERT_TRUE(r.Exited()) << r.Describe();
    const std::string log = site.Inst().Log();
    EXPECT_NE(log.find("finished by error"), std::string::npos) << log;
    EXPECT_NE(log.find("127.0.0.1"), std::string::npos) << log;
    EXPECT_EQ(FilesIn(site.Ural() + "inv/").size(), size_t(kInvoices));
    site.ExpectEveryInvoiceOnce(false);
    server->Start();
    ASSERT_TRUE(site.Inst().Run().Exited());
    site.ExpectEveryInvoiceOnce(true);
  }
  for (int delayMs : {5, 20, 40, 80, 150, 300}) {
    SCOPED_TRACE("server killed after " + std::to_string(delayMs) + " ms");
    server->Start();
    Site site(*db, *server, kSysdbaPassword);
    auto run = site.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    server->Kill();
    RunResult r = run->Wait();
    ASSERT_TRUE(r.Exited()) << r.Describe();
    EXPECT_EQ(r.ExitCode, 0);
    const std::string log = site.Inst().Log();
    EXPECT_TRUE(log.find("finished by error") != std::string::npos ||
                log.find("finished successful") != std::string::npos)
        << log;
    site.ExpectEveryInvoiceOnce(false);
    site.ExpectNoPassword(r, kSysdbaPassword);
    server->Start();
    ASSERT_TRUE(site.Inst().Run().Exited());
    site.ExpectEveryInvoiceOnce(true);
  }
}

}  // namespace
}  // namespace zvtest
