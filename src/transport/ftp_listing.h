#pragma once
// Parsing of FTP folder listings: MLSD lines (RFC 3659) and the two LIST
// forms servers send in practice, Unix "ls -l" and DOS/IIS.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/formats.h"

namespace zv {

// A calendar time as a listing states it, without any time-zone conversion.
struct TFtpFileTime {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};

// One parsed listing line.
struct TFtpListEntry {
  std::string Name;
  std::optional<TFtpFileTime> Time;  // absent when the line gives none
  int64_t Size = 0;
  bool HasSize = false;  // the line states the size of the file
  bool IsDir = false;
};

// Converts through the DOS date-time form: 2-second precision (seconds
// rounded down), years 1980..2107 only; 0 when the conversion fails.
TDateTime FtpFT2DT(const TFtpFileTime& ft);

// "type=file;size=12;modify=20230913080507; name". The entries for the folder
// itself and its parent (type=cdir / type=pdir) and malformed lines give nothing.
std::optional<TFtpListEntry> ParseMlsdLine(std::string_view line);

// A Unix or DOS LIST line; "total N" lines, device entries and lines of
// another form give nothing. `now` decides the year of Unix entries that
// show a time instead of a year (the last year in which the date is not
// in the future).
std::optional<TFtpListEntry> ParseListLine(std::string_view line, TDateTime now);

// Whether a listed name can stand for a plain file name inside one folder:
// not empty, not "." or "..", without "/", "\" or control characters.
bool IsPlainFileName(std::string_view name);

// The name with control characters written as \xNN, for messages.
std::string PrintableName(std::string_view name);

}  // namespace zv
