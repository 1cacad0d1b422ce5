#pragma once
// How a run ended, for a scheduler: the exit code and one line of summary.
#include <string>

#include "app/run_metrics.h"

namespace zv {

// Whether a slot counts against the run: it failed, or it is switched on
// but was left out (no mailbox, no suppliers, ...).
bool SlotFailed(const TSlotRecord& s);

// 0 when every switched-on slot that ran succeeded and the log was written,
// 1 otherwise (with [Run] ExitCodes=Linux; see switches.h).
int RunExitCode(const TRunRecord& r, bool logWriteFailed);

// "Итог запуска : ..." with the state, the slots done, failed, left out and
// skipped, and the log file.
std::string RunSummaryLine(const TRunRecord& r, const std::string& logFile, bool logWriteFailed);

}  // namespace zv
