// Crash sweep: a real installation with many documents of every kind the
// slots take, the real program killed with SIGKILL at instants spread over a
// run; the peers then take what was handed to them (the back office imports
// IN, each supplier takes its order tables and status files), as they do
// between two runs, and the program is started again to the end. The
// installation holds every slot:
// text and DBF invoices from folders and FTP, DBF price lists and refusals,
// invoices with marking codes over FTP with TLS, ZIP and RAR archives (a
// spreadsheet read through LibreOffice), order packets in OUT that become DBF
// order tables or orders posted to the marketplace, status files sent to the
// supplier, and a configuration with state to write back. After every kill,
// and again at the end:
//   - every source document is somewhere (at the supplier, in the working
//     folder, converted, or in ERR), never nowhere, never two packets (in IN
//     or taken by the back office), never both a packet and an ERR file; at
//     the end exactly one packet or one file in ERR;
//   - every order table and status file reaches its supplier once, however
//     fast the supplier took the first copy;
//   - every file under a final name is whole: packets in IN parse, order
//     tables read with their record count, status files are whole lines;
//   - the configuration file parses and keeps every key it had, and the
//     marketplace slot's token is the one it had or the one issued for it;
//   - no order is posted twice: one whose post a kill cut off is held in OUT.
// A kill of an upload or a download must never cost the supplier's copy
// before the document is safe: the first rule sees it.
//
// ZV_CRASH_KILLS sets the number of kills (default 40); tools/crash_sweep.sh
// runs long sweeps by hand. Slots are rows of the table in SweepSlots(). A
// second sweep kills right after each kind of irreversible step (a preloaded
// library, tests/support/kill_shim.c, ends the program there).
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <memory>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <set>
#include <thread>

#include "common/dbf.h"
#include "common/errors.h"
#include "common/inifile.h"
#include "common/strlist.h"
#include "common/text.h"
#include "exchange/journal.h"
#include "exchange/packet.h"
#include "suppliers/pharmzakaz/pz_posts.h"
#include "support/e2e_setup.h"
#include "support/fake_marketplace.h"
#include "support/ftpserver.h"
#include "support/rar4_writer.h"
#include "support/run_exe.h"
#include "support/testdb.h"
#include "support/zip_writer.h"
#include "suppliers/eapteka_fixture.h"
#include "suppliers/farmacentr_fixture.h"
#include "suppliers/pcapteka_fixture.h"

namespace zvtest {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

constexpr const char* kAptekaId = "000120003";
constexpr const char* kMarketSid = "ФАРМЗАКАЗ501";
// The marketplace slot's token as configured, and the one every run is issued.
constexpr const char* kMarketToken = "sweep-token-7f3c2a9e51b04d68";
constexpr const char* kRefreshedToken = "refreshed-token-0b5d7e21c9aa4f13";

// A slot's stored time of a run long past, for its only supplier (named as
// the slot): without one a slot counts from today's midnight, and a site
// made before midnight and run after it would find its price lists and its
// documents' statuses too old to take.
std::string LongAgo(const std::string& slot, const std::string& section) {
  return "[" + slot + "_" + section + "]\n" + slot + "=01.01.2020 0:00:00\n";
}

std::string Fixture(const std::string& name) {
  return ReadFile(std::string(ZV_SOURCE_DIR) + "/tests/suppliers/data/invoices/" + name);
}

// `what` replaced by `with` (the first `count` times; 0: everywhere).
std::string Replaced(std::string s, const std::string& what, const std::string& with, int count = 0) {
  size_t pos = 0;
  for (int done = 0; (count == 0 || done < count) && (pos = s.find(what, pos)) != std::string::npos; ++done) {
    s.replace(pos, what.size(), with);
    pos += with.size();
  }
  return s;
}

using Files = std::vector<std::pair<std::string, std::string>>;  // name, bytes

// A document and what it becomes.
struct SweepDoc {
  std::string Name = {};
  std::string Bytes = {};
  std::string Packet = {};     // its packet's name in IN
  std::string RefusalId = {};  // or, for a refusal (named by the time), the ID of its packet
};

// One kind of document of a slot.
struct SweepKind {
  std::string Key = {};  // configuration key: Накладная, ПрайсЛист, Отказ
  std::string Dir = {};  // its sub-folder at the source ("" for the source itself)
  std::string Ext = {};  // what the slot appends to its name in the working folder and ERR
  bool Stays = false;    // taken by its time, it stays at the supplier (price lists over FTP)
  std::vector<SweepDoc> Good = {};
  Files Bad = {};          // documents that go to ERR
  Files Companions = {};   // files that travel with a document (marking codes), not followed
};

// Status files a slot sends to the supplier: each a whole line of `Fields`
// fields; at the end one for each of `Expected` (a part of the name).
struct SweepStatus {
  std::string Dir = {};     // where they arrive, below the source
  std::string Prefix = {};  // start of their names
  char Sep = ';';
  int Fields = 0;
  std::vector<std::string> Expected = {};
};

enum class TSource { Folder, Ftp, Ftps, Api };

struct SweepSlot {
  std::string Slot = {};  // slot name in the configuration
  std::string Sid = {};   // supplier identifier: packet names, working folder
  TSource Source = TSource::Folder;
  std::string Extra = {};     // further lines of the slot's parameters
  std::string Folders = {};   // further lines of its sub-folders (status files)
  std::string Sections = {};  // further sections of the slot (departments, stored times)
  std::vector<SweepKind> Kinds = {};
  // Orders: packets left in OUT. With `OrderDir` each becomes a DBF table of
  // `OrderItems` records in the supplier's order folder; without it each is
  // posted to the marketplace, told apart by its product id.
  Files Orders = {};
  std::string OrderDir = {};
  int OrderItems = 0;
  std::function<std::string(int)> OrderTable = {};      // table of order i (from 1)
  std::function<std::string(int)> OrderProduct = {};    // product id of posted order i
  std::function<std::string(int)> OrderNumber = {};     // back-office number of posted order i
  std::optional<SweepStatus> Status = {};
  std::vector<std::string> Produced = {};  // packets in IN at the end without a source (API price lists)
};

// The bytes of a DOS-text DBF table of `layout` with the given records.
std::string DbfTable(const std::vector<zv::TDbfFieldDef>& layout, const std::vector<Record>& records) {
  TempDir dir;
  MakeTable(dir / "t.dbf", layout, records);
  return ReadFile(dir / "t.dbf");
}

std::string OrderPacket(const std::string& to, const std::string& number, const std::string& items) {
  return zv::Utf8ToCp1251("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<PACKET FROM=\"000120003\" TO=\"" +
                          to + "\">\r\n  <ORDER>\r\n    <ORDER_ID>" + number +
                          "</ORDER_ID>\r\n    <ORDERDATE>13.12.2026 10:15:00</ORDERDATE>\r\n"
                          "    <CLIENT_ID>000120003</CLIENT_ID>\r\n    <DEP_ID>3</DEP_ID>\r\n    <ITEMS>\r\n" +
                          items + "    </ITEMS>\r\n  </ORDER>\r\n</PACKET>\r\n");
}

// A price spreadsheet (.xls written by LibreOffice) of `rows` goods.
std::string PriceXls(int rows) {
  TempDir dir;
  std::vector<std::vector<SheetCell>> sheet = {PriceCaptions()};
  for (int r = 0; r < rows; ++r)
    sheet.push_back({Text("FC-" + std::to_string(r)), Text("Аспирин Кардио " + std::to_string(r)),
                     Number("123.45"), Text("Байер"), Text("Германия"), Number("15"), Text("01.03.2027"), Blank()});
  WriteFile(dir / "price.fods", FodsDocument(sheet));
  ConvertWithOffice({dir / "price.fods"}, dir.Path(), "xls");
  return ReadFile(dir / "price.xls");
}

std::vector<SweepSlot> SweepSlots() {
  std::vector<SweepSlot> slots;
  {
    // Ural: semicolon text invoices from a folder; the invoice number leads line 2.
    SweepSlot s{"ural", "URAL01"};
    s.Extra = "ПрайсЛист=ВКЛ\n";  // price-list state written back after every good run
    SweepKind k{"Накладная", "inv", ".SUP"};
    const std::string text = Fixture("ural_7001.ahn");
    for (int i = 1; i <= 24; ++i) {
      const std::string n = std::to_string(8000 + i);
      k.Good.push_back({n + ".ahn", Replaced(text, "\r\n7001;", "\r\n" + n + ";", 1),
                        std::string(kAptekaId) + "_URAL01_" + n + ".SUP"});
    }
    k.Bad = {{"empty.ahn", ""}, {"trunc.ahn", text.substr(0, text.find("\r\n"))}};
    s.Kinds.push_back(k);
    slots.push_back(s);
  }
  {
    // PharmCmnd: tab text invoices at an FTP server, deleted there once safe.
    SweepSlot s{"PharmCmnd", "PHC77", TSource::Ftp};
    SweepKind k{"Накладная", "nakl", ".SUP"};
    const std::string text = Fixture("pharmcmnd_123.nkl");
    for (int i = 1; i <= 16; ++i) {
      const std::string n = std::to_string(600000 + i);
      k.Good.push_back({std::to_string(500 + i) + ".nkl", Replaced(text, "000123", n, 1),
                        std::string(kAptekaId) + "_PHC77_ФК-" + n + ".SUP"});
    }
    k.Bad = {{"empty.nkl", ""}};
    s.Kinds.push_back(k);
    slots.push_back(s);
  }
  {
    // Uniko: DBF invoice tables from a folder; every record carries the number.
    SweepSlot s{"Юнико", "UNIKO1"};
    SweepKind k{"Накладная", "", ".SUP"};
    const std::string table = Fixture("uniko_382-20.dbf");
    for (int i = 1; i <= 16; ++i)
      k.Good.push_back({"382-" + std::to_string(i) + ".dbf", Replaced(table, "5521", std::to_string(1000 + i)),
                        std::string(kAptekaId) + "_UNIKO1_" + zv::Cp1251ToUtf8("\xd3\xcd") + "-" +
                            std::to_string(1000 + i) + ".SUP"});
    k.Bad = {{"382-90.dbf", ""}, {"382-91.dbf", table.substr(0, 200)}};
    s.Kinds.push_back(k);
    slots.push_back(s);
  }
  {
    // PC Apteka over the FTP server: DBF price list, invoices and refusals
    // in; orders out as DBF order tables uploaded into its order folder.
    SweepSlot s{"pcApteka", "7001", TSource::Ftp};
    s.Extra = "Заявка=ВКЛ\n";
    s.Sections = "[pcApteka_Отделы]\n3=D20\n" + LongAgo(s.Slot, "ДатаПрайсЛиста");
    std::vector<Record> prices;
    for (int r = 0; r < 200; ++r)
      prices.push_back({{"CODEPST", "P-" + std::to_string(r)}, {"NAME", "Аспирин " + std::to_string(r)},
                        {"QNTPACK", "1"}, {"QNT", "5"}, {"PRICE1", "12,5"}, {"NDS", "10"}});
    SweepKind price{"ПрайсЛист", "price", ".PLT", true};
    price.Good.push_back({"price.dbf", DbfTable(PriceLayout(), prices), std::string(kAptekaId) + "_7001.PLT"});
    s.Kinds.push_back(price);

    SweepKind supply{"Накладная", "pnakl", ".SUP"};
    std::vector<Record> records;
    for (int r = 0; r < 30; ++r)
      records.push_back({{"NDOC", "РН-7777"}, {"DATEDOC", "01.12.2026"}, {"CODEPST", "A-" + std::to_string(r)},
                         {"NAME", "Аспирин " + std::to_string(r)}, {"QNT", "2"}, {"PRICE1", "12,5"},
                         {"PRICE2", "13,75"}, {"NDS", "10"}, {"PODRCD", "D20"}});
    const std::string table = DbfTable(SupplyLayout(), records);
    for (int i = 1; i <= 12; ++i)
      supply.Good.push_back({"n" + std::to_string(i) + ".dbf", Replaced(table, "7777", std::to_string(3000 + i)),
                             std::string(kAptekaId) + "_7001_РН-" + std::to_string(3000 + i) + ".SUP"});
    supply.Bad = {{"n90.dbf", ""}, {"n91.dbf", table.substr(0, table.size() / 2)}};
    s.Kinds.push_back(supply);

    SweepKind refusal{"Отказ", "otkaz", ".NSP"};
    for (int i = 1; i <= 8; ++i) {
      const std::string order = std::to_string(4100 + i);
      refusal.Good.push_back({"otk" + std::to_string(i) + ".dbf",
                              DbfTable(OtkazLayout(), {{{"NUMZ", order}, {"DATEZ", "12.12.2026"}, {"CODEPST", "A-1"},
                                                        {"DATE", "13.12.2026"}, {"QNT", "10"}, {"QNTO", "4"},
                                                        {"PRICE", "210"}, {"PODRCD", "D20"}}}),
                              "", order});
    }
    refusal.Bad = {{"otk90.dbf", "not a table"}};
    s.Kinds.push_back(refusal);

    s.OrderDir = "zakaz";
    s.OrderItems = 2;
    for (int i = 1; i <= 12; ++i)
      s.Orders.emplace_back("7001_" + std::string(kAptekaId) + "_" + std::to_string(60 + i) + ".ORD",
                            OrderPacket("7001", std::to_string(120000 + i),
                                        "      <ITEM><CODE>A-100</CODE><QTTY>2</QTTY><PRICE>123,45</PRICE></ITEM>\r\n"
                                        "      <ITEM><CODE>Б-7</CODE><QTTY>1</QTTY><PRICE>210</PRICE></ITEM>\r\n"));
    s.OrderTable = [](int i) { return std::string(kAptekaId) + "_" + std::to_string(60 + i) + ".DBF"; };
    slots.push_back(s);
  }
  {
    // FarmaCentr: ZIP invoice archives holding naklad.dbf, a RAR price
    // archive holding a spreadsheet that LibreOffice reads.
    SweepSlot s{"FarmCentr", "FC4521"};
    s.Sections = "[FarmCentr_Отделы]\n1=4521\n" + LongAgo(s.Slot, "ДатаПрайсЛиста");
    SweepKind price{"ПрайсЛист", "price", ".PLT"};
    price.Good.push_back({"price_4521.rar", Rar4Archive({{"Прайс.xls", PriceXls(50)}}),
                          std::string(kAptekaId) + "_FC4521.PLT"});
    s.Kinds.push_back(price);
    SweepKind supply{"Накладная", "nakl", ".SUP"};
    TempDir tmp;
    for (int i = 1; i <= 12; ++i) {
      const std::string number = "ФЦ-" + std::to_string(4500 + i);
      std::vector<NakladRecord> lines;
      for (int r = 0; r < 5; ++r)
        lines.push_back([number, r](zv::TDbfWriter& w) {
          w.SetString("NOMERDOC", number);
          w.SetDate("DATADOC", zv::EncodeDate(2026, 12, 13));
          w.SetString("CODE", "FC-" + std::to_string(r));
          w.SetString("NAME", "Бинт " + std::to_string(r));
          w.SetFloat("KOL", 2);
          w.SetFloat("PRODCOST1", 16);
          w.SetFloat("WONDCOST", 17.6);
          w.SetInteger("PROCNDS", 10);
          w.SetInteger("AGENTID", 4521);
        });
      supply.Good.push_back({"nakl_" + std::to_string(i) + ".zip",
                             ZipArchive({{"naklad.dbf", NakladTable(tmp, NakladLayout(), lines)}}),
                             std::string(kAptekaId) + "_FC4521_" + number + ".SUP"});
    }
    supply.Bad = {{"nakl_90.zip", "PK\x03\x04 broken"}, {"nakl_91.zip", ZipArchive({{"other.txt", "x"}})}};
    s.Kinds.push_back(supply);
    slots.push_back(s);
  }
  {
    // eApteka over FTP with TLS only: invoices with the marking codes of
    // their packs, the order statuses sent back into the invoice folder.
    SweepSlot s{"eApteka", "EAPTEKA", TSource::Ftps};
    s.Extra = "Статусы=ВКЛ\n";
    // Without a folder of their own its statuses go back into the invoice folder.
    s.Sections = "[eApteka_Отделы]\n5=6793\n" + LongAgo(s.Slot, "ДатаВыгрузкиСтатусов");
    SweepKind supply{"Накладная", "in", ".SUP"};
    for (int i = 1; i <= 10; ++i) {
      const std::string n = std::to_string(i);
      std::vector<eapteka::Record> lines;
      for (int r = 1; r <= 3; ++r) {
        eapteka::Record line = eapteka::InvoiceLine("u" + std::to_string(r));
        line["NDOC"] = "Н-" + std::to_string(700 + i);
        line["CODEPST"] = std::to_string(12994300 + r);
        lines.push_back(line);
      }
      TempDir t;
      eapteka::WriteTable(t / "n.dbf", eapteka::Columns({}), lines);
      eapteka::WriteTable(t / "k.dbf", eapteka::MarkingColumns(),
                          {{{"UID", "u1"}, {"SGTIN", eapteka::Sgtin(27)}, {"QRCODE", "{01}1"}}});
      supply.Good.push_back({"nakl_6793_" + n + ".dbf", ReadFile(t / "n.dbf"),
                             std::string(kAptekaId) + "_EAPTEKA_Н-" + std::to_string(700 + i) + ".SUP"});
      supply.Companions.emplace_back("kiz_6793_" + n + ".dbf", ReadFile(t / "k.dbf"));
    }
    supply.Bad = {{"nakl_6793_90.dbf", ""}};
    s.Kinds.push_back(supply);
    s.Status = SweepStatus{"in", "export_status_", ',', 4, {"_EA-1.csv", "_EA-2.csv", "_EA-3.csv"}};
    slots.push_back(s);
  }
  {
    // LekKupi: status files of its orders' goods, delivered to its folder.
    SweepSlot s{"LEKKUPI.RU", "LEKKUPI"};
    s.Extra = "Статусы=ВКЛ\n";
    s.Folders = "Статусы=status\n";
    s.Sections = "[LEKKUPI.RU_Отделы]\n7=1\n" + LongAgo(s.Slot, "ДатаВыгрузкиСтатусов");
    s.Status = SweepStatus{"status", "", ';', 7, {"_LK-1_", "_LK-2_", "_LK-3_"}};
    slots.push_back(s);
  }
  {
    // PharmZakaz: price lists from the marketplace's API, orders posted to it.
    SweepSlot s{"ФармЗаказ", kMarketSid, TSource::Api};
    s.Extra = "ПрайсЛист=ВКЛ\nОтказ=ВКЛ\nЗаявка=ВКЛ\n";
    s.Sections = "[ФармЗаказ_Отделы]\n3=9003\n" + LongAgo(s.Slot, "ДатаПрайсЛиста");
    for (int i = 1; i <= 6; ++i)
      s.Orders.emplace_back(std::string(kMarketSid) + "_" + kAptekaId + "_" + std::to_string(90 + i) + ".ORD",
                            OrderPacket(kMarketSid, std::to_string(90 + i),
                                        "      <ITEM><CODE>" + std::to_string(80000 + i) +
                                            "</CODE><QTTY>5</QTTY><PRICE>117,28</PRICE></ITEM>\r\n"));
    s.OrderProduct = [](int i) { return std::to_string(80000 + i); };
    s.OrderNumber = [](int i) { return std::to_string(90 + i); };
    s.Produced = {std::string(kAptekaId) + "_" + kMarketSid + ".PLT"};
    slots.push_back(s);
  }
  return slots;
}

// The marketplace's answers: one store served by distributor 501, a price
// list, and a new order for every order posted (the first page of stores
// says the token is about to expire, so every run refreshes it).
json MarketRules() {
  using M = FakeMarketplace;
  const json stores = {{"count", 1},
                       {"message", "token expires soon"},
                       {"next", nullptr},
                       {"results",
                        {{{"store_id", 9003}, {"inn", "6658123456"},
                          {"distributors", {{{"distributor_id", 501}, {"distributor_name", "Альфа-Фарм"}}}}}}}};
  json products = {{"count", 0}, {"next", nullptr}, {"results", json::array()}};
  json stock = {{"page_count", 1}, {"next", nullptr}, {"results", json::array()}};
  for (int p = 0; p < 60; ++p) {
    products["results"].push_back({{"product_id", 80000 + p}, {"product_name", "Товар " + std::to_string(p)},
                                   {"vat_rate", 10}, {"manufacturer", "Завод"}, {"country", "Россия"}});
    stock["results"].push_back({{"product_id", 80000 + p}, {"stock_quantity", 40}, {"price_with_vat", 12.5},
                                {"expiration_date", "2027-06-30"}, {"order_min", 1}, {"order_rate", 1}});
  }
  products["count"] = 60;
  std::vector<json> placed;
  for (int n = 1; n <= 60; ++n)
    placed.push_back(M::Json({{"order", {{"order_id", 7000 + n}, {"store_id", 9003}, {"order_status", "new"},
                                         {"total_sum_with_vat", 62.5}, {"items", json::array()}}},
                              {"auto_orders", json::array()},
                              {"errors", json::array()}}));
  const std::string fields =
      "product_id,stock_quantity,base_bonus,vat,price_with_vat,potential_price_with_offers_with_vat,"
      "expiration_date,distributor_id,offer_id,offer_bonus,offer_quantity,order_min,max_plan,offer_type,order_rate";
  return {{"rules",
           {M::Rule("GET", "/api/v1/stores/?page_size=500", {M::Json(stores)}),
            M::Rule("POST", "/api/v1/token/", {M::Json({{"access_token", kRefreshedToken}})}),
            M::Rule("GET", "/api/v1/products/?page_size=5000", {M::Json(products)}),
            M::Rule("GET", "/api/v1/stocks/9003/?distributor_id=501&store_id=9003&fields=" + fields,
                    {M::Json(stock)}),
            M::PrefixRule("GET", "/api/v1/orders/", {M::Json({{"order_status", "new"}, {"items", json::array()}})}),
            M::Rule("POST", "/api/v1/orders/", placed)}}};
}

// (section, key) pairs of a profile file; throws when it cannot be read.
std::set<std::pair<std::string, std::string>> ConfigKeys(const std::string& file) {
  zv::TIniFile ini(file);
  std::set<std::pair<std::string, std::string>> keys;
  for (const std::string& s : ini.ReadSections()) {
    zv::TStringList names;
    ini.ReadSection(s, names);
    for (const std::string& k : names) keys.emplace(s, k);
  }
  return keys;
}

// Empty when the table reads whole with `records` records.
std::string WholeTable(const std::string& file, int records) {
  try {
    zv::TDbfTable t(file, zv::TDbfCodePage::Oem866);
    int n = 0;
    for (; !t.Eof(); t.Next()) {
      for (const zv::TDbfField& f : t.Fields()) (void)f.AsString();
      ++n;
    }
    if (n != records || t.RecordCount() != records)
      return "table with " + std::to_string(n) + " records instead of " + std::to_string(records);
    return "";
  } catch (const std::exception& e) {
    return std::string("table not whole: ") + e.what();
  }
}

// Empty when `text` is one whole line of `fields` fields.
std::string WholeStatusLine(const std::string& text, char sep, int fields) {
  if (text.size() < 2 || !text.ends_with("\r\n")) return "status file not ended by its line end";
  if (text.find('\n') != text.size() - 1) return "status file of more than one line";
  if (std::count(text.begin(), text.end(), sep) != fields - 1) return "status line with a wrong number of fields";
  return "";
}

// A temporary name of a transfer or a file being written.
bool Temporary(const std::string& name) { return name.ends_with(".tmp") || name.starts_with("$$$"); }

// An installation with every slot of the table and its documents.
class SweepSite {
public:
  SweepSite(TestDb& db, const std::vector<SweepSlot>& slots, const std::string& certDir)
      : FDb(db), FInst(db), FSlots(slots) {
    std::string cert, key;
    FtpServer::MakeCertificate(certDir, cert, key);
    FtpServerOptions o;
    o.User = kFtpUser;
    o.Password = kFtpPass;
    fs::create_directories(Root(TSource::Ftp));
    fs::create_directories(Root(TSource::Ftps));
    FServer = std::make_unique<FtpServer>(Root(TSource::Ftp), o);
    o.CertFile = cert;
    o.KeyFile = key;
    o.TlsDataRequired = true;
    FTlsServer = std::make_unique<FtpServer>(Root(TSource::Ftps), o);
    FMarket = std::make_unique<FakeMarketplace>(MarketRules());
    const int folderBox = FInst.AddMailBox();
    const int ftpBox = FInst.AddMailBox(kFtpUser, kStoredFtpPass, "/");
    db.Disconnect();
    fs::create_directories(FInst.Mailbox() + "OUT");
    std::string config = "; Поставщики аптеки\n";
    for (const SweepSlot& s : FSlots) {
      std::string kinds, dirs = s.Folders;
      for (const SweepKind& k : s.Kinds) {
        const std::string dir = SourceDir(s, k);
        fs::create_directories(dir);
        for (const SweepDoc& d : k.Good) WriteFile(dir + d.Name, d.Bytes);
        for (const auto& [name, bytes] : k.Bad) WriteFile(dir + name, bytes);
        for (const auto& [name, bytes] : k.Companions) WriteFile(dir + name, bytes);
        kinds += k.Key + "=ВКЛ\n";
        dirs += k.Key + "=" + k.Dir + "\n";
      }
      for (const auto& [name, bytes] : s.Orders) WriteFile(FInst.Mailbox() + "OUT/" + name, bytes);
      if (!s.OrderDir.empty()) {
        fs::create_directories(Root(s) + s.OrderDir);
        dirs += "Заявка=" + s.OrderDir + "\n";
      }
      if (s.Status) fs::create_directories(Root(s) + s.Status->Dir);
      std::string source;
      switch (s.Source) {
        case TSource::Folder: source = Root(s); break;
        case TSource::Ftp: source = "FTP#" + FServer->HostPort(); break;
        case TSource::Ftps: source = "FTP#" + FTlsServer->HostPort() + "\nСертификатыУЦ=" + cert; break;
        case TSource::Api:
          source = MarketSource(kMarketToken) + "\nСертификатыУЦ=" + FMarket->CaFile();
          break;
      }
      const bool ftp = s.Source == TSource::Ftp || s.Source == TSource::Ftps;
      config += "[" + s.Slot + "_Параметры]\nВКЛ=ДА\n" + kinds + s.Extra + "ПочтовыйЯщик=" +
                std::to_string(ftp ? ftpBox : folderBox) + "\nИсточник=" + source + "\n[" + s.Slot +
                "_Каталоги]\n" + dirs + "[" + s.Slot + "_Поставщики]\n" + s.Slot + "=" + s.Sid + "\n" + s.Sections +
                "; конец " + s.Slot + "\n\n";
    }
    FInst.WriteConfig(config);
    FKeys = ConfigKeys(FInst.ConfigFile());
  }

  E2eInstall& Inst() { return FInst; }
  size_t Converted() const { return FilesIn(FInst.Mailbox() + "IN/").size(); }
  // How far a run has got: files in IN, Trash and ERR, order tables
  // delivered, status files sent and orders posted.
  size_t Progress() const {
    size_t n = Converted() + FilesIn(FInst.Mailbox() + "Trash/").size() + FilesIn(FInst.Mailbox() + "ERR/").size();
    for (const SweepSlot& s : FSlots) {
      if (!s.OrderDir.empty()) n += FilesIn(Root(s) + s.OrderDir + "/").size();
      if (s.Status) n += StatusFiles(s).size();
    }
    return n;
  }

  std::unique_ptr<ChildProcess> Start(std::vector<std::pair<std::string, std::string>> env = {}) {
    FDb.Disconnect();
    RunOptions o;
    o.TimeoutSec = 300;
    o.Env = std::move(env);
    return std::make_unique<ChildProcess>(FInst.Exe(), std::vector<std::string>{}, o);
  }

  // The peers take what was handed to them, as they do between two runs: the
  // back office imports every packet of IN, each supplier its order tables
  // and status files. What they took is counted by name, so that a second
  // handoff of the same document shows however quickly it was taken.
  void PeersTake() {
    const std::string in = FInst.Mailbox() + "IN/";
    for (const std::string& f : FilesIn(in)) {
      if (Temporary(f)) continue;
      if (f.ends_with(".NSP")) {
        pugi::xml_document doc;
        try {
          zv::LoadXmlDoc(doc, in + f);
          const pugi::xml_node root = doc.document_element();
          ++FTakenRefusals[{root.attribute("FROM").value(), root.attribute("ID").value()}];
        } catch (const std::exception& e) {
          FTakeProblems.push_back("IN/" + f + ": not a whole packet when taken: " + e.what());
        }
      }
      ++FTaken["IN/" + f];
      fs::remove(in + f);
    }
    for (const SweepSlot& s : FSlots) {
      if (!s.OrderDir.empty()) {
        const std::string dir = Root(s) + s.OrderDir + "/";
        for (const std::string& f : FilesIn(dir)) {
          if (Temporary(f)) continue;
          if (std::string why = WholeTable(dir + f, s.OrderItems); !why.empty())
            FTakeProblems.push_back(f + " when taken: " + why);
          ++FTaken[s.Slot + "/" + f];
          fs::remove(dir + f);
        }
      }
      if (s.Status) {
        const std::string dir = Root(s) + s.Status->Dir + "/";
        for (const std::string& f : StatusFiles(s)) {
          if (std::string why = WholeStatusLine(ReadFile(dir + f), s.Status->Sep, s.Status->Fields); !why.empty())
            FTakeProblems.push_back(s.Status->Dir + "/" + f + " when taken: " + why);
          ++FTaken[s.Slot + "/status/" + f];
          fs::remove(dir + f);
        }
      }
    }
  }

  // Orders the marketplace received, by product id.
  std::map<std::string, int> Posted() const {
    std::map<std::string, int> posted;
    for (const json& r : FMarket->Requests()) {
      if (r["method"] != "POST" || r["target"] != "/api/v1/orders/") continue;
      const json body = json::parse(r["body"].get<std::string>());
      for (const json& item : body["items"]) ++posted[std::to_string(item["product_id"].get<int64_t>())];
    }
    return posted;
  }

  // Order packets whose post the journal holds for the operator.
  std::set<std::string> HeldPosts() const {
    std::set<std::string> held;
    const std::string file = FInst.AppData() + "TIV/" + FInst.Name() + "/journal.db";
    if (!fs::exists(file)) return held;
    zv::TJournal journal(file);
    for (const zv::THandoffRecord& h : zv::HeldForOperator(journal))
      if (h.Kind == zv::hkPost) held.insert(h.Name);
    return held;
  }

  // Problems found in the installation as it is now; `final`: after a run
  // that ended by itself, when every document must have found its end.
  std::vector<std::string> Check(bool final) const {
    const std::string in = FInst.Mailbox() + "IN/";
    const std::string err = FInst.Mailbox() + "ERR/";
    const std::string out = FInst.Mailbox() + "OUT/";
    const std::string trash = FInst.Mailbox() + "Trash/";
    // Refusal packets by supplier and ID, and every packet whole.
    std::map<std::pair<std::string, std::string>, int> refusals = FTakenRefusals;
    std::vector<std::string> bad = FTakeProblems;
    for (const std::string& f : FilesIn(in)) {
      if (Temporary(f)) {
        if (final) bad.push_back("IN/" + f + ": temporary file left after the last run");
        continue;
      }
      pugi::xml_document doc;
      try {
        zv::LoadXmlDoc(doc, in + f);
        const pugi::xml_node root = doc.document_element();
        if (std::string(root.name()) != "PACKET") bad.push_back("IN/" + f + ": no PACKET");
        if (f.ends_with(".NSP")) ++refusals[{root.attribute("FROM").value(), root.attribute("ID").value()}];
      } catch (const std::exception& e) {
        bad.push_back("IN/" + f + ": not a whole packet: " + e.what());
      }
    }
    const std::map<std::string, int> posted = Posted();
    const std::string config = FInst.ReadConfig();
    const std::set<std::string> held = HeldPosts();
    for (const SweepSlot& s : FSlots) {
      const std::string work = FInst.WorkDir() + s.Slot + "/" + s.Sid + "/";
      for (const SweepKind& k : s.Kinds) {
        // Waiting at the supplier or in the working folder; a document that
        // stays at the supplier is done with once it is in IN or ERR.
        auto pending = [&](const std::string& name, bool final) {
          return int((!final || !k.Stays) && fs::exists(SourceDir(s, k) + name)) +
                 int(fs::exists(work + name + k.Ext));
        };
        for (const SweepDoc& d : k.Good) {
          const int packets = d.RefusalId.empty() ? int(fs::exists(in + d.Packet)) + Taken("IN/" + d.Packet)
                                                  : refusals[{s.Sid, d.RefusalId}];
          const bool failed = fs::exists(err + d.Name + k.Ext);
          const int waiting = pending(d.Name, false);
          if (packets > 1) bad.push_back(d.Name + ": " + std::to_string(packets) + " packets");
          if (packets > 0 && failed) bad.push_back(d.Name + ": both a packet and an ERR file");
          if (packets == 0 && !failed && waiting == 0) bad.push_back(d.Name + ": lost");
          if (final && packets == 0) bad.push_back(d.Name + ": no packet after the last run");
          if (final && failed) bad.push_back(d.Name + ": in ERR");
          if (final && pending(d.Name, true) > 0) bad.push_back(d.Name + ": still waiting after the last run");
        }
        for (const auto& [name, bytes] : k.Bad) {
          const bool failed = fs::exists(err + name + k.Ext);
          if (!failed && pending(name, false) == 0) bad.push_back(name + ": lost");
          if (final && !failed) bad.push_back(name + ": not in ERR after the last run");
        }
      }
      // An order packet leaves OUT only for Trash, once its table is
      // written or the marketplace took it; the table reaches the supplier whole.
      const std::string delivered = Root(s) + s.OrderDir + "/";
      for (size_t i = 1; i <= s.Orders.size(); ++i) {
        const std::string& name = s.Orders[i - 1].first;
        const bool waiting = fs::exists(out + name);
        const bool done = fs::exists(trash + name);
        if (!waiting && !done) bad.push_back(name + ": lost");
        // A marketplace order whose post a kill cut off is held in OUT: the
        // marketplace may have made it, so it is not posted again. The kill
        // may also have come before the request reached the stand-in: the
        // program cannot tell that apart, so it is held alike.
        const bool isHeld = s.OrderDir.empty() && waiting && held.count(name);
        if (final && waiting && !isHeld) bad.push_back(name + ": still in OUT after the last run");
        if (!s.OrderDir.empty()) {
          const std::string table = s.OrderTable(int(i));
          const int atSupplier = int(fs::exists(delivered + table)) + Taken(s.Slot + "/" + table);
          const bool tableSomewhere =
              atSupplier > 0 || fs::exists(trash + table) || fs::exists(work + s.OrderDir + "/" + table);
          if (done && !waiting && !tableSomewhere) bad.push_back(name + ": in Trash without its table");
          if (atSupplier > 1) bad.push_back(name + ": table delivered " + std::to_string(atSupplier) + " times");
          if (final && atSupplier == 0) bad.push_back(name + ": table not delivered after the last run");
        } else {
          if (done && !posted.count(s.OrderProduct(int(i)))) bad.push_back(name + ": in Trash, never posted");
          // Once posted and in Trash, the order is followed: its entry is kept.
          const std::string entry = "=" + s.OrderNumber(int(i)) + "#" + kAptekaId + "#";
          if (final && done && config.find(entry) == std::string::npos)
            bad.push_back(name + ": posted but not remembered to follow");
        }
      }
      if (!s.OrderDir.empty()) {
        for (const std::string& dir : {delivered, work + s.OrderDir + "/", trash}) {
          for (const std::string& f : FilesIn(dir)) {
            if (!f.ends_with(".DBF")) continue;
            if (std::string why = WholeTable(dir + f, s.OrderItems); !why.empty()) bad.push_back(f + ": " + why);
          }
        }
      }
      if (s.Status) {
        const std::string dir = Root(s) + s.Status->Dir + "/";
        const std::vector<std::string> sent = StatusFiles(s);
        for (const std::string& f : sent) {
          if (std::string why = WholeStatusLine(ReadFile(dir + f), s.Status->Sep, s.Status->Fields); !why.empty())
            bad.push_back(s.Status->Dir + "/" + f + ": " + why);
        }
        for (const std::string& part : s.Status->Expected) {
          int there = 0;
          for (const std::string& f : sent) there += int(f.find(part) != std::string::npos);
          for (const auto& [f, n] : FTaken)
            if (f.starts_with(s.Slot + "/status/") && f.find(part) != std::string::npos) there += n;
          if (final && there == 0) bad.push_back(s.Slot + ": no status file " + part + " after the last run");
          if (there > 1) bad.push_back(s.Slot + ": " + std::to_string(there) + " status files " + part);
        }
      }
      for (const std::string& p : s.Produced)
        if (final && !fs::exists(in + p) && Taken("IN/" + p) == 0) bad.push_back(p + ": not in IN after the last run");
      if (s.Source == TSource::Api) {
        // The slot's token is the one it was given or the one issued in its
        // place, never empty or another; after a whole run, the issued one.
        const std::string source = zv::TIniFile(FInst.ConfigFile()).ReadString(s.Slot + "_Параметры", "Источник", "");
        if (source != MarketSource(kRefreshedToken) && (final || source != MarketSource(kMarketToken)))
          bad.push_back(s.Slot + ": source in the configuration " + source);
      }
    }
    try {
      const auto keys = ConfigKeys(FInst.ConfigFile());
      for (const auto& k : FKeys)
        if (!keys.count(k)) bad.push_back("configuration lost [" + k.first + "] " + k.second);
    } catch (const std::exception& e) {
      bad.push_back(std::string("configuration unreadable: ") + e.what());
    }
    return bad;
  }

  // Orders the marketplace received more than once.
  int PostedTwice() const {
    int n = 0;
    for (const auto& [product, count] : Posted()) n += count - 1;
    return n;
  }

private:
  int Taken(const std::string& key) const {
    const auto it = FTaken.find(key);
    return it == FTaken.end() ? 0 : it->second;
  }
  // Status files a slot has sent, under their final names.
  std::vector<std::string> StatusFiles(const SweepSlot& s) const {
    std::vector<std::string> sent;
    for (const std::string& f : FilesIn(Root(s) + s.Status->Dir + "/"))
      if (!Temporary(f) && f.starts_with(s.Status->Prefix) && f.ends_with(".csv")) sent.push_back(f);
    return sent;
  }
  std::string Root(TSource source) const {
    switch (source) {
      case TSource::Ftp: return FInst.Root() + "ftp/";
      case TSource::Ftps: return FInst.Root() + "ftps/";
      default: return FInst.Root() + "suppliers/";
    }
  }
  std::string Root(const SweepSlot& s) const {
    return s.Source == TSource::Ftp || s.Source == TSource::Ftps ? Root(s.Source) : Root(s.Source) + s.Slot + "/";
  }
  std::string MarketSource(const std::string& token) const {
    return "API#" + FMarket->BaseUrl() + "/api/v1#Токен=" + token;
  }
  std::string SourceDir(const SweepSlot& s, const SweepKind& k) const {
    return k.Dir.empty() ? Root(s) : Root(s) + k.Dir + "/";
  }

  TestDb& FDb;
  E2eInstall FInst;
  const std::vector<SweepSlot>& FSlots;
  std::unique_ptr<FtpServer> FServer, FTlsServer;
  std::unique_ptr<FakeMarketplace> FMarket;
  std::set<std::pair<std::string, std::string>> FKeys;
  std::map<std::string, int> FTaken;
  std::map<std::pair<std::string, std::string>, int> FTakenRefusals;
  std::vector<std::string> FTakeProblems;
};

int KillCount() {
  const char* v = std::getenv("ZV_CRASH_KILLS");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 40;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += "  " + l + "\n";
  return s;
}


// What an undisturbed run of the sweep's installation takes: the time until
// the first document is done, the whole run, and how far it gets.
struct SweepMeasure {
  Clock::duration Start{}, Full{};
  size_t Steps = 0;
};

// The problems a kill and the restart after it left; with `peersTake` the
// peers take their files between the two runs, as they do in real life.
std::vector<std::string> AfterKill(SweepSite& site, bool peersTake, int& postedTwice) {
  std::vector<std::string> problems = site.Check(false);
  if (peersTake) site.PeersTake();
  RunResult again = site.Start()->Wait();
  if (!again.Exited()) problems.push_back("restart: " + again.Describe());
  if (peersTake) site.PeersTake();
  for (const std::string& p : site.Check(true)) problems.push_back("after restart: " + p);
  // The log of the restarted run: from its start record on.
  const std::string log = site.Inst().Log();
  const std::string last = log.substr(std::min(log.size(), log.rfind(" started")));
  if (last.find("finished successful") == std::string::npos)
    problems.push_back("the restarted run did not finish successfully");
  if (last.find("ВНИМАНИЕ! ОШИБКА") != std::string::npos) problems.push_back("a slot failed in the restarted run");
  // An order whose post a kill cut off is held, never posted again.
  const int reposted = site.PostedTwice();
  if (reposted > 0) problems.push_back(std::to_string(reposted) + " orders posted again after a kill");
  postedTwice += reposted;
  if (!problems.empty()) problems.push_back("log of the restarted run:\n" + last);
  return problems;
}

class CrashSweep : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    db = new TestDb();
    db->AddOrganization(12, 3, true);  // pharmacy code 000120003
    // eApteka: three orders of the marketplace received today, in department 5.
    for (int i = 1; i <= 3; ++i) {
      const std::string id = std::to_string(i);
      db->Exec("insert into DOCS (DOC_ID, DOCTYPE, DEP_ID, STATUS, CREATEDATE) values (" + id +
               ", 1, 5, 0, current_timestamp)");
      db->Exec("insert into DOCOPTIONS (DOC_ID, COMMENT) values (" + id + ", 'EA-" + id + "#150,5руб')");
      db->Exec("insert into PARTIES (PART_ID) values (" + id + ")");
      db->Exec("insert into SUPPLY_INET_ORDER (DOC_ID, INET_SYSTEM) values (" + id + ", 'еАптека самовывоз')");
    }
    // LekKupi: the goods of three orders arrived today in department 7.
    for (int i = 1; i <= 3; ++i) {
      const std::string id = std::to_string(100 + i);
      db->Exec("insert into PARTIES (PART_ID, INVOICE_NUM, INVOICE_DATE) values (" + id + ", 'ЛК-" + id +
               "', current_date)");
      db->Exec("insert into SUPPLY_INET_ORDER (DOC_ID, INET_SYSTEM, ORDER_NUM) values (" + id +
               ", 'LEKKUPI.RU', 'LK-" + std::to_string(i) + "')");
      db->Exec("insert into ITEMS (IID, PART_ID, MED_ID, RPRICE) values (" + id + ", " + id + ", 9001, 123.50)");
      db->Exec("insert into DOCS (DOC_ID, DOCTYPE, SUBTYPE, DEP_ID, STATUS, CREATEDATE) values (" + id +
               ", 1, 4, 7, 2, current_timestamp)");
      db->Exec("insert into DOCITEM (DOC_ID, NUM, IID, FLOATQTTY) values (" + id + ", 1, " + id + ", 2)");
      db->Exec("insert into DOC_LOG (DOC_ID, LCHANGE_TIME) values (" + id + ", current_timestamp)");
    }
    // PharmZakaz: pharmacy 3 is the marketplace's store 9003 (by its firm's
    // tax number), distributor 501 is in the supplier directory.
    db->Exec("insert into NODES (NODE_ID, NODE_NAME) values (3, 'Аптека №3')");
    db->Exec("insert into FIRMS (FIRM_ID, NAME, INN) values (1, 'ООО Аптека', '6658123456')");
    db->Exec("insert into DEPARTMENT (DEP_ID, NODE_ID, FIRM_ID, NAME) values (1, 3, 1, 'Торговый зал')");
    db->AddPartner(501, kMarketSid, 5446);
    db->Disconnect();
  }
  static void TearDownTestSuite() {
    delete db;
    db = nullptr;
  }

  // An undisturbed run, checked whole.
  static SweepMeasure Undisturbed(const std::vector<SweepSlot>& slots, const std::string& certs) {
    SweepMeasure m;
    SweepSite site(*db, slots, certs);
    const auto t0 = Clock::now();
    auto run = site.Start();
    while (site.Progress() == 0 && Clock::now() - t0 < std::chrono::seconds(120))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m.Start = Clock::now() - t0;
    RunResult r = run->Wait();
    m.Full = Clock::now() - t0;
    m.Steps = site.Progress();
    std::cout << "undisturbed run: " << std::chrono::duration_cast<std::chrono::milliseconds>(m.Full).count()
              << " ms, first document after " << std::chrono::duration_cast<std::chrono::milliseconds>(m.Start).count()
              << " ms, " << site.Converted() << " packets in IN, " << m.Steps << " files in their final places\n";
    EXPECT_TRUE(r.Exited()) << r.Describe();
    const std::vector<std::string> problems = site.Check(true);
    EXPECT_TRUE(problems.empty()) << Joined(problems) << site.Inst().Log();
    const std::string log = site.Inst().Log();
    EXPECT_EQ(log.find("ВНИМАНИЕ! ОШИБКА"), std::string::npos) << log;
    EXPECT_EQ(site.PostedTwice(), 0);
    return m;
  }

  // `kills` kills spread over runs: a quarter falls into the start
  // (configuration, database, listing), spread over its time; the others
  // over the run's progress, each as soon as the run has got that far.
  static void RandomKills(int kills, bool peersTake) {
    const std::vector<SweepSlot> slots = SweepSlots();
    TempDir certs;
    const SweepMeasure m = Undisturbed(slots, certs.Path());
    if (::testing::Test::HasFailure()) return;
    const int atStart = std::max(1, kills / 4);
    int survived = 0, postedTwice = 0;
    for (int k = 0; k < kills; ++k) {
      SweepSite site(*db, slots, certs.Path());
      const auto t0 = Clock::now();
      auto run = site.Start();
      std::string when;
      if (k < atStart) {
        const auto at = m.Start * (2 * k + 1) / (2 * atStart);
        std::this_thread::sleep_for(at);
        when = "at " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(at).count()) + " ms";
      } else {
        const size_t target = m.Steps * (2 * (k - atStart) + 1) / (2 * (kills - atStart));
        while (site.Progress() < target && Clock::now() - t0 < m.Full * 3)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        when = "after " + std::to_string(target) + " of " + std::to_string(m.Steps) + " files";
      }
      SCOPED_TRACE("kill " + std::to_string(k + 1) + " " + when);
      run->Kill(SIGKILL);
      run->Wait();
      std::cout << "kill " << k + 1 << " " << when << ": " << site.Converted() << " packets in IN\n";
      const std::vector<std::string> problems = AfterKill(site, peersTake, postedTwice);
      EXPECT_TRUE(problems.empty()) << Joined(problems);
      if (problems.empty()) ++survived;
    }
    std::cout << "orders posted again after a kill: " << postedTwice << "\n";
    std::cout << "crash sweep: " << survived << " kills survived out of " << kills << " kills made"
              << (peersTake ? ", the peers taking their files after each" : "") << "\n";
    EXPECT_EQ(survived, kills);
  }

  static TestDb* db;
};

TestDb* CrashSweep::db = nullptr;

// The peers take their files between the kill and the next run, as they do:
// whatever a kill cut off, each document reaches the back office once, and
// each order table and status file reaches its supplier once.
TEST_F(CrashSweep, EveryKillLeavesEveryDocumentWholeAndInOnePlace) { RandomKills(KillCount(), true); }

// Kills placed right after each irreversible step (a rename into IN, a rename
// into a supplier's folder, a rename on an FTP server, with or without TLS),
// the peers taking their files before the next run: nothing arrives twice.
TEST_F(CrashSweep, KillsRightAfterEachHandoffDoubleNothing) {
  const std::vector<SweepSlot> slots = SweepSlots();
  TempDir certs;
  struct Window {
    const char* Title;
    const char* At;
    std::string Path;
    std::vector<int> Nth;
  };
  const std::vector<Window> windows = {
      {"packet renamed into IN", "rename", "/mailbox", {1, 7, 30}},
      {"status file renamed into LekKupi's folder", "rename", "/suppliers/LEKKUPI.RU/status/", {1, 3}},
      {"order table renamed on PC Apteka's FTP server", "rnto", ".DBF", {1, 6}},
      {"status file renamed on eApteka's server over TLS", "rnto", "export_status_", {1, 3}},
  };
  int total = 0, survived = 0, postedTwice = 0;
  for (const Window& w : windows) {
    for (const int nth : w.Nth) {
      SCOPED_TRACE(std::string(w.Title) + ", step " + std::to_string(nth));
      SweepSite site(*db, slots, certs.Path());
      std::string path = w.Path;
      if (path == "/mailbox") path = site.Inst().Mailbox() + "IN/";
      RunResult cut = site.Start({{"LD_PRELOAD", ZV_KILL_SHIM},
                                  {"ZV_KILL_AT", w.At},
                                  {"ZV_KILL_PATH", path},
                                  {"ZV_KILL_NTH", std::to_string(nth)},
                                  // The sanitizers' run-time wants to come first; the shim has none.
                                  {"ASAN_OPTIONS", std::string(std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS")
                                                                                           : "") +
                                                       ":verify_asan_link_order=0"}})
                          ->Wait();
      ++total;
      std::vector<std::string> problems;
      if (cut.Signal != SIGKILL) problems.push_back("the run was not cut off in its window: " + cut.Describe());
      for (const std::string& p : AfterKill(site, true, postedTwice)) problems.push_back(p);
      std::cout << w.Title << ", step " << nth << ": " << (problems.empty() ? "nothing doubled or lost" : "FAILED")
                << "\n";
      EXPECT_TRUE(problems.empty()) << Joined(problems);
      if (problems.empty()) ++survived;
    }
  }
  std::cout << "targeted kills: " << survived << " survived out of " << total << "\n";
}

}  // namespace
}  // namespace zvtest
