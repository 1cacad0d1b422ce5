/*
 * Keeps one process-wide run record that the entry and the run loop fill through TRunMetrics, then
 * turns it into a JSON line for runs.jsonl and a Prometheus textfile. BeginRun clears the record,
 * and each slot goes through SlotStarted then SlotEnded or is marked disabled or skipped. EndRun
 * stamps the end, then in a fixed order takes the journal size, the streaks and last success from
 * runs.jsonl, and the totals from the previous textfile before appending and writing. File
 * failures are reported in the log and on standard error and never leave EndRun.
 */
#include "app/run_metrics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

#include "app/run_outcome.h"
#include "app/runs_history.h"
#include "common/cmdline.h"
#include "common/fileutil.h"
#include "common/formats.h"
#include "common/inifile.h"
#include "common/logger.h"
#include "exchange/journal.h"

namespace zv {

namespace {

using Clock = std::chrono::system_clock;

// The single record of this process, plus the steady-clock start of the slot now running, which
// SlotEnded uses for its duration.
struct TMetricsState {
  TRunRecord Record;
  std::chrono::steady_clock::time_point SlotStart{};
};

TMetricsState& M() {
  static TMetricsState s = [] {
    TMetricsState st;
    // Slot names are filled once, on the first call, from eSysNames; BeginRun resets each slot but
    // keeps its name, so SlotOf can still find it.
    for (int i = 0; i < eSysCount; ++i) st.Record.Slots[i].Name = std::string(eSysNames[i]);
    return st;
  }();
  return s;
}

// An unknown slot name gives null, and the Slot* setters then leave every slot untouched.
TSlotRecord* SlotOf(std::string_view name) {
  for (TSlotRecord& s : M().Record.Slots)
    if (s.Name == name) return &s;
  return nullptr;
}

// Local time with its offset, as 2024-03-01T09:05:07+03:00.
std::string IsoTime(Clock::time_point t) {
  std::time_t tt = Clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &tm);
  std::string s(buf);
  // "+0300" -> "+03:00"
  if (s.size() >= 5) s.insert(s.size() - 2, ":");
  return s;
}

double UnixSeconds(Clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// Milliseconds, rounded half up: 2.0006 s gives 2000.6 + 0.5 = 2001.1, cut to 2001, so 2.001.
double Rounded(double seconds) { return static_cast<double>(static_cast<int64_t>(seconds * 1000 + 0.5)) / 1000; }

// Names of the figures, in the order of TRunCounter: JSON keys and the
// middle part of the Prometheus metric names.
struct TCounterName {
  const char* Json;
  const char* Metric;
  const char* Help;
  const char* Total;  // help of the counter over all runs
};
// Indexed by TRunCounter; the held-orders entry has an empty total help because it gets no _total
// family.
constexpr TCounterName kCounterNames[cRunCounterCount] = {
    {"fetched", "documents_fetched", "Documents fetched from the supplier in the last run.",
     "Documents fetched from the supplier."},
    {"converted", "documents_converted", "Documents converted in the last run.", "Documents converted."},
    {"err", "documents_err", "Documents moved to ERR in the last run.", "Documents moved to ERR."},
    {"packets", "packets_written", "Packets written for the back office in the last run.",
     "Packets written for the back office."},
    {"orders_sent", "orders_sent", "Orders sent to the supplier in the last run.", "Orders sent to the supplier."},
    {"uploaded", "files_uploaded", "Files uploaded to the supplier in the last run.", "Files uploaded to the supplier."},
    {"orders_held", "orders_held", "Orders held after the last run: posted, with no answer that tells their outcome.",
     ""},
};

// Every outcome, in the order the one-hot zavelix_slot_outcome lines are written.
constexpr TSlotOutcome kOutcomes[] = {TSlotOutcome::soNotRun, TSlotOutcome::soDisabled, TSlotOutcome::soSkipped,
                                      TSlotOutcome::soDone, TSlotOutcome::soFailed};

// A label value of the text format: backslash, double quote and line end escaped.
std::string LabelValue(std::string_view v) {
  std::string out;
  for (char c : v) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string Number(double v) {
  char buf[64];
  // %.17g gives enough digits for the double to be read back unchanged, e.g. Unix times with their
  // fraction.
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// A record that could not be written: in the log and on standard error, as
// monitoring that never sees the installation must show somewhere.
void SayNotWritten(const std::string& line) {
  TLogger::LogStrTime(line);
  std::fputs((line + "\n").c_str(), stderr);
}

std::string LogFolder() {
  std::string file = TLogger::GetLogFile();
  // The folder of the log file, or the configured log folder when the logger names no file.
  return file.empty() ? TLogger::GetLogDir() : ExtractFilePath(file);
}

// Appends one line to the runs file with a single write, so that a reader
// never sees half a line of a finished run.
void AppendRunLine(const std::string& line) {
  const std::string dir = LogFolder();
  const std::string path = dir + std::string(cRunsFileName);
  auto failed = [&](int err) {
    SayNotWritten("Итоги запуска не записаны в файл " + path + " : " + LastErrorMessage(err));
  };
  try {
    // The folder may not exist yet; a failure to make it is reported and ends the append.
    ForceDirEx(dir);
  } catch (const std::exception& e) {
    SayNotWritten("Итоги запуска не записаны : " + std::string(e.what()));
    return;
  }
  struct stat st {};
  // Only a file already over 10 MiB is renamed, before this line, so the new line starts a fresh
  // file; if the rename fails, the line is not written at all.
  if (::stat(path.c_str(), &st) == 0 && st.st_size > cRunsFileLimit &&
      ::rename(path.c_str(), (path + ".1").c_str()) != 0)
    return failed(errno);
  // O_APPEND puts each write at the current end, even when another process appends too.
  TFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (!fd.Valid()) return failed(errno);
  const std::string data = line + "\n";
  ssize_t n = ::write(fd.Get(), data.data(), data.size());
  if (n < 0) return failed(errno);
  // A short write is reported with the message of ENOSPC.
  if (static_cast<size_t>(n) != data.size()) return failed(ENOSPC);
  // An error from Close is reported like a failed write.
  if (int err = fd.Close(); err != 0) return failed(err);
}

// What the runs before this one add to its record. Read before this run's
// line is appended, so that the line is not counted twice.
void AddHistory(TRunRecord& r) {
  const TRunsHistory h = ReadRunsHistory(LogFolder() + std::string(cRunsFileName));
  // An ok run is its own last success. Otherwise the history's value stays, and when none is on
  // record the start of this run is used, so a failing first run is measured from its start.
  r.LastSuccess = r.State == TRunState::rsOk ? UnixSeconds(r.End) : h.LastSuccess.value_or(UnixSeconds(r.Start));
  for (int i = 0; i < eSysCount; ++i) {
    // A slot that SlotFailed counts as failed extends its streak: 2 failed runs on record make 3.
    if (SlotFailed(r.Slots[i])) {
      r.FailedRuns[i] = h.FailedRuns[i] + 1;
      continue;
    }
    // Skipped and not-run slots carry the streak unchanged; any other outcome not counted as
    // failed ends it at 0.
    switch (r.Slots[i].Outcome) {
      case TSlotOutcome::soSkipped:
      case TSlotOutcome::soNotRun: r.FailedRuns[i] = h.FailedRuns[i]; break;
      default: r.FailedRuns[i] = 0;
    }
  }
  const int64_t minutes =
      StrToIntDef(TIniReader::ReadString("TivDB.ini", "Metrics", "NoSuccessMinutes", ""), cNoSuccessMinutes);
  // Out-of-range values fall back to 60: "0" or "-5" gives 60.
  r.NoSuccessMinutes = minutes > 0 && minutes < 1000000 ? static_cast<int>(minutes) : cNoSuccessMinutes;
}

// The textfile written after the run before, if any.
std::string PreviousTextFile() {
  // Read before WriteTextFile replaces it, because AddTotals builds the new totals on its
  // counters.
  const std::string path = TRunMetrics::TextFilePath();
  if (path.empty() || !FileExists(path)) return "";
  try {
    return ReadFileBytes(path);
  } catch (const std::exception&) {
    // Counters that start again from zero are a reset Prometheus knows.
    return "";
  }
}

void WriteTextFile(const std::string& text) {
  const std::string path = TRunMetrics::TextFilePath();
  if (path.empty()) return;
  try {
    // Node exporter reads it under a user of its own, whatever the service's umask.
    WriteFileAtomic(path, text, 0644);
  } catch (const std::exception& e) {
    SayNotWritten("Файл метрик не записан : " + std::string(e.what()));
  }
}

}  // namespace

std::string_view OutcomeWord(TSlotOutcome o) {
  switch (o) {
    case TSlotOutcome::soDisabled: return "disabled";
    case TSlotOutcome::soSkipped: return "skipped";
    case TSlotOutcome::soDone: return "done";
    case TSlotOutcome::soFailed: return "failed";
    // soNotRun, and any value the switch does not list, fall through to "not_run".
    case TSlotOutcome::soNotRun: break;
  }
  return "not_run";
}

std::string_view StateWord(TRunState s) {
  switch (s) {
    case TRunState::rsError: return "error";
    case TRunState::rsUpdated: return "updated";
    case TRunState::rsOk: break;
  }
  return "ok";
}

// Each slot is reset to a fresh record with its name kept. The run counters are cleared here and
// again at each SlotStarted, so nothing counted before a slot is charged to it.
void TRunMetrics::BeginRun() {
  TRunRecord& r = M().Record;
  for (TSlotRecord& s : r.Slots) {
    std::string name = std::move(s.Name);
    s = TSlotRecord{};
    s.Name = std::move(name);
  }
  r.Installation = ExeBaseName() + ExeSuffix;
  r.Version = BuildFileVersion();
  r.Pid = static_cast<int>(::getpid());
  r.Start = Clock::now();
  r.End = r.Start;
  r.State = TRunState::rsOk;
  r.Message.clear();
  ResetRunCounts();
}

void TRunMetrics::SlotDisabled(std::string_view slot, std::string_view reason) {
  TSlotRecord* s = SlotOf(slot);
  // SlotSkipped, by contrast, overwrites whatever outcome and reason the slot had.
  if (!s || s->Outcome == TSlotOutcome::soDisabled) return;
  s->Outcome = TSlotOutcome::soDisabled;
  s->Message = reason;
}

void TRunMetrics::SlotSkipped(std::string_view slot, std::string_view reason) {
  if (TSlotRecord* s = SlotOf(slot)) {
    s->Outcome = TSlotOutcome::soSkipped;
    s->Message = reason;
  }
}

void TRunMetrics::SlotStarted(std::string_view slot) {
  // Counters and SlotStart are reset even for an unknown slot name. Only one slot can be timed at
  // a time, so each SlotStarted must be followed by its SlotEnded before the next.
  ResetRunCounts();
  M().SlotStart = std::chrono::steady_clock::now();
  if (TSlotRecord* s = SlotOf(slot)) {
    // A slot that starts and never reaches SlotEnded stays not run, with no message.
    s->Outcome = TSlotOutcome::soNotRun;
    s->Message.clear();
  }
}

void TRunMetrics::SlotEnded(std::string_view slot, std::string_view error) {
  TSlotRecord* s = SlotOf(slot);
  if (!s) return;
  s->Outcome = error.empty() ? TSlotOutcome::soDone : TSlotOutcome::soFailed;
  s->Message = error;
  // Counts is replaced wholesale here, held-orders figure included, and then the counters are
  // cleared for whatever runs next.
  s->Counts = RunCounts();
  // Measured from the latest SlotStarted, whichever slot it was for.
  s->Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - M().SlotStart).count();
  ResetRunCounts();
}

void TRunMetrics::SetInErr(std::string_view slot, int64_t count) {
  if (TSlotRecord* s = SlotOf(slot)) s->InErr = count;
}

void TRunMetrics::SetHeldOrders(std::string_view slot, int64_t count) {
  // Call this after the slot's SlotEnded: that call replaces Counts and would drop the held
  // figure.
  if (TSlotRecord* s = SlotOf(slot)) s->Counts[static_cast<int>(TRunCounter::rcOrdersHeld)] = count;
}

namespace {
// The journal's file and its write-ahead log, which holds the latest
// commits until a checkpoint; -1 when there is no journal.
int64_t JournalSize() {
  // A missing journal file gives -1, so there is no journal_bytes key or metric; the -wal file is
  // added only when it exists.
  const std::string file = InstallationJournalFile();
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return -1;
  int64_t bytes = st.st_size;
  if (::stat((file + "-wal").c_str(), &st) == 0) bytes += st.st_size;
  return bytes;
}
}  // namespace

void TRunMetrics::EndRun(TRunState state, std::string_view message) {
  TRunRecord& r = M().Record;
  r.End = Clock::now();
  r.State = state;
  r.Message = message;
  // Called from the entry's last handlers: nothing may leave here.
  try {
    // The order matters: AddHistory reads runs.jsonl before AppendRunLine adds this run, and
    // AddTotals reads the old textfile before WriteTextFile replaces it.
    r.JournalBytes = JournalSize();
    AddHistory(r);
    AddTotals(r, PreviousTextFile());
    AppendRunLine(JsonLine(r));
    WriteTextFile(PrometheusText(r));
  } catch (...) {
  }
}

const TRunRecord& TRunMetrics::Record() { return M().Record; }

std::string TRunMetrics::TextFilePath() {
  std::string path = TIniReader::ReadString("TivDB.ini", "Metrics", "TextFile", "");
  if (!path.empty() && path[0] != '/') path = ExeDir() + path;
  return path;
}

std::string TRunMetrics::JsonLine(const TRunRecord& r) {
  nlohmann::ordered_json j;
  j["installation"] = r.Installation;
  j["version"] = r.Version;
  j["pid"] = r.Pid;
  j["start"] = IsoTime(r.Start);
  j["end"] = IsoTime(r.End);
  j["duration_s"] = Rounded(std::chrono::duration<double>(r.End - r.Start).count());
  j["state"] = StateWord(r.State);
  // Keys are written in insertion order (ordered_json); message and journal_bytes appear only when
  // set.
  if (!r.Message.empty()) j["message"] = r.Message;
  if (r.JournalBytes >= 0) j["journal_bytes"] = r.JournalBytes;
  nlohmann::ordered_json slots = nlohmann::ordered_json::array();
  for (const TSlotRecord& s : r.Slots) {
    nlohmann::ordered_json o;
    o["slot"] = s.Name;
    o["outcome"] = OutcomeWord(s.Outcome);
    // Failed slots carry their error as message, and disabled and skipped ones carry their reason;
    // done and not-run slots carry neither.
    if (s.Outcome == TSlotOutcome::soFailed) o["message"] = s.Message;
    if (s.Outcome == TSlotOutcome::soDisabled || s.Outcome == TSlotOutcome::soSkipped) o["reason"] = s.Message;
    const int held = static_cast<int>(TRunCounter::rcOrdersHeld);
    // Only slots that ran get every counter and a duration; e.g. a skipped slot with 2 held orders
    // gets just orders_held: 2.
    if (s.Outcome == TSlotOutcome::soDone || s.Outcome == TSlotOutcome::soFailed) {
      for (int i = 0; i < cRunCounterCount; ++i) o[kCounterNames[i].Json] = s.Counts[i];
      o["duration_s"] = Rounded(s.Seconds);
    } else if (s.Counts[held] > 0) {
      // Held orders wait for the operator whether or not the slot ran.
      o[kCounterNames[held].Json] = s.Counts[held];
    }
    slots.push_back(std::move(o));
  }
  j["slots"] = std::move(slots);
  // Texts that are not valid UTF-8 (a file name from outside in a message)
  // must not cost the record.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Example: this run converted 5 in slot S, and the previous file has
// zavelix_slot_documents_converted_total{installation="X",slot="S"} 40, so S's converted total
// becomes 45.
void TRunMetrics::AddTotals(TRunRecord& r, const std::string& previous) {
  const int held = static_cast<int>(TRunCounter::rcOrdersHeld);
  for (TSlotRecord& s : r.Slots) {
    s.Totals = s.Counts;
    // Held orders are a snapshot, not a count of events, so they never enter the totals.
    s.Totals[held] = 0;
  }
  // Matching starts with the escaped installation, so lines of another installation in the same
  // file are passed over.
  const std::string inst = "{installation=\"" + LabelValue(r.Installation) + "\",slot=\"";
  size_t at = 0;
  while (at < previous.size()) {
    size_t end = previous.find('\n', at);
    if (end == std::string::npos) end = previous.size();
    const std::string_view line(previous.data() + at, end - at);
    at = end + 1;
    for (int i = 0; i < cRunCounterCount; ++i) {
      if (i == held) continue;
      const std::string head = std::string("zavelix_slot_") + kCounterNames[i].Metric + "_total" + inst;
      if (!line.starts_with(head)) continue;
      // The slot label ends at the first quote, brace and space; the value follows those three
      // characters.
      const size_t close = line.find("\"} ", head.size());
      if (close == std::string_view::npos) continue;
      const std::string_view slot = line.substr(head.size(), close - head.size());
      const auto s = std::find_if(r.Slots.begin(), r.Slots.end(), [&](const TSlotRecord& x) { return x.Name == slot; });
      if (s == r.Slots.end()) continue;
      // An unparsable value gives -1 and, like 0, adds nothing.
      const int64_t before = StrToIntDef(std::string(line.substr(close + 3)), -1);
      if (before > 0) s->Totals[i] += before;
    }
  }
}

std::string TRunMetrics::PrometheusText(const TRunRecord& r) {
  std::string t;
  const std::string inst = "installation=\"" + LabelValue(r.Installation) + "\"";
  // Writes the # HELP and # TYPE lines that head each metric family.
  auto family = [&t](const std::string& name, const char* type, const char* help) {
    t += "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  };
  if (r.JournalBytes >= 0) {
    family("zavelix_journal_bytes", "gauge", "Size of the journal of handoffs with its write-ahead log.");
    t += "zavelix_journal_bytes{" + inst + "} " + std::to_string(r.JournalBytes) + "\n";
  }
  family("zavelix_run_start_timestamp_seconds", "gauge", "Start of the last run, Unix time.");
  t += "zavelix_run_start_timestamp_seconds{" + inst + "} " + Number(UnixSeconds(r.Start)) + "\n";
  family("zavelix_run_end_timestamp_seconds", "gauge", "End of the last run, Unix time.");
  t += "zavelix_run_end_timestamp_seconds{" + inst + "} " + Number(UnixSeconds(r.End)) + "\n";
  family("zavelix_run_duration_seconds", "gauge", "Duration of the last run.");
  t += "zavelix_run_duration_seconds{" + inst + "} " +
       Number(Rounded(std::chrono::duration<double>(r.End - r.Start).count())) + "\n";
  family("zavelix_run_state", "gauge", "State the last run ended in (1 for the state it ended in).");
  // One line per state, 1 on the state the run ended in and 0 on the others: an updated run gives
  // ok 0, error 0, updated 1.
  for (TRunState s : {TRunState::rsOk, TRunState::rsError, TRunState::rsUpdated})
    t += "zavelix_run_state{" + inst + ",state=\"" + std::string(StateWord(s)) + "\"} " +
         (s == r.State ? "1" : "0") + "\n";

  family("zavelix_last_success_timestamp_seconds", "gauge",
         "End of the last run that ended ok, Unix time; while none is on record, the start of the first run.");
  t += "zavelix_last_success_timestamp_seconds{" + inst + "} " + Number(r.LastSuccess) + "\n";
  family("zavelix_no_success_alert_seconds", "gauge",
         "How long the installation may go without a run that ended ok ([Metrics] NoSuccessMinutes).");
  // Minutes turned to seconds: the default 60 gives 3600.
  t += "zavelix_no_success_alert_seconds{" + inst + "} " + std::to_string(r.NoSuccessMinutes * 60) + "\n";

  auto slotLabels = [&inst](const TSlotRecord& s) { return inst + ",slot=\"" + LabelValue(s.Name) + "\""; };
  family("zavelix_slot_outcome", "gauge", "Outcome of each slot in the last run (1 for its outcome).");
  for (const TSlotRecord& s : r.Slots)
    for (TSlotOutcome o : kOutcomes)
      t += "zavelix_slot_outcome{" + slotLabels(s) + ",outcome=\"" + std::string(OutcomeWord(o)) + "\"} " +
           (o == s.Outcome ? "1" : "0") + "\n";
  // Gauges of this run, held orders included, for every slot whatever its outcome.
  for (int i = 0; i < cRunCounterCount; ++i) {
    const std::string name = std::string("zavelix_slot_") + kCounterNames[i].Metric;
    family(name, "gauge", kCounterNames[i].Help);
    for (const TSlotRecord& s : r.Slots) t += name + "{" + slotLabels(s) + "} " + std::to_string(s.Counts[i]) + "\n";
  }
  // Counters carry the totals from AddTotals and skip held orders, which have no total.
  for (int i = 0; i < cRunCounterCount; ++i) {
    if (i == static_cast<int>(TRunCounter::rcOrdersHeld)) continue;
    const std::string name = std::string("zavelix_slot_") + kCounterNames[i].Metric + "_total";
    family(name, "counter", kCounterNames[i].Total);
    for (const TSlotRecord& s : r.Slots) t += name + "{" + slotLabels(s) + "} " + std::to_string(s.Totals[i]) + "\n";
  }
  family("zavelix_slot_documents_in_err", "gauge",
         "Documents lying in the slot's ERR folder after the last run (a folder shared by slots counts for each).");
  for (const TSlotRecord& s : r.Slots)
    t += "zavelix_slot_documents_in_err{" + slotLabels(s) + "} " + std::to_string(s.InErr) + "\n";
  family("zavelix_slot_failed_runs", "gauge",
         "Runs in a row, the last one included, in which the slot failed or was switched on but unusable.");
  for (size_t i = 0; i < r.Slots.size(); ++i)
    t += "zavelix_slot_failed_runs{" + slotLabels(r.Slots[i]) + "} " + std::to_string(r.FailedRuns[i]) + "\n";
  family("zavelix_slot_duration_seconds", "gauge", "Duration of each slot in the last run.");
  for (const TSlotRecord& s : r.Slots)
    t += "zavelix_slot_duration_seconds{" + slotLabels(s) + "} " + Number(Rounded(s.Seconds)) + "\n";
  return t;
}

}  // namespace zv
