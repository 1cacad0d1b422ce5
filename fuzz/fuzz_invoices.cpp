// Supplier documents through the adapters that read them: Ural and PharmCmnd
// delimited text, Uniko, PC Apteka and eApteka DBF tables. The first byte
// picks the adapter and the kind, the rest is the file. A file that cannot be
// converted must be refused (false), never crash; a converted one is streamed
// into its packet's file.
#include <pugixml.hpp>

#include <filesystem>
#include <functional>
#include <memory>

#include "common/strlist.h"
#include "exchange/exchange_base.h"
#include "exchange/packet.h"
#include "exchange/packet_out.h"
#include "fuzz_util.h"
#include "suppliers/eapteka/eapteka.h"
#include "suppliers/invoices/pharmcmnd.h"
#include "suppliers/invoices/uniko.h"
#include "suppliers/invoices/ural.h"
#include "suppliers/pcapteka/pcapteka.h"

namespace {

// One way in: the adapter, the file's name and the conversion it goes through.
struct TWayIn {
  std::function<std::unique_ptr<zv::TdmExchangeBase>()> Make;
  const char* Name;
  bool (zv::TdmExchangeBase::*Convert)(const std::string&, const std::string&);
};

template <class T>
std::unique_ptr<zv::TdmExchangeBase> New() {
  return std::make_unique<T>();
}

const TWayIn kWaysIn[] = {
    {New<zv::TdmUral>, "7001.ahn.SUP", &zv::TdmExchangeBase::ConvertSupply},
    {New<zv::TdmPharmCmnd>, "123.nkl.SUP", &zv::TdmExchangeBase::ConvertSupply},
    {New<zv::TdmUniko>, "382-20.dbf.SUP", &zv::TdmExchangeBase::ConvertSupply},
    {New<zv::TdmPCApteka>, "price.dbf.PLT", &zv::TdmExchangeBase::ConvertPrice},
    {New<zv::TdmPCApteka>, "n123.dbf.SUP", &zv::TdmExchangeBase::ConvertSupply},
    {New<zv::TdmPCApteka>, "otkaz.dbf.NSP", &zv::TdmExchangeBase::ConvertOtkaz},
    {New<zv::TdmeApteka>, "m123.dbf.SUP", &zv::TdmExchangeBase::ConvertSupply},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const TWayIn& way = kWaysIn[data[0] % (sizeof kWaysIn / sizeof kWaysIn[0])];
  std::unique_ptr<zv::TdmExchangeBase> adapter = way.Make();
  const std::string file = zvfuzz::ScratchFile(way.Name, data + 1, size - 1);
  pugi::xml_document doc;
  zv::TeSysParams& p = adapter->Params();
  p.Doc = &doc;
  p.Deps = std::make_shared<zv::TStringList>();
  p.Deps->Add("20=20");
  p.Deps->Add("4=D05");
  p.Suppliers = std::make_shared<zv::TStringList>(true);
  // Adapters that file their sources away themselves need the mailbox folders.
  const std::string box = zvfuzz::ScratchDir() + "zv_fuzz_" + std::to_string(::getpid()) + "_box/";
  p.LocalDir = box;
  p.TrashDir = box + "Trash/";
  p.ErrorDir = box + "ERR/";
  p.TmpDir = box + "Tmp/";
  std::error_code made;
  std::filesystem::create_directories(box, made);
  // Price lists and supplies are streamed into their packet's file, as in a run.
  zv::TPacketStream out([&](zv::TPacketKind, std::string_view) { return box + "packet.xml"; });
  p.Packet = &out;
  if (((*adapter).*way.Convert)(file, "SUP01")) {
    if (out.Begun()) (void)out.Commit();
    else (void)zv::XmlDocToBytes(doc);
  }
  p.Packet = nullptr;
  adapter.reset();
  std::error_code ec;
  std::filesystem::remove_all(box, ec);
  return 0;
}
