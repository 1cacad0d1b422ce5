#pragma once
// Shared set-up of the tests of inbound loading, inbound conversion and the
// outbound direction: a temporary installation with its own log, a slot
// record with a working folder, a mailbox and an external folder, and a
// small adapter whose conversions are driven by the content of the files it
// is given and which records every call it receives.
//
// Content rules of the test adapter's conversions:
//   "FAIL"       the conversion logs "      test: FAIL <file>" and returns false
//   "THROW"      the conversion raises "test: THROW <file>"
//   "HALF"       the supply conversion raises "test: HALF <file>" with its packet begun
//   "DBGONE"     the conversion raises the database error of a lost connection
//   anything else: a packet whose ID (and INVOICE_NUM) is that text
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "common/cmdline.h"
#include "common/errors.h"
#include "common/fileutil.h"
#include "common/formats.h"
#include "common/logger.h"
#include "common/strlist.h"
#include "common/text.h"
#include "exchange/exchange_base.h"
#include "exchange/journal.h"
#include "exchange/packet.h"
#include "exchange/packet_out.h"
#include "exchange/sysparams.h"
#include "support/ftpserver.h"
#include "support/log_text.h"
#include "support/tempdir.h"
#include "support/test_journal.h"
#include "transport/ftp.h"

namespace zvtest::xio {

namespace fs = std::filesystem;

inline constexpr const char* kApteka = "000120003";

// What the test adapter was asked to do, in call order ("Rename a.ahn supply",
// "Supply a.ahn.SUP 7001", "SaveOrder 7001_1.ORD", "Status <dir>", ...).
struct TRecorder {
  std::vector<std::string> Calls;
  std::vector<std::string> Of(const std::string& verb) const {
    std::vector<std::string> out;
    for (const auto& c : Calls)
      if (c.rfind(verb + " ", 0) == 0) out.push_back(c.substr(verb.size() + 1));
    return out;
  }
};

inline const char* KindName(zv::TFType t) {
  switch (t) {
    case zv::ftPrice: return "price";
    case zv::ftOrder: return "order";
    case zv::ftSupply: return "supply";
    case zv::ftOtkaz: return "otkaz";
    case zv::ftDic: return "dic";
  }
  return "?";
}

class TTestAdapter : public zv::TdmExchangeBase {
public:
  explicit TTestAdapter(std::shared_ptr<TRecorder> rec) : R(std::move(rec)) {}

  std::string SupplyMask, PriceMask, OtkazMask, DicMask;
  std::vector<std::string> SkipNames;   // RenameFile gives "" for these
  std::vector<bool> StatusResults;      // results of PrepareDocStatus, by call
  bool StatusWritesFile = false;        // PrepareDocStatus leaves a file in its folder
  std::function<void()> ApiPriceStep, ApiOtkazStep, ApiDicStep;

  std::string getSupplyMask() override { return SupplyMask; }
  std::string getPriceMask() override { return PriceMask; }
  std::string getOtkazMask() override { return OtkazMask; }
  std::string getDicMask() override { return DicMask; }

  std::string RenameFile(const std::string& fName, zv::TFType fType) override {
    R->Calls.push_back("Rename " + fName + " " + KindName(fType));
    if (std::find(SkipNames.begin(), SkipNames.end(), fName) != SkipNames.end()) return "";
    static const char* ext[] = {".PLT", ".ORD", ".SUP", ".NSP", ".DIC"};
    return fName + ext[fType];
  }

  bool ConvertPrice(const std::string& fName, const std::string& SID) override {
    return Convert("Price", fName, SID, [&](const std::string& v) {
      zv::TPacketOut& out = PacketOut();
      zv::StartPriceList(out, SID, "15.06.2024", SID);
      out.Open("ITEM");
      out.Text("CODE", v);
    });
  }
  bool ConvertSupply(const std::string& fName, const std::string& SID) override {
    return Convert("Supply", fName, SID, [&](const std::string& v) {
      zv::TPacketOut& out = PacketOut();
      zv::StartSupply(out, v, SID);
      out.Text("INVOICE_NUM", v);
      out.Open("ITEMS");
    });
  }
  bool ConvertOtkaz(const std::string& fName, const std::string& SID) override {
    return Convert("Otkaz", fName, SID, [&](const std::string& v) {
      zv::AddTextElem(zv::StartOtkaz(*FParams.Doc, v, SID, FParams.AptekaID).append_child("ITEM"), "ORDER_ID", v);
    });
  }
  bool LoadDic(const std::string& fName, const std::string& SID) override {
    if (fName.empty() && ApiDicStep) {
      R->Calls.push_back("ApiDic");
      ApiDicStep();
      return true;
    }
    return Convert("Dic", fName, SID, [](const std::string&) {});
  }
  void ConvertPlList() override {
    R->Calls.push_back("ApiPrice");
    if (ApiPriceStep) ApiPriceStep();
  }
  void ConvertOtkazList(bool mdAuto) override {
    R->Calls.push_back(std::string("ApiOtkaz ") + (mdAuto ? "auto" : "plain"));
    if (ApiOtkazStep) ApiOtkazStep();
  }

  // Orders: the order number "reject" is refused; any other order is written
  // as <TmpDir>/<supplier>/<OrderDir>/<packet name>.txt.
  bool SaveOrder(const std::string& fName) override {
    zv::TOrderPacket order = zv::ReadOrderPacket(*FParams.Doc);
    R->Calls.push_back("SaveOrder " + fName + " " + order.OrderId);
    if (order.OrderId == "reject") return false;
    const std::string sid = zv::SplitNonEmpty(fName, '_').front();
    const std::string dir = FParams.TmpDir + sid + "/" + FParams.OrderDir + "/";
    zv::ForceDirEx(dir);
    WriteFile(dir + zv::ChangeFileExt(fName, ".txt"), "order " + order.OrderId);
    return true;
  }

  bool PrepareDocStatus(const std::string& SupplDir) override {
    size_t n = R->Of("Status").size();
    R->Calls.push_back("Status " + SupplDir);
    if (StatusWritesFile) {
      zv::ForceDirEx(SupplDir + FParams.StatusDir);
      WriteFile(SupplDir + FParams.StatusDir + "/status.csv", "status");
    }
    return n < StatusResults.size() ? StatusResults[n] : false;
  }

private:
  std::shared_ptr<TRecorder> R;

  bool Convert(const char* verb, const std::string& fName, const std::string& SID,
               const std::function<void(const std::string&)>& fill) {
    const std::string name = zv::ExtractFileName(fName);
    R->Calls.push_back(std::string(verb) + " " + name + " " + SID);
    const std::string content = ReadFile(fName);
    if (content == "FAIL") {
      zv::TLogger::LogStr("      test: FAIL " + name);
      return false;
    }
    if (content == "THROW") throw zv::Exception("test: THROW " + name);
    if (content == "DBGONE") throw zv::EIBCError("Connection lost to database", -902, 335544741);
    if (content == "HALF") {
      // Fails with its packet half written.
      zv::TPacketOut& out = PacketOut();
      zv::StartSupply(out, content, SID);
      out.Text("INVOICE_NUM", content);
      out.Open("ITEMS");
      throw zv::Exception("test: HALF " + name);
    }
    fill(content);
    return true;
  }
};

// Sorted names of the plain files directly in a folder (none when it is missing).
inline std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Every plain file below a folder, as paths relative to it, sorted.
inline std::vector<std::string> Tree(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) out.push_back(fs::relative(it->path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

inline bool Exists(const std::string& p) { return fs::exists(p); }

// A file with its folders; the time, when given, is its modification time.
inline void Put(const std::string& path, std::string_view content, zv::TDateTime time = 0) {
  fs::create_directories(fs::path(path).parent_path());
  WriteFile(path, content);
  if (time != 0) {
    EXPECT_TRUE(zv::SetFileDateTime(path, time)) << path;
  }
}

// An order packet as the back office leaves it in OUT.
inline std::string OrderPacket(const std::string& orderId) {
  return zv::Utf8ToCp1251(
      "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n"
      "<PACKET FROM=\"000120003\" TO=\"7001\">\r\n"
      "  <ORDER>\r\n    <ORDER_ID>" + orderId + "</ORDER_ID>\r\n"
      "    <ORDERDATE>15.06.2024 11:00:00</ORDERDATE>\r\n"
      "    <ITEMS>\r\n      <ITEM><CODE>1</CODE><QTTY>2</QTTY><PRICE>3,5</PRICE></ITEM>\r\n    </ITEMS>\r\n"
      "  </ORDER>\r\n</PACKET>\r\n");
}

// The fixed "now" of the tests.
inline zv::TDateTime TestNow() { return zv::EncodeDateTime(2024, 6, 15, 12, 0, 0); }

class ExchangeIoTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The log goes below the temporary folder: TivDB.ini beside "the program".
    WriteFile(root / "TivDB.ini", "[Paths]\r\nAppData=" + root / "appdata" + "\r\n");
    zv::SetCmdLine(std::vector<std::string>{root / "zavelix"});
    zv::TLogger::Reset();
    zv::TLogger::Init(4, true);
    zv::SetClock([] { return TestNow(); });
    doc = zv::xmlDocCreateRoot("PACKET", "WIN1251");
    NewJournal();
  }
  // As in a run: every handoff is recorded, here in a journal of its own
  // (one for each case of a table that stands for a new installation).
  void NewJournal() {
    journal.reset();
    for (const char* f : {"journal.db", "journal.db-wal", "journal.db-shm"}) fs::remove(root / f);
    journal.emplace(root / "journal.db");
  }
  void TearDown() override {
    journal.reset();
    zv::SetClock({});
    ftp.Disconnect();
    zv::TLogger::Reset();
  }

  // A slot record: suppliers as name=value entries, fresh lists, the test's
  // document and FTP client, and its folders below the temporary folder.
  zv::TeSysParams Slot(zv::TSourceType type, const std::vector<std::string>& suppliers) {
    zv::TeSysParams p;
    p.Name = "test";
    p.Enabled = true;
    p.AptekaID = kApteka;
    p.SourceType = type;
    p.Suppliers = std::make_shared<zv::TStringList>(true);
    for (const auto& s : suppliers) p.Suppliers->Add(s);
    p.Deps = std::make_shared<zv::TStringList>();
    p.PriceLastDT = std::make_shared<zv::TStringList>();
    p.StatusLastDT = std::make_shared<zv::TStringList>();
    p.StatusRetry = std::make_shared<zv::TStringList>();
    p.DicLastDT = std::make_shared<zv::TStringList>();
    p.AutoOrderList = std::make_shared<zv::TStringList>();
    p.OrderList = std::make_shared<zv::TStringList>();
    p.Doc = doc.get();
    p.ftp = &ftp;
    p.TmpDir = work;
    p.LocalDir = mailbox;
    p.TrashDir = mailbox + "Trash/";
    p.ErrorDir = mailbox + "ERR/";
    if (type == zv::stDir) p.ExtDir = ext;
    p.FtpDir = "/";
    p.DicInt = 24;
    fs::create_directories(work);
    fs::create_directories(mailbox);
    return p;
  }

  // A test adapter holding a copy of `p`.
  std::unique_ptr<TTestAdapter> Adapter(const zv::TeSysParams& p) {
    auto a = std::make_unique<TTestAdapter>(rec);
    a->Params() = p;
    return a;
  }

  // Starts the FTP server over `ftpRoot` and points the slot and the client at it.
  zvtest::FtpServer& StartFtp(zv::TeSysParams& p, zvtest::FtpServerOptions o = {}) {
    fs::create_directories(ftpRoot);
    server = std::make_unique<zvtest::FtpServer>(ftpRoot, o);
    p.FtpHost = server->HostPort();
    p.FtpUser = o.User;
    p.FtpPassword = o.Password;
    ftp.SetHost(p.FtpHost);
    ftp.SetUser(p.FtpUser);
    ftp.SetPass(p.FtpPassword);
    return *server;
  }
  // Commands the server received whose verb is one of `verbs`.
  std::vector<std::string> FtpCommands(std::initializer_list<std::string_view> verbs) const {
    std::vector<std::string> out;
    for (const auto& line : server->Log()) {
      std::string verb = line.substr(0, line.find(' '));
      for (auto v : verbs)
        if (verb == v) out.push_back(line);
    }
    return out;
  }

  // Log lines written since the last call, the time stamp of LogStrTime removed.
  std::vector<std::string> NewLog() {
    const std::string file = zv::TLogger::GetLogFile();
    std::string text = file.empty() || !Exists(file) ? std::string() : ReadFile(file);
    std::string fresh = text.substr(std::min(logMark, text.size()));
    logMark = text.size();
    return zvtest::LogLinesWithoutStamps(fresh);
  }

  TempDir root;
  const std::string work = root / "work/";
  const std::string mailbox = root / "mailbox/";
  const std::string ext = root / "ext/";
  const std::string ftpRoot = root / "ftp/";
  std::unique_ptr<pugi::xml_document> doc;
  zv::TFtpWinInet ftp;
  std::unique_ptr<zvtest::FtpServer> server;
  std::shared_ptr<TRecorder> rec = std::make_shared<TRecorder>();
  size_t logMark = 0;
  std::optional<zvtest::TestJournal> journal;
};

}  // namespace zvtest::xio
