// The record of each run through the real program: the JSON line appended to
// runs.jsonl in the log folder and the Prometheus textfile, read back by
// Prometheus' own text-format parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include <nlohmann/json.hpp>

#include "app/app_test_util.h"
#include "app/runs_history.h"
#include "support/e2e_setup.h"
#include "support/ftpserver.h"
#include "support/full_disk.h"
#include "support/testdb.h"

namespace zvtest {
namespace {

namespace fs = std::filesystem;
using apptest::InvoiceData;
using json = nlohmann::json;
using Lines = std::vector<std::string>;
using apptest::Put;
using apptest::SplitLf;

// Every sample of a Prometheus textfile as "name{label=value,...}" -> value,
// labels sorted, parsed by prometheus_client (which refuses malformed text).
std::map<std::string, double> ParsePrometheus(const std::string& file) {
  static const char* script = R"(
import json, sys
from prometheus_client.parser import text_string_to_metric_families
out = {}
for fam in text_string_to_metric_families(open(sys.argv[1], encoding="utf-8").read()):
    if fam.type not in ("gauge", "counter") or not fam.documentation:
        raise SystemExit("family without type or help: " + fam.name)
    for s in fam.samples:
        labels = ",".join(k + "=" + v for k, v in sorted(s.labels.items()))
        out[s.name + "{" + labels + "}"] = s.value
print(json.dumps(out))
)";
  RunOptions o;
  o.TimeoutSec = 60;
  RunResult r = RunExe("/usr/bin/python3", {"-c", script, file}, o);
  EXPECT_EQ(r.ExitCode, 0) << r.Describe() << r.Err;
  std::map<std::string, double> samples;
  if (r.ExitCode != 0) return samples;
  const json parsed = json::parse(r.Out);
  for (auto& [k, v] : parsed.items()) samples[k] = v.get<double>();
  return samples;
}

class OpsMetricsTest : public E2eSuite<> {
protected:
  std::string LogDir() const { return inst.AppData() + "TIV/" + inst.Name() + "/Log/"; }
  // The lines of runs.jsonl, parsed.
  std::vector<json> Runs() const {
    std::vector<json> out;
    for (const std::string& l : SplitLf(ReadFile(LogDir() + "runs.jsonl"))) out.push_back(json::parse(l));
    return out;
  }
  void AddTextFile(const std::string& path) const {
    const std::string ini = inst.Root() + "bin/TivDB.ini";
    WriteFile(ini, ReadFile(ini) + "\r\n[Metrics]\r\nTextFile=" + path + "\r\n");
  }

  E2eInstall inst{*db};
};

const json& SlotOf(const json& run, const std::string& name) {
  for (const json& s : run["slots"])
    if (s["slot"] == name) return s;
  static const json none;
  ADD_FAILURE() << "no slot " << name << " in " << run.dump();
  return none;
}

// One run with a folder slot (a good and a bad invoice, a prepared order
// file waiting), an FTP slot, a slot switched on without suppliers and the
// rest off; then a run of one slot. Every figure is checked against what the
// run did, in both files.
TEST_F(OpsMetricsTest, EachRunAddsALineAndTheTextfileMatchesIt) {
  const std::string ural = inst.Root() + "suppliers/ural/";
  const std::string ftpRoot = inst.Root() + "ftp/";
  Put(ural + "inv/7001.ahn", InvoiceData("ural_7001.ahn"));
  Put(ural + "inv/empty.ahn", "");
  Put(inst.WorkDir() + "ural/URAL01/zakaz/o1.dbf", "ural order");
  Put(ftpRoot + "nakl/123.nkl", InvoiceData("pharmcmnd_123.nkl"));
  FtpServerOptions o;
  o.User = "supplier";
  o.Password = "ftpuser1";
  FtpServer server(ftpRoot, o);
  const int folderBox = inst.AddMailBox();
  const int ftpBox = inst.AddMailBox("supplier", kStoredFtpPass, "/");
  inst.WriteConfig("[ural_Параметры]\nВКЛ=ДА\nНакладная=ВКЛ\nЗаявка=ВКЛ\nПочтовыйЯщик=" + std::to_string(folderBox) +
                   "\nИсточник=" + ural + "\n[ural_Каталоги]\nНакладная=inv\nЗаявка=zakaz\n[ural_Поставщики]\nural=URAL01\n"
                   "[ural_Отделы]\n3=20\n4=21\n"
                   "[PharmCmnd_Параметры]\nВКЛ=ДА\nНакладная=ВКЛ\nПочтовыйЯщик=" + std::to_string(ftpBox) +
                   "\nИсточник=FTP#" + server.HostPort() + "\n[PharmCmnd_Каталоги]\nНакладная=nakl\n"
                   "[PharmCmnd_Поставщики]\npharm=PHC77\n[PharmCmnd_Отделы]\n4=D05\n"
                   "[Юнико_Параметры]\nВКЛ=ДА\nНакладная=ВКЛ\nПочтовыйЯщик=" + std::to_string(folderBox) +
                   "\nИсточник=" + ural + "\n");
  const std::string textFile = inst.Root() + "metrics/zavelix.prom";
  fs::create_directories(inst.Root() + "metrics");
  AddTextFile(textFile);

  RunResult r = inst.Run();
  ASSERT_TRUE(r.Exited()) << r.Describe();
  ASSERT_EQ(FilesIn(inst.Mailbox() + "IN/").size(), 2u);
  ASSERT_EQ(FilesIn(inst.Mailbox() + "ERR/"), Lines{"empty.ahn.SUP"});
  ASSERT_EQ(FilesIn(ural + "zakaz/"), Lines{"o1.dbf"});

  std::vector<json> runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  const json run = runs[0];
  EXPECT_EQ(run["state"], "ok");
  EXPECT_EQ(run["installation"], inst.Name());
  EXPECT_EQ(run["pid"], r.Pid);
  EXPECT_FALSE(run.contains("message"));
  EXPECT_LE(run["start"].get<std::string>(), run["end"].get<std::string>());
  ASSERT_EQ(run["slots"].size(), 8u);

  struct Expected {
    const char* Slot;
    const char* Outcome;
    const char* Reason;                     // disabled or skipped
    std::array<int, 7> Counts;              // fetched, converted, err, packets, orders, uploaded, held
  };
  const Expected expected[] = {
      {"pcApteka", "disabled", "не включён", {}},
      {"ural", "done", nullptr, {2, 1, 1, 1, 0, 1, 0}},
      {"PharmCmnd", "done", nullptr, {1, 1, 0, 1, 0, 0, 0}},
      {"Юнико", "disabled", "Юнико : Не задан список поставщиков. ОТКЛЮЧЕНО", {}},
      {"ФармЗаказ", "disabled", "не включён", {}},
  };
  const char* keys[] = {"fetched", "converted", "err", "packets", "orders_sent", "uploaded", "orders_held"};
  const char* metrics[] = {"documents_fetched", "documents_converted", "documents_err",
                           "packets_written", "orders_sent", "files_uploaded", "orders_held"};
  std::map<std::string, double> prom = ParsePrometheus(textFile);
  ASSERT_FALSE(prom.empty());
  const std::string inst_ = "installation=" + inst.Name();
  SCOPED_TRACE(run.dump());
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.Slot);
    const json& s = SlotOf(run, e.Slot);
    EXPECT_EQ(s["outcome"], e.Outcome);
    const std::string labels = inst_ + ",slot=" + e.Slot;
    EXPECT_EQ(prom["zavelix_slot_outcome{" + inst_ + ",outcome=" + e.Outcome + ",slot=" + e.Slot + "}"], 1);
    double outcomes = 0;
    for (const char* w : {"not_run", "disabled", "skipped", "done", "failed"})
      outcomes += prom["zavelix_slot_outcome{" + inst_ + ",outcome=" + w + ",slot=" + e.Slot + "}"];
    EXPECT_EQ(outcomes, 1);
    if (e.Reason) {
      EXPECT_EQ(s["reason"], e.Reason);
      EXPECT_FALSE(s.contains("fetched"));
      continue;
    }
    for (int i = 0; i < 7; ++i) {
      EXPECT_EQ(s[keys[i]], e.Counts[i]) << keys[i];
      EXPECT_EQ(prom["zavelix_slot_" + std::string(metrics[i]) + "{" + labels + "}"], e.Counts[i]) << metrics[i];
    }
    EXPECT_GE(s["duration_s"].get<double>(), 0);
    EXPECT_LE(s["duration_s"].get<double>(), run["duration_s"].get<double>());
  }
  EXPECT_EQ(prom["zavelix_run_state{" + inst_ + ",state=ok}"], 1);
  EXPECT_EQ(prom["zavelix_run_state{" + inst_ + ",state=error}"], 0);
  EXPECT_LE(prom["zavelix_run_start_timestamp_seconds{" + inst_ + "}"],
            prom["zavelix_run_end_timestamp_seconds{" + inst_ + "}"]);
  // A good run is the last success; the alert period is the default hour.
  EXPECT_EQ(prom["zavelix_last_success_timestamp_seconds{" + inst_ + "}"],
            prom["zavelix_run_end_timestamp_seconds{" + inst_ + "}"]);
  EXPECT_EQ(prom["zavelix_no_success_alert_seconds{" + inst_ + "}"], 3600);
  EXPECT_EQ(prom["zavelix_slot_failed_runs{" + inst_ + ",slot=ural}"], 0);
  // Written under a temporary name and renamed: nothing else is left. Node
  // exporter reads it under a user of its own, whatever the umask.
  EXPECT_EQ(FilesIn(inst.Root() + "metrics/"), Lines{"zavelix.prom"});
  EXPECT_EQ(fs::status(textFile).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  // A slot switched on but unusable is a failure; one simply not switched on is not.
  EXPECT_EQ(prom["zavelix_slot_failed_runs{" + inst_ + ",slot=Юнико}"], 1);
  EXPECT_EQ(prom["zavelix_slot_failed_runs{" + inst_ + ",slot=pcApteka}"], 0);
  EXPECT_EQ(prom["zavelix_slot_documents_in_err{" + inst_ + ",slot=ural}"], 1);
  EXPECT_EQ(prom["zavelix_slot_documents_fetched_total{" + inst_ + ",slot=ural}"], 2);

  // A run of one slot: the others are skipped (or stay disabled); the line is added.
  r = inst.Run({"-TYPE", "ural"});
  ASSERT_TRUE(r.Exited()) << r.Describe();
  runs = Runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], run);
  EXPECT_EQ(SlotOf(runs[1], "ural")["outcome"], "done");
  EXPECT_EQ(SlotOf(runs[1], "ural")["fetched"], 0);
  EXPECT_EQ(SlotOf(runs[1], "PharmCmnd")["outcome"], "skipped");
  EXPECT_EQ(SlotOf(runs[1], "PharmCmnd")["reason"], "-TYPE ural");
  EXPECT_EQ(SlotOf(runs[1], "Юнико")["outcome"], "disabled");
  prom = ParsePrometheus(textFile);
  EXPECT_EQ(prom["zavelix_slot_outcome{" + inst_ + ",outcome=skipped,slot=PharmCmnd}"], 1);
  EXPECT_EQ(prom["zavelix_slot_documents_fetched{" + inst_ + ",slot=ural}"], 0);
  // The counters go on from the textfile before, so totals over a day can be
  // worked out; what lies in ERR is still there, though this run moved nothing.
  EXPECT_EQ(prom["zavelix_slot_documents_fetched_total{" + inst_ + ",slot=ural}"], 2);
  EXPECT_EQ(prom["zavelix_slot_documents_err_total{" + inst_ + ",slot=ural}"], 1);
  EXPECT_EQ(prom["zavelix_slot_documents_err{" + inst_ + ",slot=ural}"], 0);
  EXPECT_EQ(prom["zavelix_slot_documents_in_err{" + inst_ + ",slot=ural}"], 1);
  EXPECT_EQ(prom["zavelix_slot_failed_runs{" + inst_ + ",slot=Юнико}"], 2);

  // Another run of ural fetching one more document adds it to the counter.
  Put(ural + "inv/7002.ahn", InvoiceData("ural_7001.ahn"));
  r = inst.Run({"-TYPE", "ural"});
  ASSERT_TRUE(r.Exited()) << r.Describe();
  prom = ParsePrometheus(textFile);
  EXPECT_EQ(prom["zavelix_slot_documents_fetched{" + inst_ + ",slot=ural}"], 1);
  EXPECT_EQ(prom["zavelix_slot_documents_fetched_total{" + inst_ + ",slot=ural}"], 3);
}

// A textfile that cannot be written costs one log line; the run, its packets
// and its JSON line are not affected. A slot that fails and a run that ends
// in an error are recorded as such.
TEST_F(OpsMetricsTest, UnwritableTextfileFailedSlotAndFailedRun) {
  const std::string ural = inst.Root() + "suppliers/ural/";
  Put(ural + "inv/7001.ahn", InvoiceData("ural_7001.ahn"));
  Put(inst.Root() + "notafolder", "a file where the folder should be");
  AddTextFile(inst.Root() + "notafolder/zavelix.prom");
  const int box = inst.AddMailBox();
  inst.WriteConfig("[ural_Параметры]\nВКЛ=ДА\nНакладная=ВКЛ\nПочтовыйЯщик=" + std::to_string(box) +
                   "\nИсточник=" + ural + "\n[ural_Каталоги]\nНакладная=inv\n[ural_Поставщики]\nural=URAL01\n"
                   "[ural_Отделы]\n3=20\n4=21\n"
                   "[Юнико_Параметры]\nВКЛ=ДА\nНакладная=ВКЛ\nПочтовыйЯщик=" + std::to_string(box) +
                   "\nИсточник=" + inst.Root() + "missing/\n[Юнико_Поставщики]\nuniko=UNIKO1\n");

  RunResult r = inst.Run();
  ASSERT_TRUE(r.Exited()) << r.Describe();
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(FilesIn(inst.Mailbox() + "IN/"), Lines{"000120003_URAL01_7001.SUP"});
  const Lines log = inst.LogLines();
  const auto failed = std::count_if(log.begin(), log.end(), [](const std::string& l) {
    return l.rfind("Файл метрик не записан : ", 0) == 0;
  });
  EXPECT_EQ(failed, 1) << inst.Log();
  // Monitoring that will never see the installation is said where the system journal sees it too.
  EXPECT_NE(r.Err.find("Файл метрик не записан : "), std::string::npos) << r.Err;
  // The line comes before the finish record, which still says the run went well.
  EXPECT_NE(inst.Log().find("finished successful"), std::string::npos);

  std::vector<json> runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["state"], "ok");
  EXPECT_EQ(SlotOf(runs[0], "ural")["packets"], 1);
  const json& uniko = SlotOf(runs[0], "Юнико");
  EXPECT_EQ(uniko["outcome"], "failed");
  EXPECT_EQ(uniko["message"].get<std::string>().rfind("Ошибка загрузки данных. См. Лог : Внешний каталог не существует : ", 0), 0u)
      << uniko["message"];

  // A run that ends early: no configuration file. Its textfile can be
  // written now and carries what the run before tells: the failed slot
  // counts on (this run did not get to it), the last success is that run.
  fs::remove(inst.ConfigFile());
  const std::string ini = inst.Root() + "bin/TivDB.ini";
  WriteFile(ini, zv::ReplaceAll(ReadFile(ini), "notafolder/zavelix.prom", "zavelix.prom\r\nNoSuccessMinutes=120"));
  r = inst.Run();
  ASSERT_TRUE(r.Exited()) << r.Describe();
  runs = Runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1]["state"], "error");
  EXPECT_EQ(runs[1]["message"], "Не найден файл " + inst.ConfigFile());
  for (const json& s : runs[1]["slots"]) EXPECT_EQ(s["outcome"], "not_run") << s.dump();
  std::map<std::string, double> prom = ParsePrometheus(inst.Root() + "zavelix.prom");
  const std::string inst_ = "installation=" + inst.Name();
  EXPECT_EQ(prom["zavelix_run_state{" + inst_ + ",state=error}"], 1);
  EXPECT_EQ(prom["zavelix_slot_failed_runs{" + inst_ + ",slot=Юнико}"], 1);
  EXPECT_EQ(prom["zavelix_slot_failed_runs{" + inst_ + ",slot=ural}"], 0);
  EXPECT_EQ(prom["zavelix_last_success_timestamp_seconds{" + inst_ + "}"],
            zv::RunTimeSeconds(runs[0]["end"].get<std::string>()).value_or(-1));
  EXPECT_EQ(prom["zavelix_no_success_alert_seconds{" + inst_ + "}"], 7200);
}

// The failures of a slot in a row, which the alert "failed three runs in a
// row" reads: each failed run adds one to the count of the run before; a run
// that skips the slot (-TYPE another) neither adds nor breaks the row; a run
// that ends well for it starts again from 0.
TEST_F(OpsMetricsTest, FailedRunsCountOnThroughSkippedRuns) {
  const std::string ural = inst.Root() + "suppliers/ural/";
  fs::create_directories(ural + "inv");
  AddTextFile(inst.Root() + "zavelix.prom");
  const int box = inst.AddMailBox();
  const std::string uniko = "[Юнико_Параметры]\nВКЛ=ДА\nНакладная=ВКЛ\nПочтовыйЯщик=" + std::to_string(box) +
                            "\nИсточник=" + inst.Root() + "missing/\n[Юнико_Поставщики]\nuniko=UNIKO1\n";
  inst.WriteConfig("[ural_Параметры]\nВКЛ=ДА\nНакладная=ВКЛ\nПочтовыйЯщик=" + std::to_string(box) +
                   "\nИсточник=" + ural + "\n[ural_Каталоги]\nНакладная=inv\n[ural_Поставщики]\nural=URAL01\n" + uniko);
  const std::string failedRuns = "zavelix_slot_failed_runs{installation=" + inst.Name() + ",slot=Юнико}";
  const struct {
    const char* Run;
    std::vector<std::string> Args;
    const char* Outcome;
    double FailedRuns;
  } runs[] = {
      {"fails", {}, "failed", 1},
      {"skipped", {"-TYPE", "ural"}, "skipped", 1},
      {"fails again", {}, "failed", 2},
      {"fails a third time", {}, "failed", 3},
      {"its source is back", {}, "done", 0},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.Run);
    if (std::string(run.Outcome) == "done") fs::create_directories(inst.Root() + "missing");
    RunResult r = inst.Run(run.Args);
    ASSERT_TRUE(r.Exited()) << r.Describe();
    EXPECT_EQ(SlotOf(Runs().back(), "Юнико")["outcome"], run.Outcome);
    EXPECT_EQ(ParsePrometheus(inst.Root() + "zavelix.prom")[failedRuns], run.FailedRuns);
  }
}

// A textfile path that names a folder, and one on a full disk: each costs one
// log line, the run and its JSON line are not affected, and no temporary
// file is left behind.
TEST_F(OpsMetricsTest, TextfileOnAFolderOrAFullDiskCostsOneLogLine) {
  const std::string ural = inst.Root() + "suppliers/ural/";
  fs::create_directories(ural + "inv");
  const int box = inst.AddMailBox();
  inst.WriteConfig("[ural_Параметры]\nВКЛ=ДА\nНакладная=ВКЛ\nПочтовыйЯщик=" + std::to_string(box) +
                   "\nИсточник=" + ural + "\n[ural_Каталоги]\nНакладная=inv\n[ural_Поставщики]\nural=URAL01\n");
  const std::string tivDb = ReadFile(inst.Root() + "bin/TivDB.ini");
  const std::string folder = inst.Root() + "metrics-folder/";
  fs::create_directories(folder + "zavelix.prom");
  const std::string full = inst.Root() + "full/";
  FullDisk disk(full);
  ASSERT_TRUE(disk.Mounted()) << disk.Error();
  struct Case {
    const char* Name;
    std::string Path;
    std::string Folder;  // what it holds afterwards is unchanged
  };
  const Case cases[] = {{"the path is a folder", folder + "zavelix.prom", folder}, {"a full disk", full + "zavelix.prom", full}};
  size_t runs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile(inst.Root() + "bin/TivDB.ini", tivDb);
    AddTextFile(c.Path);
    const Lines before = FilesIn(c.Folder);
    const size_t logLines = inst.LogLines().size();
    RunResult r = inst.Run();
    ASSERT_TRUE(r.Exited()) << r.Describe();
    EXPECT_EQ(r.ExitCode, 0);
    const Lines log = inst.LogLines();
    const auto failed = std::count_if(log.begin() + logLines, log.end(), [](const std::string& l) {
      return l.rfind("Файл метрик не записан : ", 0) == 0;
    });
    EXPECT_EQ(failed, 1) << inst.Log();
    EXPECT_EQ(FilesIn(c.Folder), before) << "a temporary file was left";
    const std::vector<json> all = Runs();
    ASSERT_EQ(all.size(), ++runs);
    EXPECT_EQ(all.back()["state"], "ok");
    EXPECT_EQ(SlotOf(all.back(), "ural")["outcome"], "done");
  }
}

}  // namespace
}  // namespace zvtest
