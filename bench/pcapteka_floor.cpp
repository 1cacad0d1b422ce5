// The compute floor of a PC Apteka price list: the same conversion as the
// program's for this one layout, written as plainly as it can be. One pass
// over the records read in blocks of 1 MiB, every value turned into packet
// bytes where it lies: DOS text through one 256-entry table straight to
// Windows-1251 bytes or their character references, numbers normalised as
// text (through a double only past 15 significant digits, where the text
// cannot be exact), dates rearranged byte by byte, constant tags; one 1 MiB
// output buffer, fsync, rename. Its packet is byte for byte the program's,
// so it also serves as a second oracle.
//
//   bench_pcapteka_floor PRICE.DBF PACKET SUPPLIER
//
// Exit status 0 when the packet is in place; 1 with a message otherwise
// (what the program would send to ERR fails here as well).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr size_t kBuf = 1 << 20;

[[noreturn]] void Die(const char* what, const char* detail = nullptr) {
  std::fprintf(stderr, "bench_pcapteka_floor: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
  std::exit(1);
}

// DOS (866) upper half: the Windows-1251 byte, or 0x10000 + the code point
// that Windows-1251 lacks (written as a character reference).
constexpr unsigned kDosToWin[128] = {
    0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF,
    0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF,
    0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF,
    0x12591, 0x12592, 0x12593, 0x12502, 0x12524, 0x12561, 0x12562, 0x12556,
    0x12555, 0x12563, 0x12551, 0x12557, 0x1255D, 0x1255C, 0x1255B, 0x12510,
    0x12514, 0x12534, 0x1252C, 0x1251C, 0x12500, 0x1253C, 0x1255E, 0x1255F,
    0x1255A, 0x12554, 0x12569, 0x12566, 0x12560, 0x12550, 0x1256C, 0x12567,
    0x12568, 0x12564, 0x12565, 0x12559, 0x12558, 0x12552, 0x12553, 0x1256B,
    0x1256A, 0x12518, 0x1250C, 0x12588, 0x12584, 0x1258C, 0x12590, 0x12580,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,
    0xA8, 0xB8, 0xAA, 0xBA, 0xAF, 0xBF, 0xA1, 0xA2, 0xB0, 0x12219, 0xB7, 0x1221A, 0xB9, 0xA4, 0x125A0, 0xA0,
};

// Each DOS byte as it stands in a packet's element text.
struct Enc {
  unsigned char Len;
  char Bytes[8];
};
Enc gText[256];

void MakeTable() {
  for (int b = 0; b < 256; ++b) {
    Enc& e = gText[b];
    unsigned v = b < 0x80 ? unsigned(b) : kDosToWin[b - 0x80];
    const char* esc = b == '&' ? "&amp;" : b == '<' ? "&lt;" : b == '>' ? "&gt;" : b == '\r' ? "&#13;" : nullptr;
    if (esc) {
      e.Len = static_cast<unsigned char>(std::strlen(esc));
      std::memcpy(e.Bytes, esc, e.Len);
    } else if (v >= 0x10000) {
      e.Len = static_cast<unsigned char>(std::snprintf(e.Bytes, sizeof e.Bytes, "&#%u;", v - 0x10000));
    } else {
      e.Len = 1;
      e.Bytes[0] = static_cast<char>(v);
    }
  }
}

// --- Output ----------------------------------------------------------------

int gOut = -1;
char* gBuf;
size_t gUsed;
std::string gTmp;

void Spill() {
  for (size_t done = 0; done < gUsed;) {
    const ssize_t n = ::write(gOut, gBuf + done, gUsed - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Die("write", std::strerror(errno));
    done += size_t(n);
  }
  gUsed = 0;
}

// Room for `n` more bytes.
inline char* Room(size_t n) {
  if (gUsed + n > kBuf) Spill();
  return gBuf + gUsed;
}

template <size_t N>
inline char* Lit(char* p, const char (&s)[N]) {
  std::memcpy(p, s, N - 1);
  return p + N - 1;
}

// Text of a DOS character field: trailing blanks and NULs gone, cut to
// `cut` characters, ending at an embedded NUL.
inline char* DosText(char* p, const char* f, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    const unsigned char c = static_cast<unsigned char>(f[i]);
    if (c == 0) break;
    const Enc& e = gText[c];
    std::memcpy(p, e.Bytes, 8);
    p += e.Len;
  }
  return p;
}

inline size_t Trimmed(const char* f, size_t len) {
  while (len > 0 && (f[len - 1] == ' ' || f[len - 1] == 0)) --len;
  return len;
}

// <TAG>text</TAG> of a character field, <TAG/> when it is blank.
template <size_t O, size_t C, size_t E>
inline char* CharElem(char* p, const char (&open)[O], const char (&close)[C], const char (&empty)[E], const char* f,
                      size_t len, size_t cut) {
  len = Trimmed(f, len);
  if (cut && len > cut) len = cut;
  if (len == 0) return Lit(p, empty);
  p = Lit(p, open);
  p = DosText(p, f, len);
  return Lit(p, close);
}

// --- Numbers ----------------------------------------------------------------

struct Num {
  bool Blank = true;
  bool Neg = false;
  char Digits[40];  // significant digits, no leading or trailing zeros
  int N = 0;
  int Exp = 0;      // value = 0.Digits * 10^Exp
  bool Exact = false;
  bool IntText = false;  // no point: the text is read as a whole number
};

// The field's text between blanks and NULs.
inline void Strip(const char*& b, const char*& e) {
  while (b < e && (*b == ' ' || *b == 0)) ++b;
  while (e > b && (e[-1] == ' ' || e[-1] == 0)) --e;
}

// Reads [sign] digits [. digits]; false for any other form.
bool ReadNum(const char* b, const char* e, Num& n) {
  Strip(b, e);
  n = Num();
  if (b == e) return true;
  n.Blank = false;
  if (*b == '-') { n.Neg = true; ++b; }
  else if (*b == '+') ++b;
  const char* intB = b;
  while (b < e && *b >= '0' && *b <= '9') ++b;
  const char* intE = b;
  const char* fracB = b;
  const char* fracE = b;
  n.IntText = true;
  if (b < e && (*b == '.' || *b == ',')) {
    n.IntText = false;
    fracB = ++b;
    while (b < e && *b >= '0' && *b <= '9') ++b;
    fracE = b;
  }
  if (b != e || intB == intE) return false;
  while (intB < intE && *intB == '0') ++intB;
  int exp = int(intE - intB);
  char all[64];
  int k = 0;
  for (const char* q = intB; q < intE && k < 60; ++q) all[k++] = *q;
  for (const char* q = fracB; q < fracE && k < 60; ++q) all[k++] = *q;
  int from = 0;
  if (intB == intE)  // 0.000ddd
    while (from < k && all[from] == '0') { ++from; --exp; }
  while (k > from && all[k - 1] == '0') --k;
  if (k == from) { n.N = 0; n.Exp = 0; n.Neg = false; n.Exact = true; return true; }
  n.N = k - from;
  // A whole number is read as a 64-bit integer while it fits one.
  const bool wholeFits =
      n.IntText && (exp <= 18 || (exp == 19 && std::memcmp(intB, n.Neg ? "9223372036854775808" : "9223372036854775807",
                                                           19) <= 0));
  if (n.N > 15 && !wholeFits) {  // past what the text form keeps exactly
    n.IntText = false;
    return true;
  }
  std::memcpy(n.Digits, all + from, size_t(n.N));
  n.Exp = exp;
  n.Exact = true;
  return true;
}

// The digits of a double to 15 significant places, as the program's text form rounds.
void FromDouble(double v, Num& n) {
  n.Neg = std::signbit(v) && v != 0;
  n.N = 0;
  n.Exp = 0;
  if (v == 0) return;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14e", std::fabs(v));
  const char* ep = std::strchr(buf, 'e');
  for (const char* p = buf; p < ep; ++p)
    if (*p != '.') n.Digits[n.N++] = *p;
  n.Exp = std::atoi(ep + 1) + 1;
  while (n.N > 0 && n.Digits[n.N - 1] == '0') --n.N;
}

// Number text form: decimal comma, 15 significant digits at most.
char* NumText(char* p, const char* f, size_t len) {
  Num n;
  if (!ReadNum(f, f + len, n)) Die("bad number", std::string(f, len).c_str());
  if (n.Blank) return p;
  if (!n.Exact) {
    std::string text(f, len);
    for (char& c : text) if (c == ',') c = '.';
    FromDouble(std::strtod(text.c_str(), nullptr), n);
  }
  if (n.N == 0) { *p++ = '0'; return p; }
  if (n.Neg) *p++ = '-';
  if (!n.IntText && (n.Exp > 15 || n.Exp < -3)) {
    *p++ = n.Digits[0];
    if (n.N > 1) { *p++ = ','; std::memcpy(p, n.Digits + 1, size_t(n.N - 1)); p += n.N - 1; }
    p += std::snprintf(p, 8, "E%d", n.Exp - 1);
    return p;
  }
  if (n.Exp <= 0) {
    *p++ = '0';
    *p++ = ',';
    for (int i = 0; i < -n.Exp; ++i) *p++ = '0';
    std::memcpy(p, n.Digits, size_t(n.N));
    return p + n.N;
  }
  if (n.Exp >= n.N) {
    std::memcpy(p, n.Digits, size_t(n.N));
    p += n.N;
    for (int i = n.N; i < n.Exp; ++i) *p++ = '0';
    return p;
  }
  std::memcpy(p, n.Digits, size_t(n.Exp));
  p += n.Exp;
  *p++ = ',';
  std::memcpy(p, n.Digits + n.Exp, size_t(n.N - n.Exp));
  return p + (n.N - n.Exp);
}

// A number rounded to the nearest whole, halves to the even one.
long long Whole(const char* f, size_t len) {
  Num n;
  if (!ReadNum(f, f + len, n)) Die("bad number", std::string(f, len).c_str());
  if (n.Blank || n.N == 0) return 0;
  if (!n.Exact) {
    std::string text(f, len);
    for (char& c : text) if (c == ',') c = '.';
    const double r = std::nearbyint(std::strtod(text.c_str(), nullptr));
    if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18)) Die("number too large");
    return static_cast<long long>(r);
  }
  if (n.Exp > 19) Die("number too large");
  unsigned long long v = 0;
  for (int i = 0; i < n.Exp; ++i) v = v * 10 + unsigned(i < n.N ? n.Digits[i] - '0' : 0);
  // Below 0.1 (Exp < 0) the value rounds to 0.
  if (n.N > n.Exp && n.Exp >= 0) {
    const char first = n.Digits[n.Exp];
    const bool rest = n.N > n.Exp + 1;
    if (first > '5' || (first == '5' && (rest || (v & 1)))) ++v;
  }
  return n.Neg ? -static_cast<long long>(v) : static_cast<long long>(v);
}

char* IntText(char* p, long long v) { return p + std::snprintf(p, 24, "%lld", v); }

// --- Dates ------------------------------------------------------------------

bool ValidDay(int y, int m, int d) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + (m == 2 && leap);
}

// yyyymmdd -> dd.mm.yyyy; nothing for a blank date.
char* DateText(char* p, const char* f) {
  const char* b = f;
  const char* e = f + 8;
  Strip(b, e);
  if (b == e || std::memcmp(f, "00000000", 8) == 0) return p;
  for (int i = 0; i < 8; ++i)
    if (f[i] < '0' || f[i] > '9') Die("bad date");
  const int y = (f[0] - '0') * 1000 + (f[1] - '0') * 100 + (f[2] - '0') * 10 + (f[3] - '0');
  const int m = (f[4] - '0') * 10 + (f[5] - '0');
  const int d = (f[6] - '0') * 10 + (f[7] - '0');
  if (!ValidDay(y, m, d)) Die("bad date");
  p[0] = f[6]; p[1] = f[7]; p[2] = '.'; p[3] = f[4]; p[4] = f[5]; p[5] = '.';
  std::memcpy(p + 6, f, 4);
  return p + 10;
}

// --- The table -----------------------------------------------------------------

struct Col {
  int Off = -1;
  int Len = 0;
};

unsigned Le16(const unsigned char* p) { return p[0] | unsigned(p[1]) << 8; }
unsigned Le32(const unsigned char* p) { return Le16(p) | Le16(p + 2) << 16; }

void ReadAll(int fd, char* buf, size_t size, off_t at) {
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::pread(fd, buf + done, size - done, at + off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Die("read");
    done += size_t(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) Die("usage: bench_pcapteka_floor PRICE.DBF PACKET SUPPLIER");
  const char* from = argv[3];
  MakeTable();
  const int in = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (in < 0) Die(argv[1], std::strerror(errno));
  struct stat st {};
  if (::fstat(in, &st) != 0) Die("fstat");
  unsigned char head[32];
  ReadAll(in, reinterpret_cast<char*>(head), 32, 0);
  const unsigned count = Le32(head + 4), headLen = Le16(head + 8), recLen = Le16(head + 10);
  if (head[0] != 0x03 && head[0] != 0x83 && head[0] != 0x8B && head[0] != 0xF5) Die("not a dBase III table");
  std::string header(headLen, 0);
  ReadAll(in, header.data(), headLen, 0);

  enum { CODEPST, NAME, CNTR, FIRM, QNTPACK, EAN13, GDATE, QNT, NEWFLG, PRICE1, NCOL };
  static const char* const kNames[NCOL] = {"CODEPST", "NAME", "CNTR", "FIRM", "QNTPACK",
                                           "EAN13",   "GDATE", "QNT", "NEWFLG", "PRICE1"};
  Col col[NCOL];
  int off = 1;
  for (unsigned pos = 32; pos + 32 <= headLen && header[pos] != 0x0D && header[pos] != 0; pos += 32) {
    const char* d = header.data() + pos;
    char name[12] = {};
    std::memcpy(name, d, 11);
    for (int c = 0; c < NCOL; ++c)
      if (strcasecmp(name, kNames[c]) == 0) col[c] = {off, static_cast<unsigned char>(d[16])};
    off += static_cast<unsigned char>(d[16]);
  }
  for (int c = 0; c < NCOL; ++c)
    if (col[c].Off < 0) Die("no column", kNames[c]);
  if (col[GDATE].Len != 8) Die("GDATE is no date");

  // The packet's date: the price list's modification time, as the program writes it.
  struct tm tm {};
  localtime_r(&st.st_mtim.tv_sec, &tm);
  char date[40];
  int dl = std::snprintf(date, sizeof date, "%02d.%02d.%04d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
  if (tm.tm_hour || tm.tm_min || tm.tm_sec || st.st_mtim.tv_nsec >= 1000000)
    dl += std::snprintf(date + dl, sizeof date - size_t(dl), " %d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);

  gTmp = std::string(argv[2]) + ".tmp";
  gOut = ::open(gTmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (gOut < 0) Die(gTmp.c_str(), std::strerror(errno));
  gBuf = static_cast<char*>(std::malloc(kBuf));
  char* p = Room(4096);
  p = Lit(p, "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<PACKET TYPE=\"10\" NAME=\""
             "\xCF\xF0\xE0\xE9\xF1-\xEB\xE8\xF1\xF2\" FROM=\"");
  // The supplier's identifier is plain Latin text and digits.
  const size_t fromLen = std::strlen(from);
  std::memcpy(p, from, fromLen);
  p += fromLen;
  p = Lit(p, "\">\r\n  <PRICELIST DATE=\"");
  std::memcpy(p, date, size_t(dl));
  p += dl;
  p = Lit(p, "\" NAME=\"");
  std::memcpy(p, from, fromLen);
  p += fromLen;
  *p++ = '"';
  gUsed = size_t(p - gBuf);

  // Records in blocks of whole records.
  const size_t perBlock = std::max<size_t>(1, kBuf / recLen);
  char* block = static_cast<char*>(std::malloc(perBlock * recLen));
  // A record's ITEM takes at most this many bytes: texts grow eightfold at most.
  const size_t itemMax = 8 * recLen + 1024;
  unsigned done = 0;
  if (count > 0) {
    p = Lit(Room(4), ">\r\n");
    gUsed = size_t(p - gBuf);
  }
  while (done < count) {
    const size_t n = std::min<size_t>(perBlock, count - done);
    ReadAll(in, block, n * recLen, off_t(headLen) + off_t(done) * off_t(recLen));
    for (size_t r = 0; r < n; ++r) {
      const char* rec = block + r * recLen;
      auto at = [&](int c) { return rec + col[c].Off; };
      auto len = [&](int c) { return size_t(col[c].Len); };
      p = Room(itemMax);
      p = Lit(p, "    <ITEM>\r\n      ");
      p = CharElem(p, "<CODE>", "</CODE>\r\n", "<CODE/>\r\n", at(CODEPST), len(CODEPST), 0);
      p = Lit(p, "      ");
      p = CharElem(p, "<NAME>", "</NAME>\r\n", "<NAME/>\r\n", at(NAME), len(NAME), 120);
      p = Lit(p, "      ");
      p = CharElem(p, "<VENDOR>", "</VENDOR>\r\n", "<VENDOR/>\r\n", at(FIRM), len(FIRM), 60);
      p = Lit(p, "      ");
      p = CharElem(p, "<COUNTRY>", "</COUNTRY>\r\n", "<COUNTRY/>\r\n", at(CNTR), len(CNTR), 40);
      p = Lit(p, "      ");
      p = CharElem(p, "<VENDORBARCODE>", "</VENDORBARCODE>\r\n", "<VENDORBARCODE/>\r\n", at(EAN13), len(EAN13), 0);
      long long qtty = 0;
      if (__builtin_mul_overflow(Whole(at(QNT), len(QNT)), Whole(at(QNTPACK), len(QNTPACK)), &qtty))
        Die("product too large");
      p = IntText(Lit(p, "      <QTTY>"), qtty);
      p = Lit(p, "</QTTY>\r\n      ");
      {
        char* start = p + 12;
        char* end = DateText(start, at(GDATE));
        if (end == start) p = Lit(p, "<VALID_DATE/>\r\n");
        else {
          std::memmove(Lit(p, "<VALID_DATE>"), start, size_t(end - start));
          p += 12 + (end - start);
          p = Lit(p, "</VALID_DATE>\r\n");
        }
      }
      {
        // FRESH only when the value is there.
        char* start = Lit(p, "      <FRESH>");
        char* end = NumText(start, at(NEWFLG), len(NEWFLG));
        if (end != start) p = Lit(end, "</FRESH>\r\n");
      }
      {
        char* start = Lit(p, "      <PACKQTTY>");
        char* end = NumText(start, at(QNTPACK), len(QNTPACK));
        p = end == start ? Lit(p, "      <PACKQTTY/>\r\n") : Lit(end, "</PACKQTTY>\r\n");
      }
      p = Lit(p, "      <PRICES>\r\n");
      {
        char* start = Lit(p, "        <\xCE\xF1\xED\xEE\xE2\xED\xE0\xFF>");
        char* end = NumText(start, at(PRICE1), len(PRICE1));
        p = end == start ? Lit(p, "        <\xCE\xF1\xED\xEE\xE2\xED\xE0\xFF/>\r\n")
                         : Lit(end, "</\xCE\xF1\xED\xEE\xE2\xED\xE0\xFF>\r\n");
      }
      p = Lit(p, "      </PRICES>\r\n    </ITEM>\r\n");
      gUsed = size_t(p - gBuf);
    }
    done += unsigned(n);
  }
  p = Room(64);
  p = count > 0 ? Lit(p, "  </PRICELIST>\r\n</PACKET>\r\n") : Lit(p, "/>\r\n</PACKET>\r\n");
  gUsed = size_t(p - gBuf);
  Spill();
  if (::fsync(gOut) != 0 || ::close(gOut) != 0) Die("fsync", std::strerror(errno));
  if (::rename(gTmp.c_str(), argv[2]) != 0) Die("rename", std::strerror(errno));
  ::close(in);
  return 0;
}
