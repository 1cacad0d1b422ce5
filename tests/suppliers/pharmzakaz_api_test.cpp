// The PharmZakaz API layer against the fake marketplace: request lines in
// the log, HTTP errors, the single retry, the token refresh and its masking,
// paging; and the JSON documents read member by member.
#include <gtest/gtest.h>

#include "common/errors.h"
#include "common/text.h"
#include "pharmzakaz_fixture.h"
#include "suppliers/pharmzakaz/pz_api.h"
#include "suppliers/pharmzakaz/pz_json.h"

namespace zvtest {
namespace {

using zv::pz::TPzApi;

// The fixture shares one fake marketplace across the suite. Each test installs its own rules, gets
// a fresh log and sees only its own recorded requests. The API it builds is pointed at that
// server.
class PzApiTest : public ::testing::Test {
protected:
  // The server starts with no rules, so each test must call Rules before sending anything.
  static void SetUpTestSuite() { server = new FakeMarketplace(json{{"rules", json::array()}}); }
  static void TearDownTestSuite() { delete server; }
  void SetUp() override {
    StartTestLog(tmp);
    // Clearing the record here lets counts such as Requests().size() see only this test's
    // requests.
    server->ClearRequests();
  }
  // Resetting the logger lets the next test's StartTestLog begin from a clean state.
  void TearDown() override { zv::TLogger::Reset(); }

  // An API bound to the server, with `token`.
  std::unique_ptr<TPzApi> Api(bool debug = false) {
    // The refresh test expects `token` to hold the new value after RefreshToken, so the API is
    // given the fixture's own string.
    auto api = std::make_unique<TPzApi>(token, debug);
    api->SetBaseUrl(server->BaseUrl());
    // The fake server's CA file is made the client's trust root so the TLS connection to it
    // verifies.
    api->Client().Settings().TlsCaFile = server->CaFile();
    return api;
  }
  // This replaces the whole rule set, so no rule from an earlier test carries over.
  static void Rules(std::vector<json> rules) { server->SetRules(json{{"rules", rules}}); }

  // The message of the exception `f` throws ("" when none).
  template <class F>
  static std::string Failure(F f) {
    // Only std::exception is caught. A normal return gives "", so a find() on the result then
    // reports npos.
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  static FakeMarketplace* server;
  TempDir tmp;
  std::string token = kToken;
};
// This is null until SetUpTestSuite creates the server.
FakeMarketplace* PzApiTest::server = nullptr;

TEST_F(PzApiTest, RequestsAreLoggedWithTheAnswerCutOutsideDebugMode) {
  // The body is a JSON object wrapping these 25000 characters, so it is longer than `big`. That is
  // what EXPECT_GT checks.
  const std::string big(25000, 'x');
  Rules({FakeMarketplace::Rule("GET", "/big/", {FakeMarketplace::Json({{"v", big}})})});
  for (bool debug : {false, true}) {
    SCOPED_TRACE(debug);
    // Each mode logs to its own folder, so the first pass's RESP line is not counted in the second
    // pass.
    TempDir logDir;
    StartTestLog(logDir);
    auto api = Api(debug);
    api->SetDefParams(api->reqGet);
    std::string body = api->SendRequest("/big/", api->reqGet);
    EXPECT_GT(body.size(), big.size());
    auto log = TestLogLines();
    EXPECT_TRUE(HasLine(log, "REQ: GET:" + server->BaseUrl() + "/big/"));
    auto resp = LinesStarting(log, "RESP: ");
    ASSERT_EQ(resp.size(), 1u);
    // With debug, the line is "RESP: " plus the whole body. Without it, the line is cut to 6 +
    // 10000 = 10006 characters.
    EXPECT_EQ(resp[0].size(), std::string("RESP: ").size() + (debug ? body.size() : 10000));
    // The debug header line names the token, masked.
    EXPECT_EQ(HasLine(log, "Authorization : Bearer : tok0…"), debug);
  }
}

TEST_F(PzApiTest, HttpErrorsBecomeMessages) {
  // Each status is answered once, and each is expected to produce a different message below.
  Rules({FakeMarketplace::Rule("GET", "/missing/", {{{"status", 404}, {"reason", "Not Found"}, {"body", "<html>no</html>"}}}),
         FakeMarketplace::Rule("POST", "/orders/", {{{"status", 403}, {"reason", "Forbidden"}, {"body", "<html/>"}}}),
         FakeMarketplace::Rule("GET", "/broken/", {{{"status", 500}, {"reason", "Internal Server Error"}, {"body", ""}}})});
  struct Case {
    const char* Path;
    bool Post;
    const char* Message;
  };
  // Each status gets its own wording. A 404 gives the status and reason, a 403 on a POST replaces
  // the reason with fixed text, and a 500 also names the path.
  const Case cases[] = {
      {"/missing/", false, "404 Not Found"},
      {"/orders/", true, "403 Сайт не доступен"},
      {"/broken/", false, "Ошибка сервера HTTP 500 Internal Server Error : /broken/"},
  };
  auto api = Api();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    auto& req = c.Post ? api->reqPOST : api->reqGet;
    api->SetDefParams(req);
    EXPECT_EQ(Failure([&] { api->SendRequest(c.Path, req); }), c.Message);
    // The same message must also be the newest ERR line in the log.
    EXPECT_EQ(LinesStarting(TestLogLines(), "ERR: ").back(), std::string("ERR: ") + c.Message);
  }
  // No status is retried.
  EXPECT_EQ(server->Requests().size(), 3u);
}

TEST_F(PzApiTest, ATimedOutGetIsSentOnceMoreButAPostNever) {
  // Each rule answers in turn: the first answer is delayed past the 600 ms timeout and the second
  // is immediate.
  Rules({FakeMarketplace::Rule("GET", "/slow/", {{{"delay", 2}, {"json", json::object()}}, FakeMarketplace::Json({{"ok", 1}})}),
         FakeMarketplace::Rule("POST", "/orders/", {{{"delay", 2}, {"json", json::object()}}, FakeMarketplace::Json({{"ok", 1}})})});
  auto api = Api();
  api->Client().Settings().TimeoutMs = 600;
  api->SetDefParams(api->reqGet);
  EXPECT_EQ(api->SendRequest("/slow/", api->reqGet), R"({"ok": 1})");
  std::vector<std::string> kinds;
  for (const auto& l : TestLogLines())
    if (l.rfind("REQ:", 0) == 0 || l.rfind("ERR:", 0) == 0 || l.rfind("RESP:", 0) == 0) kinds.push_back(l.substr(0, 4));
  EXPECT_EQ(kinds, (std::vector<std::string>{"REQ:", "ERR:", "REQ:", "RESP"}));

  // The order may have reached the marketplace: it is not posted again.
  api->SetDefParams(api->reqPOST);
  api->reqPOST.Body = R"({"store_id":1})";
  // The timed-out POST must fail with a message carrying "(12002)".
  EXPECT_NE(Failure([&] { api->SendRequest("/orders/", api->reqPOST); }).find("(12002)"), std::string::npos);
  int posts = 0;
  // The server saw exactly one POST, so the order was not sent again.
  for (const auto& r : server->Requests()) posts += r["method"] == "POST";
  EXPECT_EQ(posts, 1);
}

TEST_F(PzApiTest, RefreshBuildsTheBodyAsJsonAndNoLineHoldsAWholeToken) {
  // The quote and the backslash check that the refresh body is escaped as JSON and not pasted in
  // as raw text.
  token = "tok0\"quoted\\and-long-enough";
  const std::string fresh = kNewToken;
  Rules({TokenRule(fresh)});
  auto api = Api(true);
  api->RefreshToken();
  EXPECT_EQ(token, fresh);
  auto reqs = server->Requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The body parsed as JSON must give back the old token unchanged.
  EXPECT_EQ(json::parse(reqs[0]["body"].get<std::string>()), (json{{"token", "tok0\"quoted\\and-long-enough"}}));
  EXPECT_EQ(Bearer(reqs[0]), "Bearer tok0\"quoted\\and-long-enough");
  const std::string log = ReadFile(zv::TLogger::GetLogFile());
  // "quoted" is from the middle of the old token. fresh.substr(4) is everything after "new1",
  // which may appear only as the masked "new1…".
  for (const std::string& secret : {std::string("quoted"), fresh.substr(4)})
    EXPECT_EQ(log.find(secret), std::string::npos) << log;
  EXPECT_NE(log.find(" Токен обновлен"), std::string::npos);
  EXPECT_NE(log.find("new1…"), std::string::npos);
}

TEST_F(PzApiTest, AnEmptyTokenSendsTheSchemeAlone) {
  // An empty token makes the header "Bearer " with nothing after it.
  token.clear();
  Rules({FakeMarketplace::Rule("GET", "/x/", {FakeMarketplace::Json(json::object())})});
  auto api = Api();
  api->SetDefParams(api->reqGet);
  api->SendRequest("/x/", api->reqGet);
  // The server trims the blank after "Bearer"; nothing else follows it.
  EXPECT_EQ(zv::Trim(Bearer(server->Requests().at(0))), "Bearer");
}

TEST_F(PzApiTest, PagesFollowNextRefreshOncePerMessageAndStopWithoutResults) {
  auto page = [](const char* next, int results, const char* message) {
    // A null `next` is sent when no next page is given.
    json doc{{"count", 5}, {"next", next ? json(next) : json(nullptr)}, {"results", json::array()}};
    for (int i = 0; i < results; ++i) doc["results"].push_back({{"store_id", i}});
    if (message) doc["message"] = message;
    return FakeMarketplace::Json(doc);
  };
  // Page one carries a message, which triggers one refresh. Page three carries no results, so
  // paging stops even though its `next` is set.
  Rules({FakeMarketplace::Rule("GET", "/stores/?page_size=500", {page("p2", 2, "token expired")}),
         FakeMarketplace::Rule("GET", "/stores/?page_size=500&page=2", {page("p3", 2, nullptr)}),
         FakeMarketplace::Rule("GET", "/stores/?page_size=500&page=3", {page("p4", 0, nullptr)}),
         TokenRule()});
  auto api = Api();
  api->SetDefParams(api->reqGet);
  std::vector<int> pages;
  api->Pages("/stores/?page_size=500", api->reqGet, [&](int n, const std::string& text) {
    pages.push_back(n);
    auto doc = zv::pz::ParseDoc<zv::pz::TStores>(text, "/stores/");
    // Pages decides whether to refresh or stop from this next, message and result count.
    return TPzApi::TPageInfo{doc.next, doc.message, doc.results.size()};
  });
  EXPECT_EQ(pages, (std::vector<int>{1, 2, 3}));
  auto reqs = server->Requests();
  // The four requests are page 1, /token/, page 2 and page 3. The message on page 1 led to exactly
  // one refresh.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[1]["target"], "/token/");
  // The prepared request keeps the token it was prepared with.
  EXPECT_EQ(Bearer(reqs[2]), "Bearer " + kToken);
  EXPECT_EQ(token, kNewToken);
}

TEST_F(PzApiTest, PagingEndsAfterItsLimitWhateverNextSays) {
  // The generator yields 20000 products one per page, so paging would run on without the page
  // limit.
  FakeMarketplace endless(json{{"rules",
                                {{{"method", "GET"}, {"prefix", "/products/"},
                                  {"generate", {{"kind", "products"}, {"total", 20000}, {"page_size", 1}}}}}}},
                          false);
  TPzApi api(token, false);
  EXPECT_EQ(api.MaxPages, 10000);
  api.MaxPages = 30;  // the same rule, without ten thousand requests
  api.SetBaseUrl(endless.BaseUrl());
  api.SetDefParams(api.reqGet);
  int pages = 0;
  api.Pages("/products/?page_size=5000", api.reqGet, [&](int, const std::string& text) {
    ++pages;
    auto doc = zv::pz::ParseDoc<zv::pz::TProductS>(text, "/products/");
    return TPzApi::TPageInfo{doc.next, doc.message, doc.results.size()};
  });
  EXPECT_EQ(pages, 30);
  EXPECT_EQ(endless.Requests().size(), 30u);
  // All 30 pages went over a single connection.
  EXPECT_EQ(api.Client().ConnectionsOpened(), 1);
  EXPECT_TRUE(HasLine(TestLogLines(), "   Внимание! Чтение прервано после 30 страниц : /products/?page_size=5000"));
}

// --- Documents ---------------------------------------------------------------------------------------

TEST(PzJsonTest, MembersMapOneToOneAndMoneyKeepsItsDigits) {
  // The unknown members "extra" and "unknown" are skipped, a null offer_id reads as "", and 3.0
  // reads as the integer 3.
  auto doc = zv::pz::ParseDoc<zv::pz::TStockS>(
      R"({"page_count": 1, "extra": {"deep": [1, 2]}, "results": [
           {"product_id": 7, "price_with_vat": 110.55, "potential_price_with_offers_with_vat": "99.9999",
            "offer_id": null, "unknown": true, "stock_quantity": 3.0},
           {"product_id": 8, "price_with_vat": 1.23456e2, "potential_price_with_offers_with_vat": 0.00005}]})",
      "/stocks/");
  ASSERT_EQ(doc.results.size(), 2u);
  // Money is held in ten-thousandths. For example, 110.55 gives 1105500, the string "99.9999"
  // gives 999999, and 1.23456e2 gives 1234560.
  EXPECT_EQ(doc.results[0].price_with_vat.Units(), 1105500);
  EXPECT_EQ(doc.results[0].potential_price_with_offers_with_vat.Units(), 999999);
  EXPECT_EQ(doc.results[0].stock_quantity, 3);
  EXPECT_EQ(doc.results[0].offer_id, "");
  EXPECT_EQ(doc.results[1].price_with_vat.Units(), 1234560);
  // 0.00005 is half a unit and comes out as 1.
  EXPECT_EQ(doc.results[1].potential_price_with_offers_with_vat.Units(), 1);
  EXPECT_EQ(doc.next, "");

  auto empty = zv::pz::ParseDoc<zv::pz::TStores>(R"({"count": 0})", "/stores/");
  EXPECT_TRUE(empty.results.empty());
  auto res = zv::pz::ParseDoc<zv::pz::TOrderRes>(R"({"order": null, "auto_orders": [{"product_id": 15}]})", "/orders/");
  EXPECT_FALSE(res.order.has_value());
  // The numeric product_id 15 is read into the string "15".
  EXPECT_EQ(res.auto_orders.at(0).product_id, "15");
}

TEST(PzJsonTest, UnreadableAnswersFailNamingThePath) {
  // The cases are HTML, a truncated document, a top-level array, a string count, non-array
  // results, a fractional id, and an object where a list is expected, plus an empty text.
  const char* cases[] = {
      "<html><body>502 Bad Gateway</body></html>",
      R"({"count": 1, "results": [{"store_id": 1)",
      R"([{"count": 1}])",
      R"({"count": "many"})",
      R"({"count": 1, "results": 5})",
      R"({"count": 1, "results": [{"store_id": 1.5}]})",
      R"({"count": 1, "results": [{"distributors": {"a": 1}}]})",
      "",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    try {
      zv::pz::ParseDoc<zv::pz::TStores>(text, "/stores/?page_size=500");
      ADD_FAILURE() << "read";
    } catch (const zv::Exception& e) {
      EXPECT_NE(std::string(e.what()).find("/stores/?page_size=500"), std::string::npos) << e.what();
    }
  }
}

TEST(PzJsonTest, OrdersAreWrittenCompactInDeclarationOrder) {
  zv::pz::TOrders o;
  o.store_id = 77;
  o.distributor_id = 501;
  o.app_name = "taviron";
  // Each item is {product_id, offer_id, quantity}. An empty offer_id is written as null, and the
  // quote in "of\"7" is escaped.
  o.items = {{1001, "", 2}, {1002, "of\"7", 1}};
  EXPECT_EQ(zv::pz::OrdersToJson(o),
            R"({"store_id":77,"distributor_id":501,"app_name":"taviron","items":[)"
            R"({"product_id":1001,"offer_id":null,"quantity":2},{"product_id":1002,"offer_id":"of\"7","quantity":1}]})");
}

}  // namespace
}  // namespace zvtest
