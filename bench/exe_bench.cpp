// Runs the real program as a user runs it (one whole process, from its start
// to its exit) on generated supplier documents and sets every run beside the
// streaming floor of the same bytes: the supplier's file read in blocks, then
// a file of the packet's size written in blocks under a temporary name,
// flushed to the disk and renamed. A PC Apteka price list is also set beside
// its compute floor (bench_pcapteka_floor: the same conversion written as
// plainly and fast as it can be, one whole process too, whose packet must be
// the program's byte for byte) and, when pgdbf is installed, beside pgdbf
// turning the same table into SQL on /dev/null. Floors and program take turns
// (floor, compute floor, pgdbf, program, ...); the table shows the medians,
// the program's peak memory (the maximum resident size of its process, from
// wait4) and the packet's size.
//
// Cases: PC Apteka DBF price lists of several sizes through a folder slot (how
// time and memory grow with the records), a Uniko DBF invoice through its
// folder slot, a PharmZakaz price list from the stand-in marketplace (no
// input file: its floor is the write alone), and an idle run of all eight
// slots with nothing to do (no floor).
//
//   bench_exe_bench [--exe PATH] [--runs N] [--pcapteka N,N,...] [--uniko N]
//                   [--pharmzakaz N] [--only pcapteka,uniko,pharmzakaz,idle] [--quick]
//                   [--show-log] [--keep-packets DIR] [--pcapteka-input FILE]
//                   [--compute-floor PATH] [--pgdbf PATH]
//
// Installations, inputs and the floor's files all lie below TMPDIR (default
// /tmp), so that both sides work on one file system.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/dbf.h"
#include "common/fileutil.h"
#include "common/formats.h"
#include "exchange/journal.h"
#include "suppliers/pcapteka_layouts.h"
#include "support/e2e_setup.h"
#include "support/fake_marketplace.h"
#include "support/ftpserver.h"
#include "support/run_exe.h"
#include "support/tempdir.h"
#include "support/testdb.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using zvtest::E2eInstall;
using zvtest::FakeMarketplace;
using zvtest::kFtpPass;
using zvtest::kFtpUser;
using zvtest::kStoredFtpPass;
using zvtest::TestDb;

// Reads and writes of the floor go in blocks of this size.
constexpr size_t kBlock = 1 << 20;
constexpr const char* kPassKey = "QoxlembRadiv";
constexpr const char* kToken = "bench-token-3f9a1c77e2b84d5c9a0e";
constexpr const char* kMarketSid = "ФАРМЗАКАЗ501";
const std::string kStockFields =
    "product_id,stock_quantity,base_bonus,vat,price_with_vat,potential_price_with_offers_with_vat,"
    "expiration_date,distributor_id,offer_id,offer_bonus,offer_quantity,order_min,max_plan,offer_type,order_rate";
// The stand-in marketplace's page size for generated lists.
constexpr int kPageSize = 5000;

struct Options {
  std::string Exe = ZV_EXE;
  std::string ComputeFloor = ZV_PCAPTEKA_FLOOR;
  std::string Pgdbf = "/usr/bin/pgdbf";  // left out when it is not there
  int Runs = 3;
  std::vector<int> PcApteka = {50000, 200000, 800000, 1000000};
  int Uniko = 100000;
  int PharmZakaz = 100000;
  std::vector<std::string> Only;  // empty: every case
  bool ShowLog = false;           // the log of each case's last run on standard error
  std::string KeepPackets;        // a folder for a copy of each case's packet, to compare builds
  std::string PcAptekaInput;      // a price list of one's own instead of the generated ones
  std::string Versus;             // a second build run in each turn beside the program, to compare

  bool Wants(const std::string& name) const {
    return Only.empty() || std::find(Only.begin(), Only.end(), name) != Only.end();
  }
};

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string item; std::getline(s, item, ',');)
    if (!item.empty()) out.push_back(item);
  return out;
}

int Count(const std::string& text) {
  char* end = nullptr;
  const long n = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != 0 || n < 1 || n > 100000000) throw std::runtime_error("not a count: " + text);
  return static_cast<int>(n);
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
      return argv[++i];
    };
    if (a == "--exe") o.Exe = fs::absolute(value()).string();
    else if (a == "--runs") o.Runs = Count(value());
    else if (a == "--pcapteka") {
      o.PcApteka.clear();
      for (const std::string& n : SplitList(value())) o.PcApteka.push_back(Count(n));
    } else if (a == "--uniko") o.Uniko = Count(value());
    else if (a == "--pharmzakaz") o.PharmZakaz = Count(value());
    else if (a == "--only") o.Only = SplitList(value());
    else if (a == "--show-log") o.ShowLog = true;
    else if (a == "--keep-packets") o.KeepPackets = fs::absolute(value()).string();
    else if (a == "--compute-floor") o.ComputeFloor = fs::absolute(value()).string();
    else if (a == "--pcapteka-input") {
      o.PcAptekaInput = fs::absolute(value()).string();
      o.PcApteka = {0};
    }
    else if (a == "--pgdbf") o.Pgdbf = value();
    else if (a == "--versus") o.Versus = fs::absolute(value()).string();
    else if (a == "--quick") o.PcApteka = {50000, 200000};
    else if (a == "--help" || a == "-h") {
      std::printf(
          "bench_exe_bench [--exe PATH] [--runs N] [--pcapteka N,N,...] [--uniko N] [--pharmzakaz N]\n"
          "                [--only pcapteka,uniko,pharmzakaz,idle] [--quick] [--show-log]\n"
          "                [--keep-packets DIR] [--pcapteka-input FILE] [--compute-floor PATH] [--pgdbf PATH]\n"
          "                [--versus PATH]\n"
          "  --exe         the program (default %s)\n"
          "  --runs        counted runs of each case, floor and program in turn (default 3)\n"
          "  --pcapteka    records of the PC Apteka price lists (default 50000,200000,800000,1000000)\n"
          "  --quick       PC Apteka price lists of 50000 and 200000 records only\n"
          "  --uniko       records of the Uniko invoice (default 100000)\n"
          "  --pharmzakaz  stock items of the PharmZakaz price list (default 100000)\n"
          "  --only        the cases to run (default all)\n"
          "  --show-log    the program's log of each case's last run on standard error\n"
          "  --keep-packets DIR  a copy of each case's packet in DIR, to compare two builds' output\n"
          "  --pcapteka-input FILE  this PC Apteka price list (DOS text) instead of the generated ones\n"
          "  --compute-floor PATH  the PC Apteka compute floor (default %s)\n"
          "  --pgdbf PATH  pgdbf, timed on each PC Apteka table when it is there (default /usr/bin/pgdbf)\n"
          "  --versus PATH  another build of the program, run in each turn beside it (which goes first\n"
          "                alternates) on the same installation: the cost of a change, measured in one window\n"
          "TMPDIR chooses the file system of the installations, the inputs and the floor.\n",
          ZV_EXE, ZV_PCAPTEKA_FLOOR);
      std::exit(0);
    } else
      throw std::runtime_error("unknown option " + a + " (see --help)");
  }
  for (const std::string& c : o.Only)
    if (c != "pcapteka" && c != "uniko" && c != "pharmzakaz" && c != "idle")
      throw std::runtime_error("unknown case " + c);
  return o;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double SecondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// 1234567 -> "1,234,567".
std::string Grouped(int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

// --- The program and the floor --------------------------------------------------------------

class SpawnActions {
public:
  SpawnActions() { posix_spawn_file_actions_init(&FActions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&FActions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* Get() { return &FActions; }

private:
  posix_spawn_file_actions_t FActions;
};

struct ProgramRun {
  double Seconds = 0;
  long PeakKb = 0;  // ru_maxrss of the program's own process
};

// Starts `exe` with `args`, standard input on /dev/null, standard output on
// `outFile` and standard error on `errFile` (for the message of a failed
// run), and reaps it: the time from the start to the reaped exit and the
// peak resident size of its process.
ProgramRun Spawn(const std::string& exe, const std::vector<std::string>& args, const std::string& outFile,
                 const std::string& errFile) {
  SpawnActions actions;
  posix_spawn_file_actions_addopen(actions.Get(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(actions.Get(), 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(actions.Get(), 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> words = {exe};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const auto t0 = Clock::now();
  if (const int rc = posix_spawn(&pid, exe.c_str(), actions.Get(), nullptr, argv.data(), environ); rc != 0)
    throw std::runtime_error("cannot start " + exe + ": " + std::strerror(rc));
  int status = 0;
  struct rusage usage {};
  while (::wait4(pid, &status, 0, &usage) < 0)
    if (errno != EINTR) throw std::runtime_error(std::string("wait4: ") + std::strerror(errno));
  ProgramRun r{SecondsSince(t0), usage.ru_maxrss};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(exe + " ended with status " + std::to_string(status) + "\n" + zvtest::ReadFile(errFile));
  return r;
}

// The program as the scheduler starts it: no arguments, standard output on /dev/null.
ProgramRun RunProgram(const std::string& exe, const std::string& errFile) {
  return Spawn(exe, {}, "/dev/null", errFile);
}

// The streaming floor: `input` read in blocks (nothing when empty), then
// `bytes` bytes written in blocks into a new file of `dir` under a temporary
// name, flushed to the disk and renamed. The file goes afterwards, outside
// the time.
double Floor(const std::string& input, int64_t bytes, const std::string& dir) {
  static std::vector<char> block(kBlock, 'x');
  const std::string tmp = dir + "$$$floor.tmp";
  const std::string target = dir + "floor.PLT";
  auto fail = [](const std::string& what) {
    throw std::runtime_error("floor: " + what + ": " + std::strerror(errno));
  };
  const auto t0 = Clock::now();
  if (!input.empty()) {
    zv::TFd in(::open(input.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.Valid()) fail(input);
    ssize_t n;
    while ((n = ::read(in.Get(), block.data(), block.size())) != 0)
      if (n < 0 && errno != EINTR) fail(input);
  }
  {
    zv::TFd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out.Valid()) fail(tmp);
    for (int64_t left = bytes; left > 0;) {
      const ssize_t n = ::write(out.Get(), block.data(), static_cast<size_t>(std::min<int64_t>(left, kBlock)));
      if (n < 0 && errno != EINTR) fail(tmp);
      if (n > 0) left -= n;
    }
    if (::fsync(out.Get()) != 0) fail(tmp);
    if (const int err = out.Close(); err != 0) {
      errno = err;
      fail(tmp);
    }
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) fail(target);
  const double seconds = SecondsSince(t0);
  ::unlink(target.c_str());
  return seconds;
}

// Whether two files hold the same bytes, read in blocks: the bench keeps no
// packet in memory (a child started by posix_spawn shares the bench's memory
// until its exec, and its peak resident size would count the bench's).
bool SameBytes(const std::string& a, const std::string& b) {
  zv::TFd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC)), fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fa.Valid() || !fb.Valid()) throw std::runtime_error("cannot read " + a + " or " + b);
  static std::vector<char> ba(kBlock), bb(kBlock);
  auto fill = [](int fd, std::vector<char>& buf) {
    size_t got = 0;
    for (ssize_t n; got < buf.size() && (n = ::read(fd, buf.data() + got, buf.size() - got)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw std::runtime_error(std::string("read: ") + std::strerror(errno));
      got += static_cast<size_t>(n);
    }
    return got;
  };
  for (;;) {
    const size_t na = fill(fa.Get(), ba), nb = fill(fb.Get(), bb);
    if (na != nb || std::memcmp(ba.data(), bb.data(), na) != 0) return false;
    if (na == 0) return true;
  }
}

// How many times "<ITEM>" occurs in a file, read in blocks.
int64_t ItemsIn(const std::string& file) {
  static const std::string tag = "<ITEM>";
  zv::TFd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.Valid()) throw std::runtime_error("cannot read " + file);
  std::string carry, chunk(kBlock, 0);
  int64_t n = 0;
  for (ssize_t got; (got = ::read(in.Get(), chunk.data(), chunk.size())) > 0;) {
    carry.append(chunk.data(), static_cast<size_t>(got));
    for (size_t pos = 0; (pos = carry.find(tag, pos)) != std::string::npos; pos += tag.size()) ++n;
    carry.erase(0, carry.size() - std::min(carry.size(), tag.size() - 1));
  }
  return n;
}

void EmptyFolder(const std::string& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) fs::remove_all(it->path());
}

// --- Installations ---------------------------------------------------------------------------

// An installation of the program with the database, mailbox and folders of one
// case; `Config` is the configuration text every run starts from (a run
// writes its state back into the file).
class Site {
public:
  Site(TestDb& db, const Options& o) : FDb(db), FInst(db, kPassKey, o.Exe) {
    fs::create_directories(In());
    fs::create_directories(FInst.Mailbox() + "OUT");
  }

  std::string Config;

  E2eInstall& Inst() { return FInst; }
  std::string In() const { return FInst.Mailbox() + "IN/"; }
  std::string Root() const { return FInst.Root(); }

  // Back to the state before a run: no packets, nothing in Trash, the
  // configuration as it was; `more` puts the inputs back, and the journal of
  // handoffs forgets them (it would file the same document away unconverted)
  // as its trimming forgets old documents: the file stays, as at a pharmacy.
  // Then the disk is made quiet, so that no write-back of this work falls
  // into a measurement.
  void Restore(const std::function<void()>& more = {}) {
    EmptyFolder(In());
    EmptyFolder(FInst.Mailbox() + "Trash/");
    if (more) {
      more();
      const std::string journal = FInst.AppData() + "TIV/" + FInst.Name() + "/journal.db";
      if (fs::exists(journal)) zv::TJournal(journal).TrimBefore("9999-12-31 23:59:59");
    }
    FInst.WriteConfig(Config);
    ::sync();
  }

  // The program the installation runs.
  void UseExe(const std::string& exe) {
    fs::remove(FInst.Exe());
    fs::create_symlink(exe, FInst.Exe());
  }

  ProgramRun Run() {
    FDb.Disconnect();  // the embedded engine opens the file for one process
    return RunProgram(FInst.Exe(), Root() + "stderr.txt");
  }

  // The record of the last run in runs.jsonl.
  json LastRun() const {
    const std::string text = zvtest::ReadFile(FInst.AppData() + "TIV/" + FInst.Name() + "/Log/runs.jsonl");
    size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos) throw std::runtime_error("runs.jsonl is empty");
    const size_t newline = text.rfind('\n', end);
    const size_t from = newline == std::string::npos ? 0 : newline + 1;
    return json::parse(text.substr(from, end + 1 - from));
  }

  // Throws, with the log, unless the last run ended well and every one of
  // `slots` was done without a document in ERR.
  void CheckRun(const std::vector<std::string>& slots) const {
    const json run = LastRun();
    std::string problem;
    if (run.value("state", "") != "ok") problem = "the run ended " + run.dump();
    for (const std::string& name : slots) {
      const auto it = std::find_if(run["slots"].begin(), run["slots"].end(),
                                   [&](const json& s) { return s.value("slot", "") == name; });
      if (it == run["slots"].end()) problem += "\nslot " + name + " not in the run's record";
      else if (it->value("outcome", "") != "done" || it->value("err", 0) != 0)
        problem += "\nslot " + name + ": " + it->dump();
    }
    if (!zvtest::FilesIn(FInst.Mailbox() + "ERR/").empty()) problem += "\ndocuments in ERR";
    if (!problem.empty()) throw std::runtime_error(problem + "\n" + FInst.Log());
  }

  // The one packet in IN; throws when there is not exactly one.
  std::string Packet() const {
    const std::vector<std::string> files = zvtest::FilesIn(In());
    if (files.size() != 1)
      throw std::runtime_error(std::to_string(files.size()) + " files in IN instead of one packet\n" + FInst.Log());
    return In() + files[0];
  }

private:
  TestDb& FDb;
  E2eInstall FInst;
};

// --- Measurements ------------------------------------------------------------------------------

struct Result {
  std::string Name;
  int64_t Records = -1;        // -1: the case has none
  bool HasFloor = true;
  std::vector<double> Program, Floor;
  std::vector<double> Compute, Pgdbf;  // the compute floor and pgdbf, where the case has them
  std::vector<double> PeakMiB;
  std::vector<double> Versus;                              // the other build of --versus
  std::vector<double> RunSeconds;                          // the run's own duration_s in runs.jsonl
  std::map<std::string, std::vector<double>> SlotSeconds;  // duration_s of each slot in runs.jsonl
  std::vector<std::string> Slots;                          // the slots, in the order of the run
  int64_t PacketBytes = -1;    // -1: no packet
  int64_t InputBytes = -1;
};

// One uncounted run first (it warms the caches of both sides, gives the
// packet's size and checks the packet's items), then `o.Runs` turns of floor
// and program. `restore` puts everything back before each run, outside the
// times; `check` throws when a run did not do its work and returns the
// packet's file ("" for none).
Result Measure(Result r, Site& site, const Options& o, const std::string& input, const std::function<void()>& restore,
               const std::function<std::string()>& check, const std::function<void(Result&)>& beside = {}) {
  std::fprintf(stderr, "%s: ", r.Name.c_str());
  restore();
  site.Run();
  if (!o.KeepPackets.empty()) {
    // Before the checks, so that a packet that fails them can be looked at.
    fs::create_directories(o.KeepPackets);
    std::string name = r.Name + "-" + std::to_string(r.Records) + ".xml";
    std::replace(name.begin(), name.end(), ' ', '_');
    for (const std::string& file : zvtest::FilesIn(site.In()))
      fs::copy_file(site.In() + file, fs::path(o.KeepPackets) / name, fs::copy_options::overwrite_existing);
  }
  const std::string packet = check();
  if (!packet.empty()) {
    r.PacketBytes = zv::FileSize(packet);
    if (const int64_t items = ItemsIn(packet); r.Records >= 0 && items != r.Records)
      throw std::runtime_error(packet + " holds " + std::to_string(items) + " items instead of " +
                               std::to_string(r.Records));
  }
  if (!input.empty()) r.InputBytes = zv::FileSize(input);
  for (int i = 0; i < o.Runs; ++i) {
    if (r.HasFloor) {
      restore();
      r.Floor.push_back(Floor(input, std::max<int64_t>(r.PacketBytes, 0), site.In()));
    }
    if (beside) beside(r);
    auto versus = [&] {
      restore();
      site.UseExe(o.Versus);
      const ProgramRun v = site.Run();
      site.UseExe(o.Exe);
      if (const std::string again = check(); !again.empty() && zv::FileSize(again) != r.PacketBytes)
        throw std::runtime_error(again + " of " + o.Versus + " differs in size from the program's");
      r.Versus.push_back(v.Seconds);
    };
    if (!o.Versus.empty() && i % 2 == 0) versus();
    restore();
    const ProgramRun p = site.Run();
    if (const std::string again = check(); !again.empty() && zv::FileSize(again) != r.PacketBytes)
      throw std::runtime_error(again + " differs in size from the first run's packet");
    if (!o.Versus.empty() && i % 2 == 1) versus();
    r.Program.push_back(p.Seconds);
    r.PeakMiB.push_back(p.PeakKb / 1024.0);
    r.Slots.clear();
    const json run = site.LastRun();
    r.RunSeconds.push_back(run["duration_s"].get<double>());
    for (const json& slot : run["slots"])
      if (slot.contains("duration_s")) {
        r.Slots.push_back(slot["slot"]);
        r.SlotSeconds[slot["slot"]].push_back(slot["duration_s"].get<double>());
      }
    std::fprintf(stderr, "%s%.2f s", i ? ", " : "", p.Seconds);
  }
  std::fprintf(stderr, "\n");
  if (o.ShowLog) {
    const std::string log = site.Inst().Log();
    const size_t start = log.rfind(" started");
    std::fprintf(stderr, "%s\n", log.substr(start == std::string::npos ? 0 : log.rfind('\n', start) + 1).c_str());
  }
  return r;
}

// A case of one folder slot whose one input file is linked back from
// `master` before each run; the run must leave exactly one packet.
Result MeasureFolderSlot(const Result& r, Site& site, const Options& o, const std::string& master,
                         const std::string& input, const std::string& slot,
                         const std::function<void(const std::string& packet)>& first = {},
                         const std::function<void(Result&)>& beside = {}) {
  bool firstRun = true;
  return Measure(
      r, site, o, master,
      [&] {
        site.Restore([&] {
          std::error_code ec;
          fs::remove(input, ec);
          fs::create_hard_link(master, input);
        });
      },
      [&] {
        site.CheckRun({slot});
        const std::string packet = site.Packet();
        if (firstRun && first) first(packet);
        firstRun = false;
        return packet;
      },
      beside);
}

// --- PC Apteka price list --------------------------------------------------------------------

void MakePcAptekaPrice(const std::string& path, int records) {
  zv::TDbfWriter w(path, zvtest::PriceLayout(), zv::TDbfCodePage::Oem866);
  const zv::TDateTime day = zv::EncodeDate(2027, 6, 30);
  for (int i = 0; i < records; ++i) {
    const std::string n = std::to_string(i);
    w.Append();
    w.SetString("CODEPST", "PC" + n);
    w.SetString("NAME", "Амоксициллин капс. 500мг №16 упаковка " + n);
    w.SetString("CNTR", "Россия");
    w.SetString("FIRM", "Синтез ОАО");
    w.SetInteger("QNTPACK", 1 + i % 20);
    char ean[16];
    std::snprintf(ean, sizeof ean, "46021930%05d", i % 100000);
    w.SetString("EAN13", ean);
    w.SetFloat("NDS", 10);
    w.SetDate("GDATE", day + i % 365);
    w.SetFloat("QNT", (i % 400) / 2.0);
    w.SetInteger("GNVLS", i % 2);
    w.SetFloat("PRICE1", 85.5 + i % 1000);
    w.SetFloat("PRICE2", 90.05);
    if (i % 3 == 0) w.SetInteger("NEWFLG", i % 2);
    w.SetInteger("PROTECID", i);
    w.Post();
  }
  w.Close();
}

// Through a PC Apteka folder slot: the price list is taken from the
// supplier's folder (so it is linked back before every run).
Result PcApteka(const Options& o, int records) {
  if (!o.PcAptekaInput.empty()) records = static_cast<int>(zv::TDbfTable(o.PcAptekaInput, zv::TDbfCodePage::Oem866).RecordCount());
  TestDb db;
  db.AddOrganization(12, 3, true);  // pharmacy 000120003
  Site site(db, o);
  const int box = site.Inst().AddMailBox();
  db.Disconnect();
  const std::string source = site.Root() + "suppliers/pca/";
  const std::string master = site.Root() + "master/price.dbf";
  fs::create_directories(source + "price");
  fs::create_directories(site.Root() + "master");
  if (o.PcAptekaInput.empty()) MakePcAptekaPrice(master, records);
  else fs::copy_file(o.PcAptekaInput, master);
  // One modification time, the packet's date, whatever the day: packets of
  // two builds can be compared byte for byte.
  zv::SetFileDateTime(master, zv::EncodeDateTime(2027, 1, 15, 10, 20, 30));
  site.Config = "[pcApteka_Параметры]\nВКЛ=ДА\nПрайсЛист=ВКЛ\nПочтовыйЯщик=" + std::to_string(box) +
                "\nИсточник=" + source + "\n[pcApteka_Каталоги]\nПрайсЛист=price\n"
                "[pcApteka_Поставщики]\npca=7001\n[pcApteka_Отделы]\n3=D20\n"
                // Price lists newer than this are taken.
                "[pcApteka_ДатаПрайсЛиста]\npca=01.01.2020 0:00:00\n";
  const std::string input = source + "price/price.dbf";
  Result r;
  r.Name = "PC Apteka price list";
  r.Records = records;
  // The compute floor reads the same file as the program (the input is a
  // link to it) and writes beside it.
  const std::string floorDir = site.Root() + "compute-floor/";
  fs::create_directories(floorDir);
  const std::string floorPacket = floorDir + "price.PLT";
  auto compute = [&] {
    const ProgramRun run = Spawn(o.ComputeFloor, {master, floorPacket, "7001"}, "/dev/null", floorDir + "stderr.txt");
    return run.Seconds;
  };
  const bool pgdbf = ::access(o.Pgdbf.c_str(), X_OK) == 0;
  return MeasureFolderSlot(
      r, site, o, master, input, "pcApteka",
      [&](const std::string& packet) {
        // The floor's packet must be the program's, byte for byte: else it is no floor.
        compute();
        if (!o.KeepPackets.empty()) {
          fs::create_directories(o.KeepPackets);
          fs::copy_file(floorPacket, fs::path(o.KeepPackets) / ("compute-floor-" + std::to_string(records) + ".xml"),
                        fs::copy_options::overwrite_existing);
        }
        if (!SameBytes(floorPacket, packet))
          throw std::runtime_error("the compute floor's packet " + floorPacket + " differs from the program's " +
                                   packet);
      },
      [&](Result& res) {
        res.Compute.push_back(compute());
        fs::remove(floorPacket);
        if (pgdbf) res.Pgdbf.push_back(Spawn(o.Pgdbf, {"-s", "cp866", master}, "/dev/null", floorDir + "stderr.txt").Seconds);
      });
}

// --- Uniko invoice ----------------------------------------------------------------------------

void MakeUnikoInvoice(const std::string& path, int records) {
  using zv::TDbfFieldDef;
  const std::vector<TDbfFieldDef> columns = {
      {"N_NACL", 'C', 20, 0},     {"D_NACL", 'D', 8, 0},      {"CODE", 'N', 11, 0},
      {"NAME", 'C', 80, 0},       {"SCANCOD", 'C', 13, 0},    {"FACTORY", 'C', 40, 0},
      {"COUNTRY", 'C', 20, 0},    {"QUANTITY", 'N', 17, 6},   {"PRICE_MAKE", 'N', 14, 2},
      {"PRICE_NAKE", 'N', 14, 2}, {"SUM_NAKED", 'N', 14, 2},  {"NDS_PR", 'N', 14, 2},
      {"NDS_SUM", 'N', 14, 2},    {"PRICE_REES", 'N', 14, 2}, {"DATE_REES", 'D', 8, 0},
      {"ISLIFE", 'N', 1, 0},      {"SERIES", 'C', 15, 0},     {"DATE_VALID", 'D', 8, 0},
      {"GTD", 'C', 25, 0},        {"SERT", 'C', 70, 0},       {"FILIAL", 'C', 30, 0},
      {"APTEKA", 'C', 30, 0},     {"PRICE_SALE", 'N', 14, 2}, {"DATEGIVE", 'D', 8, 0},
      {"DBEGIN", 'D', 8, 0},      {"DEND", 'D', 8, 0},        {"ORGANGIVE", 'C', 100, 0},
      {"REGNUMBER", 'C', 10, 0},  {"NUMANALIZ", 'C', 10, 0},  {"CURRENCY", 'N', 11, 0},
      {"KOEF", 'N', 11, 0},       {"ISMARKING", 'N', 1, 0},   {"DATEMAKE", 'D', 8, 0},
      {"DATEMAKER", 'D', 8, 0},   {"CONTRACT", 'C', 40, 0},   {"GTIN", 'C', 14, 0},
      {"SUBID", 'C', 14, 0},      {"ACCEPT", 'N', 1, 0},
  };
  zv::TDbfWriter w(path, columns, zv::TDbfCodePage::Oem866);
  const zv::TDateTime day = zv::EncodeDate(2024, 3, 20);
  for (int i = 0; i < records; ++i) {
    w.Append();
    w.SetString("N_NACL", "УН-5521");
    w.SetDate("D_NACL", day);
    w.SetInteger("CODE", 120000 + i);
    w.SetString("NAME", "Амоксициллин капс. 500мг №16 серия " + std::to_string(i));
    w.SetString("SCANCOD", "4602193001234");
    w.SetString("FACTORY", "Синтез ОАО");
    w.SetString("COUNTRY", "Россия");
    w.SetFloat("QUANTITY", 20);
    w.SetFloat("PRICE_MAKE", 85.5);
    w.SetFloat("PRICE_NAKE", 94.05);
    w.SetFloat("SUM_NAKED", 1881);
    w.SetFloat("NDS_PR", 10);
    w.SetFloat("NDS_SUM", 188.1);
    w.SetFloat("PRICE_REES", 90);
    w.SetInteger("ISLIFE", i % 2);
    w.SetString("SERIES", "A" + std::to_string(i));
    w.SetDate("DATE_VALID", day + 700);
    w.SetString("GTD", "10130090/010124/0001234");
    w.SetString("SERT", "РОСС RU.0001.11ФМ01");
    w.SetString("FILIAL", "Екатеринбург");
    w.SetFloat("PRICE_SALE", 120.5);
    w.SetDate("DATEGIVE", day - 20);
    w.SetDate("DEND", day + 700);
    w.SetString("ORGANGIVE", "ФБУ ЦСМ");
    w.SetInteger("ISMARKING", i % 2);
    w.SetString("GTIN", "04602193001234");
    w.Post();
  }
  w.Close();
}

// Through the Uniko folder slot; the department comes from the file name
// ("-20"), the invoice is taken from the folder.
Result Uniko(const Options& o) {
  TestDb db;
  db.AddOrganization(12, 3, true);
  Site site(db, o);
  const int box = site.Inst().AddMailBox();
  db.Disconnect();
  const std::string source = site.Root() + "suppliers/uniko/";
  const std::string master = site.Root() + "master/382-20.dbf";
  fs::create_directories(source);
  fs::create_directories(site.Root() + "master");
  MakeUnikoInvoice(master, o.Uniko);
  site.Config = "[Юнико_Параметры]\nВКЛ=ДА\nНакладная=ВКЛ\nПочтовыйЯщик=" + std::to_string(box) +
                "\nИсточник=" + source + "\n[Юнико_Каталоги]\nНакладная=\n[Юнико_Поставщики]\nuniko=UNIKO1\n"
                "[Юнико_Отделы]\n5=20\n";
  const std::string input = source + "382-20.dbf";
  Result r;
  r.Name = "Uniko invoice";
  r.Records = o.Uniko;
  return MeasureFolderSlot(r, site, o, master, input, "Юнико");
}

// --- PharmZakaz price list -------------------------------------------------------------------

// Store 9012 of the firm with the tax number 7701234567 (pharmacy node 12),
// served by distributor 501, whose stock the stand-in generates.
json PriceRules(int stock) {
  json stores = {{"count", 1},
                 {"next", nullptr},
                 {"results",
                  {{{"store_id", 9012}, {"inn", "7701234567"},
                    {"distributors", {{{"distributor_id", 501}, {"distributor_name", "Альфа"}}}}}}}};
  return {{"rules",
           {FakeMarketplace::Rule("GET", "/stores/?page_size=500", {FakeMarketplace::Json(stores)}),
            {{"method", "GET"},
             {"prefix", "/stocks/"},
             {"generate", {{"kind", "stock"}, {"total", stock}, {"page_size", kPageSize}, {"distributor_id", 501}}}}}}};
}

// Every page of the stock fetched by curl over one connection and thrown
// away: how long the stand-in takes to serve them, inside the program's time.
double ServeOnly(const FakeMarketplace& m, int stock) {
  std::vector<std::string> args = {"-s", "-S", "--fail", "--compressed", "--cacert", m.CaFile()};
  const int pages = (stock + kPageSize - 1) / kPageSize;
  for (int p = 1; p <= pages; ++p) {
    args.push_back(m.BaseUrl() + (p == 1 ? "/stocks/9012/?distributor_id=501&store_id=9012&fields=" + kStockFields
                                         : "/stocks/9012/?page=" + std::to_string(p)));
    args.push_back("-o");
    args.push_back("/dev/null");
  }
  const auto t0 = Clock::now();
  const zvtest::RunResult r = zvtest::RunExe("/usr/bin/curl", args);
  const double seconds = SecondsSince(t0);
  if (!r.Exited() || r.ExitCode != 0) throw std::runtime_error("curl: " + r.Describe());
  return seconds;
}

// Through the PharmZakaz slot against the stand-in marketplace (price lists
// only: the catalogue is not loaded, so the items carry no names).
Result PharmZakaz(const Options& o, std::vector<double>& serving) {
  TestDb db;
  db.AddOrganization(3, 1, true);
  db.Exec("insert into NODES (NODE_ID, NODE_NAME) values (12, 'Аптека')");
  db.Exec("insert into FIRMS (FIRM_ID, NAME, INN) values (1, 'ООО Здоровье', '7701234567')");
  db.Exec("insert into DEPARTMENT (DEP_ID, NODE_ID, FIRM_ID) values (1, 12, 1)");
  db.AddPartner(1, kMarketSid, 5446);
  Site site(db, o);
  const int box = site.Inst().AddMailBox();
  db.Disconnect();  // before the stand-in starts: a child would keep the database file open
  FakeMarketplace market(PriceRules(o.PharmZakaz));
  site.Config = "[ФармЗаказ_Параметры]\nВКЛ=ДА\nПрайсЛист=ВКЛ\nПочтовыйЯщик=" + std::to_string(box) +
                "\nИсточник=API#" + market.BaseUrl() + "#Токен=" + kToken + "\nСертификатыУЦ=" + market.CaFile() +
                "\n[ФармЗаказ_Поставщики]\nАльфа=" + kMarketSid + "\n[ФармЗаказ_Отделы]\n12=9012\n"
                // Long past, so that the price-list interval has passed.
                "[ФармЗаказ_ДатаПрайсЛиста]\nАльфа=01.02.2024 10:00:00\n";
  Result r;
  r.Name = "PharmZakaz price list";
  r.Records = o.PharmZakaz;
  r = Measure(
      r, site, o, "", [&] { site.Restore(); },
      [&] {
        site.CheckRun({"ФармЗаказ"});
        return site.Packet();
      });
  for (int i = 0; i < o.Runs; ++i) serving.push_back(ServeOnly(market, o.PharmZakaz));
  return r;
}

// --- Idle run ----------------------------------------------------------------------------------

const std::vector<std::string> kSlots = {"pcApteka", "ural",     "PharmCmnd",  "Юнико",
                                         "FarmCentr", "eApteka", "LEKKUPI.RU", "ФармЗаказ"};

// All eight slots switched on with every kind of their documents and nothing
// to do: empty supplier folders, empty folders on an FTP server and on one
// with TLS, no statuses in the database, no orders in OUT, and the
// marketplace's price list fetched a moment ago.
Result Idle(const Options& o) {
  TestDb db;
  db.AddOrganization(12, 3, true);
  // The marketplace's store 9003 is pharmacy 3 (by its firm's tax number).
  db.Exec("insert into NODES (NODE_ID, NODE_NAME) values (3, 'Аптека №3')");
  db.Exec("insert into FIRMS (FIRM_ID, NAME, INN) values (1, 'ООО Аптека', '6658123456')");
  db.Exec("insert into DEPARTMENT (DEP_ID, NODE_ID, FIRM_ID, NAME) values (1, 3, 1, 'Торговый зал')");
  db.AddPartner(501, kMarketSid, 5446);
  Site site(db, o);
  const int folderBox = site.Inst().AddMailBox();
  const int ftpBox = site.Inst().AddMailBox(kFtpUser, kStoredFtpPass, "/");
  db.Disconnect();  // before the servers start: a child would keep the database file open

  const std::string root = site.Root();
  for (const char* dir : {"suppliers/pcapteka/price", "suppliers/pcapteka/nakl", "suppliers/pcapteka/otkaz",
                          "suppliers/pcapteka/zakaz", "suppliers/ural/inv", "suppliers/uniko",
                          "suppliers/farmacentr/price", "suppliers/farmacentr/nakl", "suppliers/lekkupi/status",
                          "ftp/nakl", "ftps/in", "certs"})
    fs::create_directories(root + dir);
  std::string cert, key;
  zvtest::FtpServer::MakeCertificate(root + "certs", cert, key);
  zvtest::FtpServerOptions fo;
  fo.User = kFtpUser;
  fo.Password = kFtpPass;
  zvtest::FtpServer ftp(root + "ftp/", fo);
  fo.CertFile = cert;
  fo.KeyFile = key;
  fo.TlsDataRequired = true;
  zvtest::FtpServer ftps(root + "ftps/", fo);
  json stores = {{"count", 1},
                 {"next", nullptr},
                 {"results",
                  {{{"store_id", 9003}, {"inn", "6658123456"},
                    {"distributors", {{{"distributor_id", 501}, {"distributor_name", "Альфа-Фарм"}}}}}}}};
  const json rules = {{"rules", {FakeMarketplace::Rule("GET", "/stores/?page_size=500", {FakeMarketplace::Json(stores)})}}};
  FakeMarketplace market(rules);

  const std::string folder = std::to_string(folderBox), onFtp = std::to_string(ftpBox);
  const std::string base =
      "[pcApteka_Параметры]\nВКЛ=ДА\nПрайсЛист=ВКЛ\nНакладная=ВКЛ\nОтказ=ВКЛ\nЗаявка=ВКЛ\nПочтовыйЯщик=" + folder +
      "\nИсточник=" + root + "suppliers/pcapteka/\n[pcApteka_Каталоги]\nПрайсЛист=price\nНакладная=nakl\n"
      "Отказ=otkaz\nЗаявка=zakaz\n[pcApteka_Поставщики]\npca=7001\n[pcApteka_Отделы]\n3=D20\n"
      "[pcApteka_ДатаПрайсЛиста]\npca=01.01.2020 0:00:00\n\n"
      "[ural_Параметры]\nВКЛ=ДА\nНакладная=ВКЛ\nПочтовыйЯщик=" + folder + "\nИсточник=" + root +
      "suppliers/ural/\n[ural_Каталоги]\nНакладная=inv\n[ural_Поставщики]\nural=URAL01\n[ural_Отделы]\n3=20\n\n"
      "[PharmCmnd_Параметры]\nВКЛ=ДА\nНакладная=ВКЛ\nПочтовыйЯщик=" + onFtp + "\nИсточник=FTP#" + ftp.HostPort() +
      "\n[PharmCmnd_Каталоги]\nНакладная=nakl\n[PharmCmnd_Поставщики]\npharm=PHC77\n[PharmCmnd_Отделы]\n4=D05\n\n"
      "[Юнико_Параметры]\nВКЛ=ДА\nНакладная=ВКЛ\nПочтовыйЯщик=" + folder + "\nИсточник=" + root +
      "suppliers/uniko/\n[Юнико_Каталоги]\nНакладная=\n[Юнико_Поставщики]\nuniko=UNIKO1\n[Юнико_Отделы]\n5=20\n\n"
      "[FarmCentr_Параметры]\nВКЛ=ДА\nПрайсЛист=ВКЛ\nНакладная=ВКЛ\nПочтовыйЯщик=" + folder + "\nИсточник=" + root +
      "suppliers/farmacentr/\n[FarmCentr_Каталоги]\nПрайсЛист=price\nНакладная=nakl\n"
      "[FarmCentr_Поставщики]\nfarmacentr=FC4521\n[FarmCentr_Отделы]\n1=4521\n"
      "[FarmCentr_ДатаПрайсЛиста]\nfarmacentr=01.01.2020 0:00:00\n\n"
      "[eApteka_Параметры]\nВКЛ=ДА\nНакладная=ВКЛ\nСтатусы=ВКЛ\nПочтовыйЯщик=" + onFtp + "\nИсточник=FTP#" +
      ftps.HostPort() + "\nСертификатыУЦ=" + cert + "\n[eApteka_Каталоги]\nНакладная=in\n"
      "[eApteka_Поставщики]\neApteka=EAPTEKA\n[eApteka_Отделы]\n5=6793\n\n"
      "[LEKKUPI.RU_Параметры]\nВКЛ=ДА\nСтатусы=ВКЛ\nПочтовыйЯщик=" + folder + "\nИсточник=" + root +
      "suppliers/lekkupi/\n[LEKKUPI.RU_Каталоги]\nСтатусы=status\n[LEKKUPI.RU_Поставщики]\nlekkupi=LEKKUPI\n"
      "[LEKKUPI.RU_Отделы]\n7=1\n\n"
      "[ФармЗаказ_Параметры]\nВКЛ=ДА\nПрайсЛист=ВКЛ\nЗаявка=ВКЛ\nОтказ=ВКЛ\nПочтовыйЯщик=" + folder +
      "\nИсточник=API#" + market.BaseUrl() + "#Токен=" + kToken + "\nСертификатыУЦ=" + market.CaFile() +
      "\n[ФармЗаказ_Поставщики]\nАльфа-Фарм=" + kMarketSid + "\n[ФармЗаказ_Отделы]\n3=9003\n";
  Result r;
  r.Name = "idle run, 8 slots";
  r.HasFloor = false;
  return Measure(
      r, site, o, "",
      [&] {
        // The price list was fetched a moment ago: its interval has not passed.
        site.Config = base + "[ФармЗаказ_ДатаПрайсЛиста]\nАльфа-Фарм=" + zv::DateTimeToStr(zv::Now()) + "\n";
        site.Restore();
      },
      [&] {
        site.CheckRun(kSlots);
        if (!zvtest::FilesIn(site.In()).empty()) throw std::runtime_error("packets in IN after an idle run");
        return std::string();
      });
}

// --- Report ------------------------------------------------------------------------------------

void PrintTable(const std::vector<Result>& rows) {
  std::printf("%-22s %10s %10s %8s %7s %9s %14s %9s %8s %7s %7s\n", "case", "records", "program s", "floor s",
              "ratio", "peak MiB", "packet bytes", "packet MB", "input MB", "run s", "slot s");
  const double mb = 1024.0 * 1024.0;
  for (const Result& r : rows) {
    const double program = Median(r.Program);
    std::printf("%-22s %10s %10.3f", r.Name.c_str(), r.Records >= 0 ? Grouped(r.Records).c_str() : "-", program);
    if (r.HasFloor) std::printf(" %8.3f %7.1f", Median(r.Floor), program / Median(r.Floor));
    else std::printf(" %8s %7s", "-", "-");
    std::printf(" %9.1f", Median(r.PeakMiB));
    if (r.PacketBytes >= 0) std::printf(" %14s %9.1f", Grouped(r.PacketBytes).c_str(), r.PacketBytes / mb);
    else std::printf(" %14s %9s", "-", "-");
    if (r.InputBytes >= 0) std::printf(" %8.1f", r.InputBytes / mb);
    else std::printf(" %8s", "-");
    double slots = 0;
    for (const auto& [name, seconds] : r.SlotSeconds) slots += Median(seconds);
    std::printf(" %7.3f %7.3f\n", Median(r.RunSeconds), slots);
  }
  std::printf("run s, slot s: as the program records them in runs.jsonl (duration_s of the run, from its\n"
              "start record to its end, and of the case's slot, for the idle run of all slots), medians.\n");
}

// The cases with a compute floor: the program beside both floors (and pgdbf).
void PrintFloors(const std::vector<Result>& rows) {
  bool any = false;
  for (const Result& r : rows) any = any || !r.Compute.empty();
  if (!any) return;
  std::printf("\n%-22s %10s %10s %9s %9s %11s %11s %9s %10s\n", "case", "records", "program s", "stream s",
              "compute s", "÷ stream", "÷ compute", "pgdbf s", "÷ pgdbf");
  for (const Result& r : rows) {
    if (r.Compute.empty()) continue;
    const double program = Median(r.Program), stream = Median(r.Floor), compute = Median(r.Compute);
    std::printf("%-22s %10s %10.3f %9.3f %9.3f %10.1fx %10.1fx", r.Name.c_str(), Grouped(r.Records).c_str(), program,
                stream, compute, program / stream, program / compute);
    if (r.Pgdbf.empty()) std::printf(" %9s %10s\n", "-", "-");
    else std::printf(" %9.3f %9.2fx\n", Median(r.Pgdbf), program / Median(r.Pgdbf));
  }
  std::printf("compute s: bench_pcapteka_floor, the same conversion of the same file written as plainly as it\n"
              "can be, whole process, its packet checked byte for byte against the program's. pgdbf s: pgdbf\n"
              "turning the same table into SQL on /dev/null (no fsync), when installed.\n");
}

// How the PC Apteka rows grow from one size to the next.
void PrintGrowth(const std::vector<Result>& rows) {
  std::vector<const Result*> pca;
  for (const Result& r : rows)
    if (r.Name == "PC Apteka price list") pca.push_back(&r);
  if (pca.size() < 2) return;
  std::printf("\nPC Apteka price list: growth with the records\n");
  std::printf("  %10s %10s %9s %14s %20s %22s\n", "records", "program s", "peak MiB", "peak / packet",
              "+s per 100,000 more", "+MiB per 100,000 more");
  for (size_t i = 0; i < pca.size(); ++i) {
    const Result& r = *pca[i];
    std::printf("  %10s %10.3f %9.1f %14.2f", Grouped(r.Records).c_str(), Median(r.Program), Median(r.PeakMiB),
                Median(r.PeakMiB) * 1024 * 1024 / static_cast<double>(r.PacketBytes));
    const double more = i ? static_cast<double>(r.Records - pca[i - 1]->Records) : 0;
    if (more > 0)
      std::printf(" %20.3f %22.1f\n", (Median(r.Program) - Median(pca[i - 1]->Program)) * 1e5 / more,
                  (Median(r.PeakMiB) - Median(pca[i - 1]->PeakMiB)) * 1e5 / more);
    else
      std::printf(" %20s %22s\n", "", "");
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options o = ParseOptions(argc, argv);
    if (::access(o.Exe.c_str(), X_OK) != 0) throw std::runtime_error("no program at " + o.Exe);
    std::vector<Result> rows;
    std::vector<double> serving;
    if (o.Wants("pcapteka"))
      for (int n : o.PcApteka) rows.push_back(PcApteka(o, n));
    if (o.Wants("uniko")) rows.push_back(Uniko(o));
    if (o.Wants("pharmzakaz")) rows.push_back(PharmZakaz(o, serving));
    if (o.Wants("idle")) rows.push_back(Idle(o));

    std::printf("The program %s, whole process from start to exit, %d counted runs of each case after one\n"
                "uncounted; floor and program in turn; medians. Floor: the supplier's file read in blocks of\n"
                "%zu KiB, the packet's size written in blocks into a temporary file, fsync, rename, on the same\n"
                "file system (%s). Peak memory: ru_maxrss of the program's process.\n\n",
                o.Exe.c_str(), o.Runs, kBlock / 1024, fs::temp_directory_path().c_str());
    PrintTable(rows);
    PrintFloors(rows);
    PrintGrowth(rows);
    if (!o.Versus.empty()) {
      std::printf("\nBeside %s, in the same turns (medians):\n", o.Versus.c_str());
      std::printf("%-22s %10s %10s %10s %12s\n", "case", "records", "program s", "versus s", "difference");
      for (const Result& r : rows) {
        // The difference of each turn, whose two runs met the same state of the machine.
        std::vector<double> turns;
        for (size_t i = 0; i < r.Versus.size(); ++i) turns.push_back(r.Program[i] - r.Versus[i]);
        const double versus = Median(r.Versus), difference = Median(turns);
        std::printf("%-22s %10s %10.3f %10.3f %+7.1f ms %+5.1f%%\n", r.Name.c_str(),
                    r.Records >= 0 ? Grouped(r.Records).c_str() : "-", Median(r.Program), versus,
                    difference * 1000, difference / versus * 100);
      }
      std::printf("difference: the median of each turn's program minus versus.\n");
    }
    for (const Result& r : rows) {
      if (r.Name == "PharmZakaz price list")
        std::printf("\nPharmZakaz: no input file (the JSON comes over HTTP), so its floor is the write alone.\n"
                    "The stand-in marketplace alone serves the %d stock pages in %.3f s (curl, one connection,\n"
                    "median), time that lies inside the program's.\n",
                    (static_cast<int>(r.Records) + kPageSize - 1) / kPageSize, Median(serving));
      if (r.Name == "PC Apteka price list" && r.Records == 1000000)
        std::printf("\nGoal: 1,000,000 PC Apteka records under 10 s: %.2f s (%s).\n", Median(r.Program),
                    Median(r.Program) < 10 ? "met" : "missed");
      auto met = [](bool yes) { return yes ? "met" : "missed"; };
      if (!r.Compute.empty()) {
        const double program = Median(r.Program), compute = Median(r.Compute), stream = Median(r.Floor);
        // At most 2x the compute floor and 3x the streaming floor from 800,000 records, 3x the compute floor below.
        const double computeGoal = r.Records >= 800000 ? 2 : 3;
        std::printf("\nGoal: %s PC Apteka records at most %.0fx the compute floor: %.1fx (%s)", Grouped(r.Records).c_str(),
                    computeGoal, program / compute, met(program <= computeGoal * compute));
        if (r.Records >= 800000)
          std::printf(", at most 3x the streaming floor: %.1fx (%s)", program / stream, met(program <= 3 * stream));
        if (!r.Pgdbf.empty())
          std::printf(", faster than pgdbf: %.3f s against %.3f s (%s)", program, Median(r.Pgdbf),
                      met(program < Median(r.Pgdbf)));
        std::printf(".\n");
      }
      if (r.Name == "Uniko invoice")
        std::printf("\nGoal: the Uniko invoice at most 4x its streaming floor: %.1fx (%s).\n",
                    Median(r.Program) / Median(r.Floor), met(Median(r.Program) <= 4 * Median(r.Floor)));
      if (!r.HasFloor) {
        std::printf("\nGoal: an idle run of all eight slots in at most 0.1 s: %.3f s (%s), peak %.1f MiB.\n",
                    Median(r.Program), met(Median(r.Program) <= 0.1), Median(r.PeakMiB));
        std::printf("Its slots (duration_s, median):");
        for (const std::string& name : r.Slots) std::printf(" %s %.3f", name.c_str(), Median(r.SlotSeconds.at(name)));
        std::printf("\n");
      }
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "\nbench_exe_bench: %s\n", e.what());
    return 1;
  }
}
