// The journal of handoffs as a store: what it keeps across a reopening, how
// a document is told from another under the same name, what trimming keeps,
// and a journal that cannot be opened.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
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

}  // namespace
