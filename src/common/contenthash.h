#pragma once
// Content digests that tell one document's bytes from another's: XXH3-128,
// written as 32 lowercase hexadecimal digits. Not a defence against a forger,
// only a fast fingerprint that survives a rename.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zv {

// A digest computed as the bytes go by.
class TContentHasher {
public:
  TContentHasher();
  ~TContentHasher();
  TContentHasher(const TContentHasher&) = delete;
  TContentHasher& operator=(const TContentHasher&) = delete;

  void Update(std::string_view bytes);
  std::string Hex() const;
  int64_t Size() const { return FSize; }

private:
  struct TState;
  std::unique_ptr<TState> FState;
  int64_t FSize = 0;
};

std::string ContentHash(std::string_view bytes);

// Digest and size of a whole file; raises zv::Exception with the system's text.
struct TFileDigest {
  int64_t Size = 0;
  std::string Hash;
};
TFileDigest FileDigest(const std::string& fileName);

// The same on a thread of its own, so that a large source is digested while
// it is converted. The file is opened at once: moving or deleting it
// afterwards does not change what is digested. Get() waits and raises what
// the reading raised.
class TFileDigestTask {
public:
  explicit TFileDigestTask(const std::string& fileName);
  ~TFileDigestTask();
  TFileDigestTask(const TFileDigestTask&) = delete;
  TFileDigestTask& operator=(const TFileDigestTask&) = delete;

  TFileDigest Get();

private:
  struct TState;
  std::unique_ptr<TState> FState;
};

}  // namespace zv
