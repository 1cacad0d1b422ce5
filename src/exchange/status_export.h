#pragma once
// What the exports of order statuses to a marketplace share: where they
// start from, how a status file reaches the working folder, and how a row
// that could not be written is tried again on later runs without sending
// the rows that went out again.
#include <functional>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "common/formats.h"

namespace zv {

struct TeSysParams;
class TIBCQueryEx;

// Puts `bytes` into the working folder `dir` as the file `name`: written under
// the transfer temporary name ("$$$<name>.tmp", which TidyWorkDir removes, so
// a crash never leaves something that looks like a finished file), flushed to
// the disk and renamed; on failure the temporary file is deleted. A failure of
// the name alone (a folder in its place) raises Exception, one of the folder
// or the disk (full, read-only, gone) ESlotFailure.
void PublishWorkFile(const std::string& dir, const std::string& name, std::string_view bytes);

// Logs a status row whose file could not be made.
void LogStatusRowError(const std::string& docId, const std::string& reason);

// Logs the files made and the errors, when the query gave any rows.
void LogStatusExportEnd(int rows, int errors);

// Thrown by a row writer for a row it refuses; the message is the row's whole
// log line.
class EStatusRowRejected : public Exception {
public:
  using Exception::Exception;
  std::string ClassName() const override { return "EStatusRowRejected"; }
};

// One row of a status query as the export tracks it.
struct TStatusRow {
  // The same row on every run: the document id, followed by "_" and what
  // tells apart the rows of one document when it has several.
  std::string Id;
  // The document named in the log.
  std::string DocId() const { return Id.substr(0, Id.find('_')); }
};

// One status export of one supplier. The last export time always moves on
// to the time of this export, so rows that went out are never written
// again; a row whose file could not be written waits in the journal of
// handoffs (a document of kind "status_row" named by the row id, whose step
// "ждёт повтора" holds "<export time it was first seen from>#<runs it
// failed>") and is looked for again from that time on every run, until it
// is written, is no longer among the changes, or has failed on
// `StatusRetryRuns` runs and is given up with a line telling the operator
// how to send it again: a line "<supplier>#<row id>=<time>#0" in the
// section "<slot>_ПовторСтатусов", which the next export moves into the
// journal (as it does with the list an older installation kept there).
class TStatusExport {
public:
  // Reads the supplier's last export time and its waiting rows, makes the
  // status folder and logs the start. `supplDir` is the supplier's working
  // folder; its name is the supplier's key.
  TStatusExport(const std::string& supplDir, TeSysParams& p);

  const std::string& Key() const { return FKey; }
  TDateTime LastDt() const { return FLastDt; }
  const std::string& StatusDir() const { return FStatusDir; }  // with trailing "/"

  // Writes one row through `write`. A failure of the row is logged (an
  // EStatusRowRejected as its own line, any other with the document id),
  // and the row waits for the next run or is given up. True when written.
  // A failure of the slot (IsSlotFailure: the working folder or the database)
  // counts against no row: it raises ESlotFailure, and the export, never
  // finished, keeps its time.
  bool Row(const TStatusRow& row, const std::function<void()>& write);

  // The export times from which waiting rows not settled by this run are
  // seen, oldest first; the query runs once from each.
  std::vector<TDateTime> RetrySinces() const;
  // Whether `id` is a row waiting since `since` that this run has not
  // settled yet.
  bool Waiting(const std::string& id, TDateTime since) const;

  // Runs `q` (its statement and its other parameters already set) again
  // from each time of RetrySinces through its parameter SDATE_OLD, and
  // writes the rows of it that wait; `rowOf` names the current row.
  void RetryPass(TIBCQueryEx& q, const std::function<TStatusRow()>& rowOf, const std::function<void()>& write);

  // Ends the export: waiting rows no longer among the changes are dropped
  // (logged), the last export time becomes `exportDt` and the waiting rows
  // are stored in the record and kept at once (the files wait in the
  // working folder from now on). True when at least one file was written.
  bool Finish(TDateTime exportDt);

private:
  struct TWaiting {
    TDateTime Since = 0;
    std::string SinceText;
    int Runs = 0;
    bool Settled = false;  // written, or failed once more, by this run
    int64_t Doc = 0;       // its record in the journal, once it has one
  };
  // The journal's step of a row that waits; its detail is WaitingText.
  static constexpr const char* kWaitsStep = "ждёт повтора";
  static std::string WaitingText(const TWaiting& w);

  void Failed(const TStatusRow& row);
  // A waiting row's record is closed with `step` when the export finishes.
  void Settle(const TWaiting& w, const char* step);

  TeSysParams& P;
  std::string FKey;
  TDateTime FLastDt = 0;
  std::string FStatusDir;
  std::map<std::string, TWaiting> FWaiting;  // by row id
  std::vector<std::pair<int64_t, std::string>> FSettled;
  int FWritten = 0;
  int FRetried = 0;
};

}  // namespace zv
