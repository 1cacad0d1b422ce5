#pragma once
// The PharmZakaz slot of a real installation posting orders to the fake
// marketplace: the suite's database, the marketplace's rules and the reading
// of what the program left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/text.h"
#include "exchange/handoff.h"
#include "exchange/journal.h"
#include "suppliers/pharmzakaz/pz_posts.h"
#include "suppliers/pharmzakaz_fixture.h"
#include "support/e2e_setup.h"
#include "support/testdb.h"

namespace zvtest::pzorders {

namespace fs = std::filesystem;

class PzE2eSuite : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    db = new TestDb();
    db->AddOrganization(3, 1, true);
    db->Exec("insert into NODES (NODE_ID, NODE_NAME) values (12, 'Аптека на Ленина')");
    db->Exec("insert into FIRMS (FIRM_ID, NAME, INN) values (1, 'ООО Здоровье', '7701234567')");
    db->Exec("insert into DEPARTMENT (DEP_ID, NODE_ID, FIRM_ID) values (1, 12, 1)");
    db->AddPartner(1, "ФАРМЗАКАЗ501", 5446);
    db->Disconnect();
  }
  static void TearDownTestSuite() { delete db; }
  static TestDb* db;
};
inline TestDb* PzE2eSuite::db = nullptr;

inline json Placed(int64_t orderId, int oos = 0) {
  return {{"order", {{"order_id", orderId}, {"order_status", "new"}, {"total_sum_with_vat", 61.5},
                     {"items", {{{"product_id", 1001}, {"quantity", 3}, {"oos", oos}}}}}}};
}

// Stores, token, the check's page and followed orders staying "new"; order posts answered by `orders`.
inline json Rules(std::vector<json> orders, std::vector<json> token = {FakeMarketplace::Json({{"access_token", kNewToken}})}) {
  json stores = {{"count", 1},
                 {"results",
                  {{{"store_id", 9012}, {"inn", "7701234567"},
                    {"distributors", {{{"distributor_id", 501}, {"distributor_name", "Альфа"}}}}}}}};
  json followed = {{"order_id", 1}, {"order_status", "new"}, {"items", json::array()}};
  return {{"rules",
           {FakeMarketplace::Rule("GET", "/stores/?page_size=500", {FakeMarketplace::Json(stores)}), FakeMarketplace::Rule("GET", "/stores/?page_size=1", {FakeMarketplace::Json(stores)}),
            FakeMarketplace::Rule("POST", "/token/", std::move(token)), FakeMarketplace::PrefixRule("GET", "/orders/", {FakeMarketplace::Json(followed)}),
            FakeMarketplace::Rule("POST", "/orders/", std::move(orders))}}};
}

// Order packet `orderNo` of node 12 to distributor 501: `qtty` of product 1001.
inline std::string OrderPacket(const std::string& orderNo, int qtty = 3) {
  return zv::Utf8ToCp1251("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n"
                          "<PACKET FROM=\"000030012\" TO=\"ФАРМЗАКАЗ501\"><ORDER><ORDER_ID>" + orderNo +
                          "</ORDER_ID><CLIENT_ID>000030012</CLIENT_ID><ITEMS>"
                          "<ITEM><CODE>1001</CODE><QTTY>" + std::to_string(qtty) +
                          "</QTTY></ITEM></ITEMS></ORDER></PACKET>\r\n");
}

inline std::string Config(const FakeMarketplace& server, int box, const std::string& extra = "") {
  return "[ФармЗаказ_Параметры]\nВКЛ=ДА\nЗаявка=ВКЛ\nОтказ=ВКЛ\nВремяОжидания=2\nПочтовыйЯщик=" + std::to_string(box) +
         "\nИсточник=API#" + server.BaseUrl() + "#Токен=" + kToken + "\nСертификатыУЦ=" + server.CaFile() + "\n" +
         extra + "\n[ФармЗаказ_Поставщики]\nАльфа=ФАРМЗАКАЗ501\n\n[ФармЗаказ_Отделы]\n12=9012\n";
}

inline size_t OrderPosts(const FakeMarketplace& server) {
  size_t n = 0;
  for (const auto& q : server.Requests())
    if (q["method"] == "POST" && q["target"] == "/orders/") ++n;
  return n;
}

// The lines of a section of the configuration.
inline std::vector<std::string> Section(const std::string& config, const std::string& name) {
  std::vector<std::string> out;
  bool in = false;
  for (const std::string& line : zv::SplitFields(config, '\n')) {
    if (!line.empty() && line[0] == '[') in = line == "[" + name + "]";
    else if (in && !line.empty()) out.push_back(line);
  }
  return out;
}

// The installation's journal of handoffs (there once a run has opened it).
inline std::string JournalFile(const E2eInstall& inst) { return inst.AppData() + "TIV/" + inst.Name() + "/journal.db"; }

// What the journal holds for the operator: "post <packet>" or "in <refusal packet>", oldest first.
inline std::vector<std::string> HeldItems(const E2eInstall& inst) {
  std::vector<std::string> out;
  if (!fs::exists(JournalFile(inst))) return out;
  zv::TJournal journal(JournalFile(inst));
  for (const zv::THandoffRecord& h : zv::HeldForOperator(journal)) out.push_back(h.Kind + " " + h.Name);
  return out;
}

// The last line of runs.jsonl.
inline json LastRun(const E2eInstall& inst) {
  for (fs::recursive_directory_iterator it(inst.AppData()), end; it != end; ++it)
    if (it->path().filename() == "runs.jsonl") {
      std::vector<std::string> lines = zv::SplitFields(zv::TrimRight(ReadFile(it->path().string())), '\n');
      return json::parse(lines.back());
    }
  return {};
}

}  // namespace zvtest::pzorders
