/*
 * Each layout is built anew on every call and returned by value, so a test can edit its copy
 * without touching other tests. Changed takes such a copy, replaces or drops one named column in
 * place and keeps the order of all others. MakeTable then opens a writer for a layout in code page
 * 866. For each record it appends, fills the named columns from text and posts, and it closes the
 * writer at the end.
 */
#pragma once
// The three table layouts of PC Apteka (price list, invoice, refusal) and
// small DOS-text tables made with them at test time.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/dbf.h"

namespace zvtest {

using zv::TDbfFieldDef;

inline std::vector<TDbfFieldDef> PriceLayout() {
  // Each entry is name, dBase type letter (C text, N number, D date), width and decimals; NDS as N
  // 9.2 takes at most six digits before the point.
  return {{"CODEPST", 'C', 12, 0}, {"NAME", 'C', 80, 0},   {"CNTR", 'C', 15, 0},    {"FIRM", 'C', 40, 0},
          {"QNTPACK", 'N', 8, 0},  {"EAN13", 'C', 13, 0},  {"NDS", 'N', 9, 2},      {"GDATE", 'D', 8, 0},
          {"QNT", 'N', 9, 2},      {"NSP", 'N', 9, 2},     {"GNVLS", 'N', 1, 0},    {"PRICE1", 'N', 9, 2},
          {"PRICE2", 'N', 9, 2},   {"PRICE3", 'N', 9, 2},  {"PRICE4", 'N', 9, 2},   {"PRICE5", 'N', 9, 2},
          {"PRICE6", 'N', 9, 2},   {"PRICE7", 'N', 9, 2},  {"PRICE8", 'N', 9, 2},   {"PRICE9", 'N', 9, 2},
          {"PRICE10", 'N', 9, 2},  {"NEWFLG", 'N', 1, 0},  {"PROTECID", 'N', 8, 0}};
}

inline std::vector<TDbfFieldDef> SupplyLayout() {
  // The invoice layout carries 52 columns, many of them also in the price layout under the same
  // names.
  return {{"NDOC", 'C', 20, 0},     {"DATEDOC", 'D', 8, 0},   {"CODEPST", 'C', 12, 0},  {"EAN13", 'C', 13, 0},
          {"PRICE1", 'N', 9, 2},    {"PRICE2", 'N', 9, 2},    {"PRICE2N", 'N', 9, 2},   {"PRCIMP", 'N', 9, 2},
          {"PRCOPT", 'N', 9, 2},    {"QNT", 'N', 9, 2},       {"SER", 'C', 20, 0},      {"GDATE", 'D', 8, 0},
          {"DATEMADE", 'D', 8, 0},  {"NAME", 'C', 80, 0},     {"CNTR", 'C', 15, 0},     {"FIRM", 'C', 40, 0},
          {"QNTPACK", 'N', 8, 0},   {"NDS", 'N', 9, 2},       {"NSP", 'N', 9, 2},       {"GNVLS", 'N', 1, 0},
          {"REGPRC", 'N', 9, 2},    {"DATEPRC", 'D', 8, 0},   {"NUMGTD", 'C', 30, 0},   {"SERTIF", 'C', 80, 0},
          {"SERTDATE", 'D', 8, 0},  {"SERTORG", 'C', 80, 0},  {"SUMPAY", 'N', 9, 2},    {"SUMNDS10", 'N', 9, 2},
          {"SUMNDS20", 'N', 9, 2},  {"SUM10", 'N', 9, 2},     {"SUM20", 'N', 9, 2},     {"SUM0", 'N', 9, 2},
          {"EXCHCODE", 'N', 1, 0},  {"ERATE", 'N', 9, 4},     {"PODRCD", 'C', 12, 0},   {"NUMZ", 'N', 8, 0},
          {"DATEZ", 'D', 8, 0},     {"BILLNUM", 'C', 20, 0},  {"BILLDT", 'D', 8, 0},    {"PAYID", 'N', 2, 0},
          {"SELLERID", 'N', 6, 0},  {"PRCR", 'N', 9, 2},      {"PRICER", 'N', 9, 2},    {"EGKCODE", 'N', 6, 0},
          {"CNTRMADE", 'C', 15, 0}, {"SERTGIVE", 'D', 8, 0},  {"DSCFIN", 'N', 4, 2},    {"DSCFINS", 'N', 4, 2},
          {"DSCNTR", 'D', 8, 0},    {"DSCNTRS", 'D', 8, 0},   {"SUMS0", 'N', 9, 2},     {"SUMSNDS", 'N', 9, 2}};
}

inline std::vector<TDbfFieldDef> OtkazLayout() {
  // Quantities here are N 20.3, unlike the 9.2 of the other two layouts.
  return {{"NUMZ", 'C', 12, 0}, {"DATEZ", 'D', 8, 0},   {"CODEPST", 'C', 15, 0},
          {"DATE", 'D', 8, 0},  {"PODR", 'C', 80, 0},   {"QNT", 'N', 20, 3},
          {"QNTO", 'N', 20, 3}, {"PRICE", 'N', 20, 2},  {"PODRCD", 'C', 80, 0}};
}

// A layout with one column changed (`def`) or, with an empty type, removed.
inline std::vector<TDbfFieldDef> Changed(std::vector<TDbfFieldDef> layout, const TDbfFieldDef& def) {
  // Only the first column whose name equals def.Name is touched, and def.Name is expected to name
  // a column of the layout.
  auto it = std::find_if(layout.begin(), layout.end(), [&](const TDbfFieldDef& d) { return d.Name == def.Name; });
  if (def.Type == 0) layout.erase(it);
  else *it = def;
  // For example, Changed(OtkazLayout(), {"QNTO", 0, 0, 0}) gives 8 columns, with PRICE right after
  // QNT.
  return layout;
}

// One record: column and value in the program's text form ("2,5", "13.09.2023").
using Record = std::vector<std::pair<std::string, std::string>>;

// A DOS-text table of `layout` with the given records.
inline void MakeTable(const std::string& path, const std::vector<TDbfFieldDef>& layout,
                      const std::vector<Record>& records) {
  zv::TDbfWriter w(path, layout, zv::TDbfCodePage::Oem866);
  for (const Record& r : records) {
    // Append opens the record that the SetString calls fill, and Post stores it, so each pass
    // writes exactly one record.
    w.Append();
    for (const auto& [column, value] : r) w.SetString(column, value);
    w.Post();
  }
  // Close comes after the last Post, so every record is stored before the table is finished.
  w.Close();
}

}  // namespace zvtest
