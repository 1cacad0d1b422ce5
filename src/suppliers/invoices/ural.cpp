#include "suppliers/invoices/ural.h"

#include "common/text.h"
#include "exchange/sysparams.h"
#include "suppliers/invoices/invoice_common.h"

namespace zv {

namespace {

using invoices::TTextField;
using invoices::TTextRule;

constexpr char kSep = ';';
// Line 2 is the header, line 3 is not read, the items start on line 4.
constexpr int kHeaderLine = 1;
constexpr int kFirstItemLine = 3;

// Header fields (the header line is split as it stands).
constexpr int kHeaderNumber = 1;
constexpr int kHeaderDate = 2;
constexpr int kHeaderDepartment = 5;

constexpr TTextField kItemMap[] = {
    {"CODE", 1},
    {"NAME", 2},
    {"VENDOR", 3},
    {"COUNTRY", 4},
    {"QTTY", 5},
    {"VPRICE", 6, TTextRule::Price},
    {"SPRICE", 7, TTextRule::Price},
    {"NDS", 8},
    {"SNDSSUM", 9, TTextRule::Price},
    {"SERIA", 10},
    {"VALID_DATE", 11},
    {"GTD", 12},
    {"SERT_NUM", 13, TTextRule::Sert, 16, 14},
    {"VENDORBARCODE", 20},
    {"REG_PRICE", 17, TTextRule::Price},
};
// Marking fields, written only when the line reaches field 21.
constexpr int kHasTagsField = 21;
constexpr int kGtinField = 22;

}  // namespace

std::string TdmUral::RenameFile(const std::string& fName, TFType fType) {
  return invoices::SupplyLocalName(fName, fType);
}

bool TdmUral::ConvertSupply(const std::string& fName, const std::string& SupplySID) {
  return invoices::ConvertLogged(fName, [&] { FillSupply(fName, SupplySID); });
}

void TdmUral::FillSupply(const std::string& fName, const std::string& SupplySID) {
  invoices::TSupplierText text(fName);

  // Consecutive separators in the header count as one. The header is kept
  // for the check after the items, when the text has moved on.
  const std::string headerLine(text.Line(kHeaderLine));
  invoices::TLineFields header(headerLine, kSep);
  TPacketOut& out = PacketOut();
  StartSupply(out, header[kHeaderNumber], SupplySID);
  out.Text("INVOICE_NUM", header[kHeaderNumber]);
  out.Text("INVOICE_DATE", header[kHeaderDate]);
  invoices::AddDepId(*this, out, std::string(header[kHeaderDepartment]));

  out.Open("ITEMS");
  std::string_view lineText;
  for (int i = kFirstItemLine; text.Line(i, lineText); ++i) {
    if (lineText.empty()) continue;
    // Blanks between adjacent separators keep empty fields in their place.
    const std::string line = PrepareExtractString(lineText, kSep);
    invoices::TLineFields fields(line, kSep);
    out.Open("ITEM");
    invoices::AddTextFields(out, fields, kItemMap);
    if (fields.Count() >= kHasTagsField) {
      out.TextIfAny("HAS_TAGS", TrimView(fields[kHasTagsField]));
      out.TextIfAny("GTIN", TrimView(fields[kGtinField]));
    }
    out.Close();
  }
  out.Close();
  invoices::CheckTextInvoice(header.Count(), header[kHeaderNumber], out.Items());
}

}  // namespace zv
