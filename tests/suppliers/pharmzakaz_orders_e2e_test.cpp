// Orders posted by the real program to a marketplace that answers badly: no
// order is posted twice, none is lost. An
// answer that proves nothing was made lets the packet go again next run;
// any other answer that tells nothing holds the packet until the operator
// releases it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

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
    EXPECT_EQ(config.find("[ФармЗаказ_Отправка]"), std::string::npos) << "the journal is the record";
    const bool inOut = fs::exists(inst.Mailbox() + "OUT/ФАРМЗАКАЗ501_77.ORD");
    if (c.Held) {
      EXPECT_TRUE(inOut);
      EXPECT_EQ(HeldItems(inst), std::vector<std::string>{"post ФАРМЗАКАЗ501_77.ORD"});
      // Both runs name it with what to do.
      size_t lines = 0;
      for (const std::string& l : inst.LogLines())
        if (l.rfind("   ВНИМАНИЕ! Заявка ФАРМЗАКАЗ501_77.ORD задержана : отправлена ", 0) == 0 &&
            l.find(inst.Name() + " -release ФАРМЗАКАЗ501_77.ORD, ") != std::string::npos)
          ++lines;
      EXPECT_EQ(lines, 2u) << log;
      EXPECT_EQ(LastRun(inst)["slots"][7]["orders_held"], 1) << LastRun(inst).dump();
    } else {
      EXPECT_TRUE(HeldItems(inst).empty());
      EXPECT_EQ(inOut, c.Order.empty());
    }
    EXPECT_EQ(Section(config, "ФармЗаказ_Заказы"),
              c.Order.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.Order});
    EXPECT_EQ(FilesIn(inst.Mailbox() + "IN").size(), c.Refused ? 1u : 0u);
    EXPECT_EQ(log.find(kToken.substr(4)), std::string::npos);
  }
}

// A held order is listed by -check (exit 1) and -held; -release releases
// it, logged in the document's trail, and the next run posts it once. A name
// that is not held is refused and changes nothing.
TEST_F(PzOrdersE2eTest, AHeldOrderIsShownAndReleasedByTheOperator) {
  FakeMarketplace server(Rules({{{"status", 503}, {"reason", "Service Unavailable"}}, M::Json(Placed(555))}));
  E2eInstall inst(*db);
  const int box = inst.AddMailBox();
  fs::create_directories(inst.Mailbox() + "OUT");
  WriteFile(inst.Mailbox() + "OUT/ФАРМЗАКАЗ501_77.ORD", OrderPacket("77"));
  inst.WriteConfig(Config(server, box));
  ASSERT_TRUE(inst.Run().Exited());
  ASSERT_EQ(HeldItems(inst), std::vector<std::string>{"post ФАРМЗАКАЗ501_77.ORD"});

  RunResult check = inst.Run({"-check"});
  EXPECT_EQ(check.ExitCode, 1) << check.Out;
  EXPECT_NE(check.Out.find("ФармЗаказ : заявка ФАРМЗАКАЗ501_77.ORD : отправлена "), std::string::npos) << check.Out;
  RunResult runs = inst.Run({"-runs"});
  EXPECT_NE(runs.Out.find("Задержано сейчас"), std::string::npos) << runs.Out;
  EXPECT_NE(runs.Out.find("    ФармЗаказ : заявка ФАРМЗАКАЗ501_77.ORD : отправлена "), std::string::npos) << runs.Out;
  RunResult held = inst.Run({"-held"});
  EXPECT_EQ(held.ExitCode, 0) << held.Describe();
  EXPECT_NE(held.Out.find("Задержано передач : 1"), std::string::npos) << held.Out;
  EXPECT_NE(held.Out.find("  ФармЗаказ : заявка ФАРМЗАКАЗ501_77.ORD : отправлена "), std::string::npos) << held.Out;
  EXPECT_NE(held.Out.find("ответ не получен"), std::string::npos) << held.Out;
  EXPECT_NE(held.Out.find(inst.Name() + " -release ФАРМЗАКАЗ501_77.ORD, "), std::string::npos) << held.Out;

  struct Refused {
    std::vector<std::string> Args;
    std::string Says;
  };
  const Refused refused[] = {
      {{"-release", "ФАРМЗАКАЗ501_77.ord"}, "задержана ФАРМЗАКАЗ501_77.ORD (имя отличается регистром букв)"},
      {{"-release", "ФАРМЗАКАЗ501_99.ORD"}, "Задержанной передачи ФАРМЗАКАЗ501_99.ORD нет в журнале передач"},
      {{"-release"}, "Укажите задержанную заявку"},
      {{"-release", "ФАРМЗАКАЗ501_77.ORD", "-TYPE", "eApteka"}, "Задержанной передачи ФАРМЗАКАЗ501_77.ORD нет"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.Args.back());
    RunResult no = inst.Run(r.Args);
    EXPECT_EQ(no.ExitCode, 1) << no.Describe();
    EXPECT_NE(no.Err.find(r.Says), std::string::npos) << no.Err;
  }
  EXPECT_EQ(HeldItems(inst).size(), 1u);

  RunResult release = inst.Run({"-release", "ФАРМЗАКАЗ501_77.ORD"});
  EXPECT_EQ(release.ExitCode, 0) << release.Describe();
  EXPECT_EQ(release.Out, "Заявка ФАРМЗАКАЗ501_77.ORD (ФармЗаказ) отпущена : следующий запуск отправит её один раз\n");
  RunResult again = inst.Run({"-release", "ФАРМЗАКАЗ501_77.ORD"});
  EXPECT_EQ(again.ExitCode, 1);
  EXPECT_NE(again.Err.find("ФАРМЗАКАЗ501_77.ORD не задержана : уже отпущена "), std::string::npos) << again.Err;
  EXPECT_NE(inst.Run({"-held"}).Out.find("Задержанных передач нет"), std::string::npos);
  EXPECT_EQ(OrderPosts(server), 1u);

  ASSERT_TRUE(inst.Run().Exited());
  ASSERT_TRUE(inst.Run().Exited());
  EXPECT_EQ(OrderPosts(server), 2u);
  EXPECT_FALSE(fs::exists(inst.Mailbox() + "OUT/ФАРМЗАКАЗ501_77.ORD"));
  EXPECT_EQ(Section(inst.ReadConfig(), "ФармЗаказ_Заказы"),
            std::vector<std::string>{"555=77#000030012#ФАРМЗАКАЗ501#NoAuto"});
  EXPECT_EQ(LastRun(inst)["slots"][7]["orders_held"], 0);
  // The document's trail: posted, held, released by the operator, posted, filed away.
  zv::TJournal journal(JournalFile(inst));
  std::vector<std::string> steps;
  for (const zv::TJournalStep& st : journal.Steps(journal.HandoffsNamed(zv::hkPost, "ФАРМЗАКАЗ501_77.ORD")[0].Doc))
    steps.push_back(st.Step);
  EXPECT_EQ(steps, (std::vector<std::string>{"заявка найдена в OUT", "передача начата", "задержан", "отпущен оператором",
                                             "передача начата", "передан", "убрана в Trash"}));
}

// What is held stays held, and counted, whatever happens to the
// configuration (an editor saving an old copy, an old send list put back)
// and whatever the slot does (failing before it gets to its orders,
// switched off): nothing in the settings file can post it again.
TEST_F(PzOrdersE2eTest, AHeldOrderStaysHeldAndCountedWhateverTheSettingsOrTheSlotDo) {
  FakeMarketplace server(Rules({M::Json(Placed(555)), {{"status", 503}, {"reason", "Service Unavailable"}}}));
  E2eInstall inst(*db);
  const int box = inst.AddMailBox();
  fs::create_directories(inst.Mailbox() + "OUT");
  WriteFile(inst.Mailbox() + "OUT/ФАРМЗАКАЗ501_77.ORD", OrderPacket("77"));
  WriteFile(inst.Mailbox() + "OUT/ФАРМЗАКАЗ501_78.ORD", OrderPacket("78", 4));
  const std::string config = Config(server, box);
  inst.WriteConfig(config);
  ASSERT_TRUE(inst.Run().Exited());
  ASSERT_EQ(HeldItems(inst), std::vector<std::string>{"post ФАРМЗАКАЗ501_78.ORD"});
  ASSERT_EQ(OrderPosts(server), 2u);

  auto replaced = [&](std::string from, const std::string& what, const std::string& with) {
    from.replace(from.find(what), what.size(), with);
    return from;
  };
  const std::string t = "=10.12.2026 09:00:00#";
  struct Edit {
    const char* Name;
    std::string Config;
    const char* Outcome;
  };
  const Edit edits[] = {
      {"an editor saves an old copy", config, "done"},
      {"an old send list comes back",
       config + "[ФармЗаказ_Отправка]\nФАРМЗАКАЗ501_78.ORD" + t + "готов\nФАРМЗАКАЗ501_77.ORD" + t + "отправлен\n",
       "done"},
      {"the slot fails before its orders", replaced(config, server.BaseUrl(), "https://127.0.0.1:1"), "failed"},
      {"the slot is switched off", replaced(config, "ВКЛ=ДА", "ВКЛ=НЕТ"), "disabled"},
  };
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.Name);
    inst.WriteConfig(e.Config);
    ASSERT_TRUE(inst.Run().Exited());
    EXPECT_EQ(OrderPosts(server), 2u);
    EXPECT_EQ(HeldItems(inst), std::vector<std::string>{"post ФАРМЗАКАЗ501_78.ORD"});
    EXPECT_EQ(FilesIn(inst.Mailbox() + "OUT"), std::vector<std::string>{"ФАРМЗАКАЗ501_78.ORD"});
    const json slot = LastRun(inst)["slots"][7];
    EXPECT_EQ(slot["outcome"], e.Outcome) << slot.dump();
    EXPECT_EQ(slot["orders_held"], 1) << slot.dump();
  }
  EXPECT_EQ(inst.ReadConfig().find("_Отправка]"), std::string::npos);
}

// The operator's commands take the instance lock: while a run holds it they
// wait for its end (or, past -wait, say so and change nothing), then act.
TEST_F(PzOrdersE2eTest, HeldAndReleaseWaitForARunInProgress) {
  FakeMarketplace server(Rules({{{"status", 503}, {"reason", "Service Unavailable"}},
                                {{"json", Placed(556)}, {"delay", 4}},
                                M::Json(Placed(555))}));
  E2eInstall inst(*db);
  const int box = inst.AddMailBox();
  fs::create_directories(inst.Mailbox() + "OUT");
  WriteFile(inst.Mailbox() + "OUT/ФАРМЗАКАЗ501_77.ORD", OrderPacket("77"));
  std::string config = Config(server, box);
  config.replace(config.find("ВремяОжидания=2\n"), 16, "ВремяОжидания=30\n");
  inst.WriteConfig(config);
  ASSERT_TRUE(inst.Run().Exited());
  ASSERT_EQ(HeldItems(inst), std::vector<std::string>{"post ФАРМЗАКАЗ501_77.ORD"});

  // A run posts order 78 and waits for the marketplace's answer.
  WriteFile(inst.Mailbox() + "OUT/ФАРМЗАКАЗ501_78.ORD", OrderPacket("78", 4));
  db->Disconnect();
  ChildProcess run(inst.Exe(), {});
  const auto t0 = std::chrono::steady_clock::now();
  while (OrderPosts(server) < 2 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(60))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(OrderPosts(server), 2u);

  RunResult busy = inst.Run({"-release", "ФАРМЗАКАЗ501_77.ORD", "-wait", "1"});
  EXPECT_EQ(busy.ExitCode, 1) << busy.Describe();
  EXPECT_NE(busy.Err.find("Идёт запуск программы, он не закончился за 1 с : команда не выполнена, ничего не изменено"),
            std::string::npos)
      << busy.Err;
  ChildProcess waiting(inst.Exe(), {"-release", "ФАРМЗАКАЗ501_77.ORD"});
  RunResult ran = run.Wait();
  ASSERT_TRUE(ran.Exited()) << ran.Describe();
  RunResult released = waiting.Wait();
  EXPECT_EQ(released.ExitCode, 0) << released.Describe();
  EXPECT_EQ(released.Out, "Идёт запуск программы : команда ждёт его окончания (до 60 с)\n"
                          "Заявка ФАРМЗАКАЗ501_77.ORD (ФармЗаказ) отпущена : следующий запуск отправит её один раз\n");
  // The run went on undisturbed: 78 placed, 77 not posted again meanwhile.
  EXPECT_FALSE(fs::exists(inst.Mailbox() + "OUT/ФАРМЗАКАЗ501_78.ORD"));
  EXPECT_EQ(OrderPosts(server), 2u);

  ASSERT_TRUE(inst.Run().Exited());
  EXPECT_EQ(OrderPosts(server), 3u);
  EXPECT_TRUE(FilesIn(inst.Mailbox() + "OUT").empty());
  EXPECT_EQ(Section(inst.ReadConfig(), "ФармЗаказ_Заказы"),
            (std::vector<std::string>{"556=78#000030012#ФАРМЗАКАЗ501#NoAuto", "555=77#000030012#ФАРМЗАКАЗ501#NoAuto"}));
}

// The send list older versions kept in the configuration is read once, by
// the first run with the journal, and removed. Whatever shape hand editing
// left it in, no order is posted twice and none is lost without a word:
// what cannot be told is held for the operator.
TEST_F(PzOrdersE2eTest, AnOlderSendListIsCarriedOverWithoutASecondPostOrALoss) {
  const std::string t = "=10.12.2026 09:00:00#";
  const std::string nsp = "000030001_ФАРМЗАКАЗ501_77.NSP";
  struct Case {
    const char* Name;
    std::string Packet;        // the order packet's name in OUT
    std::string Before, After;  // configuration text around the slot's sections
    size_t Posts;
    std::vector<std::string> Held;  // HeldItems afterwards
    std::vector<std::string> In;    // IN afterwards
    std::string Qtty;               // QTTY of the refusal's line ("" none)
  };
  const std::string p77 = "ФАРМЗАКАЗ501_77.ORD";
  const std::string sec = "[ФармЗаказ_Отправка]\n";
  const std::vector<Case> cases = {
      {"held", p77, sec + p77 + t + "отправлен\n", "", 0, {"post " + p77}, {}, ""},
      {"held, lower case", p77, sec + "фармзаказ501_77.ord" + t + "отправлен\n", "", 0, {"post " + p77}, {}, ""},
      {"held, section in lower case", p77, "[фармзаказ_отправка]\n" + p77 + t + "отправлен\n", "", 0, {"post " + p77},
       {}, ""},
      {"held, in a second section", p77, sec + "ФАРМЗАКАЗ501_50.ORD" + t + "готов\n", sec + p77 + t + "отправлен\n", 0,
       {"post " + p77}, {}, ""},
      {"duplicate keys that disagree", p77, sec + p77 + t + "готов\n" + p77 + t + "отправлен\n", "", 0, {"post " + p77},
       {}, ""},
      {"duplicate keys alike", p77, sec + p77 + t + "отказ\n" + p77 + t + "отказ\n", "", 0, {}, {nsp}, "3"},
      {"name outside Windows-1251", "ФАРМЗАКАЗ501_77ü.ORD", sec + "ФАРМЗАКАЗ501_77?.ORD" + t + "отправлен\n", "", 0,
       {"post ФАРМЗАКАЗ501_77ü.ORD"}, {}, ""},
      {"state nobody knows", p77, sec + p77 + t + "отправле\n", "", 0, {"post " + p77}, {}, ""},
      {"damaged number in a full refusal", p77, sec + p77 + t + "отказ#1001:-5\n", "", 0, {}, {nsp}, "3"},
      {"damaged number in a partial refusal", p77, sec + p77 + t + "частичный#1001:-5\n", "", 0, {}, {}, ""},
      {"partial refusal", p77, sec + p77 + t + "частичный#1001:2\n", "", 0, {}, {nsp}, "2"},
      {"refusal chosen and in IN", p77, sec + p77 + t + "отказ##" + nsp + "\n", "", 0, {}, {nsp}, "9"},
      {"refusal chosen, gone from IN", p77, sec + p77 + t + "отказ##" + nsp + "\n", "", 0, {"in " + nsp}, {}, ""},
      {"done", p77, sec + p77 + t + "готов\n", "", 0, {}, {}, ""},
      {"entry of a packet no longer in OUT", p77, sec + "ФАРМЗАКАЗ501_55.ORD" + t + "отправлен\n", "", 1, {}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FakeMarketplace server(Rules({M::Json(Placed(555))}));
    E2eInstall inst(*db);
    const int box = inst.AddMailBox();
    fs::create_directories(inst.Mailbox() + "OUT");
    fs::create_directories(inst.Mailbox() + "IN");
    WriteFile(inst.Mailbox() + "OUT/" + c.Packet, OrderPacket("77"));
    // A refusal an older run wrote, holding QTTY 9 so that it is told from a new one.
    if (c.Name == std::string("refusal chosen and in IN"))
      WriteFile(inst.Mailbox() + "IN/" + nsp, "<PACKET><NON_SUPPLY><NON_SUPPLY_ITEMS><ITEM><QTTY>9</QTTY></ITEM>"
                                              "</NON_SUPPLY_ITEMS></NON_SUPPLY></PACKET>");
    inst.WriteConfig(c.Before + Config(server, box) + c.After);
    for (int run = 0; run < 2; ++run) ASSERT_TRUE(inst.Run().Exited());
    const std::string log = inst.Log();
    EXPECT_EQ(OrderPosts(server), c.Posts) << log;
    EXPECT_EQ(HeldItems(inst), c.Held) << log;
    EXPECT_EQ(FilesIn(inst.Mailbox() + "IN"), c.In) << log;
    if (!c.Qtty.empty() && c.In.size() == 1) {
      const std::string in = ReadFile(inst.Mailbox() + "IN/" + c.In[0]);
      EXPECT_NE(in.find("<QTTY>" + c.Qtty + "</QTTY>"), std::string::npos) << in;
    }
    // Held packets wait in OUT; the others are done with.
    const bool heldPost = !c.Held.empty();
    EXPECT_EQ(fs::exists(inst.Mailbox() + "OUT/" + c.Packet), heldPost);
    const std::string config = inst.ReadConfig();
    EXPECT_EQ(zv::UpperCase(config).find("_ОТПРАВКА]"), std::string::npos) << config;
    // Every entry is accounted for in the log.
    EXPECT_NE(log.find("[ФармЗаказ_Отправка]"), std::string::npos) << log;
    if (std::string(c.Name).find("partial") != std::string::npos && c.In.empty()) {
      EXPECT_NE(log.find("ВНИМАНИЕ! Частичный отказ по заявке " + p77 + " не сформирован"), std::string::npos) << log;
    }
  }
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
    // Carried over into the journal as held, the entry leaves the configuration.
    EXPECT_EQ(inst.ReadConfig().find("[ФармЗаказ_Отправка]"), std::string::npos);
    EXPECT_EQ(HeldItems(inst), std::vector<std::string>{"post " + packet});
    EXPECT_NE(log.find("ВНИМАНИЕ! Заявка " + packet + " задержана"), std::string::npos) << log;
    EXPECT_EQ(LastRun(inst)["slots"][7]["orders_held"], 1) << LastRun(inst).dump();

    RunResult check = inst.Run({"-check"});
    EXPECT_EQ(check.ExitCode, 1) << check.Out;
    EXPECT_NE(check.Out.find("ФармЗаказ : заявка " + packet + " : отправлена "), std::string::npos) << check.Out;
  }
}

}  // namespace
}  // namespace zvtest
