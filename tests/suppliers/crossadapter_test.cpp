// Every adapter fed what it must refuse: the other adapters' documents, an
// exchange packet, an empty file and a truncated copy of its own document,
// each under a name its mask takes. Each such file fails alone into ERR with
// its "не обработан" line, and the good document after it in the same run
// still becomes its packet.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "common/fileutil.h"
#include "invoices_fixture.h"
#include "support/e2e_setup.h"
#include "suppliers/invoices/pharmcmnd.h"
#include "suppliers/invoices/uniko.h"
#include "suppliers/invoices/ural.h"

namespace zvtest {
namespace {

using SlotRun = std::function<std::string(zv::TeSysParams&)>;
using Lines = std::vector<std::string>;

struct Adapter {
  const char* Name;
  SlotRun DoConvert;
  const char* Ext;      // extension its mask takes
  const char* Fixture;  // its own good document
  const char* Sid;
  const char* Packet;   // the good document's packet in IN
  int HeaderLines;      // text lines before the first item; 0 for tables
};

// The document cut before its first item (a text format cannot tell a cut
// inside its items from a short invoice), or a table cut in half.
std::string Truncated(const std::string& doc, int headerLines) {
  if (headerLines == 0) return doc.substr(0, doc.size() / 2);
  size_t end = 0;
  for (int i = 0; i < headerLines; ++i) end = doc.find('\n', end) + 1;
  return doc.substr(0, end);
}

const Adapter kAdapters[] = {
    {"Ural", zv::TdmExchangeBase::DoConvert<zv::TdmUral>, ".ahn", "ural_7001.ahn", "URAL01",
     "000120003_URAL01_7001.SUP", 3},
    {"PharmCmnd", zv::TdmExchangeBase::DoConvert<zv::TdmPharmCmnd>, ".nkl", "pharmcmnd_123.nkl", "PHC77",
     "000120003_PHC77_ФК-000123.SUP", 1},
    {"Uniko", zv::TdmExchangeBase::DoConvert<zv::TdmUniko>, ".dbf", "uniko_382-20.dbf", "UNIKO1",
     "000120003_UNIKO1_УН-5521.SUP", 0},
};

using CrossAdapterTest = InvoiceTest;

TEST_F(CrossAdapterTest, EachForeignOrBrokenFileFailsAloneAndTheNextGoodOneConverts) {
  for (const Adapter& a : kAdapters) {
    // What this adapter must refuse, by name: the other adapters' documents,
    // a packet, an empty file and its own document cut in half.
    std::vector<std::pair<std::string, std::string>> foreign;
    for (const Adapter& other : kAdapters)
      if (&other != &a) foreign.emplace_back(other.Name, Data(other.Fixture));
    foreign.emplace_back("packet", ReadFile(std::string(ZV_SOURCE_DIR) + "/tests/exchange/data/000120003_7001_1245.SUP"));
    foreign.emplace_back("empty", "");
    const std::string own = Data(a.Fixture);
    foreign.emplace_back("truncated", Truncated(own, a.HeaderLines));

    for (const auto& [what, bytes] : foreign) {
      SCOPED_TRACE(std::string(a.Name) + " fed " + what);
      std::filesystem::remove_all(tmp / "mbox");
      std::filesystem::remove_all(tmp / "ext");
      std::filesystem::remove_all(tmp / "work");
      zv::TeSysParams slot = Slot(a.Sid);
      const std::string bad = std::string("a") + a.Ext;
      WriteFile(slot.ExtDir + "in/" + bad, bytes);
      WriteFile(slot.ExtDir + "in/z-20" + std::string(a.Ext), own);

      const size_t logFrom = Log().size();
      EXPECT_EQ(a.DoConvert(slot), "") << Log();
      const std::string log = Log().substr(logFrom);

      EXPECT_EQ(FilesIn(slot.LocalDir + "IN/"), Lines{a.Packet}) << log;
      EXPECT_EQ(FilesIn(slot.ErrorDir), Lines{bad + ".SUP"});
      EXPECT_EQ(FilesIn(slot.TrashDir), Lines{"z-20" + std::string(a.Ext) + ".SUP"});
      EXPECT_NE(log.find("файл " + bad + ".SUP не обработан : "), std::string::npos) << log;
      EXPECT_EQ(FilesIn(slot.ExtDir + "in/"), Lines{});
    }
  }
}

}  // namespace
}  // namespace zvtest
