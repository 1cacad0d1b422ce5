#pragma once
// Reading "runs.jsonl" back: the operator's summary of the last runs
// (zavelix -runs) and the history the textfile carries for alerting (the last
// success, failures in a row). The file only grows at its end and may be
// huge, so it is read from the end backwards, as far as the question needs.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/fileutil.h"
#include "exchange/sysparams.h"

namespace zv {

// The lines of a file from the last to the first, read in blocks from its end.
class TBackwardLines {
public:
  // A file that cannot be opened has no lines; Error() tells why.
  explicit TBackwardLines(const std::string& path);
  int Error() const { return FError; }
  // The line before the one returned last (without its line end); false
  // when the start of the file has been passed.
  bool Previous(std::string& line);

private:
  TFd FFd;
  int FError = 0;
  int64_t FPos = 0;   // bytes of the file before FBuf not read yet
  std::string FBuf;   // read, not yet returned
  bool FDone = false;
  bool FAtEnd = true;  // nothing read yet
};

// A line of runs.jsonl as a run: an object with "state" and a "slots" array;
// anything else (a line cut by a full disk, garbage) is nullopt.
std::optional<nlohmann::json> ParseRunLine(const std::string& line);

// Unix time of a record's time ("2026-12-13T09:00:04+03:00"); nullopt when
// it is not one.
std::optional<double> RunTimeSeconds(const std::string& text);

// What the runs before this one tell, for the slots in eSysNames order.
struct TRunsHistory {
  // End of the last run that ended "ok"; while none is on record, the start
  // of the first run on record.
  std::optional<double> LastSuccess;
  bool SuccessOnRecord = false;
  // Runs in a row, the last one backwards, in which the slot failed; runs
  // that did not get to the slot (skipped, not run) neither count nor break.
  std::array<int, eSysCount> FailedRuns{};
};
TRunsHistory ReadRunsHistory(const std::string& runsFile);

// zavelix -runs [N]: the last N runs of this installation as a short table,
// from runs.jsonl alone (no lock, no database). Returns the exit code.
int RunRuns();
// The table of the last `count` runs of `runsFile` (with its log folder for
// the log file of each run); the text printed when there is none yet.
std::string RunsTable(const std::string& runsFile, int count);
// The same as one JSON document: {"runs_file", "runs": [the records of
// runs.jsonl, oldest first, each with its "log_file"], "unreadable_lines"}.
nlohmann::json RunsJson(const std::string& runsFile, int count);

}  // namespace zv
