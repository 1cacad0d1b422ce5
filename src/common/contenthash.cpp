/*
 * Computes XXH3-128 fingerprints of a byte string, of bytes fed piece by piece, and of a whole
 * file, each as 32 lowercase hex digits. TContentHasher keeps the library's streaming state behind
 * a pointer and counts the bytes it is fed. FileDigest and TFileDigestTask both pass a TFileReader
 * through DigestOf in 1 MiB chunks; the task does this on a thread of its own, whose state sits at
 * one heap address.
 */
#include "common/contenthash.h"

#include <xxhash.h>
#if defined(__x86_64__)
// The library's own entry points that pick AVX2 or AVX-512 where the processor
// has them: three to four times the baseline SSE2 build on a packet's buffers.
// The digest is the same bytes either way.
#include <xxh_x86dispatch.h>
#endif

#include <exception>
#include <optional>
#include <thread>
#include <vector>

#include "common/fileutil.h"

namespace zv {

struct TContentHasher::TState {
  XXH3_state_t* S = XXH3_createState();
  ~TState() { XXH3_freeState(S); }
};

// The streaming state has to be reset before the first Update.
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
  // The canonical form is big-endian, so the text is the same on any processor. Each byte gives
  // two digits, high nibble first: 0xA7 becomes "a7".
  for (size_t i = 0; i < 16; ++i) {
    out[2 * i] = kDigits[c.digest[i] >> 4];
    out[2 * i + 1] = kDigits[c.digest[i] & 15];
  }
  return out;
}
}  // namespace

// Taking the digest does not end the state, so Update may go on after Hex.
std::string TContentHasher::Hex() const { return HexOf(XXH3_128bits_digest(FState->S)); }

std::string ContentHash(std::string_view bytes) { return HexOf(XXH3_128bits(bytes.data(), bytes.size())); }

namespace {
TFileDigest DigestOf(TFileReader& in) {
  TContentHasher h;
  std::vector<char> buf(1 << 20);
  while (const size_t n = in.Read(buf.data(), buf.size())) h.Update(std::string_view(buf.data(), n));
  return {h.Size(), h.Hex()};
}
}  // namespace

TFileDigest FileDigest(const std::string& fileName) {
  TFileReader in(fileName);
  return DigestOf(in);
}

struct TFileDigestTask::TState {
  explicit TState(const std::string& fileName) : In(fileName) {}
  TFileReader In;
  TFileDigest Result;
  std::exception_ptr Error;
  std::optional<std::thread> Worker;
};

TFileDigestTask::TFileDigestTask(const std::string& fileName) : FState(std::make_unique<TState>(fileName)) {
  TState& s = *FState;
  // The thread holds a reference to the heap state. The destructor joins the thread before that
  // state is freed, so the thread never outlives it.
  s.Worker.emplace([&s] {
    try {
      s.Result = DigestOf(s.In);
    } catch (...) {
      s.Error = std::current_exception();
    }
  });
}

TFileDigestTask::~TFileDigestTask() {
  if (FState->Worker) FState->Worker->join();
}

TFileDigest TFileDigestTask::Get() {
  if (FState->Worker) {
    FState->Worker->join();
    // The worker is reset after the join, so a second Get neither joins again nor loses the result
    // or the error.
    FState->Worker.reset();
  }
  if (FState->Error) std::rethrow_exception(FState->Error);
  return FState->Result;
}

}  // namespace zv
