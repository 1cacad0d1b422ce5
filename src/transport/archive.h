#pragma once
// Archive extraction: ZIP archives unpacked by DoUnZip, RAR archives (RAR 4
// and RAR 5) through the three calls of TRAR. Both read through libarchive.
//
// Nothing an archive holds may leave its target folder: an entry with an
// absolute path, a ".." step, a link or a special file is refused, and so is
// an archive of more than cArchiveMaxEntries entries or one that unpacks to
// more than cArchiveMaxBytes. A refused archive counts as damaged.
#include <cstdint>
#include <string>
#include <vector>

namespace zv {

inline constexpr int cArchiveMaxEntries = 10000;
inline constexpr int64_t cArchiveMaxBytes = int64_t{2} << 30;

// Unpacks the ZIP archive AFileName into TagetDir (created when missing),
// keeping the entries' folders, and returns the number of its entries. A
// file that is no ZIP archive is copied into TagetDir instead, under
// TagetFileName or, when that is empty, under its own bare name, and 0 is
// returned. ClearTagetDir empties TagetDir first (TagetDir itself stays).
// Every failure raises "Ошибка разархивации : " + the reason.
int DoUnZip(const std::string& AFileName, const std::string& TagetDir,
            const std::string& TagetFileName, bool ClearTagetDir, const std::string& Password);

// A RAR archive. Failures are reported only by the results; LastError tells
// why for the log of a caller that wants it.
class TRAR {
public:
  // Records the archive and reads its list of entries.
  bool OpenFile(const std::string& FileName);
  // Reads every entry's data and checks it against the CRC stored for it.
  bool Test();
  // Extracts the entries (all when Files is null, else those named) below
  // Path, with their stored folders when RestoreFolder, else each under its
  // bare name. An existing file of the same name is overwritten.
  bool Extract(const std::string& Path, bool RestoreFolder,
               const std::vector<std::string>* Files = nullptr);

  const std::string& FileName() const { return FFileName; }
  // Entry names as OpenFile listed them ("/" between folders).
  const std::vector<std::string>& Entries() const { return FEntries; }
  const std::string& LastError() const { return FLastError; }

private:
  bool Fail(std::string why);

  std::string FFileName;
  std::vector<std::string> FEntries;
  std::string FLastError;
};

}  // namespace zv
