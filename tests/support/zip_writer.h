#pragma once
// ZIP archives for tests, written by libarchive (header only: the test
// programs that include it link libarchive through the transport module).
//
//   std::string bytes = zvtest::ZipArchive({{"naklad.dbf", table}, {"docs/", ""}});
#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/text.h"

namespace zvtest {

struct ZipEntry {
  std::string Name = {};   // a name ending in "/" is a folder
  std::string Data = {};
  std::string LinkTarget = {};  // not empty: a symbolic link to this
  // Name stored in the DOS code page without the UTF-8 flag, as older
  // Windows packers do; otherwise names are UTF-8 and flagged so.
  bool OemName = false;
};

inline std::string ZipArchive(const std::vector<ZipEntry>& entries) {
  std::string out;
  bool oem = false;
  for (const ZipEntry& e : entries) oem = oem || e.OemName;
  // libarchive takes names in the calling thread's locale.
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  locale_t old = uselocale(oem ? LC_GLOBAL_LOCALE : utf8);
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  if (!oem) archive_write_set_format_option(a, "zip", "hdrcharset", "UTF-8");
  archive_write_set_bytes_in_last_block(a, 1);
  auto write = [](archive*, void* client, const void* buf, size_t n) -> la_ssize_t {
    static_cast<std::string*>(client)->append(static_cast<const char*>(buf), n);
    return static_cast<la_ssize_t>(n);
  };
  if (archive_write_open(a, &out, nullptr, write, nullptr) != ARCHIVE_OK)
    throw std::runtime_error("zip: cannot open");
  for (const ZipEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, (e.OemName ? zv::Utf8ToCp866(e.Name) : e.Name).c_str());
    archive_entry_set_mtime(entry, 1710495000, 0);
    if (!e.LinkTarget.empty()) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.LinkTarget.c_str());
      archive_entry_set_perm(entry, 0777);
    } else if (!e.Name.empty() && e.Name.back() == '/') {
      archive_entry_set_filetype(entry, AE_IFDIR);
      archive_entry_set_perm(entry, 0755);
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0644);
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.Data.size()));
    }
    if (archive_write_header(a, entry) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
    if (!e.Data.empty() && archive_write_data(a, e.Data.data(), e.Data.size()) < 0)
      throw std::runtime_error(archive_error_string(a));
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  uselocale(old);
  freelocale(utf8);
  return out;
}

}  // namespace zvtest
