#pragma once
// Where an adapter writes the packets that grow with the supplier's document
// (price lists and supplies): element by element, in document order. A
// TPacketStream writes them straight into the packet's temporary file, so a
// price list of millions of lines never exists in memory; a TPacketTree
// builds the document object instead, for packets kept in memory.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "common/dbf.h"
#include "exchange/packet.h"

namespace zv {

// An element name with its tags as they stand in a Windows-1251 packet,
// encoded once for all the records of a table instead of for each.
class TPacketElement {
public:
  explicit TPacketElement(std::string_view name);
  const std::string& Name() const { return FName; }
  // The name's bytes in the packet.
  const std::string& Encoded() const { return FEncoded; }
  // "<NAME>", "</NAME>" and "<NAME/>" with the line end after the last two.
  const std::string& OpenTag() const { return FOpenTag; }
  const std::string& CloseLine() const { return FCloseLine; }
  const std::string& EmptyLine() const { return FEmptyLine; }

private:
  std::string FName, FEncoded, FOpenTag, FCloseLine, FEmptyLine;
};

class TPacketOut {
public:
  virtual ~TPacketOut() = default;

  // Starts a packet: the root PACKET with its header (TYPE, ID when given,
  // NAME, FROM, TO when given) and the kind's document element, left open.
  virtual void Begin(TPacketKind kind, std::optional<std::string_view> id, std::string_view from,
                     std::optional<std::string_view> to) = 0;
  // A child element of the innermost open one, left open for attributes and children.
  virtual void Open(std::string_view name) = 0;
  // An attribute of the element opened last, before any child of it.
  virtual void Attr(std::string_view name, std::string_view value) = 0;
  // A child element with a text; an empty text gives an empty element.
  virtual void Text(std::string_view name, std::string_view text) = 0;
  // Closes the innermost open element.
  virtual void Close() = 0;
  // ITEM elements opened so far.
  int64_t Items() const { return FItems; }

  // The same for an element prepared once per table.
  virtual void Open(const TPacketElement& e) { Open(e.Name()); }
  virtual void Text(const TPacketElement& e, std::string_view text) { Text(e.Name(), text); }
  // A text given as the bytes of a single-byte code page (a DBF character
  // column), as Text gives it once converted.
  virtual void CodePageText(const TPacketElement& e, std::string_view bytes, TDbfCodePage codePage);

  // Text only when it is not empty.
  void TextIfAny(std::string_view name, std::string_view text) {
    if (!text.empty()) Text(name, text);
  }
  void TextIfAny(const TPacketElement& e, std::string_view text) {
    if (!text.empty()) Text(e, text);
  }

protected:
  int64_t FItems = 0;
};

// The packet built as the document object `doc` (emptied at Begin).
class TPacketTree final : public TPacketOut {
public:
  explicit TPacketTree(pugi::xml_document& doc) : FDoc(doc) {}
  using TPacketOut::Open;
  using TPacketOut::Text;
  void Begin(TPacketKind kind, std::optional<std::string_view> id, std::string_view from,
             std::optional<std::string_view> to) override;
  void Open(std::string_view name) override;
  void Attr(std::string_view name, std::string_view value) override;
  void Text(std::string_view name, std::string_view text) override;
  void Close() override;
  pugi::xml_document& Doc() const { return FDoc; }

private:
  pugi::xml_node Top();
  pugi::xml_document& FDoc;
  std::vector<pugi::xml_node> FOpen;
};

// The packet written into "<name>.tmp" beside its final name as it is made,
// in Windows-1251 through a large buffer, byte for byte as the document
// object of the same packet would be saved. Commit completes it, flushes it
// and renames it into place; a stream destroyed before that removes its
// temporary file, so no half-written packet ever carries a packet's name.
class TPacketStream final : public TPacketOut {
public:
  // The packet's file name, from its kind and ID, asked for at Begin.
  using TNamer = std::function<std::string(TPacketKind kind, std::string_view id)>;
  explicit TPacketStream(TNamer namer);
  TPacketStream(const TPacketStream&) = delete;
  TPacketStream& operator=(const TPacketStream&) = delete;
  using TPacketOut::Open;
  using TPacketOut::Text;

  // Raises when the name is longer than its folder allows (CheckPacketFileName).
  void Begin(TPacketKind kind, std::optional<std::string_view> id, std::string_view from,
             std::optional<std::string_view> to) override;
  void Open(std::string_view name) override;
  void Attr(std::string_view name, std::string_view value) override;
  void Text(std::string_view name, std::string_view text) override;
  void Close() override;
  void Open(const TPacketElement& e) override;
  void Text(const TPacketElement& e, std::string_view text) override;
  void CodePageText(const TPacketElement& e, std::string_view bytes, TDbfCodePage codePage) override;

  bool Begun() const { return FFile.has_value(); }
  // Closes every open element, writes out the rest, flushes the file and its
  // folder and renames it into place; returns the packet's file name. A
  // failure to write at any point raises "Ошибка записи файла ..." here and
  // removes the temporary file.
  std::string Commit();

private:
  // Room for `bytes` more in the buffer, spilling it to the file first when needed.
  char* Room(size_t bytes);
  char* Put(char* p, std::string_view s);
  char* Name(char* p, std::string_view name);
  char* EndPending(char* p);
  char* Indent(char* p, size_t level);
  void OpenTag(std::string_view name);
  void OpenEncoded(std::string_view encoded);
  // Room for an element of the current level with `text` bytes of text,
  // the tag still pending closed and the indent written.
  char* ElementStart(const TPacketElement& e, size_t text);
  void Spill();

  TNamer FNamer;
  std::optional<TPacketFile> FFile;
  std::unique_ptr<char[]> FBuf;
  size_t FCap = 0, FUsed = 0;
  std::vector<std::string> FOpen;  // encoded names of the open elements, kept for reuse
  // Names with letters beyond ASCII ("Основная") and their bytes, encoded once.
  std::vector<std::pair<std::string, std::string>> FEncodedNames;
  size_t FDepth = 0;
  bool FPending = false;  // the last opened element's tag is not closed yet
};

// A DBF column's text as the element `e`: a character column's bytes go
// into the packet without a conversion to UTF-8 and back; `cut` keeps the
// first characters only (0: all).
void ColumnText(TPacketOut& out, const TPacketElement& e, const TDbfField& column, size_t cut = 0);
// The same only when the text is not empty.
void ColumnTextIfAny(TPacketOut& out, const TPacketElement& e, const TDbfField& column);

// The price list's document element PRICELIST with DATE and NAME, left open.
void StartPriceList(TPacketOut& out, std::string_view from, std::string_view date, std::string_view listName);
// The supply's document element SUPPLY, left open for its header children.
void StartSupply(TPacketOut& out, std::string_view id, std::string_view from);

}  // namespace zv
