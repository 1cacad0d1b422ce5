// Converts a FarmaCentr price archive holding a spreadsheet of 50,000 rows
// into a price-list packet, streamed into its file as the pipeline does, and
// compares the time with its floor: one bare LibreOffice conversion of the
// same spreadsheet to text, with a fresh profile as the program uses.
// Everything the program adds (RAR test and extraction, reading the cells,
// binding, the packet) shows as the ratio. Also prints the process's peak
// memory during the conversion above what it held before.
//
//   bench_farmacentr_bench [rows]
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <pugixml.hpp>
#include <string>

#include "bench_measure.h"
#include "common/fileutil.h"
#include "common/strlist.h"
#include "exchange/packet.h"
#include "exchange/packet_out.h"
#include "suppliers/farmacentr/farmacentr.h"
#include "support/office_files.h"
#include "support/rar4_writer.h"
#include "support/run_exe.h"
#include "support/tempdir.h"

namespace {

using zvbench::BestOf;
using zvbench::ResetPeak;
using zvbench::StatusKb;

std::vector<std::vector<zvtest::SheetCell>> PriceRows(int rows) {
  using namespace zvtest;
  std::vector<std::vector<SheetCell>> sheet = {{Text("iD_GOODS"), Text("Наименован"), Text("Производит"),
                                                Text("Страна_про"), Text("ОСТАТОК"), Text("Прод_Цена"),
                                                Text("Срок_хран_")}};
  for (int i = 0; i < rows; ++i) {
    const std::string n = std::to_string(i);
    sheet.push_back({Text("G" + n), Text("Препарат таб. 100мг №" + n), Text("Фармзавод " + std::to_string(i % 97)),
                     Text("Россия"), Number(std::to_string(i % 500)),
                     Number(std::to_string(10 + i % 9000) + ".25", "grouped2"), Text("01.03.2027")});
  }
  return sheet;
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 50000;
  zvtest::TempDir tmp;

  std::printf("Making a price spreadsheet of %d rows with LibreOffice...\n", rows);
  zvtest::WriteFile(tmp / "price.fods", zvtest::FodsDocument(PriceRows(rows)));
  zvtest::ConvertWithOffice({tmp / "price.fods"}, tmp.Path(), "xls");
  const std::string xls = zvtest::ReadFile(tmp / "price.xls");

  // Floor: the office converts the sheet, cells as shown, nothing else.
  const double floor = BestOf(2, [&] {
    zvtest::TempDir profile;
    zvtest::RunOptions options;
    options.Env = {{"LC_ALL", "ru_RU.UTF-8"}, {"LANG", "ru_RU.UTF-8"}};
    zvtest::RunExe("/usr/bin/soffice",
                   {"-env:UserInstallation=file://" + profile.Path() + "profile", "--headless", "--norestore",
                    "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1,,1049,false,true,true,false,false,1",
                    "--outdir", profile.Path() + "out", tmp / "price.xls"},
                    options);
  });

  // The program: price archive to packet file.
  pugi::xml_document doc;
  zv::TdmFarmaCentr adapter;
  zv::TeSysParams& p = adapter.Params();
  p.Doc = &doc;
  p.TmpDir = tmp / "work/";
  p.Deps = std::make_shared<zv::TStringList>();
  p.Suppliers = std::make_shared<zv::TStringList>(true);
  const std::string archive = tmp / "work/FC01/price.rar.PLT";
  zvtest::WriteFile(archive, zvtest::Rar4Archive({{"price.xls", xls}}));
  const std::string packet = tmp / "packet.PLT";
  // What making the sheet freed goes back to the system first, or the
  // conversion would grow into it unseen.
  ::malloc_trim(0);
  const long rssBefore = StatusKb("VmRSS");
  ResetPeak();
  const double program = BestOf(2, [&] {
    zv::TPacketStream out([&](zv::TPacketKind, std::string_view) { return packet; });
    p.Packet = &out;
    const bool ok = adapter.ConvertPrice(archive, "FC01");
    p.Packet = nullptr;
    if (!ok) {
      std::fprintf(stderr, "conversion failed\n");
      std::exit(1);
    }
    out.Commit();
  });
  const long peak = StatusKb("VmHWM");
  pugi::xml_document written;
  zv::LoadXmlDoc(written, packet);
  const size_t items = written.select_nodes("/PACKET/PRICELIST/ITEM").size();

  std::printf("rows in the packet           %zu (packet %lld bytes)\n", items,
              static_cast<long long>(zv::FileSize(packet)));
  std::printf("peak memory of the conversion %ld kB above the %ld kB before\n", peak - rssBefore, rssBefore);
  std::printf("bare LibreOffice conversion  %.2f s (floor)\n", floor);
  std::printf("price archive -> packet      %.2f s\n", program);
  std::printf("ratio                        %.2f (target: within 2)\n", program / floor);
  return 0;
}
