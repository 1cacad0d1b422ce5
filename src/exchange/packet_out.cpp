#include "exchange/packet_out.h"

#include <array>
#include <cstring>

#include "common/errors.h"
#include "common/text.h"

namespace zv {

namespace {

constexpr std::string_view kItem = "ITEM";
constexpr std::string_view kLineEnd = "\r\n";
// Large enough that writing costs few system calls, small enough to stay
// the same whatever the document's size.
constexpr size_t kSpillBytes = size_t(1) << 20;

std::string Decoded(std::string_view bytes, TDbfCodePage codePage) {
  return codePage == TDbfCodePage::Oem866 ? Cp866ToUtf8(bytes) : Cp1251ToUtf8(bytes);
}

// Each byte of a single-byte code page as it stands in a packet's element
// text: its Windows-1251 byte, an escape, or the character reference of what
// Windows-1251 lacks. Made from the one text encoding, so that both ways
// give the same bytes; eight bytes each, copied whole.
struct TPacketChar {
  char Bytes[7];
  uint8_t Len;
};
static_assert(sizeof(TPacketChar) == 8 && kPacketTextGrowth >= sizeof(TPacketChar));
using TPacketCharTable = std::array<TPacketChar, 256>;

TPacketCharTable MakeCharTable(TDbfCodePage codePage) {
  TPacketCharTable table{};
  for (int b = 1; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    const std::string text = Decoded(std::string_view(&byte, 1), codePage);
    char encoded[4 * kPacketTextGrowth];
    const size_t len = static_cast<size_t>(EncodePacketText(encoded, text, false, true) - encoded);
    if (len > sizeof table[b].Bytes) throw Exception("Ошибка XML-документа: слишком длинная замена символа");
    std::memcpy(table[b].Bytes, encoded, len);
    table[b].Len = static_cast<uint8_t>(len);
  }
  return table;
}

const TPacketCharTable& CharTable(TDbfCodePage codePage) {
  static const TPacketCharTable oem866 = MakeCharTable(TDbfCodePage::Oem866);
  static const TPacketCharTable ansi1251 = MakeCharTable(TDbfCodePage::Ansi1251);
  return codePage == TDbfCodePage::Oem866 ? oem866 : ansi1251;
}

}  // namespace

// --- Prepared elements -------------------------------------------------------------------

TPacketElement::TPacketElement(std::string_view name) : FName(name) {
  AppendPacketName(FEncoded, name, true);
  FOpenTag = "<" + FEncoded + ">";
  FCloseLine = "</" + FEncoded + ">" + std::string(kLineEnd);
  FEmptyLine = "<" + FEncoded + "/>" + std::string(kLineEnd);
}

void TPacketOut::CodePageText(const TPacketElement& e, std::string_view bytes, TDbfCodePage codePage) {
  Text(e, Decoded(bytes, codePage));
}

void ColumnText(TPacketOut& out, const TPacketElement& e, const TDbfField& column, size_t cut) {
  // A character column holds one byte per character; the text forms of the
  // other kinds (numbers, dates, True/False) are Latin characters only.
  if (column.Type() == 'C') {
    std::string_view bytes = column.Bytes();
    if (cut > 0 && bytes.size() > cut) bytes = bytes.substr(0, cut);
    out.CodePageText(e, bytes, column.CodePage());
  } else {
    std::string_view text = column.Text();
    if (cut > 0 && text.size() > cut) text = text.substr(0, cut);
    out.Text(e, text);
  }
}

void ColumnTextIfAny(TPacketOut& out, const TPacketElement& e, const TDbfField& column) {
  if (column.Type() == 'C') {
    if (const std::string_view bytes = column.Bytes(); !bytes.empty()) out.CodePageText(e, bytes, column.CodePage());
  } else {
    out.TextIfAny(e, column.Text());
  }
}

// --- The document object -----------------------------------------------------------------

void TPacketTree::Begin(TPacketKind kind, std::optional<std::string_view> id, std::string_view from,
                        std::optional<std::string_view> to) {
  FOpen.assign({StartPacket(FDoc, kind, id, from, to)});
  FItems = 0;
}

pugi::xml_node TPacketTree::Top() {
  if (FOpen.empty()) throw Exception("Ошибка XML-документа: пакет не начат");
  return FOpen.back();
}

void TPacketTree::Open(std::string_view name) {
  pugi::xml_node parent = Top();
  FOpen.push_back(AddTextElem(parent, name, {}));
  if (name == kItem) ++FItems;
}

void TPacketTree::Attr(std::string_view name, std::string_view value) {
  pugi::xml_attribute a = Top().append_attribute(std::string(name).c_str());
  if (!a || !a.set_value(std::string(value).c_str()))
    throw Exception("Ошибка XML-документа: не удалось добавить атрибут " + std::string(name));
}

void TPacketTree::Text(std::string_view name, std::string_view text) { AddTextElem(Top(), name, text); }

void TPacketTree::Close() {
  Top();
  FOpen.pop_back();
}

// --- The streamed packet ----------------------------------------------------------------------

TPacketStream::TPacketStream(TNamer namer)
    : FNamer(std::move(namer)), FBuf(new char[kSpillBytes]), FCap(kSpillBytes) {}

void TPacketStream::Begin(TPacketKind kind, std::optional<std::string_view> id, std::string_view from,
                          std::optional<std::string_view> to) {
  if (Begun()) throw Exception("Ошибка XML-документа: пакет уже начат");
  FFile.emplace(FNamer(kind, id.value_or(std::string_view())));

  const TPacketKindInfo& info = PacketKindInfo(kind);
  std::string decl;
  AppendPacketDeclaration(decl, true);
  decl += kLineEnd;
  FUsed = size_t(Put(Room(decl.size()), decl) - FBuf.get());
  OpenTag(cPacketRoot);
  Attr("TYPE", info.Type);
  if (id) Attr("ID", *id);
  Attr("NAME", info.Name);
  Attr("FROM", from);
  if (to) Attr("TO", *to);
  Open(info.Element);
}

char* TPacketStream::Room(size_t bytes) {
  if (FUsed + bytes > FCap) {
    Spill();
    if (bytes > FCap) {
      FBuf.reset(new char[bytes]);
      FCap = bytes;
    }
  }
  return FBuf.get() + FUsed;
}

char* TPacketStream::Put(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

char* TPacketStream::Indent(char* p, size_t level) {
  std::memset(p, ' ', 2 * level);
  return p + 2 * level;
}

// An element name takes at most as many bytes in Windows-1251 as in UTF-8.
char* TPacketStream::Name(char* p, std::string_view name) {
  if (IsAscii(name)) return Put(p, name);
  for (const auto& [plain, encoded] : FEncodedNames)
    if (plain == name) return Put(p, encoded);
  std::string encoded;
  AppendPacketName(encoded, name, true);
  p = Put(p, encoded);
  FEncodedNames.emplace_back(name, std::move(encoded));
  return p;
}

char* TPacketStream::EndPending(char* p) {
  if (!FPending) return p;
  *p++ = '>';
  FPending = false;
  return Put(p, kLineEnd);
}

// Bytes besides texts and names that one tag may need: indent aside, the
// closing of a pending tag, brackets, quotes, the line end.
constexpr size_t kTagBytes = 16;

void TPacketStream::OpenTag(std::string_view name) {
  char* p = Room(2 * FDepth + name.size() + kTagBytes);
  p = EndPending(p);
  p = Indent(p, FDepth);
  *p++ = '<';
  char* const start = p;
  p = Name(p, name);
  FUsed = size_t(p - FBuf.get());
  if (FOpen.size() <= FDepth) FOpen.emplace_back();
  FOpen[FDepth].assign(start, p);
  ++FDepth;
  FPending = true;
}

void TPacketStream::OpenEncoded(std::string_view encoded) {
  char* p = Room(2 * FDepth + encoded.size() + kTagBytes);
  p = EndPending(p);
  p = Indent(p, FDepth);
  *p++ = '<';
  p = Put(p, encoded);
  FUsed = size_t(p - FBuf.get());
  if (FOpen.size() <= FDepth) FOpen.emplace_back();
  FOpen[FDepth].assign(encoded);
  ++FDepth;
  FPending = true;
}

void TPacketStream::Open(const TPacketElement& e) {
  if (FDepth == 0) throw Exception("Ошибка XML-документа: пакет не начат");
  OpenEncoded(e.Encoded());
  if (e.Name() == kItem) ++FItems;
}

char* TPacketStream::ElementStart(const TPacketElement& e, size_t text) {
  if (FDepth == 0) throw Exception("Ошибка XML-документа: пакет не начат");
  char* p = Room(2 * FDepth + e.OpenTag().size() + e.CloseLine().size() + text + kTagBytes);
  p = EndPending(p);
  return Indent(p, FDepth);
}

void TPacketStream::Text(const TPacketElement& e, std::string_view text) {
  char* p = ElementStart(e, text.size() * kPacketTextGrowth);
  if (text.empty()) {
    p = Put(p, e.EmptyLine());
  } else {
    p = Put(p, e.OpenTag());
    p = EncodePacketText(p, text, false, true);
    p = Put(p, e.CloseLine());
  }
  FUsed = size_t(p - FBuf.get());
}

void TPacketStream::CodePageText(const TPacketElement& e, std::string_view bytes, TDbfCodePage codePage) {
  char* p = ElementStart(e, bytes.size() * kPacketTextGrowth);
  if (bytes.empty()) {
    p = Put(p, e.EmptyLine());
  } else {
    p = Put(p, e.OpenTag());
    const TPacketCharTable& table = CharTable(codePage);
    for (const char c : bytes) {
      if (c == '\0') break;  // a document's texts end at a NUL
      const TPacketChar& encoded = table[static_cast<unsigned char>(c)];
      std::memcpy(p, &encoded, sizeof encoded);
      p += encoded.Len;
    }
    p = Put(p, e.CloseLine());
  }
  FUsed = size_t(p - FBuf.get());
}

void TPacketStream::Open(std::string_view name) {
  if (FDepth == 0) throw Exception("Ошибка XML-документа: пакет не начат");
  OpenTag(name);
  if (name == kItem) ++FItems;
}

void TPacketStream::Attr(std::string_view name, std::string_view value) {
  if (!FPending) throw Exception("Ошибка XML-документа: атрибут " + std::string(name) + " после дочерних узлов");
  char* p = Room(name.size() + value.size() * kPacketTextGrowth + kTagBytes);
  *p++ = ' ';
  p = Name(p, name);
  p = Put(p, "=\"");
  p = EncodePacketText(p, value, true, true);
  *p++ = '"';
  FUsed = size_t(p - FBuf.get());
}

void TPacketStream::Text(std::string_view name, std::string_view text) {
  if (FDepth == 0) throw Exception("Ошибка XML-документа: пакет не начат");
  char* p = Room(2 * FDepth + 2 * name.size() + text.size() * kPacketTextGrowth + 2 * kTagBytes);
  p = EndPending(p);
  p = Indent(p, FDepth);
  *p++ = '<';
  p = Name(p, name);
  if (text.empty()) {
    p = Put(p, "/>");
  } else {
    *p++ = '>';
    p = EncodePacketText(p, text, false, true);
    p = Put(p, "</");
    p = Name(p, name);
    *p++ = '>';
  }
  p = Put(p, kLineEnd);
  FUsed = size_t(p - FBuf.get());
}

void TPacketStream::Close() {
  if (FDepth == 0) throw Exception("Ошибка XML-документа: нет открытого узла");
  --FDepth;
  const std::string& name = FOpen[FDepth];
  char* p = Room(2 * FDepth + name.size() + kTagBytes);
  if (FPending) {
    p = Put(p, "/>");
    FPending = false;
  } else {
    p = Indent(p, FDepth);
    p = Put(p, "</");
    p = Put(p, name);
    *p++ = '>';
  }
  p = Put(p, kLineEnd);
  FUsed = size_t(p - FBuf.get());
}

void TPacketStream::Spill() {
  if (FFile) FFile->Write({FBuf.get(), FUsed});
  FUsed = 0;
}

std::string TPacketStream::Commit() {
  if (!Begun()) throw Exception("Ошибка XML-документа: пакет не начат");
  while (FDepth > 0) Close();
  Spill();
  FFile->Commit();
  return FFile->FileName();
}

// --- Starting the document kinds -----------------------------------------------------------------

void StartPriceList(TPacketOut& out, std::string_view from, std::string_view date, std::string_view listName) {
  out.Begin(TPacketKind::pkPrice, std::nullopt, from, std::nullopt);
  out.Attr("DATE", date);
  out.Attr("NAME", listName);
}

void StartSupply(TPacketOut& out, std::string_view id, std::string_view from) {
  out.Begin(TPacketKind::pkSupply, id, from, std::nullopt);
}

}  // namespace zv
