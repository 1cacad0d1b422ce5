// An idle run of the real program: all eight slots switched on, nothing to
// fetch, convert or send (empty supplier folders, an empty OUT folder, a
// marketplace that knows the pharmacy and has no documents). Prints the
// whole-process wall time of each run and their median, beside two floors
// measured the same way:
//   - "--version": a process with the program's libraries that does nothing;
//   - "one opening": a process with the same libraries that opens the
//     database once with the embedded engine, reads one value and closes it,
//     which every run must do.
// Other builds of the program given after the number of runs take turns with
// the built one in every round, so that a busy machine weighs on all alike.
//
//   bench_idle_run_bench [runs [program...]]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/db/database.h"
#include "common/db/query.h"
#include "support/e2e_setup.h"
#include "support/fake_marketplace.h"
#include "support/run_exe.h"
#include "support/testdb.h"

namespace {

namespace fs = std::filesystem;
using zvtest::RunResult;

constexpr const char* kOpenOnce = "--open-once";

// The child of the "one opening" floor: attach, one query, detach.
int OpenOnce(const char* dbPath) {
  zv::TIBCConnection c;
  c.Server = "";
  c.Database = dbPath;
  c.UserName = "SYSDBA";
  zv::TIBCTransaction tr(c, "trRead", zv::TIsolation::ReadCommitted, true);
  c.DefaultTransaction = &tr;
  c.Open();
  zv::TIBCQueryEx q(&c, &tr, "qrPred", "select sysverno from organization");
  q.Open();
  const bool found = !q.Eof();
  q.Close();
  c.Close();
  return found ? 0 : 1;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Wall time of one run of a program, which must end well.
double Seconds(const std::string& exe, const std::vector<std::string>& args, const zvtest::RunOptions& options) {
  const auto t0 = std::chrono::steady_clock::now();
  RunResult r = zvtest::RunExe(exe, args, options);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!r.Exited() || r.ExitCode != 0) {
    std::fprintf(stderr, "%s ended badly: %s\n%s\n", exe.c_str(), r.Describe().c_str(), r.Err.c_str());
    std::exit(1);
  }
  return s;
}

// Wall time of each of `runs` runs of a program (one more first, not counted).
std::vector<double> Times(int runs, const std::string& exe, const std::vector<std::string>& args,
                          const zvtest::RunOptions& options) {
  std::vector<double> out;
  for (int i = 0; i <= runs; ++i) {
    const double s = Seconds(exe, args, options);
    if (i > 0) out.push_back(s);
  }
  return out;
}

void Print(const std::string& what, const std::vector<double>& t) {
  std::printf("%-40s median %6.1f ms  (", what.c_str(), Median(t) * 1e3);
  for (double s : t) std::printf(" %.0f", s * 1e3);
  std::printf(" )\n");
}

// A slot switched on with some document kinds, reading an empty folder.
std::string Slot(const std::string& name, const std::string& source, int box,
                 const std::vector<std::string>& kinds, const std::string& statusDir = "") {
  std::string t = "[" + name + "_Параметры]\nВКЛ=ДА\n";
  for (const std::string& k : kinds) t += k + "=ВКЛ\n";
  t += "ПочтовыйЯщик=" + std::to_string(box) + "\nИсточник=" + source + "\n";
  t += "[" + name + "_Каталоги]\n";
  if (!statusDir.empty()) t += "Статусы=" + statusDir + "\n";
  t += "[" + name + "_Поставщики]\nsupplier=IDLE01\n";
  t += "[" + name + "_Отделы]\n1=1\n\n";
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], kOpenOnce) == 0) return OpenOnce(argv[2]);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  std::vector<std::string> programs = {ZV_EXE};
  for (int i = 2; i < argc; ++i) programs.push_back(fs::absolute(argv[i]).string());

  zvtest::TestDb db;
  db.AddOrganization(12, 3, true);
  db.Exec("insert into NODES (NODE_ID, NODE_NAME) values (3, 'Аптека')");
  db.Exec("insert into FIRMS (FIRM_ID, NAME, INN) values (1, 'ООО Аптека', '6658123456')");
  db.Exec("insert into DEPARTMENT (DEP_ID, NODE_ID, FIRM_ID, NAME) values (1, 3, 1, 'Зал')");
  db.AddPartner(501, "ФАРМЗАКАЗ501", 5446, 2);
  // The marketplace's process must not inherit the fixture's open database.
  db.Disconnect();
  const nlohmann::json stores = {
      {"count", 1},
      {"next", nullptr},
      {"results",
       {{{"store_id", 9003}, {"inn", "6658123456"}, {"distributors", {{{"distributor_id", 501}, {"distributor_name", "Альфа"}}}}}}}};
  zvtest::FakeMarketplace market(
      {{"rules", {zvtest::FakeMarketplace::Rule("GET", "/stores/?page_size=500", {zvtest::FakeMarketplace::Json(stores)})}}},
      false);
  zvtest::E2eInstall inst(db);
  const int box = inst.AddMailBox();
  fs::create_directories(inst.Mailbox() + "OUT");
  auto folder = [&](const std::string& name) {
    const std::string dir = inst.Root() + "suppliers/" + name + "/";
    fs::create_directories(dir + "status");
    return dir;
  };
  inst.WriteConfig(Slot("pcApteka", folder("pcapteka"), box, {"ПрайсЛист", "Накладная", "Отказ", "Заявка"}) +
                   Slot("eApteka", folder("eapteka"), box, {"Накладная", "Статусы"}, "status") +
                   Slot("ural", folder("ural"), box, {"Накладная", "ПрайсЛист", "Заявка"}) +
                   Slot("FarmCentr", folder("farmacentr"), box, {"ПрайсЛист", "Накладная"}) +
                   Slot("PharmCmnd", folder("pharmcmnd"), box, {"Накладная", "Заявка"}) +
                   Slot("Юнико", folder("uniko"), box, {"Накладная", "Заявка"}) +
                   Slot("LEKKUPI.RU", folder("lekkupi"), box, {"Статусы"}, "status") +
                   "[ФармЗаказ_Параметры]\nВКЛ=ДА\nЗаявка=ВКЛ\nПочтовыйЯщик=" + std::to_string(box) +
                   "\nИсточник=API#" + market.BaseUrl() + "#Токен=idle-token\n"
                   "[ФармЗаказ_Поставщики]\nАльфа=ФАРМЗАКАЗ501\n[ФармЗаказ_Отделы]\n3=9003\n");
  db.Disconnect();

  zvtest::RunOptions options;
  options.TimeoutSec = 120;
  // The installation's program is a link: each round points it at each build in turn.
  auto use = [&](const std::string& program) {
    fs::remove(inst.Exe());
    fs::create_symlink(program, inst.Exe());
  };
  std::vector<std::vector<double>> idle(programs.size());
  for (int round = 0; round <= runs; ++round)
    for (size_t k = 0; k < programs.size(); ++k) {
      use(programs[k]);
      const double s = Seconds(inst.Exe(), {}, options);
      if (round > 0) idle[k].push_back(s);
    }
  const std::string log = inst.Log();
  if (log.find("ОШИБКА") != std::string::npos || log.find("Ошибка") != std::string::npos) {
    std::fprintf(stderr, "an idle run reported an error:\n%s\n", log.c_str());
    return 1;
  }
  use(programs[0]);
  const std::vector<double> version = Times(runs, inst.Exe(), {"--version"}, options);
  const std::vector<double> once =
      Times(runs, fs::read_symlink("/proc/self/exe").string(), {kOpenOnce, db.DbPath()}, options);

  std::printf("Idle run of all eight slots, whole process, %d runs:\n", runs);
  for (size_t k = 0; k < programs.size(); ++k) Print("idle run: " + programs[k], idle[k]);
  Print("floor: --version", version);
  Print("floor: one opening of the database", once);
  return 0;
}
