#pragma once
// Fixtures too large for the repository, shared beside it: <repo>/../shared/fixtures
// (the CI keeps a copy there). A test that needs them skips, saying so, when
// the folder is absent.
#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace zvtest {

// The shared fixture folder `sub` with a final "/", or empty when it is absent.
inline std::string SharedFixtures(const std::string& sub) {
  const std::filesystem::path dir =
      std::filesystem::path(ZV_SOURCE_DIR).parent_path() / "shared" / "fixtures" / sub;
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return {};
  return std::filesystem::weakly_canonical(dir, ec).string() + "/";
}

// The first 8 hex digits of the MD5 of `bytes`, as the fixtures' README lists them.
inline std::string Md5Prefix(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_md5(), nullptr);
  char hex[9];
  std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", md[0], md[1], md[2], md[3]);
  return hex;
}

}  // namespace zvtest
