#include "common/contenthash.h"

#include <xxhash.h>

#include <vector>

#include "common/fileutil.h"

namespace zv {

struct TContentHasher::TState {
  XXH3_state_t* S = XXH3_createState();
  ~TState() { XXH3_freeState(S); }
};

TContentHasher::TContentHasher() : FState(std::make_unique<TState>()) { XXH3_128bits_reset(FState->S); }

TContentHasher::~TContentHasher() = default;

void TContentHasher::Update(std::string_view bytes) {
  XXH3_128bits_update(FState->S, bytes.data(), bytes.size());
  FSize += static_cast<int64_t>(bytes.size());
}

namespace {
std::string HexOf(XXH128_hash_t h) {
  XXH128_canonical_t c;
  XXH128_canonicalFromHash(&c, h);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(32, '0');
  for (size_t i = 0; i < 16; ++i) {
    out[2 * i] = kDigits[c.digest[i] >> 4];
    out[2 * i + 1] = kDigits[c.digest[i] & 15];
  }
  return out;
}
}  // namespace

std::string TContentHasher::Hex() const { return HexOf(XXH3_128bits_digest(FState->S)); }

std::string ContentHash(std::string_view bytes) { return HexOf(XXH3_128bits(bytes.data(), bytes.size())); }

TFileDigest FileDigest(const std::string& fileName) {
  TFileReader in(fileName);
  TContentHasher h;
  std::vector<char> buf(1 << 20);
  while (const size_t n = in.Read(buf.data(), buf.size())) h.Update(std::string_view(buf.data(), n));
  return {h.Size(), h.Hex()};
}

}  // namespace zv
