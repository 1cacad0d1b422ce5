/*
 * Converts between the process-wide Russian text forms and numbers or dates, and does calendar
 * arithmetic on TDateTime, a day count with the time of day as its fraction. Dates pass through
 * DaysFromCivil and CivilFromDays with a fixed offset between day 0 of the Unix count and day 0 of
 * TDateTime. SplitDateTime is the one place that cuts a value into whole days and milliseconds,
 * and DecodeDateTime, DateOf and every date formatter build on it. Numbers become TDecimal digit
 * strings through ToDecimal, are rounded by RoundDecimal and are laid out by FloatToStr or
 * FormatFloat. All formatting and parsing read the shared FormatSettings(), and Now() reads the
 * clock that SetClock may replace.
 */
#include "common/formats.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "common/errors.h"

namespace zv {

namespace {

// Milliseconds in one day; the fraction of a TDateTime times this gives the milliseconds of the
// day, e.g. 0.25 * 86400000 = 21600000, which is 6:00.
constexpr double kMSecsPerDay = 86400000.0;
// 01.01.1970 as a TDateTime.
constexpr int64_t kUnixEpochDays = 25569;

// Writes one code point as UTF-8 by its size class: 1 byte below 0x80, 2 below 0x800, 3 below
// 0x10000, else 4, with each trailing byte carrying 6 bits. For U+00A0, the thousand separator, it
// yields 0xC2 0xA0.
void AppendUtf8Char(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Separators are held as char32_t but are searched for and compared as text, so they are turned
// into their UTF-8 bytes first.
std::string Utf8Of(char32_t c) {
  std::string s;
  AppendUtf8Char(s, c);
  return s;
}

// Every control character counts as blank along with the space, so trimming also removes tabs and
// line breaks; bytes of UTF-8 sequences are never blank.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string_view TrimView(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Days since 01.01.1970 <-> civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts the year from March, so January and February belong to the previous year and the leap
  // day falls last. Eras are 400-year cycles of 146097 days, with floor division for years before
  // 0. For 1970-01-01: y=1969, era 4, yoe 369, doy 306, doe 135080, and 4*146097 + 135080 - 719468
  // = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year; (153*mp+2)/5 gives the days before month mp, e.g. January is mp
  // 10 and gets 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil: it shifts to the March-based count, finds the era and the year within
// it, then the month and day from the day of that year. Day 0 gives 1970-01-01.
void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February (mp 10 and 11) lie in the civil year after the March-based one.
  year = static_cast<int>(y + (month <= 2));
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

bool ValidDate(int y, int m, int d) {
  // The month range is tested before DaysInMonth is called, because it indexes its table by m - 1;
  // years are held to 1..9999.
  return y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= DaysInMonth(y, m);
}

bool ValidTime(int h, int n, int s, int ms) {
  return h >= 0 && h < 24 && n >= 0 && n < 60 && s >= 0 && s < 60 && ms >= 0 && ms < 1000;
}

// Whole days and milliseconds of the day; the time part of a negative value
// counts forward from its date as in the system's date arithmetic.
void SplitDateTime(TDateTime dt, int64_t& days, int64_t& msOfDay) {
  // trunc moves toward zero, so the whole days of -1.25 are -1 and its fraction 0.25 gives 6:00,
  // the time counted forward from that date as EncodeDateTime stores it.
  double whole = std::trunc(dt);
  days = static_cast<int64_t>(whole);
  msOfDay = std::llround(std::fabs(dt - whole) * kMSecsPerDay);
  // A fraction that rounds to a full day, such as 0.9999999999, carries into the next day (or the
  // previous one for negative values) with the time 0:00.
  if (msOfDay >= static_cast<int64_t>(kMSecsPerDay)) {
    msOfDay = 0;
    days += dt < 0 ? -1 : 1;
  }
}

// The replaceable clock is a function-local static, built on first use; an empty function means
// the real clock.
std::function<TDateTime()>& ClockFunc() {
  static std::function<TDateTime()> clock;
  return clock;
}

// Local wall time from the system clock, with milliseconds taken from the nanosecond part.
TDateTime RealNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  localtime_r(&ts.tv_sec, &tm);
  return EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                        tm.tm_sec, static_cast<int>(ts.tv_nsec / 1000000));
}

// Zero-pads to at least `width` digits and never cuts: Pad(5, 2) is 05 and Pad(2023, 2) is 2023.
std::string Pad(int v, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*d", width, v);
  return buf;
}

// --- Decimal digits of a double, as the system's float-to-text works: at most
// 15 significant digits, rounded half away from zero on the decimal digits.
struct TDecimal {
  bool Negative = false;
  std::string Digits;  // without leading zeros; empty for zero
  int Exponent = 0;    // value = 0.Digits * 10^Exponent
};

// Formats |v| in scientific form with precision-1 digits after the point, i.e. `precision`
// significant digits, then keeps only the digits and the exponent. For 1234.5 the text is
// 1.23450000000000e+03, giving Digits 12345 and Exponent 3 + 1 = 4. Zero returns the empty
// TDecimal, and a negative zero is not marked negative.
TDecimal ToDecimal(double v, int precision = 15) {
  TDecimal r;
  r.Negative = std::signbit(v) && v != 0;
  if (v == 0) return r;
  char buf[64];
  // d.ddddde[+-]xx; to_chars rounds like printf without its locale overhead.
  auto res = std::to_chars(buf, buf + sizeof buf - 1, std::fabs(v), std::chars_format::scientific, precision - 1);
  *res.ptr = '\0';
  // The mantissa lies before 'e'; its point is dropped, and adding one to the exponent moves from
  // d.ddd form to 0.dddd form.
  const char* e = std::strchr(buf, 'e');
  for (const char* p = buf; p < e; ++p)
    if (*p != '.') r.Digits += *p;
  r.Exponent = std::atoi(e + 1) + 1;
  while (!r.Digits.empty() && r.Digits.back() == '0') r.Digits.pop_back();
  if (r.Digits.empty()) r = TDecimal{};
  return r;
}

// Rounds to `decimals` digits after the point, half away from zero.
void RoundDecimal(TDecimal& d, int decimals) {
  // Zero stays zero whatever the number of decimals.
  if (d.Digits.empty()) return;
  // keep is how many leading digits lie before the cut: for 1234.5 (Digits 12345, Exponent 4) and
  // 0 decimals keep is 4, the dropped '5' rounds up, and the result is 1235.
  int keep = d.Exponent + decimals;
  if (keep >= static_cast<int>(d.Digits.size())) return;
  // Every digit lies more than one place past the cut, so the value rounds to an unsigned zero:
  // 0.0004 with 2 decimals has Exponent -3 and keep -1.
  if (keep < 0) {
    d = TDecimal{false, "", 0};
    return;
  }
  // Only the first dropped digit decides, which rounds half away from zero on the decimal digits;
  // the sign plays no part.
  bool up = d.Digits[keep] >= '5';
  d.Digits.resize(keep);
  // Carries through trailing nines; when all are nines a leading 1 is added and the exponent
  // grows. 9.96 to 1 decimal keeps 99, carries to 100 with Exponent 2, then trims to 1, which is
  // 10.
  if (up) {
    int i = keep - 1;
    while (i >= 0 && d.Digits[i] == '9') d.Digits[i--] = '0';
    if (i >= 0) {
      ++d.Digits[i];
    } else {
      d.Digits.insert(d.Digits.begin(), '1');
      ++d.Exponent;
    }
  }
  while (!d.Digits.empty() && d.Digits.back() == '0') d.Digits.pop_back();
  // All kept digits were zero, as for -0.4 to 0 decimals: the value becomes zero but keeps its
  // sign flag, which FormatFloat ignores when the digits are empty.
  if (d.Digits.empty()) d = TDecimal{d.Negative, "", 0};
}

// Digit at position `pos` counted from the decimal point (0 = units, -1 = tenths).
char DigitAt(const TDecimal& d, int pos) {
  // The index in Digits is Exponent-1-pos, and places outside the stored digits read as '0'. For
  // 1234.5 (Exponent 4), pos 0 is index 3, '4', and pos -1 is index 4, '5'.
  int idx = d.Exponent - 1 - pos;
  if (idx < 0 || idx >= static_cast<int>(d.Digits.size())) return '0';
  return d.Digits[idx];
}

// Parses an unsigned run of digits; false when empty or too long.
bool ParseUInt(std::string_view s, int& v) {
  // At most nine digits keep v below 10^9 and so inside int.
  if (s.empty() || s.size() > 9) return false;
  v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  return true;
}

// Keeps empty pieces and the piece after the last separator: "1..2" gives 1, an empty piece and 2,
// and a trailing separator gives a final empty piece, which ParseUInt rejects.
std::vector<std::string_view> SplitBy(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t p = s.find(sep, start);
    if (p == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, p - start));
    start = p + sep.size();
  }
}

std::optional<TDateTime> ParseDate(std::string_view s) {
  const TFormatSettings& fs = FormatSettings();
  std::string sep = Utf8Of(fs.DateSeparator);
  auto parts = SplitBy(s, sep);
  if (parts.size() != 3) return std::nullopt;
  int d, m, y;
  // Day, month, year order, each made of digits only.
  if (!ParseUInt(parts[0], d) || !ParseUInt(parts[1], m) || !ParseUInt(parts[2], y))
    return std::nullopt;
  // A year of one or two digits is taken as 2000..2099, so 13.09.23 is 13.09.2023; three or more
  // digits stand as written.
  if (parts[2].size() <= 2) y += 2000;  // two-digit years are of this century
  // Checked here so that a bad date gives nullopt instead of the exception EncodeDate would throw.
  if (!ValidDate(y, m, d)) return std::nullopt;
  return EncodeDate(y, m, d);
}

std::optional<TDateTime> ParseTime(std::string_view s) {
  const TFormatSettings& fs = FormatSettings();
  std::string sep = Utf8Of(fs.TimeSeparator);
  auto parts = SplitBy(s, sep);
  // Hours and minutes, with seconds optional: 8:05 and 08:05:07 both pass.
  if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
  int h, n, sec = 0, ms = 0;
  if (!ParseUInt(parts[0], h) || !ParseUInt(parts[1], n)) return std::nullopt;
  if (parts.size() == 3) {
    std::string_view secPart = parts[2];
    size_t dot = secPart.find('.');
    // Fraction of a second of up to three digits, scaled to milliseconds by its length, so .5 is
    // 500 and .05 is 50.
    if (dot != std::string_view::npos) {
      std::string_view frac = secPart.substr(dot + 1);
      if (frac.empty() || frac.size() > 3 || !ParseUInt(frac, ms)) return std::nullopt;
      for (size_t i = frac.size(); i < 3; ++i) ms *= 10;
      secPart = secPart.substr(0, dot);
    }
    if (!ParseUInt(secPart, sec)) return std::nullopt;
  }
  if (!ValidTime(h, n, sec, ms)) return std::nullopt;
  return EncodeTime(h, n, sec, ms);
}

// Message text: the input in quotes, then the reason.
std::string ConvertError(std::string_view s, const char* what) {
  return "\"" + std::string(s) + "\" - " + what;
}

}  // namespace

// --- Settings ----------------------------------------------------------------

void RussianRegionSettings(TFormatSettings& fs) {
  fs.DecimalSeparator = U',';
  // No-break space as the thousand separator, written out as two UTF-8 bytes.
  fs.ThousandSeparator = U'\u00A0';
  // The '/' in the pattern is output as DateSeparator, so with these settings it prints
  // 13.09.2023.
  fs.ShortDateFormat = "dd/MM/yyyy";
  fs.DateSeparator = U'.';
  fs.TimeSeparator = U':';
  fs.ShortTimeFormat = "h:mm";
  fs.LongTimeFormat = "h:mm:ss";
}

TFormatSettings& FormatSettings() {
  // Built on the first call, which lets the static initializer below use it wherever it stands in
  // the start-up order.
  static TFormatSettings settings = [] {
    TFormatSettings fs;
    RussianRegionSettings(fs);
    return fs;
  }();
  return settings;
}

namespace {
// Puts the Russian settings in place before main runs.
[[maybe_unused]] const bool kRussianSettingsApplied = (FormatSettings(), true);
}  // namespace

// --- Clock -------------------------------------------------------------------

TDateTime Now() {
  // A clock set by SetClock takes priority; an empty one falls back to the system time.
  auto& clock = ClockFunc();
  return clock ? clock() : RealNow();
}

// Midnight of the current date; DateOf drops the fraction.
TDateTime Today() { return DateOf(Now()); }

void SetClock(std::function<TDateTime()> clock) { ClockFunc() = std::move(clock); }

// --- Calendar ----------------------------------------------------------------

TDateTime EncodeDate(int year, int month, int day) {
  // ValidDate holds the year to 1..9999; the message shows the rejected date as dd.mm.yyyy.
  if (!ValidDate(year, month, day))
    throw Exception("Неверная дата: " + Pad(day, 2) + "." + Pad(month, 2) + "." + Pad(year, 4));
  // The Unix day count plus 25569 is the TDateTime day: EncodeDate(1970, 1, 1) is 25569.0.
  return static_cast<double>(DaysFromCivil(year, month, day) + kUnixEpochDays);
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  if (!ValidTime(hour, min, sec, msec))
    throw Exception("Неверное время: " + Pad(hour, 2) + ":" + Pad(min, 2) + ":" + Pad(sec, 2));
  // Fraction of a day: 12:00:00.000 gives 43200000 / 86400000 = 0.5.
  return ((hour * 3600000.0) + (min * 60000.0) + (sec * 1000.0) + msec) / kMSecsPerDay;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec) {
  TDateTime d = EncodeDate(year, month, day);
  TDateTime t = EncodeTime(hour, min, sec, msec);
  // Before day zero the time is subtracted, so the fraction moves away from zero as SplitDateTime
  // expects: day -1 at 6:00 is -1.25.
  return d >= 0 ? d + t : d - t;
}

TDateTimeParts DecodeDateTime(TDateTime dt) {
  int64_t days, ms;
  SplitDateTime(dt, days, ms);
  TDateTimeParts p{};
  // Whole days go back to the Unix count for CivilFromDays, and the milliseconds are split into
  // fields, e.g. 21600000 is 6:00:00.000.
  CivilFromDays(days - kUnixEpochDays, p.Year, p.Month, p.Day);
  p.Hour = static_cast<int>(ms / 3600000);
  p.Minute = static_cast<int>(ms / 60000 % 60);
  p.Second = static_cast<int>(ms / 1000 % 60);
  p.MSec = static_cast<int>(ms % 1000);
  return p;
}

// Whole day count toward zero, with the carry from SplitDateTime, so 45000.9999999999 gives 45001.
TDateTime DateOf(TDateTime dt) {
  int64_t days, ms;
  SplitDateTime(dt, days, ms);
  return static_cast<double>(days);
}

// Non-negative values are moved to a whole-millisecond count before the seconds are added, so
// repeated steps do not pile up floating error: 45000.5 plus 1 second is (3888043200000 + 1000) /
// 86400000. Negative values get a plain fraction of a day added.
TDateTime IncSecond(TDateTime dt, int64_t seconds) {
  if (dt >= 0) {
    int64_t ms = std::llround(dt * kMSecsPerDay) + seconds * 1000;
    return static_cast<double>(ms) / kMSecsPerDay;
  }
  return dt + static_cast<double>(seconds) / 86400.0;
}

TDateTime IncDay(TDateTime dt, int days) { return dt + days; }

// Local time fields from localtime_r are re-encoded at whole-second precision.
TDateTime UnixToDateTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                        tm.tm_sec);
}

std::time_t DateTimeToUnix(TDateTime dt) {
  TDateTimeParts p = DecodeDateTime(dt);
  std::tm tm{};
  tm.tm_year = p.Year - 1900;
  tm.tm_mon = p.Month - 1;
  tm.tm_mday = p.Day;
  tm.tm_hour = p.Hour;
  tm.tm_min = p.Minute;
  tm.tm_sec = p.Second;
  // -1 lets mktime decide whether daylight saving applies to that local time; milliseconds are
  // dropped.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

int CompareDateTime(TDateTime a, TDateTime b) {
  // Both sides are rounded to whole seconds, so values that round to the same second compare
  // equal.
  int64_t sa = std::llround(a * 86400.0);
  int64_t sb = std::llround(b * 86400.0);
  return sa < sb ? -1 : (sa > sb ? 1 : 0);
}

// --- Text forms ------------------------------------------------------------------

std::string FormatDateTime(std::string_view pattern, TDateTime dt) {
  const TFormatSettings& fs = FormatSettings();
  const TDateTimeParts p = DecodeDateTime(dt);
  std::string out;
  // The last letter token written. Separators and literal text between tokens do not reset it, so
  // in h:mm the mm still follows the hours and means minutes.
  char lastToken = 0;
  size_t i = 0;
  while (i < pattern.size()) {
    char c = pattern[i];
    // Upper-case form for the letter test and the switch; any other byte passes through unchanged.
    char up = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    // Quoted text is copied without its quotes; an unclosed quote runs to the end of the pattern.
    if (c == '"' || c == '\'') {
      size_t end = pattern.find(c, i + 1);
      if (end == std::string_view::npos) end = pattern.size();
      out.append(pattern.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    if (c == '/') {
      AppendUtf8Char(out, fs.DateSeparator);
      ++i;
      continue;
    }
    if (c == ':') {
      AppendUtf8Char(out, fs.TimeSeparator);
      ++i;
      continue;
    }
    // Non-letters, including the bytes of UTF-8 text, are copied one at a time.
    if (!(up >= 'A' && up <= 'Z')) {
      out += c;
      ++i;
      continue;
    }
    // Counts the run of the same letter in either case (c ^ 0x20 flips the case bit), so yyYY is
    // one four-letter token.
    size_t count = 1;
    while (i + count < pattern.size() &&
           (pattern[i + count] == c || pattern[i + count] == (c ^ 0x20)))
      ++count;
    char token = up;
    if (token == 'M' && lastToken == 'H') token = 'N';  // minutes right after hours
    switch (token) {
      case 'Y':
        // One or two y's print the year modulo 100; more print four digits.
        out += count <= 2 ? Pad(p.Year % 100, 2) : Pad(p.Year, 4);
        break;
      case 'M':
        out += count == 1 ? std::to_string(p.Month) : Pad(p.Month, 2);
        break;
      case 'D':
        // ddddd is the short date pattern, and three or four d's print the padded day.
        if (count == 5)
          out += FormatDateTime(fs.ShortDateFormat, dt);
        else
          out += count == 1 ? std::to_string(p.Day) : Pad(p.Day, 2);
        break;
      case 'H':
        out += count == 1 ? std::to_string(p.Hour) : Pad(p.Hour, 2);
        break;
      case 'N':
        out += count == 1 ? std::to_string(p.Minute) : Pad(p.Minute, 2);
        break;
      case 'S':
        out += count == 1 ? std::to_string(p.Second) : Pad(p.Second, 2);
        break;
      case 'Z':
        // Fewer than three z's print the milliseconds without padding.
        out += count < 3 ? std::to_string(p.MSec) : Pad(p.MSec, 3);
        break;
      case 'C':
        // c is the short date, plus the long time unless the time is exactly 0:00:00.000.
        out += FormatDateTime(fs.ShortDateFormat, dt);
        if (p.Hour || p.Minute || p.Second || p.MSec) {
          out += ' ';
          out += FormatDateTime(fs.LongTimeFormat, dt);
        }
        break;
      case 'T':
        // t is the short time pattern; tt or longer is the long one.
        out += FormatDateTime(count == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, dt);
        break;
      default:
        // Other letters are copied as written, the whole run at once.
        out.append(pattern.substr(i, count));
        break;
    }
    lastToken = token;
    i += count;
  }
  return out;
}

std::string DateToStr(TDateTime dt) { return FormatDateTime(FormatSettings().ShortDateFormat, dt); }

std::string TimeToStr(TDateTime dt) { return FormatDateTime(FormatSettings().LongTimeFormat, dt); }

// c gives the date and, except at midnight, the time: 13.09.2023 8:05:00.
std::string DateTimeToStr(TDateTime dt) { return FormatDateTime("c", dt); }

std::optional<TDateTime> TryStrToDate(std::string_view s) { return ParseDate(TrimView(s)); }

std::optional<TDateTime> TryStrToDateTime(std::string_view s) {
  // Without a blank the text is a date or, failing that, a time alone, which is a fraction on day
  // zero. With a blank, both halves must parse; only the first blank splits them.
  s = TrimView(s);
  size_t blank = s.find(' ');
  if (blank == std::string_view::npos) {
    if (auto d = ParseDate(s)) return d;
    return ParseTime(s);
  }
  auto d = ParseDate(s.substr(0, blank));
  auto t = ParseTime(TrimView(s.substr(blank + 1)));
  if (!d || !t) return std::nullopt;
  // Combined as in EncodeDateTime, so negative dates keep their time.
  return *d >= 0 ? *d + *t : *d - *t;
}

TDateTime StrToDateTime(std::string_view s) {
  if (auto v = TryStrToDateTime(s)) return *v;
  // The message quotes the input text.
  throw Exception(ConvertError(s, "неверное значение даты и времени"));
}

TDateTime StrToDateTimeDef(std::string_view s, TDateTime def) {
  return TryStrToDateTime(s).value_or(def);
}

// --- Numbers -----------------------------------------------------------------------

std::string FloatToStr(double v) {
  // Fixed spellings; a NaN never shows a sign.
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
  const std::string dec = Utf8Of(FormatSettings().DecimalSeparator);
  TDecimal d = ToDecimal(v);
  // Zero and negative zero both print 0.
  if (d.Digits.empty()) return "0";
  std::string out = d.Negative ? "-" : "";
  const int n = static_cast<int>(d.Digits.size());
  // Scientific form for more than 15 integer digits or more than three zeros after the point: 1e16
  // (Exponent 17) gives 1E16 and 0.00001 gives 1E-5, while 0.0001 (Exponent -3) stays 0,0001.
  if (d.Exponent > 15 || d.Exponent < -3) {
    out += d.Digits[0];
    if (n > 1) out += dec + d.Digits.substr(1);
    out += "E" + std::to_string(d.Exponent - 1);
    return out;
  }
  // Below 1: a leading 0, the separator, then -Exponent zeros; 0.05 has Exponent -1 and prints
  // 0,05.
  if (d.Exponent <= 0) {
    out += "0" + dec + std::string(-d.Exponent, '0') + d.Digits;
  } else if (d.Exponent >= n) {
    out += d.Digits + std::string(d.Exponent - n, '0');
  } else {
    // Otherwise the separator goes after Exponent digits: 1234,5.
    out += d.Digits.substr(0, d.Exponent) + dec + d.Digits.substr(d.Exponent);
  }
  return out;
}

std::string FormatFloat(std::string_view pattern, double v) {
  // Sections: positive;negative;zero. Only the first two are honoured.
  std::string_view section = pattern;
  // Set when the negative section is used; that section's own text then carries any sign, so no
  // minus is added.
  bool negSection = false;
  size_t semi = pattern.find(';');
  if (semi != std::string_view::npos) {
    if (v < 0) {
      std::string_view neg = pattern.substr(semi + 1);
      size_t semi2 = neg.find(';');
      if (semi2 != std::string_view::npos) neg = neg.substr(0, semi2);
      // An empty second section, as in "0.00;", falls back to the first.
      if (!neg.empty()) {
        section = neg;
        negSection = true;
      } else {
        section = pattern.substr(0, semi);
      }
    } else {
      section = pattern.substr(0, semi);
    }
  }
  // Split the section into literal prefix, digit placeholders and suffix.
  std::string prefix, suffix;
  int minInt = 0, minDec = 0, maxDec = 0;
  bool group = false, seenPoint = false, inDigits = false, afterDigits = false;
  // One pass: text before the first placeholder goes to prefix and text after the placeholders to
  // suffix; placeholder characters after that point count as plain text.
  for (size_t i = 0; i < section.size(); ++i) {
    char c = section[i];
    if (c == '"' || c == '\'') {
      size_t end = section.find(c, i + 1);
      if (end == std::string_view::npos) end = section.size();
      (inDigits || afterDigits ? suffix : prefix).append(section.substr(i + 1, end - i - 1));
      if (inDigits) afterDigits = true, inDigits = false;
      i = end;
      continue;
    }
    bool placeholder = c == '0' || c == '#' || c == '.' || c == ',';
    if (placeholder && !afterDigits) {
      inDigits = true;
      if (c == '.') {
        seenPoint = true;
      } else if (c == ',') {
        // A comma anywhere before the point turns on grouping; its position does not matter.
        if (!seenPoint) group = true;
      } else if (seenPoint) {
        ++maxDec;
        // A 0 in the fraction makes every decimal up to it mandatory: 0.#0 has maxDec 2 and minDec
        // 2.
        if (c == '0') minDec = maxDec;
      } else if (c == '0') {
        // Only 0s set a minimum integer width; # adds nothing.
        ++minInt;
      }
      continue;
    }
    if (inDigits) afterDigits = true, inDigits = false;
    (afterDigits ? suffix : prefix) += c;
  }
  const TFormatSettings& fs = FormatSettings();
  TDecimal d = ToDecimal(v, 15);
  // Rounded to the pattern's decimals before the digits are read, so carries reach the integer
  // part: 9.996 with 0.00 gives 10,00.
  RoundDecimal(d, maxDec);
  std::string digits;
  // At least minInt integer digits, padded with leading zeros by DigitAt; zero uses minInt alone,
  // so #.## turns 0 into an empty string and 0.## into 0.
  int intDigits = std::max(d.Exponent, minInt);
  if (d.Digits.empty()) intDigits = minInt;
  for (int pos = intDigits - 1; pos >= 0; --pos) {
    digits += DigitAt(d, pos);
    // A separator follows each digit whose place is a nonzero multiple of three: 1234567 with
    // #,##0 gives 1 234 567 with no-break spaces.
    if (group && pos > 0 && pos % 3 == 0) AppendUtf8Char(digits, fs.ThousandSeparator);
  }
  std::string frac;
  for (int k = 1; k <= maxDec; ++k) frac += DigitAt(d, -k);
  while (static_cast<int>(frac.size()) > minDec && frac.back() == '0') frac.pop_back();
  std::string out;
  // No minus for a value that rounded to zero, so -0.001 with 0.00 prints 0,00.
  if (d.Negative && !d.Digits.empty() && !negSection) out += '-';
  out += prefix + digits;
  if (!frac.empty()) {
    AppendUtf8Char(out, fs.DecimalSeparator);
    out += frac;
  }
  out += suffix;
  return out;
}

std::optional<double> TryStrToFloat(std::string_view s) {
  s = TrimView(s);
  // Both '.' and the separator from the settings mark the point; the text is rebuilt in norm with
  // '.' for from_chars, which ignores the locale.
  const std::string dec = Utf8Of(FormatSettings().DecimalSeparator);
  std::string norm;
  bool neg = false;
  size_t i = 0;
  // The sign is taken off and applied at the end, since from_chars does not accept a leading '+'.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  int mantDigits = 0;
  bool point = false, expo = false;
  while (i < s.size()) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      norm += c;
      if (!expo) ++mantDigits;
      ++i;
    } else if (!point && !expo && (c == '.' || s.substr(i, dec.size()) == dec)) {
      // Only one point is allowed, and only before the exponent.
      norm += '.';
      point = true;
      i += c == '.' ? 1 : dec.size();
    } else if (!expo && (c == 'e' || c == 'E') && mantDigits > 0) {
      // An exponent needs mantissa digits before it and a digit right after its optional sign:
      // 1,5e3 becomes 1.5e3, which is 1500, while e5 and 1e are refused.
      expo = true;
      norm += 'e';
      ++i;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) norm += s[i++];
      if (i >= s.size() || s[i] < '0' || s[i] > '9') return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  // A lone sign or point is not a number.
  if (mantDigits == 0) return std::nullopt;
  double v = 0;
  auto res = std::from_chars(norm.data(), norm.data() + norm.size(), v);
  // Out-of-range values and anything from_chars leaves unread give nullopt.
  if (res.ec != std::errc() || res.ptr != norm.data() + norm.size()) return std::nullopt;
  return neg ? -v : v;
}

double StrToFloat(std::string_view s) {
  if (auto v = TryStrToFloat(s)) return *v;
  throw Exception(ConvertError(s, "неверное значение числа с плавающей точкой"));
}

double StrToFloatDef(std::string_view s, double def) { return TryStrToFloat(s).value_or(def); }

std::optional<int64_t> TryStrToInt(std::string_view s) {
  s = TrimView(s);
  // from_chars accepts '-' but not '+', so a leading '+' is removed here, and +-5 is refused
  // because after the strip it would read as -5.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), v);
  // Values outside int64_t and trailing characters give nullopt.
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

int64_t StrToIntDef(std::string_view s, int64_t def) { return TryStrToInt(s).value_or(def); }

std::string IntToStr(int64_t v) { return std::to_string(v); }

}  // namespace zv
