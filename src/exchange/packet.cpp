/*
 * Builds, encodes, names, writes and reads the XML packets exchanged with the back office, on top
 * of pugixml documents. Output goes through TPacketWriter, which serializes element by element in
 * Windows-1251 or UTF-8, chosen from the document's declaration, into a sink: a string for
 * XmlDocToBytes, or a TPacketFile for SaveXmlDoc, which writes a temporary file, flushes it and
 * renames it into place. When a run journal and a current document are both set, TPacketFile
 * digests the bytes and records the rename as a handoff around it. Input goes the other way: raw
 * bytes are converted to UTF-8 from their mark, declaration or content, parsed, and given a
 * Windows-1251 declaration. pugixml's memory can be routed through a size-class pool of malloc
 * blocks.
 */
#include "exchange/packet.h"

#include <fcntl.h>
#include <iconv.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "common/contenthash.h"
#include "common/errors.h"
#include "common/fileutil.h"
#include "common/run_counters.h"
#include "common/text.h"
#include "common/xmlnode.h"
#include "exchange/journal.h"
#include "exchange/workdir.h"

namespace zv {

namespace {

// --- Output encoding ---------------------------------------------------------------

// Writes a document in pieces: whenever the buffer grows past a block, the
// sink takes it, so a large packet never exists twice in memory.
class TPacketWriter {
public:
  using Sink = std::function<void(std::string_view)>;
  // Element passes the buffer to the sink once it has reached kBlock, so reserving a little more
  // lets most growth past that point happen without a reallocation.
  TPacketWriter(bool win1251, TXmlFormat format, Sink sink)
      : FWin1251(win1251), FReadable(format == TXmlFormat::xfReadable), FSink(std::move(sink)) {
    FOut.reserve(kBlock + 4096);
  }

  // Writes its own declaration from FWin1251 rather than the document's declaration node, then
  // only top-level elements (comments and processing instructions at the top are skipped), and
  // hands whatever remains to the sink at the end.
  void Write(const pugi::xml_document& doc) {
    AppendPacketDeclaration(FOut, FWin1251);
    NewLine();
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling())
      if (n.type() == pugi::node_element) Element(n, 0);
    Flush();
  }

private:
  // 64 KiB: the buffer size at which Element passes it to the sink before starting the next
  // element.
  static constexpr size_t kBlock = 1 << 16;
  bool FWin1251;
  bool FReadable;
  Sink FSink;
  std::string FOut;

  // An empty buffer is not passed on, so a sink never receives an empty piece.
  void Flush() {
    if (!FOut.empty()) FSink(FOut);
    FOut.clear();
  }

  // Readable output uses CRLF line ends and two spaces per level; the compact form writes neither,
  // so its text carries no added whitespace.
  void NewLine() {
    if (FReadable) FOut += "\r\n";
  }
  void Indent(int level) {
    if (FReadable) FOut.append(size_t(2 * level), ' ');
  }

  // CDATA counts as text, so it is written back escaped as ordinary text, not as a CDATA section.
  static bool IsText(pugi::xml_node n) {
    return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata;
  }

  // Flushing only at the start of an element keeps each piece to whole tags, at the cost of
  // letting one element's text push the buffer past kBlock.
  void Element(pugi::xml_node node, int level) {
    if (FOut.size() >= kBlock) Flush();
    Indent(level);
    FOut += '<';
    AppendPacketName(FOut, node.name(), FWin1251);
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
      FOut += ' ';
      AppendPacketName(FOut, a.name(), FWin1251);
      FOut += "=\"";
      AppendPacketText(FOut, a.value(), true, FWin1251);
      FOut += '"';
    }
    // anyChild: there is an element or text child; onlyText: there are no element children.
    // Comments and other node kinds count as neither, so an element holding only a comment is
    // written self-closed.
    bool anyChild = false, onlyText = true;
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
      if (c.type() == pugi::node_element) {
        anyChild = true;
        onlyText = false;
      } else if (IsText(c)) {
        anyChild = true;
      }
    }
    if (!anyChild) {
      FOut += "/>";
      NewLine();
      return;
    }
    FOut += '>';
    // Text-only content goes inline with no line breaks or indentation, so the value read back is
    // exactly the stored text, e.g. <CODE>42</CODE>.
    if (onlyText) {
      for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        if (IsText(c)) AppendPacketText(FOut, c.value(), false, FWin1251);
    } else {
      // Element or mixed content: each child on its own line one level deeper, text included, then
      // the closing tag at the element's own indentation.
      NewLine();
      for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element) {
          Element(c, level + 1);
        } else if (IsText(c)) {
          Indent(level + 1);
          AppendPacketText(FOut, c.value(), false, FWin1251);
          NewLine();
        }
      }
      Indent(level);
    }
    FOut += "</";
    AppendPacketName(FOut, node.name(), FWin1251);
    FOut += '>';
    NewLine();
  }
};

// Appends the character in the output encoding; false when it has no byte there.
bool AppendChar(std::string& out, char32_t c, bool win1251) {
  // ASCII is the same byte in both encodings and any code point has a UTF-8 form; only a
  // Windows-1251 lookup can fail, and callers turn that false into "_" or a character reference.
  if (c < 0x80) {
    out += char(c);
    return true;
  }
  if (!win1251) {
    AppendUtf8(out, c);
    return true;
  }
  const int b = Cp1251Byte(c);
  if (b < 0) return false;
  out += static_cast<char>(b);
  return true;
}

// Plain bytes are printable ASCII (0x20..0x7F) apart from &, <, > and the double quote; control
// characters and every byte of a multibyte UTF-8 sequence fall outside, so EncodePacketText
// handles those one character at a time.
constexpr std::array<bool, 256> kPlainAscii = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '&' && c != '<' && c != '>' && c != '"';
  return plain;
}();

bool IsPlainAscii(unsigned char c) { return kPlainAscii[c]; }

// The first declaration node decides: an encoding other than UTF-8 (letter case ignored) means
// Windows-1251, and a document with no declaration at all is also written in Windows-1251.
bool WritesWin1251(const pugi::xml_document& doc) {
  for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_declaration)
      return !SameText(n.attribute("encoding").value(), cEncodingUtf8);
  return true;
}

// Prepends a new declaration; one already present is not replaced, so callers use it on documents
// that have none.
void SetDeclaration(pugi::xml_document& doc, std::string_view encoding) {
  pugi::xml_node decl = doc.prepend_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = std::string(encoding).c_str();
}

// --- Input encoding ---------------------------------------------------------------------

class TIconv {
public:
  TIconv(const std::string& from, const std::string& sourceName)
      : FHandle(iconv_open("UTF-8", from.c_str())) {
    // iconv_open reports an encoding name it does not know with (iconv_t)-1, which becomes an
    // exception naming the encoding and the file.
    if (FHandle == reinterpret_cast<iconv_t>(-1))
      throw Exception("Неизвестная кодировка " + from + " в файле " + sourceName);
  }
  ~TIconv() { iconv_close(FHandle); }
  TIconv(const TIconv&) = delete;
  TIconv& operator=(const TIconv&) = delete;

  // false when the bytes are not valid in the source encoding.
  bool Convert(std::string_view bytes, std::string& out) {
    // iconv takes non-const input pointers, so the bytes are copied first. Output comes 4 KiB at a
    // time: E2BIG only means the buffer filled, so its contents are appended and the loop goes on;
    // any other error (an invalid or truncated sequence) returns false after the bytes converted
    // so far were appended.
    out.clear();
    std::string in(bytes);
    char* inPtr = in.data();
    size_t inLeft = in.size();
    char buffer[4096];
    while (inLeft > 0) {
      char* outPtr = buffer;
      size_t outLeft = sizeof(buffer);
      const size_t rc = iconv(FHandle, &inPtr, &inLeft, &outPtr, &outLeft);
      out.append(buffer, size_t(outPtr - buffer));
      if (rc == size_t(-1) && errno != E2BIG) return false;
    }
    return true;
  }

private:
  iconv_t FHandle;
};

std::string IconvToUtf8(std::string_view bytes, const std::string& from,
                        const std::string& sourceName) {
  // The converter lives for this one call and is closed by TIconv's destructor whether conversion
  // succeeds or throws.
  TIconv cd(from, sourceName);
  std::string out;
  if (!cd.Convert(bytes, out))
    throw Exception("Ошибка перекодировки файла " + sourceName + " из кодировки " + from);
  return out;
}

// The encoding named by the XML declaration at the start, in lower case.
std::string DeclaredEncoding(std::string_view bytes) {
  // Looks only inside the first declaration, which must open the bytes with no mark or leading
  // space. E.g. <?xml version="1.0" encoding = 'Windows-1251'?> gives "windows-1251"; a missing
  // "=", an unquoted value or an unclosed quote gives an empty result, as if nothing were
  // declared.
  if (!bytes.starts_with("<?xml")) return {};
  const size_t end = bytes.find("?>");
  if (end == std::string_view::npos) return {};
  const std::string_view decl = bytes.substr(0, end);
  size_t p = decl.find("encoding");
  if (p == std::string_view::npos) return {};
  p += 8;
  while (p < decl.size() && (decl[p] == ' ' || decl[p] == '\t' || decl[p] == '\r' || decl[p] == '\n'))
    ++p;
  if (p >= decl.size() || decl[p] != '=') return {};
  ++p;
  while (p < decl.size() && (decl[p] == ' ' || decl[p] == '\t' || decl[p] == '\r' || decl[p] == '\n'))
    ++p;
  if (p >= decl.size() || (decl[p] != '"' && decl[p] != '\'')) return {};
  const char quote = decl[p++];
  const size_t close = decl.find(quote, p);
  if (close == std::string_view::npos) return {};
  return LowerCase(Trim(decl.substr(p, close - p)));
}

std::string XmlBytesToUtf8(std::string_view bytes, const std::string& sourceName) {
  // A UTF-8 mark is dropped and the rest kept as is; either UTF-16 mark sends the bytes to
  // DecodeTextFile.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::string(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) return DecodeTextFile(bytes);
  // UTF-16 without a mark still starts with "<?" in two-byte characters.
  if (bytes.starts_with(std::string_view("<\0?\0", 4))) return IconvToUtf8(bytes, "UTF-16LE", sourceName);
  if (bytes.starts_with(std::string_view("\0<\0?", 4))) return IconvToUtf8(bytes, "UTF-16BE", sourceName);

  // Without a mark the declaration decides. With none, valid UTF-8 is kept and anything else is
  // read as Windows-1251. Declared UTF-8 or ASCII is kept unchecked, leaving bad bytes to the
  // parser; the Windows-1251 aliases use the built-in table; any other name goes to iconv, which
  // throws for a name it does not know.
  const std::string enc = DeclaredEncoding(bytes);
  if (enc.empty()) return IsValidUtf8(bytes) ? std::string(bytes) : Cp1251ToUtf8(bytes);
  if (enc == "utf-8" || enc == "utf8" || enc == "us-ascii" || enc == "ascii") return std::string(bytes);
  if (enc == "windows-1251" || enc == "cp1251" || enc == "win-1251" || enc == "x-cp1251")
    return Cp1251ToUtf8(bytes);
  return IconvToUtf8(bytes, enc, sourceName);
}

// Russian descriptions of pugixml's parse failures for the error message; every status without its
// own text becomes a general format error.
std::string ParseStatusText(pugi::xml_parse_status status) {
  switch (status) {
    case pugi::status_out_of_memory: return "недостаточно памяти";
    case pugi::status_unrecognized_tag: return "нераспознанный тег";
    case pugi::status_bad_pi: return "ошибка в объявлении или инструкции обработки";
    case pugi::status_bad_comment: return "ошибка в комментарии";
    case pugi::status_bad_cdata: return "ошибка в секции CDATA";
    case pugi::status_bad_doctype: return "ошибка в объявлении типа документа";
    case pugi::status_bad_pcdata: return "ошибка в тексте";
    case pugi::status_bad_start_element: return "ошибка в открывающем теге";
    case pugi::status_bad_attribute: return "ошибка в атрибуте";
    case pugi::status_bad_end_element: return "ошибка в закрывающем теге";
    case pugi::status_end_element_mismatch: return "закрывающий тег не совпадает с открывающим";
    case pugi::status_no_document_element: return "нет корневого элемента";
    default: return "неверный формат";
  }
}

// The packet's path in the cInDir subfolder of the local folder, with the name passed through
// ValidFileName.
std::string PacketName(std::string_view localDir, std::string_view name) {
  return NormalDir(localDir) + std::string(cInDir) + ValidFileName(name);
}

}  // namespace

// --- Bytes of a packet -------------------------------------------------------------------

void AppendPacketDeclaration(std::string& out, bool win1251) {
  // Always in double quotes, with the encoding name matching the bytes TPacketWriter writes after
  // it.
  out += "<?xml version=\"1.0\" encoding=\"";
  out += win1251 ? cEncodingWin1251 : cEncodingUtf8;
  out += "\"?>";
}

// Pure-ASCII names are copied as they are; others are walked code point by code point, so in UTF-8
// output a name comes out unchanged.
void AppendPacketName(std::string& out, std::string_view name, bool win1251) {
  if (IsAscii(name)) {
    out.append(name);
    return;
  }
  for (size_t i = 0; i < name.size();) {
    const char32_t c = NextCodePoint(name, i);
    // A name has no character references: what the code page lacks becomes "_".
    if (!AppendChar(out, c, win1251)) out += '_';
  }
}

// Writes into a buffer the caller has sized for the worst case: one input byte can become six
// output bytes (a double quote in an attribute becomes &quot;), which AppendPacketText covers with
// kPacketTextGrowth bytes per input byte. Returns the end of what was written; empty text writes
// nothing.
char* EncodePacketText(char* out, std::string_view text, bool attribute, bool win1251) {
  auto put = [&](std::string_view s) {
    std::memcpy(out, s.data(), s.size());
    out += s.size();
  };
  // A document's texts end at a NUL, as the document object keeps them.
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    // Runs of characters that need no escaping go out in one piece.
    size_t plain = i;
    while (plain < n && IsPlainAscii(static_cast<unsigned char>(text[plain]))) ++plain;
    if (plain > i) {
      put(text.substr(i, plain - i));
      i = plain;
      continue;
    }
    // А..я, two bytes in UTF-8 and one in Windows-1251, are most of the
    // text that is not plain: they take the short way.
    if (win1251 && i + 1 < n) {
      // A two-byte UTF-8 sequence led by D0 or D1 decodes to U+0400..U+047F; only U+0410..U+044F
      // is taken here, mapped in order onto C0..FF. E.g. А is D0 90: (0x10 << 6) | 0x10 = 0x410,
      // giving byte C0; я is D1 8F, 0x44F, giving FF.
      const auto b0 = static_cast<unsigned char>(text[i]), b1 = static_cast<unsigned char>(text[i + 1]);
      if ((b0 == 0xD0 || b0 == 0xD1) && (b1 & 0xC0) == 0x80) {
        const unsigned cp = (b0 & 0x1Fu) << 6 | (b1 & 0x3Fu);
        if (cp >= 0x410 && cp <= 0x44F) {
          *out++ = static_cast<char>(cp - 0x410 + 0xC0);
          i += 2;
          continue;
        }
      }
    }
    // Markup characters and CR are escaped in text and attributes alike; element text keeps a
    // double quote, line feed and tab as they are.
    const char32_t c = NextCodePoint(text, i);
    switch (c) {
      case '&': put("&amp;"); continue;
      case '<': put("&lt;"); continue;
      case '>': put("&gt;"); continue;
      case '\r': put("&#13;"); continue;  // survives the parser's line-end folding
      default: break;
    }
    // In an attribute value a parser turns line feeds and tabs into spaces and a double quote
    // would end the value, so these three become references; the single quote stays as is because
    // values are always double-quoted.
    if (attribute) {
      if (c == '"') { put("&quot;"); continue; }
      if (c == '\n') { put("&#10;"); continue; }
      if (c == '\t') { put("&#9;"); continue; }
    }
    // Other control characters (the group separator of a scanned marking
    // code) are kept as they are: dropping them would change the value.
    if (c < 0x80) {
      *out++ = static_cast<char>(c);
    } else if (!win1251) {
      // UTF-8 output re-encodes the code point, which for valid input gives back the original
      // bytes.
      std::string utf8;
      AppendUtf8(utf8, c);
      put(utf8);
    } else if (const int b = Cp1251Byte(c); b >= 0) {
      *out++ = static_cast<char>(b);
    } else {
      // A character Windows-1251 lacks becomes a decimal reference, so it survives the code page:
      // U+4E2D becomes &#20013;.
      put("&#");
      put(std::to_string(uint32_t(c)));
      *out++ = ';';
    }
  }
  return out;
}

// Grows the string to the worst case, encodes in place, then cuts it back to the bytes actually
// written; `text` must not point into `out`, since resizing may move its storage.
void AppendPacketText(std::string& out, std::string_view text, bool attribute, bool win1251) {
  const size_t start = out.size();
  out.resize(start + text.size() * kPacketTextGrowth);
  char* end = EncodePacketText(out.data() + start, text, attribute, win1251);
  out.resize(static_cast<size_t>(end - out.data()));
}

// --- Document kinds ---------------------------------------------------------------------

const TPacketKindInfo& PacketKindInfo(TPacketKind kind) {
  // Indexed by the kind's numeric value, so the rows must stay in the order of TPacketKind's
  // enumerators; the order kind has no type or name, only its element and extension.
  static const TPacketKindInfo cKinds[] = {
      {"10", "Прайс-лист", "PRICELIST", ".PLT"},
      {"12", "Электронная накладная", "SUPPLY", ".SUP"},
      {"13", "Отказы", "NON_SUPPLY_ITEMS", ".NSP"},
      {"", "", "ORDER", ".ORD"},
  };
  return cKinds[static_cast<int>(kind)];
}

// --- The document object ------------------------------------------------------------------

std::unique_ptr<pugi::xml_document> xmlDocCreateRoot(std::string_view ARootName,
                                                     std::string_view CodePage) {
  // Only the code page "WIN1251" (letter case ignored) gives a Windows-1251 declaration; anything
  // else, empty included, gives UTF-8, which WritesWin1251 later reads back.
  auto doc = std::make_unique<pugi::xml_document>();
  SetDeclaration(*doc, SameText(CodePage, "WIN1251") ? cEncodingWin1251 : cEncodingUtf8);
  doc->append_child(std::string(ARootName).c_str());
  return doc;
}

// Clears the whole document first, so anything it held is gone; every packet starts as a
// Windows-1251 declaration and the cPacketRoot element, which is returned.
pugi::xml_node PrepareDoc(pugi::xml_document& doc) {
  doc.reset();
  SetDeclaration(doc, cEncodingWin1251);
  return doc.append_child(std::string(cPacketRoot).c_str());
}

// --- Header -------------------------------------------------------------------------------

void WritePacketHeader(pugi::xml_node root, const TPacketHeader& header) {
  // TYPE, NAME and FROM are always written, even when empty; ID and TO only when the header holds
  // them.
  root.append_attribute("TYPE") = header.Type.c_str();
  if (header.Id) root.append_attribute("ID") = header.Id->c_str();
  root.append_attribute("NAME") = header.Name.c_str();
  root.append_attribute("FROM") = header.From.c_str();
  if (header.To) root.append_attribute("TO") = header.To->c_str();
}

// Missing attributes read as empty strings, and Id and To are always set, so a header read and
// written back gains ID and TO attributes even when the source had none.
TPacketHeader ReadPacketHeader(const pugi::xml_document& doc) {
  const pugi::xml_node root = doc.document_element();
  TPacketHeader h;
  h.Type = ReadAttrStrDef(root, "TYPE", "");
  h.Id = ReadAttrStrDef(root, "ID", "");
  h.Name = ReadAttrStrDef(root, "NAME", "");
  h.From = ReadAttrStrDef(root, "FROM", "");
  h.To = ReadAttrStrDef(root, "TO", "");
  return h;
}

// Starts a fresh packet of the kind: the document is reset, the header comes from the kind's
// table, and the kind's element under the root is returned for the caller to fill.
pugi::xml_node StartPacket(pugi::xml_document& doc, TPacketKind kind,
                           std::optional<std::string_view> id, std::string_view from,
                           std::optional<std::string_view> to) {
  const TPacketKindInfo& info = PacketKindInfo(kind);
  pugi::xml_node root = PrepareDoc(doc);
  TPacketHeader h;
  h.Type = info.Type;
  if (id) h.Id = std::string(*id);
  h.Name = info.Name;
  h.From = from;
  if (to) h.To = std::string(*to);
  WritePacketHeader(root, h);
  return root.append_child(std::string(info.Element).c_str());
}

pugi::xml_node StartOtkaz(pugi::xml_document& doc, std::string_view id, std::string_view from,
                          std::string_view to) {
  return StartPacket(doc, TPacketKind::pkOtkaz, id, from, to);
}

// --- Value forms ----------------------------------------------------------------------------

std::string PacketFloat(double v) { return FloatToStr(v); }

std::string PacketInt(int64_t v) { return std::to_string(v); }

std::string PacketDate(std::optional<TDateTime> d) { return d ? DateToStr(*d) : std::string(); }

std::string PacketDateTime(TDateTime dt) { return DateTimeToStr(dt); }

// The text is set with its length, so it need not end in a NUL; empty text leaves the element
// without a text child, which TPacketWriter writes self-closed (<NAME/>). Any failure of pugixml
// throws rather than returning a half-made node.
pugi::xml_node AddTextElem(pugi::xml_node parent, std::string_view name, std::string_view text) {
  pugi::xml_node e = parent.append_child(pugi::node_element);
  if (!e || !e.set_name(std::string(name).c_str()) || (!text.empty() && !e.text().set(text.data(), text.size())))
    throw Exception("Ошибка XML-документа: не удалось добавить узел " + std::string(name));
  return e;
}

// Returns a null node for empty text, so the element is left out entirely instead of written
// empty.
pugi::xml_node AddTextElemIfAny(pugi::xml_node parent, std::string_view name,
                                std::string_view text) {
  if (text.empty()) return pugi::xml_node();
  return AddTextElem(parent, name, text);
}

// --- File names --------------------------------------------------------------------------------

std::string PricePacketFileName(std::string_view localDir, std::string_view aptekaId,
                                std::string_view supplierSid) {
  // E.g. aptekaId 12 and supplierSid 7 give 12_7.PLT in the IN subfolder; the supply name adds
  // _<invoiceNum> before .SUP.
  return PacketName(localDir, std::string(aptekaId) + "_" + std::string(supplierSid) +
                                  std::string(PacketKindInfo(TPacketKind::pkPrice).Ext));
}

std::string SupplyPacketFileName(std::string_view localDir, std::string_view aptekaId,
                                 std::string_view supplierSid, std::string_view invoiceNum) {
  return PacketName(localDir, std::string(aptekaId) + "_" + std::string(supplierSid) + "_" +
                                  std::string(invoiceNum) +
                                  std::string(PacketKindInfo(TPacketKind::pkSupply).Ext));
}

std::string OtkazPacketFileName(std::string_view localDir, std::string_view aptekaId,
                                std::string_view supplierSid, std::string_view part) {
  return PacketName(localDir, std::string(aptekaId) + "_" + std::string(supplierSid) + "_" +
                                  std::string(part) +
                                  std::string(PacketKindInfo(TPacketKind::pkOtkaz).Ext));
}

// Finds whether this exact refusal packet already lies in the folder: each file of the supplier's
// mask is compared byte for byte with the document as XmlDocToBytes writes it, and the first equal
// one is returned with true, so the same refusals are not written twice. Otherwise a name not yet
// taken is returned with false.
TOtkazPacketTarget OtkazPacketTarget(const pugi::xml_document& doc, std::string_view localDir,
                                     std::string_view aptekaId, std::string_view supplierSid,
                                     const std::string& part) {
  const std::string first = OtkazPacketFileName(localDir, aptekaId, supplierSid, part);
  const std::string dir = ExtractFilePath(first);
  // Every refusal packet of the supplier: "<pharmacy>_<supplier>_*.NSP".
  const std::string ext(PacketKindInfo(TPacketKind::pkOtkaz).Ext);
  // The name built with an empty part ends in "_" plus the extension, so cutting the extension and
  // adding "*" gives the mask: aptekaId 12 and supplierSid 7 give 12_7_*.NSP.
  const std::string prefix = ExtractFileName(OtkazPacketFileName(localDir, aptekaId, supplierSid, ""));
  const std::string mask = prefix.substr(0, prefix.size() - ext.size()) + "*" + ext;
  std::string bytes;
  for (const std::string& name : SortedFiles(dir, mask)) {
    // The document is serialized at most once, and only when some candidate file exists.
    if (bytes.empty()) bytes = XmlDocToBytes(doc);
    if (ReadFileBytes(dir + name) == bytes) return {dir + name, true};
  }
  return {FreeOtkazPacketName(localDir, aptekaId, supplierSid, part), false};
}

std::string FreeOtkazPacketName(std::string_view localDir, std::string_view aptekaId,
                                std::string_view supplierSid, const std::string& part) {
  // The first free name from the plain one on: if 12_7_P.NSP exists, 12_7_P_2.NSP is tried, then
  // _3 and so on, each checked against the disk.
  std::string file = OtkazPacketFileName(localDir, aptekaId, supplierSid, part);
  for (int n = 2; FileExists(file); ++n)
    file = OtkazPacketFileName(localDir, aptekaId, supplierSid, part + "_" + std::to_string(n));
  return file;
}

// Day, month, four-digit year, hour and minute, each zero-padded, run together as twelve digits
// (ddmmyyyyhhnn).
std::string OtkazTimePart(TDateTime dt) {
  const TDateTimeParts p = DecodeDateTime(dt);
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%02d%02d%04d%02d%02d", p.Day, p.Month, p.Year, p.Hour, p.Minute);
  return buf;
}

// --- Memory of the documents -------------------------------------------------------------

namespace {

// Blocks of at least kPoolMin bytes are kept by size class (multiples of
// kPoolGrain) for reuse. Every block is an ordinary malloc block, so the
// pool and plain malloc/free can hand blocks to each other.
constexpr size_t kPoolGrain = 4096;
// Requests under 16 KiB bypass the pool; the pool stops keeping blocks once 1 GiB is kept.
constexpr size_t kPoolMin = 16384;
constexpr size_t kPoolMaxKept = size_t(1) << 30;

// Free maps a size class to blocks ready for reuse; Kept is the total of those blocks' classes in
// bytes; Lock guards both.
struct TXmlPagePool {
  std::mutex Lock;
  std::map<size_t, std::vector<void*>> Free;
  size_t Kept = 0;
};

TXmlPagePool& Pool() {
  // Made with new and never deleted, so it is never destroyed while a document freed at exit still
  // returns blocks to it.
  static auto* pool = new TXmlPagePool();  // lives to the end of the process
  return *pool;
}

// Rounds up to the grain and reuses a kept block only of exactly that class: 20000 bytes round to
// 20480, served from Free[20480] when it holds one, otherwise by a fresh malloc of 20480 taken
// after the lock is released.
void* PoolAllocate(size_t size) {
  if (size < kPoolMin) return std::malloc(size);
  const size_t rounded = (size + kPoolGrain - 1) / kPoolGrain * kPoolGrain;
  TXmlPagePool& pool = Pool();
  {
    std::lock_guard<std::mutex> guard(pool.Lock);
    auto it = pool.Free.find(rounded);
    if (it != pool.Free.end() && !it->second.empty()) {
      void* p = it->second.back();
      it->second.pop_back();
      pool.Kept -= rounded;
      return p;
    }
  }
  return std::malloc(rounded);
}

void PoolDeallocate(void* p) {
  if (!p) return;
  // The class comes from malloc_usable_size rounded down, not from the size asked for, so a block
  // filed under a class always has at least that many usable bytes: a block that reports 20488
  // usable goes to Free[20480]. Blocks under 16 KiB, and any that would take Kept past the cap,
  // are freed.
  const size_t usable = malloc_usable_size(p);
  if (usable >= kPoolMin) {
    const size_t sizeClass = usable / kPoolGrain * kPoolGrain;
    TXmlPagePool& pool = Pool();
    std::lock_guard<std::mutex> guard(pool.Lock);
    if (pool.Kept + sizeClass <= kPoolMaxKept) {
      pool.Free[sizeClass].push_back(p);
      pool.Kept += sizeClass;
      return;
    }
  }
  std::free(p);
}

}  // namespace

// Routes every later pugixml allocation through the pool; since PoolDeallocate keeps or frees any
// malloc block, documents made before the switch can still be freed after it.
void UseXmlPagePool() { pugi::set_memory_management_functions(PoolAllocate, PoolDeallocate); }

// Frees every kept block; blocks still held by live documents are untouched and come back to the
// pool when those are freed.
void ReleaseXmlPagePool() {
  TXmlPagePool& pool = Pool();
  std::lock_guard<std::mutex> guard(pool.Lock);
  for (auto& [sizeClass, blocks] : pool.Free)
    for (void* p : blocks) std::free(p);
  pool.Free.clear();
  pool.Kept = 0;
}

// --- Saving and loading --------------------------------------------------------------------------

std::string XmlDocToBytes(const pugi::xml_document& doc, TXmlFormat format) {
  // Gathers the whole packet in one string, piece by piece, in the encoding WritesWin1251 picks
  // from the document's declaration.
  std::string out;
  TPacketWriter(WritesWin1251(doc), format, [&](std::string_view bytes) { out.append(bytes); }).Write(doc);
  return out;
}

void CheckPacketFileName(const std::string& fileName) {
  // The temporary name, four bytes longer, is the longest name the packet has on the disk, so it
  // is the one checked against the folder's limit; the message gives both figures without those
  // four bytes. E.g. a limit of 255 and a 252-byte name give 256 > 255, reported as 252 bytes, at
  // most 251.
  const std::string name = ExtractFileName(fileName) + ".tmp";
  const size_t limit = FileNameLimit(ExtractFilePath(fileName));
  if (name.size() > limit)
    throw Exception("Имя файла пакета длиннее допустимого (" + std::to_string(name.size() - 4) + " байт, не более " +
                    std::to_string(limit - 4) + ") : " + ExtractFileName(fileName));
}

void SaveXmlDoc(const pugi::xml_document& doc, const std::string& fileName, TXmlFormat format) {
  // The packet goes to the temporary file block by block and is renamed into place by Commit; if
  // writing throws, TPacketFile's destructor removes the temporary file.
  TPacketFile file(fileName);
  TPacketWriter(WritesWin1251(doc), format, [&](std::string_view bytes) { file.Write(bytes); }).Write(doc);
  file.Commit();
}

TPacketFile::TPacketFile(const std::string& fileName) : FFileName(fileName), FTmpName(fileName + ".tmp") {
  // The name is checked before anything is created. A failed open is kept in FError rather than
  // thrown, and Commit reports it.
  CheckPacketFileName(fileName);
  // The packet's digest goes into the journal with its handoff.
  if (RunJournal() && CurrentDocument()) FHasher = std::make_unique<TContentHasher>();
  FFd.emplace(::open(FTmpName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!FFd->Valid()) FError = errno;
}

TPacketFile::~TPacketFile() {
  // Until Commit has renamed the file, the temporary name is removed, so an abandoned or failed
  // packet leaves nothing behind; after the rename that name no longer exists.
  if (!FDone) ::unlink(FTmpName.c_str());
}

namespace {
// A packet larger than this is digested as the disk takes it (see Commit),
// not as it is written.
constexpr int64_t kDigestedWhileFlushed = int64_t(1) << 22;
}  // namespace

void TPacketFile::Write(std::string_view bytes) {
  size_t done = 0;
  // Retries partial writes and EINTR; after the first error every later write is skipped and the
  // error waits for Commit.
  while (FError == 0 && done < bytes.size()) {
    const ssize_t n = ::write(FFd->Get(), bytes.data() + done, bytes.size() - done);
    if (n >= 0) done += size_t(n);
    else if (errno != EINTR) FError = errno;
  }
  if (!FHasher) return;
  // In-memory hashing stops when the bytes seen would pass 4 MiB: 4,000,000 bytes hashed plus a
  // 200,000-byte piece make 4,200,000 > 4,194,304, so the hasher is dropped and Commit digests the
  // file instead.
  if (FHasher->Size() + int64_t(bytes.size()) > kDigestedWhileFlushed) {
    FHasher.reset();
    FDigestOnCommit = true;
  } else {
    FHasher->Update(bytes);
  }
}

void TPacketFile::Commit() {
  std::optional<TFileDigest> digest;
  if (FHasher) digest = TFileDigest{FHasher->Size(), FHasher->Hex()};
  // Digesting a large packet as it was written cost a few percent of its
  // conversion; read back from the cache while the disk writes it, it costs
  // nothing beside the flush, which waits far longer.
  if (FError == 0 && FDigestOnCommit) {
    ::sync_file_range(FFd->Get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    // SYNC_FILE_RANGE_WRITE only starts the writeback without waiting, so FileDigest reads pages
    // still in the cache while the disk works; the fsync below does the waiting.
    digest = FileDigest(FTmpName);
  }
  // The data must be on the disk before the rename, or a crash could leave the final name on a
  // truncated file. The first error among write, fsync and close is the one reported.
  if (FError == 0 && ::fsync(FFd->Get()) != 0) FError = errno;
  if (const int err = FFd->Close(); FError == 0) FError = err;
  if (FError != 0) throw Exception("Ошибка записи файла " + FFileName + " : " + LastErrorMessage(FError) + ".");
  // Once the back office has taken a renamed packet nothing here shows that
  // it was ever made: the intent is on the disk before the rename, and a run
  // cut off in between finds out from the temporary name which way it went.
  TJournal* journal = digest ? RunJournal() : nullptr;
  const TCurrentDocument* doc = CurrentDocument();
  int64_t handoff = 0;
  // BeforeHandoff runs first, so what it records is in the journal before the intent.
  if (journal && doc && doc->BeforeHandoff) doc->BeforeHandoff();
  if (journal && doc)
    handoff = journal->Intent(doc->Doc, doc->Slot, hkInbox, ExtractFilePath(FFileName), ExtractFileName(FFileName),
                              ExtractFileName(FTmpName), digest->Size, digest->Hash);
  // A failed rename marks the handoff undone with the error and rethrows; FDone stays false, so
  // the destructor removes the temporary file.
  try {
    MoveFileExcept(FTmpName, FFileName);
  } catch (const std::exception& e) {
    if (handoff) journal->SetState(handoff, hsUndone, e.what());
    throw;
  }
  FDone = true;
  // The packet's name must be on the disk before its source is moved away.
  FlushFolderOf(FFileName);
  // Only after the folder flush is the handoff marked done; a run cut off before this leaves it at
  // intent for the next start to decide.
  if (handoff) journal->SetState(handoff, hsDone);
  CountRun(TRunCounter::rcPackets);
}

// On any failure, in conversion or in parsing, the document is reset to an empty packet before the
// exception goes on, so the caller never holds a partly loaded one.
void LoadXmlDocFromBytes(pugi::xml_document& doc, std::string_view bytes,
                         const std::string& sourceName) {
  std::string text;
  try {
    text = XmlBytesToUtf8(bytes, sourceName);
  } catch (...) {
    PrepareDoc(doc);
    throw;
  }
  const pugi::xml_parse_result res =
      doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!res) {
    PrepareDoc(doc);
    // The position is pugixml's offset into the converted UTF-8 text, which differs from the
    // file's byte offset when the source was in another encoding.
    throw Exception("Ошибка разбора XML файла " + sourceName + " : " + ParseStatusText(res.status) +
                    " (позиция " + std::to_string(res.offset) + ")");
  }
  // parse_default does not keep declarations and the text is now UTF-8, so each loaded document
  // gets a Windows-1251 declaration and is written back in Windows-1251.
  SetDeclaration(doc, cEncodingWin1251);
}

// A failed read also leaves the document as an empty packet.
void LoadXmlDoc(pugi::xml_document& doc, const std::string& fileName) {
  std::string bytes;
  try {
    bytes = ReadFileBytes(fileName);
  } catch (...) {
    PrepareDoc(doc);
    throw;
  }
  LoadXmlDocFromBytes(doc, bytes, fileName);
}

// --- Order packets ----------------------------------------------------------------------------------

TOrderPacket ReadOrderPacket(const pugi::xml_document& doc) {
  // The root must exist; ORDER and its ITEMS are looked up with NodeByNameEx, while a missing FROM
  // or TO reads as empty.
  const pugi::xml_node root = doc.document_element();
  if (!root) throw Exception("Не найден узел " + std::string(cPacketRoot));
  const pugi::xml_node order = NodeByNameEx(root, "ORDER");
  const pugi::xml_node items = NodeByNameEx(order, "ITEMS");
  TOrderPacket p;
  p.From = ReadAttrStrDef(root, "FROM", "");
  p.To = ReadAttrStrDef(root, "TO", "");
  p.OrderId = NodeByNameValue(order, "ORDER_ID");
  p.OrderDate = NodeByNameValue(order, "ORDERDATE");
  p.ClientId = NodeByNameValue(order, "CLIENT_ID");
  p.DepId = NodeByNameValue(order, "DEP_ID");
  // Only element children of ITEMS become lines; XCODE is read only when the item has it,
  // otherwise the line keeps its default.
  for (pugi::xml_node item = items.first_child(); item; item = item.next_sibling()) {
    if (item.type() != pugi::node_element) continue;
    TOrderLine line;
    line.Code = NodeByNameValue(item, "CODE");
    line.Qtty = NodeByNameValue(item, "QTTY");
    line.Price = NodeByNameValue(item, "PRICE");
    if (item.child("XCODE")) line.XCode = NodeByNameValue(item, "XCODE");
    p.Items.push_back(std::move(line));
  }
  return p;
}

}  // namespace zv
