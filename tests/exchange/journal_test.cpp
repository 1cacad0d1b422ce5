// The journal of handoffs as a store: what it keeps across a reopening, how
// a document is told from another under the same name, what trimming keeps,
// and a journal that cannot be opened.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <vector>
#include <string>

#include "exchange/handoff.h"
#include "exchange/journal.h"
#include "exchange/slot_failure.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using zvtest::TempDir;

TEST(Journal, KeepsDocumentsAndHandoffsAcrossAReopening) {
  TempDir dir;
  int64_t doc = 0, handoff = 0;
  {
    zv::TJournal j(dir / "state/journal.db");
    doc = j.Document("ural", "URAL01", zv::dkSupply, "7001.ahn.SUP", 10, "aa", "получен", "/ext/7001.ahn");
    handoff = j.Intent(doc, "ural", zv::hkInbox, "/mb/IN/", "p.SUP", "p.SUP.tmp", 5, "bb");
    j.SetState(handoff, zv::hsWhole);
  }
  zv::TJournal j(dir / "state/journal.db");
  // The open record of the same name and bytes is the same document.
  EXPECT_EQ(j.Document("ural", "URAL01", zv::dkSupply, "7001.ahn.SUP", 10, "aa", "найден"), doc);
  const auto pending = j.Pending("ural", zv::hkInbox);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].Id, handoff);
  EXPECT_EQ(pending[0].State, zv::hsWhole);
  EXPECT_TRUE(j.Pending("ural", zv::hkPeer).empty());
  EXPECT_TRUE(j.Pending("eApteka", zv::hkInbox).empty());
  j.SetState(handoff, zv::hsDone);
  EXPECT_TRUE(j.Pending("ural", zv::hkInbox).empty());
  EXPECT_EQ(j.LastHandoff(doc, zv::hkInbox)->State, zv::hsDone);
}

// Other bytes under the name of a document still open are another document:
// the first is closed as replaced, nothing of its handoffs passes over.
TEST(Journal, OtherBytesUnderTheSameNameAreANewDocument) {
  TempDir dir;
  zv::TJournal j(dir / "journal.db");
  const int64_t first = j.Document("s", "A", zv::dkOrder, "o.dbf", 3, "h1", "подготовлен");
  j.Intent(first, "s", zv::hkPeer, "/peer/", "o.dbf", "$$$o.tmp", 3, "h1");
  const int64_t second = j.Document("s", "A", zv::dkOrder, "o.dbf", 3, "h2", "подготовлен");
  EXPECT_NE(second, first);
  EXPECT_FALSE(j.FindDocument(first)->Closed.empty());
  EXPECT_TRUE(j.FindDocument(second)->Closed.empty());
  EXPECT_FALSE(j.LastHandoff(second, zv::hkPeer));
  // Another supplier's file of that name is no concern of either.
  EXPECT_NE(j.Document("s", "B", zv::dkOrder, "o.dbf", 3, "h2", "подготовлен"), second);
}

// Trimming forgets closed documents of long ago, never one whose handoff
// has no outcome or is held for the operator.
TEST(Journal, TrimmingKeepsWhatIsStillOpenOrHeld) {
  TempDir dir;
  zv::TJournal j(dir / "journal.db");
  const int64_t done = j.Document("s", "A", zv::dkSupply, "a", 1, "1", "получен");
  j.SetState(j.Intent(done, "s", zv::hkInbox, "/in/", "a.SUP", "a.SUP.tmp", 1, "x"), zv::hsDone);
  j.CloseDocument(done, "источник убран");
  const int64_t held = j.Document("s", "A", zv::dkOrder, "b", 1, "2", "получен");
  j.SetState(j.Intent(held, "s", zv::hkPost, "https://m/", "b.ORD", "", 1, "y"), zv::hsHeld);
  j.CloseDocument(held, "источник убран");
  const int64_t open = j.Document("s", "A", zv::dkSupply, "c", 1, "3", "получен");

  j.Trim(90);  // nothing is that old yet
  EXPECT_TRUE(j.FindDocument(done));
  // As a run long after sees them.
  j.TrimBefore("9999-01-01 00:00:00");
  EXPECT_FALSE(j.FindDocument(done));
  EXPECT_FALSE(j.FindHandoff(1));
  EXPECT_TRUE(j.FindDocument(held));
  EXPECT_EQ(j.Held().size(), 1u);
  EXPECT_TRUE(j.FindDocument(open));
}

TEST(Journal, AJournalThatCannotBeOpenedFailsTheSlotNamingTheFile) {
  TempDir dir;
  fs::create_directories(dir / "journal.db");  // a folder where the file should be
  try {
    zv::TJournal j(dir / "journal.db");
    FAIL() << "opened";
  } catch (const zv::ESlotFailure& e) {
    EXPECT_NE(std::string(e.what()).find("Журнал передач " + (dir / "journal.db")), std::string::npos) << e.what();
  }
}

// A document is found by any part of any name it is known by: its source,
// a packet or file it became, a marketplace's order number; in any letter
// case, short texts too, read only as well. What trimming forgets is no
// longer found.
TEST(Journal, SearchFindsADocumentByAnyPartOfItsNames) {
  TempDir dir;
  const std::string file = dir / "journal.db";
  int64_t invoice = 0, order = 0;
  {
    zv::TJournal j(file);
    invoice = j.Document("ural", "URAL01", zv::dkSupply, "7001.ahn.SUP", 10, "aa", "получен");
    j.SetState(j.Intent(invoice, "ural", zv::hkInbox, "/mb/IN/", "000120003_URAL01_РН-1245.SUP", "t", 5, "bb"),
               zv::hsDone);
    j.CloseDocument(invoice, "источник убран");
    order = j.Document("ФармЗаказ", "ФАРМЗАКАЗ501", zv::dkOrder, "ФАРМЗАКАЗ501_000120003_5.ORD", 9, "cc", "найдена");
    j.SetState(j.Intent(order, "ФармЗаказ", zv::hkPost, "https://m/orders/", "ФАРМЗАКАЗ501_000120003_5.ORD", "", 9, "cc"),
               zv::hsDone, "готов ; заказ 4402");
  }
  auto found = [&](zv::TJournal& j, const std::string& text) {
    std::vector<int64_t> ids;
    for (const zv::TJournalDoc& d : j.Search(text, "", 10)) ids.push_back(d.Id);
    return ids;
  };
  struct Case {
    const char* Text;
    std::vector<int64_t> Ids;
  };
  const std::vector<Case> cases = {
      {"рн-1245", {invoice}},        {"7001.ahn", {invoice}}, {"ural01", {invoice}}, {"4402", {order}},
      {"000120003", {order, invoice}}, {"_5", {order}},       {"%", {}},             {"нет такого", {}},
  };
  for (bool readOnly : {false, true}) {
    zv::TJournal j(file, readOnly);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.Text) + (readOnly ? " (read only)" : ""));
      EXPECT_EQ(found(j, c.Text), c.Ids);
    }
  }
  zv::TJournal j(file);
  j.TrimBefore("9999-12-31 23:59:59");
  EXPECT_TRUE(found(j, "рн-1245").empty());
  EXPECT_EQ(found(j, "4402"), std::vector<int64_t>{order});  // still open
}

// A journal made before the index of names existed gets it, with every name
// it already holds, when a run opens it.
TEST(Journal, AnOlderJournalGetsItsIndexOfNames) {
  TempDir dir;
  const std::string file = dir / "journal.db";
  int64_t doc = 0;
  {
    zv::TJournal j(file);
    doc = j.Document("ural", "URAL01", zv::dkSupply, "7001.ahn.SUP", 10, "aa", "получен");
    j.SetState(j.Intent(doc, "ural", zv::hkInbox, "/mb/IN/", "000120003_URAL01_РН-1245.SUP", "t", 5, "bb"),
               zv::hsDone);
  }
  ASSERT_EQ(std::system(("sqlite3 '" + file + "' 'DROP TABLE names'").c_str()), 0);
  {
    zv::TJournal readOnly(file, true);
    EXPECT_EQ(readOnly.Search("РН-1245", "", 10).size(), 1u);  // the names themselves are read
  }
  zv::TJournal j(file);
  ASSERT_EQ(j.Search("РН-1245", "", 10).size(), 1u);
  EXPECT_EQ(j.Search("рн-1245", "", 10).size(), 1u);  // now through the index
}

}  // namespace
