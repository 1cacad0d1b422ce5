/*
 * Turns log text into comparable lines and finds what was logged after a marker line, even when
 * the log moves on to the next file.
 */
#include "support/log_text.h"

#include <algorithm>
#include <filesystem>
#include <regex>

#include "support/tempdir.h"

namespace zvtest {

std::vector<std::string> LogLinesWithoutStamps(const std::string& text) {
  static const std::regex stamp(R"(^\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d )");
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find('\n', i);
    if (end == std::string::npos) end = text.size();
    size_t stop = end > i && text[end - 1] == '\r' ? end - 1 : end;  // a CR LF file reads alike
    // Only a stamp at the start of a line is cut, e.g. "13.09.2023 08:05:07 start" becomes
    // "start", and lines without one stay as they are.
    lines.push_back(std::regex_replace(text.substr(i, stop - i), stamp, "", std::regex_constants::format_first_only));
    // When the text ends in '\n', i reaches the end and no empty last line is added, while
    // "a\n\nb" still gives "a", "", "b".
    i = end + 1;
  }
  return lines;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

std::string LogTextAfter(const std::string& dir, const std::string& mark) {
  std::vector<std::string> files;
  std::error_code ec;
  // A missing or unreadable folder sets ec, leaves no files and so yields an empty result.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file() && it->path().extension() == ".log") files.push_back(it->path().string());
  std::sort(files.begin(), files.end());
  const std::string line = mark + "\n";
  std::string after;
  bool found = false;
  for (const std::string& f : files) {
    const std::string text = ReadFile(f);
    if (!found) {
      const size_t at = text.rfind(line);
      // rfind takes the last occurrence in a file, and a match must start a line, so "xmark\n"
      // does not count. Once the marker is found, each later file is appended whole.
      if (at == std::string::npos || (at > 0 && text[at - 1] != '\n')) continue;
      found = true;
      after = text.substr(at + line.size());
    } else {
      after += text;
    }
  }
  return after;
}

}  // namespace zvtest
