/*
 * Converts TMoney to and from decimal text. TryParse scans an optional sign, digits and one
 * separator into whole and fractional parts counted in ten-thousandths, and Parse turns its
 * failure into an exception. ToString prints units with the process-wide decimal separator.
 */
#include "common/money.h"

#include <limits>

#include "common/errors.h"
#include "common/formats.h"
#include "common/text.h"

namespace zv {

std::optional<TMoney> TMoney::TryParse(std::string_view text) {
  std::string s = Trim(text);
  // An empty or blank text is zero, not a failure.
  if (s.empty()) return TMoney();
  size_t i = 0;
  bool neg = false;
  // A lone sign fails below, because no digit is seen.
  if (s[i] == '+' || s[i] == '-') neg = s[i++] == '-';
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 10 - 10;
  int64_t whole = 0, frac = 0;
  int fracDigits = 0;
  bool digits = false, point = false, roundUp = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == ',' || c == '.') {
      if (point) return std::nullopt;
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    digits = true;
    if (!point) {
      // Refuses more integer digits once the whole part is above kMax / cScale, which allows at
      // most fifteen significant integer digits.
      if (whole > kMax / cScale) return std::nullopt;
      whole = whole * 10 + (c - '0');
    } else if (fracDigits < 4) {
      frac = frac * 10 + (c - '0');
      ++fracDigits;
    } else if (fracDigits == 4) {
      roundUp = c >= '5';
      ++fracDigits;
    }
  }
  if (!digits) return std::nullopt;
  // Scales short fractions: "0,5" gives frac 5, then 5000.
  for (; fracDigits < 4; ++fracDigits) frac *= 10;
  int64_t units = whole * cScale + frac + (roundUp ? 1 : 0);
  // Rounding is applied to the magnitude before the sign, which makes it half away from zero.
  return FromUnits(neg ? -units : units);
}

TMoney TMoney::Parse(std::string_view text) {
  if (auto m = TryParse(text)) return *m;
  throw Exception("\"" + std::string(text) + "\" не является денежной суммой");
}

std::string TMoney::ToString() const {
  // Negated in unsigned arithmetic, so even the most negative units have a magnitude.
  uint64_t abs = FUnits < 0 ? 0 - static_cast<uint64_t>(FUnits) : static_cast<uint64_t>(FUnits);
  std::string s = FUnits < 0 ? "-" : "";
  s += std::to_string(abs / cScale);
  uint64_t frac = abs % cScale;
  if (frac != 0) {
    std::string f = std::to_string(frac);
    // Pads to four digits before trailing zeros are cut: -2500 units give "2500", then "25", then
    // "-0,25".
    f.insert(0, 4 - f.size(), '0');
    while (f.back() == '0') f.pop_back();
    AppendUtf8(s, FormatSettings().DecimalSeparator);
    s += f;
  }
  return s;
}

}  // namespace zv
