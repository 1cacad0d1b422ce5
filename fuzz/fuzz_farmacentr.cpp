// FarmaCentr documents through the adapter's two conversions; the first byte
// picks the way, the rest is the document inside the supplier's archive:
//   even  an invoice: the table naklad.dbf, packed into a ZIP archive;
//   odd   a price list: the office's comma-separated text of the sheet,
//         packed into a RAR archive as the supplier's spreadsheet. A stand-in
//         office hands the text over as its conversion (the real one takes
//         seconds per file), so the captions, the rows and the packet are
//         what gets fuzzed.
// A document that cannot be converted must be refused (false), never crash,
// and nothing of it may stay in the working folder.
#include <pugixml.hpp>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "common/strlist.h"
#include "exchange/packet.h"
#include "fuzz_util.h"
#include "suppliers/farmacentr/farmacentr.h"
#include "support/rar4_writer.h"
#include "support/zip_writer.h"
#include "transport/spreadsheet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const std::string office = zvfuzz::StandInOffice();
  zv::OfficeSettings().Program = office;
  zv::OfficeSettings().TempDir = zvfuzz::ScratchDir();

  const bool price = data[0] & 1;
  const std::string doc(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string archive = price ? zvtest::Rar4Archive({{"Прайс.xls", doc}})
                                    : zvtest::ZipArchive({{"naklad.dbf", doc}});
  const std::string file = zvfuzz::ScratchFile(price ? "4521.rar.PLT" : "4521_1.zip.SUP",
                                               reinterpret_cast<const uint8_t*>(archive.data()), archive.size());

  const std::string box = zvfuzz::ScratchDir() + "zv_fuzz_" + std::to_string(::getpid()) + "_fc/";
  pugi::xml_document packet;
  {
    zv::TdmFarmaCentr adapter;
    zv::TeSysParams& p = adapter.Params();
    p.Doc = &packet;
    p.Deps = std::make_shared<zv::TStringList>();
    p.Deps->Add("3=4521");
    p.Deps->Add("4=");
    p.Suppliers = std::make_shared<zv::TStringList>(true);
    p.LocalDir = box;
    p.TmpDir = box + "Tmp/";
    const bool ok = price ? adapter.ConvertPrice(file, "FC01") : adapter.ConvertSupply(file, "FC01");
    if (ok) (void)zv::XmlDocToBytes(packet);
    // The archive's working folder goes after every document.
    std::error_code ec;
    if (std::filesystem::exists(adapter.ArchiveDir(), ec)) std::abort();
  }
  std::error_code ec;
  std::filesystem::remove_all(box, ec);
  return 0;
}
