#pragma once
// eApteka test tables: the marketplace's invoice, marking-code and dictionary
// tables written at test time, one map of column values per record.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/dbf.h"
#include "support/tempdir.h"

namespace zvtest::eapteka {

using Record = std::map<std::string, std::string>;

// The invoice columns the conversion reads, with the marketplace's types.
inline std::vector<zv::TDbfFieldDef> InvoiceColumns() {
  return {
      {"NDOC", 'C', 20, 0},     {"DATEDOC", 'D', 8, 0},   {"BILLNUM", 'C', 20, 0},  {"PODRCD", 'C', 12, 0},
      {"CODEPST", 'C', 12, 0},  {"NAME", 'C', 200, 0},    {"FIRM", 'C', 40, 0},     {"CNTR", 'C', 15, 0},
      {"QNT", 'N', 10, 0},      {"PRICE1", 'N', 12, 2},   {"PRICE2N", 'N', 12, 2},  {"NDS", 'N', 10, 0},
      {"SUMNDS10", 'N', 12, 2}, {"SUMNDS20", 'N', 12, 2}, {"SER", 'C', 60, 0},      {"GDATE", 'D', 8, 0},
      {"NUMGTD", 'C', 50, 0},   {"SERTIF", 'C', 80, 0},   {"SERTDATE", 'D', 8, 0},  {"SERTORG", 'C', 80, 0},
      {"EAN13", 'C', 13, 0},    {"REGPRC", 'N', 12, 2},   {"PRICER", 'N', 12, 2},   {"MDLP", 'L', 1, 0},
      {"BRANCH_ID", 'C', 36, 0}, {"GTIN", 'C', 14, 0},    {"UID", 'C', 36, 0},
  };
}

// Optional columns, added by the cases that need them.
inline const std::map<std::string, zv::TDbfFieldDef>& OptionalColumns() {
  static const std::map<std::string, zv::TDbfFieldDef> m = {
      {"IORDER", {"IORDER", 'C', 20, 0}},     {"INUMBER", {"INUMBER", 'N', 10, 0}},
      {"IPHONE", {"IPHONE", 'C', 100, 0}},    {"PACKNUM", {"PACKNUM", 'C', 100, 0}},
      {"SUMSNDS", {"SUMSNDS", 'N', 12, 2}},   {"ISPRICE", {"ISPRICE", 'N', 12, 2}},
  };
  return m;
}

// One line of a typical invoice (values in the program's text forms).
inline Record InvoiceLine(const std::string& uid = "u1") {
  return {
      {"NDOC", "Н-101"},       {"DATEDOC", "05.03.2024"},  {"BILLNUM", "СФ-7"},        {"PODRCD", "6793"},
      {"CODEPST", "12994332"}, {"NAME", "Аспирин таб."}, {"FIRM", "Байер"},          {"CNTR", "Германия"},
      {"QNT", "2"},            {"PRICE1", "100,5"},       {"PRICE2N", "110,25"},      {"NDS", "10"},
      {"SUMNDS10", "11,03"},   {"SUMNDS20", "0"},         {"SER", "A1"},              {"GDATE", "01.12.2026"},
      {"NUMGTD", "10130010/1"}, {"SERTIF", "RU.1"},       {"SERTDATE", "01.02.2024"}, {"SERTORG", "ЦС"},
      {"EAN13", "4600000000011"}, {"REGPRC", "95"},       {"PRICER", "150,5"},        {"MDLP", "T"},
      {"BRANCH_ID", "br-1"},   {"GTIN", "04600000000011"}, {"UID", uid},
  };
}

inline std::vector<zv::TDbfFieldDef> MarkingColumns(int sgtinLength = 28) {
  return {{"NDOC", 'C', 10, 0}, {"QRCODE", 'C', 200, 0}, {"QNT", 'N', 10, 2}, {"CODEPST", 'C', 12, 0},
          {"NLINE", 'N', 10, 0}, {"UID", 'C', 36, 0},    {"SGTIN", 'C', sgtinLength, 0}};
}

// A serial code of `length` characters.
inline std::string Sgtin(int length, char last = '1') {
  std::string s = "04600000000011";
  while (static_cast<int>(s.size()) < length - 1) s += 'A';
  return s.substr(0, length - 1) + last;
}

// Writes a dBase III table (DOS text) of `columns`; values of a record that
// name no column are ignored, columns without a value stay blank.
inline void WriteTable(const std::string& path, const std::vector<zv::TDbfFieldDef>& columns,
                       const std::vector<Record>& records) {
  zv::TDbfWriter w(path, columns, zv::TDbfCodePage::Oem866);
  for (const Record& r : records) {
    w.Append();
    for (const auto& c : columns) {
      auto it = r.find(c.Name);
      if (it == r.end() || it->second.empty()) continue;
      if (c.Type == 'L')
        w.SetBoolean(c.Name, it->second == "T");
      else
        w.SetString(c.Name, it->second);
    }
    w.Post();
  }
  w.Close();
}

// The invoice columns with `add` (optional column names) and without `drop`.
inline std::vector<zv::TDbfFieldDef> Columns(const std::vector<std::string>& add,
                                              const std::vector<std::string>& drop = {}) {
  std::vector<zv::TDbfFieldDef> cols;
  for (const auto& c : InvoiceColumns())
    if (std::find(drop.begin(), drop.end(), c.Name) == drop.end()) cols.push_back(c);
  for (const auto& a : add) cols.push_back(OptionalColumns().at(a));
  return cols;
}

// A Visual FoxPro table in Windows text, written by python3-dbf.
inline void WriteVfpTable(const std::string& path, const std::string& fields, const nlohmann::json& records) {
  const std::string recipe = path + ".json";
  // The writer wants the ".dbf" extension; the table gets its name afterwards.
  const std::string made = path + ".tmp.dbf";
  nlohmann::json j = {{"file", made}, {"type", "vfp"}, {"codepage", "cp1251"}, {"fields", fields},
                      {"records", records}};
  WriteFile(recipe, j.dump());
  const std::string cmd = "/usr/bin/python3 '" + std::string(ZV_SOURCE_DIR) + "/tests/support/make_dbf.py' make '" +
                          recipe + "'";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("make_dbf.py failed: " + cmd);
  std::filesystem::rename(made, path);
}

}  // namespace zvtest::eapteka
