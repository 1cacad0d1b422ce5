// The configuration reader: the program's own profile file and the mailbox
// rows of a real database turn into the eight slot records.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_test_util.h"
#include "app/zavelix.h"
#include "common/cmdline.h"
#include "common/errors.h"
#include "common/fileutil.h"
#include "common/formats.h"
#include "common/logger.h"
#include "common/text.h"
#include "exchange/sysparams.h"
#include "support/tempdir.h"
#include "support/testdb.h"

namespace {

using namespace zv;
namespace fs = std::filesystem;
using zvtest::ReadFile;
using zvtest::WriteFile;
using apptest::Cp1251Text;
using apptest::MailBox;
using apptest::SplitLines;

// The clock stands still during these tests: dates written for missing
// suppliers and the age of Trash files are measured from here.
const TDateTime kNow = EncodeDateTime(2023, 9, 13, 15, 30, 0);

// Joins the strings with "|" between them, so {"Protek=7002", "Katren=7003"} gives
// "Protek=7002|Katren=7003" and an empty list gives "". The separator is chosen by whether `out`
// is still empty, so one assertion can compare a whole list.
std::string Join(const TStringList& list) {
  std::string out;
  for (const std::string& s : list) out += (out.empty() ? "" : "|") + s;
  return out;
}

// One test database serves the whole suite. Each test rewrites the profile, restarts the clock and
// the logger, and makes its own data module through Read().
class ConfigTest : public ::testing::Test {
protected:
  // Builds the mailbox rows that the case tables refer to by id. Boxes 1 and 4 have NoZip true,
  // box 2 has false and box 3 has null. Box 5 carries FTP logon, password, folder and server, with
  // a folder that ends in "/". Box 6 has no folder. Organization 12, 3 is what UntidyFileTest
  // expects as PredId=12 and AptekaID=000120003.
  static void SetUpTestSuite() {
    // Held through a raw static pointer; TearDownTestSuite deletes it once every test of the suite
    // has run.
    db = new zvtest::TestDb();
    db->InstallTivDbIni();
    db->AddOrganization(12, 3, true);
    db->AddMailBox(MailBox(1, db->Dir() + "mbox1"));
    // NoZip false and null (box 3) are what the NoZipFalse and NoZipNull cases expect to be
    // refused.
    db->AddMailBox(MailBox(2, db->Dir() + "mbox2", false));
    db->AddMailBox(MailBox(3, db->Dir() + "mbox3", std::nullopt));
    db->AddMailBox(MailBox(4, db->Dir() + "mbox4"));
    // The FtpFromMailBox case expects user, password and folder taken from this row, while the
    // host comes from the source line rather than this row's server.
    db->AddMailBox(MailBox(5, db->Dir() + "mbox5/", true, "mbuser", "#!#c3RvcmVkLWZvcm0=", "/orders", "ftp.other.ru"));
    // An empty folder; MailBoxWithoutFolder expects the message naming box 6.
    db->AddMailBox(MailBox(6, ""));
  }
  static void TearDownTestSuite() {
    delete db;
    db = nullptr;
  }

  void SetUp() override {
    // Restored before every test because some tests set ISOFFICE to 0. Without this, their outcome
    // would leak into the tests that follow.
    db->InstallTivDbIni();
    db->Exec("update ORGANIZATION set ISOFFICE = 1");
    std::error_code ec;
    // Drops the working and slot folders left by the test before, and removes the profile. The
    // error_code form keeps a missing path from throwing.
    fs::remove_all(Dir() + "TIV", ec);
    fs::remove(IniPath(), ec);
    // Every date the reader writes or compares is measured from kNow; TearDown puts the clock back
    // with an empty function.
    SetClock([] { return kNow; });
    TLogger::Reset();
    // Reset before Init, so SlotLog sees only this test's lines after the marker.
    TLogger::Init(3, true);
  }
  void TearDown() override {
    // The module is destroyed while the fixed clock and the logger are still in place.
    z.reset();
    SetClock({});
    TLogger::Reset();
  }

  static const std::string& Dir() { return db->Dir(); }
  // The profile sits in the suite's folder under the program's name; CopyUnderAnotherName shows
  // the name follows the command line.
  static std::string IniPath() { return Dir() + "zavelix.ini"; }
  // Working and per-slot folders are expected below TIV/<program name>/.
  static std::string AppDir() { return Dir() + "TIV/zavelix/"; }

  // Profiles are written CP1251 with CR LF line ends, as Cp1251Text builds them.
  void WriteIni(const std::vector<std::string>& lines) { WriteFile(IniPath(), Cp1251Text(lines)); }

  // A new main data module reads the configuration.
  TeSysParams& Read() {
    // A fresh module each time, so every Read() starts from initialised slots. A reference
    // returned by an earlier call dangles once z is replaced.
    z = std::make_unique<TdmZavelix>();
    InitSysParams(z->Slots(), nullptr, nullptr);
    z->Readparams();
    // Most tests configure only the "ural" slot, so that is the one returned.
    return z->Slots()[eSys_ural];
  }

  // Log lines written after the database was opened (the slots' part).
  static std::vector<std::string> SlotLog() {
    // Lines up to and including the first one equal to TLogger::SingleLine() are skipped; the rest
    // are the slots' own lines.
    std::vector<std::string> lines = SplitLines(ReadFile(TLogger::GetLogFile()));
    size_t i = 0;
    while (i < lines.size() && lines[i] != TLogger::SingleLine()) ++i;
    // Without the marker line, the result is empty rather than the whole log.
    return i < lines.size() ? std::vector<std::string>(lines.begin() + i + 1, lines.end())
                            : std::vector<std::string>{};
  }

  // Shared by every test of the suite; created in SetUpTestSuite.
  static zvtest::TestDb* db;
  std::unique_ptr<TdmZavelix> z;
};

zvtest::TestDb* ConfigTest::db = nullptr;

// --- Which slots run ------------------------------------------------------------------------

struct SwitchCase {
  const char* name;
  // Written under [ural_Параметры] exactly as given, so the letter case and spelling of each value
  // are what is tested.
  std::vector<std::string> params;  // lines of [ural_Параметры]
  bool suppliers;                   // [ural_Поставщики] has an entry
  bool enabled;
  // Compared with SlotLog() as a whole, so both the order and the count of the lines matter.
  std::vector<std::string> log;     // every line the slots wrote
};

// The leading blanks are part of the expected text: two for the Trash line and three for the
// "ОТКЛЮЧЕНО" lines.
const std::string kTrash = "  ural : Очистка TRASH";
const std::string kNoMailBox = "   ural : Не задан почтовый ящик. ОТКЛЮЧЕНО";
const std::string kNoSuppliers = "   ural : Не задан список поставщиков. ОТКЛЮЧЕНО";
const std::string kNoZip = "   Необходимо в параметрах почтового ящика указать \"Не зиповать\". ОТКЛЮЧЕНО";

// The cases below show the expected rules. ВКЛ must read as "да" in any letter case. A kind switch
// must read as "вкл", so "ДА" turns no kind on and the slot stays off while Trash is still
// cleaned. A missing, zero or non-numeric mailbox logs kNoMailBox. Failures are all logged, in
// order, rather than stopping at the first. An absent mailbox row (99) is treated like one without
// NoZip set.
const SwitchCase kSwitchCases[] = {
    {"OnInAnyLetterCase", {"ВКЛ=да", "Накладная=вкл", "ПочтовыйЯщик=1"}, true, true, {kTrash}},
    {"OnWordIsNotYes", {"ВКЛ=ВКЛ", "Накладная=ВКЛ", "ПочтовыйЯщик=1"}, true, false, {}},
    {"OffWithoutKey", {"Накладная=ВКЛ", "ПочтовыйЯщик=1"}, true, false, {}},
    {"KindsNeedOnNotYes",
     {"ВКЛ=ДА", "Накладная=ДА", "ПрайсЛист=да", "Заявка=Да", "Отказ=ДА", "Справочник=ДА", "Статусы=ДА",
      "ПочтовыйЯщик=1"},
     true, false, {kTrash}},
    {"EachKindAloneSwitchesOn", {"ВКЛ=ДА", "Статусы=Вкл", "ПочтовыйЯщик=1"}, true, true, {kTrash}},
    {"MailBoxMissing", {"ВКЛ=ДА", "Накладная=ВКЛ"}, true, false, {kNoMailBox, kTrash}},
    {"MailBoxZero", {"ВКЛ=ДА", "Накладная=ВКЛ", "ПочтовыйЯщик=0"}, true, false, {kNoMailBox, kTrash}},
    {"MailBoxLetters", {"ВКЛ=ДА", "Накладная=ВКЛ", "ПочтовыйЯщик=один"}, true, false, {kNoMailBox, kTrash}},
    {"NoSuppliers", {"ВКЛ=ДА", "Накладная=ВКЛ", "ПочтовыйЯщик=1"}, false, false, {kNoSuppliers, kTrash}},
    {"NoMailBoxNoSuppliers", {"ВКЛ=ДА", "Накладная=ВКЛ"}, false, false, {kNoMailBox, kNoSuppliers, kTrash}},
    {"NoZipFalse", {"ВКЛ=ДА", "Накладная=ВКЛ", "ПочтовыйЯщик=2"}, true, false, {kNoZip, kTrash}},
    {"NoZipNull", {"ВКЛ=ДА", "Накладная=ВКЛ", "ПочтовыйЯщик=3"}, true, false, {kNoZip, kTrash}},
    {"MailBoxRowMissing", {"ВКЛ=ДА", "Накладная=ВКЛ", "ПочтовыйЯщик=99"}, true, false, {kNoZip, kTrash}},
    {"MailBoxWithoutFolder", {"ВКЛ=ДА", "Накладная=ВКЛ", "ПочтовыйЯщик=6", "Источник=/srv/ural"}, true, false,
     {"   Не указан каталог почтового ящика ИД = 6. ОТКЛЮЧЕНО", kTrash}},
    {"FolderSlotNeedsNoFtpLogon", {"ВКЛ=ДА", "Накладная=ВКЛ", "ПочтовыйЯщик=4", "Источник=/srv/ural"}, true,
     true, {kTrash}},
    {"FtpMailBoxWithoutLogon", {"ВКЛ=ДА", "Накладная=ВКЛ", "ПочтовыйЯщик=4", "Источник=FTP#ftp.example.ru"},
     true, false, {"   Не указаны параметры для почтового ящика ИД = 4. ОТКЛЮЧЕНО", kTrash}},
    {"FtpWithoutMailBoxOrUser", {"ВКЛ=ДА", "Накладная=ВКЛ", "ПочтовыйЯщик=-1", "Источник=FTP#ftp.example.ru"},
     true, false, {"   Не указаны параметры FTP. ОТКЛЮЧЕНО", kTrash}},
    {"FtpOtherNegativeMailBoxWithoutUser",
     {"ВКЛ=ДА", "Накладная=ВКЛ", "ПочтовыйЯщик=-7", "Источник=FTP#ftp.example.ru"}, true, false,
     {"   Не указаны параметры для почтового ящика ИД = -7. ОТКЛЮЧЕНО", kTrash}},
};

// Each case of kSwitchCases runs on a fresh ConfigTest fixture.
class SlotSwitchTest : public ConfigTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SlotSwitchTest, EnablesOrDisablesWithItsMessage) {
  const SwitchCase& c = GetParam();
  // The supplier section is always written; only its entry depends on c.suppliers, so
  // "NoSuppliers" means an empty section.
  std::vector<std::string> ini = {"[ural_Параметры]"};
  ini.insert(ini.end(), c.params.begin(), c.params.end());
  ini.push_back("[ural_Поставщики]");
  if (c.suppliers) ini.push_back("Protek=7002");
  WriteIni(ini);

  TeSysParams& p = Read();
  EXPECT_EQ(p.Enabled, c.enabled);
  EXPECT_EQ(SlotLog(), c.log);
  // The profile names only ural, so every other slot has to stay off whatever the case is.
  for (const TeSysParams& other : z->Slots()) {
    if (other.Name == "ural") continue;
    EXPECT_FALSE(other.Enabled) << other.Name;
  }
}

// Tests are named after the case's name field, so a failure points at its row.
INSTANTIATE_TEST_SUITE_P(Cases, SlotSwitchTest, ::testing::ValuesIn(kSwitchCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The source value --------------------------------------------------------------------------

struct SourceCase {
  const char* name;
  std::string mailBox;
  std::string source;
  TSourceType type;
  std::string ftpHost, ftpUser, ftpPassword, ftpDir, url, token, extDir;
  // "@" is resolved at the check below to AppDir()+"ural/", the folder of a slot without a
  // mailbox.
  std::string localDir;  // below the suite's folder; "@" stands for the slot's own folder
};

// The table shows that a source is split on "#" with the kind read in any letter case. Empty
// fields vanish, so in "FTP#ftp.example.ru##pw1#/in" the user becomes "pw1", the password becomes
// "/in" and the folder falls back to "/". An API token ends at the next "=", and one extra "="
// before it is skipped. A folder source is trimmed and gets one trailing "/". Mailbox -1 makes the
// slot use its own folder.
const SourceCase kSourceCases[] = {
    {"FtpWithoutMailBox", "-1", "FTP#ftp.example.ru:2121#zvuser#pw1#/in", stFTP, "ftp.example.ru:2121", "zvuser",
     "pw1", "/in", "", "", "", "@"},
    {"FtpKindInLowerCaseWithoutFolder", "-1", "ftp#ftp.example.ru#zvuser#pw1", stFTP, "ftp.example.ru", "zvuser",
     "pw1", "/", "", "", "", "@"},
    {"FtpEmptyFieldShiftsTheRest", "-1", "FTP#ftp.example.ru##pw1#/in", stFTP, "ftp.example.ru", "pw1", "/in", "/",
     "", "", "", "@"},
    {"FtpRunsOfSeparatorsCountAsOne", "-1", "#FTP##ftp.example.ru###zvuser#pw1#/in#", stFTP, "ftp.example.ru",
     "zvuser", "pw1", "/in", "", "", "", "@"},
    {"FtpFromMailBox", "5", "FTP#ftp.example.ru", stFTP, "ftp.example.ru", "mbuser", "#!#c3RvcmVkLWZvcm0=",
     "/orders", "", "", "", "mbox5/"},
    {"Api", "1", "API#https://api.example.ru/v2#Токен=abc123", stAPI, "", "", "", "/", "https://api.example.ru/v2",
     "abc123", "", "mbox1/"},
    {"ApiTokenCutAtEquals", "1", "api#https://api.example.ru/v2#Токен=ab=cd", stAPI, "", "", "", "/",
     "https://api.example.ru/v2", "ab", "", "mbox1/"},
    {"ApiTokenAfterDoubledEquals", "1", "API#https://api.example.ru/v2#Токен==abc", stAPI, "", "", "", "/",
     "https://api.example.ru/v2", "abc", "", "mbox1/"},
    {"Folder", "1", "/srv/exchange/ural", stDir, "", "", "", "/", "", "", "/srv/exchange/ural/", "mbox1/"},
    {"FolderWithSlashAndBlanks", "1", "  /srv/exchange/ural/  ", stDir, "", "", "", "/", "", "",
     "/srv/exchange/ural/", "mbox1/"},
};

class SourceTest : public ConfigTest, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(SourceTest, FillsTheSourceFields) {
  const SourceCase& c = GetParam();
  // "Заявка" is the only kind turned on; every case must come out enabled, so only the source
  // fields differ between cases.
  WriteIni({"[ural_Параметры]", "ВКЛ=ДА", "Заявка=ВКЛ", "ПочтовыйЯщик=" + c.mailBox, "Источник=" + c.source,
            "[ural_Поставщики]", "Protek=7002"});
  TeSysParams& p = Read();
  EXPECT_TRUE(p.Enabled);
  EXPECT_EQ(SlotLog(), std::vector<std::string>{kTrash});
  // Source keeps the value as written apart from the blanks trimmed at its ends.
  EXPECT_EQ(p.Source, Trim(c.source));
  EXPECT_EQ(p.SourceType, c.type);
  EXPECT_EQ(p.FtpHost, c.ftpHost);
  EXPECT_EQ(p.FtpUser, c.ftpUser);
  EXPECT_EQ(p.FtpPassword, c.ftpPassword);
  EXPECT_EQ(p.FtpDir, c.ftpDir);
  EXPECT_EQ(p.url, c.url);
  EXPECT_EQ(p.Token, c.token);
  EXPECT_EQ(p.ExtDir, c.extDir);
  // A mailbox case's folder is the row's folder below the suite's folder, as SetUpTestSuite stored
  // it.
  const std::string local = c.localDir == "@" ? AppDir() + "ural/" : Dir() + c.localDir;
  EXPECT_EQ(p.LocalDir, local);
  // Trash and ERR always sit right below the local folder.
  EXPECT_EQ(p.TrashDir, local + "Trash/");
  EXPECT_EQ(p.ErrorDir, local + "ERR/");
}

INSTANTIATE_TEST_SUITE_P(Cases, SourceTest, ::testing::ValuesIn(kSourceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The whole record from an untidy file ----------------------------------------------------

// The fields of a record, one per line, for a readable comparison.
std::string Describe(const TeSysParams& p) {
  // Returns a C string. Lines that begin with two literals wrap the first in std::string, because
  // two const char* values cannot be added.
  auto b = [](bool v) { return v ? "1" : "0"; };
  std::string s;
  s += "Enabled=" + std::string(b(p.Enabled)) + "\n";
  // The result is a std::string from here on, because p.AptekaID is one, so b(...) can be appended
  // directly.
  s += "PredId=" + IntToStr(p.PredId) + " AptekaID=" + p.AptekaID + " isOffice=" + b(p.isOffice) + "\n";
  s += "MBoxId=" + IntToStr(p.MBoxId) + " Source=" + p.Source + " SourceType=" + IntToStr(p.SourceType) + "\n";
  s += "ExtDir=" + p.ExtDir + "\n";
  s += std::string("kinds price=") + b(p.doPrice) + " order=" + b(p.doOrder) + " supply=" + b(p.doSupply) +
       " otkaz=" + b(p.doOtkaz) + " dic=" + b(p.doDic) + " status=" + b(p.doStatus) + "\n";
  s += "dirs " + p.OrderDir + "|" + p.SupplyDir + "|" + p.PriceDir + "|" + p.OtkazDir + "|" + p.DicDir + "|" +
       p.StatusDir + "\n";
  s += "DicInt=" + IntToStr(p.DicInt) + " plInterval=" + IntToStr(p.plInterval) +
       " UseExtCodeInFileMask=" + b(p.UseExtCodeInFileMask) + "\n";
  // Each list is dereferenced, so Describe needs a record whose lists Readparams has set.
  s += "Suppliers=" + Join(*p.Suppliers) + "\n";
  s += "Deps=" + Join(*p.Deps) + "\n";
  s += "PriceLastDT=" + Join(*p.PriceLastDT) + "\n";
  s += "StatusLastDT=" + Join(*p.StatusLastDT) + "\n";
  s += "DicLastDT=" + Join(*p.DicLastDT) + "\n";
  s += "AutoOrderList=" + Join(*p.AutoOrderList) + "\n";
  s += "OrderList=" + Join(*p.OrderList) + "\n";
  return s;
}

// The same lines are written in three encodings and line-end forms; each is expected to give the
// same record.
enum class FileForm { Crlf, Lf, Utf8Bom };

class UntidyFileTest : public ConfigTest, public ::testing::WithParamInterface<FileForm> {};

TEST_P(UntidyFileTest, ReadsEveryField) {
  // Untidy on purpose. The letter case of sections and keys varies, and blanks sit around "=" and
  // values. There are a comment line, unknown keys and a foreign section, and 0 appears where 1 is
  // the smallest interval. Expected results: suppliers come back sorted (apteka before protek),
  // while departments keep file order. Each supplier gets today for price and dictionary dates,
  // and today minus one second (12.09.2023 23:59:59) as its status date.
  const std::vector<std::string> lines = {
      "; обмен с поставщиками",
      "[URAL_параметры]",
      "  вкл =  Да  ",
      "ПРАЙСЛИСТ= Вкл",
      "заявка=вКЛ",
      "Накладная=нет",
      "Неизвестный=что-то",
      "ИнтервалОбработкиСправочника = 12",
      "ПочтовыйЯщик = 1 ",
      "Источник =   /srv/ural  ",
      "ВнешнийКодВМаске=да",
      "ПрайсЛистИнт=0",
      "",
      "[Ural_каталоги]",
      "ПрайсЛист = price",
      "ЗАЯВКА=orders",
      "Лишний=x",
      "",
      "[ural_ПОСТАВЩИКИ]",
      "protek = 7002",
      "apteka=7001",
      "",
      "[ural_Отделы]",
      "2=B02",
      "1=A01",
      "",
      "[ural_заказы]",
      "100=200=7002",
      "",
      "[ЧужаяСекция]",
      "ВКЛ=ДА",
  };
  const FileForm form = GetParam();
  if (form == FileForm::Crlf) WriteFile(IniPath(), Cp1251Text(lines));
  if (form == FileForm::Lf) WriteFile(IniPath(), Cp1251Text(lines, "\n"));
  if (form == FileForm::Utf8Bom) {
    // UTF-8 with a byte order mark rather than CP1251, so the reader has to tell the encodings
    // apart by the mark.
    std::string text = "\xEF\xBB\xBF";
    for (const std::string& l : lines) text += l + "\r\n";
    WriteFile(IniPath(), text);
  }
  // Taken before reading, to show that a head office's profile is left byte for byte as it was.
  const std::string before = ReadFile(IniPath());

  TeSysParams& p = Read();
  EXPECT_EQ(Describe(p),
            "Enabled=1\n"
            "PredId=12 AptekaID=000120003 isOffice=1\n"
            "MBoxId=1 Source=/srv/ural SourceType=0\n"
            "ExtDir=/srv/ural/\n"
            "kinds price=1 order=1 supply=0 otkaz=0 dic=0 status=0\n"
            "dirs orders||price|||\n"
            "DicInt=12 plInterval=1 UseExtCodeInFileMask=1\n"
            "Suppliers=apteka=7001|protek=7002\n"
            "Deps=2=B02|1=A01\n"
            "PriceLastDT=apteka=13.09.2023|protek=13.09.2023\n"
            "StatusLastDT=apteka=12.09.2023 23:59:59|protek=12.09.2023 23:59:59\n"
            "DicLastDT=apteka=13.09.2023|protek=13.09.2023\n"
            "AutoOrderList=\n"
            "OrderList=100=200=7002\n");
  EXPECT_EQ(p.TmpDir, AppDir() + "Tmp/ural/");
  // The working folder is expected to exist after reading, not just be named.
  EXPECT_TRUE(DirectoryExists(p.TmpDir));
  EXPECT_EQ(p.LocalDir, Dir() + "mbox1/");
  EXPECT_EQ(SlotLog(), std::vector<std::string>{kTrash});
  EXPECT_EQ(ReadFile(IniPath()), before) << "reading a head office's file changes nothing";
}

INSTANTIATE_TEST_SUITE_P(Forms, UntidyFileTest, ::testing::Values(FileForm::Crlf, FileForm::Lf, FileForm::Utf8Bom),
                         [](const auto& info) {
                           switch (info.param) {
                             case FileForm::Crlf: return "WindowsLineEnds";
                             case FileForm::Lf: return "UnixLineEnds";
                             // The default branch covers Utf8Bom; each lambda branch returns a C
                             // string.
                             default: return "Utf8WithBom";
                           }
                         });

struct NumberCase {
  const char* name;
  std::vector<std::string> params;
  int16_t mboxId;
  int32_t dicInt;
  int32_t plInterval;
  // Most cases leave this at 10, the value expected when the key is absent.
  int32_t statusRetryRuns = 10;
};

// Expected defaults are a dictionary interval of 24, a price interval of 1 and 10 status retries.
// Letters give the defaults, and values below 1 give 1. 65535 comes back as -1 because MBoxId is
// 16-bit signed; the folder source keeps that slot enabled.
const NumberCase kNumberCases[] = {
    {"Defaults", {}, 1, 24, 1},
    {"Given", {"ИнтервалОбработкиСправочника=6", "ПрайсЛистИнт=3"}, 1, 6, 3},
    {"PriceIntervalBelowOne", {"ПрайсЛистИнт=-5"}, 1, 24, 1},
    {"LettersGiveDefaults", {"ИнтервалОбработкиСправочника=сутки", "ПрайсЛистИнт=час"}, 1, 24, 1},
    {"MailBoxIsSixteenBitSigned", {"ПочтовыйЯщик=65535"}, -1, 24, 1},
    {"StatusRetryRuns", {"ПопытокВыгрузкиСтатуса=3"}, 1, 24, 1, 3},
    {"StatusRetryRunsBelowOne", {"ПопытокВыгрузкиСтатуса=0"}, 1, 24, 1, 1},
};

class NumberTest : public ConfigTest, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(NumberTest, ReadsIntegersWithDefaults) {
  const NumberCase& c = GetParam();
  std::vector<std::string> ini = {"[ural_Параметры]", "ВКЛ=ДА", "Заявка=ВКЛ", "Источник=/srv/ural"};
  bool mailBoxGiven = false;
  // A case that sets its own mailbox must not also get the default line, so the default is added
  // only when none is given.
  for (const std::string& l : c.params) mailBoxGiven |= l.starts_with("ПочтовыйЯщик");
  if (!mailBoxGiven) ini.push_back("ПочтовыйЯщик=1");
  ini.insert(ini.end(), c.params.begin(), c.params.end());
  ini.insert(ini.end(), {"[ural_Поставщики]", "Protek=7002"});
  WriteIni(ini);

  TeSysParams& p = Read();
  EXPECT_TRUE(p.Enabled);
  EXPECT_EQ(p.MBoxId, c.mboxId);
  EXPECT_EQ(p.DicInt, c.dicInt);
  EXPECT_EQ(p.plInterval, c.plInterval);
  EXPECT_EQ(p.StatusRetryRuns, c.statusRetryRuns);
  EXPECT_EQ(SlotLog(), std::vector<std::string>{kTrash});
}

INSTANTIATE_TEST_SUITE_P(Cases, NumberTest, ::testing::ValuesIn(kNumberCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Dates per supplier ---------------------------------------------------------------------

TEST_F(ConfigTest, SuppliersGetTodayWhereDatesAreMissingAndStatusDatesOneSecondEarlier) {
  // Price dates: Protek's is kept, apteka's empty one becomes today, and Gone stays though it is
  // no longer a supplier. Katren is added at the end. Status dates are moved one second back:
  // "05.09.2023" gives "04.09.2023 23:59:59" and "05.09.2023 0:00:01" gives plain "05.09.2023".
  // Missing suppliers are appended after the file's entries, here apteka before Protek.
  WriteIni({"[ural_Параметры]", "ВКЛ=ДА", "ПрайсЛист=ВКЛ", "ПочтовыйЯщик=1",
            "[ural_Поставщики]", "Protek=7002", "Katren=7003", "apteka=7001",
            "[ural_ДатаПрайсЛиста]", "Protek=01.09.2023 10:00:00", "apteka=", "Gone=01.01.2020",
            "[ural_ДатаВыгрузкиСтатусов]", "Protek=05.09.2023", "Katren=05.09.2023 0:00:01",
            "[ural_ДатаЗагрузкиСправочника]", "Katren=10.09.2023 8:05:00"});
  TeSysParams& p = Read();
  EXPECT_EQ(Join(*p.PriceLastDT), "Protek=01.09.2023 10:00:00|apteka=13.09.2023|Gone=01.01.2020|Katren=13.09.2023");
  EXPECT_EQ(Join(*p.StatusLastDT),
            "Protek=04.09.2023 23:59:59|Katren=05.09.2023|apteka=12.09.2023 23:59:59");
  EXPECT_EQ(Join(*p.DicLastDT), "Katren=10.09.2023 8:05:00|apteka=13.09.2023|Protek=13.09.2023");
}

// Taken for today, an unreadable status date would lose every status change
// since the real last export: it stays as it is, said with its slot and key,
// and only its own supplier is concerned.
TEST_F(ConfigTest, UnreadableDateIsKeptAndSaidOnlyForItsSupplier) {
  // "вчера" and 31.02.2023 are not dates. Both are expected unchanged, with one warning each. The
  // other supplier's status date still moves back one second, to 9:59:59.
  WriteIni({"[ural_Параметры]", "ВКЛ=ДА", "Статусы=ВКЛ", "ПрайсЛист=ВКЛ", "ПочтовыйЯщик=1",
            "[ural_Поставщики]", "Protek=7002", "apteka=7001",
            "[ural_ДатаВыгрузкиСтатусов]", "Protek=вчера", "apteka=05.09.2023 10:00:00",
            "[ural_ДатаПрайсЛиста]", "apteka=31.02.2023",
            "[pcApteka_Параметры]", "ВКЛ=ДА", "Заявка=ВКЛ", "ПочтовыйЯщик=1",
            "[pcApteka_Поставщики]", "Protek=7002"});
  TeSysParams& p = Read();
  EXPECT_TRUE(p.Enabled);
  // The second slot has no bad dates and must stay enabled, showing the warnings belong to ural
  // alone.
  EXPECT_TRUE(z->Slots()[eSys_pcApteka].Enabled);
  EXPECT_EQ(Join(*p.StatusLastDT), "Protek=вчера|apteka=05.09.2023 9:59:59");
  EXPECT_EQ(Join(*p.PriceLastDT), "apteka=31.02.2023|Protek=13.09.2023");
  // Expected order: pcApteka's Trash line first, then ural's price warning before its status
  // warning, then ural's Trash line.
  EXPECT_EQ(SlotLog(),
            (std::vector<std::string>{
                "  pcApteka : Очистка TRASH",
                "   ural : ВНИМАНИЕ! Сохранённая дата не читается : [ural_ДатаПрайсЛиста] apteka=31.02.2023",
                "   ural : ВНИМАНИЕ! Сохранённая дата не читается : [ural_ДатаВыгрузкиСтатусов] Protek=вчера", kTrash}));
}

// --- Dictionary switch and the database kind ----------------------------------------------

TEST_F(ConfigTest, BranchDatabaseSwitchesDictionariesOffInTheFile) {
  // A branch database: the reader is expected to turn dictionaries off and write that into the
  // profile.
  db->Exec("update ORGANIZATION set ISOFFICE = 0");
  const std::vector<std::string> common = {
      "[pcApteka_Параметры]", "ВКЛ=ДА", "Заявка=ВКЛ", "ПочтовыйЯщик=1", "",
      "[eApteka_Параметры]", "ВКЛ=НЕТ", "Справочник=ВКЛ", "",
      "[ural_Параметры]", "ВКЛ=ДА", "Справочник = ВКЛ", "ПочтовыйЯщик=1", "",
      "[ural_Поставщики]", "Protek=7002", "[pcApteka_Поставщики]", "Protek=7002"};
  WriteIni(common);

  TeSysParams& ural = Read();
  EXPECT_FALSE(ural.doDic);
  EXPECT_FALSE(ural.isOffice);
  EXPECT_FALSE(ural.Enabled) << "the dictionary was its only kind";
  EXPECT_FALSE(z->Slots()[eSys_pcApteka].doDic);
  EXPECT_TRUE(z->Slots()[eSys_pcApteka].Enabled);
  // The rewrite replaces ural's "Справочник = ВКЛ" in place as "Справочник=Выкл". It appends the
  // key at the end of pcApteka's section, before the blank line. The disabled eApteka section is
  // left as it was.
  EXPECT_EQ(ReadFile(IniPath()),
            Cp1251Text({"[pcApteka_Параметры]", "ВКЛ=ДА", "Заявка=ВКЛ", "ПочтовыйЯщик=1", "Справочник=Выкл", "",
                        "[eApteka_Параметры]", "ВКЛ=НЕТ", "Справочник=ВКЛ", "",
                        "[ural_Параметры]", "ВКЛ=ДА", "Справочник=Выкл", "ПочтовыйЯщик=1", "",
                        "[ural_Поставщики]", "Protek=7002", "[pcApteka_Поставщики]", "Protek=7002"}));
}

// A slot that ends the run while the file is read keeps the switches already
// turned off for the slots before it.
TEST_F(ConfigTest, DictionarySwitchOffIsKeptWhenALaterSlotEndsTheRun) {
  // pcApteka comes first and has a dictionary switch to turn off before ural fails.
  db->Exec("update ORGANIZATION set ISOFFICE = 0");
  WriteIni({"[pcApteka_Параметры]", "ВКЛ=ДА", "Заявка=ВКЛ", "Справочник=ВКЛ", "ПочтовыйЯщик=1", "",
            "[ural_Параметры]", "ВКЛ=ДА", "Заявка=ВКЛ", "ПочтовыйЯщик=1", "",
            "[ural_Поставщики]", "Protek=7002", "[pcApteka_Поставщики]", "Protek=7002"});
  // A plain file where the working folder of ural belongs: it cannot be made.
  const std::string blocker = AppDir() + "Tmp/ural";
  // Makes the Tmp folder so the blocking file can be written where ural's working folder would go.
  ForceDirEx(ExtractFilePath(blocker));
  WriteFile(blocker, "x");
  EXPECT_THROW(Read(), std::exception);
  // pcApteka's switch is rewritten in place; ural, reached after the failure point, is untouched.
  EXPECT_EQ(ReadFile(IniPath()),
            Cp1251Text({"[pcApteka_Параметры]", "ВКЛ=ДА", "Заявка=ВКЛ", "Справочник=Выкл", "ПочтовыйЯщик=1", "",
                        "[ural_Параметры]", "ВКЛ=ДА", "Заявка=ВКЛ", "ПочтовыйЯщик=1", "",
                        "[ural_Поставщики]", "Protek=7002", "[pcApteka_Поставщики]", "Protek=7002"}));
}

TEST_F(ConfigTest, HeadOfficeDatabaseReadsTheDictionarySwitch) {
  WriteIni({"[ural_Параметры]", "ВКЛ=ДА", "Справочник=вкл", "ПочтовыйЯщик=1", "[ural_Поставщики]", "Protek=7002"});
  const std::string before = ReadFile(IniPath());
  TeSysParams& ural = Read();
  EXPECT_TRUE(ural.doDic);
  EXPECT_TRUE(ural.Enabled);
  // A head office database reads the switch and leaves the file as it was.
  EXPECT_EQ(ReadFile(IniPath()), before);
}

// --- Folders --------------------------------------------------------------------------------

TEST_F(ConfigTest, TrashKeepsFilesUpToThirtyDaysAndItsSubFolders) {
  const std::string trash = Dir() + "mbox1/Trash/";
  ForceDirEx(trash + "sub");
  struct Aged {
    std::string name;
    TDateTime time;
    bool stays;
  };
  // Exactly 30 days old stays and one second older goes, while files in the sub-folder stay at any
  // age.
  const std::vector<Aged> files = {
      {"older.SUP", IncSecond(IncDay(kNow, -30), -1), false},
      {"year.PLT", IncDay(kNow, -365), false},
      {"edge.SUP", IncDay(kNow, -30), true},
      {"fresh.SUP", IncDay(kNow, -1), true},
      {"sub/ancient.SUP", IncDay(kNow, -400), true},
  };
  for (const Aged& f : files) {
    WriteFile(trash + f.name, "x");
    // ASSERT, because a file whose time could not be set would make its expectation meaningless.
    ASSERT_TRUE(SetFileDateTime(trash + f.name, f.time));
  }
  WriteIni({"[ural_Параметры]", "ВКЛ=ДА", "Заявка=ВКЛ", "ПочтовыйЯщик=1", "[ural_Поставщики]", "Protek=7002"});

  TeSysParams& p = Read();
  EXPECT_EQ(p.TrashDir, trash);
  for (const Aged& f : files) EXPECT_EQ(FileExists(trash + f.name), f.stays) << f.name;
  EXPECT_EQ(SlotLog(), std::vector<std::string>{kTrash});
}

// Slots of one mailbox share its Trash: each says it cleans it, and every
// Trash, shared or not, loses its old files.
TEST_F(ConfigTest, EveryTrashLosesItsOldFilesWhenSlotsShareAMailbox) {
  const std::string shared = Dir() + "mbox1/Trash/";
  const std::string own = Dir() + "mbox4/Trash/";
  for (const std::string& trash : {shared, own}) {
    WriteFile(trash + "old.SUP", "x");
    ASSERT_TRUE(SetFileDateTime(trash + "old.SUP", IncDay(kNow, -31)));
    WriteFile(trash + "fresh.SUP", "x");
    ASSERT_TRUE(SetFileDateTime(trash + "fresh.SUP", IncDay(kNow, -1)));
  }
  // ural and PharmCmnd share mailbox 1, and Юнико has mailbox 4.
  WriteIni({"[ural_Параметры]", "ВКЛ=ДА", "Заявка=ВКЛ", "ПочтовыйЯщик=1", "[ural_Поставщики]", "Protek=7002",
            "[PharmCmnd_Параметры]", "ВКЛ=ДА", "Заявка=ВКЛ", "ПочтовыйЯщик=1", "[PharmCmnd_Поставщики]", "Pharm=7003",
            "[Юнико_Параметры]", "ВКЛ=ДА", "Заявка=ВКЛ", "ПочтовыйЯщик=4", "[Юнико_Поставщики]", "Uniko=7004"});

  Read();
  for (const std::string& trash : {shared, own}) {
    EXPECT_FALSE(FileExists(trash + "old.SUP")) << trash;
    EXPECT_TRUE(FileExists(trash + "fresh.SUP")) << trash;
  }
  // One Trash line per slot, in profile order, even for the two that share a folder.
  EXPECT_EQ(SlotLog(), (std::vector<std::string>{kTrash, "  PharmCmnd : Очистка TRASH", "  Юнико : Очистка TRASH"}));
}

// Makes `file` impossible to delete (or possible again): a read-only folder
// for an ordinary user, the immutable flag for root. False when this
// machine allows neither.
bool SetUndeletable(const std::string& file, bool on) {
  // An ordinary user cannot delete entries of a folder without write permission. Root ignores
  // those bits, hence the immutable flag below.
  if (geteuid() != 0) return ::chmod(ExtractFilePath(file).c_str(), on ? 0555 : 0755) == 0;
  int fd = ::open(file.c_str(), O_RDONLY);
  if (fd < 0) return false;
  int flags = 0;
  // The current flags are read first so only FS_IMMUTABLE_FL changes. A failure of either ioctl,
  // such as a file system without the flag, gives false.
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return ok;
}

TEST_F(ConfigTest, TrashFileThatCannotBeDeletedEndsTheRun) {
  const std::string file = Dir() + "mbox1/Trash/stuck.SUP";
  ForceDirEx(ExtractFilePath(file));
  WriteFile(file, "x");
  ASSERT_TRUE(SetFileDateTime(file, IncDay(kNow, -31)));
  // Skipped rather than failed where neither method works.
  if (!SetUndeletable(file, true)) GTEST_SKIP() << "no way to make an undeletable file here";
  WriteIni({"[ural_Параметры]", "ВКЛ=ДА", "Заявка=ВКЛ", "ПочтовыйЯщик=1", "[ural_Поставщики]", "Protek=7002"});
  std::string message;
  try {
    Read();
  } catch (const std::exception& e) {
    message = e.what();
  }
  // Made deletable again right after the read, whatever it raised, because later tests clean the
  // same Trash folder.
  SetUndeletable(file, false);
  const std::string head = "Ошибка удаления файла " + file + " : ";
  // Only the frame of the message is fixed: the reason after " : " must hold at least two
  // characters and the message must end with ".".
  EXPECT_TRUE(message.starts_with(head) && message.size() > head.size() + 1 && message.ends_with("."))
      << message;
  EXPECT_TRUE(FileExists(file));
}

TEST_F(ConfigTest, ClearOldFileLeavesAMissingFolderAlone) {
  // A missing folder and an empty path are both expected to be skipped without an exception.
  EXPECT_NO_THROW(TdmZavelix::ClearOldFile(Dir() + "no-such-folder/", kNow));
  EXPECT_NO_THROW(TdmZavelix::ClearOldFile("", kNow));
}

TEST_F(ConfigTest, SlotWithoutMailBoxUsesItsOwnFolderBesideTheWorkingFolder) {
  // A negative mailbox other than -1 with a folder source keeps the slot on, using its own folder
  // beside the working one.
  WriteIni({"[ural_Параметры]", "ВКЛ=ДА", "Заявка=ВКЛ", "ПочтовыйЯщик=-3", "Источник=/srv/ural",
            "[ural_Поставщики]", "Protek=7002"});
  TeSysParams& p = Read();
  EXPECT_TRUE(p.Enabled);
  EXPECT_EQ(p.TmpDir, AppDir() + "Tmp/ural/");
  EXPECT_EQ(p.LocalDir, AppDir() + "ural/");
  EXPECT_EQ(p.TrashDir, AppDir() + "ural/Trash/");
  EXPECT_EQ(p.ErrorDir, AppDir() + "ural/ERR/");
}

TEST_F(ConfigTest, WorkingFolderKeepsWaitingFilesAndDropsLeftovers) {
  const std::string base = AppDir() + "Tmp/";
  ForceDirEx(base + "ural/7002");
  ForceDirEx(base + "FarmCentr/7001/empty");
  // A waiting ".SUP" file is expected to survive, while the "$$$...tmp" leftover and the FarmCentr
  // folder tree are removed.
  WriteFile(base + "ural/7002/7001.ahn.SUP", "waiting");
  WriteFile(base + "ural/7002/$$$7002.tmp", "half");
  // The slot is off, yet the working folder is still cleaned.
  WriteIni({"[ural_Параметры]", "ВКЛ=НЕТ"});

  Read();
  EXPECT_EQ(TdmZavelix::BaseWorkDir(), base);
  EXPECT_EQ(ReadFile(base + "ural/7002/7001.ahn.SUP"), "waiting");
  EXPECT_FALSE(fs::exists(base + "ural/7002/$$$7002.tmp"));
  EXPECT_FALSE(fs::exists(base + "FarmCentr"));
  EXPECT_TRUE(DirectoryExists(base));
}

TEST_F(ConfigTest, CopyUnderAnotherNameReadsItsOwnFileAndFolders) {
  // The program runs as "zavelix2", so its profile and folders take that name. zavelix.ini, which
  // would switch ural off, must not be read.
  SetCmdLine({Dir() + "zavelix2"});
  WriteIni({"[ural_Параметры]", "ВКЛ=НЕТ"});
  WriteFile(Dir() + "zavelix2.ini", Cp1251Text({"[ural_Параметры]", "ВКЛ=ДА", "Заявка=ВКЛ", "ПочтовыйЯщик=-1",
                                                "Источник=/srv/ural", "[ural_Поставщики]", "Protek=7002"}));
  TeSysParams& p = Read();
  EXPECT_EQ(z->IniFileName(), Dir() + "zavelix2.ini");
  EXPECT_TRUE(p.Enabled);
  EXPECT_EQ(p.TmpDir, Dir() + "TIV/zavelix2/Tmp/ural/");
  EXPECT_EQ(p.LocalDir, Dir() + "TIV/zavelix2/ural/");
}

TEST_F(ConfigTest, MissingFileEndsTheRun) {
  // Done by hand instead of Read(), to check the exact message. SetUp removed the profile, so the
  // read must raise, and FAIL catches a read that does not.
  z = std::make_unique<TdmZavelix>();
  InitSysParams(z->Slots(), nullptr, nullptr);
  try {
    z->Readparams();
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "Не найден файл " + IniPath());
  }
}

}  // namespace
