/*
 * Builds a RAR 4 archive in memory: the fixed signature, an archive header block, one file header
 * block per entry followed by its data unchanged, and an end block. Each block passes through
 * Block, which puts the low 16 bits of the CRC-32 of the block's remaining bytes in front. All
 * multi-byte fields are little-endian through Put16 and Put32.
 */
#include "support/rar4_writer.h"

#include <algorithm>

#include "common/text.h"

namespace zvtest {

namespace {

void Put16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
// The low half goes first, so 0x12345678 is written as 78 56 34 12.
void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

uint32_t Crc32(const char* p, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    crc ^= static_cast<unsigned char>(p[i]);
    // Reflected bitwise CRC-32. 0u - (crc & 1) is all ones when the low bit is set, so the
    // polynomial is XORed in only then.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A block: HEAD_CRC (low half of the CRC-32 of the rest of the header) before `rest`.
std::string Block(const std::string& rest) {
  std::string b;
  Put16(b, Crc32(rest.data(), rest.size()) & 0xFFFF);
  return b + rest;
}

}  // namespace

uint32_t TestCrc32(const std::string& bytes) { return Crc32(bytes.data(), bytes.size()); }

std::string Rar4Archive(const std::vector<Rar4Entry>& entries) {
  std::string out("Rar!\x1A\x07\x00", 7);
  std::string main;
  main += '\x73';
  Put16(main, 0);        // flags
  // 13 is the whole block: 2 CRC + 1 type + 2 flags + 2 size + 2 + 4 reserved.
  Put16(main, 13);       // header size
  Put16(main, 0);        // reserved
  Put32(main, 0);
  out += Block(main);

  for (const Rar4Entry& e : entries) {
    std::string name = e.Name;
    // Separators become backslashes before any code-page conversion, so both the stored name and
    // its length use backslashes.
    std::replace(name.begin(), name.end(), '/', '\\');
    bool unicode = false;
    if (e.OemName) {
      name = zv::Utf8ToCp866(name);
    } else {
      // Plain ASCII names get neither the conversion nor the Unicode flag.
      unicode = std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    }
    unsigned flags = 0x8000;                // data follow the header
    if (e.IsDir) flags |= 0xE0;
    if (unicode) flags |= 0x200;
    if (e.Encrypted) flags |= 0x04;
    // Folders carry no data, so their sizes and CRC are 0 whatever Data holds.
    const std::string data = e.IsDir ? std::string() : e.Data;
    std::string h;
    h += '\x74';
    Put16(h, flags);
    // 32 fixed bytes (2 CRC + 1 type + 2 flags + 2 size + 4 + 4 sizes + 1 host + 4 CRC + 4 time +
    // 1 version + 1 method + 2 name size + 4 attributes) plus the name in stored bytes after
    // conversion.
    Put16(h, static_cast<unsigned>(32 + name.size()));
    Put32(h, static_cast<uint32_t>(data.size()));  // packed size
    Put32(h, static_cast<uint32_t>(data.size()));  // unpacked size
    h += static_cast<char>(e.HostOs);
    Put32(h, e.IsDir ? 0 : TestCrc32(data));
    Put32(h, (44u << 25) | (3u << 21) | (15u << 16) | (10u << 11) | (30u << 5));  // 15.03.2024 10:30
    h += static_cast<char>(29);    // version needed: 2.9
    h += static_cast<char>(0x30);  // stored
    Put16(h, static_cast<unsigned>(name.size()));
    Put32(h, e.Attr != 0 ? e.Attr : (e.IsDir ? 0x10 : 0x20));
    h += name;
    out += Block(h) + data;
  }
  std::string end;
  end += '\x7B';
  Put16(end, 0x4000);
  // 7 = 2 CRC + 1 type + 2 flags + 2 size.
  Put16(end, 7);
  out += Block(end);
  return out;
}

}  // namespace zvtest
