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

// What the log files of `dir` ("*.log", in the order of their dated names)
// hold after the line `mark`, across the change to the next file; empty
// when no file holds that line.
std::string LogTextAfter(const std::string& dir, const std::string& mark);

}  // namespace zvtest
