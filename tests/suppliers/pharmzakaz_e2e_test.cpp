// The real program against the fake marketplace: one run of the PharmZakaz
// slot takes price lists into IN, posts an order, follows a placed order,
// writes refusals and writes the order list and the refreshed token back;
// a run that fails after the marketplace placed orders still keeps them.
#include <gtest/gtest.h>

#include <filesystem>
#include <pugixml.hpp>

#include "common/text.h"
#include "exchange/packet.h"
#include "suppliers/pharmzakaz_orders_e2e.h"

namespace zvtest {
namespace {

namespace fs = std::filesystem;

const std::string kFields =
    "product_id,stock_quantity,base_bonus,vat,price_with_vat,potential_price_with_offers_with_vat,"
    "expiration_date,distributor_id,offer_id,offer_bonus,offer_quantity,order_min,max_plan,offer_type,order_rate";

// The suite's database: node 12 of firm 1 and the distributor's partner row.
class PzE2eTest : public pzorders::PzE2eSuite {};

// The marketplace's answer placing order `orderId`: product 1001 is one short.
json PlacedOrder(int orderId) {
  return {{"order", {{"order_id", orderId}, {"order_status", "new"}, {"total_sum_with_vat", 61.5},
                     {"items", {{{"product_id", 1001}, {"quantity", 3}, {"oos", 1}},
                                {{"product_id", 1002}, {"quantity", 1}, {"oos", 0}}}}}}};
}

// The stores page asks for a new token; orders are answered in turn by `orders`.
json Rules(std::vector<json> orders = {FakeMarketplace::Json(PlacedOrder(555))}) {
  using M = FakeMarketplace;
  json stores = {{"count", 1},
                 {"message", "token expires soon"},
                 {"results",
                  {{{"store_id", 9012}, {"inn", "7701234567"},
                    {"distributors", {{{"distributor_id", 501}, {"distributor_name", "Альфа"}}}}}}}};
  json products = {{"count", 2},
                   {"results",
                    {{{"product_id", 1001}, {"product_name", "Аспирин 500 мг"}, {"ean", "4600000001001"},
                      {"gtin", "04600000001001"}, {"vat_rate", 10}, {"manufacturer", "Фармстандарт"}, {"country", "Россия"}},
                     {{"product_id", 1002}, {"product_name", "Бинт"}, {"vat_rate", 20}}}}};
  json stock = {{"results",
                 {{{"product_id", 1001}, {"stock_quantity", 40}, {"price_with_vat", 12.3}, {"expiration_date", "2027-01-31"},
                   {"offer_id", "of-1001"}, {"offer_type", "Акция"}, {"potential_price_with_offers_with_vat", 11.05},
                   {"order_rate", 1}, {"order_min", 1}},
                  {{"product_id", 1002}, {"stock_quantity", 5}, {"price_with_vat", 50}, {"expiration_date", "2026-12-01"}}}}};
  json canceled = {{"order_id", 444}, {"order_status", "canceled"},
                   {"items", {{{"product_id", 1002}, {"quantity", 4}, {"oos", 0}}}}};
  return {{"rules",
           {M::Rule("GET", "/stores/?page_size=500", {M::Json(stores)}),
            TokenRule(),
            M::Rule("GET", "/products/?page_size=5000", {M::Json(products)}),
            M::Rule("GET", "/stocks/9012/?distributor_id=501&store_id=9012&fields=" + kFields, {M::Json(stock)}),
            M::Rule("GET", "/orders/444/?order_id=444", {M::Json(canceled)}),
            M::Rule("POST", "/orders/", std::move(orders))}}};
}

// Order packet `orderNo` of node 12 to distributor 501.
std::string OrderPacket(const std::string& orderNo) {
  return zv::Utf8ToCp1251("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n"
                          "<PACKET FROM=\"000030012\" TO=\"ФАРМЗАКАЗ501\"><ORDER><ORDER_ID>" + orderNo +
                          "</ORDER_ID><CLIENT_ID>000030012</CLIENT_ID><ITEMS>"
                          "<ITEM><CODE>1001</CODE><QTTY>3</QTTY><XCODE>of-1001</XCODE></ITEM>"
                          "<ITEM><CODE>1002</CODE><QTTY>1</QTTY></ITEM></ITEMS></ORDER></PACKET>\r\n");
}

// The slot's configuration; `sections` stand before the remembered order 444.
std::string Config(const FakeMarketplace& server, int box, const std::string& sections = "") {
  return "[ФармЗаказ_Параметры]\nВКЛ=ДА\nПрайсЛист=ВКЛ\nЗаявка=ВКЛ\nОтказ=ВКЛ\nСправочник=ВКЛ\n"
         "ПочтовыйЯщик=" + std::to_string(box) + "\nИсточник=API#" + server.BaseUrl() + "#Токен=" + kToken +
         "\nСертификатыУЦ=" + server.CaFile() +
         "\n\n[ФармЗаказ_Поставщики]\nАльфа=ФАРМЗАКАЗ501\n\n[ФармЗаказ_Отделы]\n12=9012\n\n" + sections +
         "[ФармЗаказ_Заказы]\n444=70#000030012#ФАРМЗАКАЗ501#NoAuto\n";
}

// A price-list time long past: without one the slot counts from today's
// midnight, and in the first hour of a day its one-hour interval would hold
// the price lists back.
const std::string kPriceDate = "[ФармЗаказ_ДатаПрайсЛиста]\nАльфа=01.02.2024 10:00:00\n\n";

// The order posts the marketplace received.
std::vector<json> OrderPosts(const FakeMarketplace& server) {
  std::vector<json> posts;
  for (const auto& q : server.Requests())
    if (q["method"] == "POST" && q["target"] == "/orders/") posts.push_back(q);
  return posts;
}

TEST_F(PzE2eTest, OneRunOfTheSlot) {
  FakeMarketplace server(Rules());
  E2eInstall inst(*db);
  const int box = inst.AddMailBox();
  fs::create_directories(inst.Mailbox() + "OUT");
  WriteFile(inst.Mailbox() + "OUT/ФАРМЗАКАЗ501_77.ORD", OrderPacket("77"));
  inst.WriteConfig(Config(server, box, kPriceDate));

  RunResult r = inst.Run();
  ASSERT_TRUE(r.Exited()) << r.Describe();
  const std::string log = inst.Log();
  auto lines = inst.LogLines();
  EXPECT_EQ(LinesStarting(lines, "  ВНИМАНИЕ! ОШИБКА").size(), 0u) << log;

  // Price list and both refusals in IN, the order packet in Trash.
  EXPECT_EQ(FilesIn(inst.Mailbox() + "IN"),
            (std::vector<std::string>{"000030001_ФАРМЗАКАЗ501_70.NSP", "000030001_ФАРМЗАКАЗ501_77.NSP",
                                      "000030012_ФАРМЗАКАЗ501.PLT"}));
  EXPECT_EQ(FilesIn(inst.Mailbox() + "Trash"), (std::vector<std::string>{"ФАРМЗАКАЗ501_77.ORD"}));
  EXPECT_TRUE(FilesIn(inst.Mailbox() + "OUT").empty());
  pugi::xml_document plt;
  zv::LoadXmlDoc(plt, inst.Mailbox() + "IN/000030012_ФАРМЗАКАЗ501.PLT");
  pugi::xml_node item = plt.document_element().child("PRICELIST").child("ITEM");
  EXPECT_STREQ(item.child_value("NAME"), "Аспирин 500 мг");
  EXPECT_STREQ(item.child_value("XCODE"), "of-1001");
  EXPECT_STREQ(item.child("PRICES").child_value("Акция"), "11,05");
  EXPECT_STREQ(item.child_value("HAS_TAGS"), "1");
  pugi::xml_document nsp;
  zv::LoadXmlDoc(nsp, inst.Mailbox() + "IN/000030001_ФАРМЗАКАЗ501_70.NSP");
  EXPECT_STREQ(nsp.document_element().child("NON_SUPPLY_ITEMS").child("ITEM").child_value("QTTY"), "4");
  zv::LoadXmlDoc(nsp, inst.Mailbox() + "IN/000030001_ФАРМЗАКАЗ501_77.NSP");
  EXPECT_STREQ(nsp.document_element().child("NON_SUPPLY_ITEMS").child("ITEM").child_value("EXT_CODE"), "1001");
  EXPECT_STREQ(nsp.document_element().child("NON_SUPPLY_ITEMS").child("ITEM").child_value("QTTY"), "1");

  // The order went out once, exactly so, with the refreshed token.
  std::vector<json> posts = OrderPosts(server);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["body"], R"({"store_id":9012,"distributor_id":501,"app_name":"taviron","items":[)"
                              R"({"product_id":1001,"offer_id":"of-1001","quantity":3},)"
                              R"({"product_id":1002,"offer_id":null,"quantity":1}]})");
  EXPECT_EQ(Bearer(posts[0]), "Bearer " + kNewToken);

  // State written back: the new order, the followed one gone, the new token whole.
  const std::string config = inst.ReadConfig();
  EXPECT_NE(config.find("[ФармЗаказ_Заказы]\n555=77#000030012#ФАРМЗАКАЗ501#NoAuto\n"), std::string::npos) << config;
  EXPECT_EQ(config.find("444="), std::string::npos) << config;
  EXPECT_EQ(config.find("Альфа=01.02.2024 10:00:00"), std::string::npos) << config;  // the price lists' time moved on
  EXPECT_NE(config.find("Источник=API#" + server.BaseUrl() + "#Токен=" + kNewToken + "\n"), std::string::npos) << config;
  EXPECT_EQ(db->Scalar("select count(*) from EXT_MEDICINE where CODETYPE = 5446"), "2");

  // No log line holds a token whole.
  EXPECT_EQ(log.find(kToken.substr(4)), std::string::npos) << log;
  EXPECT_EQ(log.find(kNewToken.substr(4)), std::string::npos) << log;
  EXPECT_TRUE(HasLine(lines, "Создан заказ : 555"));
  EXPECT_TRUE(HasLine(lines, " Токен обновлен"));
}

// The marketplace gives a new token and places both orders, but the second
// packet cannot be filed away (its name in Trash is taken by a folder), so the
// slot fails after the first packet already went to Trash. What happened at
// the marketplace stays recorded: the new token, both placed orders, and the
// followed order 444 gone (its refusal is written). The progress dates stay,
// so the price lists and the catalogue are loaded again next time.
TEST_F(PzE2eTest, FailedSlotKeepsTheTokenAndTheOrdersButNotItsDates) {
  FakeMarketplace server(Rules({FakeMarketplace::Json(PlacedOrder(555)), FakeMarketplace::Json(PlacedOrder(556))}));
  E2eInstall inst(*db);
  const int box = inst.AddMailBox();
  fs::create_directories(inst.Mailbox() + "OUT");
  WriteFile(inst.Mailbox() + "OUT/ФАРМЗАКАЗ501_77.ORD", OrderPacket("77"));
  WriteFile(inst.Mailbox() + "OUT/ФАРМЗАКАЗ501_78.ORD", OrderPacket("78"));
  fs::create_directories(inst.Mailbox() + "Trash/ФАРМЗАКАЗ501_78.ORD");
  WriteFile(inst.Mailbox() + "Trash/ФАРМЗАКАЗ501_78.ORD/keep", "x");
  inst.WriteConfig(Config(server, box, kPriceDate));

  RunResult r = inst.Run();
  ASSERT_TRUE(r.Exited()) << r.Describe();
  const std::string log = inst.Log();
  const std::vector<std::string> errors = LinesStarting(inst.LogLines(), "  ВНИМАНИЕ! ОШИБКА : ");
  ASSERT_EQ(errors.size(), 1u) << log;
  EXPECT_NE(errors[0].find("ФАРМЗАКАЗ501_78.ORD"), std::string::npos) << errors[0];
  ASSERT_EQ(OrderPosts(server).size(), 2u);
  EXPECT_EQ(FilesIn(inst.Mailbox() + "Trash"), (std::vector<std::string>{"ФАРМЗАКАЗ501_77.ORD"}));
  // The steps before the failure did their work: the price list is in IN.
  const std::vector<std::string> in = {"000030001_ФАРМЗАКАЗ501_70.NSP", "000030001_ФАРМЗАКАЗ501_77.NSP",
                                       "000030001_ФАРМЗАКАЗ501_78.NSP", "000030012_ФАРМЗАКАЗ501.PLT"};
  EXPECT_EQ(FilesIn(inst.Mailbox() + "IN"), in);

  // Every other line as it was: no price-list or catalogue date written.
  std::string expected = Config(server, box, kPriceDate);
  const std::string oldSource = "#Токен=" + kToken + "\n";
  expected.replace(expected.find(oldSource), oldSource.size(), "#Токен=" + kNewToken + "\n");
  const std::string followed = "444=70#000030012#ФАРМЗАКАЗ501#NoAuto\n";
  expected.replace(expected.find(followed), followed.size(),
                   "555=77#000030012#ФАРМЗАКАЗ501#NoAuto\n556=78#000030012#ФАРМЗАКАЗ501#NoAuto\n");
  std::string config = inst.ReadConfig();
  EXPECT_EQ(config, expected);
  // The packet that could not leave OUT is recorded as posted, its refusal as handed into IN.
  {
    zv::TJournal journal(pzorders::JournalFile(inst));
    const std::vector<zv::THandoffRecord> posts = journal.HandoffsNamed(zv::hkPost, "ФАРМЗАКАЗ501_78.ORD");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].State, zv::hsDone);
    EXPECT_EQ(posts[0].Detail, "частичный : 1001:1 ; заказ 556");
    const std::optional<zv::THandoffRecord> refusal = journal.LastHandoff(posts[0].Doc, zv::hkInbox);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->Name, "000030001_ФАРМЗАКАЗ501_78.NSP");
    EXPECT_EQ(refusal->State, zv::hsDone);
  }
  EXPECT_EQ(log.find(kNewToken.substr(4)), std::string::npos) << log;

  // Once Trash takes it, the next run files it away without posting it or
  // writing its refusal again.
  fs::remove_all(inst.Mailbox() + "Trash/ФАРМЗАКАЗ501_78.ORD");
  ASSERT_TRUE(inst.Run().Exited());
  EXPECT_EQ(OrderPosts(server).size(), 2u);
  EXPECT_EQ(FilesIn(inst.Mailbox() + "IN"), in);
  EXPECT_TRUE(FilesIn(inst.Mailbox() + "OUT").empty());
  EXPECT_EQ(FilesIn(inst.Mailbox() + "Trash"), (std::vector<std::string>{"ФАРМЗАКАЗ501_77.ORD", "ФАРМЗАКАЗ501_78.ORD"}));
  EXPECT_EQ(inst.ReadConfig().find("_Отправка]"), std::string::npos);
}

}  // namespace
}  // namespace zvtest
