#include "exchange/packet_out.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/errors.h"
#include "common/run_counters.h"

namespace zv {

namespace {

constexpr std::string_view kItem = "ITEM";
constexpr std::string_view kLineEnd = "\r\n";
// Large enough that writing costs few system calls, small enough to stay
// the same whatever the document's size.
constexpr size_t kSpillBytes = size_t(1) << 20;

}  // namespace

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

TPacketStream::TPacketStream(TNamer namer) : FNamer(std::move(namer)) { FBuf.reserve(kSpillBytes + 4096); }

TPacketStream::~TPacketStream() { Abandon(); }

void TPacketStream::Abandon() noexcept {
  if (FFile) {
    FFile.reset();
    ::unlink(FTmpName.c_str());
  }
}

void TPacketStream::Begin(TPacketKind kind, std::optional<std::string_view> id, std::string_view from,
                          std::optional<std::string_view> to) {
  if (Begun()) throw Exception("Ошибка XML-документа: пакет уже начат");
  std::string fileName = FNamer(kind, id.value_or(std::string_view()));
  CheckPacketFileName(fileName);
  FFileName = std::move(fileName);
  // The temporary name ends in ".tmp", which no import mask of the back office matches.
  FTmpName = FFileName + ".tmp";
  FFile.emplace(::open(FTmpName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!FFile->Valid()) {
    FError = errno;
    FFile.reset();
  }

  const TPacketKindInfo& info = PacketKindInfo(kind);
  AppendPacketDeclaration(FBuf, true);
  FBuf += kLineEnd;
  OpenTag(cPacketRoot);
  Attr("TYPE", info.Type);
  if (id) Attr("ID", *id);
  Attr("NAME", info.Name);
  Attr("FROM", from);
  if (to) Attr("TO", *to);
  Open(info.Element);
}

void TPacketStream::Indent(size_t level) { FBuf.append(2 * level, ' '); }

void TPacketStream::Name(std::string_view name) {
  if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    FBuf += name;
    return;
  }
  for (const auto& [plain, encoded] : FEncodedNames)
    if (plain == name) {
      FBuf += encoded;
      return;
    }
  std::string encoded;
  AppendPacketName(encoded, name, true);
  FBuf += encoded;
  FEncodedNames.emplace_back(name, std::move(encoded));
}

void TPacketStream::EndPending() {
  if (!FPending) return;
  FBuf += '>';
  FBuf += kLineEnd;
  FPending = false;
}

void TPacketStream::OpenTag(std::string_view name) {
  EndPending();
  Indent(FDepth);
  FBuf += '<';
  Name(name);
  if (FOpen.size() <= FDepth) FOpen.emplace_back();
  FOpen[FDepth].assign(name);
  ++FDepth;
  FPending = true;
}

void TPacketStream::Open(std::string_view name) {
  if (FDepth == 0) throw Exception("Ошибка XML-документа: пакет не начат");
  OpenTag(name);
  if (name == kItem) ++FItems;
}

void TPacketStream::Attr(std::string_view name, std::string_view value) {
  if (!FPending) throw Exception("Ошибка XML-документа: атрибут " + std::string(name) + " после дочерних узлов");
  FBuf += ' ';
  Name(name);
  FBuf += "=\"";
  AppendPacketText(FBuf, value, true, true);
  FBuf += '"';
}

void TPacketStream::Text(std::string_view name, std::string_view text) {
  if (FDepth == 0) throw Exception("Ошибка XML-документа: пакет не начат");
  EndPending();
  Indent(FDepth);
  FBuf += '<';
  Name(name);
  if (text.empty()) {
    FBuf += "/>";
  } else {
    FBuf += '>';
    AppendPacketText(FBuf, text, false, true);
    FBuf += "</";
    Name(name);
    FBuf += '>';
  }
  FBuf += kLineEnd;
  Spill(false);
}

void TPacketStream::Close() {
  if (FDepth == 0) throw Exception("Ошибка XML-документа: нет открытого узла");
  --FDepth;
  if (FPending) {
    FBuf += "/>";
    FPending = false;
  } else {
    Indent(FDepth);
    FBuf += "</";
    Name(FOpen[FDepth]);
    FBuf += '>';
  }
  FBuf += kLineEnd;
  Spill(false);
}

void TPacketStream::Spill(bool force) {
  if (!force && FBuf.size() < kSpillBytes) return;
  if (FError == 0 && FFile) {
    size_t done = 0;
    while (done < FBuf.size()) {
      const ssize_t n = ::write(FFile->Get(), FBuf.data() + done, FBuf.size() - done);
      if (n >= 0) {
        done += size_t(n);
      } else if (errno != EINTR) {
        FError = errno;
        break;
      }
    }
  }
  FBuf.clear();
}

std::string TPacketStream::Commit() {
  if (!Begun()) throw Exception("Ошибка XML-документа: пакет не начат");
  while (FDepth > 0) Close();
  Spill(true);
  if (FError == 0 && ::fsync(FFile->Get()) != 0) FError = errno;
  if (FError == 0) FError = FFile->Close();
  if (FError != 0) {
    const int err = FError;
    Abandon();
    throw Exception("Ошибка записи файла " + FFileName + " : " + LastErrorMessage(err) + ".");
  }
  try {
    MoveFileExcept(FTmpName, FFileName);
  } catch (...) {
    Abandon();
    throw;
  }
  FFile.reset();
  // The packet's name must be on the disk before its source is moved away.
  FlushFolderOf(FFileName);
  CountRun(TRunCounter::rcPackets);
  return FFileName;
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
