// The conversion pipeline of one slot (which steps run, in which order, what
// reaches the slot record) and the lookups that adapters share.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "common/cmdline.h"
#include "common/db/connect.h"
#include "common/errors.h"
#include "common/fileutil.h"
#include "common/logger.h"
#include "common/passcrypt.h"
#include "common/strlist.h"
#include "common/text.h"
#include "exchange/exchange_base.h"
#include "exchange/sysparams.h"
#include "support/ftpserver.h"
#include "support/tempdir.h"
#include "support/testdb.h"
#include "transport/ftp.h"

namespace {

using namespace zv;
using zvtest::ReadFile;
using zvtest::WriteFile;

// Tests drive TdmExchangeBase::DoConvert with a recording adapter that appends each overridden
// step it is called for to a vector, so each case compares that step list and the returned message
// with a table. PipelineTest builds one slot from InitSysParams and writes the ini beside a
// program path set on the command line. It also resets the logger before each test, and its
// Convert clears the steps and hands DoConvert a factory for a fresh adapter. Further fixtures
// check FTP password decoding, the debug switch, in-memory supplier and department lookups,
// lookups backed by a test database, and TryFtp against a local FTP server. SeenPassword is static
// and shared by every adapter, so SetUp clears it and tests read it only after their own Convert.
const char* const kKeyText = "QoxlembRadiv";

// Returns the what() text of a std::exception thrown by f, or "no error" if f returns normally;
// anything else thrown is not caught here.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// What a recording adapter does besides writing down its steps.
struct Behaviour {
  // Returned by LoadData; false makes the slot end right after loading, with the load-error
  // message as result (see FailedLoadStopsTheSlot).
  bool loadResult = true;
  // Returned by PrepareDocStatus; false means UploadData is not called afterwards (see
  // NoStatusPrepared).
  bool statusResult = true;
  // Runs inside doPrepare on the adapter's own copy of the record; tests use it to change fields
  // or to throw.
  std::function<void(TeSysParams&)> onPrepare;
};

// An adapter that writes down every step the pipeline calls.
class TRecordingAdapter : public TdmExchangeBase {
public:
  // Keeps a reference to the fixture's step vector, so that vector must outlive the adapter; the
  // "free" pushed by the destructor shows the pipeline destroyed the adapter, and it ends every
  // expected list.
  TRecordingAdapter(std::vector<std::string>& steps, const Behaviour& b) : FSteps(steps), FB(b) {}
  ~TRecordingAdapter() override { FSteps.push_back("free"); }

  void doPrepare() override {
    FSteps.push_back("doPrepare");
    if (FB.onPrepare) FB.onPrepare(FParams);
  }
  bool LoadData() override {
    FSteps.push_back("LoadData");
    // Captures the password as the adapter sees it at load time, after whatever decoding the
    // pipeline did; being static, it is still readable after the adapter is freed.
    SeenPassword = FParams.FtpPassword;
    return FB.loadResult;
  }
  void UploadData() override { FSteps.push_back("UploadData"); }
  bool ConvertSupply(const std::string& fName, const std::string& SupplySID) override {
    // Converters return false, yet the step tables show later steps still run, e.g. SaveOrder
    // after ConvertSupply in InboundAndOutbound.
    FSteps.push_back("ConvertSupply " + ExtractFileName(fName) + " " + SupplySID);
    return false;
  }
  void ConvertPlList() override { FSteps.push_back("ConvertPlList"); }
  void ConvertOtkazList(bool mdAuto) override { FSteps.push_back(mdAuto ? "ConvertOtkazList auto" : "ConvertOtkazList"); }
  bool ConvertPrice(const std::string& fName, const std::string& SupplySID) override {
    FSteps.push_back("ConvertPrice " + ExtractFileName(fName) + " " + SupplySID);
    return false;
  }
  bool ConvertOtkaz(const std::string& fName, const std::string& SupplySID) override {
    FSteps.push_back("ConvertOtkaz " + ExtractFileName(fName) + " " + SupplySID);
    return false;
  }
  bool LoadDic(const std::string& fName, const std::string& SupplySID) override {
    // An empty name is written as a bare "LoadDic", the form the API inbound case expects, where
    // no file is passed.
    FSteps.push_back(fName.empty() ? std::string("LoadDic") : "LoadDic " + ExtractFileName(fName) + " " + SupplySID);
    return true;
  }
  bool SaveOrder(const std::string& fName) override {
    FSteps.push_back("SaveOrder " + ExtractFileName(fName));
    return false;
  }
  bool PrepareDocStatus(const std::string& SupplDir) override {
    // SupplDir ends with a separator; dropping that last character makes ExtractFileName return
    // the folder's own name, so ".../X/" is recorded as "X".
    FSteps.push_back("PrepareDocStatus " + ExtractFileName(SupplDir.substr(0, SupplDir.size() - 1)));
    return FB.statusResult;
  }

  static inline std::string SeenPassword;

private:
  std::vector<std::string>& FSteps;
  Behaviour FB;
};

class PipelineTest : public ::testing::Test {
protected:
  void SetUp() override {
    // "TivDB.ini" beside the program: the log and the password key.
    WriteFile(tmp / "TivDB.ini", "[Paths]\r\nAppData=" + tmp / "appdata" + "\r\n[Security]\r\nPassKey=" +
                                     std::string(kKeyText) + "\r\n");
    SetCmdLine(std::vector<std::string>{tmp / "zavelix"});
    // Reset before Init so no logger state leaks from an earlier test; TearDown resets once more.
    TLogger::Reset();
    TLogger::Init(3, true);
    TRecordingAdapter::SeenPassword.clear();

    TAParams all;
    // The fixture's ftp client is passed in here, and later tests read its host, port, user and
    // password after Convert to see what the pipeline set.
    InitSysParams(all, &doc, &ftp);
    slot = all[eSys_ural];
    slot.Enabled = true;
    slot.AptekaID = "000120003";
    slot.TmpDir = tmp / "work/";
    slot.LocalDir = tmp / "mbox/";
    // Trash and error folders live inside the mailbox; only TmpDir and ExtDir are created below,
    // and the step test creates the mailbox OUT folder itself.
    slot.TrashDir = slot.LocalDir + "Trash/";
    slot.ErrorDir = slot.LocalDir + "ERR/";
    slot.ExtDir = tmp / "ext/";
    slot.FtpDir = "/";
    // The one supplier identifier; the step cases keep their files under a folder of that name,
    // and it shows up as the SupplySID argument.
    slot.Suppliers->Add("Protek=7002");
    ForceDirEx(slot.TmpDir);
    ForceDirEx(slot.ExtDir);
  }
  void TearDown() override { TLogger::Reset(); }

  std::string Convert(const Behaviour& b = {}) {
    steps.clear();
    // DoConvert gets a factory, not an adapter, and returns an empty string on success or the
    // failure message; b is captured by reference, which holds because DoConvert finishes before
    // Convert returns.
    return TdmExchangeBase::DoConvert([&] { return std::make_unique<TRecordingAdapter>(steps, b); }, slot);
  }

  std::string Log() const {
    const std::string file = TLogger::GetLogFile();
    // With no log file configured the log reads as empty, so checks for an empty log pass in that
    // case too.
    return file.empty() ? std::string() : ReadFile(file);
  }

  zvtest::TempDir tmp;
  pugi::xml_document doc;
  TFtpWinInet ftp;
  TeSysParams slot;
  std::vector<std::string> steps;
};

// --- Which steps run ---------------------------------------------------------------------------

struct StepCase {
  const char* name;
  // Each letter present switches on the matching do* flag of the slot; an empty string switches on
  // none.
  std::string kinds;  // letters: s supply, p price, d dictionary, o refusal, r order, t status
  TSourceType source;
  Behaviour behaviour;
  std::vector<std::string> steps;
  std::string result;
};

Behaviour LoadFails() {
  Behaviour b;
  b.loadResult = false;
  return b;
}
Behaviour NothingPrepared() {
  Behaviour b;
  b.statusResult = false;
  return b;
}

// Each row gives source, kinds, adapter behaviour, the exact steps and the result. Orders and
// statuses skip LoadData; UploadData follows outbound work only for folder and FTP sources and
// only if something was prepared; API inbound uses the list forms without a file name; with
// nothing to do only doPrepare and free run.
const StepCase kStepCases[] = {
    {"InboundOnly", "s", stDir, {}, {"doPrepare", "LoadData", "ConvertSupply 7001.SUP 7002", "free"}, ""},
    {"PriceListsOnly", "p", stDir, {}, {"doPrepare", "LoadData", "ConvertPrice 7001.PLT 7002", "free"}, ""},
    {"RefusalsOnly", "o", stDir, {}, {"doPrepare", "LoadData", "ConvertOtkaz 7001.NSP 7002", "free"}, ""},
    {"DictionaryOnly", "d", stDir, {}, {"doPrepare", "LoadData", "LoadDic 7001.DIC 7002", "free"}, ""},
    {"OrdersOnly", "r", stDir, {}, {"doPrepare", "SaveOrder 7002_1.ORD", "UploadData", "free"}, ""},
    {"StatusesOnly", "t", stDir, {}, {"doPrepare", "PrepareDocStatus Protek", "UploadData", "free"}, ""},
    {"NoStatusPrepared", "t", stDir, NothingPrepared(), {"doPrepare", "PrepareDocStatus Protek", "free"}, ""},
    {"InboundAndOutbound", "sr", stFTP, {},
     {"doPrepare", "LoadData", "ConvertSupply 7001.SUP 7002", "SaveOrder 7002_1.ORD", "UploadData", "free"}, ""},
    {"ApiOrdersAreNeverUploaded", "r", stAPI, {}, {"doPrepare", "SaveOrder 7002_1.ORD", "free"}, ""},
    {"ApiStatusesAreNeverUploaded", "t", stAPI, {}, {"doPrepare", "PrepareDocStatus Protek", "free"}, ""},
    {"ApiInbound", "pdo", stAPI, {},
     {"doPrepare", "LoadData", "LoadDic", "ConvertPlList", "ConvertOtkazList", "free"}, ""},
    {"FailedLoadStopsTheSlot", "sr", stDir, LoadFails(), {"doPrepare", "LoadData", "free"},
     "Ошибка загрузки данных. См. Лог"},
    {"NothingToDo", "", stDir, {}, {"doPrepare", "free"}, ""},
};

class PipelineStepTest : public PipelineTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(PipelineStepTest, RunsTheStepsOfTheSlotsKinds) {
  const StepCase& c = GetParam();
  slot.SourceType = c.source;
  slot.isOffice = true;
  slot.doSupply = c.kinds.find('s') != std::string::npos;
  slot.doPrice = c.kinds.find('p') != std::string::npos;
  slot.doDic = c.kinds.find('d') != std::string::npos;
  slot.doOtkaz = c.kinds.find('o') != std::string::npos;
  slot.doOrder = c.kinds.find('r') != std::string::npos;
  slot.doStatus = c.kinds.find('t') != std::string::npos;
  slot.StatusDir = "status";
  if (c.source == stFTP) slot.FtpHost = "127.0.0.1:9";
  // A fetched file of each kind waits in the working folder, an order in the mailbox.
  ForceDirEx(slot.TmpDir + "7002");
  // A file of every kind is written whatever the case, so the step lists show the pipeline chooses
  // steps by the slot's flags, not by which files are present.
  for (const char* ext : {".SUP", ".PLT", ".NSP", ".DIC"}) WriteFile(slot.TmpDir + "7002/7001" + ext, "document");
  ForceDirEx(slot.LocalDir + "OUT");
  WriteFile(slot.LocalDir + "OUT/7002_1.ORD", "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<PACKET/>\r\n");

  EXPECT_EQ(Convert(c.behaviour), c.result);
  EXPECT_EQ(steps, c.steps);
}

// Each case's name becomes the test name suffix, so names must be unique and valid identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, PipelineStepTest, ::testing::ValuesIn(kStepCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- What reaches the slot record ------------------------------------------------------------

TEST_F(PipelineTest, SuccessHandsTheAdaptersRecordBack) {
  slot.SourceType = stAPI;
  slot.doOrder = true;
  slot.Token = "old";
  Behaviour b;
  // Everything changed on the adapter's copy during doPrepare is expected back in slot once the
  // run succeeds.
  b.onPrepare = [](TeSysParams& p) {
    p.Token = "new";
    p.FtpDir = "/moved";
    p.OrderList->Add("5001=7002");
  };
  EXPECT_EQ(Convert(b), "");
  EXPECT_EQ(slot.Token, "new");
  EXPECT_EQ(slot.FtpDir, "/moved");
  EXPECT_EQ(slot.OrderList->Text(), "5001=7002\r\n");
}

TEST_F(PipelineTest, FailureKeepsTheRecordButNotTheSharedListsNorANewToken) {
  slot.doOrder = true;
  // Two failing runs: a non-empty new token replaces "old" despite the failure, an empty one
  // leaves "old"; FtpDir returns to "/" both times.
  for (const std::string token : {"new", ""}) {
    slot.Token = "old";
    Behaviour b;
    b.onPrepare = [&](TeSysParams& p) {
      p.Token = token;
      p.FtpDir = "/moved";
      p.OrderList->Add("5001=7002");
      throw Exception("Сбой адаптера");
    };
    EXPECT_EQ(Convert(b), "Сбой адаптера");
    EXPECT_EQ(steps, (std::vector<std::string>{"doPrepare", "free"}));
    // The peer may no longer take the old token; an empty one is no token.
    EXPECT_EQ(slot.Token, token.empty() ? "old" : token);
    EXPECT_EQ(slot.FtpDir, "/");
  }
  // Two entries after two runs: the order list object is shared between slot and the adapter's
  // copy, so additions survive the failure and accumulate.
  EXPECT_EQ(slot.OrderList->Text(), "5001=7002\r\n5001=7002\r\n") << "the lists are shared with the adapter";
}

// --- The FTP client and the stored password -----------------------------------------------

struct PasswordCase {
  const char* name;
  std::string stored;  // "enc:" + text: the text encoded with the key of TivDB.ini, "other:" with another key
  std::string result;
  std::string seen;    // what the adapter and the FTP client get
  // The nonzero mailbox id changes which storage place the error message names, as the TooShort
  // and WrongKey rows show.
  int16_t mbox = 0;    // > 0: the password comes from the mailbox record
};

// A password that cannot be decoded names the slot, where the password is
// stored and the key that decodes it, never a value.
const PasswordCase kPasswordCases[] = {
    {"Encoded", "enc:s3cret#Pw", "", "s3cret#Pw"},
    {"EncodedCyrillic", "enc:Пароль-8", "", "Пароль-8"},
    {"Plain", "plain-pw", "", "plain-pw"},
    {"Empty", "", "", ""},
    {"MarkerAlone", "#!#", "", ""},
    {"BadCharacter", "#!#!!!!!!!!",
     "Не удалось расшифровать пароль FTP слота ural (поле 4 параметра \"Источник\" секции [ural_Параметры] файла "
     "настроек программы) ключом [Security] PassKey файла \"TivDB.ini\" : Invalid Base64 Character",
     ""},
    {"TooShort", "#!#AAAA",
     "Не удалось расшифровать пароль FTP слота ural (поле FTP_PASS записи EXS_MAILBOX с MBOX_ID = 12) ключом "
     "[Security] PassKey файла \"TivDB.ini\" : Invalid file format",
     "", 12},
    {"WrongKey", "other:s3cret#Pw",
     "Не удалось расшифровать пароль FTP слота ural (поле FTP_PASS записи EXS_MAILBOX с MBOX_ID = 3) ключом "
     "[Security] PassKey файла \"TivDB.ini\" : Invalid file format",
     "", 3},
};

class PasswordTest : public PipelineTest, public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(PasswordTest, DecodedForTheRunStoredFormKept) {
  const PasswordCase& c = GetParam();
  // "enc:" encodes the rest with the ini's key, "other:" with a different key so decoding must
  // fail, anything else is stored verbatim.
  const std::string stored = c.stored.starts_with("enc:")     ? EncodePass(c.stored.substr(4), kKeyText)
                             : c.stored.starts_with("other:") ? EncodePass(c.stored.substr(6), "AnotherKey1")
                                                              : c.stored;
  slot.MBoxId = c.mbox;
  slot.SourceType = stFTP;
  // The host carries a port; the expectations show the pipeline splits it into host
  // "ftp.example.ru" and port 2121 on the client.
  slot.FtpHost = "ftp.example.ru:2121";
  slot.FtpUser = "zvuser";
  slot.FtpPassword = stored;
  slot.doSupply = true;
  EXPECT_EQ(Convert(), c.result);
  // Checked on both outcomes: decoding affects only the run, never the stored record.
  EXPECT_EQ(slot.FtpPassword, stored) << "the slot record keeps the stored form";
  if (c.result.empty()) {
    EXPECT_EQ(steps, (std::vector<std::string>{"doPrepare", "LoadData", "free"}));
    EXPECT_EQ(TRecordingAdapter::SeenPassword, c.seen);
    EXPECT_EQ(ftp.Host(), "ftp.example.ru");
    EXPECT_EQ(ftp.Port(), 2121);
    EXPECT_EQ(ftp.User(), "zvuser");
    EXPECT_EQ(ftp.Pass(), c.seen);
  } else {
    // On a decoding failure doPrepare never runs, but the adapter is still created and freed.
    EXPECT_EQ(steps, std::vector<std::string>{"free"}) << "the slot does not start";
  }
  if (!c.seen.empty()) {
    // The decoded password must not appear anywhere in the log.
    EXPECT_EQ(Log().find(c.seen), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PasswordTest, ::testing::ValuesIn(kPasswordCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PipelineTest, FolderAndApiSlotsLeaveTheFtpClientAlone) {
  // Preset values act as markers: unchanged after folder and API runs means those sources never
  // touched the client.
  ftp.SetHost("ftp.earlier.ru:2121");
  ftp.SetUser("earlier");
  ftp.SetPass("earlier-pw");
  for (TSourceType type : {stDir, stAPI}) {
    slot.SourceType = type;
    slot.FtpHost = "ftp.example.ru";
    slot.FtpUser = "zvuser";
    slot.FtpPassword = "#!#!!!!!!!!";  // never decoded: not an FTP slot
    slot.doSupply = true;
    EXPECT_EQ(Convert(), "");
    EXPECT_EQ(TRecordingAdapter::SeenPassword, "#!#!!!!!!!!");
    EXPECT_EQ(ftp.Host(), "ftp.earlier.ru");
    EXPECT_EQ(ftp.User(), "earlier");
    EXPECT_EQ(ftp.Pass(), "earlier-pw");
  }
}

TEST_F(PipelineTest, FailureWithoutAMessageStillFailsTheSlot) {
  Behaviour b;
  b.onPrepare = [](TeSysParams&) { throw EAbort(""); };
  slot.doSupply = true;
  // An exception with an empty message yields its class name, so the result is never the empty
  // string that means success.
  EXPECT_EQ(Convert(b), "EAbort");
}

// Something thrown that is not an exception object ends the slot as well: the
// run goes on with the next slot and the record is not handed back.
TEST_F(PipelineTest, AnythingThrownFailsTheSlotOnly) {
  Behaviour b;
  b.onPrepare = [](TeSysParams& p) {
    p.FtpDir = "/changed";
    throw 42;
  };
  slot.doSupply = true;
  std::string result;
  EXPECT_NO_THROW(result = Convert(b));
  EXPECT_EQ(result, "Неизвестная ошибка");
  // The record is not handed back, so the change to FtpDir is lost.
  EXPECT_EQ(slot.FtpDir, "/");
  EXPECT_EQ(steps, (std::vector<std::string>{"doPrepare", "free"}));
}

TEST_F(PipelineTest, FtpSlotWithoutPortDoesNotInheritTheEarlierSlotsPort) {
  ftp.SetHost("ftp.earlier.ru:2121");
  slot.SourceType = stFTP;
  slot.FtpHost = "ftp.example.ru";
  slot.FtpUser = "zvuser";
  slot.doSupply = true;
  EXPECT_EQ(Convert(), "");
  EXPECT_EQ(ftp.Host(), "ftp.example.ru");
  // With no port in FtpHost the client falls back to 21 rather than keeping 2121 from the earlier
  // SetHost.
  EXPECT_EQ(ftp.Port(), 21);
}

// --- The switch "debug" ----------------------------------------------------------------------

struct DebugCase {
  const char* name;
  std::vector<std::string> args;
  bool debug;
};

// The rows show the switch is matched whole and case-insensitively, with "-" or "/" in front, at
// any position among the arguments.
const DebugCase kDebugCases[] = {
    {"Dash", {"-debug"}, true},
    {"SlashUpperCase", {"/DEBUG"}, true},
    {"AmongOthers", {"-TYPE", "ural", "-Debug"}, true},
    {"Absent", {}, false},
    {"WithoutDash", {"debug"}, false},
    {"Longer", {"-debugx"}, false},
};

class DebugSwitchTest : public ::testing::TestWithParam<DebugCase> {};

TEST_P(DebugSwitchTest, SetByTheCreationHandler) {
  std::vector<std::string> args = GetParam().args;
  // The first argument is taken as the program path, so a stand-alone path is put in front of the
  // switches.
  args.insert(args.begin(), "/opt/tiv/zavelix");
  SetCmdLine(args);
  // The switch is read when the adapter is constructed, so SetCmdLine must run first.
  TdmExchangeBase adapter;
  EXPECT_EQ(adapter.Debug(), GetParam().debug);
}

INSTANTIATE_TEST_SUITE_P(Cases, DebugSwitchTest, ::testing::ValuesIn(kDebugCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Supplier and department lookups ----------------------------------------------------------

class LookupTest : public ::testing::Test {
protected:
  void SetUp() override {
    TAParams all;
    // These lookups need neither the XML document nor the FTP client.
    InitSysParams(all, nullptr, nullptr);
    adapter.Params() = all[eSys_ural];
    // Entries include one without a name and one with a non-numeric identifier, for the edge cases
    // below.
    for (const char* s : {"Protek=7002", "apteka=7001", "Katren=7003", "=7005", "Lower=abc"})
      adapter.Params().Suppliers->Add(s);
    // Each entry maps a department number to a code; "x2" is not a number, "5=" has an empty code,
    // and 99999999999 does not fit an int.
    for (const char* d : {"1=A01", "x2=B02", "3=B02", "4=C03", "5=", "99999999999=D04"})
      adapter.Params().Deps->Add(d);
  }
  TdmExchangeBase adapter;
};

TEST_F(LookupTest, ValidateSupplierFindsTheIdentifierExactly) {
  const TStringList& s = *adapter.Params().Suppliers;
  EXPECT_EQ(s.Name(adapter.ValidateSupplier("7002")), "Protek");
  EXPECT_EQ(s.Name(adapter.ValidateSupplier("7001")), "apteka");
  EXPECT_EQ(adapter.ValidateSupplier("abc"), s.IndexOf("Lower=abc"));
  // Matching is exact on the value: no case folding, no trimming, and the name part is never
  // matched.
  for (const char* missing : {"ABC", "Protek", "9999", "", " 7002"}) EXPECT_EQ(adapter.ValidateSupplier(missing), -1) << missing;
}

TEST_F(LookupTest, GetOutDirGivesTheFolderOrRaises) {
  // The folder given back is the name part of the supplier entry whose value is the identifier.
  EXPECT_EQ(adapter.GetOutDir("7003"), "Katren");
  EXPECT_EQ(MessageOf([&] { adapter.GetOutDir("9999"); }), "Не найден каталог для поставщика 9999");
  EXPECT_EQ(MessageOf([&] { adapter.GetOutDir("7005"); }), "Не найден каталог для поставщика 7005")
      << "an entry without a folder name";
  EXPECT_EQ(MessageOf([&] { adapter.GetOutDir("ABC"); }), "Не найден каталог для поставщика ABC");
}

TEST_F(LookupTest, FindDepIdTakesTheFirstMatchOnly) {
  struct {
    const char* code;
    int expected;
  } cases[] = {
      {"A01", 1}, {"C03", 4}, {"B02", -1},  // first match "x2" is no number; "3" is not looked at
      {"a01", -1}, {"ZZZ", -1}, {"", 5},  {"D04", -1},  // too large for an integer
  };
  // FindDepID takes the first entry whose code matches and converts its name; a name that is not a
  // number or does not fit gives -1, and the empty code matches "5=".
  for (const auto& c : cases) EXPECT_EQ(adapter.FindDepID(c.code), c.expected) << c.code;
}

// --- Lookups in the database ------------------------------------------------------------------

class DbLookupTest : public ::testing::Test {
protected:
  // One database and connection serve the whole suite; the partners cover a null dictionary kind,
  // zero, and both ends of a 16-bit range.
  static void SetUpTestSuite() {
    db = new zvtest::TestDb();
    db->InstallTivDbIni();
    db->AddOrganization(12, 3, true);
    db->AddPartner(1, "7001", 5);
    db->AddPartner(2, "7002", std::nullopt);
    db->AddPartner(3, "7003", -32768);
    db->AddPartner(4, "7004", 0);
    db->AddPartner(5, "7005", 32767);
    dmConnect = new TdmConnect();
    dmConnect->OpenDB();
  }
  static void TearDownTestSuite() {
    // The connection is deleted before the test database it uses.
    delete dmConnect;
    dmConnect = nullptr;
    delete db;
    db = nullptr;
  }
  void SetUp() override { db->InstallTivDbIni(); }
  static zvtest::TestDb* db;
  TdmExchangeBase adapter;
};

zvtest::TestDb* DbLookupTest::db = nullptr;

TEST_F(DbLookupTest, GetCodeTypeReadsThePartnersDictionaryKind) {
  struct {
    const char* exsId;
    int expected;
  } cases[] = {{"7001", 5}, {"7002", 0}, {"7004", 0}, {"7005", 32767}, {"9999", 0}, {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(adapter.GetCodeType(c.exsId), c.expected) << c.exsId;
}

TEST_F(DbLookupTest, GetCodeTypeRaisesForNoDictionaryAndStaysUsable) {
  EXPECT_EQ(MessageOf([&] { adapter.GetCodeType("7003"); }),
            "Не определен внешний справочник для поставщика : 7003");
  // A second lookup still works after the error, so the failed query did not leave the connection
  // unusable.
  EXPECT_EQ(adapter.GetCodeType("7001"), 5) << "the query was closed after the error";
}

// --- TryFtp against a real server -------------------------------------------------------------

class TryFtpTest : public PipelineTest {
protected:
  void SetUp() override {
    PipelineTest::SetUp();
    ForceDirEx(root / "in");
    server = std::make_unique<zvtest::FtpServer>(root.Path());
    ftp.SetHost(server->HostPort());
    ftp.SetUser(server->Options().User);
    ftp.SetPass(server->Options().Password);
    // The adapter gets a copy of the slot, while ftp is pointed at the local server with its own
    // user and password.
    adapter.Params() = slot;
  }
  zvtest::TempDir root;
  std::unique_ptr<zvtest::FtpServer> server;
  TdmExchangeBase adapter;
};

TEST_F(TryFtpTest, TrueWhenTheFolderCanBeListed) {
  for (const char* dir : {"/", "/in"}) {
    adapter.Params().FtpDir = dir;
    EXPECT_TRUE(adapter.TryFtp()) << dir;
    // TryFtp disconnects whether or not the listing worked.
    EXPECT_FALSE(ftp.Connected()) << "disconnected afterwards";
  }
}

TEST_F(TryFtpTest, FalseWithoutALogLine) {
  struct {
    const char* name;
    std::function<void()> spoil;
  } cases[] = {
      {"wrong password", [&] { ftp.SetPass("wrong-Pass-1"); }},
      {"missing folder", [&] { adapter.Params().FtpDir = "/no-such-folder"; }},
      {"server down", [&] { server->Stop(); }},
  };
  for (const auto& c : cases) {
    // Password and folder are reset before each spoil so every case breaks exactly one thing.
    ftp.SetPass(server->Options().Password);
    adapter.Params().FtpDir = "/in";
    c.spoil();
    EXPECT_FALSE(adapter.TryFtp()) << c.name;
    EXPECT_FALSE(ftp.Connected()) << c.name;
  }
  // None of the three failures wrote anything to the log.
  EXPECT_EQ(Log(), "");
}

}  // namespace
