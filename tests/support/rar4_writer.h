#pragma once
// RAR 4 archives for tests, written by the published format (marker block,
// archive header, one file header per entry, end block). Entries are stored
// (method 0x30, no compression); no RAR packer exists on these machines.
//
//   std::string bytes = zvtest::Rar4Archive({{"price.xls", data}, {"docs", "", true}});
#include <cstdint>
#include <string>
#include <vector>

namespace zvtest {

struct Rar4Entry {
  std::string Name;     // "/" between folders; stored with "\" as Windows packers do
  std::string Data;
  bool IsDir = false;
  // Name stored in the DOS code page (Cyrillic as CP866) without the Unicode
  // flag; otherwise a non-ASCII name is stored as UTF-8 with the flag.
  bool OemName = false;
  bool Encrypted = false;  // marked as password-protected (data left as given)
  uint8_t HostOs = 2;      // 2 Windows, 3 Unix
  uint32_t Attr = 0;       // 0: 0x20 for files, 0x10 for folders
};

std::string Rar4Archive(const std::vector<Rar4Entry>& entries);

// CRC-32 (the ZIP and RAR polynomial), independent of the program's code.
uint32_t TestCrc32(const std::string& bytes);

}  // namespace zvtest
