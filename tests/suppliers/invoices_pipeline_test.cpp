// The invoice adapters in a whole slot run from a local supplier folder: the
// file is picked up by the adapter's mask, stored as .SUP, converted, saved
// into the mailbox under the invoice number and filed in Trash; a broken file
// goes to ERR.
#include <gtest/gtest.h>

#include <functional>

#include "common/fileutil.h"
#include "invoices_fixture.h"
#include "suppliers/invoices/pharmcmnd.h"
#include "suppliers/invoices/uniko.h"
#include "suppliers/invoices/ural.h"

namespace zvtest {
namespace {

class InvoicePipelineTest : public InvoiceTest {
protected:
  // A folder slot with one supplier: its invoices lie in <ext>/in.
  zv::TeSysParams Slot(const std::string& supplierSid) {
    zv::TeSysParams p;
    p.Name = "test";
    p.Enabled = true;
    p.AptekaID = "000120003";
    p.SourceType = zv::stDir;
    p.ExtDir = tmp / "ext/";
    p.SupplyDir = "in";
    p.doSupply = true;
    p.LocalDir = tmp / "mbox/";
    p.TmpDir = tmp / "work/";
    p.TrashDir = p.LocalDir + "Trash/";
    p.ErrorDir = p.LocalDir + "ERR/";
    p.Doc = &doc;
    p.Suppliers = std::make_shared<zv::TStringList>(true);
    p.Suppliers->Add("sup=" + supplierSid);
    p.Deps = deps;
    for (auto* list : {&p.PriceLastDT, &p.StatusLastDT, &p.DicLastDT, &p.AutoOrderList, &p.OrderList})
      *list = std::make_shared<zv::TStringList>();
    zv::ForceDirEx(p.ExtDir + "in");
    return p;
  }
};

TEST_F(InvoicePipelineTest, EachAdapterDeliversItsPacketAndFilesTheSource) {
  using Run = std::function<std::string(zv::TeSysParams&)>;
  const struct {
    const char* Name;
    Run DoConvert;
    const char* Source;      // file at the supplier
    const char* Data;        // its content
    const char* Sid;
    const char* Department;  // number=supplier's code
    const char* Packet;      // name in IN
    const char* Expected;
  } cases[] = {
      {"Ural", zv::TdmExchangeBase::DoConvert<zv::TdmUral>, "7001.ahn", "ural_7001.ahn", "URAL01", "3=20",
       "000120003_URAL01_7001.SUP", "ural_7001.xml"},
      {"PharmCmnd", zv::TdmExchangeBase::DoConvert<zv::TdmPharmCmnd>, "123.NKL", "pharmcmnd_123.nkl",
       "PHC77", "4=D05", "000120003_PHC77_ФК-000123.SUP", "pharmcmnd_123.xml"},
      {"Uniko", zv::TdmExchangeBase::DoConvert<zv::TdmUniko>, "382-20.DBF", "uniko_382-20.dbf",
       "UNIKO1", "5=20", "000120003_UNIKO1_УН-5521.SUP", "uniko_382-20.xml"},
  };
  for (const auto& c : cases) {
    deps->Clear();
    deps->Add(c.Department);
    zv::TeSysParams slot = Slot(c.Sid);
    WriteFile(slot.ExtDir + "in/" + c.Source, Data(c.Data));
    WriteFile(slot.ExtDir + "in/broken." + zv::ExtractFileExt(c.Source).substr(1), "");
    WriteFile(slot.ExtDir + "in/other.txt", "not an invoice");

    EXPECT_EQ(c.DoConvert(slot), "") << c.Name << "\n" << Log();
    EXPECT_EQ(ReadFile(slot.LocalDir + "IN/" + c.Packet), Data(c.Expected)) << c.Name;
    EXPECT_TRUE(zv::FileExists(slot.TrashDir + c.Source + ".SUP")) << c.Name;
    EXPECT_TRUE(zv::FileExists(slot.ErrorDir + "broken." + zv::ExtractFileExt(c.Source).substr(1) + ".SUP"))
        << c.Name;
    EXPECT_TRUE(zv::FileExists(slot.ExtDir + "in/other.txt")) << c.Name;
    std::filesystem::remove_all(tmp / "mbox");
    std::filesystem::remove_all(tmp / "ext");
  }
}

}  // namespace
}  // namespace zvtest
