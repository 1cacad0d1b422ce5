// FTP folder listings as servers send them: every line through the MLSD and
// the LIST parsers, names checked and printed, times converted.
#include <cstdlib>

#include "fuzz_util.h"
#include "transport/ftp_listing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = zvfuzz::AsText(data, size);
  const zv::TDateTime now = zv::EncodeDateTime(2026, 3, 15, 12, 0, 0);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    for (const auto& e : {zv::ParseMlsdLine(line), zv::ParseListLine(line, now)}) {
      if (!e) continue;
      if (e->Size < 0) std::abort();
      (void)zv::IsPlainFileName(e->Name);
      (void)zv::PrintableName(e->Name);
      if (e->Time) (void)zv::FtpFT2DT(*e->Time);
    }
    start = end + 1;
  }
  return 0;
}
