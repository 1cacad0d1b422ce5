// The PharmZakaz adapter against the fake marketplace and the embedded
// database: pharmacies and distributors, catalogue, price lists, orders with
// every kind of answer, and the follow-up of orders and auto orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <pugixml.hpp>

#include "common/db/connect.h"
#include "common/formats.h"
#include "common/run_counters.h"
#include "common/text.h"
#include "exchange/handoff.h"
#include "exchange/journal.h"
#include "exchange/packet.h"
#include "pharmzakaz_fixture.h"
#include "suppliers/pharmzakaz/pharmzakaz.h"
#include "suppliers/pharmzakaz/pz_api.h"
#include "support/e2e_setup.h"
#include "support/testdb.h"

namespace zvtest {
namespace {

namespace fs = std::filesystem;
using zv::TdmPharmZakaz;
using Rows = std::vector<std::pair<std::string, std::string>>;  // EXT_CODE, QTTY

const std::string kStores = "/stores/?page_size=500";
const std::string kFields =
    "product_id,stock_quantity,base_bonus,vat,price_with_vat,potential_price_with_offers_with_vat,"
    "expiration_date,distributor_id,offer_id,offer_bonus,offer_quantity,order_min,max_plan,offer_type,order_rate";

std::string StockPath(int store, int distributor) {
  return "/stocks/" + std::to_string(store) + "/?distributor_id=" + std::to_string(distributor) +
         "&store_id=" + std::to_string(store) + "&fields=" + kFields;
}

json Store(int id, const std::string& inn, std::vector<std::pair<int, std::string>> distributors) {
  json d = json::array();
  for (const auto& [did, name] : distributors) d.push_back({{"distributor_id", did}, {"distributor_name", name}});
  return {{"store_id", id}, {"inn", inn}, {"full_address", "ул. Ленина, 1"}, {"distributors", d}};
}

// Pharmacies 12 and 13 of enterprise 3 are known to the marketplace as
// stores 9012 and 9013; distributors 501 and 502 are in the back office,
// 999 is not.
json StoresPage() {
  return {{"count", 5},
          {"next", nullptr},
          {"results",
           {Store(9012, "7701234567", {{501, "Альфа"}, {502, "Бета"}, {999, "Гамма"}}),
            Store(9013, "0073225", {{501, "Альфа"}}),  // part of the firm's longer tax number
            Store(9014, "7701234567", {{501, "Альфа"}}),  // node 14 is not in the back office
            Store(9099, "7701234567", {{501, "Альфа"}}),  // no department maps to it
            Store(9015, "", {{501, "Альфа"}})}}};         // no tax number
}

std::string OrderPacket(const std::string& clientId, const std::string& to, const std::string& items,
                        const std::string& orderId = "77") {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><PACKET FROM=\"000030012\" TO=\"" + to + "\"><ORDER><ORDER_ID>" +
         orderId + "</ORDER_ID><CLIENT_ID>" + clientId + "</CLIENT_ID><ITEMS>" + items + "</ITEMS></ORDER></PACKET>";
}

const std::string kTwoItems =
    "<ITEM><CODE>1001</CODE><QTTY>5</QTTY></ITEM><ITEM><CODE>1002</CODE><QTTY>1</QTTY><XCODE>of7</XCODE></ITEM>";

json Order(int id, const std::string& status, std::vector<std::pair<int, int>> itemsOos) {
  json items = json::array();
  for (const auto& [product, oos] : itemsOos)
    items.push_back({{"product_id", product}, {"quantity", 5}, {"oos", oos}});
  return {{"order_id", id}, {"store_id", 9012}, {"total_sum_with_vat", 1234.5}, {"order_status", status},
          {"items", items}};
}

const zv::TDateTime kNow = zv::EncodeDateTime(2025, 6, 10, 12, 0, 0);

class PzAdapterTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    server = new FakeMarketplace(json{{"rules", json::array()}});
    db = new TestDb();
    db->InstallTivDbIni();
    db->AddOrganization(3, 1, true);
    db->Exec("insert into NODES (NODE_ID, NODE_NAME) values (12, 'Аптека на Ленина')");
    db->Exec("insert into NODES (NODE_ID, NODE_NAME) values (13, 'Аптека у вокзала')");
    db->Exec("insert into FIRMS (FIRM_ID, NAME, INN) values (1, 'ООО Здоровье', '7701234567')");
    db->Exec("insert into FIRMS (FIRM_ID, NAME, INN) values (2, 'ИП Петров', '500100732259')");
    db->Exec("insert into DEPARTMENT (DEP_ID, NODE_ID, FIRM_ID) values (1, 12, 1)");
    db->Exec("insert into DEPARTMENT (DEP_ID, NODE_ID, FIRM_ID) values (2, 13, 2)");
    db->AddPartner(1, "ФАРМЗАКАЗ501", 5446);
    db->AddPartner(2, "ФАРМЗАКАЗ502", 5446);
    db->AddPartner(3, "ФАРМЗАКАЗ777", 5446, 1);  // not a supplier
    zv::dmConnect = new zv::TdmConnect();
    zv::dmConnect->OpenDB();
  }
  static void TearDownTestSuite() {
    delete zv::dmConnect;
    zv::dmConnect = nullptr;
    delete db;
    delete server;
  }
  void SetUp() override {
    // The clock stands still: the day's log file and the times written hold at any hour.
    zv::SetClock([] { return kNow; });
    db->InstallTivDbIni();
    FreshLog();
    FreshJournal();
    server->ClearRequests();
    Rules({});
  }
  void TearDown() override {
    zv::SetClock({});
    zv::TLogger::Reset();
  }

  // The journal of a new installation, with OUT empty.
  void FreshJournal() {
    journalScope.reset();
    journal.reset();
    journalDir = std::make_unique<TempDir>();
    journal = std::make_unique<zv::TJournal>(*journalDir / "journal.db");
    journalScope = std::make_unique<zv::TRunJournalScope>(journal.get());
    fs::remove_all(mailbox / "OUT");
  }

  // The log starts empty.
  static void FreshLog() {
    zv::TLogger::Reset();
    zv::TLogger::Init(4, true);
    std::error_code ec;
    fs::remove_all(zv::TLogger::GetLogDir(), ec);
  }

  static void Rules(std::vector<json> rules) {
    rules.push_back(FakeMarketplace::Rule("GET", kStores, {FakeMarketplace::Json(StoresPage())}));
    rules.push_back(TokenRule());
    server->SetRules(json{{"rules", rules}});
  }

  std::unique_ptr<TdmPharmZakaz> Adapter() {
    auto a = std::make_unique<TdmPharmZakaz>();
    zv::TeSysParams& p = a->Params();
    p.Name = "ФармЗаказ";
    p.SourceType = zv::stAPI;
    p.url = server->BaseUrl();
    p.Token = kToken;
    p.TlsCaFile = server->CaFile();
    p.PredId = 3;
    p.AptekaID = "000030001";
    p.isOffice = true;
    p.doOtkaz = true;
    p.plInterval = 1;
    p.LocalDir = mailbox.Path();
    p.Doc = &doc;
    p.Suppliers = std::make_shared<zv::TStringList>(true);
    p.Deps = std::make_shared<zv::TStringList>();
    for (const char* d : {"12=9012", "13=9013", "14=9014", "15=9015"}) p.Deps->Add(d);
    p.PriceLastDT = std::make_shared<zv::TStringList>();
    p.PriceLastDT->Add("Альфа=01.01.2020");
    p.AutoOrderList = std::make_shared<zv::TStringList>();
    p.OrderList = std::make_shared<zv::TStringList>();
    return a;
  }
  std::unique_ptr<TdmPharmZakaz> Prepared() {
    auto a = Adapter();
    a->doPrepare();
    server->ClearRequests();
    return a;
  }

  // Posts an order packet of OUT through the adapter; a packet it passes is
  // filed away, as the framework does (`fileAway` false: the run is cut off first).
  bool Post(TdmPharmZakaz& a, const std::string& packet, const std::string& name = "ФАРМЗАКАЗ501_77.ORD",
            bool fileAway = true) {
    fs::create_directories(mailbox / "OUT");
    WriteFile(mailbox / ("OUT/" + name), packet);
    zv::LoadXmlDocFromBytes(doc, packet, "order.ORD");
    const bool done = a.SaveOrder(name);
    if (done && fileAway) {
      fs::remove(mailbox / ("OUT/" + name));
      a.OrderFiledAway(name);
    }
    return done;
  }
  // The journal's order packets still open (in OUT as far as it knows).
  size_t OpenOrders() const { return journal->OpenDocuments("ФармЗаказ", zv::dkOrder).size(); }
  // The newest post of the order packet `name`.
  std::optional<zv::THandoffRecord> LastPost(const std::string& name = "ФАРМЗАКАЗ501_77.ORD") const {
    std::vector<zv::THandoffRecord> posts = journal->HandoffsNamed(zv::hkPost, name);
    if (posts.empty()) return std::nullopt;
    return posts.back();
  }

  std::vector<std::string> InFiles(const std::string& ext) const {
    std::vector<std::string> out;
    for (const auto& f : FilesIn(mailbox / "IN"))
      if (zv::EndsText(ext, f)) out.push_back(f);
    return out;
  }
  // EXT_CODE and QTTY of every line of a refusal packet.
  Rows RefusalRows(const std::string& file) const {
    pugi::xml_document d;
    zv::LoadXmlDoc(d, mailbox / "IN/" + file);
    Rows rows;
    for (auto item : d.document_element().child("NON_SUPPLY_ITEMS").children("ITEM"))
      rows.emplace_back(item.child_value("EXT_CODE"), item.child_value("QTTY"));
    return rows;
  }
  std::vector<json> Posts() const {
    std::vector<json> out;
    for (const auto& r : server->Requests())
      if (r["method"] == "POST" && r["target"] == "/orders/") out.push_back(r);
    return out;
  }

  static FakeMarketplace* server;
  static TestDb* db;
  TempDir mailbox;
  pugi::xml_document doc;
  std::unique_ptr<TempDir> journalDir;
  std::unique_ptr<zv::TJournal> journal;
  std::unique_ptr<zv::TRunJournalScope> journalScope;
};
FakeMarketplace* PzAdapterTest::server = nullptr;
TestDb* PzAdapterTest::db = nullptr;

// --- Pharmacies and distributors ------------------------------------------------------------------

TEST_F(PzAdapterTest, PreparationMatchesStoresWithNodesAndDistributorsWithSuppliers) {
  auto a = Adapter();
  a->doPrepare();
  ASSERT_EQ(a->tbNodes().size(), 2u);
  EXPECT_EQ(a->tbNodes()[0].NODE_ID, 12);
  EXPECT_EQ(a->tbNodes()[0].STORE_ID, 9012);
  EXPECT_EQ(a->tbNodes()[1].NODE_ID, 13);
  ASSERT_EQ(a->tbSuppliers().size(), 3u);
  EXPECT_EQ(a->tbSuppliers()[1].SUPPLIER_CODE, "ФАРМЗАКАЗ502");
  EXPECT_EQ(a->tbSuppliers()[2].NODE_ID, 13);
  const zv::TStringList& sup = *a->Params().Suppliers;
  EXPECT_EQ(sup.Count(), 4);  // name=code once (the list drops repeats), then name=id
  EXPECT_GE(sup.IndexOf("Альфа=ФАРМЗАКАЗ501"), 0);
  EXPECT_GE(sup.IndexOf("Альфа=501"), 0);
  EXPECT_GE(a->ValidateSupplier("ФАРМЗАКАЗ502"), 0);
  auto log = TestLogLines();
  for (const char* line : {"  Инициализация аптек...", "Получено данных по аптекам : 5", "Сопоставленные аптеки : ",
                           "   Аптека на Ленина = 9012", "   Аптека у вокзала = 9013",
                           "Внимание! Необходимо в справочнике поставщиков Тавирон завести  :",
                           "  Гамма_ФЗ Код адресата : ФАРМЗАКАЗ999 Справочник : ФармЗаказ", "Поставщики : ",
                           "   Альфа=501", "   Бета=502", "     Выполнено : Аптек 2 Поставщиков : 2"})
    EXPECT_TRUE(HasLine(log, line)) << line;
  EXPECT_EQ(a->GetStattus("blocked"), "Заблокирован,");
  EXPECT_EQ(a->GetStattus("lost"), "не определен");
}

TEST_F(PzAdapterTest, PreparationFailsWhenNoSupplierCanBeServed) {
  struct Case {
    const char* Name;
    json Rule;
    std::string Message;
  };
  json unknownOnly = {{"count", 1}, {"results", {Store(9012, "7701234567", {{999, "Гамма"}})}}};
  const Case cases[] = {
      {"no known distributor", FakeMarketplace::Rule("GET", kStores, {FakeMarketplace::Json(unknownOnly)}),
       "    ОШИБКА! Нет доступных поставщиков"},
      {"forbidden", FakeMarketplace::Rule("GET", kStores, {{{"status", 403}, {"reason", "Forbidden"}}}),
       "    ОШИБКА! 403 Сайт не доступен"},
      {"not json", FakeMarketplace::Rule("GET", kStores, {{{"body", "<html>maintenance</html>"}}}),
       "    ОШИБКА! Ответ сервера не является объектом JSON : /stores/?page_size=500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Rules({c.Rule});
    auto a = Adapter();
    try {
      a->doPrepare();
      ADD_FAILURE() << "prepared";
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), c.Message);
    }
  }
}

TEST_F(PzAdapterTest, PlainHttpToAnotherMachineIsRefusedBeforeAnyRequest) {
  auto a = Adapter();
  a->Params().url = "http://pharmzakaz.example.com/api";
  try {
    a->doPrepare();
    ADD_FAILURE() << "prepared";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("без TLS"), std::string::npos) << e.what();
  }
}

// --- Catalogue and price lists ----------------------------------------------------------------------

json Products(int first, int n, int count, bool more) {
  json r = json::array();
  for (int i = first; i < first + n; ++i)
    r.push_back({{"product_id", i}, {"product_name", "Препарат " + std::to_string(i)}, {"ean", "460000000" + std::to_string(i)},
                 {"gtin", i == 1001 ? "04600000001001" : ""}, {"vat_rate", 10}, {"manufacturer", "Фабрика"},
                 {"country", "Россия"}, {"price", 1.5}});
  return {{"count", count}, {"next", more ? json("more") : json(nullptr)}, {"results", r}};
}

TEST_F(PzAdapterTest, CatalogueGoesThroughTheProcedureAtTheHeadOfficeOnly) {
  Rules({FakeMarketplace::Rule("GET", "/products/?page_size=5000", {FakeMarketplace::Json(Products(1001, 2, 3, true))}),
         FakeMarketplace::Rule("GET", "/products/?page_size=5000&page=2",
                               {FakeMarketplace::Json(Products(1003, 1, 3, false))})});
  auto a = Prepared();
  EXPECT_TRUE(a->LoadDic("", ""));
  EXPECT_EQ(a->tbProducts().size(), 3u);
  EXPECT_EQ(db->Scalar("select count(*) from EXT_MEDICINE where CODETYPE = 5446"), "3");
  EXPECT_EQ(db->Scalar("select MED_NAME from EXT_MEDICINE where SCODE = '1003'"), "Препарат 1003");
  EXPECT_TRUE(HasLine(TestLogLines(), "Всего позиций справочника : 3 добавлено новых : 3 привязано товаров  : 0 ошибок : 0"));

  auto branch = Prepared();
  branch->Params().isOffice = false;
  EXPECT_FALSE(branch->LoadDic("", ""));
  EXPECT_TRUE(server->Requests().empty());

  Rules({FakeMarketplace::Rule("GET", "/products/?page_size=5000", {FakeMarketplace::Json({{"count", 0}})})});
  auto empty = Prepared();
  EXPECT_THROW(
      {
        try {
          empty->LoadDic("", "");
        } catch (const std::exception& e) {
          EXPECT_STREQ(e.what(), "Нет доступны товаров");
          throw;
        }
      },
      std::exception);
}

json StockItem(int product, const std::string& offerType, int maxPlan, const std::string& expiry = "2026-03-01") {
  return {{"product_id", product}, {"stock_quantity", 12}, {"base_bonus", 3}, {"price_with_vat", 105.5},
          {"potential_price_with_offers_with_vat", 99.95}, {"expiration_date", expiry}, {"offer_id", offerType.empty() ? "" : "of" + std::to_string(product)},
          {"offer_bonus", 4}, {"offer_quantity", 7}, {"order_min", 2}, {"max_plan", maxPlan},
          {"offer_type", offerType}, {"order_rate", 10}};
}

TEST_F(PzAdapterTest, PriceListsOnePacketPerDistributorAndPharmacy) {
  json stock501 = {{"page_count", 1},
                   {"results", {StockItem(1001, "Скидка 10%", 0), StockItem(1002, "", 0), StockItem(1003, "Бонус", 50)}}};
  Rules({FakeMarketplace::Rule("GET", StockPath(9012, 501), {FakeMarketplace::Json(stock501)}),
         FakeMarketplace::Rule("GET", StockPath(9012, 502), {{{"status", 500}, {"reason", "Internal Server Error"}}}),
         FakeMarketplace::Rule("GET", StockPath(9013, 501),
                               {FakeMarketplace::Json({{"results", {StockItem(1001, "", 0, "01.03.2026")}}})}),
         FakeMarketplace::Rule("GET", "/products/?page_size=5000", {FakeMarketplace::Json(Products(1001, 2, 2, false))})});
  auto a = Prepared();
  a->LoadDic("", "");
  a->ConvertPlList();
  EXPECT_EQ(InFiles(".PLT"), (std::vector<std::string>{"000030012_ФАРМЗАКАЗ501.PLT"}));
  auto log = TestLogLines();
  EXPECT_TRUE(HasLine(log, "   Найдено прайс-листов 3"));
  EXPECT_TRUE(HasLine(log, "Прайс-лист : Альфа_ФЗ_АПТ12"));
  EXPECT_TRUE(HasLine(log, "   Строк : 3"));
  EXPECT_TRUE(HasLine(log, "   Внимание! Тип акции \"Скидка 10%\" записан как Скидка_10_"));
  EXPECT_EQ(LinesStarting(log, "   Ошибка загрузки : ").size(), 2u);  // status 500 and a date of another form
  EXPECT_TRUE(HasLine(log, "   Всего 3 ошибок 2"));
  EXPECT_EQ(a->Params().PriceLastDT->Value("Альфа"), "10.06.2025 12:00:00");

  pugi::xml_document plt;
  zv::LoadXmlDoc(plt, mailbox / "IN/000030012_ФАРМЗАКАЗ501.PLT");
  pugi::xml_node root = plt.document_element();
  EXPECT_STREQ(root.attribute("TYPE").value(), "10");
  EXPECT_STREQ(root.attribute("FROM").value(), "ФАРМЗАКАЗ501");
  EXPECT_STREQ(root.child("PRICELIST").attribute("NAME").value(), "Альфа_ФЗ_АПТ12");
  EXPECT_STREQ(root.child("PRICELIST").attribute("DATE").value(), "10.06.2025 12:00:00");
  std::vector<pugi::xml_node> items;
  for (auto i : root.child("PRICELIST").children("ITEM")) items.push_back(i);
  ASSERT_EQ(items.size(), 3u);
  std::vector<std::string> names;
  for (auto c : items[0].children()) names.push_back(c.name());
  EXPECT_EQ(names, (std::vector<std::string>{"COMMENT", "CODE", "XCODE", "NAME", "VENDOR", "COUNTRY", "VENDORBARCODE",
                                             "QTTY", "VALID_DATE", "PACKQTTY", "MINQTTY", "NDS", "HAS_TAGS", "PRICES"}));
  EXPECT_STREQ(items[0].child_value("COMMENT"),
               "Акция :  Всего товаров = Не огр. Заказано = 7 Базовый бонус = 3 Доп. Бонус = 4");
  EXPECT_STREQ(items[0].child_value("VALID_DATE"), "01.03.2026");
  // Stock 12, order_rate 10 and order_min 2: each value in its own element.
  EXPECT_STREQ(items[0].child_value("QTTY"), "12");
  EXPECT_STREQ(items[0].child_value("PACKQTTY"), "10");
  EXPECT_STREQ(items[0].child_value("MINQTTY"), "2");
  EXPECT_STREQ(items[0].child_value("NAME"), "Препарат 1001");
  EXPECT_STREQ(items[0].child("PRICES").child_value("Основная"), "105,5");
  EXPECT_STREQ(items[0].child("PRICES").child_value("Скидка_10_"), "99,95");
  // Without an offer: no comment, no offer id, no second price; without a catalogue row: empty names.
  EXPECT_FALSE(items[1].child("COMMENT"));
  EXPECT_FALSE(items[1].child("XCODE"));
  EXPECT_EQ(std::distance(items[1].child("PRICES").children().begin(), items[1].child("PRICES").children().end()), 1);
  EXPECT_FALSE(items[1].child("HAS_TAGS"));
  EXPECT_STREQ(items[2].child_value("NAME"), "");
  EXPECT_STREQ(items[2].child_value("NDS"), "");
  EXPECT_STREQ(items[2].child_value("COMMENT"), "Акция :  Всего товаров = 50 Заказано = 7 Базовый бонус = 3 Доп. Бонус = 4");
}

// Pages go into the packet as they arrive: a price list is in IN whole or
// not at all. A page that fails after others were written leaves nothing; a
// packet that cannot be written is said as such (the marketplace did answer).
TEST_F(PzAdapterTest, APriceListIsInInWholeOrNotAtAll) {
  const json firstPage = {{"next", "page 2"}, {"results", {StockItem(1001, "", 0), StockItem(1002, "", 0)}}};
  const std::string lost = "   Ошибка загрузки : ";
  const std::string unwritten = "   Внимание! Прайс-лист Альфа_ФЗ_АПТ12 не обработан : ";
  const struct {
    const char* Name;
    json Second;       // the answer to the second page
    bool InIsAFile;    // the mailbox's IN cannot be made
    std::string Says;  // how the line after the price list's own begins
  } cases[] = {
      {"the second page fails", {{"status", 500}, {"reason", "Internal Server Error"}}, false, lost},
      {"IN cannot be made", FakeMarketplace::Json({{"results", {StockItem(1003, "", 0)}}}), true, unwritten},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(mailbox / "IN");
    if (c.InIsAFile) WriteFile(mailbox / "IN", "a file where the folder should be");
    Rules({FakeMarketplace::Rule("GET", StockPath(9012, 501), {FakeMarketplace::Json(firstPage)}),
           FakeMarketplace::Rule("GET", StockPath(9012, 501) + "&page=2", {c.Second})});
    auto a = Prepared();
    FreshLog();
    a->ConvertPlList();
    const auto log = TestLogLines();
    // The lines of this price list, up to the next one's.
    const auto from = std::find(log.begin(), log.end(), "Прайс-лист : Альфа_ФЗ_АПТ12");
    ASSERT_NE(from, log.end()) << ::testing::PrintToString(log);
    const auto to =
        std::find_if(from + 1, log.end(), [](const std::string& l) { return l.starts_with("Прайс-лист : "); });
    const std::vector<std::string> own(from, to);
    EXPECT_EQ(LinesStarting(own, c.Says).size(), 1u) << ::testing::PrintToString(own);
    EXPECT_TRUE(LinesStarting(own, "   Строк : ").empty()) << ::testing::PrintToString(own);
    if (!c.InIsAFile) {
      EXPECT_TRUE(FilesIn(mailbox / "IN").empty()) << ::testing::PrintToString(FilesIn(mailbox / "IN"));
    }
  }
  fs::remove_all(mailbox / "IN");
}

TEST_F(PzAdapterTest, PriceListIntervalCountsWholeHours) {
  Rules({FakeMarketplace::Rule("GET", StockPath(9012, 501), {FakeMarketplace::Json({{"results", json::array()}})})});
  struct Case {
    int Minutes;
    bool Loads;
  };
  for (Case c : {Case{179, false}, Case{180, true}}) {
    SCOPED_TRACE(c.Minutes);
    auto a = Prepared();
    FreshLog();
    a->Params().plInterval = 3;
    a->Params().PriceLastDT->SetValue("Альфа", zv::DateTimeToStr(zv::IncSecond(zv::Now(), -60 * c.Minutes)));
    a->ConvertPlList();
    auto log = TestLogLines();
    EXPECT_EQ(HasLine(log, "   Интервал загрузки прайс-листов ещё не истек."), !c.Loads);
    EXPECT_EQ(server->Requests().size(), c.Loads ? 3u : 0u);
    EXPECT_EQ(a->Params().PriceLastDT->Value("Альфа"), c.Loads ? "10.06.2025 12:00:00" : "10.06.2025 9:01:00");
  }
}

// A stored date that does not read is no "never loaded": taken so, every run
// would fetch every price list whole. Nothing is fetched, the slot says so
// once, and the value stays for the operator to mend.
TEST_F(PzAdapterTest, UnreadablePriceListDateFetchesNothingAndStays) {
  Rules({FakeMarketplace::Rule("GET", StockPath(9012, 501), {FakeMarketplace::Json({{"results", json::array()}})})});
  auto a = Prepared();
  FreshLog();
  a->Params().doPrice = true;
  a->Params().doOtkaz = false;
  a->Params().PriceLastDT->SetValue("Альфа", "вчера");
  a->ConvertInputData();
  EXPECT_EQ(server->Requests().size(), 0u);
  EXPECT_EQ(a->Params().PriceLastDT->Value("Альфа"), "вчера");
  const auto log = TestLogLines();
  const auto said = std::count_if(log.begin(), log.end(),
                                  [](const std::string& l) { return l.find("не читается") != std::string::npos; });
  EXPECT_EQ(said, 1) << ::testing::PrintToString(log);
  EXPECT_TRUE(HasLine(log, "   Ошибка : Сохранённая дата прайс-листов не читается : [ФармЗаказ_ДатаПрайсЛиста] "
                           "Альфа=вчера. Прайс-листы не загружены, дата оставлена без изменений"))
      << ::testing::PrintToString(log);
  EXPECT_TRUE(InFiles(".PLT").empty());
}

TEST_F(PzAdapterTest, OfferTypesBecomeValidElementNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"Акция", "Акция"}, {"Скидка 10%", "Скидка_10_"}, {"1+1", "_1_1"}, {"xml-offer", "_xml-offer"},
      {"a<b>&\"c", "a_b___c"}, {"Ⅻ", "_"},
  };
  for (const auto& [type, name] : cases) EXPECT_EQ(TdmPharmZakaz::OfferElementName(type), name) << type;
  EXPECT_EQ(TdmPharmZakaz::ClientId(3, 12), "000030012");
}

// --- Orders ---------------------------------------------------------------------------------------------

struct OrderCase {
  const char* Name;
  std::string Packet;
  std::vector<json> Answers;        // to POST /orders/, in turn
  bool Result;                      // packet done with
  Rows Refused;                     // lines of the refusal packet (none: no packet)
  std::vector<std::string> Orders;  // OrderList afterwards
  std::vector<std::string> Autos;   // AutoOrderList afterwards
  std::vector<std::string> Lines;   // among the log lines
  size_t PostCount;
};

TEST_F(PzAdapterTest, OrdersAnswersAndRefusals) {
  const std::string ok = OrderPacket("000030012", "ФАРМЗАКАЗ501", kTwoItems);
  json autoOrder2 = {{"autoorder_id", 31}, {"product_id", "1001"}, {"product_name", "Препарат"}, {"quantity", 2}};
  json autoOrder1 = autoOrder2;
  autoOrder1["quantity"] = 1;
  const std::string badCode = "Код адресата поставщика указан не верно (требуемый формат : ФАРМЗАКАЗ<Код Поставщика ФЗ>)";
  const OrderCase cases[] = {
      {"oos 2 and 0", ok, {FakeMarketplace::Json({{"order", Order(555, "new", {{1001, 2}, {1002, 0}})}})}, true,
       {{"1001", "2"}}, {"555=77#000030012#ФАРМЗАКАЗ501#NoAuto"}, {},
       {"Создан заказ : 555", "   Статус : Новый", "   Сумма : 1234,5", "   Внимание! Сформирован частичный отказ"}, 1},
      {"auto order closes the refusal", ok,
       {FakeMarketplace::Json({{"order", Order(556, "new", {{1001, 2}})}, {"auto_orders", {autoOrder2}}})}, true, {},
       {"556=77#000030012#ФАРМЗАКАЗ501#Auto"}, {"31=556#77#000030012#ФАРМЗАКАЗ501#9012#1001"},
       {"   Внимание! Созданы АвтоДозаказы", "    ИД АвтоДозаказа : 31 Товар : 1001 Препарат кол-во : 2",
        "   Внимание! Частичный отказ закрыт АвтоДозаказом"},
       1},
      {"auto order lowers the refusal", ok,
       {FakeMarketplace::Json({{"order", Order(557, "confirmed", {{1001, 3}})}, {"auto_orders", {autoOrder1}}})}, true,
       {{"1001", "2"}}, {"557=77#000030012#ФАРМЗАКАЗ501#Auto"}, {"31=557#77#000030012#ФАРМЗАКАЗ501#9012#1001"}, {}, 1},
      {"no order", ok, {FakeMarketplace::Json({{"errors", json::array()}})}, true, {{"1001", "5"}, {"1002", "1"}}, {}, {},
       {"   Внимание! Сформирован отказ, в ответе нет данных о статусе позиций заказа"}, 1},
      {"canceled", ok, {FakeMarketplace::Json({{"order", Order(558, "canceled", {})}})}, true,
       {{"1001", "5"}, {"1002", "1"}}, {}, {}, {"   Внимание! Сформирован отказ по статусу"}, 1},
      {"errors without order id", ok,
       {FakeMarketplace::Json({{"order", Order(0, "", {})},
                               {"errors", {{{"field", "quantity"}, {"value", "5"}, {"reason", "больше остатка"}}}}})},
       true, {{"1001", "5"}, {"1002", "1"}}, {}, {},
       {"   Внимание! Есть ошибки :", "     1.quantity=5>>больше остатка",
        "   Внимание! Сформирован полный отказ из-за ошибок при формировании заказа"},
       1},
      {"message without order posts once more", ok,
       {FakeMarketplace::Json({{"message", "token expired"}}),
        FakeMarketplace::Json({{"order", Order(559, "new", {{1001, 0}})}})},
       true, {}, {"559=77#000030012#ФАРМЗАКАЗ501#NoAuto"}, {}, {" Токен обновлен"}, 2},
      {"unknown node", OrderPacket("000030077", "ФАРМЗАКАЗ501", kTwoItems), {}, false, {}, {}, {},
       {"      файл ФАРМЗАКАЗ501_77.ORD не обработан : Не найден код клиента ФармЗаказ для узла 77"}, 0},
      {"prefix alone", OrderPacket("000030012", "ФАРМЗАКАЗ", kTwoItems), {}, false, {}, {}, {},
       {"      файл ФАРМЗАКАЗ501_77.ORD не обработан : " + badCode}, 0},
      {"letters after prefix", OrderPacket("000030012", "ФАРМЗАКАЗabc", kTwoItems), {}, false, {}, {}, {},
       {"      файл ФАРМЗАКАЗ501_77.ORD не обработан : " + badCode}, 0},
      {"another supplier", OrderPacket("000030012", "7001", kTwoItems), {}, false, {}, {}, {}, {}, 0},
      {"no items", "<PACKET TO=\"ФАРМЗАКАЗ501\"><ORDER><CLIENT_ID>30012</CLIENT_ID></ORDER></PACKET>", {}, false, {}, {},
       {}, {"      файл ФАРМЗАКАЗ501_77.ORD не обработан : Не найден узел ITEMS"}, 0},
      {"server error", ok, {{{"status", 500}, {"reason", "Internal Server Error"}}}, false, {}, {}, {}, {}, 1},
      {"answer not json", ok, {{{"body", "<html>oops</html>"}}}, false, {}, {}, {}, {}, 1},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(mailbox / "IN");
    FreshJournal();
    std::vector<json> rules;
    if (!c.Answers.empty()) rules.push_back(FakeMarketplace::Rule("POST", "/orders/", c.Answers));
    Rules(rules);
    auto a = Prepared();
    FreshLog();
    EXPECT_EQ(Post(*a, c.Packet), c.Result);
    auto posts = Posts();
    EXPECT_EQ(posts.size(), c.PostCount);
    if (!posts.empty() && c.Packet == ok) {
      EXPECT_EQ(posts[0]["body"], R"({"store_id":9012,"distributor_id":501,"app_name":"taviron","items":[)"
                                  R"({"product_id":1001,"offer_id":null,"quantity":5},)"
                                  R"({"product_id":1002,"offer_id":"of7","quantity":1}]})");
    }
    if (posts.size() == 2) {
      EXPECT_EQ(Bearer(posts[1]), "Bearer " + kNewToken);
    }
    auto nsp = InFiles(".NSP");
    if (c.Refused.empty()) {
      EXPECT_TRUE(nsp.empty());
    } else {
      ASSERT_EQ(nsp, (std::vector<std::string>{"000030001_ФАРМЗАКАЗ501_77.NSP"}));
      EXPECT_EQ(RefusalRows(nsp[0]), c.Refused);
      pugi::xml_document d;
      zv::LoadXmlDoc(d, mailbox / "IN/" + nsp[0]);
      EXPECT_STREQ(d.document_element().attribute("TO").value(), "000030001");
      EXPECT_STREQ(d.document_element().attribute("ID").value(), "77");
    }
    EXPECT_EQ(a->Params().OrderList->Items(), c.Orders);
    EXPECT_EQ(a->Params().AutoOrderList->Items(), c.Autos);
    auto log = TestLogLines();
    for (const std::string& line : c.Lines) EXPECT_TRUE(HasLine(log, line)) << line;
    EXPECT_TRUE(a->tbOtkaz().empty());
  }
}

// A refusal is one event's: an equal refusal of another event gets its own
// packet, and none replaces a packet the back office has not taken.
TEST_F(PzAdapterTest, RefusalsNeverReplaceAnUntakenPacket) {
  Rules({FakeMarketplace::Rule("POST", "/orders/", {FakeMarketplace::Json({{"order", Order(0, "blocked", {})}})})});
  auto a = Prepared();
  const std::string packet = OrderPacket("000030012", "ФАРМЗАКАЗ501", kTwoItems);
  EXPECT_TRUE(Post(*a, packet));
  EXPECT_TRUE(Post(*a, packet, "ФАРМЗАКАЗ501_78.ORD"));
  EXPECT_TRUE(Post(*a, OrderPacket("000030012", "ФАРМЗАКАЗ501", "<ITEM><CODE>1003</CODE><QTTY>2</QTTY></ITEM>")));
  EXPECT_EQ(InFiles(".NSP"), (std::vector<std::string>{"000030001_ФАРМЗАКАЗ501_77.NSP", "000030001_ФАРМЗАКАЗ501_77_2.NSP",
                                                       "000030001_ФАРМЗАКАЗ501_77_3.NSP"}));
  EXPECT_EQ(RefusalRows("000030001_ФАРМЗАКАЗ501_77_2.NSP"), RefusalRows("000030001_ФАРМЗАКАЗ501_77.NSP"));
  EXPECT_EQ(RefusalRows("000030001_ФАРМЗАКАЗ501_77_3.NSP"), (Rows{{"1003", "2"}}));
  EXPECT_EQ(Posts().size(), 3u);
  EXPECT_EQ(OpenOrders(), 0u);
}

// The whole order refused: the packet leaves OUT only with its refusal in IN,
// and is never posted again meanwhile.
TEST_F(PzAdapterTest, AFullRefusalKeepsItsPacketUntilTheRefusalIsInIn) {
  Rules({FakeMarketplace::Rule("POST", "/orders/", {FakeMarketplace::Json({{"order", Order(0, "canceled", {})}})})});
  const std::string packet = OrderPacket("000030012", "ФАРМЗАКАЗ501", kTwoItems);
  struct Case {
    const char* Name;
    std::function<void(TdmPharmZakaz&)> Break, Mend;
    std::string Line;
  };
  const Case cases[] = {
      {"IN cannot be written", [&](TdmPharmZakaz&) { WriteFile(mailbox / "IN", "not a folder"); },
       [&](TdmPharmZakaz&) { fs::remove(mailbox / "IN"); }, "      Отказ по заказу 77 не сформирован : "},
      {"refusals switched off", [](TdmPharmZakaz& a) { a.Params().doOtkaz = false; },
       [](TdmPharmZakaz& a) { a.Params().doOtkaz = true; },
       "   ВНИМАНИЕ! Отказ по заказу 77 не сформирован : отказы выключены (ФармЗаказ_Параметры Отказ=ВКЛ); заявка "
       "ФАРМЗАКАЗ501_77.ORD остаётся в OUT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(mailbox / "IN");
    FreshJournal();
    server->ClearRequests();
    auto a = Prepared();
    c.Break(*a);
    FreshLog();
    EXPECT_FALSE(Post(*a, packet));
    auto log = TestLogLines();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(c.Line, 0) == 0; }))
        << Joined(log);
    EXPECT_TRUE(LinesStarting(log, "      Сформирован отказ").empty()) << Joined(log);
    EXPECT_FALSE(Post(*a, packet));  // the next run while it lasts: not posted again
    c.Mend(*a);
    EXPECT_TRUE(Post(*a, packet));
    EXPECT_EQ(Posts().size(), 1u);
    EXPECT_EQ(InFiles(".NSP"), std::vector<std::string>{"000030001_ФАРМЗАКАЗ501_77.NSP"});
    EXPECT_EQ(RefusalRows("000030001_ФАРМЗАКАЗ501_77.NSP"), (Rows{{"1001", "5"}, {"1002", "1"}}));
    EXPECT_EQ(OpenOrders(), 0u);
  }
}

// A placed order whose answer asks for a new token is recorded before the
// refresh: a refresh that fails loses nothing.
TEST_F(PzAdapterTest, APlacedOrderIsRecordedWhenTheRefreshFails) {
  for (const json& token : {json{{"status", 500}, {"reason", "Internal Server Error"}}, json{{"body", "{\"acc"}}}) {
    SCOPED_TRACE(token.dump());
    Rules({FakeMarketplace::Rule("POST", "/orders/",
                                 {FakeMarketplace::Json({{"message", "token expires soon"},
                                                         {"order", Order(555001, "new", {{1001, 1}})}})}),
           FakeMarketplace::Rule("POST", "/token/", {token})});
    fs::remove_all(mailbox / "IN");
    FreshJournal();
    auto a = Prepared();
    std::vector<std::vector<std::string>> kept;  // orders
    std::vector<size_t> undecided;               // posts without an outcome meanwhile
    a->Params().KeepPeerState = [&](const zv::TeSysParams& p) {
      kept.push_back(p.OrderList->Items());
      undecided.push_back(journal->Pending("ФармЗаказ", zv::hkPost).size());
    };
    zv::ResetRunCounts();
    EXPECT_TRUE(Post(*a, OrderPacket("000030012", "ФАРМЗАКАЗ501", kTwoItems)));
    EXPECT_EQ(a->Params().OrderList->Items(), std::vector<std::string>{"555001=77#000030012#ФАРМЗАКАЗ501#NoAuto"});
    EXPECT_EQ(a->Params().Token, kToken);
    EXPECT_EQ(zv::RunCount(zv::TRunCounter::rcOrdersSent), 1);
    EXPECT_EQ(RefusalRows("000030001_ФАРМЗАКАЗ501_77.NSP"), (Rows{{"1001", "1"}}));
    // The order is kept for following while the journal still holds the
    // post's intent: a run cut off in between holds the packet, and the
    // order is followed all the same. Then the answer, before the refresh.
    ASSERT_GE(kept.size(), 1u);
    EXPECT_EQ(kept[0], std::vector<std::string>{"555001=77#000030012#ФАРМЗАКАЗ501#NoAuto"});
    EXPECT_EQ(undecided[0], 1u);
    ASSERT_TRUE(LastPost());
    EXPECT_EQ(LastPost()->State, zv::hsDone);
    EXPECT_EQ(LastPost()->Detail, "частичный : 1001:1 ; заказ 555001");
    EXPECT_EQ(Posts().size(), 1u);
    EXPECT_FALSE(LinesStarting(TestLogLines(), "   Ошибка обновления токена : ").empty());
  }
}

// What an order packet must hold before it is posted, and what an answer
// must hold to be believed.
TEST_F(PzAdapterTest, QuantitiesMustBePositiveWholeNumbers) {
  Rules({FakeMarketplace::Rule("POST", "/orders/", {FakeMarketplace::Json({{"order", Order(560, "new", {{1001, -5}})}})})});
  for (const char* qtty : {"-5", "0", "2,5", "abc"}) {
    SCOPED_TRACE(qtty);
    auto a = Prepared();
    FreshLog();
    EXPECT_FALSE(Post(*a, OrderPacket("000030012", "ФАРМЗАКАЗ501",
                                      std::string("<ITEM><CODE>1001</CODE><QTTY>") + qtty + "</QTTY></ITEM>")));
    EXPECT_TRUE(Posts().empty());
    EXPECT_FALSE(LastPost());
    EXPECT_EQ(LinesStarting(TestLogLines(), "      файл ФАРМЗАКАЗ501_77.ORD не обработан : ").size(), 1u);
  }
  // oos -5 in the answer: the order is placed and followed, no refusal made of it.
  fs::remove_all(mailbox / "IN");
  auto a = Prepared();
  EXPECT_TRUE(Post(*a, OrderPacket("000030012", "ФАРМЗАКАЗ501", kTwoItems)));
  EXPECT_EQ(a->Params().OrderList->Count(), 1);
  EXPECT_TRUE(InFiles(".NSP").empty());
  EXPECT_TRUE(HasLine(TestLogLines(), "   Внимание! В ответе отрицательное количество, отказ по нему не формируется"));
}

// A run cut off after an order's refusal went into IN, before the packet
// left OUT, and the back office takes IN meanwhile. Decided from the journal
// as the kill left it: the refusal is never written again, unless its rename
// never happened.
TEST_F(PzAdapterTest, ARefusalRenamedIntoInIsNeverWrittenAgain) {
  Rules({FakeMarketplace::Rule("POST", "/orders/", {FakeMarketplace::Json({{"order", Order(0, "canceled", {})}})})});
  const std::string packet = OrderPacket("000030012", "ФАРМЗАКАЗ501", kTwoItems);
  const std::string nsp = "000030001_ФАРМЗАКАЗ501_77.NSP";
  struct Case {
    const char* Name;
    std::function<void(const zv::THandoffRecord&)> Kill;  // IN and the journal as the kill left them
    bool WrittenAgain;
  };
  const Case cases[] = {
      {"renamed and recorded, then taken", [&](const zv::THandoffRecord&) { fs::remove(mailbox / ("IN/" + nsp)); },
       false},
      {"renamed, not recorded, then taken",
       [&](const zv::THandoffRecord& in) {
         journal->SetState(in.Id, zv::hsIntent);
         fs::remove(mailbox / ("IN/" + nsp));
       },
       false},
      {"not renamed",
       [&](const zv::THandoffRecord& in) {
         journal->SetState(in.Id, zv::hsIntent);
         fs::rename(mailbox / ("IN/" + nsp), mailbox / ("IN/" + nsp + ".tmp"));
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(mailbox / "IN");
    FreshJournal();
    auto first = Prepared();
    ASSERT_TRUE(Post(*first, packet, "ФАРМЗАКАЗ501_77.ORD", false));
    ASSERT_EQ(Posts().size(), 1u);
    const int64_t order = journal->OpenDocuments("ФармЗаказ", zv::dkOrder).at(0).Id;
    const std::optional<zv::THandoffRecord> in = journal->LastHandoff(order, zv::hkInbox);
    ASSERT_TRUE(in && in->State == zv::hsDone && in->Name == nsp);
    c.Kill(*in);

    auto next = Prepared();
    EXPECT_TRUE(Post(*next, packet));
    EXPECT_TRUE(Posts().empty());
    EXPECT_EQ(InFiles(".NSP"), c.WrittenAgain ? std::vector<std::string>{nsp} : std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(mailbox / ("IN/" + nsp + ".tmp")));
    EXPECT_EQ(OpenOrders(), 0u);
  }
}

// A post without an answer is held: never posted again by itself, posted
// once when the operator releases it. Taken out of OUT while held, it counts
// as made on the marketplace; the same bytes put back under the same name
// are held again, not posted.
TEST_F(PzAdapterTest, AHeldPostGoesOnlyWhenReleased) {
  Rules({FakeMarketplace::Rule("POST", "/orders/",
                               {{{"status", 500}, {"reason", "Internal Server Error"}},
                                FakeMarketplace::Json({{"order", Order(555, "new", {{1001, 0}})}})})});
  const std::string packet = OrderPacket("000030012", "ФАРМЗАКАЗ501", kTwoItems);
  const std::string name = "ФАРМЗАКАЗ501_77.ORD";
  auto a = Prepared();
  EXPECT_FALSE(Post(*a, packet));
  ASSERT_TRUE(LastPost());
  EXPECT_EQ(LastPost()->State, zv::hsHeld);
  FreshLog();
  auto next = Prepared();
  EXPECT_FALSE(Post(*next, packet));
  EXPECT_TRUE(Posts().empty());
  const auto warnings = LinesStarting(TestLogLines(), "   ВНИМАНИЕ! Заявка " + name + " задержана : отправлена ");
  ASSERT_EQ(warnings.size(), 1u) << Joined(TestLogLines());
  EXPECT_NE(warnings[0].find(" -release " + name + ", "), std::string::npos) << warnings[0];

  journal->SetState(LastPost()->Id, zv::hsReleased);
  EXPECT_TRUE(Post(*next, packet, name, false));
  EXPECT_EQ(Posts().size(), 1u);
  EXPECT_EQ(a->Params().OrderList->Count() + next->Params().OrderList->Count(), 1);
  EXPECT_EQ(LastPost()->State, zv::hsDone);

  // Held again by hand, then taken out of OUT: the record closes as done.
  journal->SetState(LastPost()->Id, zv::hsHeld);
  fs::remove(mailbox / ("OUT/" + name));
  server->ClearRequests();
  auto later = Prepared();
  EXPECT_EQ(OpenOrders(), 0u);
  EXPECT_TRUE(journal->Held().empty());
  EXPECT_FALSE(Post(*later, packet));
  EXPECT_TRUE(Posts().empty());
  EXPECT_EQ(LastPost()->State, zv::hsHeld);
  EXPECT_NE(LastPost()->Detail.find("такая же заявка уже отправлялась"), std::string::npos) << LastPost()->Detail;
}

// --- Following orders and auto orders -------------------------------------------------------------------

json Info(const std::string& status, std::vector<std::pair<int, int>> qtyOos) {
  json items = json::array();
  int product = 2001;
  for (const auto& [q, oos] : qtyOos) items.push_back({{"product_id", product++}, {"quantity", q}, {"oos", oos}});
  return {{"order_id", 1}, {"order_status", status}, {"items", items}};
}

// Orders until their state is final, auto orders until ordered, withdrawn or gone.
TEST_F(PzAdapterTest, PlacedOrdersAndAutoOrdersAreFollowed) {
  auto autoOrders = [](int orderId, const char* deleted) {
    json a = {{"autoorder_id", 31}, {"product_id", 1001}, {"quantity", 2}, {"order_id", orderId},
              {"deleted_date", deleted ? json(deleted) : json(nullptr)}};
    json other = {{"autoorder_id", 32}, {"product_id", 1001}, {"quantity", 9}, {"order_id", 0}};
    return FakeMarketplace::Json({{"count", 2}, {"results", {other, a}}});
  };
  struct Case {
    const char* Name;
    bool Auto;  // an auto order (else an order)
    json Answer;
    bool Kept;
    Rows Refused;
  };
  const Case cases[] = {
      {"canceled 5 - 2", false, FakeMarketplace::Json(Info("canceled", {{5, 2}, {1, 1}})), false, {{"2001", "3"}}},
      {"refund", false, FakeMarketplace::Json(Info("refund", {{4, 0}})), false, {{"2001", "4"}}},
      {"confirmed without oos", false, FakeMarketplace::Json(Info("confirmed", {{5, 0}})), false, {}},
      // The oos was refused when the order was placed: not a second time.
      {"confirmed with oos", false, FakeMarketplace::Json(Info("confirmed", {{5, 1}})), false, {}},
      // Quantities that cannot be: nothing is refused from them, the order is asked again next run.
      {"canceled with negative oos", false, FakeMarketplace::Json(Info("canceled", {{5, -5}})), true, {}},
      {"delivered", false, FakeMarketplace::Json(Info("delivered", {{5, 1}})), false, {}},
      {"new", false, FakeMarketplace::Json(Info("new", {{5, 1}})), true, {}},
      {"assembly", false, FakeMarketplace::Json(Info("assembly", {{5, 1}})), true, {}},
      // Only the withdrawn auto order's own quantity is refused.
      {"auto withdrawn", true, autoOrders(0, "2025-06-01"), false, {{"1001", "2"}}},
      {"auto waiting", true, autoOrders(0, nullptr), true, {}},
      {"auto ordered", true, autoOrders(900, nullptr), false, {}},
      {"auto none any more", true, FakeMarketplace::Json({{"count", 0}, {"results", json::array()}}), false, {}},
      {"auto not among them", true, FakeMarketplace::Json({{"count", 1}, {"results", {{{"autoorder_id", 40}}}}}), false,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case is the first word of its event.
    FreshJournal();
    fs::remove_all(mailbox / "IN");
    Rules({FakeMarketplace::Rule("GET", c.Auto ? "/autoorders/?store_id=9012&product_id=1001" : "/orders/555/?order_id=555",
                                 {c.Answer})});
    auto a = Prepared();
    zv::TStringList& list = c.Auto ? *a->Params().AutoOrderList : *a->Params().OrderList;
    list.Add(c.Auto ? "31=556#77#000030012#ФАРМЗАКАЗ501#9012#1001" : "555=77#000030012#ФАРМЗАКАЗ501#NoAuto");
    a->ConvertOtkazList(false);
    EXPECT_EQ(list.Count(), c.Kept ? 1 : 0);
    auto nsp = InFiles(".NSP");
    ASSERT_EQ(nsp.size(), c.Refused.empty() ? 0u : 1u);
    if (!nsp.empty()) {
      EXPECT_EQ(RefusalRows(nsp[0]), c.Refused);
    }
  }
}

// Two auto orders withdrawn alike are two refusals. An event is refused once:
// a run cut off after the refusal's rename into IN, before its entry went,
// does not write it again, even when the back office has taken it since.
TEST_F(PzAdapterTest, AFollowedRefusalIsWrittenOncePerEvent) {
  json withdrawn = FakeMarketplace::Json(
      {{"count", 2},
       {"results",
        {{{"autoorder_id", 31}, {"product_id", 1001}, {"quantity", 2}, {"order_id", 0}, {"deleted_date", "2025-06-01"}},
         {{"autoorder_id", 32}, {"product_id", 1001}, {"quantity", 2}, {"order_id", 0}, {"deleted_date", "2025-06-01"}}}}});
  Rules({FakeMarketplace::Rule("GET", "/autoorders/?store_id=9012&product_id=1001", {withdrawn})});
  auto a = Prepared();
  zv::TStringList& list = *a->Params().AutoOrderList;
  const std::string e31 = "31=556#77#000030012#ФАРМЗАКАЗ501#9012#1001", e32 = "32=556#77#000030012#ФАРМЗАКАЗ501#9012#1001";
  list.Add(e31);
  list.Add(e32);
  a->ConvertOtkazList(false);
  EXPECT_TRUE(list.Empty());
  const std::vector<std::string> two = {"000030001_ФАРМЗАКАЗ501_77.NSP", "000030001_ФАРМЗАКАЗ501_77_2.NSP"};
  EXPECT_EQ(InFiles(".NSP"), two);
  EXPECT_EQ(RefusalRows(two[0]), RefusalRows(two[1]));

  // The entries come back (the configuration was not written before the
  // kill); the back office took one packet meanwhile.
  fs::remove(mailbox / ("IN/" + two[1]));
  list.Add(e31);
  list.Add(e32);
  a->ConvertOtkazList(false);
  EXPECT_TRUE(list.Empty());
  EXPECT_EQ(InFiles(".NSP"), std::vector<std::string>{two[0]});
  EXPECT_TRUE(HasLine(TestLogLines(), "      Отказ АвтоДозаказ 32 передан ранее : " + two[1]));
}

// Entries of an older version name the refusal packet they chose before
// writing it: in IN it was handed over; its temporary name there means it was
// not (written again, once); neither name holds the refusal for the operator.
TEST_F(PzAdapterTest, ARefusalAnOlderEntryChoseIsDecidedFromIn) {
  json withdrawn = FakeMarketplace::Json({{"count", 1},
                                          {"results",
                                           {{{"autoorder_id", 31},
                                             {"product_id", 1001},
                                             {"quantity", 2},
                                             {"order_id", 0},
                                             {"deleted_date", "2025-06-01"}}}}});
  Rules({FakeMarketplace::Rule("GET", "/autoorders/?store_id=9012&product_id=1001", {withdrawn})});
  const std::string chosen = "000030001_ФАРМЗАКАЗ501_77_5.NSP";
  struct Case {
    const char* Name;
    const char* InIn;  // what IN holds of the chosen packet: "packet", "tmp" or ""
    size_t Written;    // refusals written now
    bool Kept;         // the entry stays (held)
  };
  for (const Case& c : {Case{"in IN", "packet", 0, false}, Case{"only its temporary name", "tmp", 1, false},
                        Case{"neither name", "", 0, true}}) {
    SCOPED_TRACE(c.Name);
    FreshJournal();
    fs::remove_all(mailbox / "IN");
    fs::create_directories(mailbox / "IN");
    if (std::string(c.InIn) == "packet") WriteFile(mailbox / ("IN/" + chosen), "the chosen refusal");
    if (std::string(c.InIn) == "tmp") WriteFile(mailbox / ("IN/" + chosen + ".tmp"), "half");
    auto a = Prepared();
    zv::TStringList& list = *a->Params().AutoOrderList;
    list.Add("31=556#77#000030012#ФАРМЗАКАЗ501#9012#1001#" + chosen);
    a->ConvertOtkazList(false);
    EXPECT_EQ(list.Count(), c.Kept ? 1 : 0);
    size_t written = 0;
    for (const std::string& f : InFiles(".NSP")) written += f != chosen;
    EXPECT_EQ(written, c.Written);
    EXPECT_FALSE(fs::exists(mailbox / ("IN/" + chosen + ".tmp")));
    EXPECT_EQ(journal->Held().size(), c.Kept ? 1u : 0u);
    // Asked again, nothing more is written.
    a->ConvertOtkazList(false);
    EXPECT_EQ(InFiles(".NSP").size(), written + (std::string(c.InIn) == "packet" ? 1 : 0));
  }
}

TEST_F(PzAdapterTest, AWalkStopsAtTheFirstFailureAndDropsUnreadableEntries) {
  Rules({FakeMarketplace::Rule("GET", "/orders/1/?order_id=1", {FakeMarketplace::Json(Info("sent", {}))}),
         FakeMarketplace::Rule("GET", "/orders/2/?order_id=2", {{{"status", 502}, {"reason", "Bad Gateway"}}})});
  auto a = Prepared();
  zv::TStringList& list = *a->Params().OrderList;
  for (const char* e : {"x/../1=70#000030012#ФАРМЗАКАЗ501#NoAuto", "1=71#000030012#ФАРМЗАКАЗ501#NoAuto",
                        "2=72#000030012#ФАРМЗАКАЗ501#NoAuto", "3=73#000030012#ФАРМЗАКАЗ501#NoAuto"})
    list.Add(e);
  a->ConvertOtkazList(false);
  EXPECT_EQ(list.Items(), (std::vector<std::string>{"2=72#000030012#ФАРМЗАКАЗ501#NoAuto",
                                                    "3=73#000030012#ФАРМЗАКАЗ501#NoAuto"}));
  auto log = TestLogLines();
  EXPECT_TRUE(HasLine(log, "  Проверка статуса заказов : Всего 4"));
  EXPECT_TRUE(HasLine(log, "      Ошибка проверки статуса заказов  : Ошибка сервера HTTP 502 Bad Gateway : /orders/2/?order_id=2"));
  for (const auto& r : server->Requests()) EXPECT_EQ(r["target"].get<std::string>().find(".."), std::string::npos);
}

// What the marketplace now holds is handed to the configuration at once: the
// new token, an order it took (before its packet leaves OUT), an order
// settled. A followed order whose refusal cannot be written is followed again.
TEST_F(PzAdapterTest, PeerStateIsKeptAsSoonAsItChanges) {
  Rules({FakeMarketplace::Rule("POST", "/orders/",
                               {FakeMarketplace::Json({{"message", "token expires soon"},
                                                       {"order", Order(555, "new", {{1001, 0}})}})}),
         TokenRule(),
         FakeMarketplace::Rule("GET", "/orders/555/?order_id=555", {FakeMarketplace::Json(Info("canceled", {{5, 0}}))})});
  auto a = Prepared();
  std::vector<std::pair<std::string, std::vector<std::string>>> kept;  // token, orders
  a->Params().KeepPeerState = [&](const zv::TeSysParams& p) { kept.emplace_back(p.Token, p.OrderList->Items()); };

  ASSERT_TRUE(Post(*a, OrderPacket("000030012", "ФАРМЗАКАЗ501", kTwoItems)));
  // The placed order, then the new token (the post's intent is the journal's).
  ASSERT_GE(kept.size(), 2u);
  EXPECT_EQ(kept[0], (std::pair<std::string, std::vector<std::string>>{kToken, {"555=77#000030012#ФАРМЗАКАЗ501#NoAuto"}}));
  EXPECT_EQ(kept[1].first, kNewToken);

  // IN cannot be made: the refusal of the canceled order is not written.
  kept.clear();
  WriteFile(mailbox / "IN", "not a folder");
  a->ConvertOtkazList(false);
  EXPECT_EQ(a->Params().OrderList->Count(), 1);
  EXPECT_TRUE(kept.empty());

  // The refusal is written, then the entry goes.
  fs::remove(mailbox / "IN");
  a->ConvertOtkazList(false);
  EXPECT_EQ(a->Params().OrderList->Count(), 0);
  EXPECT_EQ(InFiles(".NSP"), std::vector<std::string>{"000030001_ФАРМЗАКАЗ501_77.NSP"});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].second.empty());
}

}  // namespace
}  // namespace zvtest
