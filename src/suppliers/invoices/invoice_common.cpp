/*
 * Implements the helpers shared by the text and DBF invoice adapters: number normalising,
 * splitting delimited lines into numbered fields, mapping fields to packet elements, and a
 * streaming reader for supplier text files. In TSupplierText, Fill reads a block, NextRaw cuts one
 * raw line out of it (carrying a line across a block end in FSpan), and Decode checks the line and
 * converts it to UTF-8. Line moves forward only, so callers must ask for non-decreasing line
 * numbers. ConvertLogged wraps one file's conversion, logs the outcome and lets only slot failures
 * escape.
 */
#include "suppliers/invoices/invoice_common.h"

#include <algorithm>

#include "common/errors.h"
#include "common/fileutil.h"
#include "common/formats.h"
#include "common/logger.h"
#include "common/text.h"
#include "exchange/packet.h"
#include "exchange/slot_failure.h"

namespace zv::invoices {

namespace {

// Replaces every `from` by `to` (a UTF-8 text) unless they are the same character.
void ReplaceSeparator(std::string& s, char from, char32_t to) {
  // Checked first, so that a separator that is already the program's costs nothing: with ',' as
  // DecimalSeparator, replacing ',' by ',' returns at once.
  if (to == static_cast<char32_t>(from)) return;
  std::string toText;
  AppendUtf8(toText, to);
  // Nothing to replace: the text is left as it is, without a copy.
  if (s.find(from) == std::string::npos) return;
  std::string out;
  // The +4 leaves room for a few multibyte replacements; more growth only reallocates.
  out.reserve(s.size() + 4);
  for (char c : s) {
    if (c == from) out += toText;
    else out += c;
  }
  s = std::move(out);
}

// Every encoding refusal goes through here, so each message has the same prefix followed by the
// reason.
[[noreturn]] void EncodingError(std::string_view why) {
  throw Exception("Неверная кодировка файла : " + std::string(why));
}

// Checks what DecodeTextFile would smooth over silently: a UTF-8 text that is
// not UTF-8, a UTF-16 text cut in the middle of a character or with a broken
// surrogate pair.
void CheckEncoding(std::string_view b) {
  // With the UTF-8 mark, everything after it is validated at once, and no UTF-16 check follows.
  if (b.starts_with("\xEF\xBB\xBF")) {
    if (!IsValidUtf8(b.substr(3))) EncodingError("текст не соответствует UTF-8");
    return;
  }
  bool le = b.starts_with("\xFF\xFE");
  bool be = b.starts_with("\xFE\xFF");
  // A text without a mark is left for Decode to check line by line.
  if (!le && !be) return;
  // An odd byte count means the last 16-bit unit is cut in half.
  if (b.size() % 2 != 0) EncodingError("длина текста UTF-16 нечётна");
  auto unit = [&](size_t i) -> unsigned {
    // Builds the 16-bit unit at byte i: low byte first after FF FE, high byte first after FE FF.
    // For example, bytes 3D D8 in little-endian give 0xD83D.
    unsigned lo = static_cast<unsigned char>(b[le ? i : i + 1]);
    unsigned hi = static_cast<unsigned char>(b[le ? i + 1 : i]);
    return hi << 8 | lo;
  };
  // Starts at 2 to skip the mark. A low surrogate (DC00–DFFF) met here has no high one before it.
  // A high one (D800–DBFF) must be followed by a low one, and that pair is stepped over by the
  // extra i += 2.
  for (size_t i = 2; i < b.size(); i += 2) {
    unsigned u = unit(i);
    if (u >= 0xDC00 && u < 0xE000) EncodingError("непарный суррогат UTF-16");
    if (u >= 0xD800 && u < 0xDC00) {
      // The high surrogate is the last unit, so there is no partner.
      if (i + 2 >= b.size()) EncodingError("непарный суррогат UTF-16");
      unsigned u2 = unit(i + 2);
      if (u2 < 0xDC00 || u2 >= 0xE000) EncodingError("непарный суррогат UTF-16");
      i += 2;
    }
  }
}

}  // namespace

std::string ConvertPrice(std::string_view s) {
  // A blank text stays empty. Otherwise both '.' and ',' become the separator: with ',' as the
  // separator, " 12.50 " gives "12,50".
  std::string result = Trim(s);
  if (result.empty()) return result;
  char32_t sep = FormatSettings().DecimalSeparator;
  ReplaceSeparator(result, '.', sep);
  ReplaceSeparator(result, ',', sep);
  return result;
}

// For example, "\tA\t\tB" split at tab gives fields A and B (Count 2); an empty line, or one of
// separators only, gives no fields.
TLineFields::TLineFields(std::string_view line, char sep) {
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == sep) ++i;
    if (i == line.size()) break;
    size_t end = line.find(sep, i);
    if (end == std::string_view::npos) end = line.size();
    FFields.push_back(line.substr(i, end - i));
    i = end;
  }
}

std::string_view TLineFields::operator[](int n) const {
  // Out of range, including 0 and negative numbers, gives an empty view, so trailing optional
  // fields can be read without checking Count.
  if (n < 1 || n > Count()) return {};
  return FFields[n - 1];
}

void AddTextFields(TPacketOut& item, const TLineFields& fields, std::span<const TTextField> map) {
  for (const TTextField& m : map) {
    switch (m.Rule) {
      case TTextRule::Trimmed:
        item.TextIfAny(m.Element, TrimView(fields[m.Field]));
        break;
      case TTextRule::Price:
        item.TextIfAny(m.Element, ConvertPrice(fields[m.Field]));
        break;
      // A blank certificate number writes nothing. Otherwise it falls through to Sert, which
      // writes SertText even when the date and issuer are empty.
      case TTextRule::SertIfNumber:
        if (IsBlank(fields[m.Field])) break;
        [[fallthrough]];
      case TTextRule::Sert:
        item.TextIfAny(m.Element, SertText(fields[m.Field], fields[m.DateField], fields[m.IssuerField]));
        break;
    }
  }
}

namespace {
// 1 MiB per read bounds memory for Windows-1251 and UTF-8 files; a line longer than a block is
// gathered in FSpan.
constexpr size_t kTextBlock = size_t(1) << 20;
}  // namespace

TSupplierText::TSupplierText(const std::string& fileName) : FFile(std::make_unique<TFileReader>(fileName)) {
  // The first block is read here so that its leading bytes can show a mark.
  Fill();
  // UTF-16 is rare and small: it is converted whole, as one block.
  if (FRest.starts_with("\xFF\xFE") || FRest.starts_with("\xFE\xFF")) {
    // UTF-16: the rest of the file is appended, checked and decoded into FWhole. The reader is
    // dropped, so Fill returns false from then on, and FRest walks FWhole instead of a block.
    std::string bytes(FRest);
    while (Fill()) bytes += FRest;
    CheckEncoding(bytes);
    FWhole = DecodeTextFile(bytes);
    FFile.reset();
    FBlock = std::string();
    FRest = FWhole;
    FEncoding = TEncoding::Whole;
  } else if (FRest.starts_with("\xEF\xBB\xBF")) {
    FRest.remove_prefix(3);
    FEncoding = TEncoding::Utf8;
  }
}

TSupplierText::~TSupplierText() = default;

bool TSupplierText::Fill() {
  // Each call overwrites FBlock, so views into the previous block die here. This is why NextRaw
  // copies an unfinished line into FSpan before reading on. End of file (zero bytes read) returns
  // false.
  if (!FFile) return false;
  FBlock.resize(kTextBlock);
  FBlock.resize(FFile->Read(FBlock.data(), FBlock.size()));
  FRest = FBlock;
  return !FRest.empty();
}

// Returns false only at the end with nothing pending; a last line without a terminator is still
// returned. For example, a block ending "ab\r" followed by one starting "\ncd\n" gives "ab", then
// FSkipLf drops the "\n", then "cd".
bool TSupplierText::NextRaw(std::string_view& raw) {
  bool spanning = false;
  FSpan.clear();
  for (;;) {
    if (FRest.empty() && !Fill()) {
      if (!spanning) return false;
      raw = FSpan;
      return true;
    }
    // The previous block ended with CR, so a LF at the front of this one completes that CR LF.
    if (FSkipLf) {
      FSkipLf = false;
      if (FRest.front() == '\n') {
        FRest.remove_prefix(1);
        continue;
      }
    }
    const size_t end = FRest.find_first_of("\r\n");
    // No line end in the rest: it all goes to FSpan, and the loop reads the next block.
    if (end == std::string_view::npos) {
      FSpan += FRest;
      FRest = {};
      spanning = true;
      continue;
    }
    const std::string_view piece = FRest.substr(0, end);
    const bool cr = FRest[end] == '\r';
    FRest.remove_prefix(end + 1);
    // CR LF counts as one line end; a CR alone also ends a line.
    if (cr) {
      if (FRest.empty()) FSkipLf = true;
      else if (FRest.front() == '\n') FRest.remove_prefix(1);
    }
    if (spanning) {
      FSpan += piece;
      // FSpan is cleared on the next call, so this view lasts only until then.
      raw = FSpan;
    } else {
      raw = piece;
    }
    return true;
  }
}

std::string_view TSupplierText::Decode(std::string_view raw) {
  // The NUL check runs for every encoding, the converted UTF-16 text included.
  if (raw.find('\0') != std::string_view::npos) EncodingError("текст содержит символ с кодом 0");
  switch (FEncoding) {
    case TEncoding::Utf8:
      // UTF-8 lines are returned as views into the block, without a copy.
      if (!IsValidUtf8(raw)) EncodingError("текст не соответствует UTF-8");
      return raw;
    case TEncoding::Whole:
      return raw;
    case TEncoding::Cp1251:
      // FLine is reused for each line, so the returned view is valid only until the next Decode.
      FLine.clear();
      AppendCp1251AsUtf8(FLine, raw);
      return FLine;
  }
  return raw;
}

bool TSupplierText::Line(int i, std::string_view& line) {
  // Asking again for the current line (i == FIndex) returns FCurrent without reading. FIndex
  // starts at -1, so Line(0) reads exactly one line.
  if (i < FIndex) throw Exception("Строка " + IntToStr(i) + " файла уже прочитана");
  while (FIndex < i) {
    std::string_view raw;
    // At the end FIndex stays where it was, so a later call with the same i tries again and also
    // returns false.
    if (!NextRaw(raw)) return false;
    FCurrent = Decode(raw);
    ++FIndex;
  }
  line = FCurrent;
  return true;
}

std::string_view TSupplierText::Line(int i) {
  std::string_view line;
  if (!Line(i, line)) throw Exception("Индекс списка вне границ (" + IntToStr(i) + ")");
  return line;
}

bool IsBlank(std::string_view s) {
  // Compares bytes, so UTF-8 multibyte characters (bytes 0x80 and above) are never blank; an empty
  // text is blank.
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

std::string LeftChars(std::string_view s, size_t count) { return std::string(LeftCharsView(s, count)); }

// Counts code points by skipping continuation bytes (10xxxxxx). For example, two 2-byte characters
// with count 1 give the first 2 bytes, so a character is never split.
std::string_view LeftCharsView(std::string_view s, size_t count) {
  size_t i = 0;
  for (size_t n = 0; i < s.size() && n < count; ++n) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return s.substr(0, i);
}

std::string SertText(std::string_view number, std::string_view validDate, std::string_view issuer) {
  return LeftChars(Trim(number) + " Ср.д " + Trim(validDate) + " Орг. " + Trim(issuer), 100);
}

std::string SupplyLocalName(const std::string& fName, TFType fType) {
  return fType == ftSupply ? fName + ".SUP" : fName;
}

void CheckTextInvoice(int headerFields, std::string_view number, int64_t items) {
  // The header is checked first, so a file of another format is reported as such even when it also
  // lacks a number.
  if (headerFields < 2) throw Exception("Заголовок накладной не разделен на поля");
  if (IsBlank(number)) throw Exception("В накладной нет номера");
  if (items == 0) throw Exception("В накладной нет ни одной строки товара");
}

void AddDepId(const TdmExchangeBase& adapter, TPacketOut& supply, const std::string& extDepId) {
  // -1 means the supplier's code is unknown; then the packet gets no DEP_ID at all.
  int depId = adapter.FindDepID(extDepId);
  if (depId != -1) supply.Text("DEP_ID", IntToStr(depId));
}

bool ConvertLogged(const std::string& fName, const std::function<void()>& convert) {
  std::string error;
  try {
    convert();
    TLogger::LogStr("      файл " + ExtractFileName(fName) + " обработан ");
    return true;
  } catch (const std::exception& e) {
    // The database gone is no fault of this file: the slot ends.
    if (IsSlotFailure(e)) throw;
    error = e.what();
  } catch (...) {
    error = "Неизвестная ошибка";
  }
  // Both catch branches end here, so every failed file is logged with its message.
  LogDocumentFailure(fName, error);
  return false;
}

}  // namespace zv::invoices
