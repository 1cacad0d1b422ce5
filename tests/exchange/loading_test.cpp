// Inbound loading: files of the enabled kinds come from the slot's external
// folder or FTP server into the supplier's working sub-folder under the
// adapter's local names.
#include <gtest/gtest.h>

#include "exchange/workdir.h"
#include "exchange_io_fixture.h"

namespace zvtest::xio {
namespace {

using zv::EncodeDateTime;
using Lines = std::vector<std::string>;

class LoadDataTest : public ExchangeIoTest {};

// --- Folder source ------------------------------------------------------------------------

TEST_F(LoadDataTest, OneSupplierTakesFromTheBaseFolderInNameOrder) {
  zv::TeSysParams p = Slot(zv::stDir, {"ural=7001"});
  p.doSupply = true;
  p.SupplyDir = "inv";
  Put(ext + "inv/b.ahn", "1");
  Put(ext + "inv/A.ahn", "2");
  Put(ext + "inv/C.AHN", "3");
  Put(ext + "inv/note.txt", "x");
  Put(ext + "ural/inv/x.ahn", "4");  // a supplier folder does not count with one supplier
  auto a = Adapter(p);
  a->SupplyMask = "*.ahn";

  EXPECT_TRUE(a->LoadData());

  EXPECT_EQ(Files(work + "7001/"), (Lines{"A.ahn.SUP", "C.AHN.SUP", "b.ahn.SUP"}));
  EXPECT_EQ(ReadFile(work + "7001/A.ahn.SUP"), "2");
  EXPECT_EQ(Files(ext + "inv/"), Lines{"note.txt"});  // invoices are moved out
  EXPECT_TRUE(Exists(ext + "ural/inv/x.ahn"));
  EXPECT_EQ(rec->Of("Rename"), (Lines{"A.ahn supply", "b.ahn supply", "C.AHN supply"}));
  EXPECT_EQ(NewLog(), (Lines{"*** Загрузка из каталога : " + ext, "Обработка : ural", "  Накладные : ",
                             "   каталог : inv", "    получен A.ahn.SUP", "    получен b.ahn.SUP",
                             "    получен C.AHN.SUP", " Загружено :",
                             " Всего файлов : 3 загружено файлов :  3 ошибок : 0"}));
}

TEST_F(LoadDataTest, SeveralSuppliersTakeOnlyTheirOwnFolders) {
  zv::TeSysParams p = Slot(zv::stDir, {"s1=7001", "s2=7002", "s3=7003"});
  p.doSupply = true;  // no invoice folder: the supplier's folder itself
  Put(ext + "s1/a.ahn", "1");
  Put(ext + "S2/b.ahn", "2");      // folder names compare without letter case
  Put(ext + "other/c.ahn", "3");   // not a supplier
  Put(ext + "s3", "a file, not the folder of s3");
  auto a = Adapter(p);
  a->SupplyMask = "*.ahn";

  EXPECT_TRUE(a->LoadData());

  EXPECT_EQ(Tree(work), (Lines{"7001/a.ahn.SUP", "7002/b.ahn.SUP"}));
  EXPECT_TRUE(Exists(ext + "other/c.ahn"));
  EXPECT_EQ(NewLog(), (Lines{"*** Загрузка из каталога : " + ext, "Каталогов поставщиков : 3",
                             "Отсортировано поставщиков : 2", "Обработка : s1", "  Накладные : ",
                             "   каталог :  каталог поставщика", "    получен a.ahn.SUP", "Обработка : S2",
                             "  Накладные : ", "   каталог :  каталог поставщика", "    получен b.ahn.SUP",
                             " Загружено :", " Всего файлов : 2 загружено файлов :  2 ошибок : 0"}));
}

// A name from the supplier's folder is a name, never a path of ours.
TEST_F(LoadDataTest, FolderFileNamesStayInsideTheWorkingFolder) {
  zv::TeSysParams p = Slot(zv::stDir, {"ural=7001"});
  p.doSupply = true;
  Put(ext + "..\\..\\x.ahn", "x");
  auto a = Adapter(p);
  a->SupplyMask = "*.ahn";

  EXPECT_TRUE(a->LoadData());

  Lines found;
  for (const std::string& f : Tree(root.Path())) {
    if (f.find("x.ahn") != std::string::npos) found.push_back(f);
  }
  EXPECT_EQ(found, Lines{"work/7001/..\\..\\x.ahn.SUP"});
}

TEST_F(LoadDataTest, MissingExternalFolderStopsTheSlot) {
  zv::TeSysParams p = Slot(zv::stDir, {"ural=7001"});
  p.doSupply = true;
  p.doOrder = true;
  Put(mailbox + "OUT/7001_1.ORD", OrderPacket("1"));
  const std::string missing = ext;  // never made

  EXPECT_FALSE(Adapter(p)->LoadData());
  EXPECT_EQ(NewLog(), (Lines{"*** Загрузка из каталога : " + missing,
                             "Ошибка загрузки файлов  : Внешний каталог не существует : " + missing + " Загружено :",
                             " Всего файлов : 0 загружено файлов :  0 ошибок : 1"}));

  // The pipeline stops there: nothing is converted, no order is touched.
  std::string result = zv::TdmExchangeBase::DoConvert(
      [&] {
        auto a = std::make_unique<TTestAdapter>(rec);
        a->SupplyMask = "*.ahn";
        return std::unique_ptr<zv::TdmExchangeBase>(std::move(a));
      },
      p);
  // The slot's record keeps the reason, not only where to look.
  EXPECT_EQ(result, "Ошибка загрузки данных. См. Лог : Внешний каталог не существует : " + ext);
  EXPECT_TRUE(rec->Of("SaveOrder").empty());
  EXPECT_TRUE(Exists(mailbox + "OUT/7001_1.ORD"));
  for (const auto& line : NewLog()) {
    EXPECT_EQ(line.find("Поставщик"), std::string::npos) << line;
    EXPECT_EQ(line.find("Найдено заявок"), std::string::npos) << line;
  }
}

// A name in another encoding (Windows-1251 bytes from a supplier's folder)
// arrives under its own bytes and is logged as valid UTF-8.
TEST_F(LoadDataTest, NameInWindows1251IsLoggedAsUtf8) {
  zv::TeSysParams p = Slot(zv::stDir, {"ural=7001"});
  p.doSupply = true;
  const std::string name = "\xCD\xE0\xEA\xEB\xE0\xE4\xED\xE0\xFF.ahn";  // "Накладная" in Windows-1251
  Put(ext + name, "x");
  auto a = Adapter(p);
  a->SupplyMask = "*.ahn";

  EXPECT_TRUE(a->LoadData());

  EXPECT_EQ(Files(work + "7001/"), Lines{name + ".SUP"});
  Lines log = NewLog();
  EXPECT_NE(std::find(log.begin(), log.end(), "    получен Накладная.ahn.SUP"), log.end());
  for (const std::string& line : log) EXPECT_TRUE(zv::IsValidUtf8(line)) << line;
}

// Masks joined by "#" hold for a folder source as for FTP: each mask is
// taken in turn; a file moved by the first mask is gone for the second,
// one that is copied (a dictionary) is taken again.
TEST_F(LoadDataTest, FolderSourceTakesEveryMaskJoinedByHash) {
  zv::TeSysParams p = Slot(zv::stDir, {"ural=7001"});
  p.doSupply = p.doDic = true;
  p.SupplyDir = "inv";
  p.DicDir = "dic";
  Put(ext + "inv/a.dbf", "a");
  Put(ext + "inv/b.sgn", "b");
  Put(ext + "inv/c.txt", "c");
  Put(ext + "dic/d.dbf", "d");
  auto a = Adapter(p);
  a->SupplyMask = "*.dbf#*.sgn##";
  a->DicMask = "*.dbf#d*";

  EXPECT_TRUE(a->LoadData());

  EXPECT_EQ(Files(work + "7001/"), (Lines{"a.dbf.SUP", "b.sgn.SUP", "d.dbf.DIC"}));
  EXPECT_EQ(Files(ext + "inv/"), Lines{"c.txt"});
  EXPECT_EQ(Files(ext + "dic/"), Lines{"d.dbf"});
  EXPECT_EQ(rec->Of("Rename"), (Lines{"d.dbf dic", "d.dbf dic", "a.dbf supply", "b.sgn supply"}));
  EXPECT_EQ(NewLog().back(), " Всего файлов : 4 загружено файлов :  4 ошибок : 0");
}

// A folder slot takes dictionaries and refusals from its folder too, and never
// talks to the FTP server an earlier slot left in the shared client.
TEST_F(LoadDataTest, FolderSlotTakesDictionariesAndRefusalsFromItsFolderNeverOverFtp) {
  zv::TeSysParams p = Slot(zv::stDir, {"ural=7001"});
  StartFtp(p);  // the earlier slot's server, holding files of the same names
  Put(ftpRoot + "dic/d.dic", "server");
  Put(ftpRoot + "otk/r.otk", "server");
  p.FtpHost.clear();
  p.doDic = p.doOtkaz = true;
  p.DicDir = "dic";
  p.OtkazDir = "otk";
  Put(ext + "dic/d.dic", "dictionary");
  Put(ext + "otk/r.otk", "refusal");
  auto a = Adapter(p);
  a->DicMask = "*.dic";
  a->OtkazMask = "*.otk";

  EXPECT_TRUE(a->LoadData());

  EXPECT_EQ(Files(work + "7001/"), (Lines{"d.dic.DIC", "r.otk.NSP"}));
  EXPECT_EQ(ReadFile(work + "7001/d.dic.DIC"), "dictionary");
  EXPECT_EQ(ReadFile(work + "7001/r.otk.NSP"), "refusal");
  EXPECT_EQ(Files(ext + "dic/"), Lines{"d.dic"});  // a dictionary stays at the source
  EXPECT_EQ(Files(ext + "otk/"), Lines{});         // a refusal is taken away
  EXPECT_TRUE(server->Log().empty()) << server->Log().front();
  EXPECT_EQ(NewLog(), (Lines{"*** Загрузка из каталога : " + ext, "Обработка : ural", "  Справочник : ",
                             "   каталог : dic", "    получен d.dic.DIC", "  Отказы : ", "   каталог : otk",
                             "    получен r.otk.NSP", " Загружено :",
                             " Всего файлов : 2 загружено файлов :  2 ошибок : 0"}));
}

TEST_F(LoadDataTest, DictionaryIsTakenWhenMoreWholeHoursThanTheIntervalHavePassed) {
  struct Case {
    const char* Stored;  // nullptr: no entry
    int Interval;
    bool Taken;
  };
  // Now is 15.06.2024 12:00:00.
  const Case cases[] = {
      {nullptr, 24, true},
      {"14.06.2024 11:00:00", 24, true},    // 25 hours
      {"14.06.2024 11:30:00", 24, false},   // 24.5 hours: 24 whole hours
      {"14.06.2024 12:00:00", 24, false},   // exactly the interval
      {"15.06.2024 11:00:00", 0, true},     // one hour, no interval
      {"15.06.2024 11:59:30", 0, false},    // no whole hour yet
      {"15.06.2024 13:00:00", 24, false},   // a time ahead of now, within the interval
      {"17.06.2024 12:00:00", 24, true},    // 48 hours ahead: more than the interval lies between
  };
  Put(ext + "dic/d.dic", "dictionary");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Stored ? c.Stored : "none") + " / " + std::to_string(c.Interval));
    fs::remove_all(work);
    zv::TeSysParams p = Slot(zv::stDir, {"ural=7001"});
    p.doDic = true;
    p.DicDir = "dic";
    p.DicInt = c.Interval;
    if (c.Stored) p.DicLastDT->SetValue("ural", c.Stored);
    auto a = Adapter(p);
    a->DicMask = "*.dic";
    EXPECT_TRUE(a->LoadData());
    EXPECT_EQ(Exists(work + "7001/d.dic.DIC"), c.Taken);
    Lines log = NewLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), "  Справочник : "), c.Taken ? 1 : 0);
    EXPECT_EQ(p.DicLastDT->Value("ural"), c.Stored ? c.Stored : "");  // loading never moves it
  }
}

// A stored time that does not read falls back (price lists: today's
// midnight; dictionary: load now) and says so, naming slot, supplier and value.
TEST_F(LoadDataTest, StoredTimeThatDoesNotReadIsSaidAndFallsBack) {
  Put(ext + "price/old.prc", "old", EncodeDateTime(2024, 6, 14, 23, 0, 0));
  Put(ext + "price/new.prc", "new", EncodeDateTime(2024, 6, 15, 8, 0, 0));
  Put(ext + "dic/d.dic", "dictionary");
  zv::TeSysParams p = Slot(zv::stDir, {"ural=7001"});
  p.doPrice = p.doDic = true;
  p.PriceDir = "price";
  p.DicDir = "dic";
  p.PriceLastDT->SetValue("ural", "вчера");
  p.DicLastDT->SetValue("ural", "31.02.2024 10:00:00");
  auto a = Adapter(p);
  a->PriceMask = "*.prc";
  a->DicMask = "*.dic";

  EXPECT_TRUE(a->LoadData());

  EXPECT_EQ(Files(work + "7001/"), (Lines{"d.dic.DIC", "new.prc.PLT"}));
  EXPECT_EQ(p.PriceLastDT->Value("ural"), "15.06.2024 8:00:00");
  Lines log = NewLog();
  for (const std::string line :
       {"  Сохранённое время справочника \"31.02.2024 10:00:00\" слота test для поставщика ural не читается : "
        "справочник загружается заново",
        "  Сохранённое время прайс-листа \"вчера\" слота test для поставщика ural не читается : "
        "берутся файлы новее начала сегодняшнего дня"})
    EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
}

TEST_F(LoadDataTest, LocalPriceListsNewerThanTheStoredTime) {
  struct File {
    const char* Name;
    zv::TDateTime Time;
  };
  struct Case {
    const char* Title;
    const char* Stored;  // nullptr: no entry (today's midnight counts)
    std::vector<File> Files;
    std::vector<std::string> Skip;  // names the adapter gives no local name
    Lines Taken;
    const char* StoredAfter;  // nullptr: no entry
    const char* Summary;
  };
  const Case cases[] = {
      {"first run: only files of today after midnight",
       nullptr,
       {{"a.prc", EncodeDateTime(2024, 6, 14, 23, 59, 59)},
        {"b.prc", EncodeDateTime(2024, 6, 15, 0, 0, 0)},
        {"c.prc", EncodeDateTime(2024, 6, 15, 8, 0, 0)}},
       {},
       {"c.prc.PLT"},
       "15.06.2024 8:00:00",
       " Всего файлов : 3 загружено файлов :  1 ошибок : 0"},
      {"two new files leave the stored time",
       "15.06.2024 9:00:00",
       {{"a.prc", EncodeDateTime(2024, 6, 15, 10, 0, 0)},
        {"b.prc", EncodeDateTime(2024, 6, 15, 11, 0, 0)},
        {"c.prc", EncodeDateTime(2024, 6, 15, 8, 0, 0)}},
       {},
       {"a.prc.PLT", "b.prc.PLT"},
       "15.06.2024 9:00:00",
       " Всего файлов : 3 загружено файлов :  2 ошибок : 0"},
      {"one new file that is not the first listed gives its own time",
       "15.06.2024 9:00:00",
       {{"a.prc", EncodeDateTime(2024, 6, 15, 8, 0, 0)}, {"b.prc", EncodeDateTime(2024, 6, 15, 10, 30, 15)}},
       {},
       {"b.prc.PLT"},
       "15.06.2024 10:30:15",
       " Всего файлов : 2 загружено файлов :  1 ошибок : 0"},
      {"times count in whole seconds",
       "15.06.2024 10:00:00",
       {{"a.prc", EncodeDateTime(2024, 6, 15, 10, 0, 0, 700)}},
       {},
       {},
       "15.06.2024 10:00:00",
       " Всего файлов : 1 загружено файлов :  0 ошибок : 0"},
      {"a file without a local name is found but not taken",
       nullptr,
       {{"a.prc", EncodeDateTime(2024, 6, 15, 11, 0, 0)}, {"skip.prc", EncodeDateTime(2024, 6, 15, 10, 0, 0)}},
       {"skip.prc"},
       {"a.prc.PLT"},
       "15.06.2024 11:00:00",
       " Всего файлов : 2 загружено файлов :  1 ошибок : 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Title);
    fs::remove_all(work);
    fs::remove_all(ext);
    for (const File& f : c.Files) Put(ext + "price/" + f.Name, f.Name, f.Time);
    zv::TeSysParams p = Slot(zv::stDir, {"ural=7001"});
    p.doPrice = true;
    p.PriceDir = "price";
    if (c.Stored) p.PriceLastDT->SetValue("ural", c.Stored);
    auto a = Adapter(p);
    a->PriceMask = "*.prc";
    a->SkipNames = c.Skip;

    EXPECT_TRUE(a->LoadData());

    EXPECT_EQ(Files(work + "7001/"), c.Taken);
    // Taken files are moved out; older ones stay at the source.
    EXPECT_EQ(Files(ext + "price/").size(), c.Files.size() - c.Taken.size());
    EXPECT_EQ(p.PriceLastDT->IndexOfName("ural") >= 0, c.StoredAfter != nullptr);
    if (c.StoredAfter) {
      EXPECT_EQ(p.PriceLastDT->Value("ural"), c.StoredAfter);
    }
    Lines log = NewLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), c.Summary);
  }
}

// --- FTP source -------------------------------------------------------------------------------

TEST_F(LoadDataTest, FtpSlotFetchesInvoicesAndDeletesThemKeepsPriceListsAndTheirTime) {
  zv::TeSysParams p = Slot(zv::stFTP, {"ural=7001"});
  p.doSupply = p.doPrice = true;
  p.SupplyDir = "inv";
  p.PriceDir = "price";
  FtpServerOptions o;
  o.WatchDir = work + "7001";
  StartFtp(p, o);
  Put(ftpRoot + "inv/b.ahn", "1");
  Put(ftpRoot + "inv/A.ahn", "2");
  Put(ftpRoot + "inv/C.ahn", "3");
  Put(ftpRoot + "inv/d.ahn", "4");
  Put(ftpRoot + "inv/E.ahn", "5");
  Put(ftpRoot + "price/old.prc", "old", EncodeDateTime(2024, 6, 14, 22, 0, 0));
  Put(ftpRoot + "price/new.prc", "new", EncodeDateTime(2024, 6, 15, 10, 0, 0));
  auto first = Adapter(p);
  first->SupplyMask = "*.ahn";
  first->PriceMask = "*.prc";

  EXPECT_TRUE(first->LoadData());

  EXPECT_EQ(Files(work + "7001/"),
            (Lines{"A.ahn.SUP", "C.ahn.SUP", "E.ahn.SUP", "b.ahn.SUP", "d.ahn.SUP", "new.prc.PLT"}));
  EXPECT_EQ(ReadFile(work + "7001/new.prc.PLT"), "new");
  EXPECT_EQ(Files(ftpRoot + "inv/"), Lines{});  // invoices deleted on the server
  EXPECT_EQ(Files(ftpRoot + "price/"), (Lines{"new.prc", "old.prc"}));
  EXPECT_EQ(p.PriceLastDT->Value("ural"), "15.06.2024 10:00:00");
  // The copy has the supplier's time, by which price lists are converted.
  EXPECT_EQ(zv::DateTimeToStr(zv::FileDateTime(work + "7001/new.prc.PLT")), "15.06.2024 10:00:00");
  // In name order, whatever order the server lists them in.
  EXPECT_EQ(rec->Of("Rename"), (Lines{"A.ahn supply", "b.ahn supply", "C.ahn supply", "d.ahn supply",
                                      "E.ahn supply", "new.prc price"}));
  // Fetched through the temporary name into the supplier's working folder.
  EXPECT_EQ(FtpCommands({"DURING"}).front(), "DURING RETR A.ahn remote=A.ahn|C.ahn|E.ahn|b.ahn|d.ahn local=$$$A.tmp");
  EXPECT_EQ(NewLog(), (Lines{"*** Загрузка c FTP", "Обработка : ural", "  Накладные : ", "   каталог : inv",
                             "   маска : *.ahn", "    получен A.ahn.SUP", "    получен b.ahn.SUP",
                             "    получен C.ahn.SUP", "    получен d.ahn.SUP", "    получен E.ahn.SUP",
                             "  Прайс-Лист : ", "   каталог : price", "   маска : *.prc",
                             "    получен new.prc.PLT", " Загружено :",
                             " Всего файлов : 7 загружено файлов :  6 ошибок : 0"}));

  // The next run finds the same price list not newer than the stored time.
  fs::remove_all(work);
  auto second = Adapter(p);
  second->SupplyMask = "*.ahn";
  second->PriceMask = "*.prc";
  EXPECT_TRUE(second->LoadData());
  EXPECT_EQ(Tree(work), Lines{});
  EXPECT_EQ(NewLog().back(), " Всего файлов : 2 загружено файлов :  0 ошибок : 0");
  EXPECT_EQ(p.PriceLastDT->Value("ural"), "15.06.2024 10:00:00");
}

TEST_F(LoadDataTest, FtpFoldersOfSeveralSuppliersAndMasksJoinedByHash) {
  // A base folder of a single slash gives /77/price; /in gives /in/77/price.
  for (std::string base : {"/", "/in"}) {
    SCOPED_TRACE(base);
    fs::remove_all(work);
    fs::remove_all(ftpRoot);
    rec->Calls.clear();
    const std::string top = ftpRoot + (base == "/" ? "" : base.substr(1) + "/");
    Put(top + "77/inv/a.ahn", "a");
    Put(top + "77/price/p.prc", "p", EncodeDateTime(2024, 6, 15, 9, 0, 0));
    Put(top + "s2/price/q.prc", "q", EncodeDateTime(2024, 6, 15, 10, 0, 0));
    fs::create_directories(top + "s2/inv");
    Put(top + "other/price/r.prc", "r", EncodeDateTime(2024, 6, 15, 10, 0, 0));
    zv::TeSysParams p = Slot(zv::stFTP, {"77=7077", "s2=7002", "s3=7003"});
    p.FtpDir = base;
    p.doSupply = p.doPrice = true;
    p.SupplyDir = "inv";
    p.PriceDir = "price";
    StartFtp(p);
    auto a = Adapter(p);
    a->SupplyMask = "*.ahn#a*";   // one invoice matching both is fetched once
    a->PriceMask = "*.prc#p*##";  // a price list matching both twice; empty masks do not count

    EXPECT_TRUE(a->LoadData());

    EXPECT_EQ(Tree(work), (Lines{"7002/q.prc.PLT", "7077/a.ahn.SUP", "7077/p.prc.PLT"}));
    EXPECT_EQ(rec->Of("Rename"), (Lines{"a.ahn supply", "p.prc price", "p.prc price", "q.prc price"}));
    EXPECT_TRUE(Exists(top + "77/price/p.prc"));
    EXPECT_FALSE(Exists(top + "77/inv/a.ahn"));
    EXPECT_TRUE(Exists(top + "other/price/r.prc"));
    // Two files taken for 77 keep its time unset; one for s2 sets it.
    EXPECT_EQ(p.PriceLastDT->IndexOfName("77"), -1);
    EXPECT_EQ(p.PriceLastDT->Value("s2"), "15.06.2024 10:00:00");
    EXPECT_EQ(NewLog(), (Lines{"*** Загрузка c FTP", "Каталогов поставщиков : 3", "Отсортировано поставщиков : 2",
                               "Обработка : 77", "  Накладные : ", "   каталог : inv", "   маска : *.ahn",
                               "    получен a.ahn.SUP", "   маска : a*", "  Прайс-Лист : ", "   каталог : price",
                               "   маска : *.prc", "    получен p.prc.PLT", "   маска : p*",
                               "    получен p.prc.PLT", "Обработка : s2", "  Накладные : ", "   каталог : inv",
                               "   маска : *.ahn", "   маска : a*", "  Прайс-Лист : ", "   каталог : price",
                               "   маска : *.prc", "    получен q.prc.PLT", "   маска : p*", " Загружено :",
                               " Всего файлов : 4 загружено файлов :  4 ошибок : 0"}));
    ftp.Disconnect();
  }
}

// A name from the server never becomes a path outside the working folder;
// the failed file costs one error and the others are fetched.
TEST_F(LoadDataTest, FtpFileThatCannotBeFetchedIsAnErrorOfItsOwn) {
  zv::TeSysParams p = Slot(zv::stFTP, {"ural=7001"});
  p.doSupply = true;
  p.SupplyDir = "inv";
  StartFtp(p);
  Put(ftpRoot + "inv/..\\..\\evil.ahn", "evil");
  Put(ftpRoot + "inv/good.ahn", "good");
  auto a = Adapter(p);
  a->SupplyMask = "*.ahn";

  EXPECT_TRUE(a->LoadData());

  EXPECT_EQ(Tree(work), Lines{"7001/good.ahn.SUP"});
  EXPECT_EQ(Tree(root / "ftp"), Lines{"inv/..\\..\\evil.ahn"});
  for (const std::string& f : Tree(root.Path())) {
    if (f.rfind("ftp/", 0) != 0) {
      EXPECT_EQ(f.find("evil"), std::string::npos) << f;
    }
  }
  const std::string error = "Ошибка загрузки файла ..\\..\\evil.ahn : Недопустимое имя файла на FTP-сервере : \"..\\..\\evil.ahn\"";
  Lines log = NewLog();
  EXPECT_NE(std::find(log.begin(), log.end(), error), log.end());
  EXPECT_EQ(Lines(log.end() - 3, log.end()),
            (Lines{error, " Загружено :", " Всего файлов : 2 загружено файлов :  1 ошибок : 1"}));

  // When every file found fails, the loading fails.
  fs::remove(ftpRoot + "inv/good.ahn");
  fs::remove_all(work);
  auto again = Adapter(p);
  again->SupplyMask = "*.ahn";
  EXPECT_FALSE(again->LoadData());
  EXPECT_EQ(NewLog().back(), " Всего файлов : 1 загружено файлов :  0 ошибок : 1");
}

// A server that sends half of an invoice, answers 226 and refuses SIZE: the
// half file is a failed download, never an invoice; the server keeps it for
// the next run and the next file is fetched.
TEST_F(LoadDataTest, ShortDownloadIsAFailedDownloadAndTheServerKeepsTheFile) {
  zv::TeSysParams p = Slot(zv::stFTP, {"ural=7001"});
  p.doSupply = true;
  p.SupplyDir = "inv";
  zvtest::FtpServerOptions o;
  o.ShortName = "a.ahn";
  o.Size = false;
  StartFtp(p, o);
  Put(ftpRoot + "inv/a.ahn", std::string(5000, 'a'));
  Put(ftpRoot + "inv/b.ahn", "b");
  auto a = Adapter(p);
  a->SupplyMask = "*.ahn";

  EXPECT_TRUE(a->LoadData());

  EXPECT_EQ(Tree(work), Lines{"7001/b.ahn.SUP"});
  EXPECT_EQ(Tree(root / "ftp"), Lines{"inv/a.ahn"});
  EXPECT_EQ(ReadFile(ftpRoot + "inv/a.ahn"), std::string(5000, 'a'));
  Lines log = NewLog();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "Ошибка загрузки файла a.ahn : Error in FtpGetFile Code : 18 Text : Получено 2500 байт из 5000"),
            log.end());
  EXPECT_EQ(log.back(), " Всего файлов : 2 загружено файлов :  1 ошибок : 1");
}

TEST_F(LoadDataTest, FtpServerOutOfReachFailsTheLoading) {
  zv::TeSysParams p = Slot(zv::stFTP, {"ural=7001"});
  p.doSupply = true;
  p.SupplyDir = "inv";
  StartFtp(p);
  Put(ftpRoot + "inv/a.ahn", "a");
  server->Stop();
  auto a = Adapter(p);
  a->SupplyMask = "*.ahn";

  EXPECT_FALSE(a->LoadData());

  Lines log = NewLog();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[log.size() - 2].rfind("Ошибка загрузки файлов  : Error in ", 0), 0u) << log[log.size() - 2];
  EXPECT_EQ(log.back(), " Всего файлов : 0 загружено файлов :  0 ошибок : 1");
  EXPECT_TRUE(Exists(ftpRoot + "inv/a.ahn"));
}

// --- Working folder -------------------------------------------------------------------------

// Between runs the working folder is tidied, not emptied: files still waiting
// to be converted or sent survive a crashed run.
TEST_F(LoadDataTest, WorkingFolderKeepsWaitingFilesAndDropsTransferLeftovers) {
  Put(work + "7001/old.ahn.SUP", "fetched before a crash");
  Put(work + "7001/$$$old.tmp", "half a download");
  Put(work + "7001/x.tmp", "not ours to judge");
  Put(work + "7001/$$$keep.dat", "not a transfer name");
  Put(work + "7001/zakaz/o.txt", "not sent yet");
  Put(work + "7001/zakaz/$$$o.tmp", "half an upload");
  Put(work + "$$$top.tmp", "x");
  Put(work + "9999/$$$y.tmp", "x");
  fs::create_directories(work + "empty/sub");
  zv::TeSysParams p = Slot(zv::stDir, {"ural=7001"});
  p.doSupply = true;
  Put(ext + "new.ahn", "new");
  auto a = Adapter(p);
  a->SupplyMask = "*.ahn";

  EXPECT_TRUE(a->LoadData());

  EXPECT_EQ(Tree(work), (Lines{"7001/$$$keep.dat", "7001/new.ahn.SUP", "7001/old.ahn.SUP", "7001/x.tmp",
                               "7001/zakaz/o.txt"}));
  EXPECT_FALSE(Exists(work + "9999"));
  EXPECT_FALSE(Exists(work + "empty"));
  zv::TidyWorkDir(work + "missing/");  // nothing to do, no error
  fs::remove_all(work + "7001");
  zv::TidyWorkDir(work);
  EXPECT_TRUE(Exists(work));
}

TEST_F(LoadDataTest, NamesAreTakenInOrderWithoutLetterCase) {
  for (const char* n : {"б.x", "A.x", "a.x", "B.x", "А.x", "c.y"}) Put(work + "d/" + n, n);
  for (const char* n : {"b", "A", "Б", "a1"}) fs::create_directories(work + "d/" + n);
  EXPECT_EQ(zv::SortedFiles(work + "d", "*.x"), (Lines{"A.x", "a.x", "B.x", "А.x", "б.x"}));
  EXPECT_EQ(zv::SortedSubFolders(work + "d"), (Lines{"A", "a1", "b", "Б"}));
  EXPECT_EQ(zv::SortedFiles(work + "none", "*.*"), Lines{});
}

}  // namespace
}  // namespace zvtest::xio
