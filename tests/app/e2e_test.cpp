// End-to-end runs of the real program: an installation with its own
// configuration file, the embedded database, a mailbox, supplier folders and
// a local FTP server.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <pugixml.hpp>

#include "app/app_test_util.h"
#include "common/dbf.h"
#include "common/formats.h"
#include "common/text.h"
#include "exchange/packet.h"
#include "support/e2e_setup.h"
#include "support/ftpserver.h"
#include "support/testdb.h"

namespace zvtest {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using apptest::Cp1251Text;
using apptest::Has;
using apptest::InvoiceData;
using apptest::Joined;
using apptest::Put;

std::string OrderPacket(const std::string& orderId) {
  return Cp1251Text({"<?xml version=\"1.0\" encoding=\"windows-1251\"?>", "<PACKET FROM=\"000120003\" TO=\"7001\">",
                     "  <ORDER>", "    <ORDER_ID>" + orderId + "</ORDER_ID>",
                     "    <ITEMS><ITEM><CODE>1</CODE><QTTY>2</QTTY><PRICE>3,5</PRICE></ITEM></ITEMS>", "  </ORDER>",
                     "</PACKET>"});
}

// The first log line that begins with `prefix` ("" when none).
std::string LineStarting(const Lines& log, const std::string& prefix) {
  // rfind with position 0 can only match at the start, so this is a prefix test; an empty prefix
  // matches the first line.
  for (const auto& l : log)
    if (l.rfind(prefix, 0) == 0) return l;
  // Callers test for absence with EXPECT_EQ against "" and for presence with EXPECT_NE against "".
  return "";
}

// The date the program writes for a missing entry, asked after its run: today,
// or yesterday when the run began before midnight.
std::vector<std::string> Todays() {
  // Todays() is called after the run, so the run may have started on the previous day.
  zv::TDateTime t = zv::Today();
  // If a run starts at 23:59 and this call happens after midnight, the program wrote yesterday's
  // date, so both dates are acceptable.
  return {zv::DateToStr(zv::IncDay(t, -1)), zv::DateToStr(t)};
}

bool HasEntry(const std::string& config, const std::string& section, const std::string& name) {
  // Matches the raw text "[section]\nname=date\n", so the entry must be the first line under its
  // header and lines must end in "\n". For example, "[ural_ДатаПрайсЛиста]\nural=<date>\n".
  for (const auto& day : Todays())
    if (config.find("[" + section + "]\n" + name + "=" + day + "\n") != std::string::npos) return true;
  return false;
}

class E2eTest : public E2eSuite<> {
protected:
  // Declared before `in`, which reads it; members are initialised in declaration order.
  E2eInstall inst{*db};
  // Converted packets are expected here.
  const std::string in = inst.Mailbox() + "IN/";
};

// Invoices from a folder (Ural), an FTP server (PharmCmnd) and DBF tables
// (Uniko) in one run: good files become packets in IN and go to Trash, every
// file that cannot be converted goes to ERR with its log line, the rest of the
// run goes on, and the slots' state is written back.
TEST_F(E2eTest, InvoicesOfThreeSuppliersEndInInTrashAndErr) {
  const std::string ural = inst.Root() + "suppliers/ural/";
  const std::string uniko = inst.Root() + "suppliers/uniko/";
  const std::string ftpRoot = inst.Root() + "ftp/";
  // This is the only well-formed Ural invoice.
  Put(ural + "inv/7001.ahn", InvoiceData("ural_7001.ahn"));
  // An empty file is expected in ERR with "Индекс списка вне границ (1)", as is the header-only
  // file below.
  Put(ural + "inv/empty.ahn", "");
  Put(ural + "inv/trunc.ahn", Cp1251Text({"Накладная поставщика Урал"}));
  // This byte string is expected to fail with the UTF-8 encoding message.
  Put(ural + "inv/badenc.ahn", "\xEF\xBB\xBF\r\n7001;\xC0\xC1\r\n");
  // Header line, invoice line, blank line, and one item line of three fields; it still converts,
  // as F-1.
  Put(ural + "inv/fewfields.ahn",
      Cp1251Text({"Накладная поставщика Урал", "F-1;01.06.2024;Урал;Склад;20", "", "1001;Аспирин;Байер"}));
  Put(ftpRoot + "nakl/123.nkl", InvoiceData("pharmcmnd_123.nkl"));
  // An empty FTP invoice fails with index (0), not (1) like the Ural empty file.
  Put(ftpRoot + "nakl/empty.nkl", "");
  // The program refuses to fetch this name, so it stays on the server and is not counted in the
  // slot's totals.
  Put(ftpRoot + "nakl/..\\x.nkl", "a name that is no plain name");
  // It sits in the source root because [Юнико_Каталоги] gives an empty Накладная folder.
  Put(uniko + "382-20.dbf", InvoiceData("uniko_382-20.dbf"));
  {
    // A readable DBF whose fields lack what the converter needs; the log says "нет поля".
    zv::TDbfWriter w(uniko + "382-21.dbf", {{"N_NACL", 'C', 20, 0}, {"D_NACL", 'D', 8, 0}}, zv::TDbfCodePage::Oem866);
    w.Append();
    w.SetString("N_NACL", "УН-1");
    w.Post();
    w.Close();
  }
  // The first 200 bytes of a valid table, so the DBF itself is truncated.
  Put(uniko + "382-22.dbf", InvoiceData("uniko_382-20.dbf").substr(0, 200));
  FtpServerOptions o;
  o.User = kFtpUser;
  o.Password = kFtpPass;
  // The server must outlive inst.Run() below.
  FtpServer server(ftpRoot, o);
  const int folderBox = inst.AddMailBox();
  const int ftpBox = inst.AddMailBox(kFtpUser, kStoredFtpPass, "/");
  // The leading comment line is checked after the run to still open the file. Only ural turns on
  // ПрайсЛист here, so only ural gets a ДатаПрайсЛиста entry.
  inst.WriteConfig("; Поставщики аптеки\n"
                   "[ural_Параметры]\nВКЛ=ДА\nНакладная=ВКЛ\nПрайсЛист=ВКЛ\nПочтовыйЯщик=" + std::to_string(folderBox) +
                   "\nИсточник=" + ural + "\n[ural_Каталоги]\nНакладная=inv\n[ural_Поставщики]\nural=URAL01\n"
                   "[ural_Отделы]\n3=20\n4=21\n\n"
                   "[PharmCmnd_Параметры]\nВКЛ=ДА\nНакладная=ВКЛ\nПочтовыйЯщик=" + std::to_string(ftpBox) +
                   "\nИсточник=FTP#" + server.HostPort() + "\n[PharmCmnd_Каталоги]\nНакладная=nakl\n"
                   "[PharmCmnd_Поставщики]\npharm=PHC77\n[PharmCmnd_Отделы]\n4=D05\n\n"
                   "[Юнико_Параметры]\nВКЛ=ДА\nНакладная=ВКЛ\nПочтовыйЯщик=" + std::to_string(folderBox) +
                   "\nИсточник=" + uniko + "\n[Юнико_Каталоги]\nНакладная=\n[Юнико_Поставщики]\nuniko=UNIKO1\n"
                   "[Юнико_Отделы]\n5=20\n");

  // ASSERT, not EXPECT, because nothing below means anything if the process did not exit;
  // Describe() gives the reason.
  RunResult r = inst.Run();
  ASSERT_TRUE(r.Exited()) << r.Describe();
  EXPECT_EQ(r.ExitCode, 0);
  const Lines log = inst.LogLines();
  // Every failure below prints the whole log.
  SCOPED_TRACE(Joined(log));

  // Names are prefix_code_invoice.SUP, where the code comes from the slot's _Поставщики mapping,
  // e.g. ural=URAL01 and invoice F-1.
  EXPECT_EQ(FilesIn(in), (Lines{"000120003_PHC77_ФК-000123.SUP", "000120003_UNIKO1_УН-5521.SUP",
                                "000120003_URAL01_7001.SUP", "000120003_URAL01_F-1.SUP"}));
  EXPECT_EQ(ReadFile(in + "000120003_URAL01_7001.SUP"), InvoiceData("ural_7001.xml"));
  EXPECT_EQ(ReadFile(in + "000120003_PHC77_ФК-000123.SUP"), InvoiceData("pharmcmnd_123.xml"));
  EXPECT_EQ(ReadFile(in + "000120003_UNIKO1_УН-5521.SUP"), InvoiceData("uniko_382-20.xml"));
  // Fields the mapping reads but the line lacks give no element.
  pugi::xml_document few;
  zv::LoadXmlDoc(few, in + "000120003_URAL01_F-1.SUP");
  pugi::xml_node item = few.select_node("/PACKET/SUPPLY/ITEMS/ITEM").node();
  Lines elements;
  // Children are compared in document order as name=text, so any extra, missing or reordered
  // element fails.
  for (pugi::xml_node c : item.children()) elements.push_back(std::string(c.name()) + "=" + c.text().get());
  EXPECT_EQ(elements, (Lines{"CODE=1001", "NAME=Аспирин", "VENDOR=Байер", "SERT_NUM= Ср.д  Орг. "}));

  // Each converted original goes to Trash with ".SUP" appended: four files.
  EXPECT_EQ(FilesIn(inst.Mailbox() + "Trash/"),
            (Lines{"123.nkl.SUP", "382-20.dbf.SUP", "7001.ahn.SUP", "fewfields.ahn.SUP"}));
  // Six failures: three Ural, one FTP, two DBF.
  EXPECT_EQ(FilesIn(inst.Mailbox() + "ERR/"), (Lines{"382-21.dbf.SUP", "382-22.dbf.SUP", "badenc.ahn.SUP",
                                                     "empty.ahn.SUP", "empty.nkl.SUP", "trunc.ahn.SUP"}));
  EXPECT_EQ(FilesIn(ural + "inv/"), Lines{});
  EXPECT_EQ(FilesIn(uniko), Lines{});
  // Sources are emptied except for the refused FTP name.
  EXPECT_EQ(FilesIn(ftpRoot + "nakl/"), Lines{"..\\x.nkl"});

  EXPECT_TRUE(Has(log, "      файл empty.ahn.SUP не обработан : Индекс списка вне границ (1)"));
  EXPECT_TRUE(Has(log, "      файл trunc.ahn.SUP не обработан : Индекс списка вне границ (1)"));
  EXPECT_TRUE(Has(log, "      файл badenc.ahn.SUP не обработан : Неверная кодировка файла : текст не соответствует UTF-8"));
  EXPECT_TRUE(Has(log, "      файл empty.nkl.SUP не обработан : Индекс списка вне границ (0)"));
  EXPECT_NE(LineStarting(log, "      файл 382-21.dbf.SUP не обработан : В таблице DBF "), "");
  // This message varies, so only its fixed start and the words "нет поля" are checked.
  EXPECT_NE(LineStarting(log, "      файл 382-21.dbf.SUP не обработан : ").find("нет поля"), std::string::npos);
  EXPECT_NE(LineStarting(log, "      файл 382-22.dbf.SUP не обработан : "), "");
  EXPECT_TRUE(Has(log, "Ошибка загрузки файла ..\\x.nkl : Недопустимое имя файла на FTP-сервере : \"..\\x.nkl\""));
  // Ural: 5 files, with empty, trunc and badenc failing, gives 3 errors.
  EXPECT_TRUE(Has(log, "   Всего 5 ошибок 3"));
  // FTP: 123.nkl and empty.nkl give 1 error; "..\x.nkl" is not counted.
  EXPECT_TRUE(Has(log, "   Всего 2 ошибок 1"));
  // DBF: 382-20, 382-21 and 382-22 give 2 errors.
  EXPECT_TRUE(Has(log, "   Всего 3 ошибок 2"));
  // Per-file failures must not raise the run-wide error banner.
  EXPECT_EQ(LineStarting(log, "  ВНИМАНИЕ! ОШИБКА"), "");

  const std::string config = inst.ReadConfig();
  EXPECT_TRUE(HasEntry(config, "ural_ДатаПрайсЛиста", "ural")) << config;
  // rfind at 0 checks that the rewritten config still begins with the original comment and
  // section.
  EXPECT_EQ(config.rfind("; Поставщики аптеки\n[ural_Параметры]\nВКЛ=ДА\n", 0), 0u) << config;
}

// Orders: order packets of other slots' suppliers are skipped, an order the
// adapter does not convert stays in OUT, a packet that is not well-formed
// stays there too with its reason, holding back nothing; prepared files
// waiting in the working folder go to the FTP server or the external folder.
TEST_F(E2eTest, OrdersStayInOutAndWaitingFilesAreDelivered) {
  const std::string pharmExt = inst.Root() + "suppliers/pharm/";
  const std::string unikoExt = inst.Root() + "suppliers/uniko/";
  const std::string ftpRoot = inst.Root() + "ftp/";
  fs::create_directories(pharmExt);
  fs::create_directories(unikoExt);
  // The FTP upload target must already exist on the server.
  fs::create_directories(ftpRoot + "zakaz");
  const std::string out = inst.Mailbox() + "OUT/";
  // Truncated XML: it has no closing tags.
  const std::string bad = Cp1251Text({"<?xml version=\"1.0\" encoding=\"windows-1251\"?>", "<PACKET><ORDER>"});
  // The number before "_" matches the codes in the _Поставщики sections below: 7001 is ural, 7002
  // pharm, 7003 uniko.
  Put(out + "7001_1.ORD", OrderPacket("1"));
  Put(out + "7002_2.ORD", OrderPacket("2"));
  Put(out + "7003_3.ORD", bad);
  // Files an earlier run prepared but could not send.
  Put(inst.WorkDir() + "ural/7001/zakaz/o1.dbf", "ural order");
  Put(inst.WorkDir() + "PharmCmnd/7002/zakaz/p1.dbf", "pharm order");
  Put(inst.WorkDir() + "Юнико/7003/zakaz/u1.dbf", "uniko order");
  FtpServerOptions o;
  o.User = kFtpUser;
  o.Password = kFtpPass;
  FtpServer server(ftpRoot, o);
  const int folderBox = inst.AddMailBox();
  const int ftpBox = inst.AddMailBox(kFtpUser, kStoredFtpPass, "/");
  // ural sends over FTP, the other two into their external folders; only those two enable
  // ПрайсЛист, checked at the end.
  inst.WriteConfig("[ural_Параметры]\nВКЛ=ДА\nЗаявка=ВКЛ\nПочтовыйЯщик=" + std::to_string(ftpBox) +
                   "\nИсточник=FTP#" + server.HostPort() + "\n[ural_Каталоги]\nЗаявка=zakaz\n"
                   "[ural_Поставщики]\nural=7001\n\n"
                   "[PharmCmnd_Параметры]\nВКЛ=ДА\nЗаявка=ВКЛ\nПрайсЛист=ВКЛ\nПочтовыйЯщик=" +
                   std::to_string(folderBox) + "\nИсточник=" + pharmExt +
                   "\n[PharmCmnd_Каталоги]\nЗаявка=zakaz\n[PharmCmnd_Поставщики]\npharm=7002\n\n"
                   "[Юнико_Параметры]\nВКЛ=ДА\nЗаявка=ВКЛ\nПрайсЛист=ВКЛ\nПочтовыйЯщик=" + std::to_string(folderBox) +
                   "\nИсточник=" + unikoExt + "\n[Юнико_Каталоги]\nЗаявка=zakaz\n[Юнико_Поставщики]\nuniko=7003\n");

  RunResult r = inst.Run();
  ASSERT_TRUE(r.Exited()) << r.Describe();
  EXPECT_EQ(r.ExitCode, 0);
  const Lines log = inst.LogLines();
  SCOPED_TRACE(Joined(log));

  // All three orders stay in OUT; 194 and 195 show content unchanged.
  EXPECT_EQ(FilesIn(out), (Lines{"7001_1.ORD", "7002_2.ORD", "7003_3.ORD"}));
  EXPECT_EQ(ReadFile(out + "7001_1.ORD"), OrderPacket("1"));
  EXPECT_EQ(ReadFile(out + "7003_3.ORD"), bad);
  EXPECT_TRUE(Has(log, " ! Пропущена 7002_2.ORD"));
  EXPECT_TRUE(Has(log, " ! Пропущена 7003_3.ORD"));
  // 7002, 7003 and one more count toward the total of 3; none is reported as processed.
  EXPECT_TRUE(Has(log, "Всего 3 пропущено/ошибок 3"));
  EXPECT_EQ(LineStarting(log, "   Обработана"), "");
  EXPECT_EQ(LineStarting(log, "  ВНИМАНИЕ! ОШИБКА : "), "");
  // The parse error names the full path of the bad packet.
  EXPECT_NE(LineStarting(log, "      файл 7003_3.ORD не обработан : Ошибка разбора XML файла " + out + "7003_3.ORD"),
            "");

  // Sent: over FTP for the FTP slot, into the external folder for the folder slot.
  EXPECT_EQ(FilesIn(ftpRoot + "zakaz/"), Lines{"o1.dbf"});
  EXPECT_EQ(ReadFile(ftpRoot + "zakaz/o1.dbf"), "ural order");
  EXPECT_EQ(FilesIn(pharmExt + "zakaz/"), Lines{"p1.dbf"});
  EXPECT_EQ(FilesIn(unikoExt + "zakaz/"), Lines{"u1.dbf"});
  // Each delivered file is also left in Trash.
  EXPECT_EQ(FilesIn(inst.Mailbox() + "Trash/"), (Lines{"o1.dbf", "p1.dbf", "u1.dbf"}));
  EXPECT_TRUE(Has(log, "    выгружен o1.dbf"));
  EXPECT_TRUE(Has(log, "    выгружен p1.dbf"));
  // The working folder is emptied once its file is delivered.
  EXPECT_EQ(FilesIn(inst.WorkDir() + "Юнико/7003/zakaz/"), Lines{});

  const std::string config = inst.ReadConfig();
  EXPECT_TRUE(HasEntry(config, "PharmCmnd_ДатаПрайсЛиста", "pharm")) << config;
  EXPECT_TRUE(HasEntry(config, "Юнико_ДатаПрайсЛиста", "uniko")) << config;
}

// A folder slot whose folder is missing stops with the loading message and
// keeps its state; a file fetched before a crash is converted by the next run.
TEST_F(E2eTest, MissingFolderStopsItsSlotAndFilesOfACrashedRunAreConverted) {
  // This folder is never created, so the ural slot fails at loading.
  const std::string missing = inst.Root() + "suppliers/ural/";
  const std::string uniko = inst.Root() + "suppliers/uniko/";
  // The source exists but is empty; Юнико's only work is the leftovers below.
  fs::create_directories(uniko);
  // A packet left in the working folder by an earlier run; this run converts it.
  Put(inst.WorkDir() + "Юнико/UNIKO1/382-20.dbf.SUP", InvoiceData("uniko_382-20.dbf"));
  // A partial download; the checks below expect it gone and not moved to Trash.
  Put(inst.WorkDir() + "Юнико/UNIKO1/$$$382-21.tmp", "half a download");
  const int box = inst.AddMailBox();
  inst.WriteConfig("[ural_Параметры]\nВКЛ=ДА\nНакладная=ВКЛ\nПрайсЛист=ВКЛ\nПочтовыйЯщик=" + std::to_string(box) +
                   "\nИсточник=" + missing + "\n[ural_Каталоги]\nНакладная=inv\n[ural_Поставщики]\nural=URAL01\n\n"
                   "[Юнико_Параметры]\nВКЛ=ДА\nНакладная=ВКЛ\nПрайсЛист=ВКЛ\nПочтовыйЯщик=" + std::to_string(box) +
                   "\nИсточник=" + uniko + "\n[Юнико_Поставщики]\nuniko=UNIKO1\n[Юнико_Отделы]\n5=20\n");

  RunResult r = inst.Run();
  ASSERT_TRUE(r.Exited()) << r.Describe();
  const Lines log = inst.LogLines();
  SCOPED_TRACE(Joined(log));

  // The double space before ":" is part of the exact expected line.
  EXPECT_TRUE(Has(log, "Ошибка загрузки файлов  : Внешний каталог не существует : " + missing + " Загружено :"));
  EXPECT_TRUE(Has(log, "  ВНИМАНИЕ! ОШИБКА : Ошибка загрузки данных. См. Лог : Внешний каталог не существует : " + missing));
  // Only the Юнико leftover is converted, despite ural's failure.
  EXPECT_EQ(FilesIn(in), Lines{"000120003_UNIKO1_УН-5521.SUP"});
  EXPECT_EQ(ReadFile(in + "000120003_UNIKO1_УН-5521.SUP"), InvoiceData("uniko_382-20.xml"));
  EXPECT_EQ(FilesIn(inst.Mailbox() + "Trash/"), Lines{"382-20.dbf.SUP"});
  EXPECT_EQ(FilesIn(inst.WorkDir() + "Юнико/UNIKO1/"), Lines{});
  const std::string config = inst.ReadConfig();
  // The failed slot writes no date, while Юнико still gets its date.
  EXPECT_EQ(config.find("[ural_ДатаПрайсЛиста]"), std::string::npos) << config;
  EXPECT_TRUE(HasEntry(config, "Юнико_ДатаПрайсЛиста", "uniko")) << config;
}

}  // namespace
}  // namespace zvtest
