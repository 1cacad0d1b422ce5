// End-to-end runs of the program with a PC Apteka slot, once over an FTP
// server and once over a folder: a price list, invoices and a refusal come in
// as DBF tables, orders leave as DBF order tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "common/fileutil.h"
#include "common/formats.h"
#include "common/text.h"
#include "exchange/packet.h"
#include "pcapteka_fixture.h"
#include "support/dbf_python.h"
#include "support/e2e_setup.h"
#include "support/ftpserver.h"
#include "support/log_text.h"
#include "support/testdb.h"

namespace zvtest {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using json = nlohmann::json;

std::string Order(const std::string& qtty) {
  return Cp1251Lines({"<?xml version=\"1.0\" encoding=\"windows-1251\"?>",
                      "<PACKET FROM=\"000120003\" TO=\"7001\">", "  <ORDER>", "    <ORDER_ID>120003</ORDER_ID>",
                      "    <ORDERDATE>13.12.2026 10:15:00</ORDERDATE>", "    <DEP_ID>3</DEP_ID>", "    <ITEMS>",
                      "      <ITEM><CODE>A-100</CODE><QTTY>" + qtty + "</QTTY><PRICE>123,45</PRICE></ITEM>",
                      "      <ITEM><CODE>Б-7</CODE><QTTY>1</QTTY><PRICE>210</PRICE></ITEM>", "    </ITEMS>",
                      "  </ORDER>", "</PACKET>"});
}

// Every plain file below the folders, as "<name>" lists per kind of search.
Lines FilesNamed(const std::vector<std::string>& roots, const std::function<bool(const std::string&)>& pick) {
  Lines out;
  for (const std::string& root : roots) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file() && pick(it->path().filename().string()))
        out.push_back(fs::relative(it->path(), root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The supplier's side of an installation: the folder `source` itself, or an
// FTP server serving it, with the mailbox row that goes with it.
struct SupplierSource {
  SupplierSource(E2eInstall& inst, const std::string& source, bool overFtp) : Key(source) {
    if (!overFtp) {
      Box = inst.AddMailBox();
      return;
    }
    FtpServerOptions o;
    o.User = kFtpUser;
    o.Password = kFtpPass;
    Server = std::make_unique<FtpServer>(source, o);
    Key = "FTP#" + Server->HostPort();
    Box = inst.AddMailBox(kFtpUser, kStoredFtpPass, "/");
  }
  std::unique_ptr<FtpServer> Server;
  std::string Key;  // the value of "Источник"
  int Box = 0;
};

// The parameter: the slot's source is an FTP server (true) or a folder.
class PCAptekaE2eTest : public E2eSuite<::testing::TestWithParam<bool>> {
protected:
  E2eInstall inst{*db};
};

// The supplier's files arrive as packets in IN, a file that cannot be
// converted goes to ERR, the good order reaches the supplier's order folder
// and the failing ones stay in OUT without leaving any table behind.
TEST_P(PCAptekaE2eTest, DocumentsInAndOrdersOut) {
  const bool overFtp = GetParam();
  // The supplier's side: the FTP server's folder or the slot's external folder.
  const std::string source = inst.Root() + (overFtp ? "ftp/" : "suppliers/pca/");
  for (const char* dir : {"price", "nakl", "otkaz", "zakaz"}) fs::create_directories(source + dir);
  MakeTable(source + "price/price.dbf", PriceLayout(),
            {{{"CODEPST", "A-100"}, {"NAME", "Аспирин"}, {"QNTPACK", "10"}, {"QNT", "2,5"}, {"PRICE1", "123,45"}},
             {{"CODEPST", "Б-7"}, {"NAME", "Но-шпа"}, {"QNTPACK", "10"}, {"QNT", "3,5"}, {"PRICE1", "210"}}});
  MakeTable(source + "price/Xrice.dbf", PriceLayout(), {{{"CODEPST", "X"}}});
  MakeTable(source + "nakl/n1.dbf", SupplyLayout(),
            {{{"NDOC", "РН-1"}, {"DATEDOC", "01.12.2026"}, {"PODRCD", "D20"}, {"CODEPST", "A-100"}, {"QNT", "2"}}});
  MakeTable(source + "nakl/n2.dbf", SupplyLayout(), {{{"NDOC", "РН-2"}, {"PODRCD", "D99"}}});
  WriteFile(source + "nakl/n3.dbf", "");
  MakeTable(source + "otkaz/otk.dbf", OtkazLayout(), {{{"NUMZ", "120003"}, {"CODEPST", "A-100"}, {"QNTO", "1"}}});

  const std::string out = inst.Mailbox() + "OUT/";
  fs::create_directories(out);
  WriteFile(out + "7001_000120003_55.ORD", Order("2"));
  WriteFile(out + "7001_000120003_56.ORD", Order("2.5"));  // a decimal point: not the back office's form
  WriteFile(out + "7001_.._57.ORD", Order("2"));

  SupplierSource src(inst, source, overFtp);
  const std::string& sourceKey = src.Key;
  const int box = src.Box;
  inst.WriteConfig("[pcApteka_Параметры]\nВКЛ=ДА\nПрайсЛист=ВКЛ\nНакладная=ВКЛ\nОтказ=ВКЛ\nЗаявка=ВКЛ\n"
                   "ПочтовыйЯщик=" + std::to_string(box) + "\nИсточник=" + sourceKey +
                   "\n[pcApteka_Каталоги]\nПрайсЛист=price\nНакладная=nakl\nОтказ=otkaz\nЗаявка=zakaz\n"
                   "[pcApteka_Поставщики]\npca=7001\n[pcApteka_Отделы]\n3=D20\n"
                   // Price lists newer than this are taken; without it only files
                   // of today after midnight, which those written just before
                   // midnight are not.
                   "[pcApteka_ДатаПрайсЛиста]\npca=01.01.2020 0:00:00\n");

  RunResult r = inst.Run();
  ASSERT_TRUE(r.Exited()) << r.Describe();
  const Lines log = inst.LogLines();
  SCOPED_TRACE(Joined(log));

  // In: the price list, the invoice and the refusal.
  const std::string in = inst.Mailbox() + "IN/";
  const Lines packets = FilesIn(in);
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[0], "000120003_7001.PLT");
  EXPECT_TRUE(packets[1].starts_with("000120003_7001_") && packets[1].ends_with(".NSP")) << packets[1];
  EXPECT_EQ(packets[2], "000120003_7001_РН-1.SUP");
  pugi::xml_document doc;
  zv::LoadXmlDoc(doc, in + packets[0]);
  EXPECT_EQ(doc.select_nodes("/PACKET/PRICELIST/ITEM").size(), 2u);
  EXPECT_STREQ(doc.select_node("/PACKET/PRICELIST/ITEM[2]/QTTY").node().text().get(), "40");
  zv::LoadXmlDoc(doc, in + packets[2]);
  EXPECT_STREQ(doc.select_node("/PACKET/SUPPLY/DEP_ID").node().text().get(), "3");
  zv::LoadXmlDoc(doc, in + packets[1]);
  EXPECT_STREQ(doc.select_node("/PACKET/NON_SUPPLY_ITEMS/ITEM/ORDER_ID").node().text().get(), "120003");
  EXPECT_STREQ(doc.select_node("/PACKET").node().attribute("TO").value(), "000120003");

  EXPECT_EQ(FilesIn(inst.Mailbox() + "ERR/"), (Lines{"n2.dbf.SUP", "n3.dbf.SUP"}));
  EXPECT_TRUE(Has(log, "      файл n2.dbf.SUP не обработан : Не указан код отдела ТВ для внешнего кода : D99"));
  // Price lists stay on the FTP server; from a folder they are taken.
  EXPECT_EQ(FilesIn(source + "price/"), overFtp ? (Lines{"Xrice.dbf", "price.dbf"}) : Lines{"Xrice.dbf"});
  EXPECT_EQ(FilesIn(source + "nakl/"), Lines{});
  EXPECT_EQ(FilesIn(source + "otkaz/"), Lines{});

  // Out: the good order is in the supplier's order folder and in Trash.
  EXPECT_EQ(FilesIn(out), (Lines{"7001_.._57.ORD", "7001_000120003_56.ORD"}));
  EXPECT_EQ(FilesIn(source + "zakaz/"), Lines{"000120003_55.DBF"});
  EXPECT_EQ(FilesIn(inst.Mailbox() + "Trash/"),
            (Lines{"000120003_55.DBF", "7001_000120003_55.ORD", "n1.dbf.SUP", "price.dbf.PLT"}));
  EXPECT_TRUE(Has(log, "   Обработана 7001_000120003_55.ORD"));
  EXPECT_TRUE(Has(log, "    выгружен 000120003_55.DBF"));
  EXPECT_TRUE(Has(log, "      файл 7001_000120003_56.ORD не обработан : \"2.5\" - неверное значение числа с "
                       "плавающей точкой"));
  EXPECT_NE(Joined(log).find("      файл 7001_.._57.ORD не обработан : "), std::string::npos);
  EXPECT_TRUE(Has(log, "Всего 3 пропущено/ошибок 2"));
  EXPECT_EQ(Joined(log).find("ВНИМАНИЕ! ОШИБКА"), std::string::npos);

  const json table = DumpDbfWithPython(source + "zakaz/000120003_55.DBF");
  EXPECT_EQ(table["codepage"], "cp866");
  ASSERT_EQ(table["records"].size(), 2u);
  EXPECT_EQ(table["records"][0]["values"],
            json::parse(R"([120003.0, "2026-12-13", "A-100", 0.0, "2026-12-13", "", 2.0, 123.45, "D20"])"));
  EXPECT_EQ(table["records"][1]["values"],
            json::parse(R"([120003.0, "2026-12-13", "Б-7", 0.0, "2026-12-13", "", 1.0, 210.0, "D20"])"));

  // The failing orders left no table, under any name, anywhere.
  const std::vector<std::string> everywhere = {inst.Root()};
  Lines tables = {"mailbox/Trash/000120003_55.DBF",
                  overFtp ? "ftp/zakaz/000120003_55.DBF" : "suppliers/pca/zakaz/000120003_55.DBF"};
  std::sort(tables.begin(), tables.end());
  EXPECT_EQ(FilesNamed(everywhere, [](const std::string& n) { return n.ends_with(".DBF"); }), tables);
  EXPECT_EQ(FilesNamed(everywhere, [](const std::string& n) { return n.find("$$$") != std::string::npos; }),
            Lines{});
}

// Order tables never replace one the supplier has not taken. Of two packets
// that name one table the second waits in OUT while the first one's table is
// in the working folder; a table whose name the supplier's order folder still
// holds waits in the working folder (and with it the packets of its name in
// OUT). Each order goes once the supplier took the one before it.
TEST_P(PCAptekaE2eTest, OrderTablesWaitForTheSupplierToTakeTheirNamesakes) {
  const bool overFtp = GetParam();
  const std::string source = inst.Root() + (overFtp ? "ftp/" : "suppliers/pca/");
  const std::string zakaz = source + "zakaz/";
  fs::create_directories(zakaz);
  WriteFile(zakaz + "000120003_60.DBF", "untaken");  // still on the supplier's side from before
  const std::string out = inst.Mailbox() + "OUT/";
  fs::create_directories(out);
  const struct {
    const char* Packet;
    const char* Qtty;
  } packets[] = {{"7001_000120003_55_A.ORD", "1"}, {"7001_000120003_55_B.ORD", "2"},
                 {"7001_000120003_60.x.ORD", "3"}, {"7001_000120003_60.y.ORD", "4"}};
  for (const auto& p : packets) WriteFile(out + p.Packet, Order(p.Qtty));

  SupplierSource src(inst, source, overFtp);
  const std::string& sourceKey = src.Key;
  const int box = src.Box;
  inst.WriteConfig("[pcApteka_Параметры]\nВКЛ=ДА\nЗаявка=ВКЛ\nПочтовыйЯщик=" + std::to_string(box) +
                   "\nИсточник=" + sourceKey + "\n[pcApteka_Каталоги]\nЗаявка=zakaz\n"
                   "[pcApteka_Поставщики]\npca=7001\n[pcApteka_Отделы]\n3=D20\n");

  // What the supplier's order folder holds: each table by the quantity of
  // its first line ("untaken" for the file that was there before).
  auto atSupplier = [&] {
    std::map<std::string, std::string> tables;
    for (const std::string& name : FilesIn(zakaz)) {
      const std::string bytes = ReadFile(zakaz + name);
      tables[name] = bytes == "untaken" ? bytes : DumpDbfWithPython(zakaz + name)["records"][0]["values"][6].dump();
    }
    return tables;
  };
  const std::string waitsInOut55 =
      "      заявка 7001_000120003_55_B.ORD ждёт : таблица 000120003_55.DBF ещё не забрана поставщиком";
  const std::string waitsInOut60 =
      "      заявка 7001_000120003_60.y.ORD ждёт : таблица 000120003_60.DBF ещё не забрана поставщиком";
  const std::string waitsInWork55 = "    файл 000120003_55.DBF ждёт : файл 000120003_55.DBF ещё не забран поставщиком";
  const std::string waitsInWork60 = "    файл 000120003_60.DBF ждёт : файл 000120003_60.DBF ещё не забран поставщиком";
  const struct {
    const char* Step;
    std::vector<std::string> Taken;  // what the supplier took before the run
    Lines Out;
    std::map<std::string, std::string> AtSupplier;
    Lines LogLines;
  } runs[] = {
      {"first run: A goes, B waits in OUT, x waits for the untaken table, y for x", {},
       {"7001_000120003_55_B.ORD", "7001_000120003_60.y.ORD"},
       {{"000120003_55.DBF", "1.0"}, {"000120003_60.DBF", "untaken"}},
       {waitsInOut55, waitsInOut60, waitsInWork60}},
      {"nothing taken: B's table waits in the working folder beside x's, y still in OUT", {},
       {"7001_000120003_60.y.ORD"},
       {{"000120003_55.DBF", "1.0"}, {"000120003_60.DBF", "untaken"}},
       {waitsInOut60, waitsInWork55, waitsInWork60}},
      {"both taken: the tables of B and x go, y waits for x's", {"000120003_55.DBF", "000120003_60.DBF"},
       {"7001_000120003_60.y.ORD"},
       {{"000120003_55.DBF", "2.0"}, {"000120003_60.DBF", "3.0"}},
       {waitsInOut60}},
      {"x taken: y goes", {"000120003_60.DBF"}, {}, {{"000120003_55.DBF", "2.0"}, {"000120003_60.DBF", "4.0"}}, {}},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.Step);
    for (const std::string& name : run.Taken) fs::remove(zakaz + name);
    const size_t seen = inst.LogLines().size();
    RunResult r = inst.Run();
    ASSERT_TRUE(r.Exited()) << r.Describe();
    const Lines all = inst.LogLines();
    const Lines log(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen, all.size())), all.end());
    SCOPED_TRACE(Joined(log));

    EXPECT_EQ(FilesIn(out), run.Out);
    EXPECT_EQ(atSupplier(), run.AtSupplier);
    for (const std::string& line : run.LogLines) EXPECT_TRUE(Has(log, line)) << line;
    EXPECT_EQ(Joined(log).find("не обработан"), std::string::npos);
    EXPECT_EQ(Joined(log).find("ВНИМАНИЕ! ОШИБКА"), std::string::npos);
  }
  // Every packet went, each in its turn (Trash keeps the latest table of a name).
  EXPECT_EQ(FilesIn(inst.Mailbox() + "Trash/"),
            (Lines{"000120003_55.DBF", "000120003_60.DBF", "7001_000120003_55_A.ORD", "7001_000120003_55_B.ORD",
                   "7001_000120003_60.x.ORD", "7001_000120003_60.y.ORD"}));
}

// Two new price lists of the supplier: each replaces the one before in IN, so
// the newest by the supplier's time must come last, although its name comes
// first. A fetched copy carries the time the server lists, not the time it
// was fetched.
TEST_P(PCAptekaE2eTest, TheNewestOfTwoPriceListsIsLeftInIn) {
  const bool overFtp = GetParam();
  const std::string source = inst.Root() + (overFtp ? "ftp/" : "suppliers/pca/");
  const struct {
    const char* Name;
    const char* Code;
    zv::TDateTime Time;
  } lists[] = {{"a_price.dbf", "NEWEST", zv::EncodeDateTime(2024, 3, 16, 10, 0, 0)},
               {"b_price.dbf", "OLDER", zv::EncodeDateTime(2024, 3, 15, 10, 0, 0)}};
  fs::create_directories(source + "price");
  for (const auto& l : lists) {
    MakeTable(source + "price/" + l.Name, PriceLayout(), {{{"CODEPST", l.Code}, {"PRICE1", "10"}}});
    ASSERT_TRUE(zv::SetFileDateTime(source + "price/" + l.Name, l.Time));
  }
  SupplierSource src(inst, source, overFtp);
  inst.WriteConfig("[pcApteka_Параметры]\nВКЛ=ДА\nПрайсЛист=ВКЛ\nПочтовыйЯщик=" + std::to_string(src.Box) +
                   "\nИсточник=" + src.Key + "\n[pcApteka_Каталоги]\nПрайсЛист=price\n"
                   "[pcApteka_Поставщики]\npca=7001\n[pcApteka_ДатаПрайсЛиста]\npca=01.01.2020 0:00:00\n");

  RunResult r = inst.Run();
  ASSERT_TRUE(r.Exited()) << r.Describe();
  SCOPED_TRACE(inst.Log());

  EXPECT_EQ(FilesIn(inst.Mailbox() + "IN/"), Lines{"000120003_7001.PLT"});
  pugi::xml_document doc;
  zv::LoadXmlDoc(doc, inst.Mailbox() + "IN/000120003_7001.PLT");
  EXPECT_STREQ(doc.select_node("/PACKET/PRICELIST/ITEM/CODE").node().text().get(), "NEWEST");
  EXPECT_EQ(FilesIn(inst.Mailbox() + "Trash/"), (Lines{"a_price.dbf.PLT", "b_price.dbf.PLT"}));
}

INSTANTIATE_TEST_SUITE_P(Source, PCAptekaE2eTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Ftp" : "Folder"; });

}  // namespace
}  // namespace zvtest
