/*
 * Reads and writes DBF tables. For reading, TDbfTable owns a TDbfTableState that opens the file
 * read-only, checks the 32-byte header and the field descriptors, and loads records with pread in
 * blocks of up to about 1 MiB. Each TDbfField keeps a pointer back to that state and decodes its
 * bytes of the current record only when asked: numbers, dates, logicals, the Visual FoxPro binary
 * types and null flags, with text converted from OEM 866 or ANSI 1251 to UTF-8. For writing,
 * TDbfWriter builds a dBase III table (types C, N, D, L) in a "$$$" temporary file beside the
 * target and writes each posted record to the file together with the end mark and the raised
 * record count. Close syncs and closes that file, renames it into place and flushes its folder, so
 * the calls run Append, setters, Post or the next Append, then Close; a writer destroyed unclosed
 * deletes its temporary file.
 */
#include "common/dbf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "common/errors.h"
#include "common/fileutil.h"
#include "common/text.h"

namespace zv {

namespace {

// The fixed part of the header and each field descriptor take 32 bytes each, so descriptors start
// at offset 32 and follow one another every 32 bytes.
constexpr int kDescriptorSize = 32;
// Ends the descriptor list: the reader stops at it (or at a zero byte), and the writer puts it as
// the last byte of the header.
constexpr char kHeaderEnd = 0x0D;
// Written after the header and after each posted record, so the file always ends with it.
constexpr char kFileEnd = 0x1A;
// Byte 0 of a deleted record; Deleted() reports it, and reading does not skip such records.
constexpr char kDeletedMark = '*';
// Records read from the file at once; a table of any size needs no more.
constexpr size_t kReadBlockBytes = 1024 * 1024;
// Julian day number of 30.12.1899, day 0 of TDateTime.
constexpr int64_t kJulianDayOfZero = 2415019;
// Divides the millisecond half of a 'T' value into a fraction of a day.
constexpr double kMSecsPerDay = 86400000.0;
// Language driver marks of the header (byte 29).
constexpr uint8_t kLangOem866 = 0x65;
// Only the writer puts these marks (header byte 29); the reader never reads that byte and takes
// the code page from its caller.
constexpr uint8_t kLangAnsi1251 = 0xC9;
// Visual FoxPro field flag: the column may hold no value.
constexpr uint8_t kVfpNullable = 0x02;

// Wraps a file name or value in double quotes for error messages.
std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Move-only owner of a POSIX descriptor; -1 means no file, and destruction closes it.
class TFileHandle {
public:
  TFileHandle() = default;
  explicit TFileHandle(int fd) : FFd(fd) {}
  ~TFileHandle() { Reset(); }
  TFileHandle(TFileHandle&& o) noexcept : FFd(o.FFd) { o.FFd = -1; }
  TFileHandle& operator=(TFileHandle&& o) noexcept {
    // The self-move check keeps Reset from closing the very descriptor that is about to be kept.
    if (this != &o) { Reset(); FFd = o.FFd; o.FFd = -1; }
    return *this;
  }
  int Get() const { return FFd; }
  bool Valid() const { return FFd >= 0; }
  // Any error from close is dropped here; CloseChecked is for the cases where it matters.
  void Reset() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
  }
  // Closes and reports the result (a delayed write error shows here).
  bool CloseChecked() {
    // The member is cleared before close, so even a failing close leaves nothing for a later Reset
    // to close a second time.
    int fd = FFd;
    FFd = -1;
    return fd < 0 || ::close(fd) == 0;
  }

private:
  int FFd = -1;
};

// Little-endian reads that do not depend on the host's byte order; bytes go through unsigned char
// so that values of 0x80 and above do not sign-extend.
uint16_t Le16(const char* p) {
  auto b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
uint32_t Le32(const char* p) {
  auto b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}
// Built from two 32-bit halves, the low half first.
uint64_t Le64(const char* p) {
  return static_cast<uint64_t>(Le32(p)) | (static_cast<uint64_t>(Le32(p + 4)) << 32);
}
// PutLe16 and PutLe32 store the low byte first, mirroring Le16 and Le32.
void PutLe16(char* p, uint16_t v) {
  p[0] = static_cast<char>(v & 0xFF);
  p[1] = static_cast<char>(v >> 8);
}
void PutLe32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Only these version bytes turn on the nullable-flag handling in AddField.
bool IsVfpVersion(uint8_t v) { return v == 0x30 || v == 0x31 || v == 0x32; }
// Decides whether a file is a DBF at all: an unknown first byte raises "not a DBF table", while a
// known one followed by bad contents raises "corrupt".
bool IsKnownVersion(uint8_t v) {
  // dBase III with and without memo, dBase IV with memo, FoxPro, Visual FoxPro.
  return v == 0x03 || v == 0x83 || v == 0x8B || v == 0xF5 || IsVfpVersion(v);
}

// Fixed byte length of a type, 0 for types whose length the header chooses.
int FixedLength(char type) {
  // 'D' is eight digits yyyymmdd, 'I' a signed 32-bit integer, 'B' a double, 'T' two 32-bit words
  // and 'Y' a 64-bit count of ten-thousandths; 'C', 'N' and 'F' get 0, so the descriptor's length
  // stands.
  switch (type) {
    case 'D': return 8;
    case 'L': return 1;
    case 'I': return 4;
    case 'B': case 'T': return 8;
    case 'Y': return 8;
    default: return 0;  // memo columns are never read, so their size is not checked
  }
}

// Blanks and NUL bytes both count as padding. TrimBlanks strips both ends, for numbers and dates;
// TrimPadding strips only the end, so a character value keeps its leading blanks.
std::string_view TrimBlanks(std::string_view s) {
  auto padding = [](char c) { return c == ' ' || c == '\0'; };
  while (!s.empty() && padding(s.back())) s.remove_suffix(1);
  while (!s.empty() && padding(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view TrimPadding(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
  return s;
}

// Any code page other than Oem866 is taken as 1251.
std::string Decode(std::string_view bytes, TDbfCodePage cp) {
  return cp == TDbfCodePage::Oem866 ? Cp866ToUtf8(bytes) : Cp1251ToUtf8(bytes);
}
std::string Encode(std::string_view text, TDbfCodePage cp) {
  return cp == TDbfCodePage::Oem866 ? Utf8ToCp866(text) : Utf8ToCp1251(text);
}

// Calendar day <-> TDateTime without any time zone: the day count from 30.12.1899.
constexpr std::chrono::sys_days kDayZero{std::chrono::year{1899} / 12 / 30};

// Gives the day count from day zero: the day two days after 30.12.1899 gives 2.0. An impossible
// day, such as month 13, day 31 of a 30-day month or year 0, returns false and leaves out
// unchanged.
bool DaysOf(int y, int m, int d, TDateTime& out) {
  std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month(static_cast<unsigned>(m)),
                                  std::chrono::day(static_cast<unsigned>(d))};
  if (y < 1 || y > 9999 || !ymd.ok()) return false;
  out = static_cast<double>((std::chrono::sys_days{ymd} - kDayZero).count());
  return true;
}

std::chrono::year_month_day DayOf(TDateTime dt) {
  // The tiny addition keeps a value that arithmetic left a hair below midnight, such as
  // 44999.9999999999, on the following day; negative values floor to earlier days, so -0.5 is the
  // day before day zero.
  auto days = static_cast<int64_t>(std::floor(dt + 1e-9));
  return std::chrono::year_month_day{kDayZero + std::chrono::days{days}};
}

// Nearest whole number, halves to the even one.
int64_t RoundToInt(double v, bool& ok) {
  // In the default rounding mode nearbyint sends halves to the even neighbour, so 2.5 gives 2 and
  // 3.5 gives 4. The bounds are the int64_t range; NaN or anything outside it sets ok to false and
  // returns 0.
  double r = std::nearbyint(v);
  ok = std::isfinite(r) && r >= -9.2233720368547758e18 && r < 9.2233720368547758e18;
  return ok ? static_cast<int64_t>(r) : 0;
}

// Result of ParseDbfNumber: Int holds a value only when IsInt is true, while Float is set on every
// success.
struct TNumber {
  bool IsInt = false;
  int64_t Int = 0;
  double Float = 0;
};

// Numbers as dBase writes them: optional sign, digits, '.', exponent for F.
// A comma is taken as the decimal point too.
bool ParseDbfNumber(std::string_view text, TNumber& out) {
  // Longer text is refused so that it fits the fixed buffer together with its terminating zero.
  if (text.empty() || text.size() > 64) return false;
  char buf[65] = {};
  size_t n = 0;
  // "12,5" becomes "12.5" and parses as 12.5.
  for (char c : text) buf[n++] = c == ',' ? '.' : c;
  const char* b = buf;
  const char* e = buf + n;
  // from_chars does not take a leading '+', so it is skipped here; a '-' is left for from_chars,
  // and a lone "+" fails.
  if (*b == '+') ++b;
  if (b == e) return false;
  // The integer parse comes first so that "123" stays exact, even beyond what a double holds.
  // "12.5" stops at the point and an integer outside the int64 range reports out of range; both go
  // on to the double parse.
  auto ri = std::from_chars(b, e, out.Int);
  if (ri.ec == std::errc() && ri.ptr == e) {
    out.IsInt = true;
    out.Float = static_cast<double>(out.Int);
    return true;
  }
  // The double parse also takes exponents ("1.5E3" is 1500); trailing characters, and "inf" or
  // "nan", which isfinite rejects, make it fail.
  auto rf = std::from_chars(b, e, out.Float);
  out.IsInt = false;
  return rf.ec == std::errc() && rf.ptr == e && std::isfinite(out.Float);
}

// Text of a logical, used both when reading and when a logical is written into a C column.
std::string BoolText(bool v) { return v ? "True" : "False"; }

// The text form of a number written as dBase writes it, straight from its
// digits: [sign] digits [point or comma, digits] with at most 15 significant
// digits, where the double that ParseDbfNumber would make gives exactly
// these digits back (a whole number up to 18 digits is exact as it stands).
// False for every other text, which takes the double path.
bool NumberTextForm(std::string_view text, std::string& out) {
  // Worked cases: "007" gives "7"; "-0.0" gives "0"; "12.50" gives digits "125" with point 2, so
  // "12", the separator and "5"; "0.005" gives digit "5" with point -2, so "0", the separator and
  // "005".
  const char* b = text.data();
  const char* const e = b + text.size();
  // The same limit as ParseDbfNumber's; it also keeps the 64-byte digit array from overflowing.
  if (text.size() > 64) return false;
  bool negative = false;
  if (b < e && (*b == '-' || *b == '+')) negative = *b++ == '-';
  const char* const intBegin = b;
  while (b < e && *b >= '0' && *b <= '9') ++b;
  const char* const intEnd = b;
  if (intBegin == intEnd) return false;
  // A point, even with no digits after it, makes the number a fraction.
  const bool fraction = b < e;
  const char* fracBegin = e;
  if (fraction) {
    // Anything other than one point or comma followed only by digits, such as "1E5" or "1.2.3",
    // takes the double path, where ParseDbfNumber reports what is wrong.
    if (*b != '.' && *b != ',') return false;
    fracBegin = ++b;
    while (b < e && *b >= '0' && *b <= '9') ++b;
    if (b != e) return false;
  }
  // Leading zeros are not significant: for "007", lead stops at the "7".
  const char* lead = intBegin;
  while (lead < intEnd && *lead == '0') ++lead;
  out.clear();
  if (!fraction) {
    // A whole number: its digits as they stand.
    if (intEnd - lead > 18) return false;
    // All zeros, signed or not, such as "-000", read as "0".
    if (lead == intEnd) {
      out = "0";
      return true;
    }
    if (negative) out += '-';
    out.append(lead, intEnd);
    return true;
  }
  // Significant digits and where the decimal point stands among them.
  char digits[64];
  int n = 0;
  // For "12.5" there are two integer digits, so point 2 with digits "125" stands for 0.125 × 10^2.
  int point = static_cast<int>(intEnd - lead);  // value = 0.digits * 10^point
  for (const char* p = lead; p < intEnd; ++p) digits[n++] = *p;
  const char* p = fracBegin;
  // With no integer digits, the leading zeros of the fraction only move the point: "0.005" moves
  // it from 0 to -2.
  if (n == 0)
    for (; p < e && *p == '0'; ++p) --point;
  for (; p < e; ++p) digits[n++] = *p;
  while (n > 0 && digits[n - 1] == '0') --n;
  if (n == 0) {
    out = "0";
    return true;
  }
  // Beyond 15 digits the double rounds; outside these exponents the text
  // form is the exponent form: both are the double path's.
  if (n > 15 || point > 15 || point < -3 || FormatSettings().DecimalSeparator >= 0x80) return false;
  if (negative) out += '-';
  const char separator = static_cast<char>(FormatSettings().DecimalSeparator);
  // Three shapes: a value below 1; a value with nothing after the point, such as "100.0", which
  // gives "100"; or digits split by the separator.
  if (point <= 0) {
    out += '0';
    out += separator;
    out.append(static_cast<size_t>(-point), '0');
    out.append(digits, static_cast<size_t>(n));
  } else if (point >= n) {
    out.append(digits, static_cast<size_t>(n));
    out.append(static_cast<size_t>(point - n), '0');
  } else {
    out.append(digits, static_cast<size_t>(point));
    out += separator;
    out.append(digits + point, static_cast<size_t>(n - point));
  }
  return true;
}

// Whether dates are written as dd.mm.yyyy (with an ASCII separator), so
// that a stored yyyymmdd only needs its bytes rearranged.
bool PlainDayFirstDates() {
  // Only this exact pattern, together with a one-byte separator, lets DateTextForm build the text
  // by moving bytes around.
  const TFormatSettings& fs = FormatSettings();
  return fs.ShortDateFormat == "dd/MM/yyyy" && fs.DateSeparator < 0x80;
}

// The text form of a stored date yyyymmdd when it is a valid day and the
// plain format is in force; false sends it the general way (and its errors).
bool DateTextForm(std::string_view raw, std::string& out) {
  // Reads exactly eight bytes; the caller passes the raw 'D' field, whose length the header check
  // fixes at 8.
  int y = 0, m = 0, d = 0;
  for (int i = 0; i < 8; ++i) {
    const char c = raw[static_cast<size_t>(i)];
    if (c < '0' || c > '9') return false;
    (i < 4 ? y : i < 6 ? m : d) = (i < 4 ? y : i < 6 ? m : d) * 10 + (c - '0');
  }
  const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month(static_cast<unsigned>(m)),
                                        std::chrono::day(static_cast<unsigned>(d))};
  if (y < 1 || !ymd.ok() || !PlainDayFirstDates()) return false;
  const char separator = static_cast<char>(FormatSettings().DateSeparator);
  // The stored bytes yyyymmdd are laid out as dd, separator, mm, separator, yyyy, with no
  // conversion through TDateTime.
  const char text[10] = {raw[6], raw[7], separator, raw[4], raw[5], separator, raw[0], raw[1], raw[2], raw[3]};
  out.assign(text, sizeof text);
  return true;
}

// Column names are nearly always Latin; compare those without the general
// letter-case machinery, which the writer would otherwise run for every value.
bool SameName(std::string_view a, std::string_view b) {
  // Any name that has a non-ASCII byte falls back to SameText.
  if (!IsAscii(a) || !IsAscii(b)) return SameText(a, b);
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading

struct TDbfTableState {
  std::string FileName;
  // SetCodePage can change this after opening; field names were already decoded at Open with the
  // code page given then.
  TDbfCodePage CodePage = TDbfCodePage::Oem866;
  TFileHandle File;
  uint8_t Version = 0;
  // Taken from the header; ReadHeader has checked that the file has room for this many records.
  int64_t RecordCount = 0;
  int64_t HeaderLength = 0;
  int64_t RecordLength = 0;
  std::vector<TDbfField> Fields;
  // Byte offset in the record of the '0' column, or -1 if the table has none; NullFlagsLength is
  // that column's length in bytes.
  int NullFlagsOffset = -1;
  int NullFlagsLength = 0;

  std::vector<char> Block;  // records [BlockFirst, BlockFirst + BlockCount)
  int64_t BlockFirst = 0;
  int64_t BlockCount = 0;
  int64_t Current = -1;     // index of the current record, -1 without records
  // True for an empty table and once Next has gone past the last record, which stays loaded.
  bool AtEof = true;

  // Valid only while Current lies inside the loaded block; Load keeps that true after every move.
  const char* Record() const { return Block.data() + (Current - BlockFirst) * RecordLength; }

  // Every damaged-file error names the file.
  [[noreturn]] void Corrupt(const std::string& detail) const {
    throw Exception("Таблица DBF " + Quoted(FileName) + " повреждена: " + detail);
  }

  void Open(const std::string& fileName, TDbfCodePage codePage);
  void ReadHeader(int64_t fileSize);
  void AddField(const char* d, int& offset, int& nullBits);
  void Load(int64_t index);
  void ReadAt(char* buf, size_t size, int64_t pos);
  // Bit -1, which marks a column that cannot be null, and tables without a null-flags column both
  // read as not null. Bit n is bit n%8 of byte n/8, low bit first, so bit 10 is bit 2 of the
  // second byte.
  bool NullFlag(int bit) const {
    if (NullFlagsOffset < 0 || bit < 0 || bit / 8 >= NullFlagsLength) return false;
    auto b = static_cast<unsigned char>(Record()[NullFlagsOffset + bit / 8]);
    return (b >> (bit % 8)) & 1;
  }
};

// pread may return fewer bytes than asked, so it loops, retrying after EINTR; a zero return means
// the file ended before the records the header promised, which is reported as truncation.
void TDbfTableState::ReadAt(char* buf, size_t size, int64_t pos) {
  size_t done = 0;
  while (done < size) {
    ssize_t r = ::pread(File.Get(), buf + done, size - done, pos + static_cast<int64_t>(done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) throw Exception("Ошибка чтения таблицы DBF " + Quoted(FileName) + ": " + LastErrorMessage());
    if (r == 0) throw Exception("Таблица DBF " + Quoted(FileName) + " обрезана: файл кончился раньше записей");
    done += static_cast<size_t>(r);
  }
}

// The header must be read before the block is sized, because it sets RecordLength and RecordCount.
void TDbfTableState::Open(const std::string& fileName, TDbfCodePage codePage) {
  FileName = fileName;
  CodePage = codePage;
  int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Exception("Ошибка открытия таблицы DBF " + Quoted(fileName) + ": " + LastErrorMessage());
  File = TFileHandle(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    throw Exception("Ошибка чтения таблицы DBF " + Quoted(fileName) + ": " + LastErrorMessage());
  // Directories, devices and the like are reported as not a DBF.
  if (!S_ISREG(st.st_mode)) throw Exception("Файл " + Quoted(fileName) + " не является таблицей DBF");
  ReadHeader(st.st_size);
  // A small table takes no more memory than its records.
  const size_t perBlock = static_cast<size_t>(std::clamp<int64_t>(
      static_cast<int64_t>(kReadBlockBytes) / RecordLength, 1, std::max<int64_t>(RecordCount, 1)));
  // With 100-byte records a block holds 1048576/100 = 10485 records, but a table of 20 records
  // gets a 20-record block; the lower bound of 1 keeps a record longer than 1 MiB readable.
  Block.resize(perBlock * static_cast<size_t>(RecordLength));
  BlockCount = 0;
  Current = -1;
  AtEof = RecordCount == 0;
  // The first record is current straight after Open.
  if (RecordCount > 0) Load(0);
}

void TDbfTableState::ReadHeader(int64_t fileSize) {
  // A zero-length file gets its own message.
  if (fileSize == 0) throw Exception("Таблица DBF " + Quoted(FileName) + " пуста (файл нулевой длины)");
  // For a file shorter than one descriptor, the first byte alone decides between "not a DBF" and
  // "corrupt".
  if (fileSize < kDescriptorSize) {
    char first = 0;
    ReadAt(&first, 1, 0);
    if (!IsKnownVersion(static_cast<uint8_t>(first)))
      throw Exception("Файл " + Quoted(FileName) + " не является таблицей DBF");
    Corrupt("файл короче заголовка (" + std::to_string(fileSize) + " байт)");
  }
  char head[kDescriptorSize];
  ReadAt(head, sizeof head, 0);
  Version = static_cast<uint8_t>(head[0]);
  if (!IsKnownVersion(Version)) throw Exception("Файл " + Quoted(FileName) + " не является таблицей DBF");
  // Bytes 4, 8 and 10: the 32-bit record count, then the 16-bit header and record lengths.
  RecordCount = Le32(head + 4);
  HeaderLength = Le16(head + 8);
  RecordLength = Le16(head + 10);
  // The smallest header is the fixed 32 bytes plus the terminator byte.
  if (HeaderLength < kDescriptorSize + 1)
    Corrupt("длина заголовка " + std::to_string(HeaderLength) + " меньше наименьшей возможной");
  if (HeaderLength > fileSize)
    Corrupt("файл короче заголовка (" + std::to_string(fileSize) + " байт из " + std::to_string(HeaderLength) + ")");
  // A record needs at least the deletion mark plus one field byte.
  if (RecordLength < 2) Corrupt("длина записи " + std::to_string(RecordLength) + " меньше наименьшей возможной");

  std::vector<char> header(static_cast<size_t>(HeaderLength));
  ReadAt(header.data(), header.size(), 0);
  int offset = 1;  // byte 0 of a record is the deletion mark
  int nullBits = 0;
  // Descriptors are read every 32 bytes until the terminator, a zero byte or the end of the
  // header; a partial slot at the end is not read.
  for (int64_t pos = kDescriptorSize; pos + kDescriptorSize <= HeaderLength; pos += kDescriptorSize) {
    const char* d = header.data() + pos;
    if (*d == kHeaderEnd || *d == '\0') break;
    AddField(d, offset, nullBits);
  }
  if (Fields.empty()) Corrupt("в заголовке нет описания полей");
  // offset is 1 plus the sum of the field lengths. A longer record is allowed and its extra bytes
  // are never read; a shorter one is corrupt.
  if (offset > RecordLength)
    Corrupt("длина записи " + std::to_string(RecordLength) + " меньше суммы длин полей " + std::to_string(offset));
  // Each nullable column needs one bit, so nine nullable columns need two bytes.
  if (NullFlagsOffset >= 0 && (nullBits + 7) / 8 > NullFlagsLength)
    Corrupt("поле _NullFlags короче числа полей, допускающих пустое значение");

  // For example, header 97, record length 50 and file size 247 leave room for (247-97)/50 = 3
  // records, so a count of 4 is reported as truncated; spare bytes beyond the count are ignored.
  int64_t room = (fileSize - HeaderLength) / RecordLength;
  if (room < RecordCount)
    throw Exception("Таблица DBF " + Quoted(FileName) + " обрезана: в заголовке записей " +
                    std::to_string(RecordCount) + ", в файле место для " + std::to_string(room));
}

// Descriptor bytes used here: the name in bytes 0..10 up to the first NUL, the type at 11, the
// length at 16, the decimals at 17 and the flags at 18; length and decimals are unsigned, so at
// most 255.
void TDbfTableState::AddField(const char* d, int& offset, int& nullBits) {
  size_t nameLen = 0;
  while (nameLen < 11 && d[nameLen] != '\0') ++nameLen;
  TDbfFieldDef def;
  def.Name = Decode(TrimPadding(std::string_view(d, nameLen)), CodePage);
  // Upper-casing makes 'c' and 'C' the same type.
  def.Type = static_cast<char>(std::toupper(static_cast<unsigned char>(d[11])));
  def.Length = static_cast<unsigned char>(d[16]);
  def.Decimals = static_cast<unsigned char>(d[17]);
  auto flags = static_cast<uint8_t>(d[18]);
  bool vfp = IsVfpVersion(Version);
  if (def.Length == 0) Corrupt("поле " + def.Name + " имеет нулевую длину");
  int fixed = FixedLength(def.Type);
  if (fixed != 0 && def.Length != fixed)
    Corrupt("поле " + def.Name + " типа " + std::string(1, def.Type) + " имеет длину " + std::to_string(def.Length));
  // This column never enters Fields, but its length still moves the offsets of the columns after
  // it.
  if (def.Type == '0') {
    // Visual FoxPro's hidden column of null flags.
    NullFlagsOffset = offset;
    NullFlagsLength = def.Length;
  } else {
    int nullBit = -1;
    // Only nullable columns take bits, numbered in descriptor order.
    if (vfp && (flags & kVfpNullable)) nullBit = nullBits++;
    // Each field keeps a pointer to this state, which lives on the heap, so moving the TDbfTable
    // does not invalidate the fields.
    Fields.push_back(TDbfField(this, std::move(def), offset, nullBit));
  }
  offset += static_cast<unsigned char>(d[16]);
}

// A record already in the block needs no read. Otherwise the block is refilled starting at index,
// so reading forward reads the file once in block-sized pieces; near the end fewer are read, e.g.
// 25 records, 10 per block and index 20 give 5.
void TDbfTableState::Load(int64_t index) {
  if (index < BlockFirst || index >= BlockFirst + BlockCount) {
    int64_t perBlock = static_cast<int64_t>(Block.size()) / RecordLength;
    int64_t count = std::min(perBlock, RecordCount - index);
    ReadAt(Block.data(), static_cast<size_t>(count * RecordLength), HeaderLength + index * RecordLength);
    BlockFirst = index;
    BlockCount = count;
  }
  Current = index;
}

// ---------------------------------------------------------------------------
// Fields

std::string_view TDbfField::Raw() const {
  // Without a current record the view is empty.
  if (FOwner->Current < 0) return {};
  return std::string_view(FOwner->Record() + FOffset, static_cast<size_t>(FDef.Length));
}

// Record numbers in messages start at 1.
void TDbfField::Fail(std::string_view what) const {
  throw Exception("Поле " + FDef.Name + " таблицы DBF " + Quoted(FOwner->FileName) + ", запись " +
                  std::to_string(FOwner->Current + 1) + ": " + std::string(what));
}

bool TDbfField::IsNull() const {
  // Integers, doubles and currency are never null by content; 'T' is null when its day word is 0,
  // 'L' when blank, '?' or NUL, 'D' when blank or all zeros, and the rest when blank.
  if (FOwner->Current < 0 || FOwner->NullFlag(FNullBit)) return true;
  std::string_view raw = Raw();
  switch (FDef.Type) {
    case 'I': case 'B': case 'Y': return false;
    case 'T': return Le32(raw.data()) == 0;
    case 'L': return raw[0] == ' ' || raw[0] == '?' || raw[0] == '\0';
    case 'D': return TrimBlanks(raw).empty() || raw == "00000000";
    default: return TrimBlanks(raw).empty();
  }
}

// Text of an 'N' or 'F' column as a double; bad text raises with the text quoted.
double TDbfField::ParseNumber() const {
  TNumber n;
  std::string_view text = TrimBlanks(Raw());
  if (!ParseDbfNumber(text, n)) Fail("неверное число " + Quoted(text));
  return n.Float;
}

TDateTime TDbfField::ParseDate() const {
  std::string_view raw = Raw();
  if (FDef.Type == 'T') {
    // The first word is a Julian day number and the second milliseconds since midnight, both
    // signed; day kJulianDayOfZero + 1 with 43200000 ms gives 1.5.
    int64_t day = static_cast<int32_t>(Le32(raw.data()));
    int64_t msec = static_cast<int32_t>(Le32(raw.data() + 4));
    if (msec < 0 || msec >= 86400000) Fail("неверное время");
    return static_cast<double>(day - kJulianDayOfZero) + static_cast<double>(msec) / kMSecsPerDay;
  }
  // Each of the eight bytes must be a digit; a blank inside the value fails, quoting the trimmed
  // text.
  int parts[3] = {0, 0, 0};
  static constexpr int kWidth[3] = {4, 2, 2};
  size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < kWidth[i]; ++k, ++pos) {
      char c = raw[pos];
      if (c < '0' || c > '9') Fail("неверная дата " + Quoted(TrimBlanks(raw)));
      parts[i] = parts[i] * 10 + (c - '0');
    }
  }
  TDateTime dt = 0;
  // Well-formed digits naming an impossible day, such as month 13, fail here.
  if (!DaysOf(parts[0], parts[1], parts[2], dt)) Fail("неверная дата " + Quoted(raw));
  return dt;
}

// Only 'C' columns have bytes: the code-page bytes, not UTF-8, with trailing padding removed and
// leading blanks kept.
std::string_view TDbfField::Bytes() const {
  if (FDef.Type != 'C' || FOwner->Current < 0 || FOwner->NullFlag(FNullBit)) return {};
  return TrimPadding(Raw());
}

TDbfCodePage TDbfField::CodePage() const { return FOwner->CodePage; }

// The view points either into the record block or into FText, so it holds only until the next call
// on this field or a move to another record.
std::string_view TDbfField::Text() const {
  if (FDef.Type != 'C') {
    if (IsNull()) return {};
    TextForm(FText);
    return FText;
  }
  const std::string_view raw = Bytes();
  // ASCII bytes are the same in UTF-8, so they are returned with no copy.
  if (IsAscii(raw)) return raw;
  FText.clear();
  if (FOwner->CodePage == TDbfCodePage::Oem866) AppendCp866AsUtf8(FText, raw);
  else AppendCp1251AsUtf8(FText, raw);
  return FText;
}

// Unlike Text, always returns its own copy.
std::string TDbfField::AsString() const {
  if (FDef.Type == 'C') return std::string(Text());
  if (IsNull()) return {};
  std::string out;
  TextForm(out);
  return out;
}

// Writes the value's text into out; callers have already checked that it is not null.
void TDbfField::TextForm(std::string& out) const {
  std::string_view raw = Raw();
  switch (FDef.Type) {
    case 'N': case 'F': {
      std::string_view text = TrimBlanks(raw);
      // The digit path comes first; what it refuses is parsed and formatted with IntToStr or
      // FloatToStr.
      if (NumberTextForm(text, out)) return;
      TNumber n;
      if (!ParseDbfNumber(text, n)) Fail("неверное число " + Quoted(text));
      out = n.IsInt ? IntToStr(n.Int) : FloatToStr(n.Float);
      return;
    }
    // Read as a signed 32-bit value.
    case 'I': out = IntToStr(static_cast<int32_t>(Le32(raw.data()))); return;
    case 'B': case 'Y': out = FloatToStr(AsFloat()); return;
    case 'D':
      // In the plain day-first format the bytes are only rearranged; otherwise ParseDate and
      // DateToStr run, and ParseDate also reports invalid dates.
      if (!DateTextForm(raw, out)) out = DateToStr(ParseDate());
      return;
    case 'T': out = DateTimeToStr(ParseDate()); return;
    case 'L': out = BoolText(AsBoolean()); return;
    // Memo and any other type raise.
    default: Fail(std::string("тип поля ") + FDef.Type + " не поддерживается");
  }
}

int64_t TDbfField::AsInteger() const {
  if (IsNull()) return 0;
  std::string_view raw = Raw();
  bool ok = true;
  int64_t result = 0;
  switch (FDef.Type) {
    case 'I': return static_cast<int32_t>(Le32(raw.data()));
    case 'Y': {
      // Currency holds ten-thousandths; round exactly, halves to even.
      auto v = static_cast<int64_t>(Le64(raw.data()));
      // C++ division truncates toward zero, so the remainder keeps the sign: 25000 (2.5) gives 2,
      // 35000 gives 4, -25000 gives -2 and -35000 gives -4.
      int64_t q = v / 10000, r = v % 10000;
      if (r > 5000 || (r == 5000 && (q & 1))) ++q;
      if (r < -5000 || (r == -5000 && (q & 1))) --q;
      return q;
    }
    case 'N': case 'F': {
      TNumber n;
      std::string_view text = TrimBlanks(raw);
      if (!ParseDbfNumber(text, n)) Fail("неверное число " + Quoted(text));
      // A whole number is returned exactly, without going through a double.
      if (n.IsInt) return n.Int;
      // A fractional value rounds halves to even, "2.5" to 2 and "3.5" to 4; one outside the int64
      // range raises below.
      result = RoundToInt(n.Float, ok);
      break;
    }
    case 'B': result = RoundToInt(AsFloat(), ok); break;
    // A character column must hold integer text once trimmed.
    case 'C': {
      std::string text = Trim(AsString());
      auto v = TryStrToInt(text);
      if (!v) Fail(Quoted(text) + " не является целым числом");
      return *v;
    }
    // 'D', 'T', 'L' and any other type raise.
    default: Fail(std::string("поле типа ") + FDef.Type + " не читается как целое число");
  }
  if (!ok) Fail("число не помещается в целое");
  return result;
}

double TDbfField::AsFloat() const {
  if (IsNull()) return 0;
  std::string_view raw = Raw();
  switch (FDef.Type) {
    case 'N': case 'F': return ParseNumber();
    case 'I': return static_cast<int32_t>(Le32(raw.data()));
    // 12345 ten-thousandths give 1.2345.
    case 'Y': return static_cast<double>(static_cast<int64_t>(Le64(raw.data()))) / 10000.0;
    case 'B': {
      double v;
      uint64_t bits = Le64(raw.data());
      // The eight bytes are taken as the bits of a double.
      std::memcpy(&v, &bits, sizeof v);
      return v;
    }
    // A date is its TDateTime day count, with the time as a fraction.
    case 'D': case 'T': return ParseDate();
    case 'C': {
      std::string text = Trim(AsString());
      auto v = TryStrToFloat(text);
      if (!v) Fail(Quoted(text) + " не является числом");
      return *v;
    }
    default: Fail(std::string("поле типа ") + FDef.Type + " не читается как число");
  }
}

TDateTime TDbfField::AsDateTime() const {
  if (IsNull()) return 0;
  switch (FDef.Type) {
    case 'D': case 'T': return ParseDate();
    case 'C': {
      std::string text = Trim(AsString());
      auto v = TryStrToDateTime(text);
      if (!v) Fail(Quoted(text) + " не является датой");
      return *v;
    }
    default: Fail(std::string("поле типа ") + FDef.Type + " не читается как дата");
  }
}

bool TDbfField::AsBoolean() const {
  if (IsNull()) return false;
  switch (FDef.Type) {
    case 'L': {
      // Blank, '?' and NUL were already null and returned false; any other unlisted byte raises.
      char c = Raw()[0];
      if (c == 'T' || c == 't' || c == 'Y' || c == 'y') return true;
      if (c == 'F' || c == 'f' || c == 'N' || c == 'n') return false;
      Fail("неверное логическое значение " + Quoted(std::string_view(&c, 1)));
    }
    // Any nonzero number is true.
    case 'N': case 'F': case 'I': case 'B': case 'Y': return AsFloat() != 0;
    default: Fail(std::string("поле типа ") + FDef.Type + " не читается как логическое значение");
  }
}

// ---------------------------------------------------------------------------
// Table

TDbfTable::TDbfTable() = default;
TDbfTable::TDbfTable(const std::string& fileName, TDbfCodePage codePage) { Open(fileName, codePage); }
TDbfTable::~TDbfTable() = default;
TDbfTable::TDbfTable(TDbfTable&&) noexcept = default;
TDbfTable& TDbfTable::operator=(TDbfTable&&) noexcept = default;

// Every accessor goes through here, so any call on a closed table raises.
TDbfTableState& TDbfTable::State() const {
  if (!FState) throw Exception("Таблица DBF не открыта");
  return *FState;
}

void TDbfTable::Open(const std::string& fileName, TDbfCodePage codePage) {
  // Closing first means a failed Open leaves the table closed rather than still on the old file.
  Close();
  auto state = std::make_unique<TDbfTableState>();
  // The new state is installed only after its Open succeeds.
  state->Open(fileName, codePage);
  FState = std::move(state);
}

void TDbfTable::Close() { FState.reset(); }
bool TDbfTable::Active() const { return FState != nullptr; }
const std::string& TDbfTable::FileName() const { return State().FileName; }
// Affects later reads of C values; field names keep the decoding made at Open.
void TDbfTable::SetCodePage(TDbfCodePage codePage) { State().CodePage = codePage; }
TDbfCodePage TDbfTable::CodePage() const { return State().CodePage; }
uint8_t TDbfTable::Version() const { return State().Version; }
bool TDbfTable::IsVisualFoxPro() const { return IsVfpVersion(State().Version); }
int64_t TDbfTable::RecordCount() const { return State().RecordCount; }

void TDbfTable::First() {
  auto& s = State();
  // For an empty table First only sets Eof.
  s.AtEof = s.RecordCount == 0;
  if (s.RecordCount > 0) s.Load(0);
}

void TDbfTable::Next() {
  auto& s = State();
  if (s.AtEof) return;
  if (s.Current + 1 >= s.RecordCount) {
    s.AtEof = true;  // the last record stays current
    return;
  }
  s.Load(s.Current + 1);
}

bool TDbfTable::Eof() const { return State().AtEof; }
int64_t TDbfTable::RecNo() const { return State().Current + 1; }
// Deleted records are still visited; callers check this themselves.
bool TDbfTable::Deleted() const {
  auto& s = State();
  return s.Current >= 0 && s.Record()[0] == kDeletedMark;
}

int TDbfTable::FieldCount() const { return static_cast<int>(State().Fields.size()); }
const std::vector<TDbfField>& TDbfTable::Fields() const { return State().Fields; }
// at() throws std::out_of_range for a bad index.
const TDbfField& TDbfTable::Field(int index) const { return State().Fields.at(static_cast<size_t>(index)); }

// Linear search, case-insensitive; the first match wins.
const TDbfField* TDbfTable::FindField(std::string_view name) const {
  for (auto& f : State().Fields)
    if (SameName(f.Name(), name)) return &f;
  return nullptr;
}

const TDbfField& TDbfTable::FieldByName(std::string_view name) const {
  if (auto* f = FindField(name)) return *f;
  throw Exception("В таблице DBF " + Quoted(FileName()) + " нет поля " + std::string(name));
}

// ---------------------------------------------------------------------------
// Writing

struct TDbfWriterState {
  std::string FileName;
  std::string TempName;
  TDbfCodePage CodePage;
  std::vector<TDbfFieldDef> Defs;
  // Offset of each field in the record; the first is 1, after the deletion mark.
  std::vector<int> Offsets;
  // Starts at 1 for the deletion mark.
  int RecordLength = 1;
  int HeaderLength = 0;
  TFileHandle File;
  std::string Record;    // the pending record, followed by the end mark
  // Set by Append and cleared by Post; setters need it.
  bool Pending = false;
  // Set by a successful Close, or when the rename fails, after which the temporary file is already
  // gone.
  bool Closed = false;
  // Records posted so far, which is also the count in the file's header.
  int64_t Count = 0;

  [[noreturn]] void Fail(const std::string& what) const {
    throw Exception("Ошибка записи таблицы DBF " + Quoted(FileName) + ": " + what);
  }
  [[noreturn]] void FailField(const TDbfFieldDef& def, const std::string& what) const {
    throw Exception("Поле " + def.Name + " таблицы DBF " + Quoted(FileName) + ": " + what);
  }
  void CheckDefs();
  std::string Header() const;
  void WriteAll(const char* data, size_t size, int64_t pos);
  void WriteCount();
  int IndexOf(std::string_view field) const;
  char* Slot(int index) { return Record.data() + Offsets[static_cast<size_t>(index)]; }
  void Put(int index, std::string_view text, bool rightAlign);
  void PutText(int index, std::string_view value);
  void PutNumber(int index, double value);
};

// Types are upper-cased; names must be 1..10 ASCII letters, digits or '_' and distinct ignoring
// case. For example C10, N8 and D give offsets 1, 11 and 19 and a record length of 27.
void TDbfWriterState::CheckDefs() {
  if (Defs.empty()) Fail("не заданы поля");
  for (size_t i = 0; i < Defs.size(); ++i) {
    auto& d = Defs[i];
    d.Type = static_cast<char>(std::toupper(static_cast<unsigned char>(d.Type)));
    bool nameOk = !d.Name.empty() && d.Name.size() <= 10;
    for (char c : d.Name) nameOk = nameOk && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
    if (!nameOk) Fail("недопустимое имя поля " + Quoted(d.Name));
    for (size_t k = 0; k < i; ++k)
      if (SameText(Defs[k].Name, d.Name)) Fail("поле " + d.Name + " задано дважды");
    switch (d.Type) {
      case 'C':
        if (d.Length < 1 || d.Length > 254) FailField(d, "недопустимая длина " + std::to_string(d.Length));
        d.Decimals = 0;
        break;
      case 'N':
        // Decimals must leave room for a digit and the point: N 5.3 fails because 3 > 5-2.
        if (d.Length < 1 || d.Length > 20 || d.Decimals < 0 || (d.Decimals > 0 && d.Decimals > d.Length - 2))
          FailField(d, "недопустимый размер " + std::to_string(d.Length) + "." + std::to_string(d.Decimals));
        break;
      case 'D': case 'L': {
        int fixed = FixedLength(d.Type);
        if (d.Length != 0 && d.Length != fixed) FailField(d, "недопустимая длина " + std::to_string(d.Length));
        d.Length = fixed;
        d.Decimals = 0;
        break;
      }
      default: FailField(d, std::string("тип ") + d.Type + " не поддерживается в таблицах dBase III");
    }
    Offsets.push_back(RecordLength);
    RecordLength += d.Length;
  }
  if (RecordLength > 65535) Fail("запись длиннее 65535 байт");
  // 32 fixed bytes, 32 per field, plus the terminator: three fields give 32*4+1 = 129.
  HeaderLength = kDescriptorSize * (static_cast<int>(Defs.size()) + 1) + 1;
}

std::string TDbfWriterState::Header() const {
  std::string h(static_cast<size_t>(HeaderLength), '\0');
  // Byte 0 is the dBase III version without memo; bytes 1..3 hold today's year-1900, month and
  // day.
  h[0] = 0x03;
  auto today = DayOf(Now());
  h[1] = static_cast<char>(static_cast<int>(today.year()) - 1900);
  h[2] = static_cast<char>(static_cast<unsigned>(today.month()));
  h[3] = static_cast<char>(static_cast<unsigned>(today.day()));
  // Count is still 0 here; WriteCount updates bytes 4..7 after each posted record.
  PutLe32(h.data() + 4, static_cast<uint32_t>(Count));
  PutLe16(h.data() + 8, static_cast<uint16_t>(HeaderLength));
  PutLe16(h.data() + 10, static_cast<uint16_t>(RecordLength));
  h[29] = static_cast<char>(CodePage == TDbfCodePage::Oem866 ? kLangOem866 : kLangAnsi1251);
  for (size_t i = 0; i < Defs.size(); ++i) {
    char* d = h.data() + kDescriptorSize * (i + 1);
    // A name has at most 10 bytes and the rest of the slot is zero, so each name is NUL-terminated
    // within its 11 bytes.
    std::memcpy(d, Defs[i].Name.data(), Defs[i].Name.size());
    d[11] = Defs[i].Type;
    d[16] = static_cast<char>(Defs[i].Length);
    d[17] = static_cast<char>(Defs[i].Decimals);
  }
  h[static_cast<size_t>(HeaderLength) - 1] = kHeaderEnd;
  return h;
}

// Loops over partial writes and retries after EINTR; an error or a zero-byte write raises.
void TDbfWriterState::WriteAll(const char* data, size_t size, int64_t pos) {
  size_t done = 0;
  while (done < size) {
    ssize_t w = ::pwrite(File.Get(), data + done, size - done, pos + static_cast<int64_t>(done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) Fail(LastErrorMessage());
    done += static_cast<size_t>(w);
  }
}

// Only bytes 4..7 are rewritten, so the header date stays the one from creation.
void TDbfWriterState::WriteCount() {
  char count[4];
  PutLe32(count, static_cast<uint32_t>(Count));
  WriteAll(count, sizeof count, 4);
}

int TDbfWriterState::IndexOf(std::string_view field) const {
  for (size_t i = 0; i < Defs.size(); ++i)
    if (SameName(Defs[i].Name, field)) return static_cast<int>(i);
  throw Exception("В таблице DBF " + Quoted(FileName) + " нет поля " + std::string(field));
}

// Nothing is ever cut to fit: a shortened product code or number is a
// different one, so the callers refuse what does not fit before it gets here.
void TDbfWriterState::Put(int index, std::string_view text, bool rightAlign) {
  auto& d = Defs[static_cast<size_t>(index)];
  if (text.size() > static_cast<size_t>(d.Length)) FailField(d, "значение не помещается в поле");
  char* slot = Slot(index);
  // The slot is blanked first, so empty text leaves an all-blank field, which the reader reads as
  // NULL.
  std::memset(slot, ' ', static_cast<size_t>(d.Length));
  const size_t n = text.size();
  // Right alignment puts "12.50" in an N 8 field after three blanks.
  if (n > 0) std::memcpy(slot + (rightAlign ? d.Length - static_cast<int>(n) : 0), text.data(), n);
}

// A character value whole, in the table's code page: a character the code
// page lacks would turn into "?", a value longer than the field would lose
// its end, and either would name another product.
void TDbfWriterState::PutText(int index, std::string_view value) {
  auto& d = Defs[static_cast<size_t>(index)];
  // Checked before encoding, since encoding would turn a missing character into "?".
  const bool fits = CodePage == TDbfCodePage::Oem866 ? FitsCp866(value) : FitsCp1251(value);
  if (!fits) FailField(d, "в значении " + Quoted(value) + " есть знаки, которых нет в кодировке таблицы");
  const std::string bytes = Encode(value, CodePage);
  // Both code pages use one byte per character, so this compares characters with the field length.
  if (bytes.size() > static_cast<size_t>(d.Length))
    FailField(d, "значение " + Quoted(value) + " не помещается в поле C " + std::to_string(d.Length));
  Put(index, bytes, false);
}

void TDbfWriterState::PutNumber(int index, double value) {
  auto& d = Defs[static_cast<size_t>(index)];
  if (!std::isfinite(value)) FailField(d, "значение не является числом");
  char buf[400];
  // Fixed notation rounded to exactly Decimals places: 3.14159 with 2 decimals gives "3.14".
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, d.Decimals);
  if (r.ec != std::errc()) FailField(d, "значение не помещается в поле");
  std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
  // A negative value that rounds to zero, such as -0.001 with 2 decimals giving "-0.00", drops its
  // sign.
  if (text.front() == '-' && text.find_first_not_of("-0.") == std::string_view::npos) text.remove_prefix(1);
  // 12345.6 in an N 6.2 field becomes "12345.60", 8 characters, and raises rather than being cut.
  if (text.size() > static_cast<size_t>(d.Length))
    FailField(d, "значение " + FloatToStr(value) + " не помещается в поле N " + std::to_string(d.Length) + "." +
                     std::to_string(d.Decimals));
  Put(index, text, true);
}

TDbfWriter::TDbfWriter(const std::string& fileName, std::vector<TDbfFieldDef> fields, TDbfCodePage codePage)
    : FState(std::make_unique<TDbfWriterState>()) {
  auto& s = *FState;
  s.FileName = fileName;
  // What a crash leaves under this name is removed by the tidying of the
  // working folders ("$$$*.tmp"); it is never taken for a finished table.
  s.TempName = ExtractFilePath(fileName) + "$$$" + ExtractFileName(fileName) + ".tmp";
  s.CodePage = codePage;
  s.Defs = std::move(fields);
  s.CheckDefs();
  // O_TRUNC clears whatever a previous run left under the temporary name.
  int fd = ::open(s.TempName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) s.Fail(LastErrorMessage());
  s.File = TFileHandle(fd);
  // Header plus end mark: the table is complete even before its first record.
  std::string header = s.Header() + kFileEnd;
  s.WriteAll(header.data(), header.size(), 0);
  s.Record.assign(static_cast<size_t>(s.RecordLength), ' ');
}

TDbfWriter::~TDbfWriter() {
  // The target is never touched; only the temporary file is removed.
  if (FState && !FState->Closed) {
    FState->File.Reset();
    ::unlink(FState->TempName.c_str());
  }
}

const std::string& TDbfWriter::FileName() const { return FState->FileName; }
const std::vector<TDbfFieldDef>& TDbfWriter::FieldDefs() const { return FState->Defs; }
int64_t TDbfWriter::RecordCount() const { return FState->Count; }

void TDbfWriter::Append() {
  auto& s = *FState;
  if (s.Closed) s.Fail("таблица уже закрыта");
  // A record still pending is posted first.
  if (s.Pending) Post();
  s.Record.assign(static_cast<size_t>(s.RecordLength), ' ');
  // The end mark rides after the record, so one write puts both; the next record overwrites the
  // mark.
  s.Record += kFileEnd;
  s.Pending = true;
}

// Every posted record is in the file at once, with the end mark after it and
// the record count of the header raised: the table is complete after each one.
void TDbfWriter::Post() {
  auto& s = *FState;
  if (!s.Pending) return;
  // The header count holds only 32 bits.
  if (s.Count >= std::numeric_limits<uint32_t>::max()) s.Fail("слишком много записей");
  // E.g. with a 129-byte header and 27-byte records, the third record (Count 2) goes to offset
  // 183.
  s.WriteAll(s.Record.data(), s.Record.size(), s.HeaderLength + s.Count * s.RecordLength);
  s.Pending = false;
  ++s.Count;
  // The count is raised only after the record is written, so the header never counts a record that
  // is not yet in the file.
  s.WriteCount();
}

namespace {
TDbfWriterState& PendingState(const std::unique_ptr<TDbfWriterState>& state) {
  // Setters need a record started by Append.
  if (!state->Pending) state->Fail("нет добавляемой записи");
  return *state;
}
}  // namespace

void TDbfWriter::SetString(std::string_view field, std::string_view value) {
  auto& s = PendingState(FState);
  int i = s.IndexOf(field);
  auto& d = s.Defs[static_cast<size_t>(i)];
  // Character values are stored whole; for other types the text is trimmed, and blank text becomes
  // a blank (null) field.
  if (d.Type == 'C') return s.PutText(i, value);
  std::string text = Trim(value);
  if (text.empty()) return SetNull(field);
  switch (d.Type) {
    case 'N': {
      auto v = TryStrToFloat(text);
      if (!v) s.FailField(d, Quoted(text) + " не является числом");
      return s.PutNumber(i, *v);
    }
    case 'D': {
      auto v = TryStrToDateTime(text);
      if (!v) s.FailField(d, Quoted(text) + " не является датой");
      return SetDate(field, *v);
    }
    // CheckDefs admits only C, N, D and L, so the remaining type is L.
    default: {  // L
      if (SameText(text, "T") || SameText(text, "True")) return SetBoolean(field, true);
      if (SameText(text, "F") || SameText(text, "False")) return SetBoolean(field, false);
      s.FailField(d, Quoted(text) + " не является логическим значением");
    }
  }
}

void TDbfWriter::SetFloat(std::string_view field, double value) {
  auto& s = PendingState(FState);
  int i = s.IndexOf(field);
  auto& d = s.Defs[static_cast<size_t>(i)];
  if (d.Type == 'N') return s.PutNumber(i, value);
  if (d.Type == 'C') return s.PutText(i, FloatToStr(value));
  s.FailField(d, "поле не принимает число");
}

void TDbfWriter::SetInteger(std::string_view field, int64_t value) {
  auto& s = PendingState(FState);
  int i = s.IndexOf(field);
  auto& d = s.Defs[static_cast<size_t>(i)];
  if (d.Type == 'C') return s.PutText(i, IntToStr(value));
  if (d.Type != 'N') s.FailField(d, "поле не принимает число");
  std::string text = IntToStr(value);
  // 42 in an N 8.2 field becomes "42.00", made from the integer's own digits without a double.
  if (d.Decimals > 0) text += "." + std::string(static_cast<size_t>(d.Decimals), '0');
  if (text.size() > static_cast<size_t>(d.Length))
    s.FailField(d, "значение " + IntToStr(value) + " не помещается в поле N " + std::to_string(d.Length) + "." +
                       std::to_string(d.Decimals));
  s.Put(i, text, true);
}

void TDbfWriter::SetDate(std::string_view field, TDateTime value) {
  auto& s = PendingState(FState);
  int i = s.IndexOf(field);
  auto& d = s.Defs[static_cast<size_t>(i)];
  if (d.Type == 'C') return s.PutText(i, DateToStr(value));
  if (d.Type != 'D') s.FailField(d, "поле не принимает дату");
  // Eight digits hold the years 1 to 9999 only; the bounds keep the day
  // count within what the calendar takes.
  auto outOfRange = [&] {
    s.FailField(d, "значение " + FloatToStr(value) + " не является датой с 1 по 9999 год");
  };
  TDateTime first = 0, last = 0;
  DaysOf(1, 1, 1, first);
  DaysOf(9999, 12, 31, last);
  // The one-day margin around the bounds lets DayOf run on every value that passes; the year check
  // below then decides. NaN and infinity fail.
  if (!std::isfinite(value) || value < first - 1 || value > last + 1) outOfRange();
  auto ymd = DayOf(value);
  int y = static_cast<int>(ymd.year());
  if (y < 1 || y > 9999) outOfRange();
  char buf[16];
  // The year is zero-padded to four digits, so year 5 is "0005".
  std::snprintf(buf, sizeof buf, "%04d%02u%02u", y, static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  s.Put(i, std::string_view(buf, 8), false);
}

void TDbfWriter::SetBoolean(std::string_view field, bool value) {
  auto& s = PendingState(FState);
  int i = s.IndexOf(field);
  auto& d = s.Defs[static_cast<size_t>(i)];
  if (d.Type == 'C') return s.PutText(i, BoolText(value));
  if (d.Type != 'L') s.FailField(d, "поле не принимает логическое значение");
  s.Put(i, value ? "T" : "F", false);
}

void TDbfWriter::SetNull(std::string_view field) {
  auto& s = PendingState(FState);
  // A blank field reads back as NULL for each of the C, N, D and L types.
  s.Put(s.IndexOf(field), {}, false);
}

// Posts the pending record, syncs, closes with the error checked, renames over the target and
// flushes the folder.
void TDbfWriter::Close() {
  auto& s = *FState;
  if (s.Closed) return;
  Post();
  // On failure here Closed stays false, so the destructor removes the temporary file.
  if (::fsync(s.File.Get()) != 0 || !s.File.CloseChecked()) s.Fail(LastErrorMessage());
  if (::rename(s.TempName.c_str(), s.FileName.c_str()) != 0) {
    std::string err = LastErrorMessage();
    ::unlink(s.TempName.c_str());
    // The temporary file is gone, so the destructor must not try again.
    s.Closed = true;
    s.Fail(err);
  }
  // Closed only after the rename has succeeded; FlushFolderOf still follows.
  s.Closed = true;
  // The table's name must be on the disk before its order packet is moved away.
  FlushFolderOf(s.FileName);
}

}  // namespace zv
