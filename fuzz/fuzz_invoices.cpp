// Supplier invoices through the adapters that read them: Ural and PharmCmnd
// delimited text, Uniko DBF tables. The first byte picks the adapter, the
// rest is the file. A file that cannot be converted must be refused (false),
// never crash.
#include <pugixml.hpp>

#include <memory>

#include "common/strlist.h"
#include "exchange/exchange_base.h"
#include "exchange/packet.h"
#include "fuzz_util.h"
#include "suppliers/invoices/pharmcmnd.h"
#include "suppliers/invoices/uniko.h"
#include "suppliers/invoices/ural.h"

namespace {

std::unique_ptr<zv::TdmExchangeBase> Adapter(uint8_t pick, const char*& name) {
  switch (pick % 3) {
    case 0:
      name = "7001.ahn.SUP";
      return std::make_unique<zv::TdmUral>();
    case 1:
      name = "123.nkl.SUP";
      return std::make_unique<zv::TdmPharmCmnd>();
    default:
      name = "382-20.dbf.SUP";
      return std::make_unique<zv::TdmUniko>();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char* name = nullptr;
  std::unique_ptr<zv::TdmExchangeBase> adapter = Adapter(data[0], name);
  const std::string file = zvfuzz::ScratchFile(name, data + 1, size - 1);
  pugi::xml_document doc;
  zv::TeSysParams& p = adapter->Params();
  p.Doc = &doc;
  p.Deps = std::make_shared<zv::TStringList>();
  p.Deps->Add("20=20");
  p.Deps->Add("4=D05");
  p.Suppliers = std::make_shared<zv::TStringList>(true);
  if (adapter->ConvertSupply(file, "SUP01")) (void)zv::XmlDocToBytes(doc);
  return 0;
}
