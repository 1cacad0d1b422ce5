#pragma once
// The record of one run for monitoring. At the end of every run one JSON line
// is appended to "runs.jsonl" in the log folder, and the same figures are
// written as a Prometheus textfile (node exporter's textfile collector) when
// "TivDB.ini" names one in [Metrics] TextFile. Neither can fail the run: a
// file that cannot be written costs one log line.
#include <array>
#include <chrono>
#include <string>
#include <string_view>

#include "common/run_counters.h"
#include "exchange/sysparams.h"

namespace zv {

inline constexpr std::string_view cRunsFileName = "runs.jsonl";
// "runs.jsonl" larger than this is renamed to "runs.jsonl.1" (replacing the
// older one) before the next line, so the log folder never fills up.
inline constexpr int64_t cRunsFileLimit = 10 * 1024 * 1024;

// The reason recorded for a slot that is simply not switched on (no ВКЛ=ДА).
inline constexpr std::string_view cSlotNotSwitchedOn = "не включён";
// [Metrics] NoSuccessMinutes of "TivDB.ini" when not set: how long an
// installation may go without a good run before the alert rules say so.
inline constexpr int cNoSuccessMinutes = 60;

enum class TSlotOutcome { soNotRun, soDisabled, soSkipped, soDone, soFailed };
enum class TRunState { rsOk, rsError, rsUpdated };

// The word of an outcome or state in the record ("done", "failed", ...).
std::string_view OutcomeWord(TSlotOutcome o);
std::string_view StateWord(TRunState s);

struct TSlotRecord {
  std::string Name;
  TSlotOutcome Outcome = TSlotOutcome::soNotRun;
  std::string Message;  // failed: the error; disabled or skipped: the reason
  TRunCounts Counts{};
  double Seconds = 0;
  // Documents lying in the slot's ERR folder after the run (a folder shared
  // by the slots of one mailbox counts for each of them).
  int64_t InErr = 0;
  // The figures of every run so far (counters of the textfile, carried from
  // the textfile before); orders held is no counter and stays 0.
  TRunCounts Totals{};
};

struct TRunRecord {
  std::string Installation;  // executable name + installation suffix
  std::string Version;
  int Pid = 0;
  std::chrono::system_clock::time_point Start{};
  std::chrono::system_clock::time_point End{};
  TRunState State = TRunState::rsOk;
  std::string Message;  // what ended a run in error
  std::array<TSlotRecord, eSysCount> Slots;
  // For alerting, from this run and those before it in runs.jsonl: the end
  // of the last run that ended ok (while none is on record, the start of the
  // first one), the runs in a row in which each slot failed, and the period
  // after which no good run is an alert.
  double LastSuccess = 0;
  std::array<int, eSysCount> FailedRuns{};
  int NoSuccessMinutes = cNoSuccessMinutes;
  // Bytes of the journal of handoffs (its file and write-ahead log) at the
  // end of the run; -1 when it is not there.
  int64_t JournalBytes = -1;
};

// The record of this process's run. Fed by the entry (start and end) and the
// run loop (each slot); the figures of a slot come from the run counters.
class TRunMetrics {
public:
  // A fresh record: start time now, every slot not run.
  static void BeginRun();
  // The slot does not run, with the reason; the first reason given stays.
  static void SlotDisabled(std::string_view slot, std::string_view reason);
  // The slot is left out of this run (-TYPE names another one).
  static void SlotSkipped(std::string_view slot, std::string_view reason);
  // The slot starts: its figures count from zero.
  static void SlotStarted(std::string_view slot);
  // The slot ended: done when `error` is empty, failed with it otherwise.
  static void SlotEnded(std::string_view slot, std::string_view error);
  // Documents lying in the slot's ERR folder after the run.
  static void SetInErr(std::string_view slot, int64_t count);
  // Order packets of the slot held for the operator after the run (read
  // from the journal): set for every slot, whatever it did in the run.
  static void SetHeldOrders(std::string_view slot, int64_t count);
  // Ends the record, adds what the runs before it tell (see TRunRecord) and
  // writes both files.
  static void EndRun(TRunState state, std::string_view message = {});
  static const TRunRecord& Record();

  // The record as one JSON line (no line end) and as Prometheus text.
  static std::string JsonLine(const TRunRecord& r);
  static std::string PrometheusText(const TRunRecord& r);
  // Adds the counters of the textfile written before (`previous`, of the
  // same installation) to this run's figures: the totals of the record.
  static void AddTotals(TRunRecord& r, const std::string& previous);
  // The textfile path of "TivDB.ini" ([Metrics] TextFile; a relative path is
  // taken from the program's folder); empty when none is configured.
  static std::string TextFilePath();
};

}  // namespace zv
