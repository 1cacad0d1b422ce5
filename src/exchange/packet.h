#pragma once
// Exchange packets: the back office's own XML documents with the root
// element PACKET, its header attributes and exactly one document element.
// Packets are written in Windows-1251 (readable layout, two blanks of indent
// per level, CR LF line ends) and saved under a temporary name first, so the
// back office never imports half a file. Texts inside the document are UTF-8.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "common/contenthash.h"
#include "common/fileutil.h"
#include "common/formats.h"

namespace zv {

inline constexpr std::string_view cPacketRoot = "PACKET";
inline constexpr std::string_view cEncodingWin1251 = "windows-1251";
inline constexpr std::string_view cEncodingUtf8 = "utf-8";

// Mailbox sub-folders of packets.
inline constexpr std::string_view cInDir = "IN/";    // packets for the back office
inline constexpr std::string_view cOutDir = "OUT/";  // order packets from it

// --- Document kinds -------------------------------------------------------------

enum class TPacketKind { pkPrice, pkSupply, pkOtkaz, pkOrder };

struct TPacketKindInfo {
  std::string_view Type;     // TYPE attribute ("" for orders, which are only read)
  std::string_view Name;     // NAME attribute
  std::string_view Element;  // the document element
  std::string_view Ext;      // file extension
};
const TPacketKindInfo& PacketKindInfo(TPacketKind kind);

// --- The document object ------------------------------------------------------------

enum class TXmlFormat { xfCompact, xfReadable };

// A new document with the declaration and an empty root element. CodePage
// "WIN1251" gives output in Windows-1251 declared as "windows-1251"; any other
// value output in UTF-8 declared as "utf-8". The declaration carries the
// output encoding; the layout is chosen when saving.
std::unique_ptr<pugi::xml_document> xmlDocCreateRoot(std::string_view ARootName,
                                                     std::string_view CodePage);

// Empties the document for a new packet: the declaration (version "1.0",
// encoding "windows-1251") and an empty root PACKET remain. Returns the root.
pugi::xml_node PrepareDoc(pugi::xml_document& doc);

// Keeps the large memory blocks of XML documents for the next document
// instead of handing them back to the system: a run converts file after
// file, and fresh memory for every packet costs more than building it.
// The blocks stay until the process ends. Called once at start.
void UseXmlPagePool();
// Hands the kept blocks back to the system.
void ReleaseXmlPagePool();

// --- Header --------------------------------------------------------------------------

struct TPacketHeader {
  std::string Type;
  std::optional<std::string> Id;  // not written for price lists
  std::string Name;
  std::string From;
  std::optional<std::string> To;  // written for refusals only
};

// Adds the header attributes to the root in the order TYPE, ID, NAME, FROM, TO.
void WritePacketHeader(pugi::xml_node root, const TPacketHeader& header);
// Header of a loaded packet; missing attributes read as empty.
TPacketHeader ReadPacketHeader(const pugi::xml_document& doc);

// A new packet of `kind` in `doc` (PrepareDoc, header, document element);
// returns the document element.
pugi::xml_node StartPacket(pugi::xml_document& doc, TPacketKind kind, std::optional<std::string_view> id,
                           std::string_view from, std::optional<std::string_view> to);
// A new refusal packet in `doc` (PrepareDoc, header, document element);
// returns the document element NON_SUPPLY_ITEMS for the caller to fill.
// Price lists and supplies are written through packet_out.h.
pugi::xml_node StartOtkaz(pugi::xml_document& doc, std::string_view id, std::string_view from,
                          std::string_view to);

// --- Value forms ----------------------------------------------------------------------

// Decimal number in the process-wide form (1234,5; 10).
std::string PacketFloat(double v);
// Whole number in decimal digits.
std::string PacketInt(int64_t v);
// Date as 01.03.2024; no date gives an empty text.
std::string PacketDate(std::optional<TDateTime> d);
// Date and time as 13.09.2023 9:05:07; the time is left out at midnight.
std::string PacketDateTime(TDateTime dt);

// Child element with a text (an empty text gives an empty element).
pugi::xml_node AddTextElem(pugi::xml_node parent, std::string_view name, std::string_view text);
// Child element only when the text is not empty; returns the new element or
// an empty node.
pugi::xml_node AddTextElemIfAny(pugi::xml_node parent, std::string_view name, std::string_view text);

// --- File names --------------------------------------------------------------------------
// Full names in the IN folder of the mailbox `localDir`. Every character not
// allowed in a file name is removed from the name part.

// IN/<pharmacy>_<supplier>.PLT
std::string PricePacketFileName(std::string_view localDir, std::string_view aptekaId,
                                std::string_view supplierSid);
// IN/<pharmacy>_<supplier>_<invoice>.SUP
std::string SupplyPacketFileName(std::string_view localDir, std::string_view aptekaId,
                                 std::string_view supplierSid, std::string_view invoiceNum);
// IN/<pharmacy>_<supplier>_<distinguishing part>.NSP
std::string OtkazPacketFileName(std::string_view localDir, std::string_view aptekaId,
                                std::string_view supplierSid, std::string_view part);
// Distinguishing part of a refusal packet made at `dt`: ddmmyyyyhhnn.
std::string OtkazTimePart(TDateTime dt);
// OtkazPacketFileName of `part`, or of part_2, part_3... while a file holds the name.
std::string FreeOtkazPacketName(std::string_view localDir, std::string_view aptekaId,
                                std::string_view supplierSid, const std::string& part);
// Where the refusal in `doc` goes: OtkazPacketFileName of `part`, or of
// part_2, part_3... while an untaken packet holds the name. `Waiting` when an
// untaken refusal packet of the supplier already holds exactly this document
// (a run cut off after writing it, before its source was taken away): `File`
// is that packet and nothing is to be written.
struct TOtkazPacketTarget {
  std::string File;
  bool Waiting = false;
};
TOtkazPacketTarget OtkazPacketTarget(const pugi::xml_document& doc, std::string_view localDir,
                                     std::string_view aptekaId, std::string_view supplierSid,
                                     const std::string& part);

// --- Bytes of a packet ----------------------------------------------------------------------
// The one encoding of a packet's text, shared by the document object and the
// streamed packets, so both give the same bytes.

// <?xml version="1.0" encoding="windows-1251"?> (or "utf-8"), without the line end.
void AppendPacketDeclaration(std::string& out, bool win1251);
// An element or attribute name; what the code page lacks becomes "_".
void AppendPacketName(std::string& out, std::string_view name, bool win1251);
// A text or attribute value, escaped; a character the code page lacks becomes
// a character reference. The text ends at a NUL.
void AppendPacketText(std::string& out, std::string_view text, bool attribute, bool win1251);
// The same into `out`, which has room for kPacketTextGrowth bytes per byte of
// `text` (a stray byte becomes "&#65533;"); returns the end of what was written.
inline constexpr size_t kPacketTextGrowth = 8;
char* EncodePacketText(char* out, std::string_view text, bool attribute, bool win1251);

// --- Saving and loading -------------------------------------------------------------------

// The bytes of the document in the encoding its declaration names.
std::string XmlDocToBytes(const pugi::xml_document& doc,
                          TXmlFormat format = TXmlFormat::xfReadable);
// Raises when the name of `fileName`, with the ".tmp" that saving adds for the
// while of writing, is longer than the file system of its folder allows.
void CheckPacketFileName(const std::string& fileName);
// A packet's file being written under `fileName` + ".tmp" in the same folder
// (the ".tmp" no import mask of the back office matches). The first write
// error is kept and raised by Commit as "Ошибка записи файла ...". Commit
// flushes the file, renames it over `fileName`, flushes the folder and counts
// the packet; a file not committed is removed.
class TPacketFile {
public:
  // Raises when the name is too long for its folder (CheckPacketFileName).
  explicit TPacketFile(const std::string& fileName);
  ~TPacketFile();
  TPacketFile(const TPacketFile&) = delete;
  TPacketFile& operator=(const TPacketFile&) = delete;

  const std::string& FileName() const { return FFileName; }
  void Write(std::string_view bytes);
  void Commit();

private:
  std::string FFileName, FTmpName;
  std::optional<TFd> FFd;
  int FError = 0;
  bool FDone = false;
  std::unique_ptr<TContentHasher> FHasher;
  bool FDigestOnCommit = false;
};

// Writes the document through a TPacketFile. The folder must exist. Raises zv::Exception.
void SaveXmlDoc(const pugi::xml_document& doc, const std::string& fileName,
                TXmlFormat format = TXmlFormat::xfReadable);

// Loads a whole XML file into `doc`. The bytes are converted to UTF-8 first:
// a byte-order mark wins, then the declared encoding; without either the
// text is UTF-8 when it is valid UTF-8, otherwise Windows-1251. Afterwards
// the document carries the standard declaration (as after PrepareDoc), so it
// is written back as a Windows-1251 packet. An unreadable or malformed file
// raises zv::Exception and leaves `doc` as an empty packet.
void LoadXmlDoc(pugi::xml_document& doc, const std::string& fileName);
// The same for bytes already read; `sourceName` names them in messages.
void LoadXmlDocFromBytes(pugi::xml_document& doc, std::string_view bytes,
                         const std::string& sourceName);

// --- Order packets (read) --------------------------------------------------------------------

struct TOrderLine {
  std::string Code;
  std::string Qtty;
  std::string Price;
  std::optional<std::string> XCode;  // present only when the element is there
};

struct TOrderPacket {
  std::string From;       // ordering pharmacy
  std::string To;         // addressed supplier
  std::string OrderId;
  std::string OrderDate;  // as written (process-wide date-time form)
  std::string ClientId;
  std::string DepId;
  std::vector<TOrderLine> Items;  // element children of ITEMS, whatever their name
};

// Texts of a loaded order packet. ORDER and ITEMS are required ("Не найден
// узел " + name); every other element and attribute reads as empty when absent.
TOrderPacket ReadOrderPacket(const pugi::xml_document& doc);

}  // namespace zv
