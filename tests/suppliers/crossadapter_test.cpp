// Every conversion of a supplier file fed what it must refuse: the other
// conversions' documents, an exchange packet, an empty file and a truncated
// copy of its own document, each under a name its mask takes. Each such file
// fails alone into ERR with its "не обработан" line, and the good document
// after it in the same run still becomes its packet.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>

#include "common/fileutil.h"
#include "common/text.h"
#include "eapteka_fixture.h"
#include "farmacentr_fixture.h"
#include "invoices_fixture.h"
#include "pcapteka_layouts.h"
#include "support/e2e_setup.h"
#include "support/rar4_writer.h"
#include "support/shared_fixtures.h"
#include "support/zip_writer.h"
#include "suppliers/eapteka/eapteka.h"
#include "suppliers/farmacentr/farmacentr.h"
#include "suppliers/invoices/pharmcmnd.h"
#include "suppliers/invoices/uniko.h"
#include "suppliers/invoices/ural.h"
#include "suppliers/pcapteka/pcapteka.h"

namespace zvtest {
namespace {

namespace fs = std::filesystem;
using zv::TdmExchangeBase;
using SlotRun = std::function<std::string(zv::TeSysParams&)>;
using Lines = std::vector<std::string>;

struct File {
  std::string Name;
  std::string Bytes;
  std::string Filed = {};  // its name in Trash when not the name plus the kind's extension
};
using Files = std::vector<File>;

enum class TKind { Price, Supply, Otkaz };

// One conversion of supplier files.
struct Conversion {
  const char* Name;
  SlotRun DoConvert;
  TKind Kind;
  const char* Sid;
  // The slot's one department entry its document needs, or null. Each slot
  // knows only its own: a PC Apteka invoice has every column eApteka reads and
  // is refused there for its department alone.
  const char* Dep;
  const char* BadName;  // a name its mask takes, sorting before the good document's
  // Its good document first, named as its mask takes, then the files that
  // travel with it.
  std::function<Files(const TempDir&)> Good;
  const char* Packet;    // the good document's packet in IN, as a mask
  int HeaderLines;       // text lines before the first item; 0: cut in half
  const char* FailLine;  // the failure line up to the file's name
  bool Slow;             // converts through the office: fed fewer foreign files
};

const char* const kFileLine = "      файл ";

std::string InvoiceData(const std::string& name) {
  return ReadFile(std::string(ZV_SOURCE_DIR) + "/tests/suppliers/data/invoices/" + name);
}

// The bytes of a table that `write` makes at a path.
std::string Table(const TempDir& tmp, const std::function<void(const std::string&)>& write) {
  const std::string path = tmp / "table-build.dbf";
  write(path);
  std::string bytes = ReadFile(path);
  fs::remove(path);
  return bytes;
}

Files Fixture(const char* as, const char* name) { return {{as, InvoiceData(name)}}; }

Files PCAptekaPrice(const TempDir& tmp) {
  return {{"zprice.dbf", Table(tmp, [](const std::string& p) {
             MakeTable(p, PriceLayout(),
                       {{{"CODEPST", "A-100"}, {"NAME", "Аспирин"}, {"QNTPACK", "10"}, {"QNT", "2"},
                         {"PRICE1", "123,45"}},
                        {{"CODEPST", "B-7"}, {"NAME", "Но-шпа"}, {"QNTPACK", "1"}, {"QNT", "3"}, {"PRICE1", "210"}}});
           })}};
}

Files PCAptekaSupply(const TempDir& tmp) {
  return {{"z-20.dbf", Table(tmp, [](const std::string& p) {
             MakeTable(p, SupplyLayout(),
                       {{{"NDOC", "РН-00123"}, {"DATEDOC", "01.03.2024"}, {"PODRCD", "D20"}, {"CODEPST", "A-100"},
                         {"NAME", "Аспирин"}, {"QNT", "2,5"}, {"PRICE1", "100,5"}, {"PRICE2N", "110,25"},
                         {"NDS", "10"}, {"SUMSNDS", "22,05"}},
                        {{"NDOC", "РН-00123"}, {"PODRCD", "D20"}, {"CODEPST", "B-7"}, {"QNT", "3"}}});
           })}};
}

Files PCAptekaOtkaz(const TempDir& tmp) {
  return {{"z-20.dbf", Table(tmp, [](const std::string& p) {
             MakeTable(p, OtkazLayout(),
                       {{{"NUMZ", "555"}, {"CODEPST", "A-100"}, {"QNT", "3"}, {"QNTO", "1,5"}, {"PRICE", "123,45"}},
                        {{"NUMZ", "555"}, {"CODEPST", "B-7"}, {"QNTO", "2"}}});
           })}};
}

// An invoice with its marking table: the second line's packs carry serial codes.
Files EAptekaSupply(const TempDir& tmp) {
  eapteka::Record marked = eapteka::InvoiceLine("u2");
  marked["CODEPST"] = "12994333";
  return {{"nakl_z.dbf", Table(tmp,
                               [&](const std::string& p) {
                                 eapteka::WriteTable(p, eapteka::InvoiceColumns(),
                                                     {eapteka::InvoiceLine("u1"), marked});
                               })},
          {"kiz_z.dbf", Table(tmp, [](const std::string& p) {
             eapteka::WriteTable(p, eapteka::MarkingColumns(),
                                 {{{"UID", "u2"}, {"SGTIN", eapteka::Sgtin(27)}, {"QRCODE", "01046{x}"}}});
           }),
           "kiz_z.dbf.SKZ"}};
}

Files FarmaCentrSupply(const TempDir& tmp) {
  return {{"z-20.zip", ZipArchive({{"naklad.dbf", NakladTable(tmp, NakladLayout(), NakladLines())}})}};
}

Files FarmaCentrPrice(const TempDir&) { return {{"z-20.rar", Rar4Archive({{"Прайс.xls", PriceSheet("full")}})}}; }

const Conversion kConversions[] = {
    {"Ural", TdmExchangeBase::DoConvert<zv::TdmUral>, TKind::Supply, "URAL01", nullptr, "a.ahn",
     [](const TempDir&) { return Fixture("z-20.ahn", "ural_7001.ahn"); }, "000120003_URAL01_7001.SUP", 3, kFileLine,
     false},
    {"PharmCmnd", TdmExchangeBase::DoConvert<zv::TdmPharmCmnd>, TKind::Supply, "PHC77", nullptr, "a.nkl",
     [](const TempDir&) { return Fixture("z-20.nkl", "pharmcmnd_123.nkl"); }, "000120003_PHC77_ФК-000123.SUP", 1,
     kFileLine, false},
    {"Uniko", TdmExchangeBase::DoConvert<zv::TdmUniko>, TKind::Supply, "UNIKO1", nullptr, "a.dbf",
     [](const TempDir&) { return Fixture("z-20.dbf", "uniko_382-20.dbf"); }, "000120003_UNIKO1_УН-5521.SUP", 0,
     kFileLine, false},
    {"PC Apteka price list", TdmExchangeBase::DoConvert<zv::TdmPCApteka>, TKind::Price, "PCA", nullptr,
     "aprice.dbf", PCAptekaPrice, "000120003_PCA.PLT", 0, kFileLine, false},
    {"PC Apteka invoice", TdmExchangeBase::DoConvert<zv::TdmPCApteka>, TKind::Supply, "PCA", "3=D20", "a.dbf",
     PCAptekaSupply, "000120003_PCA_РН-00123.SUP", 0, kFileLine, false},
    // A refusal packet is named by the minute of its conversion.
    {"PC Apteka refusal", TdmExchangeBase::DoConvert<zv::TdmPCApteka>, TKind::Otkaz, "PCA", nullptr, "a.dbf",
     PCAptekaOtkaz, "000120003_PCA_*.NSP", 0, kFileLine, false},
    {"eApteka", TdmExchangeBase::DoConvert<zv::TdmeApteka>, TKind::Supply, "EAPT", "5=6793", "nakl_a.dbf",
     EAptekaSupply, "000120003_EAPT_Н-101.SUP", 0, "ВНИМАНИЕ! Файл ", false},
    {"FarmaCentr invoice", TdmExchangeBase::DoConvert<zv::TdmFarmaCentr>, TKind::Supply, "FC01", "3=4521", "a.zip",
     FarmaCentrSupply, "000120003_FC01_ФЦ-000123.SUP", 0, kFileLine, false},
    {"FarmaCentr price list", TdmExchangeBase::DoConvert<zv::TdmFarmaCentr>, TKind::Price, "FC01", nullptr, "a.rar",
     FarmaCentrPrice, "000120003_FC01.PLT", 0, kFileLine, true},
};

// The foreign documents a slow conversion is fed besides the packet, the
// empty and the truncated file: every file that is no RAR archive fails when
// the archive is opened, before the office starts, so the other archive kind
// stands for the rest (each run costs an office conversion of the good price
// list, seconds each).
const Lines kFewForeign = {"FarmaCentr invoice"};

// `bytes` with one byte in the middle of the data turned.
std::string Flipped(std::string bytes) {
  bytes[bytes.size() / 2] ^= 0x55;
  return bytes;
}

// Bad input every conversion meets sooner or later: archives with one byte
// turned in their compressed data, ".xls" files that are no spreadsheet,
// every archive made by a real packer and every archive that broke RAR
// readers in the past (the last three when the shared fixtures are there).
// A slow conversion (`all` false) is fed one archive and one ".xls" alone:
// each costs an office conversion of its good document, and its own tests
// take the rest.
std::vector<std::pair<std::string, std::string>> BadInput(bool all) {
  std::string text;
  for (int i = 0; i < 400; ++i) text += "строка " + std::to_string(i) + " накладной и прайс-листа\n";
  std::string noise(20000, '\0');
  uint32_t x = 2463534242u;
  for (char& c : noise) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  const std::string shared = SharedFixtures("rar");
  std::vector<std::pair<std::string, std::string>> out = {
      {".xls of random bytes in a RAR", Rar4Archive({{"price.xls", noise}})}};
  if (!shared.empty())
    out.emplace_back("compressed RAR with a turned byte", Flipped(ReadFile(shared + "rar5_compressed.rar")));
  if (!all) return out;
  out.emplace_back("ZIP with a turned byte", Flipped(ZipArchive({{"naklad.dbf", text}, {"price.xls", text}})));
  out.emplace_back(".xls of plain text in a RAR", Rar4Archive({{"price.xls", text}}));
  out.emplace_back(".xls of zero bytes in a RAR", Rar4Archive({{"price.xls", ""}}));
  if (shared.empty()) return out;
  for (const std::string sub : {"", "malformed/"})
    for (const auto& e : fs::directory_iterator(shared + sub)) {
      const std::string name = e.path().filename().string();
      if (!e.is_regular_file() || !name.ends_with(".rar")) continue;
      out.emplace_back(sub + name, ReadFile(e.path()));
    }
  return out;
}

const char* KindExt(TKind k) { return k == TKind::Price ? ".PLT" : k == TKind::Supply ? ".SUP" : ".NSP"; }

// The document cut before its first item (a text format cannot tell a cut
// inside its items from a short invoice), or a table or archive cut in half.
std::string Truncated(const std::string& doc, int headerLines) {
  if (headerLines == 0) return doc.substr(0, doc.size() / 2);
  size_t end = 0;
  for (int i = 0; i < headerLines; ++i) end = doc.find('\n', end) + 1;
  return doc.substr(0, end);
}

class CrossAdapterTest : public InvoiceTest {
protected:
  // A folder slot whose files of `c`'s kind lie in <ext>/in.
  zv::TeSysParams SlotFor(const Conversion& c) {
    zv::TeSysParams p = FolderSlot("test", c.Sid);
    p.Deps = std::make_shared<zv::TStringList>();
    if (c.Dep) p.Deps->Add(c.Dep);
    switch (c.Kind) {
      case TKind::Price: p.PriceDir = "in"; p.doPrice = true; break;
      case TKind::Supply: p.SupplyDir = "in"; p.doSupply = true; break;
      case TKind::Otkaz: p.OtkazDir = "in"; p.doOtkaz = true; break;
    }
    zv::ForceDirEx(p.ExtDir + "in");
    return p;
  }
};

TEST_F(CrossAdapterTest, EachForeignOrBrokenFileFailsAloneAndTheNextGoodOneConverts) {
  if (SharedFixtures("rar").empty())
    std::cout << "[ SKIPPED  ] real-packer archives: no ../shared/fixtures/rar beside the repository\n";
  std::vector<Files> goods;
  for (const Conversion& c : kConversions) goods.push_back(c.Good(tmp));
  const std::string packet = ReadFile(std::string(ZV_SOURCE_DIR) + "/tests/exchange/data/000120003_7001_1245.SUP");

  for (size_t i = 0; i < std::size(kConversions); ++i) {
    const Conversion& c = kConversions[i];
    const Files& own = goods[i];
    // What this conversion must refuse, by name.
    std::vector<std::pair<std::string, std::string>> foreign;
    for (size_t j = 0; j < std::size(kConversions); ++j) {
      const bool few = std::find(kFewForeign.begin(), kFewForeign.end(), kConversions[j].Name) != kFewForeign.end();
      if (j != i && (!c.Slow || few)) foreign.emplace_back(kConversions[j].Name, goods[j][0].Bytes);
    }
    foreign.emplace_back("packet", packet);
    foreign.emplace_back("empty", "");
    foreign.emplace_back("truncated", Truncated(own[0].Bytes, c.HeaderLines));
    for (auto& b : BadInput(!c.Slow)) foreign.push_back(std::move(b));

    const std::string ext = KindExt(c.Kind);
    const std::string bad = c.BadName + ext;
    Lines trash;
    if (c.Kind != TKind::Otkaz)  // a converted refusal is dropped, not kept
      for (const File& f : own) trash.push_back(f.Filed.empty() ? f.Name + ext : f.Filed);
    std::sort(trash.begin(), trash.end());

    for (const auto& [what, bytes] : foreign) {
      SCOPED_TRACE(std::string(c.Name) + " fed " + what);
      for (const char* d : {"mbox", "ext", "work"}) fs::remove_all(tmp / d);
      zv::TeSysParams slot = SlotFor(c);
      WriteFile(slot.ExtDir + "in/" + c.BadName, bytes);
      for (const File& f : own) WriteFile(slot.ExtDir + "in/" + f.Name, f.Bytes);

      const size_t logFrom = Log().size();
      EXPECT_EQ(c.DoConvert(slot), "") << Log();
      const std::string log = Log().substr(logFrom);

      const Lines in = FilesIn(slot.LocalDir + "IN/");
      EXPECT_TRUE(in.size() == 1 && zv::MatchesMask(in[0], c.Packet)) << testing::PrintToString(in) << log;
      EXPECT_EQ(FilesIn(slot.ErrorDir), Lines{bad});
      EXPECT_EQ(FilesIn(slot.TrashDir), trash);
      EXPECT_NE(log.find(c.FailLine + bad + " не обработан : "), std::string::npos) << log;
      EXPECT_EQ(FilesIn(slot.ExtDir + "in/"), Lines{});
      EXPECT_EQ(FilesIn(slot.TmpDir + c.Sid), Lines{});  // nothing left behind either
    }
  }
}

}  // namespace
}  // namespace zvtest
