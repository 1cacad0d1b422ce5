/*
 * Converts between UTF-8, the program's internal text form, and the single-byte code pages
 * Windows-1251 and 866. Each page has a forward table, and a reverse hash map is built from it on
 * first use. NextCodePoint is the single UTF-8 decoder behind case mapping, comparison, validation
 * and conversion, so a malformed byte reads as U+FFFD in each of them. Case-insensitive
 * comparison, prefix and suffix tests and mask matching upper-case both sides with UpperChar
 * before comparing. Trimming, splitting and replacing work on bytes.
 */
#include "common/text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <unordered_map>

namespace zv {

namespace {

// Upper halves (0x80..0xFF) of the two code pages. 0x98 of Windows-1251 is
// unassigned; it maps to U+0098 so that such bytes survive a round trip.
constexpr char16_t kCp1251[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

constexpr char16_t kCp866[128] = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};

}  // namespace

char32_t NextCodePoint(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) { ++i; return c; }
  // 0xF8..0xFF never start a sequence.
  int len = (c >= 0xF0 && c < 0xF8) ? 4 : (c >= 0xE0 && c < 0xF0) ? 3 : (c >= 0xC2 && c < 0xE0) ? 2 : 0;
  // A stray continuation byte, a lead byte outside the accepted ranges, or a sequence cut off by
  // the end of the text each advances by one byte, so the next call starts again at the following
  // byte.
  if (len == 0 || i + len > s.size()) { ++i; return 0xFFFD; }
  // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four; lead 0xD0 gives 0x10.
  char32_t cp = c & (0x3F >> (len - 1));
  for (int k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) { ++i; return 0xFFFD; }
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are invalid.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

namespace {

struct ReverseTable {
  std::unordered_map<char32_t, unsigned char> map;
  explicit ReverseTable(const char16_t (&t)[128]) {
    // emplace keeps the first byte for a code point that occurs twice in a table.
    for (int b = 0; b < 128; ++b) map.emplace(t[b], static_cast<unsigned char>(0x80 + b));
  }
};

// Built on the first call and shared afterwards; initialisation of a local static is thread-safe
// in C++11.
const ReverseTable& Rev1251() { static const ReverseTable r(kCp1251); return r; }
const ReverseTable& Rev866() { static const ReverseTable r(kCp866); return r; }

// The UTF-8 bytes of each upper half character of a code page, made once:
// converting large tables character by character is the common work.
struct TUtf8Char {
  uint8_t Len;
  char Bytes[3];
};
using TUtf8Table = std::array<TUtf8Char, 128>;

TUtf8Table MakeUtf8Table(const char16_t (&t)[128]) {
  // Every table entry is a char16_t, below U+10000, so AppendUtf8 writes at most three bytes and
  // Bytes is large enough.
  TUtf8Table table{};
  for (int b = 0; b < 128; ++b) {
    std::string bytes;
    AppendUtf8(bytes, t[b]);
    table[b].Len = static_cast<uint8_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), table[b].Bytes);
  }
  return table;
}

const TUtf8Table& Utf8Of(const char16_t (&t)[128]) {
  static const TUtf8Table cp1251 = MakeUtf8Table(kCp1251);
  static const TUtf8Table cp866 = MakeUtf8Table(kCp866);
  // The table is chosen by its address, so any table other than kCp866 gets the Windows-1251
  // bytes.
  return &t == &kCp866 ? cp866 : cp1251;
}

void AppendFromSingleByte(std::string& out, std::string_view s, const char16_t (&t)[128]) {
  const TUtf8Table& table = Utf8Of(t);
  const size_t start = out.size();
  // Sized for the worst case of three output bytes per input byte, then cut to the bytes actually
  // written. Copying all three slot bytes below never leaves the buffer; the surplus is
  // overwritten by the next character or cut away.
  out.resize(start + s.size() * 3);
  char* p = out.data() + start;
  for (unsigned char c : s) {
    if (c < 0x80) {
      *p++ = static_cast<char>(c);
    } else {
      const TUtf8Char& u = table[c - 0x80];
      std::copy(u.Bytes, u.Bytes + 3, p);
      p += u.Len;
    }
  }
  out.resize(static_cast<size_t>(p - out.data()));
}

std::string FromSingleByte(std::string_view s, const char16_t (&t)[128]) {
  std::string out;
  AppendFromSingleByte(out, s, t);
  return out;
}

std::string ToSingleByte(std::string_view s, const ReverseTable& rev) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    // ASCII bytes are copied unchanged. Anything else is decoded first, so a malformed byte
    // becomes U+FFFD and then '?' like any other code point missing from the map.
    if (static_cast<unsigned char>(s[i]) < 0x80) { out.push_back(s[i++]); continue; }
    char32_t cp = NextCodePoint(s, i);
    auto it = rev.map.find(cp);
    out.push_back(it == rev.map.end() ? '?' : static_cast<char>(it->second));
  }
  return out;
}

char32_t UpperChar(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;   // а..я
  // Maps the block U+0450..U+045F onto U+0400..U+040F; U+0451 becomes U+0401.
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;   // ё, ђ .. џ
  if (c == 0x491) return 0x490;                    // ґ
  return c;
}

char32_t LowerChar(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if (c == 0x490) return 0x491;
  return c;
}

template <class F>
std::string MapCase(std::string_view s, F f) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // ASCII bytes skip decoding and Latin letters stay one byte. Non-ASCII goes through
    // NextCodePoint, so a malformed byte comes out as the three-byte U+FFFD.
    if (c < 0x80) { out.push_back(static_cast<char>(f(c))); ++i; continue; }
    AppendUtf8(out, f(NextCodePoint(s, i)));
  }
  return out;
}

// Any byte up to 32; the bytes of UTF-8 multibyte characters are all 0x80 or above, so such
// characters are never trimmed.
bool IsTrimmed(unsigned char c) { return c <= ' '; }

}  // namespace

// The length follows from the value alone: below 0x80 one byte, below 0x800 two, below 0x10000
// three, otherwise four; U+0410 gives 0xD0 0x90.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::u32string Utf8ToU32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) out.push_back(NextCodePoint(s, i));
  return out;
}

std::string U32ToUtf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) AppendUtf8(out, c);
  return out;
}

int Cp1251Byte(char32_t c) {
  if (c < 0x80) return static_cast<int>(c);
  // The contiguous block maps by arithmetic onto 0xC0..0xFF (U+0410 gives 0xC0) without a hash
  // lookup.
  if (c >= 0x410 && c <= 0x44F) return static_cast<int>(c - 0x410 + 0xC0);  // А..я, the common case
  const auto& map = Rev1251().map;
  auto it = map.find(c);
  return it == map.end() ? -1 : it->second;
}

std::string Utf8ToCp1251(std::string_view s) { return ToSingleByte(s, Rev1251()); }
std::string Cp1251ToUtf8(std::string_view s) { return FromSingleByte(s, kCp1251); }
std::string Utf8ToCp866(std::string_view s) { return ToSingleByte(s, Rev866()); }
std::string Cp866ToUtf8(std::string_view s) { return FromSingleByte(s, kCp866); }
void AppendCp1251AsUtf8(std::string& out, std::string_view s) { AppendFromSingleByte(out, s, kCp1251); }
void AppendCp866AsUtf8(std::string& out, std::string_view s) { AppendFromSingleByte(out, s, kCp866); }

bool IsAscii(std::string_view s) {
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t word;
    // memcpy avoids an unaligned read, and the mask tests the top bit of all eight bytes at once;
    // a tail shorter than eight bytes is checked byte by byte.
    std::memcpy(&word, s.data() + i, 8);
    if (word & 0x8080808080808080ull) return false;
  }
  for (; i < s.size(); ++i)
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  return true;
}

bool IsValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t before = i;
    char32_t cp = NextCodePoint(s, i);
    // U+FFFD with exactly three bytes consumed and equal to its own encoding is a real replacement
    // character in the text, not a decoding failure; only a failure makes the text invalid.
    if (cp == 0xFFFD && !(i - before == 3 && s.substr(before, 3) == "\xEF\xBF\xBD")) return false;
  }
  return true;
}

namespace {
bool FitsTable(std::string_view s, const ReverseTable& rev) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) { ++i; continue; }
    if (!rev.map.count(NextCodePoint(s, i))) return false;
  }
  return true;
}
}  // namespace

bool FitsCp1251(std::string_view s) { return FitsTable(s, Rev1251()); }
bool FitsCp866(std::string_view s) { return FitsTable(s, Rev866()); }

std::string DecodeTextFile(std::string_view b) {
  // With a UTF-8 mark the rest is returned as it is, without a check that it is valid UTF-8.
  if (b.size() >= 3 && b.substr(0, 3) == "\xEF\xBB\xBF") return std::string(b.substr(3));
  bool le = b.size() >= 2 && b.substr(0, 2) == "\xFF\xFE";
  bool be = b.size() >= 2 && b.substr(0, 2) == "\xFE\xFF";
  // Text without a mark, an empty one included, is taken as Windows-1251.
  if (!le && !be) return Cp1251ToUtf8(b);
  std::string out;
  out.reserve(b.size());
  auto unit = [&](size_t i) -> char32_t {
    unsigned char lo = static_cast<unsigned char>(b[le ? i : i + 1]);
    unsigned char hi = static_cast<unsigned char>(b[le ? i + 1 : i]);
    return static_cast<char32_t>(hi << 8 | lo);
  };
  // Starts after the two-byte mark; a trailing odd byte is ignored.
  for (size_t i = 2; i + 1 < b.size(); i += 2) {
    char32_t u = unit(i);
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < b.size()) {
      char32_t u2 = unit(i + 2);
      if (u2 >= 0xDC00 && u2 < 0xE000) {
        // A high unit followed by a low one combines into one code point: D83D DE00 gives 0x10000
        // + (0x3D << 10) + 0x200 = 0x1F600.
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (u2 - 0xDC00));
        i += 2;
        continue;
      }
    }
    // A surrogate without its partner is written as U+FFFD.
    AppendUtf8(out, (u >= 0xD800 && u < 0xE000) ? 0xFFFD : u);
  }
  return out;
}

std::string UpperCase(std::string_view s) { return MapCase(s, UpperChar); }
std::string LowerCase(std::string_view s) { return MapCase(s, LowerChar); }

int CompareText(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    char32_t ca = UpperChar(NextCodePoint(a, i));
    char32_t cb = UpperChar(NextCodePoint(b, j));
    // Code points are compared after upper-casing, so the order follows code-point values, which
    // puts Latin before Cyrillic.
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  // When one text is a prefix of the other, the shorter sorts first: "ab" comes before "ABC".
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() == b.size() && a == b) return true;
  return CompareText(a, b) == 0;
}

size_t PosText(std::string_view sub, std::string_view s) {
  std::string us = UpperCase(s), usub = UpperCase(sub);
  // Upper-casing keeps byte lengths for the letters we map, so positions agree.
  return us.find(usub);
}

bool StartsText(std::string_view prefix, std::string_view s) { return UpperCase(s).rfind(UpperCase(prefix), 0) == 0; }

bool EndsText(std::string_view suffix, std::string_view s) {
  std::string us = UpperCase(s), usuf = UpperCase(suffix);
  return us.size() >= usuf.size() && us.compare(us.size() - usuf.size(), usuf.size(), usuf) == 0;
}

std::string Trim(std::string_view s) { return std::string(TrimView(s)); }

std::string_view TrimView(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsTrimmed(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && IsTrimmed(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string TrimLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsTrimmed(static_cast<unsigned char>(s[i]))) ++i;
  return std::string(s.substr(i));
}

std::string TrimRight(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && IsTrimmed(static_cast<unsigned char>(s[n - 1]))) --n;
  return std::string(s.substr(0, n));
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  // An empty pattern would match everywhere and never advance, so the text is returned unchanged.
  if (from.empty()) return std::string(s);
  std::string out;
  size_t pos = 0;
  // The search resumes after each hit, so inserted text is not scanned again: ReplaceAll("aa",
  // "a", "ab") gives "abab".
  for (size_t hit; (hit = s.find(from, pos)) != std::string_view::npos; pos = hit + from.size()) {
    out.append(s.substr(pos, hit - pos));
    out.append(to);
  }
  out.append(s.substr(pos));
  return out;
}

std::string OneLine(std::string_view s) {
  std::string out;
  // CR is turned into LF, so CR LF, LF and a lone CR all split lines. Empty pieces and lines that
  // are blank after trimming are dropped: "a\r\n  b \r\n" gives "a; b".
  for (const std::string& line : SplitNonEmpty(ReplaceAll(s, "\r", "\n"), '\n')) {
    const std::string t = Trim(line);
    if (!t.empty()) out += (out.empty() ? "" : "; ") + t;
  }
  return out;
}

std::vector<std::string> SplitNonEmpty(std::string_view s, char sep) {
  std::vector<std::string> out;
  for (std::string& f : SplitFields(s, sep))
    if (!f.empty()) out.push_back(std::move(f));
  return out;
}

std::vector<std::string> SplitFields(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (;;) {
    size_t hit = s.find(sep, pos);
    // The last field runs to the end, so empty input gives one empty field and "a;" gives "a" and
    // "".
    out.emplace_back(s.substr(pos, hit == std::string_view::npos ? std::string_view::npos : hit - pos));
    if (hit == std::string_view::npos) break;
    pos = hit + 1;
  }
  return out;
}

bool MatchesMask(std::string_view name, std::string_view mask) {
  // Both sides are upper-cased and decoded to code points, so '?' matches one character rather
  // than one byte.
  std::u32string n = Utf8ToU32(UpperCase(name));
  std::u32string m = Utf8ToU32(UpperCase(mask));
  // "*.*" stands for every name, also one without a dot, as in the Windows search.
  if (m == U"*.*") return true;
  // Iterative wildcard match with backtracking to the last '*'.
  size_t ni = 0, mi = 0, star = std::u32string::npos, mark = 0;
  // On a mismatch the last '*' absorbs one more name character and matching restarts just after
  // it. With mask "A*C" and name "ACBC", the first C fails at the B, and the star then grows to
  // cover "CB".
  while (ni < n.size()) {
    if (mi < m.size() && (m[mi] == U'?' || m[mi] == n[ni])) { ++ni; ++mi; }
    else if (mi < m.size() && m[mi] == U'*') { star = mi++; mark = ni; }
    else if (star != std::u32string::npos) { mi = star + 1; ni = ++mark; }
    else return false;
  }
  while (mi < m.size() && m[mi] == U'*') ++mi;
  // A trailing ".*" also matches a name without an extension ("abc" and "abc.*").
  if (mi + 2 == m.size() && m[mi] == U'.' && m[mi + 1] == U'*') return true;
  // True only if the mask is used up; trailing stars were skipped above, so "ab*" matches "ab" but
  // "ab?" does not.
  return mi == m.size();
}

}  // namespace zv
