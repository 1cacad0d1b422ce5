#pragma once
// Money amounts in fixed point with four decimals (ten-thousandths), as the
// back office keeps them: sums of prices and taxes never pick up the
// rounding noise of binary floating point.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zv {

class TMoney {
public:
  static constexpr int64_t cScale = 10000;

  constexpr TMoney() = default;
  static constexpr TMoney FromUnits(int64_t units) {
    TMoney m;
    m.FUnits = units;
    return m;
  }
  // A decimal text with "," or "." as the separator, optional sign, blanks
  // around it ignored; digits beyond the fourth decimal are rounded half away
  // from zero. An empty text is zero. Raises zv::Exception for anything else.
  static TMoney Parse(std::string_view text);
  static std::optional<TMoney> TryParse(std::string_view text);

  constexpr int64_t Units() const { return FUnits; }
  constexpr bool IsZero() const { return FUnits == 0; }

  constexpr TMoney operator+(TMoney other) const { return FromUnits(FUnits + other.FUnits); }
  constexpr TMoney& operator+=(TMoney other) {
    FUnits += other.FUnits;
    return *this;
  }
  constexpr auto operator<=>(const TMoney&) const = default;

  // General number form of the program: the process-wide decimal separator,
  // no trailing zeros, no separator for whole amounts ("12,5", "3", "-0,25").
  std::string ToString() const;

private:
  int64_t FUnits = 0;
};

}  // namespace zv
