// Converts a PC Apteka price list of 200,000 records into its packet and
// compares the time with the I/O floor: reading the table and writing a file
// of the packet's size. The first conversion of the process (which takes the
// document's memory from the system) is shown apart from the later ones,
// with the peak memory it adds beside the packet's size.
//
//   bench_pcapteka_bench [records]
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <pugixml.hpp>
#include <stdexcept>
#include <string>

#include "bench_measure.h"
#include "common/dbf.h"
#include "common/fileutil.h"
#include "common/formats.h"
#include "exchange/packet.h"
#include "suppliers/pcapteka/pcapteka.h"
#include "suppliers/pcapteka_layouts.h"
#include "support/tempdir.h"

namespace {

using zvbench::BestOf;
using zvbench::ResetPeak;
using zvbench::Seconds;
using zvbench::StatusKb;

void MakePrice(const std::string& path, int records) {
  zv::TDbfWriter w(path, zvtest::PriceLayout(), zv::TDbfCodePage::Oem866);
  const zv::TDateTime day = zv::EncodeDate(2027, 6, 30);
  for (int i = 0; i < records; ++i) {
    const std::string n = std::to_string(i);
    w.Append();
    w.SetString("CODEPST", "PC" + n);
    w.SetString("NAME", "Амоксициллин капс. 500мг №16 упаковка " + n);
    w.SetString("CNTR", "Россия");
    w.SetString("FIRM", "Синтез ОАО");
    w.SetInteger("QNTPACK", 1 + i % 20);
    char ean[16];
    std::snprintf(ean, sizeof ean, "46021930%05d", i % 100000);
    w.SetString("EAN13", ean);
    w.SetFloat("NDS", 10);
    w.SetDate("GDATE", day + i % 365);
    w.SetFloat("QNT", (i % 400) / 2.0);
    w.SetInteger("GNVLS", i % 2);
    w.SetFloat("PRICE1", 85.5 + i % 1000);
    w.SetFloat("PRICE2", 90.05);
    if (i % 3 == 0) w.SetInteger("NEWFLG", i % 2);
    w.SetInteger("PROTECID", i);
    w.Post();
  }
  w.Close();
}

}  // namespace

int main(int argc, char** argv) {
  zv::UseXmlPagePool();  // as the program does at start
  const int records = argc > 1 ? std::atoi(argv[1]) : 200000;
  const int runs = 3;
  zvtest::TempDir tmp;
  const std::string input = tmp / "price.dbf.PLT";
  const std::string packet = tmp / "000120003_7001.PLT";
  MakePrice(input, records);

  pugi::xml_document doc;
  zv::TdmPCApteka adapter;
  adapter.Params().Doc = &doc;
  auto convert = [&] {
    if (!adapter.ConvertPrice(input, "7001")) throw std::runtime_error("conversion failed");
    zv::SaveXmlDoc(doc, packet);
    doc.reset();
  };

  // The first conversion of the process, with its memory.
  malloc_trim(0);
  const long before = StatusKb("VmRSS");
  const bool peakKnown = ResetPeak();
  const double first = Seconds(convert);
  const long peakKb = peakKnown ? StatusKb("VmHWM") - before : -1;
  const int64_t inputSize = zv::FileSize(input);
  const int64_t packetSize = zv::FileSize(packet);

  const double later = BestOf(runs, convert);
  const double build = BestOf(runs, [&] { adapter.ConvertPrice(input, "7001"); });
  const double bytes = BestOf(runs, [&] { (void)zv::XmlDocToBytes(doc); });
  doc.reset();

  const std::string floorFile = packet + ".floor";
  const double floor = BestOf(runs, [&] {
    std::string in = zv::ReadFileBytes(input);
    std::string out(static_cast<size_t>(packetSize), 'x');
    out[0] = in.empty() ? 'x' : in[0];
    zv::WriteFileAtomic(floorFile, out);
  });
  std::remove(floorFile.c_str());

  const double mb = 1024.0 * 1024.0;
  std::printf("PC Apteka price list: %d records, input %.1f MB, packet %.1f MB\n", records, inputSize / mb,
              packetSize / mb);
  std::printf("  I/O floor (read the table, write the packet's bytes)  %8.3f s\n", floor);
  std::printf("  first conversion of the process  %8.3f s   ratio %5.1f  (target <= 3)\n", first, first / floor);
  std::printf("  later conversions (best of %d)    %8.3f s   ratio %5.1f\n", runs, later, later / floor);
  std::printf("  separately: the adapter filling the document %.3f s, the document as bytes %.3f s\n", build, bytes);
  if (peakKb >= 0)
    std::printf("  peak memory added by the first conversion %7.1f MB = %4.1f x packet size\n", peakKb / 1024.0,
                peakKb * 1024.0 / static_cast<double>(packetSize));
  else
    std::printf("  peak memory: /proc/self/clear_refs not writable\n");
  return 0;
}
