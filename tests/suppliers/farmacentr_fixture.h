#pragma once
// Shared pieces of the FarmaCentr tests: the invoice table naklad.dbf in the
// supplier's layout, and the price spreadsheets, written once per test
// program by LibreOffice (every office run costs seconds).
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/dbf.h"
#include "support/office_files.h"
#include "support/tempdir.h"

namespace zvtest {

// The columns of naklad.dbf as the supplier writes them.
inline std::vector<zv::TDbfFieldDef> NakladLayout() {
  return {
      {"NOMERDOC", 'C', 12, 0},   {"DATADOC", 'D', 8, 0},     {"CODE", 'C', 10, 0},
      {"NAME", 'C', 200, 0},      {"PRODCOST", 'N', 20, 4},   {"WONDCOST", 'N', 20, 4},
      {"COST", 'N', 20, 4},       {"PROCNDS", 'N', 11, 0},    {"NDS", 'N', 20, 4},
      {"SUMMA", 'N', 20, 4},      {"SERIA", 'C', 50, 0},      {"REGNOMER", 'C', 50, 0},
      {"PRODUCT", 'C', 150, 0},   {"RASNO", 'C', 20, 0},      {"RASDAT", 'D', 8, 0},
      {"ANALIS", 'C', 20, 0},     {"ANALISDAT", 'D', 8, 0},   {"SERTDAT", 'D', 8, 0},
      {"ORGAN", 'C', 200, 0},     {"KOL", 'N', 20, 4},        {"STRANA", 'C', 100, 0},
      {"GTD", 'C', 30, 0},        {"INP", 'C', 20, 0},        {"DATESER", 'D', 8, 0},
      {"SERTIF", 'C', 50, 0},     {"PRODUCER", 'N', 11, 0},   {"ID_GOODS", 'N', 11, 0},
      {"PRODCOST1", 'N', 20, 4},  {"PRICEREG", 'N', 20, 4},   {"PRICEREG1", 'N', 20, 4},
      {"BARCODE", 'C', 30, 0},    {"AGENT2CODE", 'C', 30, 0}, {"AGENTCODE", 'C', 30, 0},
      {"AGENT2NAME", 'C', 100, 0}, {"AGENTNAME", 'C', 100, 0}, {"AGENTID", 'N', 11, 0},
      {"AGENT2ID", 'N', 11, 0},   {"ED", 'C', 10, 0},         {"SROK", 'D', 8, 0},
      {"ID_DOC", 'C', 50, 0},     {"STORAGE", 'N', 11, 0},    {"STORAGE_NM", 'C', 100, 0},
      {"GNVLS", 'N', 11, 0},      {"ADVPRICES", 'C', 100, 0},
  };
}

using NakladRecord = std::function<void(zv::TDbfWriter&)>;

// The bytes of a naklad.dbf with `columns` and one record per entry.
inline std::string NakladTable(const TempDir& tmp, const std::vector<zv::TDbfFieldDef>& columns,
                               const std::vector<NakladRecord>& records) {
  const std::string path = tmp / "naklad-build.dbf";
  {
    zv::TDbfWriter w(path, columns, zv::TDbfCodePage::Oem866);
    for (const auto& fill : records) {
      w.Append();
      fill(w);
      w.Post();
    }
    w.Close();
  }
  std::string bytes = ReadFile(path);
  std::filesystem::remove(path);
  return bytes;
}

// Two invoice lines: a full one with KOL 2.5 and one without prices,
// certificate or flags, with KOL 3.5.
inline std::vector<NakladRecord> NakladLines() {
  return {
      [](zv::TDbfWriter& w) {
        w.SetString("NOMERDOC", "ФЦ-000123");
        w.SetDate("DATADOC", zv::EncodeDate(2024, 3, 15));
        w.SetString("CODE", "77001");
        w.SetString("NAME", "Нурофен таб. п/о 200мг №10");
        w.SetFloat("WONDCOST", 112.5);
        w.SetInteger("PROCNDS", 10);
        w.SetFloat("NDS", 11.25);
        w.SetString("SERIA", "S-2024/1");
        w.SetString("PRODUCT", "Рекитт Бенкизер");
        w.SetDate("SERTDAT", zv::EncodeDate(2026, 12, 31));
        w.SetString("ORGAN", "ООО \"Сертификат\"");
        w.SetFloat("KOL", 2.5);
        w.SetString("STRANA", "Великобритания");
        w.SetString("GTD", "10130090/010124/0001234");
        w.SetString("SERTIF", "РОСС GB.ФМ01.Д12345");
        w.SetFloat("PRODCOST1", 98.7654);
        w.SetFloat("PRICEREG1", 120);
        w.SetString("BARCODE", "5000158062450");
        w.SetInteger("AGENTID", 4521);
        w.SetDate("SROK", zv::EncodeDate(2027, 1, 31));
        w.SetInteger("GNVLS", 1);
      },
      [](zv::TDbfWriter& w) {
        w.SetString("NOMERDOC", "ФЦ-000123");
        w.SetDate("DATADOC", zv::EncodeDate(2024, 3, 15));
        w.SetString("CODE", "77002");
        w.SetString("NAME", "Бинт");
        w.SetFloat("KOL", 3.5);
        w.SetInteger("AGENTID", 4521);
      },
  };
}

inline std::vector<SheetCell> PriceCaptions() {
  return {Text("iD_GOODS"), Text("Наименован"), Text("Прод_Цена"), Text("Производит"),
          Text("Страна_про"), Text("ОСТАТОК"),  Text("Срок_хран_"), Text("Примечание")};
}

// Name of the long price row: 130 letters, cut to 120 in the packet.
inline std::string LongName() {
  std::string s = "Бинт";
  for (int i = 0; i < 126; ++i) s += "ы";
  return s;
}

// A price spreadsheet (.xls written by LibreOffice) by its name:
//   full    every caption bound, in another order than the fields; a row
//           without price, stock and date; grouped digits
//   lacking no stock, price or date column
//   wrongcase ID_GOODS in other letter case: the code column does not bind
//   nodata  the captions alone
//   badqty  a stock cell that is no number
//   badprice a price cell that is no number
//   nocode  the name column first; the second row has no product code
// All are made in one office run, on first use, for the whole test program.
inline std::string PriceSheet(const std::string& name) {
  static TempDir dir;
  static const bool made = [](const TempDir* d) {
    const std::vector<std::pair<std::string, std::vector<std::vector<SheetCell>>>> sheets = {
        {"full",
         {PriceCaptions(),
          {Text("A100"), Text("Аспирин Кардио таб. 100мг №28"), Number("123.45", "grouped2"), Text("Байер"),
           Text("Германия"), Number("15"), Text("01.03.2026"), Text("x")},
          {Text("A101"), Text(LongName()), Blank(), Blank(), Text("Россия"), Blank(), Blank(), Blank()},
          {Text("A102"), Text("Вата"), Number("1234.5", "grouped2"), Text("Фабрика"), Text("Россия"), Number("0"),
           Blank(), Blank()}}},
        {"lacking",
         {{Text("iD_GOODS"), Text("Наименован"), Text("Производит"), Text("Страна_про")},
          {Text("B200"), Text("Йод"), Text("Завод"), Text("Россия")},
          {Text("B201"), Text("Зелёнка"), Text("Завод"), Text("Россия")}}},
        {"wrongcase",
         {{Text("ID_GOODS"), Text("Наименован"), Text("Производит"), Text("Страна_про")},
          {Text("B200"), Text("Йод"), Text("Завод"), Text("Россия")}}},
        {"badprice",
         {PriceCaptions(),
          {Text("A100"), Text("Аспирин"), Text("по запросу"), Text("Байер"), Text("Германия"), Number("10"), Blank(),
           Blank()}}},
        {"nocode",
         {{Text("Наименован"), Text("iD_GOODS"), Text("Прод_Цена")},
          {Text("Аспирин"), Text("A100"), Number("10")},
          {Text("Бинт"), Blank(), Number("5")}}},
        {"nodata", {PriceCaptions()}},
        {"badqty",
         {PriceCaptions(),
          {Text("A100"), Text("Аспирин"), Number("10"), Text("Байер"), Text("Германия"), Text("много"), Blank(),
           Blank()}}},
    };
    std::vector<std::string> sources;
    for (const auto& [n, rows] : sheets) {
      WriteFile(*d / (n + ".fods"), FodsDocument(rows));
      sources.push_back(*d / (n + ".fods"));
    }
    ConvertWithOffice(sources, d->Path(), "xls");
    return true;
  }(&dir);
  (void)made;
  return ReadFile(dir / (name + ".xls"));
}

}  // namespace zvtest
