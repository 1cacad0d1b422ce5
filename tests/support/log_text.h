#pragma once
// Reading the log back in tests.
#include <string>
#include <vector>

namespace zvtest {

// Lines of a log text (LF line ends), with the time stamp that LogStrTime
// puts in front ("13.09.2023 08:05:07 ") removed.
std::vector<std::string> LogLinesWithoutStamps(const std::string& text);

// Whether one of the lines is exactly `line`.
bool Has(const std::vector<std::string>& lines, const std::string& line);

// The lines joined with "\n" after each, for a failure message.
std::string Joined(const std::vector<std::string>& lines);

}  // namespace zvtest
