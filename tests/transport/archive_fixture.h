#pragma once
// What an unpacking left on disk, for the archive tests.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace zvtest {

// Every file and folder below `dir` as relative paths (folders end in "/"), sorted.
inline std::vector<std::string> Tree(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string rel = fs::relative(it->path(), dir).string();
    if (it->is_directory() && !it->is_symlink()) rel += "/";
    out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace zvtest
