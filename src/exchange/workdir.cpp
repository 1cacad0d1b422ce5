#include "exchange/workdir.h"

#include <filesystem>
#include <system_error>

#include <algorithm>

#include "common/fileutil.h"
#include "common/strlist.h"
#include "common/text.h"

namespace zv {

namespace {

namespace fs = std::filesystem;

// True when the folder is empty afterwards.
bool Tidy(const fs::path& dir) {
  std::error_code ec;
  bool empty = true;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path p = it->path();
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      if (Tidy(p)) fs::remove(p, ec);
      if (fs::exists(p, ec)) empty = false;
    } else if (MatchesMask(p.filename().string(), "$$$*.tmp") && fs::remove(p, ec)) {
      // leftover of an interrupted transfer
    } else {
      empty = false;
    }
  }
  return empty;
}

}  // namespace

std::string TransferTmpName(const std::string& fileName) { return "$$$" + ChangeFileExt(fileName, ".tmp"); }

void TidyWorkDir(const std::string& dir) {
  if (!dir.empty()) Tidy(fs::path(dir));
}

bool NameLess(const std::string& a, const std::string& b) {
  int c = CompareText(a, b);
  return c != 0 ? c < 0 : a < b;
}

namespace {
void SortNames(std::vector<std::string>& names) { std::sort(names.begin(), names.end(), NameLess); }
}  // namespace

std::vector<std::string> SortedSubFolders(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ec)) names.push_back(it->path().filename().string());
  SortNames(names);
  return names;
}

std::vector<std::string> SortedFiles(const std::string& dir, const std::string& mask) {
  // Every file counts, also two whose names differ only in letter case.
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(NormalDir(dir), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (it->is_regular_file(ec) && MatchesMask(name, mask)) names.push_back(std::move(name));
  }
  SortNames(names);
  return names;
}

}  // namespace zv
