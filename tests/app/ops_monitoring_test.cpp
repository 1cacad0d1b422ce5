// The alert rules and the dashboard of tools/monitoring, checked with
// Prometheus' own promtool: the rules load, their unit tests (fed the series
// of the program's textfile as node exporter serves it) pass, every query of
// the dashboard parses, and all of them name only series the program writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include "app/run_metrics.h"
#include "support/run_exe.h"
#include "support/tempdir.h"

namespace zvtest {
namespace {

using json = nlohmann::json;

const std::string kMonitoring = std::string(ZV_SOURCE_DIR) + "/tools/monitoring/";
const std::string kRules = kMonitoring + "zavelix-alerts.yml";
const std::string kDashboard = kMonitoring + "zavelix-dashboard.json";
const std::string kRuleTests = std::string(ZV_SOURCE_DIR) + "/tests/app/monitoring/zavelix-alerts.test.yml";
// Labels that the scrape adds to every series of the textfile.
const std::set<std::string> kScrapeLabels = {"instance", "job"};

RunResult Promtool(const std::vector<std::string>& args) {
  RunOptions o;
  o.TimeoutSec = 120;
  RunResult r = RunExe("/usr/bin/promtool", args, o);
  EXPECT_TRUE(r.Exited()) << r.Describe() << " (promtool comes with Debian's package prometheus)";
  return r;
}

// Every series the program writes into its textfile: name -> label names,
// from the text of a record with every slot.
std::map<std::string, std::set<std::string>> ProgramSeries() {
  zv::TRunRecord r;
  r.Installation = "zavelix";
  for (int i = 0; i < zv::eSysCount; ++i) r.Slots[i].Name = std::string(zv::eSysNames[i]);
  std::map<std::string, std::set<std::string>> out;
  const std::regex sample(R"(^([a-z_]+)\{([^}]*)\} )");
  const std::regex label(R"(([a-z_]+)=")");
  std::smatch m;
  std::istringstream text(zv::TRunMetrics::PrometheusText(r));
  for (std::string line; std::getline(text, line);) {
    if (!std::regex_search(line, m, sample)) continue;
    std::set<std::string>& labels = out[m[1]];
    const std::string list = m[2];
    for (auto it = std::sregex_iterator(list.begin(), list.end(), label); it != std::sregex_iterator(); ++it)
      labels.insert((*it)[1]);
  }
  return out;
}

// The zavelix_* names a PromQL expression uses.
std::set<std::string> NamesIn(const std::string& expr) {
  std::set<std::string> names;
  const std::regex name(R"(\bzavelix_[a-z_]+)");
  for (auto it = std::sregex_iterator(expr.begin(), expr.end(), name); it != std::sregex_iterator(); ++it)
    names.insert(it->str());
  return names;
}

json Dashboard() { return json::parse(ReadFile(kDashboard)); }

TEST(OpsMonitoringTest, AlertRulesLoadAndTheirUnitTestsPass) {
  RunResult r = Promtool({"check", "rules", kRules});
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_NE(r.Out.find("SUCCESS: 6 rules found"), std::string::npos) << r.Out;
  r = Promtool({"test", "rules", kRuleTests});
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_NE(r.Out.find("SUCCESS"), std::string::npos) << r.Out;
}

// Each alert of the file is expected to fire somewhere in the unit tests,
// and to stay quiet on the healthy history.
TEST(OpsMonitoringTest, EveryAlertIsTestedFiringAndQuiet) {
  const std::string rules = ReadFile(kRules), tests = ReadFile(kRuleTests);
  const std::regex alert(R"(- alert: (\w+))");
  int alerts = 0;
  for (auto it = std::sregex_iterator(rules.begin(), rules.end(), alert); it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[1];
    ++alerts;
    EXPECT_NE(tests.find("alertname: " + name + "\n        exp_alerts:"), std::string::npos) << name << " never fires";
    EXPECT_NE(tests.find("{eval_time: 3h, alertname: " + name + "}"), std::string::npos)
        << name << " is not checked on the healthy history";
  }
  EXPECT_EQ(alerts, 6);
  // Each waits (`for:`) before it pages and carries a summary in Russian
  // naming the installation and the server, a Russian description of what to
  // do, and a runbook_url.
  int summaries = 0, descriptions = 0, runbooks = 0, waits = 0;
  std::istringstream lines(rules);
  for (std::string l; std::getline(lines, l);) {
    const bool summary =
        l.find("summary: \"Zavelix {{ $labels.installation }} на {{ $labels.instance }}: ") != std::string::npos;
    const bool description = l.find("description: \"") != std::string::npos;
    summaries += summary;
    descriptions += description;
    runbooks += l.find("runbook_url: \"file:///opt/zavelix/README.md#") != std::string::npos;
    waits += std::regex_search(l, std::regex(R"(^\s+for: \d+m$)"));
    EXPECT_EQ(l.find("runbook:"), std::string::npos) << l;
    if (summary || description) {
      EXPECT_NE(l.find("\xD0"), std::string::npos) << "not in Russian: " << l;
    }
  }
  EXPECT_EQ(summaries, alerts);
  EXPECT_EQ(descriptions, alerts);
  EXPECT_EQ(runbooks, alerts);
  EXPECT_EQ(waits, alerts);
}

// The rules, the series of their unit tests and the dashboard's queries name
// only metrics the program writes, with its labels (and the scrape's).
TEST(OpsMonitoringTest, RulesTestsAndDashboardUseTheProgramsSeries) {
  const auto program = ProgramSeries();
  ASSERT_TRUE(program.count("zavelix_slot_orders_held"));
  ASSERT_TRUE(program.count("zavelix_last_success_timestamp_seconds"));
  std::set<std::string> used;
  for (const std::string& n : NamesIn(ReadFile(kRules))) used.insert(n);
  // Kept in a variable: a range over a member of a temporary would outlive it.
  const json dashboard = Dashboard();
  for (const json& p : dashboard["panels"])
    for (const json& t : p["targets"])
      for (const std::string& n : NamesIn(t["expr"].get<std::string>())) used.insert(n);
  for (const std::string& n : used) EXPECT_TRUE(program.count(n)) << n << " is not written by the program";

  const std::string tests = ReadFile(kRuleTests);
  const std::regex series(R"(series: '([a-z_]+)\{([^}]*)\}')");
  const std::regex label(R"(([a-z_]+)=")");
  int count = 0;
  for (auto it = std::sregex_iterator(tests.begin(), tests.end(), series); it != std::sregex_iterator(); ++it) {
    ++count;
    const std::string name = (*it)[1], list = (*it)[2];
    ASSERT_TRUE(program.count(name)) << name << " is not written by the program";
    std::set<std::string> labels;
    for (auto l = std::sregex_iterator(list.begin(), list.end(), label); l != std::sregex_iterator(); ++l)
      if (!kScrapeLabels.count((*l)[1])) labels.insert((*l)[1]);
    EXPECT_EQ(labels, program.at(name)) << name << "{" << list << "}";
  }
  EXPECT_GT(count, 20);
}

// Every query of the dashboard, made a recording rule, passes promtool; the
// JSON has what Grafana's import needs.
TEST(OpsMonitoringTest, DashboardQueriesParseAndTheDashboardImports) {
  const json d = Dashboard();
  EXPECT_EQ(d["uid"], "zavelix");
  EXPECT_FALSE(d["title"].get<std::string>().empty());
  EXPECT_TRUE(d["schemaVersion"].is_number_integer());
  EXPECT_TRUE(d["time"].contains("from"));
  std::set<std::string> variables;
  for (const json& v : d["templating"]["list"]) variables.insert(v["name"].get<std::string>());
  EXPECT_EQ(variables, (std::set<std::string>{"datasource", "instance", "installation"}));

  std::string rules = "groups:\n  - name: dashboard\n    rules:\n";
  std::set<int> ids;
  int queries = 0;
  for (const json& p : d["panels"]) {
    const std::string title = p["title"];
    SCOPED_TRACE(title);
    EXPECT_TRUE(ids.insert(p["id"].get<int>()).second) << "panel ids repeat";
    for (const char* k : {"h", "w", "x", "y"}) EXPECT_TRUE(p["gridPos"][k].is_number_integer()) << k;
    EXPECT_LE(p["gridPos"]["x"].get<int>() + p["gridPos"]["w"].get<int>(), 24);
    EXPECT_FALSE(p["type"].get<std::string>().empty());
    EXPECT_EQ(p["datasource"]["uid"], "${datasource}");
    ASSERT_FALSE(p["targets"].empty());
    for (const json& t : p["targets"]) {
      std::string expr = t["expr"];
      // The variables stand for the servers and installations chosen in the
      // dashboard: one pharmacy of a chain can be looked at alone, and no
      // figure adds servers together.
      EXPECT_NE(expr.find("instance=~\"$instance\",installation=~\"$installation\""), std::string::npos) << expr;
      if (expr.find(" by (") != std::string::npos) {
        EXPECT_NE(expr.find(" by (instance, installation"), std::string::npos) << expr;
      }
      expr = std::regex_replace(expr, std::regex(R"(\$installation)"), "zavelix");
      expr = std::regex_replace(expr, std::regex(R"(\$instance)"), "apt1:9100");
      rules += "      - record: zavelix_dashboard:panel" + std::to_string(p["id"].get<int>()) +
               t["refId"].get<std::string>() + "\n        expr: " + json(expr).dump() + "\n";
      ++queries;
    }
  }
  EXPECT_GE(queries, 12);
  // Totals over a day come from the program's counters.
  for (const char* daily : {"increase(zavelix_slot_documents_fetched_total", "increase(zavelix_slot_documents_err_total",
                            "increase(zavelix_slot_orders_sent_total"})
    EXPECT_NE(rules.find(daily), std::string::npos) << daily;
  TempDir tmp;
  WriteFile(tmp / "dashboard-queries.yml", rules);
  RunResult r = Promtool({"check", "rules", tmp / "dashboard-queries.yml"});
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err << rules;
  EXPECT_NE(r.Out.find("SUCCESS: " + std::to_string(queries) + " rules found"), std::string::npos) << r.Out;
}

}  // namespace
}  // namespace zvtest
