// The operator's view through the real program: every document found in the
// trail by its number, its source name and its packet name; a document in
// ERR with its reason, sent back with -retry after it was mended and
// converted by the next run, both attempts in the trail; answers for scripts
// that parse.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "app/app_test_util.h"
#include "common/text.h"
#include "support/e2e_setup.h"
#include "support/ftpserver.h"
#include "support/testdb.h"

namespace zvtest {
namespace {

namespace fs = std::filesystem;
using apptest::InvoiceData;
using apptest::Put;
using apptest::Cp1251Text;
using json = nlohmann::json;
using Lines = std::vector<std::string>;
using apptest::Joined;

class TrailE2eTest : public E2eSuite<> {
protected:
  void SetUp() override {
    fs::create_directories(ftpRoot + "nakl");
    FtpServerOptions o;
    o.User = kFtpUser;
    o.Password = kFtpPass;
    server = std::make_unique<FtpServer>(ftpRoot, o);
    const int folderBox = inst.AddMailBox();
    const int ftpBox = inst.AddMailBox(kFtpUser, kStoredFtpPass, "/");
    inst.WriteConfig("[ural_Параметры]\nВКЛ=ДА\nНакладная=ВКЛ\nПочтовыйЯщик=" + std::to_string(folderBox) +
                     "\nИсточник=" + ural + "\n[ural_Каталоги]\nНакладная=inv\n[ural_Поставщики]\nural=URAL01\n"
                     "[ural_Отделы]\n3=20\n4=21\n\n"
                     "[PharmCmnd_Параметры]\nВКЛ=ДА\nНакладная=ВКЛ\nПочтовыйЯщик=" + std::to_string(ftpBox) +
                     "\nИсточник=FTP#" + server->HostPort() + "\n[PharmCmnd_Каталоги]\nНакладная=nakl\n"
                     "[PharmCmnd_Поставщики]\npharm=PHC77\n[PharmCmnd_Отделы]\n4=D05\n");
  }

  // The program's answer to `args` as JSON; the test fails when it does not parse.
  json Ask(const std::vector<std::string>& args) {
    RunResult r = inst.Run(args);
    EXPECT_TRUE(r.Exited() && r.ExitCode == 0) << r.Describe() << "\n" << r.Err;
    try {
      return json::parse(r.Out);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not JSON: " << e.what() << "\n" << r.Out;
      return json::object();
    }
  }
  // The sources of the documents the trail finds for `text`.
  Lines Sources(const std::string& text) {
    Lines out;
    const json answer = Ask({"-trail", text, "--json"});
    for (const json& d : answer["documents"]) out.push_back(d["source"]);
    std::sort(out.begin(), out.end());
    return out;
  }

  E2eInstall inst{*db};
  const std::string ural = inst.Root() + "suppliers/ural/";
  const std::string ftpRoot = inst.Root() + "ftp/";
  const std::string in = inst.Mailbox() + "IN/";
  const std::string err = inst.Mailbox() + "ERR/";
  std::unique_ptr<FtpServer> server;
};

TEST_F(TrailE2eTest, EveryDocumentIsFoundAndOneInErrIsRetriedOnce) {
  Put(ural + "inv/7001.ahn", InvoiceData("ural_7001.ahn"));
  Put(ural + "inv/trunc.ahn", Cp1251Text({"Накладная поставщика Урал"}));
  Put(ftpRoot + "nakl/123.nkl", InvoiceData("pharmcmnd_123.nkl"));
  Put(ftpRoot + "nakl/empty.nkl", "");
  RunResult r = inst.Run();
  ASSERT_TRUE(r.Exited()) << r.Describe();
  SCOPED_TRACE(Joined(inst.LogLines()));
  ASSERT_EQ(FilesIn(in), (Lines{"000120003_PHC77_ФК-000123.SUP", "000120003_URAL01_7001.SUP"}));
  ASSERT_EQ(FilesIn(err), (Lines{"empty.nkl.SUP", "trunc.ahn.SUP"}));

  // By the invoice number, the source's name and the packet's name.
  struct Find {
    const char* Text;
    Lines Sources;
  };
  for (const Find& f : {Find{"ФК-000123", {"123.nkl.SUP"}}, Find{"7001", {"7001.ahn.SUP"}},
                        Find{"123.nkl", {"123.nkl.SUP"}}, Find{"000120003_URAL01_7001.SUP", {"7001.ahn.SUP"}},
                        Find{"TRUNC", {"trunc.ahn.SUP"}}, Find{".SUP", {"123.nkl.SUP", "7001.ahn.SUP", "empty.nkl.SUP", "trunc.ahn.SUP"}},
                        Find{"нет такого", {}}}) {
    SCOPED_TRACE(f.Text);
    EXPECT_EQ(Sources(f.Text), f.Sources);
  }
  // The day's documents without a text; where each is now.
  const json day = Ask({"-trail", "--json"});
  ASSERT_EQ(day["documents"].size(), 4u) << day.dump(2);
  std::map<std::string, std::string> now;
  for (const json& d : day["documents"]) now[d["source"]] = d["now"];
  EXPECT_EQ(now, (std::map<std::string, std::string>{{"123.nkl.SUP", "in_in"},
                                                      {"7001.ahn.SUP", "in_in"},
                                                      {"empty.nkl.SUP", "in_err"},
                                                      {"trunc.ahn.SUP", "in_err"}}));
  const json trunc = Ask({"-trail", "trunc.ahn", "--json"})["documents"][0];
  EXPECT_EQ(trunc["now_text"], "в ERR : Индекс списка вне границ (1)");
  EXPECT_EQ(trunc["steps"].back()["step"], "в ERR");
  // One match in words: every step with its time and the hashes.
  RunResult one = inst.Run({"-trail", "ФК-000123"});
  EXPECT_NE(one.Out.find("Документ 123.nkl.SUP (слот PharmCmnd"), std::string::npos) << one.Out;
  EXPECT_NE(one.Out.find("передан : " + in + "000120003_PHC77_ФК-000123.SUP"), std::string::npos) << one.Out;
  EXPECT_NE(one.Out.find("хеш "), std::string::npos) << one.Out;

  // The back office takes IN; the operator mends both files in ERR and sends them back.
  fs::remove_all(in);
  Put(err + "trunc.ahn.SUP",
      Cp1251Text({"Накладная поставщика Урал", "F-1;01.06.2024;Урал;Склад;20", "", "1001;Аспирин;Байер"}));
  Put(err + "empty.nkl.SUP", InvoiceData("pharmcmnd_123.nkl"));
  for (const char* name : {"trunc.ahn.SUP", "empty.nkl.SUP"}) {
    RunResult back = inst.Run({"-retry", name});
    EXPECT_EQ(back.ExitCode, 0) << back.Describe() << back.Err;
    EXPECT_NE(back.Out.find("возвращён из ERR"), std::string::npos) << back.Out;
  }
  EXPECT_EQ(FilesIn(err), Lines{});
  // Asked again, there is nothing in ERR to send back.
  RunResult twice = inst.Run({"-retry", "trunc.ahn.SUP"});
  EXPECT_EQ(twice.ExitCode, 1);
  EXPECT_NE(twice.Err.find("Документа trunc.ahn.SUP в ERR нет в журнале передач"), std::string::npos) << twice.Err;

  r = inst.Run();
  ASSERT_TRUE(r.Exited()) << r.Describe();
  EXPECT_EQ(FilesIn(in), (Lines{"000120003_PHC77_ФК-000123.SUP", "000120003_URAL01_F-1.SUP"}));
  EXPECT_EQ(FilesIn(err), Lines{});
  // Both attempts: the first in ERR, sent back and replaced by the mended file; the second handed over.
  const json attempts = Ask({"-trail", "trunc.ahn.SUP", "--json"})["documents"];
  ASSERT_EQ(attempts.size(), 2u) << attempts.dump(2);
  Lines first;
  for (const json& s : attempts[1]["steps"]) first.push_back(s["step"]);
  EXPECT_EQ(first, (Lines{"получен", "в ERR", "возвращён оператором на обработку", "заменён"}));
  EXPECT_EQ(attempts[0]["now"], "in_in");
  EXPECT_EQ(attempts[0]["became"][0]["name"], "000120003_URAL01_F-1.SUP");
}

TEST_F(TrailE2eTest, RetryRefusesWhatCannotBeSentBack) {
  Put(ural + "inv/trunc.ahn", Cp1251Text({"Накладная поставщика Урал"}));
  ASSERT_TRUE(inst.Run().Exited());
  ASSERT_EQ(FilesIn(err), Lines{"trunc.ahn.SUP"});
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    std::function<void()> Before;
    const char* Says;
  };
  const Case cases[] = {
      {"no name", {"-retry"}, {}, "Укажите документ в ERR"},
      {"a name the journal does not know", {"-retry", "other.ahn.SUP"}, {}, "Документа other.ahn.SUP в ERR нет"},
      {"another slot", {"-retry", "trunc.ahn.SUP", "-TYPE", "PharmCmnd"}, {}, "(слот PharmCmnd)"},
      {"a file of that name waits in the working folder",
       {"-retry", "trunc.ahn.SUP"},
       [&] { Put(inst.WorkDir() + "ural/URAL01/trunc.ahn.SUP", "waiting"); },
       "В рабочем каталоге уже есть"},
      {"the file was deleted from ERR",
       {"-retry", "trunc.ahn.SUP"},
       [&] {
         fs::remove(inst.WorkDir() + "ural/URAL01/trunc.ahn.SUP");
         fs::remove(err + "trunc.ahn.SUP");
       },
       "удалён из ERR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Before) c.Before();
    RunResult r = inst.Run(c.Args);
    EXPECT_EQ(r.ExitCode, 1) << r.Describe();
    EXPECT_NE(r.Err.find(c.Says), std::string::npos) << r.Err;
  }
}

// -runs, -held, -trail and -check answer scripts with one JSON document of stable names.
TEST_F(TrailE2eTest, AnswersForScriptsParse) {
  Put(ural + "inv/7001.ahn", InvoiceData("ural_7001.ahn"));
  ASSERT_TRUE(inst.Run().Exited());
  const json runs = Ask({"-runs", "5", "--json"});
  ASSERT_EQ(runs["runs"].size(), 1u) << runs.dump(2);
  for (const char* key : {"state", "start", "slots", "log_file"}) EXPECT_TRUE(runs["runs"][0].contains(key)) << key;
  EXPECT_TRUE(runs["held"].is_array());
  const json held = Ask({"-held", "--json"});
  EXPECT_TRUE(held["held"].is_array());
  EXPECT_TRUE(held.contains("journal"));
  const json trail = Ask({"-trail", "--json"});
  ASSERT_EQ(trail["documents"].size(), 1u);
  for (const char* key : {"slot", "supplier", "kind", "source", "size", "hash", "became", "now", "now_text", "steps"})
    EXPECT_TRUE(trail["documents"][0].contains(key)) << key;
  // -check: its checks with their subjects; one that fails has its error
  // (FTP's server is gone), and the exit code still says so.
  server.reset();
  RunResult r = inst.Run({"-check", "--json"});
  EXPECT_EQ(r.ExitCode, 1) << r.Describe();
  const json check = json::parse(r.Out);
  ASSERT_GT(check["count"].get<int>(), 3) << check.dump(2);
  EXPECT_GE(check["errors"].get<int>(), 1);
  bool failedFtp = false;
  for (const json& c : check["checks"]) {
    EXPECT_TRUE(c.contains("subject") && c.contains("ok") && c.contains("error"));
    failedFtp = failedFtp || (!c["ok"].get<bool>() && c["subject"].get<std::string>().find("PharmCmnd") != std::string::npos);
  }
  EXPECT_TRUE(failedFtp) << check.dump(2);
}

}  // namespace
}  // namespace zvtest
