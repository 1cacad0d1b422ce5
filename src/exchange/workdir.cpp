/*
 * Keeps the working folders tidy and gives file lists a fixed order. Tidy walks a tree, deleting
 * leftover "$$$*.tmp" files and folders left empty. FitFileName shortens over-long names while
 * keeping them distinct. The listing helpers sort case-insensitively with a byte-wise tie-break,
 * and can also sort by modification time. Filesystem errors go into an error_code and end a
 * listing early instead of throwing.
 */
#include "exchange/workdir.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <algorithm>

#include <unistd.h>

#include "common/fileutil.h"
#include "common/formats.h"
#include "common/strlist.h"
#include "common/text.h"

namespace zv {

namespace {

namespace fs = std::filesystem;

// True when the folder is empty afterwards.
bool Tidy(const fs::path& dir) {
  std::error_code ec;
  bool empty = true;
  // An error ends the walk quietly; the result then reflects only the entries seen so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path p = it->path();
    // A link to a folder is not descended into; it counts as content unless its name matches the
    // temporary mask.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      if (Tidy(p)) fs::remove(p, ec);
      // A sub-folder that could not be removed keeps this folder non-empty too.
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

std::string TransferTmpName(const std::string& fileName) {
  // The limit is NAME_MAX, not the limit that FileNameLimit reports for the target folder.
  return FitFileName("$$$" + ChangeFileExt(fileName, ".tmp"), ".tmp", NAME_MAX);
}

size_t FileNameLimit(const std::string& dir) {
  long n = ::pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
  // pathconf returns -1 when there is no limit or on error, so NAME_MAX is used then.
  return n > 0 ? static_cast<size_t>(n) : NAME_MAX;
}

std::string FitFileName(const std::string& name, const std::string& ext, size_t limit) {
  if (name.size() <= limit) return name;
  // FNV-1a over the whole name.
  uint32_t h = 2166136261u;
  for (unsigned char c : name) h = (h ^ c) * 16777619u;
  char digest[16];
  // The digest is "~" plus 8 hex digits, 9 bytes in all.
  std::snprintf(digest, sizeof digest, "~%08x", h);
  const size_t tail = std::strlen(digest) + ext.size();
  if (limit <= tail || name.size() < ext.size()) return "";
  // Worked case: with limit 255 and ext ".tmp", tail is 13, so at most 242 bytes of the name's
  // start are kept.
  size_t keep = std::min(limit - tail, name.size() - ext.size());
  // Never cut a UTF-8 character in two.
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return name.substr(0, keep) + digest + ext;
}

void TidyWorkDir(const std::string& dir) {
  if (!dir.empty()) Tidy(fs::path(dir));
}

bool NameLess(const std::string& a, const std::string& b) {
  int c = CompareText(a, b);
  // The byte-wise tie-break gives "A" and "a" one fixed order on every run.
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

std::vector<std::string> FilesOldestFirst(const std::string& dir, const std::string& mask) {
  std::vector<std::string> names = SortedFiles(dir, mask);
  const std::string base = NormalDir(dir);
  std::vector<std::pair<TDateTime, std::string>> timed;
  for (std::string& n : names) timed.emplace_back(FileDateTime(base + n), std::move(n));
  // A stable sort keeps name order among files with equal times.
  std::stable_sort(timed.begin(), timed.end(),
                   [](const auto& a, const auto& b) { return CompareDateTime(a.first, b.first) < 0; });
  names.clear();
  for (auto& t : timed) names.push_back(std::move(t.second));
  return names;
}

}  // namespace zv
