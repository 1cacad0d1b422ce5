// The FarmaCentr price lists run by the real program from a supplier folder:
// what is no price list (a file the office opens as some text, an archive
// without a spreadsheet, a damaged, hostile or unreadable archive) goes to ERR
// with its reason; of the real price lists the newest is the one left in IN.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "common/fileutil.h"
#include "common/formats.h"
#include "common/text.h"
#include "farmacentr_fixture.h"
#include "support/e2e_setup.h"
#include "support/log_text.h"
#include "support/rar4_writer.h"
#include "support/shared_fixtures.h"
#include "support/tempdir.h"
#include "support/testdb.h"

namespace zvtest {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

class FarmaCentrE2eTest : public E2eSuite<> {
protected:
  // A price archive in the supplier's folder, with the supplier's file time.
  static void PutPrice(const std::string& path, const std::string& bytes, zv::TDateTime time) {
    WriteFile(path, bytes);
    ASSERT_TRUE(zv::SetFileDateTime(path, time)) << path;
  }
  static std::string Config(int box, const std::string& source) {
    return "[FarmCentr_Параметры]\nВКЛ=ДА\nПрайсЛист=ВКЛ\nПочтовыйЯщик=" + std::to_string(box) + "\nИсточник=" +
           source + "\n[FarmCentr_Каталоги]\nПрайсЛист=price\n[FarmCentr_Поставщики]\nfarmacentr=7004\n"
           "[FarmCentr_ДатаПрайсЛиста]\nfarmacentr=01.01.2020\n";
  }
  // The reason logged for a file that was not converted.
  static std::string Reason(const std::string& log, const std::string& file) {
    const std::string head = "      файл " + file + " не обработан : ";
    const size_t at = log.find(head);
    if (at == std::string::npos) return "(no failure line)";
    const size_t end = log.find_first_of("\r\n", at);
    return log.substr(at + head.size(), end - at - head.size());
  }
};

// Random bytes named price.xls gave a packet of garbage items; an archive the
// reader refused said only " Архив повреждён".
TEST_F(FarmaCentrE2eTest, WhatIsNoPriceListGoesToErrWithItsReason) {
  E2eInstall inst(*db);
  const std::string source = inst.Root() + "suppliers/farmacentr/";
  const zv::TDateTime t = zv::EncodeDateTime(2024, 3, 15, 10, 0, 0);
  std::string noise(20000, '\0');
  uint32_t x = 88172645u;
  for (char& c : noise) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  struct Bad {
    std::string Name;
    std::string Bytes;
    std::string Reason;  // the start of the logged reason
  };
  std::vector<Bad> bad = {
      {"a_noise.rar", Rar4Archive({{"price.xls", noise}}), " В прайс-листе нет столбца \"iD_GOODS\" (код товара)"},
      {"b_text.rar", Rar4Archive({{"price.xls", "просто текст\nещё строка, с запятой\n"}}),
       " В прайс-листе нет столбца \"iD_GOODS\" (код товара)"},
  };
  const std::string shared = SharedFixtures("rar");
  if (!shared.empty()) {
    const std::vector<Bad> real = {
        // Read whole (compressed, solid RAR 5), but it holds no spreadsheet.
        {"c_solid.rar", ReadFile(shared + "rar5_solid.rar"), " В архиве нет файлов Прайс-листов"},
        {"d_link.rar", ReadFile(shared + "rar4_with_symlink.rar"),
         " Архив повреждён : Элемент архива \"testlink\" является ссылкой"},
        {"e_locked.rar", ReadFile(shared + "rar5_encrypted.rar"),
         " Архив повреждён : Элемент архива \"b.txt\" защищён паролем"},
        // A valid archive this libarchive decodes wrongly: never a partial price list.
        {"f_ppmd.rar", ReadFile(shared + "rar4_ppmd_241MB.rar"),
         " Архив повреждён : Элемент архива \"ppmd_lzss_conversion_test.txt\" не читается: "},
        {"g_malformed.rar", ReadFile(shared + "malformed/rar5_bad_tables.rar"), " Архив повреждён : "},
    };
    bad.insert(bad.end(), real.begin(), real.end());
  } else {
    std::cout << "[ SKIPPED  ] real-packer archives: no ../shared/fixtures/rar beside the repository\n";
  }
  for (const Bad& b : bad) PutPrice(source + "price/" + b.Name, b.Bytes, t);
  PutPrice(source + "price/z_good.rar", Rar4Archive({{"Прайс.xls", PriceSheet("full")}}), t);
  inst.WriteConfig(Config(inst.AddMailBox(), source));

  RunResult r = inst.Run();
  ASSERT_TRUE(r.Exited()) << r.Describe();
  const std::string log = inst.Log();
  SCOPED_TRACE(log);

  EXPECT_EQ(FilesIn(inst.Mailbox() + "IN/"), Lines{"000120003_7004.PLT"});
  const std::string packet = zv::Cp1251ToUtf8(ReadFile(inst.Mailbox() + "IN/000120003_7004.PLT"));
  EXPECT_NE(packet.find("<CODE>A100</CODE>"), std::string::npos) << packet;
  EXPECT_EQ(FilesIn(inst.Mailbox() + "Trash/"), Lines{"z_good.rar.PLT"});
  Lines err;
  for (const Bad& b : bad) {
    err.push_back(b.Name + ".PLT");
    EXPECT_TRUE(Reason(log, b.Name + ".PLT").starts_with(b.Reason)) << b.Name << ": " << Reason(log, b.Name + ".PLT");
  }
  EXPECT_EQ(FilesIn(inst.Mailbox() + "ERR/"), err);
  EXPECT_TRUE(FilesIn(source + "price/").empty());
}

// Two price lists of the supplier in one run: IN keeps the newest by the
// supplier's file time, though its name comes first; both go to Trash.
TEST_F(FarmaCentrE2eTest, TheNewestOfTwoPriceListsIsLeftInIn) {
  E2eInstall inst(*db);
  const std::string source = inst.Root() + "suppliers/farmacentr/";
  PutPrice(source + "price/a_new.rar", Rar4Archive({{"Прайс.xls", PriceSheet("full")}}),
           zv::EncodeDateTime(2024, 3, 16, 10, 0, 0));
  PutPrice(source + "price/b_old.rar", Rar4Archive({{"Прайс.xls", PriceSheet("lacking")}}),
           zv::EncodeDateTime(2024, 3, 15, 10, 0, 0));
  inst.WriteConfig(Config(inst.AddMailBox(), source));

  RunResult r = inst.Run();
  ASSERT_TRUE(r.Exited()) << r.Describe();
  SCOPED_TRACE(inst.Log());

  EXPECT_EQ(FilesIn(inst.Mailbox() + "IN/"), Lines{"000120003_7004.PLT"});
  const std::string packet = zv::Cp1251ToUtf8(ReadFile(inst.Mailbox() + "IN/000120003_7004.PLT"));
  EXPECT_NE(packet.find("<PRICELIST DATE=\"16.03.2024 10:00:00\""), std::string::npos) << packet;
  EXPECT_NE(packet.find("<CODE>A100</CODE>"), std::string::npos) << packet;
  EXPECT_EQ(FilesIn(inst.Mailbox() + "Trash/"), (Lines{"a_new.rar.PLT", "b_old.rar.PLT"}));
}

}  // namespace
}  // namespace zvtest
