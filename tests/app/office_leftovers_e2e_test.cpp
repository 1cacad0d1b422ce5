// The conversion folders of LibreOffice ("zv-office-*") that a killed run
// leaves in the temporary folder: the next run removes those whose run has
// ended and that no office still running names, and keeps the others.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>

#include "common/text.h"
#include "support/e2e_setup.h"
#include "support/rar4_writer.h"
#include "support/run_exe.h"
#include "support/tempdir.h"
#include "support/testdb.h"

namespace zvtest {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

class OfficeLeftoversE2eTest : public E2eSuite<> {
protected:
  // The conversion folders in `dir`.
  static Lines Leftovers(const std::string& dir) {
    Lines out;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.is_directory() && e.path().filename().string().starts_with("zv-office-"))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Waits, as long as a slow machine may need, for `done`.
  static bool Eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 1200; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
  }
  // The start of this process as the program names owners: field 22 of its stat line.
  static std::string OwnStart() {
    const std::string stat = ReadFile("/proc/self/stat");
    const std::vector<std::string> f = zv::SplitNonEmpty(stat.substr(stat.rfind(')') + 1), ' ');
    return f.at(19);
  }
};

TEST_F(OfficeLeftoversE2eTest, AKilledRunsFolderIsRemovedOnceItsOfficeHasEnded) {
  E2eInstall inst(*db);
  TempDir tmp, bin;
  // An office that never finishes; it tells where it runs.
  WriteFile(bin / "soffice", "#!/bin/sh\necho $$ > " + tmp / "office.pid.tmp" + " && mv " + tmp / "office.pid.tmp" +
                                 " " + tmp / "office.pid" + "\nsleep 600\n");
  fs::permissions(bin / "soffice", fs::perms::owner_all);
  const std::string source = inst.Root() + "suppliers/farmacentr/";
  WriteFile(source + "price/p.rar", Rar4Archive({{"p.xls", "sheet"}}));
  inst.WriteConfig("[FarmCentr_Параметры]\nВКЛ=ДА\nПрайсЛист=ВКЛ\nПочтовыйЯщик=" + std::to_string(inst.AddMailBox()) +
                   "\nИсточник=" + source + "\n[FarmCentr_Каталоги]\nПрайсЛист=price\n"
                   "[FarmCentr_Поставщики]\nfarmacentr=7004\n[FarmCentr_ДатаПрайсЛиста]\nfarmacentr=01.01.2020\n");
  db->Disconnect();

  RunOptions withFakeOffice;
  withFakeOffice.Env = {{"TMPDIR", tmp.Path()}, {"PATH", bin.Path() + ":" + ::getenv("PATH")}};
  ChildProcess run(inst.Exe(), {}, withFakeOffice);
  ASSERT_TRUE(Eventually([&] { return fs::exists(tmp / "office.pid"); })) << "the office did not start";
  run.Kill(SIGKILL);
  run.Wait();
  const pid_t office = static_cast<pid_t>(std::stol(ReadFile(tmp / "office.pid")));
  const Lines left = Leftovers(tmp.Path());
  ASSERT_EQ(left.size(), 1u) << ::testing::PrintToString(left);
  const std::string killed = left[0];
  // Folders of a run still living (this process), of one long gone and of
  // a version that did not name its runs.
  const std::string living = "zv-office-" + std::to_string(::getpid()) + "-" + OwnStart() + "-live01";
  fs::create_directories(tmp / (living + "/profile"));
  fs::create_directories(tmp / "zv-office-1-1-gone01/profile");
  WriteFile(tmp / "zv-office-1-1-gone01/profile/registrymodifications.xcu", std::string(1000, 'x'));
  fs::create_directories(tmp / "zv-office-Ab12Cd");

  // The office of the killed run still works in its folder.
  RunOptions plain;
  plain.Env = {{"TMPDIR", tmp.Path()}};
  RunResult r = RunExe(inst.Exe(), {"-TYPE", "ural"}, plain);
  ASSERT_TRUE(r.Exited()) << r.Describe();
  Lines kept = {killed, living};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(Leftovers(tmp.Path()), kept) << inst.Log();
  EXPECT_NE(inst.Log().find("Удалено временных каталогов LibreOffice прерванных запусков : 2"), std::string::npos)
      << inst.Log();

  ::kill(-office, SIGKILL);
  ASSERT_TRUE(Eventually([&] { return ::kill(office, 0) != 0; })) << "the office did not end";
  r = RunExe(inst.Exe(), {"-TYPE", "ural"}, plain);
  ASSERT_TRUE(r.Exited()) << r.Describe();
  EXPECT_EQ(Leftovers(tmp.Path()), Lines{living});
  EXPECT_NE(inst.Log().find("Удалено временных каталогов LibreOffice прерванных запусков : 1"), std::string::npos)
      << inst.Log();
}

}  // namespace
}  // namespace zvtest
