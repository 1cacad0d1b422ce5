#include "support/log_text.h"

#include <algorithm>
#include <regex>

namespace zvtest {

std::vector<std::string> LogLinesWithoutStamps(const std::string& text) {
  static const std::regex stamp(R"(^\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d )");
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find('\n', i);
    if (end == std::string::npos) end = text.size();
    size_t stop = end > i && text[end - 1] == '\r' ? end - 1 : end;  // a CR LF file reads alike
    lines.push_back(std::regex_replace(text.substr(i, stop - i), stamp, "", std::regex_constants::format_first_only));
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

}  // namespace zvtest
