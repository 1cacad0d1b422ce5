/*
 * Checks the text helpers: UTF-8 to and from Windows-1251 and CP866, UTF-8 validation, decoding
 * text files by byte order mark, and case-insensitive comparison, search and wildcard matching for
 * Latin and Cyrillic. It also covers trimming, splitting and replacing. Conversions are checked
 * both ways on fixed pairs and by a round trip of every byte value.
 */
#include "common/text.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

// Each of the 256 byte values once, in order, for round trips through UTF-8.
std::string AllBytes() {
  std::string s;
  for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
  return s;
}

TEST(EncodingTest, Windows1251BothWays) {
  const std::pair<std::string, std::string> cases[] = {
      {"Привет Ёё", "\xCF\xF0\xE8\xE2\xE5\xF2 \xA8\xB8"},
      {"№ 5 €", "\xB9 5 \x88"},
      {"plain ASCII", "plain ASCII"},
      {"", ""},
  };
  for (const auto& [utf8, ansi] : cases) {
    EXPECT_EQ(Utf8ToCp1251(utf8), ansi) << utf8;
    EXPECT_EQ(Cp1251ToUtf8(ansi), utf8) << utf8;
  }
  // Each character the code page lacks becomes one "?".
  EXPECT_EQ(Utf8ToCp1251("日本 ok"), "?? ok");
  // Every byte value must come back unchanged, so no two bytes may share a character.
  EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(AllBytes())), AllBytes());
}

TEST(EncodingTest, Cp866BothWays) {
  EXPECT_EQ(Utf8ToCp866("Привет Ёё"), "\x8F\xE0\xA8\xA2\xA5\xE2 \xF0\xF1");
  EXPECT_EQ(Cp866ToUtf8("\x8F\xE0\xA8\xA2\xA5\xE2 \xF0\xF1"), "Привет Ёё");
  EXPECT_EQ(Utf8ToCp866("€"), "?");
  EXPECT_EQ(Utf8ToCp866(Cp866ToUtf8(AllBytes())), AllBytes());
}

TEST(EncodingTest, Utf8Validity) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"abc", true},
      {"Привет", true},
      {"\xF0\x9F\x98\x80", true},   // outside the basic plane
      {"\xEF\xBF\xBD", true},       // a real replacement character
      {"\xCF\xF0\xE8", false},      // Windows-1251 Cyrillic
      {"\xC0\x80", false},          // overlong
      {"\xE2\x82", false},          // cut short
      {"a\x80" "b", false},         // stray continuation byte
      {"\xFE\xAB\xBB", false},      // Windows-1251 "ю«»": 0xF8..0xFF start no sequence
      {"\xF8\x88\x80\x80", false},
  };
  for (const auto& [bytes, valid] : cases) EXPECT_EQ(IsValidUtf8(bytes), valid) << bytes;
  EXPECT_TRUE(FitsCp1251("Привет № «ok»"));
  EXPECT_FALSE(FitsCp1251("日本"));
  EXPECT_FALSE(FitsCp1251("\xF0\x9F\x98\x80"));
}

TEST(EncodingTest, TextFilesByByteOrderMark) {
  using namespace std::string_literals;
  const std::pair<std::string, std::string> cases[] = {
      {"\xEF\xBB\xBFПривет"s, "Привет"},
      {"\xFF\xFE\x1F\x04" "a\x00"s, "Пa"},        // UTF-16 LE
      {"\xFE\xFF\x04\x1F\x00" "a"s, "Пa"},        // UTF-16 BE
      {"\xFF\xFE\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80"},  // surrogate pair
      {"\xCF\xF0\xE8\xE2\xE5\xF2"s, "Привет"},    // no mark: Windows-1251
  };
  // A UTF-8 mark is dropped, UTF-16 in either byte order becomes UTF-8 with surrogate pairs
  // joined, and unmarked text is read as Windows-1251.
  for (const auto& [bytes, text] : cases) EXPECT_EQ(DecodeTextFile(bytes), text);
}

TEST(EncodingTest, CodePoints) {
  const std::string s = "Aё€😀";
  const std::u32string u = Utf8ToU32(s);
  EXPECT_EQ(u, (std::u32string{U'A', U'ё', U'€', U'\U0001F600'}));
  EXPECT_EQ(U32ToUtf8(u), s);
  std::string out;
  AppendUtf8(out, U'Я');
  EXPECT_EQ(out, "Я");
}

TEST(LetterCaseTest, LatinAndCyrillicIncludingYo) {
  EXPECT_EQ(UpperCase("привет, ёлка! abc №1"), "ПРИВЕТ, ЁЛКА! ABC №1");
  EXPECT_EQ(LowerCase("ПРИВЕТ, ЁЛКА! ABC"), "привет, ёлка! abc");
  const std::tuple<const char*, const char*, int> cases[] = {
      {"ПРОТЕК", "протек", 0}, {"abc", "ABC", 0},  {"a", "B", -1},  {"Б", "а", 1},
      {"ab", "abc", -1},       {"", "", 0},        {"z", "а", -1},
  };
  for (const auto& [a, b, sign] : cases) {
    int c = CompareText(a, b);
    // Only the sign is compared, so any magnitude passes; "z" before "а" puts Latin letters ahead
    // of Cyrillic.
    EXPECT_EQ((c > 0) - (c < 0), sign) << a << " " << b;
    EXPECT_EQ(SameText(a, b), sign == 0) << a << " " << b;
  }
  // Е and ё are different letters, not case variants.
  EXPECT_FALSE(SameText("Е", "ё"));
  // The sought text comes first, the searched text second.
  EXPECT_TRUE(StartsText("накл", "НАКЛАДНАЯ.dbf"));
  EXPECT_FALSE(StartsText("прайс", "накл"));
  EXPECT_TRUE(EndsText(".SUP", "7001.ahn.sup"));
  EXPECT_FALSE(EndsText("long suffix", "x"));
  // The offset is in bytes: five two-byte letters and a blank make 11.
  EXPECT_EQ(PosText("ЁЛ", "новая ёлка"), std::string("новая ").size());
  EXPECT_EQ(PosText("нет", "новая ёлка"), std::string::npos);
}

TEST(TrimTest, BlanksAndControlCharacters) {
  const std::tuple<const char*, const char*, const char*, const char*> cases[] = {
      // input, Trim, TrimLeft, TrimRight
      {"  a b \t\r\n", "a b", "a b \t\r\n", "  a b"},
      {"\x01x\x1F", "x", "x\x1F", "\x01x"},
      {"\xC2\xA0x", "\xC2\xA0x", "\xC2\xA0x", "\xC2\xA0x"},  // no-break space stays
      {"   ", "", "", ""},
      {"", "", "", ""},
  };
  for (const auto& [in, both, left, right] : cases) {
    // Blanks, tabs, line ends and other control characters are trimmed; the two bytes of a
    // no-break space stay.
    EXPECT_EQ(Trim(in), both) << in;
    EXPECT_EQ(TrimLeft(in), left) << in;
    EXPECT_EQ(TrimRight(in), right) << in;
  }
}

TEST(MaskTest, WindowsWildcardsWithoutLetterCase) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"7001.ahn", "*.AHN", true},
      {"7001.ahn.SUP", "*.sup", true},
      {"Накладная.СУП", "*.суп", true},
      {"ПРАЙС_01.dbf", "прайс_??.DBF", true},
      {"прайс_1.dbf", "прайс_??.dbf", false},
      {"ёлка.txt", "Ё*", true},
      {"елка.txt", "Ё*", false},
      {"abc", "*.*", true},
      {"abc", "abc.*", true},
      {"a.b.c", "*.c", true},
      {"file.txt", "*.dbf", false},
      {"file.dbf.bak", "*.dbf", false},
      {"", "*", true},
      {"x", "", false},
      {"order_15.xml", "order_*.xml", true},
  };
  // "*" matches any run and "?" exactly one character, ignoring Cyrillic case too; "*.*" matches a
  // name without a dot, "*.dbf" misses "file.dbf.bak", and an empty mask matches nothing.
  for (const auto& [name, mask, match] : cases)
    EXPECT_EQ(MatchesMask(name, mask), match) << name << " ~ " << mask;
}

TEST(SmallHelpersTest, SplitAndReplace) {
  // SplitNonEmpty drops empty pieces, while SplitFields keeps them, so empty input is one empty
  // field.
  EXPECT_EQ(SplitNonEmpty("a##b#", '#'), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(SplitFields("a;;b", ';'), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(SplitFields("", ';'), (std::vector<std::string>{""}));
  EXPECT_TRUE(SplitNonEmpty("..", '.').empty());
  EXPECT_EQ(ReplaceAll("1,5;2,5", ",", "."), "1.5;2.5");
  // Replaced text is not searched again, so "aaa" becomes six letters rather than looping; an
  // empty pattern changes nothing.
  EXPECT_EQ(ReplaceAll("aaa", "a", "aa"), "aaaaaa");
  EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
}

}  // namespace
}  // namespace zv
