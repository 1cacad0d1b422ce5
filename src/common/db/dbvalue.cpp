/*
 * Converts between the variant value of parameters and fields and plain C++ types, and gives TBcd
 * its double and text forms. Each As* accessor of TVarValue switches on the stored type: numbers
 * come from FInt or FFloat, a Bcd value is rebuilt from FInt and FScale, and String or Bytes text
 * is trimmed and parsed, with RaiseConvert throwing zv::Exception when it does not parse. Text
 * output and TBcd::Parse use the process-wide decimal separator.
 */
#include "common/db/dbvalue.h"

#include <cmath>
#include <limits>

#include "common/errors.h"
#include "common/text.h"

namespace zv {

namespace {

// Plain repeated multiplication; n of 0 or below gives 1. With Scale kept to 0..18 the result fits
// int64_t.
int64_t Pow10(int n) {
  int64_t r = 1;
  for (int i = 0; i < n; ++i) r *= 10;
  return r;
}

// The message quotes the offending text, followed by the caller's description of the kind of value
// expected; never returns.
[[noreturn]] void RaiseConvert(std::string_view text, std::string_view what) {
  throw Exception("'" + std::string(text) + "' не является " + std::string(what));
}

}  // namespace

double TBcd::ToDouble() const {
  return static_cast<double>(Unscaled) / static_cast<double>(Pow10(Scale));
}

// Example: Unscaled -5, Scale 3 gives digits "5", padded to "0005", integer part "0", fraction
// "005", so "-0,005" with a comma separator; Unscaled 12340, Scale 1 gives "1234" because the
// fraction "0" is dropped.
std::string TBcd::ToString() const {
  // Unsigned arithmetic keeps INT64_MIN printable.
  uint64_t mag = Unscaled < 0 ? 0 - static_cast<uint64_t>(Unscaled) : static_cast<uint64_t>(Unscaled);
  std::string digits = std::to_string(mag);
  if (Scale > 0 && static_cast<int>(digits.size()) <= Scale)
    digits.insert(0, Scale - digits.size() + 1, '0');
  std::string intPart = digits.substr(0, digits.size() - Scale);
  std::string frac = digits.substr(digits.size() - Scale);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  std::string r = Unscaled < 0 ? "-" : "";
  r += intPart;
  if (!frac.empty()) {
    AppendUtf8(r, FormatSettings().DecimalSeparator);
    r += frac;
  }
  return r;
}

// Accepts an optional sign, digits and at most one decimal point, written as '.', ',' or the
// configured separator; any other character, inner spaces and a second point included, raises.
// Example: "-12,50" gives magnitude 1250, Scale 2, Unscaled -1250, with the trailing zero kept in
// the scale.
TBcd TBcd::Parse(std::string_view s) {
  std::string t = Trim(s);
  TBcd r;
  size_t i = 0;
  bool neg = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) neg = t[i++] == '-';
  bool point = false, digit = false;
  uint64_t mag = 0;
  std::string sep;
  AppendUtf8(sep, FormatSettings().DecimalSeparator);
  while (i < t.size()) {
    char c = t[i];
    if (c >= '0' && c <= '9') {
      // Checked before the digit is added, so mag cannot wrap and at most 18 fractional digits are
      // accepted.
      if (mag > (std::numeric_limits<uint64_t>::max() - 9) / 10 || r.Scale >= 18)
        RaiseConvert(t, "числом");
      mag = mag * 10 + (c - '0');
      if (point) ++r.Scale;
      digit = true;
      ++i;
    } else if (!point && (c == '.' || c == ',' || t.compare(i, sep.size(), sep) == 0)) {
      point = true;
      i += (c == '.' || c == ',') ? 1 : sep.size();
    } else {
      RaiseConvert(t, "числом");
    }
  }
  // Text with no digit ("", "-", ",") raises, and so does a magnitude beyond int64_t's positive
  // range, for either sign.
  if (!digit || mag > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    RaiseConvert(t, "числом");
  r.Unscaled = neg ? -static_cast<int64_t>(mag) : static_cast<int64_t>(mag);
  return r;
}

bool TBcd::operator==(const TBcd& o) const {
  // Compare at the larger scale; values of one column never overflow here.
  int s = std::max(Scale, o.Scale);
  // Example: 1,50 (150, 2) against 1,5 (15, 1): s is 2, and 150 * 1 equals 15 * 10.
  return Unscaled * Pow10(s - Scale) == o.Unscaled * Pow10(s - o.Scale);
}

TVarValue TVarValue::DateTime(TDateTime dt) {
  TVarValue v;
  v.FType = TVarType::DateTime;
  v.FFloat = dt;
  return v;
}

TVarValue TVarValue::Bytes(std::string bytes) {
  TVarValue v;
  v.FType = TVarType::Bytes;
  v.FStr = std::move(bytes);
  return v;
}

// Text is compared upper case after trimming, so " true " and "t" are true; any other text raises.
// Numbers are true when non-zero.
bool TVarValue::AsBoolean() const {
  switch (FType) {
    case TVarType::Null: return false;
    case TVarType::Boolean:
    case TVarType::Integer:
    case TVarType::Bcd: return FInt != 0;
    case TVarType::Float:
    case TVarType::DateTime: return FFloat != 0;
    case TVarType::String:
    case TVarType::Bytes: {
      std::string u = UpperCase(Trim(FStr));
      if (u == "TRUE" || u == "T" || u == "1") return true;
      if (u == "FALSE" || u == "F" || u == "0") return false;
      RaiseConvert(FStr, "логическим значением");
    }
  }
  return false;
}

int64_t TVarValue::AsInt64() const {
  switch (FType) {
    case TVarType::Null: return 0;
    case TVarType::Boolean:
    case TVarType::Integer: return FInt;
    // llround rounds the nearest whole number, halves away from zero, so 2,5 gives 3.
    case TVarType::Bcd: return std::llround(AsBcd().ToDouble());
    case TVarType::Float: return std::llround(FFloat);
    // Truncation toward zero drops the time of day.
    case TVarType::DateTime: return static_cast<int64_t>(FFloat);
    case TVarType::String:
    case TVarType::Bytes:
      if (auto v = TryStrToInt(Trim(FStr))) return *v;
      RaiseConvert(FStr, "целым числом");
  }
  return 0;
}

double TVarValue::AsDouble() const {
  switch (FType) {
    case TVarType::Null: return 0;
    case TVarType::Boolean:
    case TVarType::Integer: return static_cast<double>(FInt);
    case TVarType::Bcd: return AsBcd().ToDouble();
    case TVarType::Float:
    case TVarType::DateTime: return FFloat;
    case TVarType::String:
    case TVarType::Bytes:
      if (auto v = TryStrToFloat(Trim(FStr))) return *v;
      RaiseConvert(FStr, "числом");
  }
  return 0;
}

TDateTime TVarValue::AsDateTime() const {
  switch (FType) {
    case TVarType::Null: return 0;
    case TVarType::String:
    case TVarType::Bytes:
      if (auto v = TryStrToDateTime(Trim(FStr))) return *v;
      RaiseConvert(FStr, "датой");
    // Numbers go through AsDouble, so Integer 2 becomes TDateTime 2.0; RaiseConvert above never
    // returns, so text does not fall through to here.
    default: return AsDouble();
  }
}

TBcd TVarValue::AsBcd() const {
  switch (FType) {
    case TVarType::Null: return {};
    case TVarType::Bcd: return {FInt, FScale};
    case TVarType::Boolean:
    case TVarType::Integer: return {FInt, 0};
    case TVarType::String:
    case TVarType::Bytes: return TBcd::Parse(FStr);
    // Float and DateTime go through their text form, so the result is limited to what Parse
    // accepts.
    default: return TBcd::Parse(FloatToStr(AsDouble()));
  }
}

std::string TVarValue::AsString() const {
  switch (FType) {
    case TVarType::Null: return {};
    // These spellings are read back by AsBoolean.
    case TVarType::Boolean: return FInt ? "True" : "False";
    case TVarType::Integer: return IntToStr(FInt);
    case TVarType::Float: return FloatToStr(FFloat);
    case TVarType::Bcd: return AsBcd().ToString();
    case TVarType::DateTime: return DateTimeToStr(FFloat);
    case TVarType::String:
    case TVarType::Bytes: return FStr;
  }
  return {};
}

}  // namespace zv
