// Inbound conversion: every fetched file of an enabled kind goes to the
// adapter; packets land in IN, sources in Trash, failures in ERR.
#include <gtest/gtest.h>

#include "common/contenthash.h"
#include "exchange/handoff.h"
#include "exchange_io_fixture.h"

namespace zvtest::xio {
namespace {

using Lines = std::vector<std::string>;

class ConvertInputDataTest : public ExchangeIoTest {
protected:
  std::string In(const std::string& name) const { return mailbox + "IN/" + name; }

  // A packet of IN, read back.
  pugi::xml_document Packet(const std::string& name) {
    pugi::xml_document d;
    zv::LoadXmlDoc(d, In(name));
    return d;
  }
  static std::string Id(const pugi::xml_document& d) { return d.document_element().attribute("ID").value(); }
};

// Each price list replaces the one before in IN, so they go oldest first by
// the supplier's file time: the newest is left, whatever the names' order.
TEST_F(ConvertInputDataTest, PriceListsOfOneSupplierLeaveTheNewestPacket) {
  zv::TeSysParams p = Slot(zv::stDir, {"ural=7001"});
  p.doPrice = true;
  Put(work + "7001/p2.prc.PLT", "second", zv::EncodeDateTime(2024, 3, 15, 10, 0, 0));
  Put(work + "7001/P1.prc.PLT", "first", zv::EncodeDateTime(2024, 3, 15, 12, 0, 0));
  Put(work + "7001/p3.prc.PLT", "FAIL", zv::EncodeDateTime(2024, 3, 15, 11, 0, 0));
  auto a = Adapter(p);

  a->ConvertInputData();

  EXPECT_EQ(rec->Of("Price"), (Lines{"p2.prc.PLT 7001", "p3.prc.PLT 7001", "P1.prc.PLT 7001"}));
  EXPECT_EQ(Files(mailbox + "IN/"), Lines{"000120003_7001.PLT"});
  pugi::xml_document d = Packet("000120003_7001.PLT");
  EXPECT_STREQ(d.select_node("/PACKET/PRICELIST/ITEM/CODE").node().text().get(), "first");
  EXPECT_EQ(Files(mailbox + "Trash/"), (Lines{"P1.prc.PLT", "p2.prc.PLT"}));
  EXPECT_EQ(Files(mailbox + "ERR/"), Lines{"p3.prc.PLT"});
  EXPECT_EQ(Tree(work), Lines{});
  EXPECT_EQ(NewLog(), (Lines{"Поставщик 7001", "   Найдено прайс-листов 3", "      test: FAIL p3.prc.PLT",
                             "   Всего 3 ошибок 1"}));
}

TEST_F(ConvertInputDataTest, InvoicesAreNamedByTheirNumberAndTheSameNumberReplaces) {
  zv::TeSysParams p = Slot(zv::stDir, {"ural=7001"});
  p.doSupply = true;
  Put(work + "7001/a.SUP", "12/45");
  Put(work + "7001/b.SUP", "FAIL");
  Put(work + "7001/c.SUP", "12/45");
  Put(mailbox + "IN/000120003_7001_1245.SUP", "an older packet of the same invoice");
  auto a = Adapter(p);

  a->ConvertInputData();

  EXPECT_EQ(Files(mailbox + "IN/"), Lines{"000120003_7001_1245.SUP"});
  EXPECT_EQ(Id(Packet("000120003_7001_1245.SUP")), "12/45");
  EXPECT_EQ(Files(mailbox + "Trash/"), (Lines{"a.SUP", "c.SUP"}));
  EXPECT_EQ(Files(mailbox + "ERR/"), Lines{"b.SUP"});
  EXPECT_EQ(NewLog(), (Lines{"Поставщик 7001", "   Найдено накладных 3", "      test: FAIL b.SUP",
                             "   Всего 3 ошибок 1"}));
}

// Whatever the supplier writes as invoice number, the packet stays in IN.
TEST_F(ConvertInputDataTest, InvoiceNumberBecomesAValidFileNameInsideIn) {
  const std::pair<const char*, const char*> cases[] = {
      {"12/45", "000120003_7001_1245.SUP"},
      {"../../../evil", "000120003_7001_......evil.SUP"},
      {"..\\..\\evil", "000120003_7001_....evil.SUP"},
      {"a:b*c?d\"e<f>g|h", "000120003_7001_abcdefgh.SUP"},
      {"УР-1001", "000120003_7001_УР-1001.SUP"},
      {"", "000120003_7001_.SUP"},
  };
  for (const auto& [number, file] : cases) {
    SCOPED_TRACE(number);
    fs::remove_all(mailbox);
    zv::TeSysParams p = Slot(zv::stDir, {"ural=7001"});
    p.doSupply = true;
    Put(work + "7001/x.SUP", number);
    Adapter(p)->ConvertInputData();
    EXPECT_EQ(Files(mailbox + "IN/"), Lines{file});
    EXPECT_EQ(Tree(root / "mailbox"), (Lines{"IN/" + std::string(file), "Trash/x.SUP"}));
  }
}

TEST_F(ConvertInputDataTest, RefusalsOfOneMinuteKeepTheirOwnPacketsAndLeaveTheWorkingFolder) {
  zv::TeSysParams p = Slot(zv::stDir, {"ural=7001"});
  p.doOtkaz = true;
  Put(work + "7001/r1.NSP", "501");
  Put(work + "7001/r2.NSP", "502");
  Put(work + "7001/r3.NSP", "FAIL");
  auto a = Adapter(p);

  a->ConvertInputData();

  // Now is 15.06.2024 12:00.
  EXPECT_EQ(Files(mailbox + "IN/"), (Lines{"000120003_7001_150620241200.NSP", "000120003_7001_150620241200_2.NSP"}));
  EXPECT_EQ(Id(Packet("000120003_7001_150620241200.NSP")), "501");
  EXPECT_EQ(Id(Packet("000120003_7001_150620241200_2.NSP")), "502");
  EXPECT_EQ(Files(mailbox + "Trash/"), Lines{});
  EXPECT_EQ(Files(mailbox + "ERR/"), Lines{"r3.NSP"});
  EXPECT_EQ(Tree(work), Lines{});  // converted refusals would be taken again
  EXPECT_EQ(NewLog(), (Lines{"Поставщик 7001", "   Найдено отказов 3", "      test: FAIL r3.NSP",
                             "   Всего 3 ошибок 1"}));
}

// A run cut off after a refusal's packet was written, before its source was
// taken away, converts the source again: the untaken packet already holds
// it, so no second packet appears. Another refusal still gets its own.
TEST_F(ConvertInputDataTest, RefusalAlreadyWaitingInInIsNotWrittenTwice) {
  zv::TeSysParams p = Slot(zv::stDir, {"ural=7001"});
  p.doOtkaz = true;
  Put(work + "7001/r1.NSP", "501");
  Adapter(p)->ConvertInputData();
  zv::SetClock([] { return zv::EncodeDateTime(2024, 6, 15, 12, 7, 0); });
  Put(work + "7001/r1.NSP", "501");
  Put(work + "7001/r2.NSP", "502");
  Adapter(p)->ConvertInputData();

  EXPECT_EQ(Files(mailbox + "IN/"), (Lines{"000120003_7001_150620241200.NSP", "000120003_7001_150620241207.NSP"}));
  EXPECT_EQ(Id(Packet("000120003_7001_150620241207.NSP")), "502");
  EXPECT_EQ(Tree(work), Lines{});
}

TEST_F(ConvertInputDataTest, RefusalTimePartUsesTwoDigitsAndTheFullYear) {
  zv::SetClock([] { return zv::EncodeDateTime(2025, 1, 2, 3, 4, 59); });
  zv::TeSysParams p = Slot(zv::stDir, {"ural=7001"});
  p.doOtkaz = true;
  Put(work + "7001/r.NSP", "1");
  Adapter(p)->ConvertInputData();
  EXPECT_EQ(Files(mailbox + "IN/"), Lines{"000120003_7001_020120250304.NSP"});
}

TEST_F(ConvertInputDataTest, DictionaryTimeMovesOnlyWhenAFileWasLoaded) {
  struct Case {
    const char* Title;
    Lines Contents;
    bool Moves;
    Lines Err;
  };
  const Case cases[] = {
      {"one of two loaded", {"ok", "FAIL"}, true, {"d2.DIC"}},
      {"every file failed", {"FAIL", "FAIL"}, false, {"d1.DIC", "d2.DIC"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Title);
    fs::remove_all(mailbox);
    fs::remove_all(work);
    // Two supplier names share the identifier: the first one's entry is the key.
    zv::TeSysParams p = Slot(zv::stDir, {"b_name=7001", "a_name=7001"});
    p.doDic = true;
    p.DicLastDT->SetValue("a_name", "01.06.2024");
    p.DicLastDT->SetValue("b_name", "01.06.2024");
    Put(work + "7001/d1.DIC", c.Contents[0]);
    Put(work + "7001/d2.DIC", c.Contents[1]);

    Adapter(p)->ConvertInputData();

    EXPECT_EQ(p.DicLastDT->Value("a_name"), c.Moves ? "15.06.2024 12:00:00" : "01.06.2024");
    EXPECT_EQ(p.DicLastDT->Value("b_name"), "01.06.2024");
    EXPECT_EQ(Files(mailbox + "ERR/"), c.Err);
    EXPECT_EQ(Files(mailbox + "IN/"), Lines{});
    EXPECT_EQ(Tree(work), Lines{});  // a loaded dictionary file is done with
    Lines log = NewLog();
    EXPECT_EQ(log[1], "   Найдено обновлений справочника 2");
    EXPECT_EQ(log.back(), c.Moves ? "   Всего 2 ошибок 1" : "   Всего 2 ошибок 2");
  }
}

TEST_F(ConvertInputDataTest, KindsRunInTheirOrderAndOnlyWhenEnabled) {
  zv::TeSysParams p = Slot(zv::stDir, {"s1=7001", "s2=7002"});
  p.doSupply = p.doOtkaz = true;  // no price lists, no dictionary
  Put(work + "7002/b.SUP", "B1");
  Put(work + "7002/p.PLT", "untouched");
  Put(work + "7002/d.DIC", "untouched");
  Put(work + "7001/r.NSP", "7");
  fs::create_directories(work + "7003");

  Adapter(p)->ConvertInputData();

  EXPECT_EQ(rec->Calls, (Lines{"Otkaz r.NSP 7001", "Supply b.SUP 7002"}));
  EXPECT_EQ(Tree(work), (Lines{"7002/d.DIC", "7002/p.PLT"}));
  EXPECT_EQ(Files(mailbox + "IN/"), (Lines{"000120003_7001_150620241200.NSP", "000120003_7002_B1.SUP"}));
  // A folder without files of a kind logs the count 0 and no "Всего" line.
  EXPECT_EQ(NewLog(), (Lines{"Поставщик 7001", "   Найдено накладных 0", "   Найдено отказов 1",
                             "   Всего 1 ошибок 0", "Поставщик 7002", "   Найдено накладных 1",
                             "   Всего 1 ошибок 0", "   Найдено отказов 0", "Поставщик 7003",
                             "   Найдено накладных 0", "   Найдено отказов 0"}));
}

// The back office may not have made its folders yet: they are made, and no
// source goes to Trash before its packet is in IN.
TEST_F(ConvertInputDataTest, MissingMailboxFoldersAreMade) {
  zv::TeSysParams p = Slot(zv::stDir, {"ural=7001"});
  p.doSupply = true;
  fs::remove_all(mailbox);
  Put(work + "7001/a.SUP", "A1");
  Put(work + "7001/b.SUP", "FAIL");

  Adapter(p)->ConvertInputData();

  EXPECT_EQ(Tree(root / "mailbox"), (Lines{"ERR/b.SUP", "IN/000120003_7001_A1.SUP", "Trash/a.SUP"}));
}

// A packet is written under a temporary name first; when it cannot be put
// into IN, its source stays in the working folder for the next run.
TEST_F(ConvertInputDataTest, SourceGoesToTrashOnlyAfterItsPacketIsInIn) {
  zv::TeSysParams p = Slot(zv::stDir, {"ural=7001"});
  p.doSupply = true;
  Put(work + "7001/a.SUP", "A1");
  fs::create_directories(In("000120003_7001_A1.SUP.tmp"));  // the temporary name is taken

  EXPECT_THROW(Adapter(p)->ConvertInputData(), std::exception);

  EXPECT_EQ(Tree(work), Lines{"7001/a.SUP"});
  EXPECT_EQ(Files(mailbox + "IN/"), Lines{});
  EXPECT_EQ(Files(mailbox + "Trash/"), Lines{});
}

// A document that fails for a reason of its own goes to ERR with its reason
// and the next one goes on in the same run.
TEST_F(ConvertInputDataTest, DocumentThatFailsGoesToErrAndTheNextGoesOn) {
  std::string longNumber;
  for (int i = 0; i < 200; ++i) longNumber += "Я";  // 400 bytes: no file system takes the name
  struct Case {
    const char* Name;
    std::string Content;
    std::string Reason;
  };
  const Case cases[] = {
      {"raises", "THROW", "test: THROW b.SUP"},
      {"raises with its packet half written", "HALF", "test: HALF b.SUP"},
      {"packet name too long", longNumber,
       "Имя файла пакета длиннее допустимого (419 байт, не более 251) : 000120003_7001_" + longNumber + ".SUP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    NewJournal();
    fs::remove_all(mailbox);
    fs::remove_all(work);
    zv::TeSysParams p = Slot(zv::stDir, {"ural=7001"});
    p.doSupply = true;
    Put(work + "7001/a.SUP", "A1");
    Put(work + "7001/b.SUP", c.Content);
    Put(work + "7001/c.SUP", "C1");

    EXPECT_NO_THROW(Adapter(p)->ConvertInputData());

    EXPECT_EQ(Tree(work), Lines{});
    EXPECT_EQ(Files(mailbox + "IN/"), (Lines{"000120003_7001_A1.SUP", "000120003_7001_C1.SUP"}));
    EXPECT_EQ(Files(mailbox + "Trash/"), (Lines{"a.SUP", "c.SUP"}));
    EXPECT_EQ(Files(mailbox + "ERR/"), Lines{"b.SUP"});
    EXPECT_EQ(NewLog(), (Lines{"Поставщик 7001", "   Найдено накладных 3", "      файл b.SUP не обработан : " + c.Reason,
                               "   Всего 3 ошибок 1"}));
  }
}

// A run cut off between a packet's rename into IN and the filing away of its
// source leaves the intent in the journal. The next run decides from IN: the
// packet's temporary file still there means the rename did not happen, and
// the document is converted (once); otherwise the packet got there, and the
// back office may have imported it already: the source is only filed away.
TEST_F(ConvertInputDataTest, ACutOffRenameIntoInIsDecidedFromTheTemporaryName) {
  struct Case {
    const char* Title;
    bool TmpLeft;     // "<packet>.tmp" still in IN
    bool PacketLeft;  // the packet still in IN (the back office has not taken it)
    bool Converted;
  };
  const Case cases[] = {
      {"cut off before the rename", true, false, true},
      {"cut off after the rename", false, true, false},
      {"renamed, and the back office took it since", false, false, false},
  };
  const std::string packet = "000120003_7001_A1.SUP";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Title);
    NewJournal();
    fs::remove_all(mailbox);
    fs::remove_all(work);
    rec->Calls.clear();
    zv::TeSysParams p = Slot(zv::stDir, {"ural=7001"});
    p.doSupply = true;
    Put(work + "7001/a.SUP", "A1");
    if (c.TmpLeft) Put(In(packet + ".tmp"), "<PACKET");
    if (c.PacketLeft) Put(In(packet), "the packet made before");
    const int64_t doc = zv::JournalSource(*journal, "test", "7001", zv::dkSupply, work + "7001/", "a.SUP", "получен");
    const int64_t cut = journal->Intent(doc, "test", zv::hkInbox, mailbox + "IN/", packet, packet + ".tmp", 7, "0");

    Adapter(p)->ConvertInputData();

    EXPECT_EQ(rec->Of("Supply"), c.Converted ? Lines{"a.SUP 7001"} : Lines{});
    EXPECT_EQ(Files(mailbox + "IN/"), c.Converted || c.PacketLeft ? Lines{packet} : Lines{});
    if (c.PacketLeft) {
      EXPECT_EQ(ReadFile(In(packet)), "the packet made before");
    }
    EXPECT_EQ(Tree(work), Lines{});
    EXPECT_EQ(Files(mailbox + "Trash/"), Lines{"a.SUP"});
    EXPECT_EQ(journal->FindHandoff(cut)->State, c.Converted ? zv::hsUndone : zv::hsDone);
    EXPECT_EQ(journal->LastHandoff(doc, zv::hkInbox)->State, zv::hsDone);
    EXPECT_FALSE(journal->FindDocument(doc)->Closed.empty());
  }
}

// A document that stays at the supplier (a price list taken by its time)
// and is fetched again by a run that could not keep that time is the same
// document: the same name and bytes handed over once are filed away without
// a second packet; other bytes under that name are a new document.
TEST_F(ConvertInputDataTest, TheSameDocumentTakenAgainIsNotHandedOverTwice) {
  zv::TeSysParams p = Slot(zv::stDir, {"ural=7001"});
  p.doSupply = true;
  Put(work + "7001/a.SUP", "A1");
  Adapter(p)->ConvertInputData();
  fs::remove(In("000120003_7001_A1.SUP"));  // the back office took it
  NewLog();

  Put(work + "7001/a.SUP", "A1");
  Adapter(p)->ConvertInputData();
  EXPECT_EQ(Files(mailbox + "IN/"), Lines{});
  EXPECT_EQ(Tree(work), Lines{});
  EXPECT_EQ(rec->Of("Supply"), Lines{"a.SUP 7001"});
  EXPECT_EQ(NewLog(), (Lines{"Поставщик 7001", "   Найдено накладных 1",
                             "      файл a.SUP : пакет 000120003_7001_A1.SUP уже передан", "   Всего 1 ошибок 0"}));

  Put(work + "7001/a.SUP", "A2");
  Adapter(p)->ConvertInputData();
  EXPECT_EQ(Files(mailbox + "IN/"), Lines{"000120003_7001_A2.SUP"});
}

// A fetched source is digested while it converts; its digest is in its
// record once it is done with, also when the run that fetched it was cut off
// before. The same bytes sent again under the same name are not handed over
// twice; other bytes of the same size are a new document.
TEST_F(ConvertInputDataTest, FetchedSourcesAreDigestedAndTheSameBytesHandedOverOnce) {
  zv::TeSysParams p = Slot(zv::stDir, {"ural=7001"});
  p.doSupply = true;
  p.SupplyDir = "inv";
  auto fetch = [&](const std::string& bytes) {
    Put(ext + "inv/a.ahn", bytes);
    auto a = Adapter(p);
    a->SupplyMask = "*.ahn";
    EXPECT_TRUE(a->LoadData());
    return a;
  };
  auto hashes = [&] {
    Lines out;
    for (const auto& d : journal->DocumentsNamed("test", "a.ahn.SUP")) out.push_back(d.Hash);
    return out;
  };

  fetch("A1")->ConvertInputData();
  EXPECT_EQ(Files(mailbox + "IN/"), Lines{"000120003_7001_A1.SUP"});
  EXPECT_EQ(hashes(), Lines{zv::ContentHash("A1")});
  fs::remove(In("000120003_7001_A1.SUP"));  // the back office took it

  fetch("A1")->ConvertInputData();
  EXPECT_EQ(Files(mailbox + "IN/"), Lines{});
  EXPECT_EQ(rec->Of("Supply"), Lines{"a.ahn.SUP 7001"});
  EXPECT_EQ(Tree(work), Lines{});

  fetch("A2")->ConvertInputData();
  EXPECT_EQ(Files(mailbox + "IN/"), Lines{"000120003_7001_A2.SUP"});

  // Cut off after the fetch: the record has no digest yet.
  fetch("A3");
  EXPECT_EQ(hashes().back(), "");
  Adapter(p)->ConvertInputData();
  EXPECT_EQ(Files(mailbox + "IN/"), (Lines{"000120003_7001_A2.SUP", "000120003_7001_A3.SUP"}));
  EXPECT_EQ(hashes(), (Lines{zv::ContentHash("A1"), zv::ContentHash("A1"), zv::ContentHash("A2"),
                             zv::ContentHash("A3")}));
}

// Every step of a document is in its trail: taken, handed over, filed away
// or moved to ERR with the reason.
TEST_F(ConvertInputDataTest, TheJournalKeepsEachDocumentsSteps) {
  zv::TeSysParams p = Slot(zv::stDir, {"ural=7001"});
  p.doSupply = true;
  Put(work + "7001/a.SUP", "A1");
  Put(work + "7001/b.SUP", "THROW");

  Adapter(p)->ConvertInputData();

  auto stepsOf = [&](const std::string& name) {
    const auto docs = journal->DocumentsNamed("test", name);
    Lines out;
    if (docs.size() != 1) return Lines{"documents: " + std::to_string(docs.size())};
    for (const auto& s : journal->Steps(docs[0].Id)) out.push_back(s.Step + (s.Detail.empty() ? "" : " : " + s.Detail));
    return out;
  };
  EXPECT_EQ(stepsOf("a.SUP"),
            (Lines{"найден в рабочем каталоге", "передача начата : " + mailbox + "IN/000120003_7001_A1.SUP",
                   "передан : " + mailbox + "IN/000120003_7001_A1.SUP", "источник убран"}));
  EXPECT_EQ(stepsOf("b.SUP"), (Lines{"найден в рабочем каталоге", "в ERR : test: THROW b.SUP"}));
}

// A failure of the slot itself (here the database gone) ends the slot: the
// files not yet handled, the failing one too, wait in the working folder.
TEST_F(ConvertInputDataTest, SlotFailureEndsTheSlotAndKeepsTheRemainingFiles) {
  zv::TeSysParams p = Slot(zv::stDir, {"ural=7001"});
  p.doSupply = true;
  Put(work + "7001/a.SUP", "A1");
  Put(work + "7001/b.SUP", "DBGONE");
  Put(work + "7001/c.SUP", "C1");

  EXPECT_THROW(Adapter(p)->ConvertInputData(), zv::EIBCError);

  EXPECT_EQ(Tree(work), (Lines{"7001/b.SUP", "7001/c.SUP"}));
  EXPECT_EQ(Files(mailbox + "IN/"), Lines{"000120003_7001_A1.SUP"});
  EXPECT_EQ(Files(mailbox + "ERR/"), Lines{});
}

TEST_F(ConvertInputDataTest, ApiSlotRunsItsListStepsAndSurvivesAFailingOne) {
  struct Case {
    bool Office;
    Lines Calls;
    Lines Log;
  };
  const Case cases[] = {
      {true,
       {"ApiDic", "ApiPrice", "ApiOtkaz plain"},
       {"   Загрузка справочника ", "   Выполнено", "   Конвертация прайс-листов",
        "   Ошибка : нет ответа", "   Конвертация отказов", "   Выполнено"}},
      {false,
       {"ApiPrice", "ApiOtkaz plain"},
       {"   Конвертация прайс-листов", "   Ошибка : нет ответа", "   Конвертация отказов", "   Выполнено"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Office);
    rec->Calls.clear();
    zv::TeSysParams p = Slot(zv::stAPI, {"pz=7001"});
    p.doDic = p.doPrice = p.doOtkaz = p.doSupply = true;
    p.isOffice = c.Office;
    Put(work + "7001/a.SUP", "files of an API slot are not converted here");
    auto a = Adapter(p);
    a->ApiDicStep = [] {};
    a->ApiPriceStep = [] { throw zv::Exception("нет ответа"); };

    a->ConvertInputData();

    EXPECT_EQ(rec->Calls, c.Calls);
    EXPECT_EQ(NewLog(), c.Log);
    EXPECT_TRUE(Exists(work + "7001/a.SUP"));
  }
}

}  // namespace
}  // namespace zvtest::xio
