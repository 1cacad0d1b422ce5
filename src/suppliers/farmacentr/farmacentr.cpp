#include "suppliers/farmacentr/farmacentr.h"

#include <array>

#include "common/errors.h"
#include "common/fileutil.h"
#include "common/text.h"
#include "exchange/packet.h"
#include "exchange/packet_out.h"
#include "exchange/slot_failure.h"
#include "suppliers/invoices/invoice_common.h"

namespace zv {

namespace {

using TPrice = TFarmaCentrPrice;

// Price fields and the captions of the columns they come from.
constexpr TRecField<TPrice> kPriceFields[] = {
    {"CODE", &TPrice::CODE, 100, "iD_GOODS"},
    {"NAME", &TPrice::NAME, 120, "Наименован"},
    {"VENDOR", &TPrice::VENDOR, 60, "Производит"},
    {"COUNTRY", &TPrice::COUNTRY, 40, "Страна_про"},
    {"QTTY", &TPrice::QTTY, 0, "ОСТАТОК"},
    {"PRICE", &TPrice::PRICE, 0, "Прод_Цена"},
    {"VENDORBARCODE", &TPrice::VENDORBARCODE, 13, ""},
    {"VALID_DATE", &TPrice::VALID_DATE, 10, "Срок_хран_"},
};
// Every price row needs its product code.
constexpr size_t kCodeField = 0;
// Quantity of a row whose stock cell is empty.
constexpr const char* kDefaultQtty = "1000";

// What a column of the invoice table must hold.
enum class TColumnKind { Text, Date, Number };

struct TColumnDef {
  const char* Name;
  TColumnKind Kind;
};

// The invoice table naklad.dbf, in column order.
constexpr TColumnDef kSupplyLayout[] = {
    {"NOMERDOC", TColumnKind::Text},   {"DATADOC", TColumnKind::Date},     {"CODE", TColumnKind::Text},
    {"NAME", TColumnKind::Text},       {"PRODCOST", TColumnKind::Number},  {"WONDCOST", TColumnKind::Number},
    {"COST", TColumnKind::Number},     {"PROCNDS", TColumnKind::Number},   {"NDS", TColumnKind::Number},
    {"SUMMA", TColumnKind::Number},    {"SERIA", TColumnKind::Text},       {"REGNOMER", TColumnKind::Text},
    {"PRODUCT", TColumnKind::Text},    {"RASNO", TColumnKind::Text},       {"RASDAT", TColumnKind::Date},
    {"ANALIS", TColumnKind::Text},     {"ANALISDAT", TColumnKind::Date},   {"SERTDAT", TColumnKind::Date},
    {"ORGAN", TColumnKind::Text},      {"KOL", TColumnKind::Number},       {"STRANA", TColumnKind::Text},
    {"GTD", TColumnKind::Text},        {"INP", TColumnKind::Text},         {"DATESER", TColumnKind::Date},
    {"SERTIF", TColumnKind::Text},     {"PRODUCER", TColumnKind::Number},  {"ID_GOODS", TColumnKind::Number},
    {"PRODCOST1", TColumnKind::Number}, {"PRICEREG", TColumnKind::Number}, {"PRICEREG1", TColumnKind::Number},
    {"BARCODE", TColumnKind::Text},    {"AGENT2CODE", TColumnKind::Text},  {"AGENTCODE", TColumnKind::Text},
    {"AGENT2NAME", TColumnKind::Text}, {"AGENTNAME", TColumnKind::Text},   {"AGENTID", TColumnKind::Number},
    {"AGENT2ID", TColumnKind::Number}, {"ED", TColumnKind::Text},          {"SROK", TColumnKind::Date},
    {"ID_DOC", TColumnKind::Text},     {"STORAGE", TColumnKind::Number},   {"STORAGE_NM", TColumnKind::Text},
    {"GNVLS", TColumnKind::Number},    {"ADVPRICES", TColumnKind::Text},
};

bool TypeFits(char type, TColumnKind kind) {
  switch (kind) {
    case TColumnKind::Text: return type == 'C';
    case TColumnKind::Date: return type == 'D' || type == 'T';
    case TColumnKind::Number: return type == 'N' || type == 'F' || type == 'I' || type == 'B' || type == 'Y';
  }
  return false;
}

const char* KindName(TColumnKind kind) {
  switch (kind) {
    case TColumnKind::Text: return "символьным";
    case TColumnKind::Date: return "датой";
    case TColumnKind::Number: return "числовым";
  }
  return "";
}

// How a column becomes an item element.
enum class TItemRule {
  Text,        // the text, cut to Cut characters when Cut > 0
  Rounded,     // a whole number, halves to the even one; no value gives 0
  Number,      // number text; no value gives "0"
  IntOrEmpty,  // whole-number text; empty when no value
  Sert,        // number + " Ср.д " + SERTDAT + " Орг. " + ORGAN
};

struct TItemField {
  const char* Element;
  const char* Column;
  TItemRule Rule = TItemRule::Text;
  size_t Cut = 0;
};

constexpr TItemField kItemMap[] = {
    {"CODE", "CODE"},
    {"NAME", "NAME", TItemRule::Text, 120},
    {"VENDOR", "PRODUCT", TItemRule::Text, 60},
    {"COUNTRY", "STRANA", TItemRule::Text, 40},
    {"QTTY", "KOL", TItemRule::Rounded},
    {"VPRICE", "PRODCOST1", TItemRule::Number},
    {"SPRICE", "WONDCOST", TItemRule::Number},
    {"NDS", "PROCNDS", TItemRule::IntOrEmpty},
    {"SNDSSUM", "NDS", TItemRule::Number},
    {"SERIA", "SERIA", TItemRule::Text, 50},
    {"VALID_DATE", "SROK"},
    {"GTD", "GTD", TItemRule::Text, 30},
    {"SERT_NUM", "SERTIF", TItemRule::Sert},
    {"VENDORBARCODE", "BARCODE"},
    {"ISGV", "GNVLS", TItemRule::IntOrEmpty},
    {"REG_PRICE", "PRICEREG1", TItemRule::Number},
};

// Runs one archive's conversion; a failure is logged and gives false. The
// working folder is gone afterwards either way.
template <class F>
bool ConvertArchive(const std::string& fName, const std::string& workDir, F convert) {
  bool ok = false;
  try {
    convert();
    ok = true;
  } catch (const std::exception& e) {
    LogDocumentFailure(fName, e.what());
  } catch (...) {
    LogDocumentFailure(fName, "Неизвестная ошибка");
  }
  ClearDir(workDir, true);
  return ok;
}

}  // namespace

TdmFarmaCentr::TdmFarmaCentr() : dtPrice(kPriceFields) {}

std::string TdmFarmaCentr::ArchiveDir() const { return FParams.TmpDir + "archiv/"; }

void TdmFarmaCentr::doPrepare() {
  if (!FParams.TmpDir.empty()) ClearDir(ArchiveDir(), true);
}

std::string TdmFarmaCentr::RenameFile(const std::string& fName, TFType fType) {
  switch (fType) {
    case ftPrice: return fName + ".PLT";
    case ftSupply: return fName + ".SUP";
    case ftOtkaz: return fName + ".NSP";
    default: return fName;
  }
}

bool TdmFarmaCentr::ConvertPrice(const std::string& fName, const std::string& SupplySID) {
  return ConvertArchive(fName, ArchiveDir(), [&] { FillPrice(fName, SupplySID); });
}

bool TdmFarmaCentr::ConvertSupply(const std::string& fName, const std::string& SupplySID) {
  return ConvertArchive(fName, ArchiveDir(), [&] {
    // The table is closed when the file is done, also after a failure.
    struct Closer {
      TDbfTable& t;
      ~Closer() { t.Close(); }
    } closer{dtSupply};
    FillSupply(fName, SupplySID);
  });
}

void TdmFarmaCentr::SetFieldsTag() {
  const auto fields = dtPrice.Fields();
  for (size_t f = 0; f < fields.size(); ++f) {
    int tag = -1;
    for (size_t i = 0; i < dtPriceHeader.size() && !fields[f].Origin.empty(); ++i)
      if (dtPriceHeader[i].FName == fields[f].Origin) {
        tag = static_cast<int>(i) + 1;
        break;
      }
    dtPrice.Tags()[f] = tag;
  }
}

void TdmFarmaCentr::FillPrice(const std::string& fName, const std::string& SupplySID) {
  const std::string sDate = PacketDateTime(FileDateTime(fName));
  // Every archive starts afresh: rows and files of an earlier one stay out.
  dtPriceHeader.clear();
  dtPrice.Clear();
  const std::string dir = ArchiveDir();
  ClearDir(dir, false);

  // The reason follows the words the operator knows: the entry and the
  // archive reader's own message, so a damaged archive can be told from a
  // refused one.
  if (!UnRAR.OpenFile(fName) || !UnRAR.Test()) throw Exception(" Архив повреждён : " + UnRAR.LastError());
  if (!UnRAR.Extract(dir, true)) throw Exception(" Архив не распакован: " + UnRAR.LastError());

  TStringList files;
  CreateFileList(dir, "*.xls", files);
  if (files.Count() == 0) throw Exception(" В архиве нет файлов Прайс-листов");

  TSpreadsheet sheet(dir + files[0], 0);
  OpenOfficeReadHeader(sheet, dtPriceHeader);
  SetFieldsTag();
  // The office opens nearly any file as some sheet; a sheet whose items
  // cannot name their product is no price list, whatever it holds.
  const int codeTag = dtPrice.Tags()[kCodeField];
  if (codeTag <= 0)
    throw Exception(" В прайс-листе нет столбца \"" + std::string(kPriceFields[kCodeField].Origin) +
                    "\" (код товара)");

  // Each row goes into the packet as soon as it is read: a sheet of any
  // length takes the memory of one row. A row that fails fails the whole
  // packet, which is then never completed.
  TPacketOut& out = PacketOut();
  StartPriceList(out, SupplySID, sDate, SupplySID);
  int64_t rows = 0;
  struct TUnbind {
    TRecordTable<TPrice>& Table;
    ~TUnbind() { Table.OnPost = nullptr; }
  } unbind{dtPrice};
  dtPrice.OnPost = [&](const TPrice& r) {
    if (Trim(r.CODE).empty())
      throw Exception("Ячейка R" + IntToStr(rows + 2) + "C" + IntToStr(codeTag) +
                      " не содержит кода товара для поля \"" + std::string(kPriceFields[kCodeField].Name) + "\"");
    out.Open("ITEM");
    out.Text("CODE", r.CODE);
    out.Text("NAME", r.NAME);
    out.Text("VENDOR", r.VENDOR);
    out.Text("COUNTRY", r.COUNTRY);
    out.Text("QTTY", r.QTTY ? IntToStr(*r.QTTY) : kDefaultQtty);
    out.TextIfAny("VALID_DATE", r.VALID_DATE);
    out.Open("PRICES");
    out.Text("Основная", r.PRICE ? PacketFloat(*r.PRICE) : std::string());
    out.Close();
    out.Close();
    ++rows;
  };
  OpenOfficeToDataSet(sheet, dtPrice, 1, 0, nullptr);
  if (rows == 0) throw Exception(" В прайс-листе нет ни одной позиции");
}

void TdmFarmaCentr::OpenSupply(const std::string& fName) {
  dtSupply.Open(fName, TDbfCodePage::Oem866);
  for (const TColumnDef& c : kSupplyLayout) {
    const TDbfField& f = dtSupply.FieldByName(c.Name);
    if (!TypeFits(f.Type(), c.Kind))
      throw Exception("Поле " + std::string(c.Name) + " таблицы DBF \"" + fName + "\" имеет тип " +
                      std::string(1, f.Type()) + ", а должно быть " + KindName(c.Kind));
  }
}

void TdmFarmaCentr::FillSupply(const std::string& fName, const std::string& SupplySID) {
  const std::string dir = ArchiveDir();
  DoUnZip(fName, dir, "", true, "");
  TStringList found;
  CreateFileList(dir, "naklad.dbf", found);
  if (found.Count() == 0) throw Exception(" В архиве отсутствует спецификация накладной");
  OpenSupply(dir + found[0]);

  std::array<const TDbfField*, std::size(kItemMap)> columns{};
  for (size_t i = 0; i < columns.size(); ++i) columns[i] = &dtSupply.FieldByName(kItemMap[i].Column);
  const TDbfField& sertDate = dtSupply.FieldByName("SERTDAT");
  const TDbfField& organ = dtSupply.FieldByName("ORGAN");

  // The header comes from the first record.
  const std::string number = dtSupply.FieldByName("NOMERDOC").AsString();
  const int depId = RequiredDepID(dtSupply.FieldByName("AGENTID").AsString());
  TPacketOut& out = PacketOut();
  StartSupply(out, number, SupplySID);
  out.Text("INVOICE_NUM", number);
  out.Text("INVOICE_DATE", dtSupply.FieldByName("DATADOC").AsString());
  out.Text("DEP_ID", IntToStr(depId));

  out.Open("ITEMS");
  for (; !dtSupply.Eof(); dtSupply.Next()) {
    out.Open("ITEM");
    for (size_t i = 0; i < columns.size(); ++i) {
      const TItemField& m = kItemMap[i];
      const TDbfField& f = *columns[i];
      std::string value;
      switch (m.Rule) {
        case TItemRule::Text:
          value = m.Cut > 0 ? invoices::LeftChars(f.AsString(), m.Cut) : f.AsString();
          break;
        case TItemRule::Rounded: value = PacketInt(f.AsInteger()); break;
        case TItemRule::Number: value = PacketFloat(f.AsFloat()); break;
        case TItemRule::IntOrEmpty: value = f.IsNull() ? std::string() : PacketInt(f.AsInteger()); break;
        case TItemRule::Sert:
          value = invoices::SertText(f.AsString(), sertDate.AsString(), organ.AsString());
          break;
      }
      out.Text(m.Element, value);
    }
    out.Close();
  }
  out.Close();
}

}  // namespace zv
