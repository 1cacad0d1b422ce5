#include "suppliers/pcapteka/pcapteka.h"

#include <span>
#include <vector>

#include "common/dbf.h"
#include "common/errors.h"
#include "common/fileutil.h"
#include "common/text.h"
#include "exchange/packet.h"
#include "exchange/packet_out.h"
#include "exchange/slot_failure.h"
#include "suppliers/invoices/invoice_common.h"

namespace zv {

namespace {

// A column the supplier's table must have, with its type.
struct TColumn {
  const char* Name;
  char Type;
};

constexpr TColumn kPriceLayout[] = {
    {"CODEPST", 'C'}, {"NAME", 'C'},   {"CNTR", 'C'},    {"FIRM", 'C'},    {"QNTPACK", 'N'},
    {"EAN13", 'C'},   {"NDS", 'N'},    {"GDATE", 'D'},   {"QNT", 'N'},     {"NSP", 'N'},
    {"GNVLS", 'N'},   {"PRICE1", 'N'}, {"PRICE2", 'N'},  {"PRICE3", 'N'},  {"PRICE4", 'N'},
    {"PRICE5", 'N'},  {"PRICE6", 'N'}, {"PRICE7", 'N'},  {"PRICE8", 'N'},  {"PRICE9", 'N'},
    {"PRICE10", 'N'}, {"NEWFLG", 'N'}, {"PROTECID", 'N'},
};

constexpr TColumn kSupplyLayout[] = {
    {"NDOC", 'C'},     {"DATEDOC", 'D'},  {"CODEPST", 'C'},  {"EAN13", 'C'},    {"PRICE1", 'N'},
    {"PRICE2", 'N'},   {"PRICE2N", 'N'},  {"PRCIMP", 'N'},   {"PRCOPT", 'N'},   {"QNT", 'N'},
    {"SER", 'C'},      {"GDATE", 'D'},    {"DATEMADE", 'D'}, {"NAME", 'C'},     {"CNTR", 'C'},
    {"FIRM", 'C'},     {"QNTPACK", 'N'},  {"NDS", 'N'},      {"NSP", 'N'},      {"GNVLS", 'N'},
    {"REGPRC", 'N'},   {"DATEPRC", 'D'},  {"NUMGTD", 'C'},   {"SERTIF", 'C'},   {"SERTDATE", 'D'},
    {"SERTORG", 'C'},  {"SUMPAY", 'N'},   {"SUMNDS10", 'N'}, {"SUMNDS20", 'N'}, {"SUM10", 'N'},
    {"SUM20", 'N'},    {"SUM0", 'N'},     {"EXCHCODE", 'N'}, {"ERATE", 'N'},    {"PODRCD", 'C'},
    {"NUMZ", 'N'},     {"DATEZ", 'D'},    {"BILLNUM", 'C'},  {"BILLDT", 'D'},   {"PAYID", 'N'},
    {"SELLERID", 'N'}, {"PRCR", 'N'},     {"PRICER", 'N'},   {"EGKCODE", 'N'},  {"CNTRMADE", 'C'},
    {"SERTGIVE", 'D'}, {"DSCFIN", 'N'},   {"DSCFINS", 'N'},  {"DSCNTR", 'D'},   {"DSCNTRS", 'D'},
    {"SUMS0", 'N'},    {"SUMSNDS", 'N'},
};

constexpr TColumn kOtkazLayout[] = {
    {"NUMZ", 'C'}, {"DATEZ", 'D'}, {"CODEPST", 'C'}, {"DATE", 'D'},    {"PODR", 'C'},
    {"QNT", 'N'},  {"QNTO", 'N'},  {"PRICE", 'N'},   {"PODRCD", 'C'},
};

// How columns become an element of an item.
enum class TRule {
  Text,       // the column's text form, cut to `Cut` characters when given
  IfAny,      // the text form, only when it is not empty
  Whole,      // the number to the nearest whole, halves to the even one
  TimesPack,  // Whole of the column times Whole of `Column2`
  Sert,       // column + " Ср.д " + `Column2` + " Орг. " + `Column3`, cut
  MainPrice,  // PRICES with the one child "Основная"
};

struct TItemField {
  const char* Element;
  const char* Column;
  TRule Rule = TRule::Text;
  size_t Cut = 0;
  const char* Column2 = nullptr;
  const char* Column3 = nullptr;
};

constexpr TItemField kPriceItem[] = {
    {"CODE", "CODEPST"},
    {"NAME", "NAME", TRule::Text, 120},
    {"VENDOR", "FIRM", TRule::Text, 60},
    {"COUNTRY", "CNTR", TRule::Text, 40},
    {"VENDORBARCODE", "EAN13"},
    {"QTTY", "QNT", TRule::TimesPack, 0, "QNTPACK"},
    {"VALID_DATE", "GDATE"},
    {"FRESH", "NEWFLG", TRule::IfAny},
    {"PACKQTTY", "QNTPACK"},
    {"PRICES", "PRICE1", TRule::MainPrice},
};

constexpr TItemField kSupplyItem[] = {
    {"CODE", "CODEPST"},
    {"NAME", "NAME", TRule::Text, 120},
    {"VENDOR", "FIRM", TRule::Text, 60},
    {"COUNTRY", "CNTR", TRule::Text, 40},
    {"QTTY", "QNT", TRule::Whole},
    {"VPRICE", "PRICE1"},
    {"SPRICE", "PRICE2N"},
    {"NDS", "NDS"},
    {"SNDSSUM", "SUMSNDS"},
    {"SERIA", "SER", TRule::Text, 50},
    {"VALID_DATE", "GDATE"},
    {"GTD", "NUMGTD", TRule::Text, 30},
    {"SERT_NUM", "SERTIF", TRule::Sert, 100, "SERTDATE", "SERTORG"},
    {"VENDORBARCODE", "EAN13"},
    {"ISGV", "GNVLS"},
    {"REG_PRICE", "REGPRC"},
};

constexpr TItemField kOtkazItem[] = {
    {"ORDER_ID", "NUMZ"},
    {"EXT_CODE", "CODEPST"},
    {"QTTY", "QNTO"},
    {"PRICE", "PRICE"},
};

constexpr const char* kMainPrice = "Основная";

// Opens a supplier table and checks that it has every column of its layout
// with the layout's type (a numeric column may be of the floating kind).
TDbfTable OpenTable(const std::string& fName, std::span<const TColumn> layout) {
  TDbfTable t(fName, TDbfCodePage::Oem866);
  for (const TColumn& c : layout) {
    const TDbfField& f = t.FieldByName(c.Name);
    if (f.Type() != c.Type && !(c.Type == 'N' && f.Type() == 'F'))
      throw Exception("Поле " + std::string(c.Name) + " таблицы DBF \"" + fName + "\" имеет тип " +
                      std::string(1, f.Type()) + " вместо " + std::string(1, c.Type));
  }
  return t;
}

// The item mapping bound to the columns of an open table; the columns follow
// the table's cursor, the elements' tags are encoded once.
class TItemWriter {
public:
  TItemWriter(const TDbfTable& table, std::span<const TItemField> map) : FItem("ITEM"), FMainPrice(kMainPrice) {
    auto column = [&](const char* name) { return name ? &table.FieldByName(name) : nullptr; };
    FBound.reserve(map.size());
    for (const TItemField& m : map)
      FBound.push_back({&m, TPacketElement(m.Element), column(m.Column), column(m.Column2), column(m.Column3)});
  }

  // One ITEM of the current record.
  void Add(TPacketOut& out) const {
    out.Open(FItem);
    for (const TBound& b : FBound) {
      const TItemField& m = *b.Map;
      switch (m.Rule) {
        case TRule::Text: ColumnText(out, b.Element, *b.Column, m.Cut); break;
        case TRule::IfAny: ColumnTextIfAny(out, b.Element, *b.Column); break;
        case TRule::Whole: out.Text(b.Element, PacketInt(b.Column->AsInteger())); break;
        case TRule::TimesPack: out.Text(b.Element, PacketInt(Product(*b.Column, *b.Column2))); break;
        case TRule::Sert:
          out.Text(b.Element,
                   Cut(b.Column->AsString() + " Ср.д " + b.Column2->AsString() + " Орг. " + b.Column3->AsString(),
                       m.Cut));
          break;
        case TRule::MainPrice:
          out.Open(b.Element);
          ColumnText(out, FMainPrice, *b.Column);
          out.Close();
          break;
      }
    }
    out.Close();
  }

private:
  struct TBound {
    const TItemField* Map;
    TPacketElement Element;
    const TDbfField* Column;
    const TDbfField* Column2;
    const TDbfField* Column3;
  };

  // Both values as whole numbers, multiplied; a product beyond the whole
  // numbers names the columns instead of wrapping round.
  static int64_t Product(const TDbfField& a, const TDbfField& b) {
    int64_t result = 0;
    if (__builtin_mul_overflow(a.AsInteger(), b.AsInteger(), &result))
      throw Exception("Произведение полей " + a.Name() + " и " + b.Name() + " слишком велико");
    return result;
  }

  static std::string_view Cut(std::string_view s, size_t chars) {
    return chars > 0 && s.size() > chars ? invoices::LeftCharsView(s, chars) : s;
  }

  TPacketElement FItem, FMainPrice;
  std::vector<TBound> FBound;
};

// Every record of the table as an ITEM of the element open in `out`.
void AddItems(TDbfTable& table, TPacketOut& out, std::span<const TItemField> map) {
  TItemWriter items(table, map);
  for (table.First(); !table.Eof(); table.Next()) items.Add(out);
}

// Runs one file's work; a failure is logged with the file's name and
// reported as false.
template <class F>
bool Logged(const std::string& fName, F work) {
  std::string error;
  try {
    work();
    return true;
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "Неизвестная ошибка";
  }
  LogDocumentFailure(fName, error);
  return false;
}

pugi::xml_document& Doc(const TeSysParams& p) {
  if (p.Doc == nullptr) throw Exception("Не задан XML-документ пакета");
  return *p.Doc;
}

}  // namespace

std::string TdmPCApteka::RenameFile(const std::string& fName, TFType fType) {
  switch (fType) {
    case ftPrice: return UpperCase(fName).find("PRICE") != std::string::npos ? fName + ".PLT" : std::string();
    case ftSupply: return fName + ".SUP";
    case ftOtkaz: return fName + ".NSP";
    default: return fName;
  }
}

bool TdmPCApteka::ConvertPrice(const std::string& fName, const std::string& SupplySID) {
  return Logged(fName, [&] { FillPrice(fName, SupplySID); });
}

bool TdmPCApteka::ConvertSupply(const std::string& fName, const std::string& SupplySID) {
  return Logged(fName, [&] { FillSupply(fName, SupplySID); });
}

bool TdmPCApteka::ConvertOtkaz(const std::string& fName, const std::string& SupplySID) {
  return Logged(fName, [&] { FillOtkaz(fName, SupplySID); });
}

bool TdmPCApteka::SaveOrder(const std::string& fName) {
  bool written = false;
  return Logged(fName, [&] { written = WriteOrder(fName); }) && written;
}

void TdmPCApteka::FillPrice(const std::string& fName, const std::string& SupplySID) {
  const std::string sDate = PacketDateTime(FileDateTime(fName));
  TDbfTable dtPrice = OpenTable(fName, kPriceLayout);
  TPacketOut& out = PacketOut();
  StartPriceList(out, SupplySID, sDate, SupplySID);
  AddItems(dtPrice, out, kPriceItem);
}

void TdmPCApteka::FillSupply(const std::string& fName, const std::string& SupplySID) {
  TDbfTable dtSupply = OpenTable(fName, kSupplyLayout);
  // The header and the department come from the first record.
  const std::string number = dtSupply.FieldByName("NDOC").AsString();
  const int dep = RequiredDepID(dtSupply.FieldByName("PODRCD").AsString());
  TPacketOut& out = PacketOut();
  StartSupply(out, number, SupplySID);
  out.Text("INVOICE_NUM", number);
  out.Text("INVOICE_DATE", dtSupply.FieldByName("DATEDOC").AsString());
  out.Text("DEP_ID", PacketInt(dep));
  out.Open("ITEMS");
  AddItems(dtSupply, out, kSupplyItem);
  out.Close();
}

void TdmPCApteka::FillOtkaz(const std::string& fName, const std::string& SupplySID) {
  TDbfTable dtOtkaz = OpenTable(fName, kOtkazLayout);
  // A refusal is small and its packet is named after its content: it stays a document object.
  TPacketTree out(Doc(FParams));
  out.Begin(TPacketKind::pkOtkaz, dtOtkaz.FieldByName("NUMZ").AsString(), SupplySID, FParams.AptekaID);
  AddItems(dtOtkaz, out, kOtkazItem);
}

}  // namespace zv
