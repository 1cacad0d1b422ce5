#include "support/log_text.h"

#include <regex>

namespace zvtest {

std::vector<std::string> LogLinesWithoutStamps(const std::string& text) {
  static const std::regex stamp(R"(^\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d )");
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find("\r\n", i);
    if (end == std::string::npos) end = text.size();
    lines.push_back(std::regex_replace(text.substr(i, end - i), stamp, "", std::regex_constants::format_first_only));
    i = end + 2;
  }
  return lines;
}

}  // namespace zvtest
