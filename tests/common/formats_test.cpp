/*
 * Checks date, time and number text against the Russian settings that are in place before main: a
 * decimal comma, a no-break space for thousands and dots in dates. Dates are day counts from 30
 * December 1899, with the time of day as the fraction. The tests pin exact serial numbers,
 * millisecond rounding, pattern formatting, and the parsing of good and bad text. The clock test
 * swaps the time source with SetClock and must restore it with nullptr, so that no later test runs
 * on a fake clock.
 */
#include "common/formats.h"

#include <gtest/gtest.h>

#include "common/errors.h"

namespace zv {
namespace {

// UTF-8 bytes of U+00A0, the thousand separator as it appears in formatted text.
const std::string kNbsp = "\xC2\xA0";

// The "/" in ShortDateFormat stands for DateSeparator, which is why formatted dates show dots.
TEST(FormatSettingsTest, RussianValuesAreInPlaceBeforeMain) {
  const TFormatSettings& fs = FormatSettings();
  EXPECT_EQ(fs.DecimalSeparator, U',');
  EXPECT_EQ(fs.ThousandSeparator, U'\u00A0');
  EXPECT_EQ(fs.DateSeparator, U'.');
  EXPECT_EQ(fs.TimeSeparator, U':');
  EXPECT_EQ(fs.ShortDateFormat, "dd/MM/yyyy");
  EXPECT_EQ(fs.ShortTimeFormat, "h:mm");
  EXPECT_EQ(fs.LongTimeFormat, "h:mm:ss");
}

// 13 September 2023 lies 45182 days after day zero, and noon adds 0.5. 29 February 2024 comes 169
// days later (17+31+30+31+31+29), giving 45351. An invalid date and hour 24 raise.
TEST(CalendarTest, SerialNumbersCountFrom30December1899) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDate(2023, 9, 13), 45182.0);
  EXPECT_EQ(EncodeDate(2024, 2, 29), 45351.0);
  EXPECT_EQ(EncodeDateTime(2023, 9, 13, 12, 0, 0), 45182.5);
  EXPECT_THROW(EncodeDate(2023, 2, 29), Exception);
  EXPECT_THROW(EncodeTime(24, 0, 0), Exception);
}

// Decoding rounds to the nearest millisecond, so floating error does not turn .999 into a lower
// value. One more second lands exactly on the next year's midnight.
TEST(CalendarTest, DecodeRoundsToTheMillisecond) {
  TDateTime dt = EncodeDateTime(2023, 12, 31, 23, 59, 59, 999);
  TDateTimeParts p = DecodeDateTime(dt);
  EXPECT_EQ(p.Year, 2023);
  EXPECT_EQ(p.Month, 12);
  EXPECT_EQ(p.Day, 31);
  EXPECT_EQ(p.Hour, 23);
  EXPECT_EQ(p.Minute, 59);
  EXPECT_EQ(p.Second, 59);
  EXPECT_EQ(p.MSec, 999);
  // One second more is the next year at midnight.
  TDateTime next = IncSecond(EncodeDateTime(2023, 12, 31, 23, 59, 59), 1);
  EXPECT_EQ(next, EncodeDate(2024, 1, 1));
  EXPECT_EQ(DateOf(dt), EncodeDate(2023, 12, 31));
  EXPECT_EQ(IncDay(EncodeDate(2024, 2, 28), 1), EncodeDate(2024, 2, 29));
}

// 1e-9 day is about 0.09 ms and compares as equal, while one second, about 1.16e-5 day, is far
// enough apart to order.
TEST(CalendarTest, CompareDateTimeIgnoresFloatingNoise) {
  TDateTime a = EncodeDateTime(2023, 9, 13, 8, 5, 7);
  EXPECT_EQ(CompareDateTime(a, a + 1e-9), 0);
  EXPECT_EQ(CompareDateTime(a, IncSecond(a, 1)), -1);
  EXPECT_EQ(CompareDateTime(IncSecond(a, 1), a), 1);
}

TEST(CalendarTest, UnixTimeRoundTripsThroughLocalTime) {
  for (std::time_t t : {std::time_t(0), std::time_t(1694592307), std::time_t(1711846800)})
    EXPECT_EQ(DateTimeToUnix(UnixToDateTime(t)), t) << t;
}

// The lambda captures fake by reference, so changing fake moves the clock without registering it
// again. Two seconds past 23:59:59 makes Today the next day.
TEST(ClockTest, ReplacedClockSimulatesAChangeOfDay) {
  TDateTime fake = EncodeDateTime(2023, 9, 13, 23, 59, 59);
  SetClock([&] { return fake; });
  EXPECT_EQ(Now(), fake);
  EXPECT_EQ(Today(), EncodeDate(2023, 9, 13));
  fake = IncSecond(fake, 2);
  EXPECT_EQ(Today(), EncodeDate(2023, 9, 14));
  SetClock(nullptr);
  EXPECT_GT(Now(), EncodeDate(2020, 1, 1));
}

struct DateTextCase {
  TDateTime Value;
  const char* Text;
};

// Midnight prints the date alone. Hours have no leading zero, while minutes and seconds do.
TEST(DateTextTest, DateTimeToStrWritesTheRussianForm) {
  const DateTextCase cases[] = {
      {EncodeDateTime(2023, 9, 13, 8, 5, 0), "13.09.2023 8:05:00"},
      {EncodeDateTime(2023, 9, 13, 0, 0, 0), "13.09.2023"},
      {EncodeDateTime(2023, 1, 2, 23, 59, 59), "02.01.2023 23:59:59"},
      {EncodeDateTime(2023, 1, 2, 0, 0, 1), "02.01.2023 0:00:01"},
  };
  for (const auto& c : cases) EXPECT_EQ(DateTimeToStr(c.Value), c.Text);
  TDateTime dt = EncodeDateTime(2023, 9, 13, 8, 5, 7);
  EXPECT_EQ(DateToStr(dt), "13.09.2023");
  EXPECT_EQ(TimeToStr(dt), "8:05:07");
}

// Tokens match in either case, as "YYYYMMDDHHNN" shows. "n" always means minutes and "zzz" gives
// zero-padded milliseconds. Text in either kind of quote is copied as is, and "c" and "ddddd"
// expand to the short forms from the settings.
TEST(DateTextTest, FormatDateTimePatterns) {
  const TDateTime dt = EncodeDateTime(2023, 9, 3, 8, 5, 7, 42);
  const std::pair<const char*, const char*> cases[] = {
      {"dd.mm.yyyy hh:nn:ss", "03.09.2023 08:05:07"},
      {"hh:nn:ss dd.mm.yyyy", "08:05:07 03.09.2023"},
      {"YYYYMMDDHHNN", "202309030805"},
      {"ddmmyyyyhhnn", "030920230805"},
      {"yyyy_mm_dd", "2023_09_03"},
      {"yyyy-mm-dd", "2023-09-03"},
      {"d/m/yy", "3.9.23"},
      {"h:mm", "8:05"},         // "mm" after hours means minutes
      {"hh:mm:ss.zzz", "08:05:07.042"},
      {"'at' h \"o'clock\"", "at 8 o'clock"},
      {"c", "03.09.2023 8:05:07"},
      {"ddddd", "03.09.2023"},
  };
  for (const auto& [pattern, text] : cases) EXPECT_EQ(FormatDateTime(pattern, dt), text) << pattern;
}

// Parsing trims spaces and accepts one- or two-digit days and months, "23" as the year 2023,
// optional seconds, and a time alone. Text written by DateTimeToStr reads back to exactly the same
// value.
TEST(DateTextTest, ParsingAcceptsWhatFormattingWrites) {
  const std::pair<const char*, TDateTime> cases[] = {
      {"13.09.2023", EncodeDate(2023, 9, 13)},
      {"13.09.2023 8:05", EncodeDateTime(2023, 9, 13, 8, 5, 0)},
      {"13.09.2023 08:05:07", EncodeDateTime(2023, 9, 13, 8, 5, 7)},
      {" 3.9.2023 23:59:59 ", EncodeDateTime(2023, 9, 3, 23, 59, 59)},
      {"13.09.23", EncodeDate(2023, 9, 13)},
      {"8:05:07", EncodeTime(8, 5, 7)},
  };
  for (const auto& [text, value] : cases) {
    auto v = TryStrToDateTime(text);
    ASSERT_TRUE(v.has_value()) << text;
    EXPECT_EQ(CompareDateTime(*v, value), 0) << text;
  }
  for (TDateTime dt : {EncodeDateTime(2023, 9, 13, 8, 5, 0), EncodeDate(2000, 2, 29)})
    EXPECT_EQ(StrToDateTime(DateTimeToStr(dt)), dt);
}

// Out-of-range fields, a missing year, slashes, trailing text and bad times all fail. The Def
// variant then returns the given default, and StrToDateTime raises. TryStrToDate refuses text that
// carries a time.
TEST(DateTextTest, BadTextIsRejected) {
  for (const char* text : {"", "abc", "32.01.2023", "29.02.2023", "13.09", "13/09/2023",
                           "13.09.2023 25:00", "13.09.2023 8:60", "13.09.2023 x"}) {
    EXPECT_FALSE(TryStrToDateTime(text).has_value()) << text;
    EXPECT_EQ(StrToDateTimeDef(text, -1), -1) << text;
  }
  EXPECT_THROW(StrToDateTime("abc"), Exception);
  EXPECT_FALSE(TryStrToDate("13.09.2023 8:05").has_value());
}

// At most fifteen significant digits are written, so 0.1+0.2 prints "0,3" and 1/3 stops after
// fifteen threes. Exponent form starts at 1e15 and below 1e-4, and negative zero prints as "0".
TEST(NumberTextTest, FloatToStrUsesDecimalCommaAndFifteenDigits) {
  const std::pair<double, const char*> cases[] = {
      {1234.5, "1234,5"},
      {10, "10"},
      {0.1 + 0.2, "0,3"},
      {-0.5, "-0,5"},
      {0, "0"},
      {-0.0, "0"},
      {1.0 / 3, "0,333333333333333"},
      {123456789.125, "123456789,125"},
      {1e14, "100000000000000"},
      {1e15, "1E15"},
      {0.0001, "0,0001"},
      {0.00001, "1E-5"},
      {1.5e-7, "1,5E-7"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(FloatToStr(value), text) << value;
}

// Rounding is half away from zero on the decimal value, so -1.005 gives -1,01 even though its
// binary value lies just below that. A result that rounds to zero loses its minus sign. "#" drops
// unneeded digits even before the point, and trailing literal text is copied.
TEST(NumberTextTest, FormatFloatPatterns) {
  const std::tuple<const char*, double, std::string> cases[] = {
      {"0.00", 1234.5, "1234,50"},
      {"#,##0.00", 1234567.891, "1" + kNbsp + "234" + kNbsp + "567,89"},
      {"#,##0", 999, "999"},
      {"0.##", 2.5, "2,5"},
      {"0.##", 2, "2"},
      {"0.00", 0.125, "0,13"},     // half away from zero
      {"0.00", -1.005, "-1,01"},
      {"0", 2.5, "3"},
      {"000", 7, "007"},
      {"#.##", 0.5, ",5"},
      {"0.00", -0.001, "0,00"},
      {"0.00 руб", 5, "5,00 руб"},
  };
  for (const auto& [pattern, value, text] : cases)
    EXPECT_EQ(FormatFloat(pattern, value), text) << pattern << " " << value;
}

// Comma and dot are both accepted as the decimal separator, and outer spaces are trimmed. Inner
// spaces, repeated separators, a bare separator, nan, inf and incomplete exponents are rejected.
// FloatToStr output reads back to the same value.
TEST(NumberTextTest, ParsingFloats) {
  const std::pair<const char*, double> good[] = {
      {"1234,5", 1234.5}, {"1234.5", 1234.5}, {" 12 ", 12}, {"-3,25", -3.25},
      {"+7", 7},          {"1e3", 1000},      {",5", 0.5},  {"5,", 5},
  };
  for (const auto& [text, value] : good) {
    auto v = TryStrToFloat(text);
    ASSERT_TRUE(v.has_value()) << text;
    EXPECT_DOUBLE_EQ(*v, value) << text;
  }
  for (const char* text : {"", ",", "abc", "1,2,3", "1 234", "1e", "nan", "inf", "--1", "1.2.3"}) {
    EXPECT_FALSE(TryStrToFloat(text).has_value()) << text;
  }
  EXPECT_EQ(StrToFloatDef("x", 4.5), 4.5);
  EXPECT_THROW(StrToFloat("x"), Exception);
  EXPECT_EQ(StrToFloat(FloatToStr(1234.5)), 1234.5);
}

// Only plain decimal text with one optional sign that fits in int64 is accepted; overflow,
// fractions and a hex prefix fail.
TEST(NumberTextTest, ParsingIntegers) {
  const std::pair<const char*, int64_t> good[] = {
      {"42", 42}, {" -7 ", -7}, {"+5", 5}, {"9223372036854775807", INT64_MAX}};
  for (const auto& [text, value] : good) EXPECT_EQ(TryStrToInt(text), value) << text;
  for (const char* text : {"", "4.2", "+-5", "12a", "99999999999999999999", "0x10"})
    EXPECT_FALSE(TryStrToInt(text).has_value()) << text;
  EXPECT_EQ(StrToIntDef("abc", -1), -1);
  EXPECT_EQ(IntToStr(-15), "-15");
}

}  // namespace
}  // namespace zv
