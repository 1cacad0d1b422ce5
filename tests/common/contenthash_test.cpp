// Digests are kept in the journal across versions of the program: the one we
// compute, however the bytes are fed and whatever the processor picks, must be
// the library's plain XXH3-128 of the whole.
#include "common/contenthash.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <string>


namespace zv {
namespace {

std::string PlainHex(std::string_view bytes) {
  const XXH128_hash_t h = XXH3_128bits(bytes.data(), bytes.size());
  XXH128_canonical_t c;
  XXH128_canonicalFromHash(&c, h);
  std::string out;
  for (unsigned char b : c.digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

TEST(ContentHashTest, EqualsThePlainDigestHoweverTheBytesAreFed) {
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + i / 977);
  // Sizes around the algorithm's own block and stripe lengths.
  for (const size_t size : {size_t{0}, size_t{1}, size_t{16}, size_t{128}, size_t{129}, size_t{240}, size_t{241},
                            size_t{1024}, size_t{65536 + 3}, bytes.size()}) {
    const std::string_view whole(bytes.data(), size);
    const std::string expected = PlainHex(whole);
    EXPECT_EQ(ContentHash(whole), expected) << size;
    for (const size_t chunk : {size_t{1}, size_t{63}, size_t{4096}, size_t{1} << 20}) {
      if (chunk == 1 && size > 4096) continue;
      TContentHasher h;
      for (size_t at = 0; at < size; at += chunk) h.Update(whole.substr(at, chunk));
      EXPECT_EQ(h.Hex(), expected) << size << " in pieces of " << chunk;
      EXPECT_EQ(h.Size(), static_cast<int64_t>(size));
    }
  }
}

}  // namespace
}  // namespace zv
