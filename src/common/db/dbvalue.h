#pragma once
// Values exchanged with the database: exact decimals and the variant value of
// parameters and fields.
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/formats.h"

namespace zv {

// Exact decimal of a NUMERIC/DECIMAL column: Unscaled / 10^Scale.
struct TBcd {
  int64_t Unscaled = 0;
  int Scale = 0;  // digits after the decimal point, 0..18

  double ToDouble() const;
  // With the process-wide decimal separator, trailing zeros of the fraction dropped ("1234,5").
  std::string ToString() const;
  // Accepts "," or "." as the decimal point; raises zv::Exception on bad text.
  static TBcd Parse(std::string_view s);
  bool operator==(const TBcd& o) const;  // by value: 1,50 == 1,5
};

enum class TVarType { Null, Boolean, Integer, Float, String, DateTime, Bcd, Bytes };

// A parameter or field value. Texts are UTF-8; Bytes are raw (binary blobs).
class TVarValue {
public:
  TVarValue() = default;
  TVarValue(std::nullptr_t) {}
  TVarValue(bool v) : FType(TVarType::Boolean), FInt(v ? 1 : 0) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  TVarValue(T v) : FType(TVarType::Integer), FInt(static_cast<int64_t>(v)) {}
  TVarValue(double v) : FType(TVarType::Float), FFloat(v) {}
  TVarValue(const char* s) : FType(TVarType::String), FStr(s) {}
  TVarValue(std::string s) : FType(TVarType::String), FStr(std::move(s)) {}
  TVarValue(std::string_view s) : FType(TVarType::String), FStr(s) {}
  TVarValue(TBcd v) : FType(TVarType::Bcd), FInt(v.Unscaled), FScale(v.Scale) {}
  static TVarValue DateTime(TDateTime dt);
  static TVarValue Bytes(std::string bytes);

  TVarType Type() const { return FType; }
  bool IsNull() const { return FType == TVarType::Null; }
  bool AsBoolean() const;
  int64_t AsInt64() const;
  double AsDouble() const;
  TDateTime AsDateTime() const;
  TBcd AsBcd() const;
  // Text form with the process-wide formats; "" for NULL.
  std::string AsString() const;
  // Raw text or bytes as stored (String and Bytes only).
  const std::string& Str() const { return FStr; }

private:
  TVarType FType = TVarType::Null;
  int64_t FInt = 0;
  double FFloat = 0;
  int FScale = 0;
  std::string FStr;
};

}  // namespace zv
