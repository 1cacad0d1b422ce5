#include "common/run_counters.h"

#include <cstddef>

namespace zv {

namespace {
// One thread runs the slots; nothing else writes these.
TRunCounts gCounts{};
}  // namespace

void CountRun(TRunCounter what, int64_t n) { gCounts[static_cast<std::size_t>(what)] += n; }

TRunCounts RunCounts() { return gCounts; }

int64_t RunCount(TRunCounter what) { return gCounts[static_cast<std::size_t>(what)]; }

void ResetRunCounts() { gCounts.fill(0); }

}  // namespace zv
