// Crash sweep: a real installation with many documents of every kind the
// slots take (text and DBF invoices from folders and FTP, order packets in
// OUT that become DBF order tables uploaded to the supplier), the real program killed with SIGKILL at instants spread over a
// run, then started again to the end. After every kill, and again at the end:
//   - every source document is somewhere (at the supplier, in the working
//     folder, converted, or in ERR), never nowhere, never both a packet and
//     an ERR file; at the end exactly one packet in IN or one file in ERR;
//   - every file under a final name in IN is a whole packet;
//   - the configuration file parses and keeps every key it had.
// A kill of the uploaded or downloaded transfer must never cost the
// supplier's copy before the document is safe: the first rule sees it.
//
// ZV_CRASH_KILLS sets the number of kills (default 24); tools/crash_sweep.sh
// runs long sweeps by hand. Slots are rows of the table in SweepSlots().
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <set>
#include <thread>

#include "common/dbf.h"
#include "common/errors.h"
#include "common/inifile.h"
#include "common/strlist.h"
#include "common/text.h"
#include "exchange/packet.h"
#include "support/e2e_setup.h"
#include "support/ftpserver.h"
#include "support/run_exe.h"
#include "support/testdb.h"
#include "suppliers/pcapteka_fixture.h"

namespace zvtest {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kAptekaId = "000120003";
// "ftpuser1" as the back office stores FTP passwords, under E2eInstall's key.
constexpr const char* kStoredFtpPass = "#!#tEGW5CVpwovSNeaRVgywug==";
constexpr const char* kFtpUser = "supplier";
constexpr const char* kFtpPass = "ftpuser1";

std::string Fixture(const std::string& name) {
  return ReadFile(std::string(ZV_SOURCE_DIR) + "/tests/suppliers/data/invoices/" + name);
}

// `what` replaced by `with` (the first `count` times; 0: everywhere).
std::string Replaced(std::string s, const std::string& what, const std::string& with, int count = 0) {
  size_t pos = 0;
  for (int done = 0; (count == 0 || done < count) && (pos = s.find(what, pos)) != std::string::npos; ++done) {
    s.replace(pos, what.size(), with);
    pos += with.size();
  }
  return s;
}

// One slot of the sweep: where its documents lie and what becomes of them.
struct SweepSlot {
  std::string Slot;     // slot name in the configuration
  std::string Sid;      // supplier identifier: packet names, working folder
  bool Ftp = false;     // documents at the FTP server, otherwise in a folder
  std::string KindDir;  // their sub-folder at the source ("" for the folder itself)
  std::string Extra;    // further configuration lines of the slot
  int Good = 0;         // documents that convert
  std::function<std::string(int)> Name;      // source file name of document i
  std::function<std::string(int)> Document;  // its bytes
  std::function<std::string(int)> Packet;    // its packet's name in IN
  // Documents that go to ERR: name and bytes.
  std::vector<std::pair<std::string, std::string>> Bad;
  std::string Sections;  // further sections of the slot (departments)
  // Orders: packets left in OUT, each becoming a table in the supplier's
  // order folder with `OrderItems` records.
  std::string OrderDir;
  int Orders = 0;
  int OrderItems = 0;
  std::function<std::string(int)> OrderName;
  std::function<std::string(int)> OrderPacket;
  std::function<std::string(int)> OrderTable;
};

// The bytes of a DOS-text DBF table of `layout` with the given records
// (column, value in the program's text form).
std::string DbfTable(const std::vector<zv::TDbfFieldDef>& layout,
                     const std::vector<std::vector<std::pair<std::string, std::string>>>& records) {
  TempDir dir;
  zv::TDbfWriter w(dir / "t.dbf", layout, zv::TDbfCodePage::Oem866);
  for (const auto& r : records) {
    w.Append();
    for (const auto& [column, value] : r) w.SetString(column, value);
    w.Post();
  }
  w.Close();
  return ReadFile(dir / "t.dbf");
}

std::vector<SweepSlot> SweepSlots() {
  std::vector<SweepSlot> slots;
  {
    // Ural: semicolon text invoices from a folder; the invoice number leads line 2.
    SweepSlot s;
    s.Slot = "ural";
    s.Sid = "URAL01";
    s.KindDir = "inv";
    s.Extra = "ПрайсЛист=ВКЛ\n";  // price-list state written back after every good run
    s.Good = 24;
    const std::string text = Fixture("ural_7001.ahn");
    s.Name = [](int i) { return std::to_string(8000 + i) + ".ahn"; };
    s.Document = [text](int i) { return Replaced(text, "\r\n7001;", "\r\n" + std::to_string(8000 + i) + ";", 1); };
    s.Packet = [](int i) { return std::string(kAptekaId) + "_URAL01_" + std::to_string(8000 + i) + ".SUP"; };
    s.Bad = {{"empty.ahn", ""}, {"trunc.ahn", text.substr(0, text.find("\r\n"))}};
    slots.push_back(s);
  }
  {
    // PharmCmnd: tab text invoices at an FTP server, deleted there once safe.
    SweepSlot s;
    s.Slot = "PharmCmnd";
    s.Sid = "PHC77";
    s.Ftp = true;
    s.KindDir = "nakl";
    s.Good = 16;
    const std::string text = Fixture("pharmcmnd_123.nkl");
    s.Name = [](int i) { return std::to_string(500 + i) + ".nkl"; };
    s.Document = [text](int i) { return Replaced(text, "000123", std::to_string(600000 + i), 1); };
    s.Packet = [](int i) {
      return std::string(kAptekaId) + "_PHC77_ФК-" + std::to_string(600000 + i) + ".SUP";
    };
    s.Bad = {{"empty.nkl", ""}};
    slots.push_back(s);
  }
  {
    // Uniko: DBF invoice tables from a folder; every record carries the number.
    SweepSlot s;
    s.Slot = "Юнико";
    s.Sid = "UNIKO1";
    s.Extra = "";
    s.Good = 16;
    const std::string table = Fixture("uniko_382-20.dbf");
    s.Name = [](int i) { return "382-" + std::to_string(i) + ".dbf"; };
    s.Document = [table](int i) { return Replaced(table, "5521", std::to_string(1000 + i)); };
    s.Packet = [](int i) {
      return std::string(kAptekaId) + "_UNIKO1_" + zv::Cp1251ToUtf8("\xd3\xcd") + "-" + std::to_string(1000 + i) +
             ".SUP";
    };
    s.Bad = {{"382-90.dbf", ""}, {"382-91.dbf", table.substr(0, 200)}};
    slots.push_back(s);
  }
  {
    // PC Apteka over the FTP server: DBF invoice tables in, orders out as
    // DBF order tables uploaded into the supplier's order folder.
    SweepSlot s;
    s.Slot = "pcApteka";
    s.Sid = "7001";
    s.Ftp = true;
    s.KindDir = "pnakl";
    s.Extra = "Заявка=ВКЛ\n";
    s.Sections = "[pcApteka_Отделы]\n3=D20\n";
    s.Good = 12;
    const std::vector<zv::TDbfFieldDef> layout = SupplyLayout();
    std::vector<std::vector<std::pair<std::string, std::string>>> records;
    for (int r = 0; r < 30; ++r)
      records.push_back({{"NDOC", "РН-7777"}, {"DATEDOC", "01.12.2026"}, {"CODEPST", "A-" + std::to_string(r)},
                         {"NAME", "Аспирин " + std::to_string(r)}, {"QNT", "2"}, {"PRICE1", "12,5"},
                         {"PRICE2", "13,75"}, {"NDS", "10"}, {"PODRCD", "D20"}});
    const std::string table = DbfTable(layout, records);
    s.Name = [](int i) { return "n" + std::to_string(i) + ".dbf"; };
    s.Document = [table](int i) { return Replaced(table, "7777", std::to_string(3000 + i)); };
    s.Packet = [](int i) { return std::string(kAptekaId) + "_7001_РН-" + std::to_string(3000 + i) + ".SUP"; };
    s.Bad = {{"n90.dbf", ""}, {"n91.dbf", table.substr(0, table.size() / 2)}};
    s.OrderDir = "zakaz";
    s.Orders = 12;
    s.OrderItems = 2;
    s.OrderName = [](int i) { return "7001_" + std::string(kAptekaId) + "_" + std::to_string(60 + i) + ".ORD"; };
    s.OrderPacket = [](int i) {
      return zv::Utf8ToCp1251(
          "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<PACKET FROM=\"000120003\" TO=\"7001\">\r\n"
          "  <ORDER>\r\n    <ORDER_ID>" + std::to_string(120000 + i) + "</ORDER_ID>\r\n"
          "    <ORDERDATE>13.12.2026 10:15:00</ORDERDATE>\r\n    <DEP_ID>3</DEP_ID>\r\n    <ITEMS>\r\n"
          "      <ITEM><CODE>A-100</CODE><QTTY>2</QTTY><PRICE>123,45</PRICE></ITEM>\r\n"
          "      <ITEM><CODE>Б-7</CODE><QTTY>1</QTTY><PRICE>210</PRICE></ITEM>\r\n"
          "    </ITEMS>\r\n  </ORDER>\r\n</PACKET>\r\n");
    };
    s.OrderTable = [](int i) { return std::string(kAptekaId) + "_" + std::to_string(60 + i) + ".DBF"; };
    slots.push_back(s);
  }
  return slots;
}

// (section, key) pairs of a profile file; throws when it cannot be read.
std::set<std::pair<std::string, std::string>> ConfigKeys(const std::string& file) {
  zv::TIniFile ini(file);
  std::set<std::pair<std::string, std::string>> keys;
  for (const std::string& s : ini.ReadSections()) {
    zv::TStringList names;
    ini.ReadSection(s, names);
    for (const std::string& k : names) keys.emplace(s, k);
  }
  return keys;
}

// An installation with every slot of the table and its documents.
class SweepSite {
public:
  SweepSite(TestDb& db, const std::vector<SweepSlot>& slots) : FDb(db), FInst(db), FSlots(slots) {
    FtpServerOptions o;
    o.User = kFtpUser;
    o.Password = kFtpPass;
    fs::create_directories(FtpRoot());
    FServer = std::make_unique<FtpServer>(FtpRoot(), o);
    const int folderBox = FInst.AddMailBox();
    const int ftpBox = FInst.AddMailBox(kFtpUser, kStoredFtpPass, "/");
    db.Disconnect();
    std::string config = "; Поставщики аптеки\n";
    for (const SweepSlot& s : FSlots) {
      const std::string dir = SourceDir(s);
      fs::create_directories(dir);
      for (int i = 1; i <= s.Good; ++i) WriteFile(dir + s.Name(i), s.Document(i));
      for (const auto& [name, bytes] : s.Bad) WriteFile(dir + name, bytes);
      if (s.Orders > 0) {
        fs::create_directories(FInst.Mailbox() + "OUT");
        fs::create_directories(SourceRoot(s) + s.OrderDir);
        for (int i = 1; i <= s.Orders; ++i) WriteFile(FInst.Mailbox() + "OUT/" + s.OrderName(i), s.OrderPacket(i));
      }
      config += "[" + s.Slot + "_Параметры]\nВКЛ=ДА\nНакладная=ВКЛ\n" + s.Extra +
                "ПочтовыйЯщик=" + std::to_string(s.Ftp ? ftpBox : folderBox) + "\nИсточник=" +
                (s.Ftp ? "FTP#" + FServer->HostPort() : FolderRoot(s)) + "\n[" + s.Slot +
                "_Каталоги]\nНакладная=" + s.KindDir + "\n" + (s.Orders > 0 ? "Заявка=" + s.OrderDir + "\n" : "") +
                "[" + s.Slot + "_Поставщики]\n" + s.Slot + "=" + s.Sid + "\n" + s.Sections + "; конец " + s.Slot +
                "\n\n";
    }
    FInst.WriteConfig(config);
    FKeys = ConfigKeys(FInst.ConfigFile());
  }

  E2eInstall& Inst() { return FInst; }
  size_t Converted() const { return FilesIn(FInst.Mailbox() + "IN/").size(); }
  // How far a run has got: files in IN, Trash and ERR and order tables delivered.
  size_t Progress() const {
    size_t n = Converted() + FilesIn(FInst.Mailbox() + "Trash/").size() + FilesIn(FInst.Mailbox() + "ERR/").size();
    for (const SweepSlot& s : FSlots)
      if (s.Orders > 0) n += FilesIn(SourceRoot(s) + s.OrderDir + "/").size();
    return n;
  }

  std::unique_ptr<ChildProcess> Start() {
    FDb.Disconnect();
    RunOptions o;
    o.TimeoutSec = 300;
    return std::make_unique<ChildProcess>(FInst.Exe(), std::vector<std::string>{}, o);
  }

  // Problems found in the installation as it is now; `final`: after a run
  // that ended by itself, when every document must have found its end.
  std::vector<std::string> Check(bool final) const {
    std::vector<std::string> bad;
    const std::string in = FInst.Mailbox() + "IN/";
    const std::string err = FInst.Mailbox() + "ERR/";
    for (const SweepSlot& s : FSlots) {
      const std::string work = FInst.WorkDir() + s.Slot + "/" + s.Sid + "/";
      auto where = [&](const std::string& name) {
        int places = 0;
        if (fs::exists(SourceDir(s) + name)) ++places;
        if (fs::exists(work + name + ".SUP")) ++places;
        return places;
      };
      for (int i = 1; i <= s.Good; ++i) {
        const std::string name = s.Name(i);
        const bool packet = fs::exists(in + s.Packet(i));
        const bool failed = fs::exists(err + name + ".SUP");
        const int pending = where(name);
        if (packet && failed) bad.push_back(name + ": both a packet and an ERR file");
        if (!packet && !failed && pending == 0) bad.push_back(name + ": lost");
        if (final && !packet) bad.push_back(name + ": no packet after the last run");
        if (final && failed) bad.push_back(name + ": in ERR");
        if (final && pending > 0) bad.push_back(name + ": still waiting after the last run");
      }
      for (const auto& [name, bytes] : s.Bad) {
        const bool failed = fs::exists(err + name + ".SUP");
        if (!failed && where(name) == 0) bad.push_back(name + ": lost");
        if (final && !failed) bad.push_back(name + ": not in ERR after the last run");
      }
      // An order packet leaves OUT only for Trash, once its table is
      // written; the table reaches the supplier whole.
      const std::string delivered = SourceRoot(s) + s.OrderDir + "/";
      for (int i = 1; i <= s.Orders; ++i) {
        const std::string name = s.OrderName(i), table = s.OrderTable(i);
        const bool waiting = fs::exists(FInst.Mailbox() + "OUT/" + name);
        const bool done = fs::exists(FInst.Mailbox() + "Trash/" + name);
        const bool tableSomewhere = fs::exists(delivered + table) || fs::exists(FInst.Mailbox() + "Trash/" + table) ||
                                    fs::exists(work + s.OrderDir + "/" + table);
        if (!waiting && !done) bad.push_back(name + ": lost");
        if (done && !waiting && !tableSomewhere) bad.push_back(name + ": in Trash without its table");
        if (final && (waiting || !fs::exists(delivered + table))) bad.push_back(name + ": not delivered after the last run");
      }
      if (s.Orders > 0) {
        for (const std::string& dir : {delivered, work + s.OrderDir + "/", FInst.Mailbox() + "Trash/"}) {
          for (const std::string& f : FilesIn(dir)) {
            if (!f.ends_with(".DBF")) continue;
            if (std::string why = WholeTable(dir + f, s.OrderItems); !why.empty()) bad.push_back(f + ": " + why);
          }
        }
      }
    }
    for (const std::string& f : FilesIn(in)) {
      if (f.ends_with(".tmp")) {
        if (final) bad.push_back("IN/" + f + ": temporary file left after the last run");
        continue;
      }
      pugi::xml_document doc;
      try {
        zv::LoadXmlDoc(doc, in + f);
        if (std::string(doc.document_element().name()) != "PACKET") bad.push_back("IN/" + f + ": no PACKET");
      } catch (const std::exception& e) {
        bad.push_back("IN/" + f + ": not a whole packet: " + e.what());
      }
    }
    try {
      const auto keys = ConfigKeys(FInst.ConfigFile());
      for (const auto& k : FKeys)
        if (!keys.count(k)) bad.push_back("configuration lost [" + k.first + "] " + k.second);
    } catch (const std::exception& e) {
      bad.push_back(std::string("configuration unreadable: ") + e.what());
    }
    return bad;
  }

private:
  // Empty when the table reads whole with `records` records.
  static std::string WholeTable(const std::string& file, int records) {
    try {
      zv::TDbfTable t(file, zv::TDbfCodePage::Oem866);
      int n = 0;
      for (; !t.Eof(); t.Next()) {
        for (const zv::TDbfField& f : t.Fields()) (void)f.AsString();
        ++n;
      }
      if (n != records || t.RecordCount() != records)
        return "table with " + std::to_string(n) + " records instead of " + std::to_string(records);
      return "";
    } catch (const std::exception& e) {
      return std::string("table not whole: ") + e.what();
    }
  }
  std::string SourceRoot(const SweepSlot& s) const { return s.Ftp ? FtpRoot() : FolderRoot(s); }
  std::string FtpRoot() const { return FInst.Root() + "ftp/"; }
  std::string FolderRoot(const SweepSlot& s) const { return FInst.Root() + "suppliers/" + s.Slot + "/"; }
  std::string SourceDir(const SweepSlot& s) const {
    const std::string base = s.Ftp ? FtpRoot() : FolderRoot(s);
    return s.KindDir.empty() ? base : base + s.KindDir + "/";
  }

  TestDb& FDb;
  E2eInstall FInst;
  const std::vector<SweepSlot>& FSlots;
  std::unique_ptr<FtpServer> FServer;
  std::set<std::pair<std::string, std::string>> FKeys;
};

int KillCount() {
  const char* v = std::getenv("ZV_CRASH_KILLS");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 24;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += "  " + l + "\n";
  return s;
}

class CrashSweep : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    db = new TestDb();
    db->AddOrganization(12, 3, true);  // pharmacy code 000120003
    db->Disconnect();
  }
  static void TearDownTestSuite() {
    delete db;
    db = nullptr;
  }
  static TestDb* db;
};

TestDb* CrashSweep::db = nullptr;

TEST_F(CrashSweep, EveryKillLeavesEveryDocumentWholeAndInOnePlace) {
  const std::vector<SweepSlot> slots = SweepSlots();

  // An undisturbed run shows how long the start takes (until the first
  // document is done), how far a whole run gets, and that the table is right.
  Clock::duration start{}, full{};
  size_t steps = 0;
  {
    SweepSite site(*db, slots);
    const auto t0 = Clock::now();
    auto run = site.Start();
    while (site.Progress() == 0 && Clock::now() - t0 < std::chrono::seconds(120))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    start = Clock::now() - t0;
    RunResult r = run->Wait();
    full = Clock::now() - t0;
    steps = site.Progress();
    std::cout << "undisturbed run: " << std::chrono::duration_cast<std::chrono::milliseconds>(full).count()
              << " ms, first document after " << std::chrono::duration_cast<std::chrono::milliseconds>(start).count()
              << " ms, " << site.Converted() << " packets in IN, " << steps << " files in their final places\n";
    ASSERT_TRUE(r.Exited()) << r.Describe();
    const std::vector<std::string> problems = site.Check(true);
    ASSERT_TRUE(problems.empty()) << Joined(problems) << site.Inst().Log();
  }

  const int kills = KillCount();
  // A quarter of the kills falls into the start (configuration, database,
  // listing), spread over its time; the others are spread over the run's
  // progress, each as soon as the run has got that far.
  const int atStart = std::max(1, kills / 4);
  int survived = 0;
  for (int k = 0; k < kills; ++k) {
    SweepSite site(*db, slots);
    const auto t0 = Clock::now();
    auto run = site.Start();
    std::string when;
    if (k < atStart) {
      const auto at = start * (2 * k + 1) / (2 * atStart);
      std::this_thread::sleep_for(at);
      when = "at " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(at).count()) + " ms";
    } else {
      const size_t target = steps * (2 * (k - atStart) + 1) / (2 * (kills - atStart));
      while (site.Progress() < target && Clock::now() - t0 < full * 3)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      when = "after " + std::to_string(target) + " of " + std::to_string(steps) + " files";
    }
    SCOPED_TRACE("kill " + std::to_string(k + 1) + " " + when);
    run->Kill(SIGKILL);
    run->Wait();
    std::vector<std::string> problems = site.Check(false);
    std::cout << "kill " << k + 1 << " " << when << ": " << site.Converted() << " packets in IN\n";
    RunResult again = site.Start()->Wait();
    if (!again.Exited()) problems.push_back("restart: " + again.Describe());
    for (const std::string& p : site.Check(true)) problems.push_back("after restart: " + p);
    // The log of the restarted run: from its start record on.
    const std::string log = site.Inst().Log();
    const std::string last = log.substr(std::min(log.size(), log.rfind(" started")));
    if (last.find("finished successful") == std::string::npos)
      problems.push_back("the restarted run did not finish successfully");
    if (last.find("ВНИМАНИЕ! ОШИБКА") != std::string::npos) problems.push_back("a slot failed in the restarted run");
    EXPECT_TRUE(problems.empty()) << Joined(problems);
    if (problems.empty()) ++survived;
  }
  std::cout << "crash sweep: " << survived << " kills survived out of " << kills << " kills made\n";
  EXPECT_EQ(survived, kills);
}

}  // namespace
}  // namespace zvtest
