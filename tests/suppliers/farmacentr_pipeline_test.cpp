// The FarmaCentr slot in a whole run from a local supplier folder: price and
// invoice archives become packets in IN with their sources in Trash; a
// damaged archive, a RAR archive named as an invoice and every refusal text
// end in ERR; the working folder of the archives is gone afterwards.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/fileutil.h"
#include "farmacentr_fixture.h"
#include "invoices_fixture.h"
#include "suppliers/farmacentr/farmacentr.h"
#include "support/e2e_setup.h"
#include "support/rar4_writer.h"
#include "support/zip_writer.h"

namespace zvtest {
namespace {

namespace fs = std::filesystem;

class FarmaCentrPipelineTest : public InvoiceTest {};

TEST_F(FarmaCentrPipelineTest, ArchivesBecomePacketsAndWhatFailsGoesToErr) {
  deps->Add("3=4521");
  zv::TeSysParams p = FolderSlot("FarmCentr", "FC01");
  p.PriceDir = "price";
  p.SupplyDir = "in";
  p.OtkazDir = "otkaz";
  p.doPrice = p.doSupply = p.doOtkaz = true;

  std::string damaged = Rar4Archive({{"p.xls", std::string(3000, 'd')}});
  damaged[damaged.size() - 1000] ^= 1;
  WriteFile(p.ExtDir + "price/bad.rar", damaged);
  WriteFile(p.ExtDir + "price/price.rar", Rar4Archive({{"Прайс.xls", PriceSheet("full")}}));
  WriteFile(p.ExtDir + "in/4521_123.zip",
            ZipArchive({{"naklad.dbf", NakladTable(tmp, NakladLayout(), NakladLines())}}));
  WriteFile(p.ExtDir + "in/naklad.zip", Rar4Archive({{"naklad.dbf", "x"}}));
  WriteFile(p.ExtDir + "otkaz/Отказ_12.txt", "refused lines");
  // Left by an interrupted run: must not be taken for a supplier's folder.
  WriteFile(p.TmpDir + "archiv/stale.PLT", "stale");

  EXPECT_EQ(zv::TdmExchangeBase::DoConvert<zv::TdmFarmaCentr>(p), "") << Log();

  EXPECT_EQ(FilesIn(p.LocalDir + "IN/"),
            (std::vector<std::string>{"000120003_FC01.PLT", "000120003_FC01_ФЦ-000123.SUP"}));
  EXPECT_EQ(FilesIn(p.TrashDir), (std::vector<std::string>{"4521_123.zip.SUP", "price.rar.PLT"}));
  EXPECT_EQ(FilesIn(p.ErrorDir), (std::vector<std::string>{"bad.rar.PLT", "naklad.zip.SUP", "Отказ_12.txt.NSP"}));
  EXPECT_FALSE(fs::exists(p.TmpDir + "archiv"));
  const std::string log = Log();
  EXPECT_EQ(log.find("Поставщик archiv"), std::string::npos) << log;
  EXPECT_NE(log.find("      файл bad.rar.PLT не обработан :  Архив повреждён : Ошибка CRC данных элемента \"p.xls\"\n"), std::string::npos) << log;
  EXPECT_NE(log.find("      файл naklad.zip.SUP не обработан :  В архиве отсутствует спецификация накладной\n"),
            std::string::npos)
      << log;
  // Every source has left the supplier's folder.
  for (const char* kind : {"price/", "in/", "otkaz/"}) EXPECT_EQ(FilesIn(p.ExtDir + kind), std::vector<std::string>{});
}

}  // namespace
}  // namespace zvtest
