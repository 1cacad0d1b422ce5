/*
 * Turns a finished run's record into what a scheduler sees. SlotFailed decides for each slot
 * whether it counts against the run. RunExitCode combines that with the run state and the log
 * write into 0 or 1. RunSummaryLine builds the one-line text and reuses RunExitCode for its
 * verdict.
 */
#include "app/run_outcome.h"

#include "common/text.h"

namespace zv {

bool SlotFailed(const TSlotRecord& s) {
  return s.Outcome == TSlotOutcome::soFailed ||
         (s.Outcome == TSlotOutcome::soDisabled && s.Message != cSlotNotSwitchedOn);
}

int RunExitCode(const TRunRecord& r, bool logWriteFailed) {
  if (r.State == TRunState::rsError || logWriteFailed) return 1;
  for (const TSlotRecord& s : r.Slots)
    if (SlotFailed(s)) return 1;
  return 0;
}

std::string RunSummaryLine(const TRunRecord& r, const std::string& logFile, bool logWriteFailed) {
  int done = 0, skipped = 0;
  std::string failed, left;
  for (const TSlotRecord& s : r.Slots) {
    if (s.Outcome == TSlotOutcome::soDone) ++done;
    if (s.Outcome == TSlotOutcome::soSkipped) ++skipped;
    if (s.Outcome == TSlotOutcome::soFailed) failed += (failed.empty() ? "" : ", ") + s.Name;
    // The left-out list takes only the disabled slots that SlotFailed counts, so a slot that is
    // merely not switched on is named nowhere.
    if (SlotFailed(s) && s.Outcome == TSlotOutcome::soDisabled) left += (left.empty() ? "" : ", ") + s.Name;
  }
  std::string t = "Итог запуска : ";
  switch (r.State) {
    case TRunState::rsError: t += "ошибка : " + OneLine(r.Message); break;
    case TRunState::rsUpdated: t += "программа обновлена, запуск повторится"; break;
    // Only an ok run is judged by its slots and its log; an error or update state prints its own
    // words regardless.
    case TRunState::rsOk: t += RunExitCode(r, logWriteFailed) == 0 ? "успешно" : "с ошибками"; break;
  }
  t += "; слотов выполнено " + std::to_string(done);
  if (!failed.empty()) t += ", с ошибкой : " + failed;
  if (!left.empty()) t += ", отключено : " + left;
  if (skipped > 0) t += ", пропущено " + std::to_string(skipped);
  t += logWriteFailed ? "; журнал не записан : " + logFile : "; журнал : " + logFile;
  return t;
}

}  // namespace zv
