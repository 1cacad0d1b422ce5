/*
 * Keeps an INI file as its list of lines, each with its own ending, reads entries by scanning
 * those lines, and edits them in place so that untouched lines save back byte for byte. The
 * constructor detects the encoding and splits the text. FindSection, SectionEnd and FindKey locate
 * the first section with a name, where it stops, and a key within it, and the readers and writers
 * build on them. Changes alter FLines and FEnds together, keeping them the same length, and set
 * FModified; UpdateFile writes them back in the detected encoding. TIniReader reads one value
 * through a short-lived TIniFile.
 */
#include "common/inifile.h"

#include <sys/stat.h>

#include <cerrno>

#include "common/cmdline.h"
#include "common/errors.h"
#include "common/fileutil.h"
#include "common/formats.h"
#include "common/text.h"

namespace zv {

namespace {

// Leading bytes that mark the Utf8Bom encoding; they are cut off on load and put back on save.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// "[name]" (blanks around allowed); false for any other line.
bool ParseSectionLine(std::string_view line, std::string& name) {
  // Any line starting with '[' after blanks is a header; without ']' the name is the rest of the
  // line, and [ Main ] gives Main.
  std::string t = TrimLeft(line);
  if (t.empty() || t.front() != '[') return false;
  size_t close = t.find(']');
  name = Trim(std::string_view(t).substr(1, close == std::string::npos ? std::string::npos : close - 1));
  return true;
}

// "key=value"; comments (";") and lines without "=" are not entries.
bool ParseKeyLine(std::string_view line, std::string& key, std::string& rawValue) {
  // Comment and header lines are never entries; key and value are both trimmed, and =x, with its
  // empty key, is rejected.
  std::string t = TrimLeft(line);
  if (t.empty() || t.front() == ';' || t.front() == '[') return false;
  size_t eq = t.find('=');
  if (eq == std::string::npos) return false;
  key = Trim(std::string_view(t).substr(0, eq));
  if (key.empty()) return false;
  rawValue = Trim(std::string_view(t).substr(eq + 1));
  return true;
}

// A value enclosed in a pair of matching quotes is read without them.
std::string Unquote(std::string v) {
  // "a b" and 'a b' lose their quotes; a lone or mismatched quote is kept.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

// A line break in a value would start new lines in the file: it becomes a blank.
std::string SingleLineValue(std::string_view value) {
  std::string v(value);
  for (char& c : v)
    if (c == '\r' || c == '\n') c = ' ';
  return v;
}

// Rejects names the parsers could not read back: blank names or names with line breaks, keys
// containing '=' or starting with ';' or '[', and section names containing ']'.
void CheckName(std::string_view name, bool isKey) {
  bool bad = Trim(name).empty() || name.find_first_of("\r\n") != std::string_view::npos;
  if (!bad && isKey) {
    std::string t = TrimLeft(name);
    bad = name.find('=') != std::string_view::npos || t.front() == ';' || t.front() == '[';
  }
  if (!bad && !isKey) bad = name.find(']') != std::string_view::npos;
  if (bad)
    throw Exception(std::string(isKey ? "Недопустимое имя параметра" : "Недопустимое имя секции") +
                    " \"" + std::string(name) + "\"");
}

}  // namespace

TIniFile::TIniFile(std::string fileName) : FFileName(std::move(fileName)) {
  std::string bytes;
  struct stat st {};
  // A missing file or path gives an empty UTF-8 file with no error, so reads return defaults and
  // the first save creates the file.
  if (::stat(FFileName.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
    FEnc = Enc::Utf8;
    return;
  }
  // Other read failures are remembered: reads see an empty file, and UpdateFile throws this
  // message instead of overwriting the file.
  try {
    bytes = ReadFileBytes(FFileName);
  } catch (const Exception& e) {
    FLoadError = e.Message();
    FEnc = Enc::Utf8;
    return;
  }
  std::string text;
  // Encoding by content: the marker prefix first, then valid UTF-8, otherwise code page 1251,
  // converted to UTF-8 for editing.
  if (bytes.starts_with(kBom)) {
    FEnc = Enc::Utf8Bom;
    text = bytes.substr(kBom.size());
  } else if (IsValidUtf8(bytes)) {
    FEnc = Enc::Utf8;
    text = std::move(bytes);
  } else {
    FEnc = Enc::Ansi;
    text = Cp1251ToUtf8(bytes);
  }
  // The first break sets FLineEnd for lines added later: "\r\n", or a lone "\r" or "\n".
  size_t firstEnd = text.find_first_of("\r\n");
  if (firstEnd != std::string::npos)
    FLineEnd = text.compare(firstEnd, 2, "\r\n") == 0 ? "\r\n" : text.substr(firstEnd, 1);
  size_t i = 0;
  // Each line keeps its own break in FEnds, so mixed endings survive; a last line without a break
  // gets an empty end, and text ending in a break yields no empty last line.
  while (i < text.size()) {
    size_t end = text.find_first_of("\r\n", i);
    if (end == std::string::npos) {
      FLines.push_back(text.substr(i));
      FEnds.emplace_back();
      break;
    }
    size_t len = text.compare(end, 2, "\r\n") == 0 ? 2 : 1;
    FLines.push_back(text.substr(i, end - i));
    FEnds.push_back(text.substr(end, len));
    i = end + len;
  }
}

// --- Lookup ----------------------------------------------------------------------

int TIniFile::FindSection(std::string_view section) const {
  // Returns the first matching header; later sections with the same name are reached only by
  // ReadAllSectionValues and EraseSection.
  std::string name;
  for (int i = 0; i < static_cast<int>(FLines.size()); ++i)
    if (ParseSectionLine(FLines[i], name) && SameText(name, section)) return i;
  return -1;
}

int TIniFile::SectionEnd(int header) const {
  std::string name;
  // Index of the next header, or the line count for the last section.
  int i = header + 1;
  while (i < static_cast<int>(FLines.size()) && !ParseSectionLine(FLines[i], name)) ++i;
  return i;
}

int TIniFile::FindKey(int header, std::string_view key) const {
  std::string k, v;
  // Only the first section of that name is searched, and the first matching key wins.
  for (int i = header + 1, end = SectionEnd(header); i < end; ++i)
    if (ParseKeyLine(FLines[i], k, v) && SameText(k, key)) return i;
  return -1;
}

// Trimmed value without surrounding quotes; a missing section or key gives def.
std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view def) const {
  int header = FindSection(section);
  if (header < 0) return std::string(def);
  int line = FindKey(header, key);
  if (line < 0) return std::string(def);
  std::string k, v;
  ParseKeyLine(FLines[line], k, v);
  return Unquote(std::move(v));
}

long long TIniFile::ReadInteger(std::string_view section, std::string_view key,
                                long long def) const {
  // A missing or non-integer value falls back to def, since the empty default does not parse.
  return StrToIntDef(ReadString(section, key, ""), def);
}

bool TIniFile::SectionExists(std::string_view section) const { return FindSection(section) >= 0; }

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
  int header = FindSection(section);
  return header >= 0 && FindKey(header, key) >= 0;
}

void TIniFile::ReadSection(std::string_view section, TStringList& keys) const {
  keys.Clear();
  int header = FindSection(section);
  if (header < 0) return;
  std::string k, v;
  for (int i = header + 1, end = SectionEnd(header); i < end; ++i)
    if (ParseKeyLine(FLines[i], k, v)) keys.Add(k);
}

void TIniFile::ReadSectionValues(std::string_view section, TStringList& values) const {
  values.Clear();
  int header = FindSection(section);
  if (header < 0) return;
  std::string k, v;
  for (int i = header + 1, end = SectionEnd(header); i < end; ++i)
    if (ParseKeyLine(FLines[i], k, v)) values.Add(k + "=" + Unquote(v));
}

// Walks every header with that name, so duplicate sections contribute all their entries in file
// order.
std::vector<std::string> TIniFile::ReadAllSectionValues(std::string_view section) const {
  std::vector<std::string> values;
  std::string name, k, v;
  for (int i = 0; i < static_cast<int>(FLines.size()); ++i) {
    if (!ParseSectionLine(FLines[i], name) || !SameText(name, section)) continue;
    for (int j = i + 1, end = SectionEnd(i); j < end; ++j)
      if (ParseKeyLine(FLines[j], k, v)) values.push_back(k + "=" + Unquote(v));
  }
  return values;
}

std::vector<std::string> TIniFile::ReadSections() const {
  std::vector<std::string> names;
  std::string name;
  for (const auto& line : FLines) {
    if (!ParseSectionLine(line, name)) continue;
    bool seen = false;
    // Each name appears once, as first written.
    for (const auto& n : names) seen = seen || SameText(n, name);
    if (!seen) names.push_back(name);
  }
  return names;
}

// --- Changes ----------------------------------------------------------------------

void TIniFile::InsertLine(int index, std::string line) {
  // The line before a new last line needs an end of its own.
  if (index == static_cast<int>(FLines.size()) && index > 0 && FEnds.back().empty())
    FEnds.back() = FLineEnd;
  FLines.insert(FLines.begin() + index, std::move(line));
  // The new line always gets FLineEnd, so appending leaves the file ending in a break.
  FEnds.insert(FEnds.begin() + index, FLineEnd);
  FModified = true;
}

void TIniFile::EraseLine(int index) {
  FLines.erase(FLines.begin() + index);
  FEnds.erase(FEnds.begin() + index);
  FModified = true;
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  CheckName(section, false);
  CheckName(key, true);
  // Line breaks become blanks so that one value stays on one line.
  const std::string v = SingleLineValue(value);
  int header = FindSection(section);
  if (header < 0) {
    // A new section and its key go at the end of the file.
    InsertLine(static_cast<int>(FLines.size()), "[" + std::string(section) + "]");
    InsertLine(static_cast<int>(FLines.size()), std::string(key) + "=" + v);
    return;
  }
  int line = FindKey(header, key);
  if (line >= 0) {
    std::string k, old;
    ParseKeyLine(FLines[line], k, old);
    // Compared with the stored value as ParseKeyLine trims it, so writing the same value again
    // leaves the line and FModified untouched.
    if (old == Trim(v)) return;  // unchanged lines stay exactly as they were
    // The key keeps its spelling from the file; the rest of the line is rewritten.
    FLines[line] = k + "=" + v;
    FModified = true;
    return;
  }
  // After the section's last entry, before the blank lines that separate it.
  int pos = SectionEnd(header);
  while (pos - 1 > header && Trim(FLines[pos - 1]).empty()) --pos;
  // For lines [A], a=1, blank, [B], SectionEnd is 3, the walk back stops at 2, and the new key
  // lands before the blank line.
  InsertLine(pos, std::string(key) + "=" + v);
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, long long value) {
  WriteString(section, key, IntToStr(value));
}

void TIniFile::ClearSection(std::string_view section) {
  int header = FindSection(section);
  if (header < 0) return;
  std::string k, v;
  // Goes backwards so that erasing does not shift the lines still to visit; comments and blank
  // lines stay.
  for (int i = SectionEnd(header) - 1; i > header; --i)
    if (ParseKeyLine(FLines[i], k, v)) EraseLine(i);
}

void TIniFile::EraseSection(std::string_view section) {
  int header;
  // Removes the header and every line up to the next header, comments included, and repeats for
  // each section with that name.
  while ((header = FindSection(section)) >= 0) {
    for (int i = SectionEnd(header) - 1; i >= header; --i) EraseLine(i);
  }
}

void TIniFile::DeleteKey(std::string_view section, std::string_view key) {
  // Only the first section with that name is touched, but every copy of the key in it is erased.
  int header = FindSection(section);
  if (header < 0) return;
  int line;
  while ((line = FindKey(header, key)) >= 0) EraseLine(line);
}

void TIniFile::UpdateFile() {
  // A file that could not be read is never overwritten.
  if (!FLoadError.empty()) throw Exception(FLoadError);
  std::string text;
  for (size_t i = 0; i < FLines.size(); ++i) {
    text += FLines[i];
    text += FEnds[i];
  }
  std::string bytes;
  switch (FEnc) {
    case Enc::Ansi:
      bytes = Utf8ToCp1251(text);
      break;
    case Enc::Utf8Bom:
      bytes = std::string(kBom) + text;
      break;
    case Enc::Utf8:
      bytes = std::move(text);
      break;
  }
  // FModified is cleared only when writing does not throw.
  WriteFileAtomic(FFileName, bytes);
  FModified = false;
}

// --- One value ---------------------------------------------------------------------

std::string TIniReader::ReadString(const std::string& fileName, std::string_view section,
                                   std::string_view ident, std::string_view def) {
  // A name without '/' is looked up in ExeDir().
  const std::string path = fileName.find('/') == std::string::npos ? ExeDir() + fileName : fileName;
  TIniFile ini(path);
  // def is returned only when the key is absent; a present but empty value gives an empty string.
  if (!ini.ValueExists(section, ident)) return std::string(def);
  return Trim(ini.ReadString(section, ident, def));
}

}  // namespace zv
