/*
 * Tests for the array of per-supplier parameter slots and two helpers. InitSysParams gives each
 * slot its fixed name, fresh empty string lists and the shared XML document and ftp pointer, and
 * resets every other field, even on a slot already in use. A copied slot shares its list pointers,
 * document and ftp with the original but keeps its own strings, so a copy handed back by
 * assignment carries both. FreeSysParams drops the slots' lists while copies keep theirs alive.
 * ClearIniSection and PrepareExtractString are checked on their own.
 */
#include "exchange/sysparams.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <set>
#include <vector>

#include "common/inifile.h"
#include "support/tempdir.h"

namespace {

using namespace zv;

// The eight list pointers of a slot; the 8 * eSysCount count checked below matches the eight
// entries here.
std::vector<TStringListPtr> Lists(const TeSysParams& p) {
  return {p.Suppliers, p.Deps, p.PriceLastDT, p.StatusLastDT, p.StatusRetry, p.DicLastDT, p.AutoOrderList, p.OrderList};
}

class SysParamsTest : public ::testing::Test {
protected:
  pugi::xml_document FDoc;
  char FFtpStandIn = 0;  // only its address is handed around
  // Never dereferenced here: it is only compared by address with each slot's ftp.
  TFtpWinInet* FFtp = reinterpret_cast<TFtpWinInet*>(&FFtpStandIn);
  TAParams FParams;

  // Runs before each test, so every test starts from freshly initialised slots.
  void SetUp() override { InitSysParams(FParams, &FDoc, FFtp); }
};

TEST_F(SysParamsTest, EverySlotGetsItsNameEmptyListsAndSharedObjects) {
  const char* names[eSysCount] = {"pcApteka", "eApteka",   "ural",       "FarmCentr",
                                  "PharmCmnd", "Юнико", "LEKKUPI.RU", "ФармЗаказ"};
  std::set<TStringList*> seen;
  for (int i = 0; i < eSysCount; ++i) {
    const TeSysParams& p = FParams[i];
    EXPECT_EQ(p.Name, names[i]);
    EXPECT_FALSE(p.Enabled);
    EXPECT_EQ(p.Doc, &FDoc);
    EXPECT_EQ(p.ftp, FFtp);
    for (const TStringListPtr& list : Lists(p)) {
      ASSERT_NE(list, nullptr) << p.Name;
      EXPECT_TRUE(list->Empty());
      seen.insert(list.get());
    }
  }
  // With eight lists per slot, a set of this size proves no list pointer repeats across or within
  // slots.
  EXPECT_EQ(seen.size(), size_t(8 * eSysCount)) << "no two slots or lists share a list";
  EXPECT_EQ(FParams[eSys_LekKupi].Name, "LEKKUPI.RU");
  EXPECT_EQ(FParams[eSys_PharmZakaz].Name, eSysNames[7]);
}

TEST_F(SysParamsTest, InitResetsEveryOtherField) {
  TeSysParams& p = FParams[eSys_ural];
  p.Enabled = true;
  p.MBoxId = -1;
  p.SourceType = stAPI;
  p.Token = "t";
  p.doPrice = true;
  p.DicInt = 24;
  p.plInterval = 3;
  p.TmpDir = "/tmp/x/";
  // A second Init on a slot in use must still clear what the first run set, but the name is
  // restored.
  InitSysParams(FParams, &FDoc, FFtp);
  EXPECT_FALSE(p.Enabled);
  EXPECT_EQ(p.MBoxId, 0);
  EXPECT_EQ(p.SourceType, stDir);
  EXPECT_EQ(p.Token, "");
  EXPECT_FALSE(p.doPrice);
  EXPECT_EQ(p.DicInt, 0);
  EXPECT_EQ(p.plInterval, 0);
  EXPECT_EQ(p.TmpDir, "");
  EXPECT_EQ(p.Name, "ural");
}

TEST_F(SysParamsTest, SuppliersAreSortedAndIgnoreDuplicatesOfAnyCase) {
  TStringList& s = *FParams[eSys_pcApteka].Suppliers;
  s.Add("Protek=7002");
  s.Add("apteka=7001");
  // Differs from "Protek=7002" only in case, so it is not added; "apteka" sorting before "Protek"
  // shows the order ignores case, since a plain byte order would put 'P' before 'a'.
  s.Add("PROTEK=7002");
  EXPECT_EQ(s.Count(), 2);
  EXPECT_EQ(s[0], "apteka=7001");
  EXPECT_EQ(s[1], "Protek=7002");
  // Other lists keep every entry in the order given.
  TStringList& d = *FParams[eSys_pcApteka].Deps;
  d.Add("2=B");
  d.Add("1=A");
  d.Add("2=B");
  EXPECT_EQ(d.Count(), 3);
  EXPECT_EQ(d[0], "2=B");
}

TEST_F(SysParamsTest, CopySharesListsDocumentAndFtpButNotTexts) {
  TeSysParams& slot = FParams[eSys_PharmZakaz];
  // The lists are shared pointers, so entries added through the copy show in the slot, while Token
  // is a separate string.
  TeSysParams copy = slot;
  copy.Token = "new token";
  copy.OrderList->Add("55=1");
  copy.Deps->Add("1=A");
  EXPECT_EQ(slot.Token, "");
  EXPECT_EQ(slot.OrderList->Value("55"), "1");
  EXPECT_EQ(slot.Deps->Count(), 1);
  EXPECT_EQ(copy.Doc, slot.Doc);
  EXPECT_EQ(copy.ftp, slot.ftp);
  slot = copy;  // handed back after the run
  EXPECT_EQ(slot.Token, "new token");
  EXPECT_EQ(slot.OrderList, copy.OrderList);
}

TEST_F(SysParamsTest, FreeReleasesListsOnlyAndCopiesKeepTheirs) {
  TeSysParams copy = FParams[eSys_eApteka];
  copy.Suppliers->Add("a=1");
  // Nulls the lists in the array only; the copy's pointer keeps its Suppliers list, with its one
  // entry, alive.
  FreeSysParams(FParams);
  for (const TeSysParams& p : FParams) {
    for (const TStringListPtr& list : Lists(p)) EXPECT_EQ(list, nullptr);
    EXPECT_EQ(p.Doc, &FDoc);
    EXPECT_EQ(p.ftp, FFtp);
  }
  EXPECT_EQ(copy.Suppliers->Count(), 1);
  FDoc.append_child("PACKET");  // the document is still there
  EXPECT_STREQ(FDoc.document_element().name(), "PACKET");
}

TEST(ClearIniSection, DeletesKeysAndKeepsTheSection) {
  zvtest::TempDir dir;
  const std::string path = dir / "zavelix.ini";
  zvtest::WriteFile(path,
                    "[ural_Заказы]\r\n55=1\r\n56=2\r\n[ural_Параметры]\r\nВКЛ=да\r\n");
  TIniFile ini(path);
  // The upper-case name still finds "ural_Заказы", and clearing a missing section does not create
  // it.
  ClearIniSection(ini, "URAL_ЗАКАЗЫ");
  ClearIniSection(ini, "нет такой");
  EXPECT_TRUE(ini.SectionExists("ural_Заказы"));
  EXPECT_FALSE(ini.ValueExists("ural_Заказы", "55"));
  EXPECT_FALSE(ini.ValueExists("ural_Заказы", "56"));
  EXPECT_EQ(ini.ReadString("ural_Параметры", "ВКЛ", ""), "да");
  EXPECT_FALSE(ini.SectionExists("нет такой"));
}

TEST(PrepareExtractString, PutsBlanksBetweenAdjacentDelimiters) {
  const struct {
    const char* in;
    char32_t ch;
    const char* out;
  } cases[] = {
      {"a;;;b", ';', "a; ; ;b"},
      {"a;b;c", ';', "a;b;c"},
      {";;", ';', "; ;"},
      {"", ';', ""},
      {"код\t\tцена\t", '\t', "код\t \tцена\t"},
      {"a;;b", '\t', "a;;b"},
      {"x§§y", U'§', "x§ §y"},
  };
  // A blank goes between each pair of adjacent delimiters, e.g. "a;;;b" becomes "a; ; ;b"; the
  // delimiter is a whole character, so "§" is matched as one.
  for (const auto& c : cases) EXPECT_EQ(PrepareExtractString(c.in, c.ch), c.out) << c.in;
}

}  // namespace
