#pragma once
// Shared set-up of the invoice adapter tests: a temporary folder with its own
// log, a packet document owned by the test and a department list.
#include <gtest/gtest.h>

#include <memory>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "common/cmdline.h"
#include "common/logger.h"
#include "common/strlist.h"
#include "common/text.h"
#include "exchange/exchange_base.h"
#include "exchange/packet.h"
#include "support/tempdir.h"

namespace zvtest {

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
    p.Deps = deps;
    p.Suppliers = std::make_shared<zv::TStringList>(true);
  }

  // The packet as the mailbox would receive it.
  std::string SavedPacket() {
    const std::string name = tmp / "packet.SUP";
    zv::SaveXmlDoc(doc, name);
    return ReadFile(name);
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
  std::shared_ptr<zv::TStringList> deps = std::make_shared<zv::TStringList>();
};

// Bytes of a UTF-8 text in Windows-1251, with CR LF line ends.
inline std::string Cp1251Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += zv::Utf8ToCp1251(l) + "\r\n";
  return out;
}

}  // namespace zvtest
