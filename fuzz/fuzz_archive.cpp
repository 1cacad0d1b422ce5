// Supplier archives: ZIP through DoUnZip, RAR through TRAR (list, test,
// extract), into a scratch folder. Nothing may land outside that folder.
#include <cstdlib>
#include <filesystem>

#include "common/errors.h"
#include "fuzz_util.h"
#include "transport/archive.h"

namespace {

namespace fs = std::filesystem;

// Every file below `dir` stays below it (no link leads out either).
void CheckInside(const std::string& dir) {
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(dir, ec);
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_symlink(ec)) std::abort();
    const fs::path p = fs::weakly_canonical(it->path(), ec);
    const std::string rel = p.lexically_relative(root).string();
    if (rel.empty() || rel.starts_with("..")) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool rar = data[0] & 1;
  const std::string file = zvfuzz::ScratchFile(rar ? "in.rar" : "in.zip", data + 1, size - 1);
  const std::string base = zvfuzz::ScratchDir() + "zv_fuzz_" + std::to_string(::getpid()) + "_x/";
  const std::string dir = base + "out/";
  std::error_code ec;
  fs::remove_all(base, ec);
  fs::create_directories(dir, ec);
  if (rar) {
    zv::TRAR archive;
    if (archive.OpenFile(file)) {
      (void)archive.Test();
      (void)archive.Extract(dir, true);
      CheckInside(base);
      (void)archive.Extract(dir, false);
    }
  } else {
    try {
      (void)zv::DoUnZip(file, dir, "", true, "");
    } catch (const zv::Exception&) {
      // A damaged or refused archive.
    }
  }
  CheckInside(base);
  fs::remove_all(base, ec);
  return 0;
}
