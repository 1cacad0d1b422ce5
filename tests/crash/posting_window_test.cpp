// Kills aimed at the moment an order is posted to the marketplace.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <set>
#include <thread>

#include "suppliers/pharmzakaz_orders_e2e.h"

namespace zvtest {
namespace {

using namespace pzorders;

using Clock = std::chrono::steady_clock;

class PostingWindowTest : public PzE2eSuite {};

// Kills aimed at the posting window: from the moment the marketplace has an
// order's body to a little after its answer left. After each kill and a
// normal run: no packet posted twice; a packet in Trash has its order
// remembered (and followed) or its whole refusal in IN; a packet in OUT was
// never posted or is held.
TEST_F(PostingWindowTest, KillsInThePostingWindow) {
  const char* env = std::getenv("ZV_POST_KILLS");
  const int kills = env ? std::max(1, std::atoi(env)) : 20;
  json canceled = {{"order", {{"order_id", 0}, {"order_status", "canceled"}, {"items", json::array()}}}};
  int heldCount = 0, placed = 0;
  for (int k = 0; k < kills; ++k) {
    // The answer leaves 120 ms after the body came; kills fall 0-250 ms after it.
    const int killMs = 250 * k / std::max(1, kills - 1);
    const size_t post = 1 + k % 2;  // aimed at the first or the second packet's post
    SCOPED_TRACE("kill " + std::to_string(k + 1) + " at " + std::to_string(killMs) + " ms after post " +
                 std::to_string(post));
    FakeMarketplace server(Rules({{{"json", Placed(555)}, {"delay", 0.12}}, {{"json", canceled}, {"delay", 0.12}}}));
    E2eInstall inst(*db);
    const int box = inst.AddMailBox();
    fs::create_directories(inst.Mailbox() + "OUT");
    WriteFile(inst.Mailbox() + "OUT/ФАРМЗАКАЗ501_77.ORD", OrderPacket("77"));
    WriteFile(inst.Mailbox() + "OUT/ФАРМЗАКАЗ501_78.ORD", OrderPacket("78", 4));
    inst.WriteConfig(Config(server, box));

    RunOptions o;
    o.TimeoutSec = 120;
    db->Disconnect();  // the embedded engine opens the file for one process
    {
      ChildProcess run(inst.Exe(), {}, o);
      const auto t0 = Clock::now();
      while (OrderPosts(server) < post && Clock::now() - t0 < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(killMs));
      run.Kill(SIGKILL);
      run.Wait();
    }
    const size_t postsAtKill = OrderPosts(server);
    ASSERT_TRUE(inst.Run().Exited());

    const std::string config = inst.ReadConfig();
    const std::vector<std::string> orders = Section(config, "ФармЗаказ_Заказы");
    const std::vector<std::string> held = HeldItems(inst);
    std::vector<json> posts;
    for (const auto& q : server.Requests())
      if (q["method"] == "POST" && q["target"] == "/orders/") posts.push_back(q);
    EXPECT_LE(posts.size(), 2u) << "posted again";
    std::set<std::string> bodies;
    for (const json& q : posts) EXPECT_TRUE(bodies.insert(q["body"].get<std::string>()).second) << "posted twice";
    (void)postsAtKill;
    for (const std::string no : {"77", "78"}) {
      const std::string name = "ФАРМЗАКАЗ501_" + no + ".ORD";
      const bool isHeld = std::find(held.begin(), held.end(), "post " + name) != held.end();
      if (fs::exists(inst.Mailbox() + "OUT/" + name)) {
        EXPECT_TRUE(isHeld) << name << " waits in OUT without being held\n" << config;
        heldCount += isHeld;
      } else {
        ASSERT_TRUE(fs::exists(inst.Mailbox() + "Trash/" + name)) << name;
        EXPECT_FALSE(isHeld);
        const bool remembered = std::any_of(orders.begin(), orders.end(), [&](const std::string& l) {
          return l.find("=" + no + "#") != std::string::npos;
        });
        const bool refused = fs::exists(inst.Mailbox() + "IN/000030001_ФАРМЗАКАЗ501_" + no + ".NSP");
        EXPECT_TRUE(remembered || refused) << name << "\n" << config;
        EXPECT_FALSE(fs::exists(inst.Mailbox() + "IN/000030001_ФАРМЗАКАЗ501_" + no + "_2.NSP")) << "refused twice";
        placed += remembered;
      }
    }
    // A remembered order is followed.
    for (const std::string& l : orders) {
      const std::string id = l.substr(0, l.find('='));
      bool followed = false;
      for (const auto& q : server.Requests()) followed |= q["target"] == "/orders/" + id + "/?order_id=" + id;
      EXPECT_TRUE(followed) << l;
    }
  }
  std::cout << "posting window: " << kills << " kills, " << heldCount << " orders held, " << placed
            << " orders remembered, 0 posted twice\n";
}

}  // namespace
}  // namespace zvtest
