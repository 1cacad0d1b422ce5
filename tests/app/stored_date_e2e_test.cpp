// A stored date of the run state that does not read, met by the real
// program: said with its slot, key and value; a status export that would
// start from it does not run, and the value stays for the operator to mend;
// -check names it.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/e2e_setup.h"
#include "support/tempdir.h"
#include "support/testdb.h"

namespace zvtest {
namespace {

namespace fs = std::filesystem;

class StoredDateE2eTest : public E2eSuite<> {};

// Taken for today, the date lost every status change since the real last export.
TEST_F(StoredDateE2eTest, UnreadableStatusDateStopsTheExportAndStays) {
  E2eInstall inst(*db);
  const std::string source = inst.Root() + "suppliers/lekkupi/";
  fs::create_directories(source + "status");
  inst.WriteConfig("[LEKKUPI.RU_Параметры]\nВКЛ=ДА\nСтатусы=ВКЛ\nПочтовыйЯщик=" + std::to_string(inst.AddMailBox()) +
                   "\nИсточник=" + source + "\n[LEKKUPI.RU_Каталоги]\nСтатусы=status\n"
                   "[LEKKUPI.RU_Поставщики]\nlekkupi=LK01\n[LEKKUPI.RU_Отделы]\n10=A\n"
                   "[LEKKUPI.RU_ДатаВыгрузкиСтатусов]\nlekkupi=вчера\n");
  const std::string stored = "[LEKKUPI.RU_ДатаВыгрузкиСтатусов] lekkupi=вчера";

  RunResult r = inst.Run();
  ASSERT_TRUE(r.Exited()) << r.Describe();
  const std::string log = inst.Log();
  EXPECT_NE(log.find("   LEKKUPI.RU : ВНИМАНИЕ! Сохранённая дата не читается : " + stored), std::string::npos) << log;
  EXPECT_NE(log.find("  ВНИМАНИЕ! ОШИБКА : Сохранённая дата выгрузки статусов не читается : " + stored +
                     ". Статусы не выгружены, дата оставлена без изменений"),
            std::string::npos)
      << log;
  EXPECT_NE(inst.ReadConfig().find("[LEKKUPI.RU_ДатаВыгрузкиСтатусов]\nlekkupi=вчера\n"), std::string::npos)
      << inst.ReadConfig();
  EXPECT_TRUE(FilesIn(source + "status/").empty());

  r = inst.Run({"-check"});
  ASSERT_TRUE(r.Exited()) << r.Describe();
  EXPECT_EQ(r.ExitCode, 1) << r.Out;
  EXPECT_NE(r.Out.find("  LEKKUPI.RU : сохранённая дата " + stored + " : не читается; исправьте её в файле настроек\n"),
            std::string::npos)
      << r.Out;
}

}  // namespace
}  // namespace zvtest
