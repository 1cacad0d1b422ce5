#pragma once
// Process-wide Russian number and date formats, and the date-time type.
// TDateTime counts days since 30.12.1899 with the time of day as the
// fraction, so that "minus one second" or "now minus 30 days" are plain
// arithmetic as everywhere in the system's files.
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zv {

using TDateTime = double;

struct TFormatSettings {
  char32_t DecimalSeparator = '.';
  char32_t ThousandSeparator = ',';
  std::string ShortDateFormat = "dd/MM/yyyy";
  char32_t DateSeparator = '/';
  char32_t TimeSeparator = ':';
  std::string ShortTimeFormat = "h:mm";
  std::string LongTimeFormat = "h:mm:ss";
};

// Writes the Russian values into `fs`.
void RussianRegionSettings(TFormatSettings& fs);
// The process-wide settings; set to the Russian values before main runs.
TFormatSettings& FormatSettings();

// --- Clock ------------------------------------------------------------------
// Current local date-time; tests may replace the clock.
TDateTime Now();
TDateTime Today();  // Now() at midnight
void SetClock(std::function<TDateTime()> clock);  // empty function restores the real clock

// --- Calendar ---------------------------------------------------------------
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec = 0);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec = 0);
struct TDateTimeParts { int Year, Month, Day, Hour, Minute, Second, MSec; };
// Rounded to the millisecond.
TDateTimeParts DecodeDateTime(TDateTime dt);
TDateTime DateOf(TDateTime dt);
TDateTime IncSecond(TDateTime dt, int64_t seconds);
TDateTime IncDay(TDateTime dt, int days);
// Local time <-> Unix time.
TDateTime UnixToDateTime(std::time_t t);
std::time_t DateTimeToUnix(TDateTime dt);
// Comparison at one-second precision (avoids floating noise).
int CompareDateTime(TDateTime a, TDateTime b);

// --- Text forms (process-wide settings) ---------------------------------------
// Delphi-style patterns: yyyy yy mm m dd d hh h nn n ss s zzz, quoted text,
// other characters copied; "/" and ":" stand for the date and time separators.
// "mm" right after "h"/"hh" means minutes.
std::string FormatDateTime(std::string_view pattern, TDateTime dt);
std::string DateToStr(TDateTime dt);        // 13.09.2023
std::string TimeToStr(TDateTime dt);        // 8:05:00
std::string DateTimeToStr(TDateTime dt);    // 13.09.2023 8:05:00; midnight gives the date alone
// Parses the forms above ("13.09.2023", "13.09.2023 8:05", "13.09.2023 08:05:07").
std::optional<TDateTime> TryStrToDateTime(std::string_view s);
std::optional<TDateTime> TryStrToDate(std::string_view s);
TDateTime StrToDateTime(std::string_view s);   // raises zv::Exception on bad text
TDateTime StrToDateTimeDef(std::string_view s, TDateTime def);

// Numbers: decimal comma, up to 15 significant digits, no grouping (1234,5).
std::string FloatToStr(double v);
// Delphi FormatFloat subset: '0' digit, '#' optional digit, '.' decimal
// point (written as the decimal separator), ',' in the integer part groups
// thousands; e.g. "0.00", "0.##", "#,##0.00".
std::string FormatFloat(std::string_view pattern, double v);
// Accepts the decimal separator of the settings (and also '.').
std::optional<double> TryStrToFloat(std::string_view s);
double StrToFloat(std::string_view s);          // raises zv::Exception on bad text
double StrToFloatDef(std::string_view s, double def);
std::optional<int64_t> TryStrToInt(std::string_view s);
int64_t StrToIntDef(std::string_view s, int64_t def);
std::string IntToStr(int64_t v);

}  // namespace zv
