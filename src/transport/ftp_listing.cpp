/*
 * Turns the lines of FTP folder listings into TFtpListEntry values: MLSD fact lines, and Unix "ls
 * -l" or DOS/IIS style lines, between which ParseListLine chooses by the first character. Tokens
 * splits a line on blanks and tabs and keeps where each token ends, so the name can be cut from
 * the raw line with its own inner blanks intact. Dates are collected as TFtpFileTime and attached
 * only when ValidTime accepts them. FtpFT2DT turns them into TDateTime at two-second precision.
 * IsPlainFileName and PrintableName check and display names that came from the server.
 */
#include "transport/ftp_listing.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <vector>

namespace zv {

namespace {

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Digits only, no sign, no overflow past int64.
std::optional<int64_t> ParseSize(std::string_view s) {
  // At most 18 digits keeps the value below 10^18, well under the int64 maximum, so the loop
  // cannot overflow.
  if (!AllDigits(s) || s.size() > 18) return std::nullopt;
  int64_t v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// No checks: callers pass only text that AllDigits (or a fixed-width digit test) has already
// accepted.
int ParseInt(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool EqualsAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// Month number 1..12 for an English three-letter abbreviation, letter case ignored; 0 when it is
// none.
int MonthOf(std::string_view s) {
  static constexpr std::array<std::string_view, 12> names = {
      "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  for (size_t i = 0; i < names.size(); ++i)
    if (EqualsAscii(s, names[i])) return static_cast<int>(i) + 1;
  return 0;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1..12; ValidTime checks Month before it gets here, so the array index stays in
  // range.
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

bool ValidTime(const TFtpFileTime& t) {
  return t.Month >= 1 && t.Month <= 12 && t.Day >= 1 && t.Year >= 1 &&
         t.Day <= DaysInMonth(t.Year, t.Month) && t.Hour >= 0 && t.Hour < 24 &&
         t.Minute >= 0 && t.Minute < 60 && t.Second >= 0 && t.Second < 60;
}

struct Token {
  std::string_view Text;
  size_t End;  // position just after the token in the line
};

std::vector<Token> Tokens(std::string_view line) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back({line.substr(start, i - start), i});
  }
  return out;
}

// "20230913080507" or "20230913080507.123".
std::optional<TFtpFileTime> ParseMlsdTime(std::string_view v) {
  // Only the first 14 digits are read and any fraction is ignored, e.g. "20230913080507.123" gives
  // 2023-09-13 08:05:07.
  if (v.size() < 14 || !AllDigits(v.substr(0, 14))) return std::nullopt;
  TFtpFileTime t{ParseInt(v.substr(0, 4)), ParseInt(v.substr(4, 2)), ParseInt(v.substr(6, 2)),
                 ParseInt(v.substr(8, 2)),  ParseInt(v.substr(10, 2)), ParseInt(v.substr(12, 2))};
  if (!ValidTime(t)) return std::nullopt;
  return t;
}

// "HH:MM" -> hour, minute.
bool ParseClock(std::string_view s, int& h, int& m) {
  size_t colon = s.find(':');
  // The colon must sit at position 1 or 2 with exactly two characters after it: "8:05" and "08:05"
  // pass, "108:05" and "8:5" fail. The values are range-checked later by ValidTime.
  if (colon == std::string_view::npos || colon == 0 || colon > 2 || s.size() != colon + 3) return false;
  if (!AllDigits(s.substr(0, colon)) || !AllDigits(s.substr(colon + 1))) return false;
  h = ParseInt(s.substr(0, colon));
  m = ParseInt(s.substr(colon + 1));
  return true;
}

std::optional<TFtpListEntry> ParseUnixLine(std::string_view line, TDateTime now) {
  std::vector<Token> tk = Tokens(line);
  if (tk.size() < 5) return std::nullopt;
  std::string_view perms = tk[0].Text;
  // The mode column needs at least 10 characters and a type letter among "-dlps".
  if (perms.size() < 10 || std::string_view("-dlps").find(perms[0]) == std::string_view::npos)
    return std::nullopt;
  // Owner and group columns vary between servers; the date is the anchor.
  for (size_t i = 2; i + 2 < tk.size(); ++i) {
    int month = MonthOf(tk[i].Text);
    if (!month || !AllDigits(tk[i + 1].Text) || tk[i + 1].Text.size() > 2) continue;
    auto size = ParseSize(tk[i - 1].Text);
    if (!size) continue;
    TFtpFileTime t;
    t.Month = month;
    t.Day = ParseInt(tk[i + 1].Text);
    std::string_view yt = tk[i + 2].Text;
    if (yt.size() == 4 && AllDigits(yt)) {
      t.Year = ParseInt(yt);
    } else if (ParseClock(yt, t.Hour, t.Minute)) {
      // The year is left out for recent entries: take the latest year in
      // which the date is not in the future (a day of slack for time zones).
      TDateTimeParts n = DecodeDateTime(now);
      t.Year = n.Year;
      // With now = 2023-09-13, "Dec 24 08:05" gives 2022 because 12 > 9, while "Sep 14" stays 2023
      // because 14 is not more than 13 + 1.
      if (t.Month > n.Month || (t.Month == n.Month && t.Day > n.Day + 1)) --t.Year;
    } else {
      continue;
    }
    // Any further blanks after the first become part of the name.
    size_t nameStart = tk[i + 2].End + 1;  // exactly one blank before the name
    if (nameStart >= line.size()) return std::nullopt;
    TFtpListEntry e;
    e.Name = std::string(line.substr(nameStart));
    // A symbolic link is listed as "name -> target"; only the name is kept.
    if (perms[0] == 'l') {
      size_t arrow = e.Name.find(" -> ");
      if (arrow != std::string::npos) e.Name.resize(arrow);
    }
    e.Size = *size;
    e.HasSize = true;
    e.IsDir = perms[0] == 'd';
    // An impossible date such as Feb 30 leaves Time unset, but the entry is still returned.
    if (ValidTime(t)) e.Time = t;
    return e;
  }
  return std::nullopt;
}

// "09-13-23  08:05AM       <DIR>          folder", "09-13-2023  20:05  1234 name".
std::optional<TFtpListEntry> ParseDosLine(std::string_view line) {
  std::vector<Token> tk = Tokens(line);
  if (tk.size() < 4) return std::nullopt;
  std::string_view d = tk[0].Text;
  if (d.size() != 8 && d.size() != 10) return std::nullopt;
  // The separator must be '-' or '/' at positions 2 and 5, as in "09-13-23" (8 characters) or
  // "09/13/2023" (10 characters).
  char sep = d[2];
  if ((sep != '-' && sep != '/') || d[5] != sep) return std::nullopt;
  if (!AllDigits(d.substr(0, 2)) || !AllDigits(d.substr(3, 2)) || !AllDigits(d.substr(6)))
    return std::nullopt;
  TFtpFileTime t;
  t.Month = ParseInt(d.substr(0, 2));
  t.Day = ParseInt(d.substr(3, 2));
  t.Year = ParseInt(d.substr(6));
  // Two-digit years: 23 becomes 2023, 85 becomes 1985.
  if (d.size() == 8) t.Year += t.Year < 70 ? 2000 : 1900;

  std::string_view clock = tk[1].Text;
  size_t next = 2;
  std::string_view ampm;
  // Handles both "08:05AM" and "08:05 AM". Reading tk[2] is in bounds because at least 4 tokens
  // were required.
  if (clock.size() > 2 && (EqualsAscii(clock.substr(clock.size() - 2), "am") ||
                           EqualsAscii(clock.substr(clock.size() - 2), "pm"))) {
    ampm = clock.substr(clock.size() - 2);
    clock = clock.substr(0, clock.size() - 2);
  } else if (EqualsAscii(tk[2].Text, "am") || EqualsAscii(tk[2].Text, "pm")) {
    ampm = tk[2].Text;
    next = 3;
  }
  if (!ParseClock(clock, t.Hour, t.Minute)) return std::nullopt;
  if (!ampm.empty()) {
    if (t.Hour < 1 || t.Hour > 12) return std::nullopt;
    bool pm = Lower(ampm[0]) == 'p';
    // 12AM becomes 0, 12PM stays 12, 8PM becomes 20.
    t.Hour = t.Hour % 12 + (pm ? 12 : 0);
  }
  // After the clock there must be a size or "<DIR>" token and at least one more token for the
  // name.
  if (next + 1 >= tk.size()) return std::nullopt;

  TFtpListEntry e;
  if (EqualsAscii(tk[next].Text, "<dir>")) {
    e.IsDir = true;
  } else {
    auto size = ParseSize(tk[next].Text);
    if (!size) return std::nullopt;
    e.Size = *size;
    e.HasSize = true;
  }
  // The name may start with blanks of its own only in theory; IIS pads the
  // size column, so everything after the padding is the name.
  size_t nameStart = tk[next].End;
  while (nameStart < line.size() && line[nameStart] == ' ') ++nameStart;
  e.Name = std::string(line.substr(nameStart));
  if (e.Name.empty()) return std::nullopt;
  if (ValidTime(t)) e.Time = t;
  return e;
}

}  // namespace

// Years outside 1980..2107 and invalid times give 0. Odd seconds are rounded down, so 08:05:07 is
// stored as 08:05:06.
TDateTime FtpFT2DT(const TFtpFileTime& ft) {
  if (!ValidTime(ft) || ft.Year < 1980 || ft.Year > 2107) return 0;
  return EncodeDateTime(ft.Year, ft.Month, ft.Day, ft.Hour, ft.Minute, ft.Second - ft.Second % 2);
}

// The facts and the name are split at the first blank, as in
// "type=file;size=1234;modify=20230913080507; a.txt". Facts are split at ';' and any fact without
// '=' is skipped.
std::optional<TFtpListEntry> ParseMlsdLine(std::string_view line) {
  size_t space = line.find(' ');
  if (space == std::string_view::npos || space + 1 >= line.size()) return std::nullopt;
  std::string_view facts = line.substr(0, space);
  TFtpListEntry e;
  e.Name = std::string(line.substr(space + 1));
  bool haveSize = false;
  size_t pos = 0;
  while (pos < facts.size()) {
    size_t semi = facts.find(';', pos);
    if (semi == std::string_view::npos) semi = facts.size();
    std::string_view fact = facts.substr(pos, semi - pos);
    pos = semi + 1;
    size_t eq = fact.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = fact.substr(0, eq), value = fact.substr(eq + 1);
    if (EqualsAscii(key, "type")) {
      // The "cdir" and "pdir" entries are dropped entirely.
      if (EqualsAscii(value, "cdir") || EqualsAscii(value, "pdir")) return std::nullopt;
      e.IsDir = EqualsAscii(value, "dir");
    } else if (EqualsAscii(key, "size") || (EqualsAscii(key, "sizd") && !haveSize)) {
      if (auto s = ParseSize(value)) {
        e.Size = *s;
        haveSize = EqualsAscii(key, "size");
      }
    } else if (EqualsAscii(key, "modify")) {
      // A later or invalid "modify" fact overwrites an earlier one; an invalid value clears Time.
      e.Time = ParseMlsdTime(value);
    }
  }
  e.HasSize = haveSize;
  return e;
}

std::optional<TFtpListEntry> ParseListLine(std::string_view line, TDateTime now) {
  if (line.empty()) return std::nullopt;
  // A leading digit selects the DOS format; any other line is tried as Unix.
  if (line[0] >= '0' && line[0] <= '9') return ParseDosLine(line);
  return ParseUnixLine(line, now);
}

// Accepts only a single name component: empty, ".", "..", control characters and either slash are
// rejected.
bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  return true;
}

// Control bytes are shown as \xNN, e.g. byte 0x0A becomes "\x0A"; all other bytes are copied
// unchanged.
std::string PrintableName(std::string_view name) {
  std::string out;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace zv
