// The eApteka slot run by the real program against a TLS-only FTP server:
// the configuration's TLS keys, invoices with marking codes into IN and
// Trash, the order statuses back to the server's invoice folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "common/formats.h"
#include "eapteka_fixture.h"
#include "support/e2e_setup.h"
#include "support/ftpserver.h"
#include "support/log_text.h"
#include "support/tempdir.h"
#include "support/testdb.h"

namespace zvtest {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

class EAptekaE2eTest : public E2eSuite<> {};

// The marketplace's FTP server, with TLS only, serving the folder "ftp/" of
// an installation, in which the invoice folder "in" is ready.
struct TlsServer {
  explicit TlsServer(const E2eInstall& inst) : Root(inst.Root() + "ftp/") {
    FtpServer::MakeCertificate(Certs.Path(), Cert, Key);
    fs::create_directories(Root + "in");
    FtpServerOptions o;
    o.CertFile = Cert;
    o.KeyFile = Key;
    Server = std::make_unique<FtpServer>(Root, o);
  }
  const FtpServerOptions& Options() const { return Server->Options(); }
  std::string HostPort() const { return Server->HostPort(); }

  TempDir Certs;
  std::string Cert, Key;
  std::string Root;
  std::unique_ptr<FtpServer> Server;
};

TEST_F(EAptekaE2eTest, SlotFetchesOverTlsConvertsAndSendsStatusesBack) {
  E2eInstall inst(*db);
  TlsServer server(inst);
  const std::string& ftpRoot = server.Root;
  const std::string& cert = server.Cert;
  const FtpServerOptions& o = server.Options();
  eapteka::WriteTable(ftpRoot + "in/nakl_6793_1.dbf", eapteka::Columns({}), {eapteka::InvoiceLine()});
  eapteka::WriteTable(ftpRoot + "in/kiz_6793_1.dbf", eapteka::MarkingColumns(),
                      {{{"UID", "u1"}, {"SGTIN", eapteka::Sgtin(27)}, {"QRCODE", "{01}1"}}});

  // An order of the marketplace received after the last status export: its status goes back.
  db->Exec("insert into DOCS (DOC_ID, DOCTYPE, DEP_ID, STATUS, CREATEDATE) "
           "values (1, 1, 5, 0, '2024-06-10 10:00:00')");
  db->Exec("insert into DOCOPTIONS (DOC_ID, COMMENT) values (1, 'INV-1#150,5руб')");
  db->Exec("insert into PARTIES (PART_ID) values (1)");
  db->Exec("insert into SUPPLY_INET_ORDER (DOC_ID, INET_SYSTEM) values (1, 'еАптека самовывоз')");
  const int box = inst.AddMailBox(o.User, o.Password, "/");
  inst.WriteConfig("[eApteka_Параметры]\nВКЛ=ДА\nНакладная=ВКЛ\nСтатусы=ВКЛ\nПочтовыйЯщик=" + std::to_string(box) +
                   "\nИсточник=FTP#" + server.HostPort() + "\nСертификатыУЦ=" + cert +
                   "\n[eApteka_Каталоги]\nНакладная=in\nСтатусы=status\n"
                   "[eApteka_Поставщики]\neApteka=EAPTEKA\n[eApteka_Отделы]\n5=6793\n"
                   "[eApteka_ДатаВыгрузкиСтатусов]\neApteka=01.06.2024 0:00:00\n");

  RunResult r = inst.Run();
  ASSERT_TRUE(r.Exited()) << r.Describe();
  const Lines log = inst.LogLines();
  const std::string all = Joined(log);
  SCOPED_TRACE(all);

  EXPECT_TRUE(Has(log, "*** Загрузка c FTP, режим TLS"));
  EXPECT_TRUE(Has(log, "  Содержит МДЛП , BRANCH_ID=br-1"));
  EXPECT_EQ(FilesIn(inst.Mailbox() + "IN/"), Lines{"000120003_EAPTEKA_Н-101.SUP"});
  EXPECT_EQ(FilesIn(inst.Mailbox() + "Trash/").size(), 3u);  // invoice, marking file, status file
  EXPECT_TRUE(FilesIn(inst.WorkDir() + "eApteka/EAPTEKA/").empty());

  // The invoice folder at the server: the invoices gone, the status arrived.
  const Lines remote = FilesIn(ftpRoot + "in/");
  ASSERT_EQ(remote.size(), 1u);
  EXPECT_EQ(remote[0], "export_status_20240610_1000_INV-1.csv");
  EXPECT_TRUE(Has(log, "*** Выгрузка на FTP, режим TLS"));
  EXPECT_NE(inst.ReadConfig().find("[eApteka_ДатаВыгрузкиСтатусов]\neApteka="), std::string::npos)
      << inst.ReadConfig();
  EXPECT_EQ(inst.Log().find(o.Password), std::string::npos);
}

// A run cut off between writing the status files and sending them leaves
// them in the working folder with the export date already moved on: the next
// run has no new statuses and still sends them, from their own folder or
// from beside the supplier's other files.
TEST_F(EAptekaE2eTest, StatusFilesLeftByACutOffRunGoWithTheNextRun) {
  for (const std::string folder : {"status", ""}) {
    SCOPED_TRACE("status folder \"" + folder + "\"");
    E2eInstall inst(*db);
    TlsServer server(inst);
    const std::string& ftpRoot = server.Root;
    const std::string& cert = server.Cert;
    const FtpServerOptions& o = server.Options();
    const std::string left = "export_status_20240610_1000_INV-9.csv";
    const std::string waiting = inst.WorkDir() + "eApteka/eApteka/" + (folder.empty() ? "" : folder + "/");
    fs::create_directories(waiting);
    WriteFile(waiting + left, "INV-9,1,2,3\r\n");
    const int box = inst.AddMailBox(o.User, o.Password, "/");
    inst.WriteConfig("[eApteka_Параметры]\nВКЛ=ДА\nНакладная=ВКЛ\nСтатусы=ВКЛ\nПочтовыйЯщик=" + std::to_string(box) +
                     "\nИсточник=FTP#" + server.HostPort() + "\nСертификатыУЦ=" + cert +
                     "\n[eApteka_Каталоги]\nНакладная=in\nСтатусы=" + folder +
                     "\n[eApteka_Поставщики]\neApteka=EAPTEKA\n[eApteka_Отделы]\n5=6793\n"
                     "[eApteka_ДатаВыгрузкиСтатусов]\neApteka=01.07.2024 0:00:00\n");

    RunResult r = inst.Run();
    ASSERT_TRUE(r.Exited()) << r.Describe();
    const Lines log = inst.LogLines();
    SCOPED_TRACE(Joined(log));
    EXPECT_TRUE(Has(log, "   Найдено изменившихся статусов : 0"));
    EXPECT_EQ(FilesIn(ftpRoot + "in/"), Lines{left});
    EXPECT_EQ(ReadFile(ftpRoot + "in/" + left), "INV-9,1,2,3\r\n");
    EXPECT_EQ(FilesIn(inst.Mailbox() + "Trash/"), Lines{left});
    EXPECT_TRUE(FilesIn(waiting).empty());
  }
}

// The marketplace's server holds the invoices of several pharmacies: with
// ВнешнийКодВМаске=ДА only those of the slot's first department are taken;
// without a department line the slot fetches nothing and says why.
// Over TLS too, a status file of the same name the supplier has not taken
// is never replaced (no DELE, no STOR over it): ours waits in the working
// folder and goes once the name is free.
TEST_F(EAptekaE2eTest, AStatusFileTheSupplierHasNotTakenIsKeptOverTls) {
  E2eInstall inst(*db);
  TempDir certs;
  std::string cert, key;
  FtpServer::MakeCertificate(certs.Path(), cert, key);
  const std::string ftpRoot = inst.Root() + "ftp/";
  fs::create_directories(ftpRoot + "in");
  FtpServerOptions o;
  o.CertFile = cert;
  o.KeyFile = key;
  FtpServer server(ftpRoot, o);
  const std::string name = "export_status_20240610_1000_INV-9.csv";
  WriteFile(ftpRoot + "in/" + name, "not taken yet\r\n");
  const std::string waiting = inst.WorkDir() + "eApteka/eApteka/";
  fs::create_directories(waiting);
  WriteFile(waiting + name, "INV-9,1,2,3\r\n");
  const int box = inst.AddMailBox(o.User, o.Password, "/");
  inst.WriteConfig("[eApteka_Параметры]\nВКЛ=ДА\nНакладная=ВКЛ\nСтатусы=ВКЛ\nПочтовыйЯщик=" + std::to_string(box) +
                   "\nИсточник=FTP#" + server.HostPort() + "\nСертификатыУЦ=" + cert +
                   "\n[eApteka_Каталоги]\nНакладная=in\nСтатусы=\n[eApteka_Поставщики]\neApteka=EAPTEKA\n"
                   "[eApteka_Отделы]\n5=6793\n[eApteka_ДатаВыгрузкиСтатусов]\neApteka=01.07.2024 0:00:00\n");

  ASSERT_TRUE(inst.Run().Exited());
  {
    const Lines log = inst.LogLines();
    SCOPED_TRACE(Joined(log));
    EXPECT_TRUE(Has(log, "    файл " + name + " ждёт : файл " + name + " ещё не забран поставщиком"));
    EXPECT_EQ(ReadFile(ftpRoot + "in/" + name), "not taken yet\r\n");
    EXPECT_EQ(FilesIn(waiting), Lines{name});
    for (const std::string& line : server.Log())
      EXPECT_FALSE(line.starts_with("DELE") || line.starts_with("STOR")) << line;
  }

  fs::remove(ftpRoot + "in/" + name);  // the supplier takes its file
  ASSERT_TRUE(inst.Run().Exited());
  EXPECT_EQ(ReadFile(ftpRoot + "in/" + name), "INV-9,1,2,3\r\n");
  EXPECT_TRUE(FilesIn(waiting).empty());
}

TEST_F(EAptekaE2eTest, SharedServerGivesOnlyOurDepartmentsInvoices) {
  const Lines shared = {"kiz_1111_2.dbf", "kiz_6793_1.dbf", "kiz_9999_3.dbf", "kiz_x.dbf",
                        "nakl_1111_2.dbf", "nakl_6793_1.dbf", "nakl_9999_3.dbf", "nakl_x.dbf"};
  for (const bool withDepartment : {true, false}) {
    SCOPED_TRACE(withDepartment ? "department 6793" : "no department line");
    E2eInstall inst(*db);
    const std::string ftpRoot = inst.Root() + "ftp/";
    fs::create_directories(ftpRoot + "in");
    for (const std::string& name : shared) {
      if (name.starts_with("nakl"))
        eapteka::WriteTable(ftpRoot + "in/" + name, eapteka::Columns({}), {eapteka::InvoiceLine()});
      else
        eapteka::WriteTable(ftpRoot + "in/" + name, eapteka::MarkingColumns(),
                            {{{"UID", "u1"}, {"SGTIN", eapteka::Sgtin(27)}, {"QRCODE", "{01}1"}}});
    }
    FtpServer server(ftpRoot);
    const int box = inst.AddMailBox(server.Options().User, server.Options().Password, "/");
    inst.WriteConfig("[eApteka_Параметры]\nВКЛ=ДА\nНакладная=ВКЛ\nПочтовыйЯщик=" + std::to_string(box) +
                     "\nИсточник=FTP#" + server.HostPort() + "\nВнешнийКодВМаске=ДА\n"
                     "[eApteka_Каталоги]\nНакладная=in\n[eApteka_Поставщики]\neApteka=EAPTEKA\n[eApteka_Отделы]\n" +
                     std::string(withDepartment ? "5=6793\n" : ""));

    RunResult r = inst.Run();
    ASSERT_TRUE(r.Exited()) << r.Describe();
    const Lines log = inst.LogLines();
    const std::string all = Joined(log);
    SCOPED_TRACE(all);

    Lines left = shared;
    if (withDepartment) {
      std::erase_if(left, [](const std::string& n) { return n.find("_6793_") != std::string::npos; });
      EXPECT_EQ(FilesIn(inst.Mailbox() + "IN/"), Lines{"000120003_EAPTEKA_Н-101.SUP"});
    } else {
      EXPECT_NE(all.find("  ВНИМАНИЕ! ОШИБКА : Не задан внешний код отдела для маски файлов (ВнешнийКодВМаске=ДА): "
                         "раздел [eApteka_Отделы] пуст или его первая строка без кода. Файлы не загружаются"),
                std::string::npos);
      EXPECT_TRUE(FilesIn(inst.Mailbox() + "IN/").empty());
    }
    // Other pharmacies' invoices stay on the server; none of them reach us.
    EXPECT_EQ(FilesIn(ftpRoot + "in/"), left);
    EXPECT_TRUE(FilesIn(inst.Mailbox() + "ERR/").empty());
  }
}

// The invoice mask needs the department's code; a slot without invoices has
// no use for it. Its statuses go over TLS although the department line has
// no code.
TEST_F(EAptekaE2eTest, SlotWithoutInvoicesNeedsNoDepartmentCodeForItsMask) {
  E2eInstall inst(*db);
  TlsServer server(inst);
  const std::string& ftpRoot = server.Root;
  const FtpServerOptions& o = server.Options();
  db->Exec("insert into DOCS (DOC_ID, DOCTYPE, DEP_ID, STATUS, CREATEDATE) "
           "values (2, 1, 6, 0, '2024-06-11 10:00:00')");
  db->Exec("insert into DOCOPTIONS (DOC_ID, COMMENT) values (2, 'INV-2#99руб')");
  db->Exec("insert into PARTIES (PART_ID) values (2)");
  db->Exec("insert into SUPPLY_INET_ORDER (DOC_ID, INET_SYSTEM) values (2, 'еАптека самовывоз')");
  const int box = inst.AddMailBox(o.User, o.Password, "/");
  inst.WriteConfig("[eApteka_Параметры]\nВКЛ=ДА\nСправочник=ВКЛ\nСтатусы=ВКЛ\nВнешнийКодВМаске=ДА\nПочтовыйЯщик=" +
                   std::to_string(box) + "\nИсточник=FTP#" + server.HostPort() + "\nСертификатыУЦ=" + server.Cert +
                   "\n[eApteka_Каталоги]\nНакладная=in\nСтатусы=status\nСправочник=dic\n"
                   "[eApteka_Поставщики]\neApteka=EAPTEKA\n[eApteka_Отделы]\n6=\n"
                   "[eApteka_ДатаВыгрузкиСтатусов]\neApteka=01.06.2024 0:00:00\n");

  RunResult r = inst.Run();
  ASSERT_TRUE(r.Exited()) << r.Describe();
  const std::string log = inst.Log();
  EXPECT_EQ(log.find("ВНИМАНИЕ! ОШИБКА"), std::string::npos) << log;
  EXPECT_EQ(FilesIn(ftpRoot + "in/"), Lines{"export_status_20240611_1000_INV-2.csv"}) << log;
}

}  // namespace
}  // namespace zvtest
