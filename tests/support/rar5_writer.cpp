#include "support/rar5_writer.h"

#include <cstdint>

#include "support/rar4_writer.h"

namespace zvtest {

namespace {

// A number in 7-bit groups, lowest first, the high bit set on all but the last.
std::string Vint(uint64_t v) {
  std::string s;
  do {
    const unsigned char c = v & 0x7F;
    v >>= 7;
    s += static_cast<char>(v ? c | 0x80 : c);
  } while (v);
  return s;
}

// A header block: CRC-32 of the size field and the header, the size, the header.
std::string Header(const std::string& body) {
  const std::string sized = Vint(body.size()) + body;
  const uint32_t crc = TestCrc32(sized);
  std::string b;
  for (int k = 0; k < 4; ++k) b += static_cast<char>((crc >> (8 * k)) & 0xFF);
  return b + sized;
}

// Bytes that look like cipher text, the same on every call.
std::string Noise(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (char& c : s) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    c = static_cast<char>(seed);
  }
  return s;
}

}  // namespace

std::string Rar5HeaderEncryptedArchive() {
  std::string a("Rar!\x1A\x07\x01\x00", 8);
  // Type 4, no header flags, encryption version 0 (AES-256), password check
  // present, KDF count 15 (2^15 rounds), salt, check value.
  a += Header(Vint(4) + Vint(0) + Vint(0) + Vint(0x0001) + std::string(1, '\x0F') + Noise(16, 2463534242u) +
              Noise(12, 88675123u));
  // The main, file and end headers: each an IV and its encrypted block.
  a += Noise(16 + 32, 123456789u) + Noise(16 + 64, 362436069u) + Noise(16 + 16, 521288629u);
  return a;
}

}  // namespace zvtest
