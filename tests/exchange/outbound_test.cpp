// Outbound direction: order packets from OUT go to the adapter, prepared
// files of the working folder go to the supplier (FTP server or the slot's
// external folder) and then to Trash.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/contenthash.h"
#include "common/run_counters.h"
#include "exchange/handoff.h"
#include "exchange/peer_send.h"
#include "exchange/workdir.h"
#include "exchange_io_fixture.h"

namespace zvtest::xio {
namespace {

using Lines = std::vector<std::string>;

class OutboundTest : public ExchangeIoTest {
protected:
  std::string Out(const std::string& name) const { return mailbox + "OUT/" + name; }

  zv::TdmExchangeBase::Factory Factory(std::function<void(TTestAdapter&)> setUp = {}) {
    return [this, setUp] {
      auto a = std::make_unique<TTestAdapter>(rec);
      if (setUp) setUp(*a);
      return std::unique_ptr<zv::TdmExchangeBase>(std::move(a));
    };
  }
  // What the server stored: every file below its root.
  Lines OnServer() const { return Tree(ftpRoot); }
  // Empty folders and a slot of one supplier sending over FTP (a server
  // started) or into its external folder.
  zv::TeSysParams NewSite(bool overFtp) {
    for (const std::string& dir : {work, mailbox, ftpRoot, ext}) fs::remove_all(dir);
    zv::TeSysParams p = Slot(overFtp ? zv::stFTP : zv::stDir, {"s1=7001"});
    if (overFtp) StartFtp(p);
    return p;
  }
};

// --- Orders -----------------------------------------------------------------------------------

TEST_F(OutboundTest, OrdersOfTheSlotsSuppliersGoToTheAdapterOthersStayInOut) {
  zv::TeSysParams p = Slot(zv::stFTP, {"s1=7001", "s2=7002"});
  p.OrderDir = "zakaz";
  Put(Out("7001_1.ORD"), OrderPacket("1"));
  Put(Out("7001__2.ORD"), OrderPacket("reject"));  // the adapter cannot convert it
  Put(Out("9999_3.ORD"), OrderPacket("3"));        // another slot's supplier
  Put(Out("_7002_4.ORD"), OrderPacket("4"));       // separators in a row count as one
  Put(Out("7001_5.txt"), "not an order");
  Put(Out("sub/7001_6.ORD"), OrderPacket("6"));    // only OUT itself is looked at
  p.doOrder = true;
  auto a = Adapter(p);

  EXPECT_TRUE(a->PreparaOutData());

  EXPECT_EQ(rec->Of("SaveOrder"), (Lines{"7001_1.ORD 1", "7001__2.ORD reject", "_7002_4.ORD 4"}));
  EXPECT_EQ(Tree(mailbox + "OUT"), (Lines{"7001_5.txt", "7001__2.ORD", "9999_3.ORD", "sub/7001_6.ORD"}));
  EXPECT_EQ(Files(mailbox + "Trash/"), (Lines{"7001_1.ORD", "_7002_4.ORD"}));
  EXPECT_EQ(Tree(work), (Lines{"7001/zakaz/7001_1.txt", "7002/zakaz/_7002_4.txt"}));
  EXPECT_EQ(NewLog(), (Lines{"Найдено заявок 4", "   Обработана 7001_1.ORD", " ! Пропущена 9999_3.ORD",
                             "   Обработана _7002_4.ORD", "Всего 4 пропущено/ошибок 2"}));
}

TEST_F(OutboundTest, NoOrdersLogTheCountOnly) {
  zv::TeSysParams p = Slot(zv::stFTP, {"s1=7001"});
  Adapter(p)->ConvertOrder();  // no OUT folder at all
  fs::create_directories(mailbox + "OUT");
  Adapter(p)->ConvertOrder();
  EXPECT_EQ(NewLog(), (Lines{"Найдено заявок 0", "Найдено заявок 0"}));
}

// An order packet that is not well-formed stays in OUT with its reason in
// the log (the back office may still be writing it) and holds back none of
// the orders after it; once it reads, it goes out like the others.
TEST_F(OutboundTest, MalformedOrderStaysInOutAndTheOthersGo) {
  zv::TeSysParams p = Slot(zv::stFTP, {"s1=7001"});
  p.doOrder = true;
  p.OrderDir = "zakaz";
  StartFtp(p);
  fs::create_directories(ftpRoot + "zakaz");
  const std::string bad = zv::Utf8ToCp1251("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<PACKET><ORDER>\r\n");
  Put(Out("7001_1.ORD"), OrderPacket("1"));
  Put(Out("7001_2.ORD"), bad);
  Put(Out("7001_3.ORD"), OrderPacket("3"));

  EXPECT_EQ(zv::TdmExchangeBase::DoConvert(Factory(), p), "");
  EXPECT_EQ(ReadFile(Out("7001_2.ORD")), bad);
  EXPECT_EQ(Files(mailbox + "OUT/"), Lines{"7001_2.ORD"});
  EXPECT_EQ(OnServer(), (Lines{"zakaz/7001_1.txt", "zakaz/7001_3.txt"}));
  EXPECT_EQ(rec->Of("SaveOrder"), (Lines{"7001_1.ORD 1", "7001_3.ORD 3"}));
  const Lines log = NewLog();
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& l) {
    return l.starts_with("      файл 7001_2.ORD не обработан : Ошибка разбора XML файла " + Out("7001_2.ORD"));
  })) << zvtest::Joined(log);

  Put(Out("7001_2.ORD"), OrderPacket("2"));
  EXPECT_EQ(zv::TdmExchangeBase::DoConvert(Factory(), p), "");
  EXPECT_EQ(OnServer(), (Lines{"zakaz/7001_1.txt", "zakaz/7001_2.txt", "zakaz/7001_3.txt"}));
  EXPECT_EQ(Files(mailbox + "OUT/"), Lines{});
  EXPECT_EQ(Files(mailbox + "Trash/"),
            (Lines{"7001_1.ORD", "7001_1.txt", "7001_2.ORD", "7001_2.txt", "7001_3.ORD", "7001_3.txt"}));
}

TEST_F(OutboundTest, PreparationResultAndStatusFoldersBySupplierName) {
  // True whenever something is to be sent: new orders or statuses of any
  // supplier, or a file an earlier run left in the working folder (a status
  // file whose export date had already moved on when that run was cut off).
  struct Case {
    bool Order, Status;
    std::vector<bool> Statuses;
    bool Waiting;  // a file left in a kind folder of the working folder
    bool Result;
  };
  const Case cases[] = {
      {true, false, {}, false, true},
      {false, false, {}, false, false},
      {true, true, {true, false}, false, true},
      {false, true, {true, false}, false, true},
      {false, true, {false, true}, false, true},
      {false, true, {false, false}, false, false},
      {false, true, {false, false}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Order << c.Status << c.Statuses.size() << c.Waiting);
    rec->Calls.clear();
    fs::remove_all(work);
    if (c.Waiting) Put(work + "7001/status/_LK-3_1.csv", "3;1");
    zv::TeSysParams p = Slot(zv::stFTP, {"b_s=7002", "a_s=7001"});
    p.doOrder = c.Order;
    p.doStatus = c.Status;
    p.StatusDir = "status";
    auto a = Adapter(p);
    a->StatusResults = c.Statuses;
    EXPECT_EQ(a->PreparaOutData(), c.Result);
    Lines expected;
    if (c.Status) expected = {"Status " + work + "a_s/", "Status " + work + "b_s/"};
    EXPECT_EQ(rec->Of("Status").size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ("Status " + rec->Of("Status")[i], expected[i]);
    EXPECT_TRUE(Exists(mailbox + "Trash") && Exists(mailbox + "ERR"));
  }
}

// --- Upload over FTP -----------------------------------------------------------------------------

TEST_F(OutboundTest, UploadGoesIntoTheSuppliersFtpFolders) {
  struct Case {
    const char* Title;
    const char* FtpDir;
    std::vector<std::string> Suppliers;
    Lines Prepared;  // below the working folder
    Lines Expected;  // below the server's root
  };
  const Case cases[] = {
      {"one supplier below the root", "/", {"s1=7001"},
       {"7001/zakaz/o1.txt", "7001/zakaz/o2.txt"}, {"zakaz/o1.txt", "zakaz/o2.txt"}},
      {"several suppliers below a base folder", "/out", {"s1=7001", "s2=7002"},
       {"7001/zakaz/a.txt", "7002/zakaz/b.txt", "s1/status/st.csv"},
       {"out/s1/status/st.csv", "out/s1/zakaz/a.txt", "out/s2/zakaz/b.txt"}},
      {"a status folder alone", "/", {"ural=7001"}, {"ural/status/st.csv"}, {"status/st.csv"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Title);
    fs::remove_all(work);
    fs::remove_all(mailbox);
    fs::remove_all(ftpRoot);
    zv::TeSysParams p = Slot(zv::stFTP, c.Suppliers);
    p.FtpDir = c.FtpDir;
    StartFtp(p);
    for (const auto& f : c.Prepared) Put(work + f, f);
    for (const auto& f : c.Expected) fs::create_directories(fs::path(ftpRoot + f).parent_path());
    fs::create_directories(mailbox + "Trash");

    Adapter(p)->UploadData();

    EXPECT_EQ(OnServer(), c.Expected);
    for (size_t i = 0; i < c.Expected.size(); ++i) {
      const std::string& sent = c.Expected[i];
      EXPECT_EQ(fs::path(ReadFile(ftpRoot + sent)).filename(), fs::path(sent).filename());
    }
    EXPECT_EQ(Tree(work), Lines{});
    EXPECT_EQ(Files(mailbox + "Trash/").size(), c.Prepared.size());
    ftp.Disconnect();
  }
}

TEST_F(OutboundTest, UploadThroughTemporaryNamesAndItsLog) {
  zv::TeSysParams p = Slot(zv::stFTP, {"s1=7001"});
  StartFtp(p);
  fs::create_directories(ftpRoot + "zakaz");
  Put(work + "7001/zakaz/o1.dbf", "1");
  Put(work + "7001/zakaz/O2.dbf", "2");
  fs::create_directories(work + "7001/status");
  fs::create_directories(mailbox + "Trash");

  Adapter(p)->UploadData();

  EXPECT_EQ(FtpCommands({"STOR", "RNFR", "RNTO"}),
            (Lines{"STOR $$$o1.tmp", "RNFR $$$o1.tmp", "RNTO o1.dbf", "STOR $$$O2.tmp", "RNFR $$$O2.tmp",
                   "RNTO O2.dbf"}));
  EXPECT_EQ(Files(mailbox + "Trash/"), (Lines{"O2.dbf", "o1.dbf"}));
  EXPECT_EQ(NewLog(), (Lines{"*** Выгрузка на FTP", "Обработка поставщика : 7001", "   каталог : /status",
                             "   Нет файлов для выгрузки", "   каталог : /zakaz", "    выгружен o1.dbf",
                             "    выгружен O2.dbf", "Выгружено :",
                             " Всего файлов : 2 выгружено файлов :  2 ошибок : 0"}));
}

// A file that cannot be sent stays in the working folder, which the next
// preparation keeps, and goes out with the next run, new files or none.
TEST_F(OutboundTest, FilesThatCouldNotBeSentGoWithTheNextRun) {
  zv::TeSysParams p = Slot(zv::stFTP, {"s1=7001"});
  FtpServerOptions readOnly;
  readOnly.Perm = "elr";
  StartFtp(p, readOnly);
  fs::create_directories(ftpRoot + "zakaz");
  Put(work + "7001/zakaz/o1.dbf", "1");
  Put(work + "7001/zakaz/o2.dbf", "2");
  fs::create_directories(mailbox + "Trash");

  Adapter(p)->UploadData();

  EXPECT_EQ(OnServer(), Lines{});
  EXPECT_EQ(Tree(work), (Lines{"7001/zakaz/o1.dbf", "7001/zakaz/o2.dbf"}));
  Lines log = NewLog();
  ASSERT_EQ(log.size(), 9u);
  EXPECT_EQ(log[3].rfind("Ошибка выгрузки файла o1.dbf : Error in ", 0), 0u) << log[3];
  EXPECT_EQ(log[4].rfind("Ошибка выгрузки файла o2.dbf : Error in ", 0), 0u) << log[4];
  EXPECT_EQ(log[5], log[3]);  // the summary repeats every error
  EXPECT_EQ(log[6], log[4]);
  EXPECT_EQ(log[7], "Выгружено :");
  EXPECT_EQ(log[8], " Всего файлов : 2 выгружено файлов :  0 ошибок : 2");

  ftp.Disconnect();
  server.reset();
  StartFtp(p);
  // A slot of statuses alone with no new ones still sends what waits.
  p.doStatus = true;
  p.StatusDir = "status";
  auto next = Adapter(p);
  ASSERT_TRUE(next->PreparaOutData());
  next->UploadData();
  EXPECT_EQ(OnServer(), (Lines{"zakaz/o1.dbf", "zakaz/o2.dbf"}));
  EXPECT_EQ(Files(mailbox + "Trash/"), (Lines{"o1.dbf", "o2.dbf"}));
}

// Every file sent is meant to carry a new name: one of that name still at the
// supplier's (letter case ignored) has not been taken and is never replaced,
// even when it holds our very bytes: only the journal says what we sent.
// The new file waits in the working folder and goes once the name is free.
TEST_F(OutboundTest, FileTheSupplierHasNotTakenIsNeverReplaced) {
  for (const bool overFtp : {true, false}) {
    SCOPED_TRACE(overFtp ? "FTP" : "folder");
    zv::TeSysParams p = NewSite(overFtp);
    const std::string peer = overFtp ? ftpRoot : ext;
    Put(peer + "zakaz/o1.dbf", "new o1.dbf");  // our very bytes, yet no send of ours is recorded
    Put(peer + "zakaz/O2.DBF", "untaken 2");   // the name in other letter case
    for (const char* f : {"o1.dbf", "o2.dbf", "o3.dbf"}) Put(work + "7001/zakaz/" + f, std::string("new ") + f);
    fs::create_directories(mailbox + "Trash");
    zv::ResetRunCounts();

    Adapter(p)->UploadData();

    // Nothing of the supplier's is read to compare it with ours, nor counted as fetched.
    EXPECT_EQ(zv::RunCount(zv::TRunCounter::rcFetched), 0);
    EXPECT_EQ(zv::RunCount(zv::TRunCounter::rcUploaded), 1);
    EXPECT_EQ(Tree(peer), (Lines{"zakaz/O2.DBF", "zakaz/o1.dbf", "zakaz/o3.dbf"}));
    EXPECT_EQ(ReadFile(peer + "zakaz/O2.DBF"), "untaken 2");
    EXPECT_EQ(Tree(work), (Lines{"7001/zakaz/o1.dbf", "7001/zakaz/o2.dbf"}));
    EXPECT_EQ(Files(mailbox + "Trash/"), (Lines{"o3.dbf"}));
    if (overFtp) {
      EXPECT_EQ(FtpCommands({"STOR"}), Lines{"STOR $$$o3.tmp"});
    }
    EXPECT_EQ(NewLog(), (Lines{"*** Выгрузка " + (overFtp ? std::string("на FTP") : "в каталог : " + ext),
                               "Обработка поставщика : 7001", "   каталог : " + (overFtp ? std::string("/zakaz") : ext + "zakaz"),
                               "    файл o1.dbf ждёт : файл o1.dbf ещё не забран поставщиком",
                               "    файл o2.dbf ждёт : файл O2.DBF ещё не забран поставщиком",
                               "    выгружен o3.dbf", "Выгружено :",
                               " Всего файлов : 3 выгружено файлов :  1 ошибок : 0"}));

    // The supplier takes its files; the waiting ones follow.
    fs::remove(peer + "zakaz/o1.dbf");
    fs::remove(peer + "zakaz/O2.DBF");
    Adapter(p)->UploadData();
    EXPECT_EQ(Tree(peer), (Lines{"zakaz/o1.dbf", "zakaz/o2.dbf", "zakaz/o3.dbf"}));
    EXPECT_EQ(ReadFile(peer + "zakaz/o1.dbf"), "new o1.dbf");
    EXPECT_EQ(Tree(work), Lines{});
    EXPECT_EQ(NewLog().back(), " Всего файлов : 2 выгружено файлов :  2 ошибок : 0");
    if (overFtp) {
      ftp.Disconnect();
      server.reset();
    }
  }
}

// --- Exactly once: sends a run left without an outcome --------------------------------------

// A run cut off in the middle of a send leaves its intent in the journal. The
// next run decides from what the supplier holds: our temporary name still
// there means the rename did not happen, so the file goes (once); a copy that
// was recorded whole and is gone was renamed, and the supplier may well have
// taken it already: it is not sent again, only filed away.
TEST_F(OutboundTest, ACutOffSendIsDecidedFromTheJournalAndThePeer) {
  struct Case {
    const char* Title;
    std::string_view State;  // what the cut-off run recorded
    const char* AtPeerTmp;   // our temporary copy there, or null
    const char* AtPeer;      // the final name there, or null
    bool SentAgain;
  };
  const Case cases[] = {
      {"cut off before the upload", zv::hsIntent, nullptr, nullptr, true},
      {"cut off during the upload", zv::hsIntent, "new", nullptr, true},
      {"cut off before the rename", zv::hsWhole, "new o.dbf", nullptr, true},
      {"cut off after the rename", zv::hsWhole, nullptr, "new o.dbf", false},
      {"renamed, and the supplier took it since", zv::hsWhole, nullptr, nullptr, false},
  };
  for (const bool overFtp : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(overFtp ? "FTP: " : "folder: ") + c.Title);
      NewJournal();
      zv::TeSysParams p = NewSite(overFtp);
      const std::string peer = overFtp ? ftpRoot : ext;
      fs::create_directories(peer + "zakaz");
      Put(work + "7001/zakaz/o.dbf", "new o.dbf");
      if (c.AtPeerTmp) Put(peer + "zakaz/$$$o.tmp", c.AtPeerTmp);
      if (c.AtPeer) Put(peer + "zakaz/o.dbf", c.AtPeer);
      // What the cut-off run had recorded.
      std::optional<zv::TFtpTarget> ftpTarget;
      std::optional<zv::TFolderTarget> folderTarget;
      zv::TPeerTarget& target = overFtp ? static_cast<zv::TPeerTarget&>(ftpTarget.emplace(ftp, "/zakaz"))
                                        : folderTarget.emplace(ext, ext + "zakaz");
      const int64_t doc = zv::JournalSource(*journal, "test", "7001", zv::dkOrder, work + "7001/zakaz/", "o.dbf");
      const int64_t cut = journal->Intent(doc, "test", zv::hkPeer, target.Where(), "o.dbf", "$$$o.tmp", 9,
                                          zv::ContentHash("new o.dbf"));
      if (c.State != zv::hsIntent) journal->SetState(cut, c.State);
      if (overFtp) server->ClearLog();

      Adapter(p)->UploadData();

      EXPECT_EQ(Tree(peer), c.AtPeer || c.SentAgain ? Lines{"zakaz/o.dbf"} : Lines{});
      if (c.AtPeer || c.SentAgain) {
        EXPECT_EQ(ReadFile(peer + "zakaz/o.dbf"), "new o.dbf");
      }
      EXPECT_EQ(Tree(work), Lines{});
      EXPECT_EQ(Files(mailbox + "Trash/"), Lines{"o.dbf"});
      if (overFtp) {
        EXPECT_EQ(FtpCommands({"STOR"}).size(), c.SentAgain ? 1u : 0u);
      }
      EXPECT_EQ(journal->FindHandoff(cut)->State, c.SentAgain ? zv::hsUndone : zv::hsDone);
      EXPECT_EQ(journal->LastHandoff(doc, zv::hkPeer)->State, zv::hsDone);
      const Lines log = NewLog();
      EXPECT_NE(std::find(log.begin(), log.end(), c.SentAgain ? "    выгружен o.dbf" : "    выгружен ранее o.dbf"),
                log.end())
          << zvtest::Joined(log);

      if (overFtp) {
        ftp.Disconnect();
        server.reset();
      }
    }
  }
}

// A server that keeps part of a file and answers as if it had all of it:
// what arrived is checked before the rename, the partial copy goes, and the
// file waits for the next run.
TEST_F(OutboundTest, AFileThatArrivedPartlyIsNeitherRenamedNorFiledAway) {
  zv::TeSysParams p = Slot(zv::stFTP, {"s1=7001"});
  FtpServerOptions shortStore;
  shortStore.ShortStore = true;
  StartFtp(p, shortStore);
  fs::create_directories(ftpRoot + "zakaz");
  const std::string order(636, 'x');
  Put(work + "7001/zakaz/o1.dbf", order);
  Put(work + "7001/zakaz/o2.dbf", order);

  Adapter(p)->UploadData();

  EXPECT_EQ(OnServer(), Lines{});
  EXPECT_EQ(Tree(work), (Lines{"7001/zakaz/o1.dbf", "7001/zakaz/o2.dbf"}));
  const Lines log = NewLog();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "Ошибка выгрузки файла o1.dbf : Файл o1.dbf дошёл до получателя не целиком (у получателя 318 "
                      "байт из 636), будет отправлен снова"),
            log.end())
      << zvtest::Joined(log);
  EXPECT_EQ(log.back(), " Всего файлов : 2 выгружено файлов :  0 ошибок : 2");

  ftp.Disconnect();
  server.reset();
  StartFtp(p);
  Adapter(p)->UploadData();
  EXPECT_EQ(OnServer(), (Lines{"zakaz/o1.dbf", "zakaz/o2.dbf"}));
  EXPECT_EQ(ReadFile(ftpRoot + "zakaz/o1.dbf"), order);
  EXPECT_EQ(Files(mailbox + "Trash/"), (Lines{"o1.dbf", "o2.dbf"}));
}

// The connection drops right after the rename, before its answer: the same
// run reconnects, finds the file renamed and records it sent.
TEST_F(OutboundTest, ARenameWhoseAnswerIsLostIsDecidedInTheSameRun) {
  zv::TeSysParams p = Slot(zv::stFTP, {"s1=7001"});
  FtpServerOptions drop;
  drop.DropAfterRnto = true;
  StartFtp(p, drop);
  fs::create_directories(ftpRoot + "zakaz");
  Put(work + "7001/zakaz/o1.dbf", "order 1");
  Put(work + "7001/zakaz/o2.dbf", "order 2");

  Adapter(p)->UploadData();

  EXPECT_EQ(OnServer(), (Lines{"zakaz/o1.dbf", "zakaz/o2.dbf"}));
  EXPECT_EQ(Tree(work), Lines{});
  EXPECT_EQ(FtpCommands({"STOR"}), (Lines{"STOR $$$o1.tmp", "STOR $$$o2.tmp"}));
  const Lines log = NewLog();
  EXPECT_EQ(log.back(), " Всего файлов : 2 выгружено файлов :  2 ошибок : 0") << zvtest::Joined(log);

  const auto sent = journal->Held();
  EXPECT_TRUE(sent.empty());
  for (const char* name : {"o1.dbf", "o2.dbf"}) {
    const auto h = journal->LastHandoffTo("test", zv::hkPeer, zv::TFtpTarget(ftp, "/zakaz").Where(), name);
    ASSERT_TRUE(h) << name;
    EXPECT_EQ(h->State, zv::hsDone) << name;
  }
}

TEST_F(OutboundTest, FolderOfAnUnknownSupplierStopsTheUpload) {
  zv::TeSysParams p = Slot(zv::stFTP, {"s1=7001", "s2=7002"});
  StartFtp(p);
  fs::create_directories(ftpRoot + "s1/zakaz");
  Put(work + "0junk/zakaz/j.txt", "j");
  Put(work + "7001/zakaz/a.txt", "a");

  Adapter(p)->UploadData();

  EXPECT_EQ(OnServer(), Lines{});
  EXPECT_EQ(Tree(work), (Lines{"0junk/zakaz/j.txt", "7001/zakaz/a.txt"}));
  EXPECT_EQ(NewLog(), (Lines{"*** Выгрузка на FTP", "Обработка поставщика : 0junk",
                             "Ошибка выгрузки файлов  : Не найден каталог для поставщика 0junkВыгружено :",
                             " Всего файлов : 0 выгружено файлов :  0 ошибок : 1"}));
}

// --- Delivery into the slot's external folder ------------------------------------------------

// A folder slot delivers into its own folder, never through the FTP client,
// which may still hold the server of an earlier slot.
TEST_F(OutboundTest, FolderSlotDeliversIntoItsExternalFolder) {
  struct Case {
    const char* Title;
    std::vector<std::string> Suppliers;
    Lines Prepared;
    Lines Expected;  // below the external folder
  };
  const Case cases[] = {
      {"one supplier", {"s1=7001"}, {"7001/zakaz/o1.txt", "7001/zakaz/o2.txt"}, {"zakaz/o1.txt", "zakaz/o2.txt"}},
      {"several suppliers and a status folder", {"s1=7001", "s2=7002"},
       {"7001/zakaz/a.txt", "7002/zakaz/b.txt", "s2/status/st.csv"},
       {"s1/zakaz/a.txt", "s2/status/st.csv", "s2/zakaz/b.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Title);
    fs::remove_all(work);
    fs::remove_all(ext);
    fs::remove_all(mailbox);
    zv::TeSysParams p = Slot(zv::stDir, c.Suppliers);
    StartFtp(p);  // the earlier slot's server
    fs::create_directories(ftpRoot + "zakaz");
    p.FtpHost.clear();
    fs::create_directories(ext);
    for (const auto& f : c.Prepared) Put(work + f, f);
    fs::create_directories(mailbox + "Trash");

    Adapter(p)->UploadData();

    EXPECT_EQ(Tree(ext), c.Expected);
    EXPECT_EQ(Tree(work), Lines{});
    EXPECT_EQ(Files(mailbox + "Trash/").size(), c.Prepared.size());
    EXPECT_TRUE(server->Log().empty());
    EXPECT_EQ(OnServer(), Lines{});
  }
  Lines log = NewLog();
  const Lines last = {"*** Выгрузка в каталог : " + ext,
                      "Обработка поставщика : 7001",
                      "   каталог : " + ext + "s1/zakaz",
                      "    выгружен a.txt",
                      "Обработка поставщика : 7002",
                      "   каталог : " + ext + "s2/zakaz",
                      "    выгружен b.txt",
                      "Обработка поставщика : s2",
                      "   каталог : " + ext + "s2/status",
                      "    выгружен st.csv",
                      "Выгружено :",
                      " Всего файлов : 3 выгружено файлов :  3 ошибок : 0"};
  ASSERT_GE(log.size(), last.size());
  EXPECT_EQ(Lines(log.end() - last.size(), log.end()), last);
}

TEST_F(OutboundTest, FolderDeliveryFailuresKeepTheFiles) {
  struct Case {
    const char* Title;
    bool MakeExt;
    bool BlockTmpName;  // a folder sits where the temporary name goes
    const char* ErrorStart;
  };
  const Case cases[] = {
      {"the external folder is missing", false, false, "Ошибка выгрузки файла o1.txt : Внешний каталог не существует : "},
      {"the temporary name cannot be written", true, true, "Ошибка выгрузки файла o1.txt : "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Title);
    fs::remove_all(work);
    fs::remove_all(ext);
    zv::TeSysParams p = Slot(zv::stDir, {"s1=7001"});
    if (c.MakeExt) fs::create_directories(ext);
    if (c.BlockTmpName) fs::create_directories(ext + "zakaz/$$$o1.tmp");
    Put(work + "7001/zakaz/o1.txt", "1");
    fs::create_directories(mailbox + "Trash");

    Adapter(p)->UploadData();

    EXPECT_EQ(Tree(work), Lines{"7001/zakaz/o1.txt"});
    EXPECT_FALSE(Exists(ext + "zakaz/o1.txt"));
    EXPECT_EQ(Exists(ext), c.MakeExt);
    Lines log = NewLog();
    ASSERT_GE(log.size(), 7u);
    EXPECT_EQ(log[3].rfind(c.ErrorStart, 0), 0u) << log[3];
    if (c.BlockTmpName) {
      EXPECT_NE(log[3].find("$$$o1.tmp"), std::string::npos) << log[3];
    }
    EXPECT_EQ(log.back(), " Всего файлов : 1 выгружено файлов :  0 ошибок : 1");
  }
}

// --- The whole outbound pipeline with an adapter that converts orders --------------------------

// Whichever supplier's statuses are new, everything prepared goes out in the
// same run: orders filed away in Trash never wait in the working folder.
TEST_F(OutboundTest, OrdersAndStatusesReachTheSuppliersFtpFolders) {
  for (const std::vector<bool>& statuses : {std::vector<bool>{false, true}, std::vector<bool>{true, false}}) {
    SCOPED_TRACE(statuses.front());
    fs::remove_all(work);
    fs::remove_all(mailbox);
    fs::remove_all(ftpRoot);
    zv::TeSysParams p = Slot(zv::stFTP, {"s1=7001", "s2=7002"});
    p.FtpDir = "/out";
    p.doOrder = p.doStatus = true;
    p.OrderDir = "zakaz";
    p.StatusDir = "status";
    StartFtp(p);
    for (const char* d : {"out/s1/zakaz", "out/s2/zakaz", "out/s1/status", "out/s2/status"})
      fs::create_directories(ftpRoot + d);
    Put(Out("7001_1.ORD"), OrderPacket("1"));
    Put(Out("7002_2.ORD"), OrderPacket("2"));
    Put(Out("9999_3.ORD"), OrderPacket("3"));

    std::string result = zv::TdmExchangeBase::DoConvert(Factory([&](TTestAdapter& a) {
                                                           a.StatusResults = statuses;
                                                           a.StatusWritesFile = true;
                                                         }),
                                                         p);

    EXPECT_EQ(result, "");
    EXPECT_EQ(Files(mailbox + "OUT/"), Lines{"9999_3.ORD"});
    EXPECT_EQ(OnServer(), (Lines{"out/s1/status/status.csv", "out/s1/zakaz/7001_1.txt",
                                 "out/s2/status/status.csv", "out/s2/zakaz/7002_2.txt"}));
    EXPECT_EQ(ReadFile(ftpRoot + "out/s2/zakaz/7002_2.txt"), "order 2");
    EXPECT_EQ(Tree(work), Lines{});
  }
}

}  // namespace
}  // namespace zvtest::xio
