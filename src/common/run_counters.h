#pragma once
// Figures of the slot being run, for the run record: the steps that fetch,
// convert, file away and send documents add to them as they go, whichever
// adapter drives them. The run loop reads and resets them around each slot.
#include <array>
#include <cstdint>

namespace zv {

enum class TRunCounter {
  rcFetched,     // documents fetched from the supplier (FTP or folder)
  rcConverted,   // documents converted (or loaded) by the conversion step
  rcToErr,       // documents moved to ERR
  rcPackets,     // packets written for the back office
  rcOrdersSent,  // order packets taken from OUT and handed to the supplier's format or API
  rcUploaded,    // files delivered to the supplier (FTP or folder)
  rcOrdersHeld,  // order packets held: posted, with no answer that tells what became of them
};
inline constexpr int cRunCounterCount = 7;

using TRunCounts = std::array<int64_t, cRunCounterCount>;

void CountRun(TRunCounter what, int64_t n = 1);
// The figures since the last reset.
TRunCounts RunCounts();
int64_t RunCount(TRunCounter what);
void ResetRunCounts();

}  // namespace zv
