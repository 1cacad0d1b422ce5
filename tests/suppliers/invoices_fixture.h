#pragma once
// Shared set-up of the invoice adapter tests: a temporary folder with its own
// log, a packet document owned by the test and a department list.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "common/cmdline.h"
#include "common/fileutil.h"
#include "common/logger.h"
#include "common/strlist.h"
#include "common/text.h"
#include "exchange/exchange_base.h"
#include "exchange/packet.h"
#include "exchange/packet_out.h"
#include "support/tempdir.h"

namespace zvtest {

// Writes a packet twice: into the test's document, where the test reads its
// elements, and streamed into a file as a run writes it, so that every
// packet a test checks is also held to the same bytes from both.
class TTeeOut final : public zv::TPacketOut {
public:
  TTeeOut(pugi::xml_document& doc, std::string file) : FTree(doc), FFile(std::move(file)) {}
  void Begin(zv::TPacketKind kind, std::optional<std::string_view> id, std::string_view from,
             std::optional<std::string_view> to) override {
    FStream.emplace([this](zv::TPacketKind, std::string_view) { return FFile; });
    FTree.Begin(kind, id, from, to);
    FStream->Begin(kind, id, from, to);
    FItems = 0;
  }
  void Open(std::string_view name) override {
    FTree.Open(name);
    FStream->Open(name);
    FItems = FTree.Items();
  }
  void Attr(std::string_view name, std::string_view value) override {
    FTree.Attr(name, value);
    FStream->Attr(name, value);
  }
  void Text(std::string_view name, std::string_view text) override {
    FTree.Text(name, text);
    FStream->Text(name, text);
  }
  void Close() override {
    FTree.Close();
    FStream->Close();
  }
  // The streamed packet's bytes; empty when none was begun since the last.
  std::string Streamed() {
    if (!FStream || !FStream->Begun()) return {};
    FStream->Commit();
    FStream.reset();
    return ReadFile(FFile);
  }

private:
  zv::TPacketTree FTree;
  std::string FFile;
  std::optional<zv::TPacketStream> FStream;
};

class InvoiceTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The log goes below the temporary folder: TivDB.ini beside "the program".
    WriteFile(tmp / "TivDB.ini", "[Paths]\r\nAppData=" + tmp / "appdata" + "\r\n");
    zv::SetCmdLine(std::vector<std::string>{tmp / "zavelix"});
    zv::TLogger::Reset();
    zv::TLogger::Init(4, true);
  }
  void TearDown() override { zv::TLogger::Reset(); }

  // Hands the adapter the test's document and departments.
  void Attach(zv::TdmExchangeBase& adapter) {
    zv::TeSysParams& p = adapter.Params();
    p.Doc = &doc;
    p.Packet = &tee;
    p.Deps = deps;
    p.Suppliers = std::make_shared<zv::TStringList>(true);
  }

  // A folder slot of the test: sources below <tmp>/ext, the mailbox in
  // <tmp>/mbox, the working folder <tmp>/work and one supplier "sup".
  zv::TeSysParams FolderSlot(const std::string& name, const std::string& supplierSid) {
    zv::TeSysParams p;
    p.Name = name;
    p.Enabled = true;
    p.AptekaID = "000120003";
    p.SourceType = zv::stDir;
    p.ExtDir = tmp / "ext/";
    p.LocalDir = tmp / "mbox/";
    p.TmpDir = tmp / "work/";
    p.TrashDir = p.LocalDir + "Trash/";
    p.ErrorDir = p.LocalDir + "ERR/";
    p.Doc = &doc;
    p.Suppliers = std::make_shared<zv::TStringList>(true);
    p.Suppliers->Add("sup=" + supplierSid);
    p.Deps = deps;
    for (auto* list : {&p.PriceLastDT, &p.StatusLastDT, &p.StatusRetry, &p.DicLastDT, &p.AutoOrderList, &p.OrderList})
      *list = std::make_shared<zv::TStringList>();
    return p;
  }
  // A folder slot whose supplier's invoices lie in <ext>/in.
  zv::TeSysParams Slot(const std::string& supplierSid) {
    zv::TeSysParams p = FolderSlot("test", supplierSid);
    p.SupplyDir = "in";
    p.doSupply = true;
    zv::ForceDirEx(p.ExtDir + "in");
    return p;
  }
  // The packet as the mailbox would receive it.
  // The streamed copy of the same packet must not differ by a byte.
  std::string SavedPacket() {
    const std::string name = tmp / "packet.SUP";
    zv::SaveXmlDoc(doc, name);
    std::string saved = ReadFile(name);
    const std::string streamed = tee.Streamed();
    if (!streamed.empty()) {
      EXPECT_EQ(streamed, saved) << "the streamed packet differs from the document's";
    }
    return saved;
  }

  std::string Log() const {
    const std::string file = zv::TLogger::GetLogFile();
    return file.empty() ? std::string() : ReadFile(file);
  }

  // A file of tests/suppliers/data/invoices.
  static std::string Data(const std::string& name) {
    return ReadFile(std::string(ZV_SOURCE_DIR) + "/tests/suppliers/data/invoices/" + name);
  }

  // Text of the first element the XPath query finds ("" when none).
  std::string Text(const char* xpath) const {
    return doc.select_node(xpath).node().text().as_string();
  }
  bool Has(const char* xpath) const { return bool(doc.select_node(xpath)); }

  TempDir tmp;
  pugi::xml_document doc;
  TTeeOut tee{doc, tmp / "streamed.pkt"};
  std::shared_ptr<zv::TStringList> deps = std::make_shared<zv::TStringList>();
};

// Bytes of a UTF-8 text in Windows-1251, with CR LF line ends.
inline std::string Cp1251Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += zv::Utf8ToCp1251(l) + "\r\n";
  return out;
}

}  // namespace zvtest
