// Orders posted by the real program to a marketplace that answers badly: no
// order is posted twice, none is lost. An
// answer that proves nothing was made lets the packet go again next run;
// any other answer that tells nothing holds the packet until the operator
// releases it.
#include <gtest/gtest.h>

#include <filesystem>

#include "suppliers/pharmzakaz_orders_e2e.h"

namespace zvtest {
namespace {

using namespace pzorders;

class PzOrdersE2eTest : public PzE2eSuite {};

using M = FakeMarketplace;

struct Hostile {
  const char* Name;
  std::vector<json> Answers;  // to the order's posts, in turn
  size_t Posts;               // over both runs
  bool Held;                  // in OUT with a post and no answer recorded
  std::string Order;          // remembered in [ФармЗаказ_Заказы] ("" none)
  bool Refused;               // a refusal packet in IN
  std::vector<json> Token = {M::Json({{"access_token", kNewToken}})};
};

TEST_F(PzOrdersE2eTest, HostileAnswersNeverPostAnOrderTwice) {
  const json badToken = {{"status", 500}, {"reason", "Internal Server Error"}};
  // Where a redirect points: a marketplace that makes any order posted to it,
  // with the certificate every case's marketplace presents.
  FakeMarketplace elsewhere(Rules({M::Json(Placed(999))}));
  auto body = [](const std::string& text) { return json{{"body", text}, {"content_type", "application/json"}}; };
  const std::vector<Hostile> cases = {
      {"healthy", {M::Json(Placed(555))}, 1, false, "555=77#000030012#ФАРМЗАКАЗ501#NoAuto", false},
      {"500", {{{"status", 500}, {"reason", "Internal Server Error"}}}, 1, true, "", false},
      {"502", {{{"status", 502}, {"reason", "Bad Gateway"}}}, 1, true, "", false},
      {"200 truncated JSON", {{{"json", Placed(555)}, {"truncate", true}}}, 1, true, "", false},
      {"200 HTML", {{{"body", "<html><body>Технические работы</body></html>"}}}, 1, true, "", false},
      {"closed after the body", {{{"close", true}}}, 1, true, "", false},
      {"time-out after the body", {{{"json", Placed(555)}, {"delay", 4}}}, 1, true, "", false},
      {"order_id 1e23", {body(R"({"order":{"order_id":1e23,"order_status":"new"}})")}, 1, true, "", false},
      {"order_id 2^63", {body(R"({"order":{"order_id":9223372036854775808,"order_status":"new"}})")}, 1, true, "", false},
      {"order_id negative", {M::Json(Placed(-555001))}, 1, true, "", false},
      {"50 MB body", {{{"big", 50 << 20}}}, 1, true, "", false},
      {"message and a failing refresh",
       {M::Json({{"message", "token expires"}, {"order", Placed(555001)["order"]}})}, 1, false,
       "555001=77#000030012#ФАРМЗАКАЗ501#NoAuto", false, {badToken}},
      {"307 to https", {{{"status", 307}, {"headers", {{"Location", elsewhere.BaseUrl() + "/orders/"}}}}}, 1, true, "", false},
      {"oos -5", {M::Json(Placed(556, -5))}, 1, false, "556=77#000030012#ФАРМЗАКАЗ501#NoAuto", false},
      {"oos 1", {M::Json(Placed(557, 1))}, 1, false, "557=77#000030012#ФАРМЗАКАЗ501#NoAuto", true},
      // Refused outright: nothing was made, so the next run posts it again.
      {"400", {{{"status", 400}, {"reason", "Bad Request"}}}, 2, false, "", false},
  };
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.Name);
    FakeMarketplace server(Rules(c.Answers, c.Token), true, &elsewhere);
    E2eInstall inst(*db);
    const int box = inst.AddMailBox();
    fs::create_directories(inst.Mailbox() + "OUT");
    WriteFile(inst.Mailbox() + "OUT/ФАРМЗАКАЗ501_77.ORD", OrderPacket("77"));
    inst.WriteConfig(Config(server, box));
    for (int run = 0; run < 2; ++run) {
      RunResult r = inst.Run();
      ASSERT_TRUE(r.Exited()) << r.Describe();
    }
    const std::string config = inst.ReadConfig();
    const std::string log = inst.Log();
    EXPECT_EQ(OrderPosts(server), c.Posts) << log;
    EXPECT_EQ(OrderPosts(elsewhere), 0u) << log;
    const std::vector<std::string> sent = Section(config, "ФармЗаказ_Отправка");
    const bool inOut = fs::exists(inst.Mailbox() + "OUT/ФАРМЗАКАЗ501_77.ORD");
    if (c.Held) {
      EXPECT_TRUE(inOut);
      ASSERT_EQ(sent.size(), 1u) << config;
      EXPECT_NE(sent[0].find("ФАРМЗАКАЗ501_77.ORD="), std::string::npos) << sent[0];
      EXPECT_NE(sent[0].find(kHeld), std::string::npos) << sent[0];
      // Both runs name it with what to do.
      size_t lines = 0;
      for (const std::string& l : inst.LogLines())
        if (l.rfind("   ВНИМАНИЕ! Заявка ФАРМЗАКАЗ501_77.ORD задержана : отправлена ", 0) == 0 &&
            l.find("[ФармЗаказ_Отправка]") != std::string::npos)
          ++lines;
      EXPECT_EQ(lines, 2u) << log;
      EXPECT_EQ(LastRun(inst)["slots"][7]["orders_held"], 1) << LastRun(inst).dump();
    } else {
      EXPECT_TRUE(sent.empty()) << config;
      EXPECT_EQ(inOut, c.Order.empty());
    }
    EXPECT_EQ(Section(config, "ФармЗаказ_Заказы"),
              c.Order.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.Order});
    EXPECT_EQ(FilesIn(inst.Mailbox() + "IN").size(), c.Refused ? 1u : 0u);
    EXPECT_EQ(log.find(kToken.substr(4)), std::string::npos);
  }
}

// A held order is listed by -check (exit 1); taking its line out of
// [ФармЗаказ_Отправка] releases it, and the next run posts it.
TEST_F(PzOrdersE2eTest, AHeldOrderIsShownAndReleasedByTheOperator) {
  FakeMarketplace server(Rules({{{"status", 503}, {"reason", "Service Unavailable"}}, M::Json(Placed(555))}));
  E2eInstall inst(*db);
  const int box = inst.AddMailBox();
  fs::create_directories(inst.Mailbox() + "OUT");
  WriteFile(inst.Mailbox() + "OUT/ФАРМЗАКАЗ501_77.ORD", OrderPacket("77"));
  inst.WriteConfig(Config(server, box));
  ASSERT_TRUE(inst.Run().Exited());
  ASSERT_EQ(Section(inst.ReadConfig(), "ФармЗаказ_Отправка").size(), 1u);

  RunResult check = inst.Run({"-check"});
  EXPECT_EQ(check.ExitCode, 1) << check.Out;
  EXPECT_NE(check.Out.find("ФармЗаказ : заявка ФАРМЗАКАЗ501_77.ORD : отправлена "), std::string::npos) << check.Out;
  EXPECT_EQ(OrderPosts(server), 1u);

  // Released: the line goes, the section stays.
  std::string config = inst.ReadConfig();
  const std::string line = Section(config, "ФармЗаказ_Отправка")[0] + "\n";
  config.erase(config.find(line), line.size());
  inst.WriteConfig(config);
  ASSERT_TRUE(inst.Run().Exited());
  EXPECT_EQ(OrderPosts(server), 2u);
  EXPECT_FALSE(fs::exists(inst.Mailbox() + "OUT/ФАРМЗАКАЗ501_77.ORD"));
  EXPECT_EQ(Section(inst.ReadConfig(), "ФармЗаказ_Заказы"),
            std::vector<std::string>{"555=77#000030012#ФАРМЗАКАЗ501#NoAuto"});
  EXPECT_EQ(LastRun(inst)["slots"][7]["orders_sent"], 1);
}

// An entry of [ФармЗаказ_Отправка] whose state this program does not know
// (written by hand, damaged, left by another version) may stand for a post
// whose answer was never read: the packet is held like one, never posted
// again nor filed away by itself.
TEST_F(PzOrdersE2eTest, AnEntryOfAnUnknownStateIsHeld) {
  const std::string packet = "ФАРМЗАКАЗ501_77.ORD";
  for (const std::string value : {"01.03.2024 10:00:00#отправ", "01.03.2024 10:00:00#ГОТОВ", "01.03.2024 10:00:00",
                                  "мусор#отказано#1001:3"}) {
    SCOPED_TRACE(value);
    FakeMarketplace server(Rules({M::Json(Placed(555))}));
    E2eInstall inst(*db);
    const int box = inst.AddMailBox();
    fs::create_directories(inst.Mailbox() + "OUT");
    WriteFile(inst.Mailbox() + "OUT/" + packet, OrderPacket("77"));
    inst.WriteConfig(Config(server, box) + "[ФармЗаказ_Отправка]\n" + packet + "=" + value + "\n");

    RunResult r = inst.Run();
    ASSERT_TRUE(r.Exited()) << r.Describe();
    const std::string log = inst.Log();
    EXPECT_EQ(OrderPosts(server), 0u) << log;
    EXPECT_TRUE(fs::exists(inst.Mailbox() + "OUT/" + packet));
    EXPECT_EQ(Section(inst.ReadConfig(), "ФармЗаказ_Отправка"), std::vector<std::string>{packet + "=" + value});
    EXPECT_NE(log.find("ВНИМАНИЕ! Заявка " + packet + " задержана"), std::string::npos) << log;
    EXPECT_EQ(LastRun(inst)["slots"][7]["orders_held"], 1) << LastRun(inst).dump();

    RunResult check = inst.Run({"-check"});
    EXPECT_EQ(check.ExitCode, 1) << check.Out;
    EXPECT_NE(check.Out.find("ФармЗаказ : заявка " + packet + " : отправлена "), std::string::npos) << check.Out;
  }
}

}  // namespace
}  // namespace zvtest
