#pragma once
// Profile (INI) files with Windows semantics: section and key names compared
// without letter case (Latin and Cyrillic), values trimmed, every other line
// and comment kept when written, the file's encoding (UTF-8 with or without
// BOM, otherwise Windows-1251) detected and kept. Texts in and out are UTF-8.
#include <string>
#include <string_view>
#include <vector>

#include "common/strlist.h"

namespace zv {

class TIniFile {
public:
  // Loads the file; a missing or unreadable file reads as empty. A file that
  // does not exist yet is written as UTF-8 without BOM.
  explicit TIniFile(std::string fileName);
  const std::string& FileName() const { return FFileName; }

  std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
  // Default when the value is absent or is not a whole number.
  long long ReadInteger(std::string_view section, std::string_view key, long long def) const;
  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;
  // Keys of a section, in file order.
  void ReadSection(std::string_view section, TStringList& keys) const;
  // Entries of a section as key=value, in file order.
  void ReadSectionValues(std::string_view section, TStringList& values) const;
  std::vector<std::string> ReadSections() const;
  // Entries of every section of that name as key=value, in file order: a
  // file edited by hand may hold a section twice.
  std::vector<std::string> ReadAllSectionValues(std::string_view section) const;

  // Changes are kept in memory until UpdateFile.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, long long value);
  // Removes every key of the section; the section header stays.
  void ClearSection(std::string_view section);
  void EraseSection(std::string_view section);
  void DeleteKey(std::string_view section, std::string_view key);

  bool Modified() const { return FModified; }
  // Writes the file in its original encoding under a temporary name, then
  // renames it over the original; raises zv::Exception on failure, also when
  // the file existed but could not be read (it is never overwritten then).
  // Characters that Windows-1251 cannot hold are written as '?' in such files.
  void UpdateFile();

private:
  enum class Enc { Ansi, Utf8, Utf8Bom };
  std::string FFileName;
  std::vector<std::string> FLines;  // UTF-8, without line ends
  std::vector<std::string> FEnds;   // line end of each line as read ("" for a last line without one)
  std::string FLoadError;           // why an existing file could not be read
  std::string FLineEnd = "\r\n";
  Enc FEnc = Enc::Ansi;
  bool FModified = false;

  int FindSection(std::string_view section) const;  // index of the header line or -1
  int SectionEnd(int header) const;                  // index after the last line of the section
  int FindKey(int header, std::string_view key) const;
  void InsertLine(int index, std::string line);
  void EraseLine(int index);
};

// Reads one value from a profile file: a name without "/" is taken from the
// folder of the running executable; a missing file or key gives `def`; the
// value is trimmed of blanks and control characters.
struct TIniReader {
  static std::string ReadString(const std::string& fileName, std::string_view section,
                                std::string_view ident, std::string_view def);
};

}  // namespace zv
