// Converts a Uniko DBF invoice and a Ural text invoice of 100,000 lines each
// into packets and compares the time with the I/O floor: reading the input
// and writing a file of the packet's size. Also shows the peak memory that
// the conversion adds, beside the packet's size.
//
//   bench_invoice_bench [lines]
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <pugixml.hpp>
#include <string>

#include "bench_measure.h"
#include "common/dbf.h"
#include "common/fileutil.h"
#include "common/formats.h"
#include "common/strlist.h"
#include "common/text.h"
#include "exchange/packet.h"
#include "suppliers/invoices/uniko.h"
#include "suppliers/invoices/ural.h"
#include "support/tempdir.h"

namespace {

using zvbench::BestOf;
using zvbench::ResetPeak;
using zvbench::StatusKb;

// Converts a UTF-8 literal to Windows-1251 and appends CR LF, so every generated line has the same
// ending whatever the source file's encoding.
std::string Cp1251Line(const std::string& utf8) { return zv::Utf8ToCp1251(utf8) + "\r\n"; }

// Builds the whole text invoice in one string and writes it once. It has three lines before the
// rows: a title, an invoice header of semicolon fields, and column captions. Then one row follows
// per invoice line.
void MakeUral(const std::string& path, int lines) {
  std::string out;
  out += Cp1251Line("Электронная накладная ООО Урал-Фарм");
  out += Cp1251Line("7001;15.03.2024;ООО Урал-Фарм;Аптека №5;20;");
  out += Cp1251Line("Код;Наименование;Производитель;Страна;Кол-во;Цена изг.;Цена;НДС;Сумма НДС;Серия");
  for (int i = 0; i < lines; ++i) {
    const std::string n = std::to_string(i);
    // Code, name and series come from i, so no two rows are alike. The field after the barcode is
    // "1" on odd rows and empty on even ones. The last field appends the first digit of i, e.g. i
    // = 37 gives "04602193001233".
    out += Cp1251Line(n + ";Амоксициллин капс. 500мг №16 серия " + n +
                      ";Синтез ОАО;Россия;10;85.50;94.05;10;94.05;A" + n +
                      ";01.01.2027;10130090/010124/0001234;РОСС RU.ФМ01.Д12345;ООО Сертификат;;31.12.2026;"
                      "90.00;;;4602193001234;" + (i % 2 ? "1" : "") + ";0460219300123" + n.substr(0, 1));
  }
  zvtest::WriteFile(path, out);
}

void MakeUniko(const std::string& path, int records) {
  using zv::TDbfFieldDef;
  // These are the 38 dBase column definitions: name, type letter (C character, D date, N numeric),
  // width and decimals.
  std::vector<TDbfFieldDef> columns = {
      {"N_NACL", 'C', 20, 0},     {"D_NACL", 'D', 8, 0},      {"CODE", 'N', 11, 0},
      {"NAME", 'C', 80, 0},       {"SCANCOD", 'C', 13, 0},    {"FACTORY", 'C', 40, 0},
      {"COUNTRY", 'C', 20, 0},    {"QUANTITY", 'N', 17, 6},   {"PRICE_MAKE", 'N', 14, 2},
      {"PRICE_NAKE", 'N', 14, 2}, {"SUM_NAKED", 'N', 14, 2},  {"NDS_PR", 'N', 14, 2},
      {"NDS_SUM", 'N', 14, 2},    {"PRICE_REES", 'N', 14, 2}, {"DATE_REES", 'D', 8, 0},
      {"ISLIFE", 'N', 1, 0},      {"SERIES", 'C', 15, 0},     {"DATE_VALID", 'D', 8, 0},
      {"GTD", 'C', 25, 0},        {"SERT", 'C', 70, 0},       {"FILIAL", 'C', 30, 0},
      {"APTEKA", 'C', 30, 0},     {"PRICE_SALE", 'N', 14, 2}, {"DATEGIVE", 'D', 8, 0},
      {"DBEGIN", 'D', 8, 0},      {"DEND", 'D', 8, 0},        {"ORGANGIVE", 'C', 100, 0},
      {"REGNUMBER", 'C', 10, 0},  {"NUMANALIZ", 'C', 10, 0},  {"CURRENCY", 'N', 11, 0},
      {"KOEF", 'N', 11, 0},       {"ISMARKING", 'N', 1, 0},   {"DATEMAKE", 'D', 8, 0},
      {"DATEMAKER", 'D', 8, 0},   {"CONTRACT", 'C', 40, 0},   {"GTIN", 'C', 14, 0},
      {"SUBID", 'C', 14, 0},      {"ACCEPT", 'N', 1, 0},
  };
  // The table is declared in code page 866.
  zv::TDbfWriter w(path, columns, zv::TDbfCodePage::Oem866);
  const zv::TDateTime day = zv::EncodeDate(2024, 3, 20);
  // Each record is Append, then the setters, then Post. Columns that no setter names are left to
  // the writer.
  for (int i = 0; i < records; ++i) {
    w.Append();
    w.SetString("N_NACL", "УН-5521");
    w.SetDate("D_NACL", day);
    w.SetInteger("CODE", 120000 + i);
    w.SetString("NAME", "Амоксициллин капс. 500мг №16 серия " + std::to_string(i));
    w.SetString("SCANCOD", "4602193001234");
    w.SetString("FACTORY", "Синтез ОАО");
    w.SetString("COUNTRY", "Россия");
    w.SetFloat("QUANTITY", 20);
    w.SetFloat("PRICE_MAKE", 85.5);
    w.SetFloat("PRICE_NAKE", 94.05);
    // The money values agree with each other: 20 × 94.05 = 1881, and 10 % of that is 188.1 in
    // NDS_SUM.
    w.SetFloat("SUM_NAKED", 1881);
    w.SetFloat("NDS_PR", 10);
    w.SetFloat("NDS_SUM", 188.1);
    w.SetFloat("PRICE_REES", 90);
    // ISLIFE and ISMARKING alternate 0 and 1 with the record's parity, so both values reach the
    // adapter.
    w.SetInteger("ISLIFE", i % 2);
    w.SetString("SERIES", "A" + std::to_string(i));
    w.SetDate("DATE_VALID", day + 700);
    w.SetString("GTD", "10130090/010124/0001234");
    w.SetString("SERT", "РОСС RU.0001.11ФМ01");
    w.SetString("FILIAL", "Екатеринбург");
    w.SetFloat("PRICE_SALE", 120.5);
    w.SetDate("DATEGIVE", day - 20);
    w.SetDate("DEND", day + 700);
    w.SetString("ORGANGIVE", "ФБУ ЦСМ");
    w.SetInteger("ISMARKING", i % 2);
    w.SetString("GTIN", "04602193001234");
    w.Post();
  }
  // The table is closed before any adapter reads it.
  w.Close();
}

// Times are in seconds, as Report prints them. Sizes are in bytes.
struct Result {
  double Convert = 0;  // conversion and saving of the packet
  double Build = 0;    // of which: the adapter filling the document
  double Bytes = 0;    //           the document written into Windows-1251 bytes
  double Floor = 0;    // reading the input, writing as many bytes as the packet has
  // This is -1 when ResetPeak fails and the peak cannot be measured.
  long PeakKb = 0;     // peak resident size added by one conversion
  int64_t InputSize = 0;
  int64_t PacketSize = 0;
};

// The adapter fills the local document through Params().Doc. convert resets that document after
// saving, so every run starts from an empty one. A failed conversion throws.
Result Measure(zv::TdmExchangeBase& adapter, const std::string& input, const std::string& sid,
               const std::string& packet, int runs) {
  pugi::xml_document doc;
  adapter.Params().Doc = &doc;
  auto convert = [&] {
    if (!adapter.ConvertSupply(input, sid)) throw std::runtime_error("conversion failed: " + input);
    zv::SaveXmlDoc(doc, packet);
    doc.reset();
  };
  Result r;
  // The first conversion is measured for memory: it is the one that takes
  // the document's memory from the system (later ones reuse it, as in a run).
  zv::ReleaseXmlPagePool();
  // Freed heap is handed back to the system first, so the RSS baseline does not count memory that
  // earlier code has released.
  malloc_trim(0);
  const long before = StatusKb("VmRSS");
  const bool peakKnown = ResetPeak();
  convert();
  // Added peak is the high-water mark minus the earlier RSS, e.g. 120000 kB − 40000 kB = 80000 kB.
  r.PeakKb = peakKnown ? StatusKb("VmHWM") - before : -1;
  // The sizes are read after the first conversion, which is what wrote the packet file.
  r.InputSize = zv::FileSize(input);
  r.PacketSize = zv::FileSize(packet);
  r.Convert = BestOf(runs, convert);
  // This run does not reset the document, so the last run leaves it filled for the serialisation
  // timed next. The order of these two lines matters.
  r.Build = BestOf(runs, [&] { adapter.ConvertSupply(input, sid); });
  r.Bytes = BestOf(runs, [&] { (void)zv::XmlDocToBytes(doc); });
  doc.reset();

  const std::string floorFile = packet + ".floor";
  r.Floor = BestOf(runs, [&] {
    std::string in = zv::ReadFileBytes(input);
    // The output is as long as the packet and ends up holding one byte taken from the input. The
    // read and the write are timed together.
    std::string out(static_cast<size_t>(r.PacketSize), 'x');
    out[0] = in.empty() ? 'x' : in[0];
    zv::WriteFileAtomic(floorFile, out);
  });
  // The floor file is removed so only the packet stays in the temporary directory.
  std::remove(floorFile.c_str());
  return r;
}

void Report(const char* name, const Result& r) {
  const double mb = 1024.0 * 1024.0;
  std::printf("%-28s input %7.1f MB  packet %7.1f MB\n", name, r.InputSize / mb, r.PacketSize / mb);
  // Ratio is conversion time over floor time; a value above 3 misses the printed target.
  std::printf("  conversion %8.3f s   I/O floor %8.3f s   ratio %5.1f  (target <= 3)\n", r.Convert,
              r.Floor, r.Convert / r.Floor);
  std::printf("  separately: the adapter filling the document %.3f s, the document as bytes in one string %.3f s\n",
              r.Build, r.Bytes);
  if (r.PeakKb >= 0)
    std::printf("  peak memory added %7.1f MB = %4.1f x packet size\n", r.PeakKb / 1024.0,
                r.PeakKb * 1024.0 / r.PacketSize);
  else
    std::printf("  peak memory: /proc/self/clear_refs not writable\n");
}

}  // namespace

int main(int argc, char** argv) {
  zv::UseXmlPagePool();  // as the program does at start
  // atoi gives 0 for a non-numeric argument. Both inputs then hold no invoice rows.
  const int lines = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int runs = 3;
  zvtest::TempDir tmp;

  const std::string ural = tmp / "7001.ahn.SUP";
  const std::string uniko = tmp / "382-20.dbf.SUP";
  MakeUral(ural, lines);
  MakeUniko(uniko, lines);

  auto deps = std::make_shared<zv::TStringList>();
  // Both adapters share this one Deps list.
  deps->Add("3=20");
  std::printf("%d invoice lines, best of %d runs\n", lines, runs);
  {
    // Each adapter lives in its own block, so it is destroyed before the next one is measured.
    zv::TdmUral adapter;
    adapter.Params().Deps = deps;
    Report("Ural text invoice", Measure(adapter, ural, "URAL01", tmp / "ural.SUP", runs));
  }
  {
    zv::TdmUniko adapter;
    adapter.Params().Deps = deps;
    Report("Uniko DBF invoice", Measure(adapter, uniko, "UNIKO1", tmp / "uniko.SUP", runs));
  }
  return 0;
}
