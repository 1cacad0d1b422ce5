// The run loop over the slots (with the command-line switch TYPE) and the
// write-back of the run state into the configuration file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_test_util.h"
#include "app/zavelix.h"
#include "common/cmdline.h"
#include "common/fileutil.h"
#include "common/formats.h"
#include "common/logger.h"
#include "common/passcrypt.h"
#include "common/text.h"
#include "exchange/sysparams.h"
#include "support/fake_marketplace.h"
#include "support/ftpserver.h"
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

// The clock is pinned to this instant in SetUp, so every date the run writes back can be compared
// as fixed text.
const TDateTime kNow = EncodeDateTime(2023, 9, 13, 15, 30, 0);
// Installed as [Security] PassKey in the database's ini by InstallIni, and used with EncodePass to
// build the stored FTP passwords of mailboxes 8 and 9.
const char* const kKeyText = "QoxlembRadiv";
// Stored encoded in mailbox 8; the slot on that mailbox must log in, and the plain text must never
// reach the log.
const char* const kFtpPassword = "zv-Secret-7";  // the test server's
// Stored encoded in mailbox 9: it decodes, but the server refuses it with 530, and it must not
// appear in the log either.
const char* const kWrongPassword = "wrong-Pass-1";
// Token of the marketplace slots; the log must never contain it, and the file must keep it unless
// the marketplace issues a different non-empty one.
const char* const kToken = "tok-9f8e7d6c";

// Keeps the lines that begin with prefix, in their original order; the result is empty when none
// match. It picks one kind of log line out of the whole log.
std::vector<std::string> WithPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (l.starts_with(prefix)) out.push_back(l);
  return out;
}

// One TestDb is shared by the whole suite. Each test writes its own zavelix.ini, runs a fresh
// TdmZavelix under a pinned clock and a newly initialised logger, then reads the log back.
class RunLoopTest : public ::testing::Test {
protected:
  // Runs once per suite: the database, its key ini and the mailboxes outlive single tests. Mailbox
  // 1 has no FTP credentials and serves folder and API slots.
  static void SetUpTestSuite() {
    db = new zvtest::TestDb();
    InstallIni();
    // Registers the organization record that every run works under, before any mailbox is added.
    db->AddOrganization(12, 3, true);
    db->AddMailBox(MailBox(1, db->Dir() + "mbox1"));
    // Stored passwords: two that do not decode, the server's and a wrong one.
    db->AddMailBox(MailBox(6, db->Dir() + "mbox6", true, "zvuser", "#!#!!!!!!!!"));
    // Mailbox 7's stored value fails in a different way from mailbox 6's: the failed-slot test
    // expects "Invalid file format" for it, where mailbox 6 gives "Invalid Base64 Character".
    db->AddMailBox(MailBox(7, db->Dir() + "mbox7", true, "zvuser", "#!#AAAA"));
    // Encoded with the same key that InstallIni writes, so the program decodes it back to the
    // server's password.
    db->AddMailBox(MailBox(8, db->Dir() + "mbox8", true, "zvuser", EncodePass(kFtpPassword, kKeyText)));
    db->AddMailBox(MailBox(9, db->Dir() + "mbox9", true, "zvuser", EncodePass(kWrongPassword, kKeyText)));
  }
  // Frees the shared database and nulls the pointer, so nothing can reach a freed object after the
  // suite.
  static void TearDownTestSuite() {
    delete db;
    db = nullptr;
  }
  // Lines end in CRLF; the key is the only content, so decoding depends on kKeyText alone.
  static void InstallIni() { db->InstallTivDbIni(std::string("[Security]\r\nPassKey=") + kKeyText); }

  // Every test starts with no TIV folder and no zavelix.ini, so no state written back by an
  // earlier run can leak into the next one.
  void SetUp() override {
    InstallIni();
    std::error_code ec;
    // The error_code overloads make a missing folder or file a no-op instead of an exception.
    fs::remove_all(Dir() + "TIV", ec);
    fs::remove(IniPath(), ec);
    // ExtDir is the source of the order slots; if it is missing, a slot fails with "Внешний
    // каталог не существует", as the FarmCentr slot shows further down.
    ForceDirEx(ExtDir());
    // The mailboxes' folders exist, as the back office's do: the program never makes them.
    for (const char* box : {"mbox1", "mbox6", "mbox7", "mbox8", "mbox9"}) ForceDirEx(Dir() + box);
    // Every "now" the program asks for returns kNow until TearDown restores the default clock.
    SetClock([] { return kNow; });
    // Reset before Init, so each test gets a freshly initialised logger whose log holds only its
    // own run.
    TLogger::Reset();
    TLogger::Init(3, true);
  }
  // Destroys the program object first, while the pinned clock and the logger are still in place,
  // and only then restores them.
  void TearDown() override {
    z.reset();
    SetClock({});
    TLogger::Reset();
  }

  static const std::string& Dir() { return db->Dir(); }
  static std::string IniPath() { return Dir() + "zavelix.ini"; }
  static std::string ExtDir() { return Dir() + "ext/"; }

  // Writes the lines as one Windows-1251 text, the encoding the program reads and writes back.
  void WriteIni(const std::vector<std::string>& lines) { WriteFile(IniPath(), Cp1251Text(lines)); }

  // A folder slot that only sends orders: it runs without any supplier files.
  static std::vector<std::string> OrderSlot(const std::string& name, const std::string& on = "ДА") {
    // The slot switches on only ordering, uses mailbox 1 and takes ExtDir as its source. Passing
    // "НЕТ" for on gives a slot that is configured but switched off.
    return {"[" + name + "_Параметры]", "ВКЛ=" + on, "Заявка=ВКЛ", "ПочтовыйЯщик=1", "Источник=" + ExtDir(),
            "[" + name + "_Поставщики]", "Protek=7002"};
  }

  // The executable path becomes argv[0], as in a real start. z stays alive after Run, so checks
  // can read z->Slots() afterwards.
  void Run(std::vector<std::string> args = {}) {
    args.insert(args.begin(), db->ExePath());
    SetCmdLine(args);
    z = std::make_unique<TdmZavelix>();
    z->Run();
  }

  // Re-reads the whole log file on every call, so lines written after an earlier call are
  // included.
  static std::vector<std::string> Log() { return SplitLines(ReadFile(TLogger::GetLogFile())); }

  // Created in SetUpTestSuite and deleted in TearDownTestSuite; z, by contrast, is rebuilt by
  // every Run and every ReadSlot.
  static zvtest::TestDb* db;
  std::unique_ptr<TdmZavelix> z;
};

zvtest::TestDb* RunLoopTest::db = nullptr;

// --- The switch TYPE -------------------------------------------------------------------------

struct TypeCase {
  // Doubles as the name of the generated test through the generator passed to
  // INSTANTIATE_TEST_SUITE_P.
  const char* name;
  std::vector<std::string> args;
  std::string announced;            // value logged as the wanted slot ("" for none)
  std::vector<std::string> slots;   // slots handled, in order
};

// The slots switched on in every TYPE case, in the order they are expected to be handled when no
// valid TYPE value is given.
const std::vector<std::string> kAllOn = {"ural", "PharmCmnd", "Юнико"};

// Traces: "-TYPE ural" announces ural and runs only it. "-TYPE Ural" announces Ural but runs
// nothing, because slot names are matched with their letter case. "-TYPE /ural", "-TYPE=ural" and
// a bare "ural" announce nothing and run all three enabled slots. With two TYPE switches, only the
// first counts.
const TypeCase kTypeCases[] = {
    {"UpperCaseSwitch", {"-TYPE", "ural"}, "ural", {"ural"}},
    {"LowerCaseSwitch", {"-type", "ural"}, "ural", {"ural"}},
    {"SlashSwitch", {"/Type", "ural"}, "ural", {"ural"}},
    {"NameCountsLetterCase", {"-TYPE", "Ural"}, "Ural", {}},
    {"CyrillicName", {"-TYPE", "Юнико"}, "Юнико", {"Юнико"}},
    {"DisabledSlotDoesNotRun", {"-TYPE", "pcApteka"}, "pcApteka", {}},
    {"SwitchLast", {"-TYPE"}, "", kAllOn},
    {"ValueIsAnotherSwitch", {"-TYPE", "-debug"}, "", kAllOn},
    {"ValueBeginsWithSlash", {"-TYPE", "/ural"}, "", kAllOn},
    {"ValueGluedToSwitch", {"-TYPEural"}, "", kAllOn},
    {"ValueAfterEquals", {"-TYPE=ural"}, "", kAllOn},
    {"NameWithoutSwitch", {"ural"}, "", kAllOn},
    {"FirstSwitchCounts", {"-debug", "-TYPE", "PharmCmnd", "-TYPE", "ural"}, "PharmCmnd", {"PharmCmnd"}},
};

class TypeSwitchTest : public RunLoopTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(TypeSwitchTest, RunsTheNamedSlotOnly) {
  const TypeCase& c = GetParam();
  // The switched-off pcApteka slot comes first in the file, so it cannot run merely as a side
  // effect of being passed over.
  std::vector<std::string> ini = OrderSlot("pcApteka", "НЕТ");
  for (const std::string& s : kAllOn) {
    std::vector<std::string> slot = OrderSlot(s);
    ini.insert(ini.end(), slot.begin(), slot.end());
  }
  WriteIni(ini);
  Run(c.args);

  const std::vector<std::string> log = Log();
  std::vector<std::string> handled;
  // Each slot's handling begins with this line; stripping the prefix leaves the slot's name.
  const std::string prefix = "  Обработка ";
  for (const std::string& l : WithPrefix(log, prefix)) handled.push_back(l.substr(prefix.size()));
  EXPECT_EQ(handled, c.slots);
  std::vector<std::string> announced = WithPrefix(log, "***Запуск из коммандной строки : ");
  std::vector<std::string> wanted;
  // An empty announced value means the log must not contain an announcement line at all.
  if (!c.announced.empty()) wanted.push_back("***Запуск из коммандной строки : " + c.announced);
  EXPECT_EQ(announced, wanted);
  // Order slots need no supplier files, so none of these runs may log an error.
  EXPECT_TRUE(WithPrefix(log, "  ВНИМАНИЕ! ОШИБКА : ").empty());
  // The lines that start with "***Запуск" echo the command line and may legitimately name
  // pcApteka; no other line may mention the switched-off slot.
  for (const std::string& l : log) {
    if (l.starts_with("***Запуск")) continue;
    EXPECT_EQ(l.find("pcApteka"), std::string::npos) << l;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TypeSwitchTest, ::testing::ValuesIn(kTypeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- What the loop logs per slot ---------------------------------------------------------------

TEST_F(RunLoopTest, MaskLineForFileSlotsOnlyAndNoTokenInTheLog) {
  // The mask flag is inserted right after the section header, so it belongs to ural_Параметры;
  // PharmCmnd has no flag and logs "Нет".
  std::vector<std::string> ini = OrderSlot("ural");
  ini.insert(ini.begin() + 1, "ВнешнийКодВМаске=да");
  for (const std::string& l : OrderSlot("PharmCmnd")) ini.push_back(l);
  // A marketplace slot with the mask flag set and an API source on port 9, where nothing listens.
  for (const std::string& l : {std::string("[ФармЗаказ_Параметры]"), std::string("ВКЛ=ДА"), std::string("Заявка=ВКЛ"),
                               std::string("ПочтовыйЯщик=1"), std::string("ВнешнийКодВМаске=ДА"),
                               "Источник=API#http://127.0.0.1:9/api#Токен=" + std::string(kToken),
                               std::string("[ФармЗаказ_Поставщики]"), std::string("Protek=7002")})
    ini.push_back(l);
  WriteIni(ini);
  // Kept to prove that the run leaves the configuration byte for byte as it was.
  const std::string before = ReadFile(IniPath());
  Run();

  const std::vector<std::string> log = Log();
  auto after = [&](const std::string& line) {
    auto it = std::find(log.begin(), log.end(), line);
    return it == log.end() || it + 1 == log.end() ? std::string("<none>") : *(it + 1);
  };
  EXPECT_EQ(after("  Обработка ural"), "     Использовать в маске имени файла Внешний код отдела = Да");
  EXPECT_EQ(after("  Обработка PharmCmnd"), "     Использовать в маске имени файла Внешний код отдела = Нет");
  // The marketplace slot does log a line after its header; the count below shows that this line is
  // not the mask line.
  EXPECT_NE(after("  Обработка ФармЗаказ"), "<none>");
  // Only the two folder slots log the mask line, even though the marketplace slot also sets the
  // flag.
  EXPECT_EQ(WithPrefix(log, "     Использовать в маске").size(), 2u);
  // Nothing answers on port 9: only the marketplace slot fails, on its first request.
  const std::vector<std::string> errors = WithPrefix(log, "  ВНИМАНИЕ! ОШИБКА : ");
  ASSERT_EQ(errors.size(), 1u);
  // The failed request is the stores query, the first call the marketplace slot makes.
  EXPECT_NE(errors[0].find("/stores/"), std::string::npos) << errors[0];
  // Searches the raw log text, not only the error lines, so the token may appear in no line at
  // all.
  EXPECT_EQ(ReadFile(TLogger::GetLogFile()).find(kToken), std::string::npos);
  // A failure leaves the slot switched on and its token in memory, so the next run can still use
  // it.
  EXPECT_TRUE(z->Slots()[eSys_PharmZakaz].Enabled);
  EXPECT_EQ(z->Slots()[eSys_PharmZakaz].Token, kToken);
  EXPECT_EQ(ReadFile(IniPath()), before) << "an unchanged token and no dates leave the file alone";
}

// --- Failed slots -------------------------------------------------------------------------------

TEST_F(RunLoopTest, FailedSlotIsReportedAndKeepsItsStateTheNextSlotRuns) {
  // Price list and invoices are switched on, so a successful slot writes price-list dates back to
  // the file.
  auto priceSlot = [&](const std::string& name, const std::string& mailBox, const std::string& source) {
    return std::vector<std::string>{"[" + name + "_Параметры]", "ВКЛ=ДА", "ПрайсЛист=ВКЛ", "Накладная=ВКЛ",
                                    "ПочтовыйЯщик=" + mailBox, "Источник=" + source,
                                    "[" + name + "_Поставщики]", "Protek=7002"};
  };
  std::vector<std::string> ini;
  // ural and PharmCmnd fail on passwords that cannot be decoded (mailboxes 6 and 7), FarmCentr
  // fails on a missing folder, and only Юнико, reading ExtDir through mailbox 1, succeeds.
  for (const auto& slot : {priceSlot("ural", "6", "FTP#127.0.0.1:9"),
                           priceSlot("FarmCentr", "1", Dir() + "no-such-folder"),
                           priceSlot("PharmCmnd", "7", "FTP#127.0.0.1:9"), priceSlot("Юнико", "1", ExtDir())})
    ini.insert(ini.end(), slot.begin(), slot.end());
  WriteIni(ini);
  Run();

  const std::vector<std::string> log = Log();
  // One error per failed slot, in slot order, and each names its slot and mailbox.
  EXPECT_EQ(WithPrefix(log, "  ВНИМАНИЕ! ОШИБКА : "),
            (std::vector<std::string>{
                "  ВНИМАНИЕ! ОШИБКА : Не удалось расшифровать пароль FTP слота ural (поле FTP_PASS записи "
                "EXS_MAILBOX с MBOX_ID = 6) ключом [Security] PassKey файла \"TivDB.ini\" : Invalid Base64 Character",
                "  ВНИМАНИЕ! ОШИБКА : Ошибка загрузки данных. См. Лог : Внешний каталог не существует : " + Dir() +
                    "no-such-folder/",
                "  ВНИМАНИЕ! ОШИБКА : Не удалось расшифровать пароль FTP слота PharmCmnd (поле FTP_PASS записи "
                "EXS_MAILBOX с MBOX_ID = 7) ключом [Security] PassKey файла \"TivDB.ini\" : Invalid file format"}));
  // Every slot is still handled: a failure ends only its own slot, never the loop.
  EXPECT_EQ(WithPrefix(log, "  Обработка "),
            (std::vector<std::string>{"  Обработка ural", "  Обработка FarmCentr", "  Обработка PharmCmnd",
                                      "  Обработка Юнико"}));
  // Only the slot that succeeded wrote its price-list dates back.
  const std::string file = Cp1251ToUtf8(ReadFile(IniPath()));
  // The day comes from the pinned clock and is written without a time; rows end in CRLF.
  EXPECT_NE(file.find("[Юнико_ДатаПрайсЛиста]\r\nProtek=13.09.2023\r\n"), std::string::npos) << file;
  for (const char* failed : {"ural", "FarmCentr", "PharmCmnd"})
    EXPECT_EQ(file.find(std::string(failed) + "_ДатаПрайсЛиста"), std::string::npos) << failed;
}

// A marketplace slot that fails after the marketplace may have issued a new
// token: the stores page asks for one, and then shows no distributor.
struct FailedApiCase {
  // Printed by PrintTo and used as the name of the generated test.
  const char* name;
  std::vector<nlohmann::json> tokenAnswers;  // none: the token request fails too
  std::string token;                         // the token written back, "" when the file stays as it was
};

// Traces: a token answer with access_token "tok-new-1" gets that value written into the source; an
// empty JSON object carries no token, so kToken stays; without a token rule the refresh request
// fails, and kToken stays as well.
const FailedApiCase kFailedApiCases[] = {
    {"NewTokenIsKept", {zvtest::FakeMarketplace::Json({{"access_token", "tok-new-1"}})}, "tok-new-1"},
    {"EmptyTokenIsNotKept", {zvtest::FakeMarketplace::Json(nlohmann::json::object())}, ""},
    {"FailedRefreshKeepsTheOldOne", {}, ""},
};

// Makes gtest print the case's name instead of its raw bytes when a case fails.
void PrintTo(const FailedApiCase& c, std::ostream* os) { *os << c.name; }

class FailedApiSlotTest : public RunLoopTest, public ::testing::WithParamInterface<FailedApiCase> {};

TEST_P(FailedApiSlotTest, KeepsOnlyANewToken) {
  using M = zvtest::FakeMarketplace;
  const FailedApiCase& c = GetParam();
  // The stores page answers with a count of 0 and a message, which sends the adapter to request a
  // new token.
  nlohmann::json rules = {{"rules", {M::Rule("GET", "/stores/?page_size=500",
                                             {M::Json({{"count", 0}, {"message", "expired"}})})}}};
  // With no answers given, POST /token/ gets no rule, so the refresh request fails.
  if (!c.tokenAnswers.empty()) rules["rules"].push_back(M::Rule("POST", "/token/", c.tokenAnswers));
  M server(rules, false);
  // Builds the whole file around a token value, so the file before and after the run differs, if
  // at all, only in the token. The order and auto-order sections have to survive untouched.
  auto file = [&](const std::string& token) {
    return Cp1251Text({"[ФармЗаказ_Параметры]", "ВКЛ=ДА", "ПрайсЛист=ВКЛ", "Заявка=ВКЛ", "ПочтовыйЯщик=1",
                       "Источник=API#" + server.BaseUrl() + "#Токен=" + token, "", "[ФармЗаказ_Поставщики]",
                       "Protek=7002", "", "[ФармЗаказ_Заказы]", "555=77#000120003#ФАРМЗАКАЗ501#Auto", "",
                       "[ФармЗаказ_АвтоДозаказы]", "800=555#77#000120003#ФАРМЗАКАЗ501#9012#1001"});
  };
  WriteFile(IniPath(), file(kToken));
  Run();

  // Exactly one error: the slot's failure. Writing the token back raises none.
  EXPECT_EQ(WithPrefix(Log(), "  ВНИМАНИЕ! ОШИБКА : ").size(), 1u);
  EXPECT_EQ(ReadFile(IniPath()), file(c.token.empty() ? kToken : c.token))
      << "the orders stay whole, no price-list date is written";
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedApiSlotTest, ::testing::ValuesIn(kFailedApiCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The slot fails, and its state cannot be written back either (the
// configuration has become unreadable meanwhile): that is reported, and the
// run still ends normally without touching anything.
TEST_F(RunLoopTest, FailedWriteBackOfAFailedSlotEndsNothingElse) {
  using M = zvtest::FakeMarketplace;
  // The stores request gets status 500 only after 1.5 s, which gives the swap thread time to
  // replace the file while the slot is still running.
  M server({{"rules", {M::Rule("GET", "/stores/?page_size=500", {{{"status", 500}, {"delay", 1.5}}})}}}, false);
  WriteIni({"[ФармЗаказ_Параметры]", "ВКЛ=ДА", "Заявка=ВКЛ", "ПочтовыйЯщик=1",
            "Источник=API#" + server.BaseUrl() + "#Токен=" + kToken, "[ФармЗаказ_Поставщики]", "Protek=7002",
            "[ФармЗаказ_Заказы]", "555=77#000120003#ФАРМЗАКАЗ501#NoAuto"});
  // While the marketplace delays its answer, a folder takes the file's place.
  std::thread swap([&] {
    // Waits up to 2000 × 5 ms = 10 s for the first request to reach the server, so the swap
    // happens after the program has read the configuration.
    for (int i = 0; i < 2000 && server.Requests().empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // A folder now stands at the ini's path, so writing the state back has to fail.
    fs::rename(IniPath(), IniPath() + ".away");
    fs::create_directory(IniPath());
  });
  // Neither the failed slot nor the failed write-back may let an exception escape Run.
  EXPECT_NO_THROW(Run());
  // Joined before the checks, so the swap is known to have finished.
  swap.join();

  const std::vector<std::string> errors = WithPrefix(Log(), "  ВНИМАНИЕ! ОШИБКА : ");
  // The first error is the slot's, the second the failed write-back's, which names the ini path.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[1].find(IniPath()), std::string::npos) << errors[1];
  // The folder standing in for the file must receive nothing.
  EXPECT_TRUE(fs::is_empty(IniPath()));
  // No file whose name starts with ".zavelix.ini" may be left beside the folder.
  for (const auto& e : fs::directory_iterator(Dir()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".zavelix.ini")) << e.path();
  // Removes the folder and puts-aside copy, so SetUp of the next test finds a plain path.
  fs::remove(IniPath());
  fs::remove(IniPath() + ".away");
}

// --- FTP slots with stored passwords, against a real server ---------------------------------

TEST_F(RunLoopTest, StoredPasswordIsDecodedForTheServerAndNeverLogged) {
  // The server serves root, and the slots read their invoices from its "in" folder.
  zvtest::TempDir root;
  ForceDirEx(root / "in");
  zvtest::FtpServer server(root.Path());
  // Invoices only, read from the "in" folder of the server given by HostPort.
  auto ftpSlot = [&](const std::string& name, const std::string& mailBox) {
    return std::vector<std::string>{"[" + name + "_Параметры]", "ВКЛ=ДА", "Накладная=ВКЛ",
                                    "ПочтовыйЯщик=" + mailBox, "Источник=FTP#" + server.HostPort(),
                                    "[" + name + "_Каталоги]", "Накладная=in",
                                    "[" + name + "_Поставщики]", "Protek=7002"};
  };
  // ural uses mailbox 8 (the server's password), PharmCmnd uses mailbox 9 (the wrong one).
  std::vector<std::string> ini = ftpSlot("ural", "8");
  for (const std::string& l : ftpSlot("PharmCmnd", "9")) ini.push_back(l);
  WriteIni(ini);
  Run();

  const std::vector<std::string> log = Log();
  // The single error carries the server's 530 text and points at mailbox 9's FTP fields.
  EXPECT_EQ(WithPrefix(log, "  ВНИМАНИЕ! ОШИБКА : "),
            std::vector<std::string>{"  ВНИМАНИЕ! ОШИБКА : Ошибка загрузки данных. См. Лог : Error in InternetConnect "
                                     "Code : 530 Text : 530 Authentication failed; проверьте сервер, пользователя и "
                                     "пароль почтового ящика ИД = 9 в EXS_MAILBOX (FTP_LOGON, FTP_PASS, FTP_DIR)"})
      << "only the slot with the wrong password fails";
  const TeSysParams& ural = z->Slots()[eSys_ural];
  // The password is decoded only for the connection; the slot record still holds the encoded form.
  EXPECT_EQ(ural.FtpPassword, EncodePass(kFtpPassword, kKeyText)) << "the record keeps the stored form";
  const std::string text = ReadFile(TLogger::GetLogFile());
  // Neither plain password may appear anywhere in the raw log text.
  EXPECT_EQ(text.find(kFtpPassword), std::string::npos);
  EXPECT_EQ(text.find(kWrongPassword), std::string::npos);
}

// --- Write-back ---------------------------------------------------------------------------------

class WriteBackTest : public RunLoopTest {
protected:
  // Reads only the configuration, without running any slot. The returned reference points into z's
  // slots and stays valid until z is replaced.
  TeSysParams& ReadSlot(int index) {
    z = std::make_unique<TdmZavelix>();
    InitSysParams(z->Slots(), nullptr, nullptr);
    z->Readparams();
    return z->Slots()[index];
  }
};

TEST_F(WriteBackTest, WritesDatesAndOrdersAndKeepsEverythingElseByteForByte) {
  // Hand-written lines, including comments and blank lines, that the write-back must leave byte
  // for byte as they are.
  const std::vector<std::string> head = {
      "; настройки обмена, правятся вручную",
      "[ural_Параметры]",
      "ВКЛ=ДА",
      "ПрайсЛист=ВКЛ",
      "Статусы=ВКЛ",
      "ПочтовыйЯщик=1",
      "Источник=/srv/ural",
      "  ; комментарий внутри секции",
      "",
      "[ural_Поставщики]",
      "Protek=7002",
      "apteka=7001",
      "",
  };
  std::vector<std::string> lines = head;
  // Existing state: a price date with blanks around "=", a row for Gone, a supplier the slot does
  // not list, orders, auto orders and a foreign section.
  for (const char* l : {"[ural_ДатаПрайсЛиста]", "Protek = 01.09.2023 10:00:00", "Gone=01.01.2020", "",
                        "[ural_Заказы]", "900=7002", "901=7003", "", "[ural_АвтоДозаказы]", "800=7002", "",
                        "[Чужая]", "ключ = значение ; хвост"})
    lines.push_back(l);
  WriteIni(lines);

  TeSysParams& p = ReadSlot(eSys_ural);
  ASSERT_TRUE(p.Enabled);
  // What the adapter leaves behind.
  p.PriceLastDT->SetValue("Protek", "12.09.2023 8:05:00");
  p.StatusLastDT->SetValue("apteka", "13.09.2023 9:00:00");
  // The slot has no dictionary switch, so this value must not reach the file.
  p.DicLastDT->SetValue("Protek", "13.09.2023 9:30:00");  // dictionaries are off: not written
  p.OrderList->Clear();
  // Only the first "=" field survives: "5001=7002=ждет" becomes "5001=7002", and "5002" becomes
  // "5002=".
  p.OrderList->Add("5001=7002=ждет");
  p.OrderList->Add("5002");
  p.AutoOrderList->Clear();
  z->WriteParams(p);

  // Going by the expected text: Protek's row is rewritten without blanks, Gone stays, apteka gets
  // a date-only price row, and the orders are replaced. The auto-order section is left empty, the
  // foreign section stays, and a new status-date section is appended at the end of the file.
  std::vector<std::string> expected = head;
  for (const char* l : {"[ural_ДатаПрайсЛиста]", "Protek=12.09.2023 8:05:00", "Gone=01.01.2020",
                        "apteka=13.09.2023", "", "[ural_Заказы]", "5001=7002", "5002=", "", "[ural_АвтоДозаказы]",
                        "", "[Чужая]", "ключ = значение ; хвост", "[ural_ДатаВыгрузкиСтатусов]",
                        "apteka=13.09.2023 9:00:00", "Protek=12.09.2023 23:59:59"})
    expected.push_back(l);
  // The UTF-8 comparison gives a readable diff on failure; the raw comparison then proves that the
  // bytes are still Windows-1251.
  EXPECT_EQ(Cp1251ToUtf8(ReadFile(IniPath())), Cp1251ToUtf8(Cp1251Text(expected)));
  EXPECT_EQ(ReadFile(IniPath()), Cp1251Text(expected)) << "Windows-1251 stays";
}

// The state of one supplier's status export is written as soon as it is
// made: its time (the other suppliers keep theirs as the file holds them, not
// as read) and the slot's waiting rows. The end of the slot writes the same.
TEST_F(WriteBackTest, StatusStateOfOneSupplierIsWrittenAtOnce) {
  const std::vector<std::string> head = {
      "[ural_Параметры]", "ВКЛ=ДА", "Статусы=ВКЛ", "ПочтовыйЯщик=1", "Источник=/srv/ural", "",
      "[ural_Поставщики]", "Protek=7002", "apteka=7001", "",
      "[ural_ДатаВыгрузкиСтатусов]", "Protek=01.09.2023 10:00:00",
  };
  std::vector<std::string> lines = head;
  for (const char* l : {"apteka=01.09.2023 10:00:00", "", "[ural_ПовторСтатусов]", "apteka#5=01.09.2023 9:00:00#2",
                        "Protek#7_1=01.09.2023 9:59:59#1", "", "[Чужая]", "ключ=значение"})
    lines.push_back(l);
  WriteIni(lines);

  TeSysParams& p = ReadSlot(eSys_ural);
  ASSERT_TRUE(p.Enabled && p.doStatus);
  // Retry rows are read in file order and joined with CRLF.
  EXPECT_EQ(p.StatusRetry->Text(), "apteka#5=01.09.2023 9:00:00#2\r\nProtek#7_1=01.09.2023 9:59:59#1\r\n");
  // What the export of apteka leaves behind.
  p.StatusLastDT->SetValue("apteka", "13.09.2023 9:00:00");
  p.StatusRetry->Delete(0);
  p.StatusRetry->Add("apteka#6=01.09.2023 9:59:59#1");
  // Writes apteka's status time and the slot's whole retry list at once. Protek's row is left
  // exactly as the file holds it.
  z->WriteStatusState(p, "apteka");

  // The retry section follows the slot's list order, so Protek's row now comes before the new
  // apteka row.
  std::vector<std::string> expected = head;
  for (const char* l : {"apteka=13.09.2023 9:00:00", "", "[ural_ПовторСтатусов]", "Protek#7_1=01.09.2023 9:59:59#1",
                        "apteka#6=01.09.2023 9:59:59#1", "", "[Чужая]", "ключ=значение"})
    expected.push_back(l);
  EXPECT_EQ(Cp1251ToUtf8(ReadFile(IniPath())), Cp1251ToUtf8(Cp1251Text(expected)));

  p.StatusLastDT->SetValue("Protek", "13.09.2023 9:00:05");
  z->WriteParams(p);
  // Index 11 is Protek's row in the status-date section of head; WriteParams now writes its new
  // time.
  expected[11] = "Protek=13.09.2023 9:00:05";
  EXPECT_EQ(Cp1251ToUtf8(ReadFile(IniPath())), Cp1251ToUtf8(Cp1251Text(expected)));
}

// Price, statuses, dictionaries and orders are all on, so the test shows that a failure suppresses
// the dates and keeps only the token and the orders.
TEST_F(WriteBackTest, AfterAFailureOnlyTheTokenAndTheOrdersAreWritten) {
  const std::vector<std::string> head = {
      "[ФармЗаказ_Параметры]", "ВКЛ=ДА", "ПрайсЛист=ВКЛ", "Статусы=ВКЛ", "Справочник=ВКЛ", "Заявка=ВКЛ",
      "ПочтовыйЯщик=1",
  };
  const std::vector<std::string> tail = {
      "", "[ФармЗаказ_Поставщики]", "Protek=7002", "", "[ФармЗаказ_ДатаПрайсЛиста]", "Protek=01.09.2023 10:00:00",
  };
  auto file = [&](const std::string& source, const std::vector<std::string>& orders) {
    std::vector<std::string> lines = head;
    lines.push_back("Источник=" + source);
    lines.insert(lines.end(), tail.begin(), tail.end());
    lines.insert(lines.end(), orders.begin(), orders.end());
    return Cp1251Text(lines);
  };
  WriteFile(IniPath(), file("API#https://api.example.ru/v2#Токен=old-tok",
                            {"", "[ФармЗаказ_Заказы]", "900=70#000120003#ФАРМЗАКАЗ501#NoAuto", "",
                             "[ФармЗаказ_АвтоДозаказы]", "800=900#70#000120003#ФАРМЗАКАЗ501#9012#1001"}));
  TeSysParams& p = ReadSlot(eSys_PharmZakaz);
  ASSERT_TRUE(p.Enabled && p.doPrice && p.doStatus && p.doDic);
  // What the adapter left behind before the slot failed.
  p.Token = "new-tok";
  p.PriceLastDT->SetValue("Protek", "13.09.2023 15:30:00");
  p.StatusLastDT->SetValue("Protek", "13.09.2023 15:30:00");
  p.OrderList->Add("901=71#000120003#ФАРМЗАКАЗ501#Auto");
  p.AutoOrderList->Clear();
  // The false argument selects the write after a failure: the token is replaced, the price date
  // keeps its old value, no status section appears, the new order is appended and the auto-order
  // section is emptied.
  z->WriteParams(p, false);

  EXPECT_EQ(Cp1251ToUtf8(ReadFile(IniPath())),
            Cp1251ToUtf8(file("API#https://api.example.ru/v2#Токен=new-tok",
                              {"", "[ФармЗаказ_Заказы]", "900=70#000120003#ФАРМЗАКАЗ501#NoAuto",
                               "901=71#000120003#ФАРМЗАКАЗ501#Auto", "", "[ФармЗаказ_АвтоДозаказы]"})));
}

struct TokenCase {
  const char* name;
  std::string source;
  std::string newToken;
  std::string written;  // new value of "Источник", "" when the file stays as it was
};

// Traces: "Ключ=old-tok" with new-tok is rewritten with "API" and "Токен=new-tok". In
// "Токен=ab=cd" the token is read as "ab", so a new token "ab" leaves the file alone, while "ef"
// rewrites the line.
const TokenCase kTokenCases[] = {
    {"NewToken", "API#https://api.example.ru/v2#Токен=old-tok", "new-tok",
     "API#https://api.example.ru/v2#Токен=new-tok"},
    {"SameToken", "API#https://api.example.ru/v2#Токен=old-tok", "old-tok", ""},
    {"OtherNameSameToken", "api#https://api.example.ru/v2#Ключ=old-tok", "old-tok", ""},
    {"OtherNameNewToken", "api#https://api.example.ru/v2#Ключ=old-tok", "new-tok",
     "API#https://api.example.ru/v2#Токен=new-tok"},
    // The token is read up to a further "=" and compared as it was read.
    {"TokenWithEqualsUnchanged", "API#https://api.example.ru/v2#Токен=ab=cd", "ab", ""},
    {"TokenAfterDoubledEqualsUnchanged", "API#https://api.example.ru/v2#Токен==abc", "abc", ""},
    {"TokenWithEqualsReplaced", "API#https://api.example.ru/v2#Токен=ab=cd", "ef",
     "API#https://api.example.ru/v2#Токен=ef"},
};

class TokenWriteBackTest : public WriteBackTest, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(TokenWriteBackTest, RewritesTheSourceOnlyForANewToken) {
  const TokenCase& c = GetParam();
  auto file = [&](const std::string& source) {
    // The blanks around "=" in the source line show whether the line was rewritten; Статусы=нет
    // keeps status state out of the file.
    return Cp1251Text({"[ФармЗаказ_Параметры]", "ВКЛ=ДА", "Заявка=ВКЛ", "ПочтовыйЯщик=1", "Источник = " + source,
                       "Статусы=нет", "", "[ФармЗаказ_Поставщики]", "Protek=7002"});
  };
  WriteFile(IniPath(), file(c.source));
  TeSysParams& p = ReadSlot(eSys_PharmZakaz);
  // Every case's source has to parse as an API source, even with a lower-case "api" or another
  // parameter name.
  ASSERT_EQ(p.SourceType, stAPI);
  p.Token = c.newToken;
  z->WriteParams(p);

  // Unchanged cases expect the original text; changed ones expect the written source, with the
  // blanks removed below.
  std::string expected = c.written.empty() ? file(c.source) : file(c.written);
  if (!c.written.empty()) {
    // The rewritten line loses the blanks around "=".
    const std::string from = Utf8ToCp1251("Источник = ");
    expected.replace(expected.find(from), from.size(), Utf8ToCp1251("Источник="));
  }
  EXPECT_EQ(Cp1251ToUtf8(ReadFile(IniPath())), Cp1251ToUtf8(expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, TokenWriteBackTest, ::testing::ValuesIn(kTokenCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
