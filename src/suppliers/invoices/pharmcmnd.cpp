#include "suppliers/invoices/pharmcmnd.h"

#include "common/text.h"
#include "exchange/sysparams.h"
#include "suppliers/invoices/invoice_common.h"

namespace zv {

namespace {

using invoices::TTextField;
using invoices::TTextRule;

constexpr char kSep = '\t';
constexpr int kHeaderLine = 0;
constexpr int kFirstItemLine = 1;
// A line starting with this character ends the items.
constexpr char kEndMark = '[';

// Header fields.
constexpr int kHeaderFrom = 1;
constexpr int kHeaderNumber = 3;
constexpr int kHeaderDate = 4;
constexpr int kHeaderDepartment = 9;
constexpr int kHeaderBranch = 12;
constexpr int kHeaderBackMethod = 13;

constexpr TTextField kItemMap[] = {
    {"CODE", 1},
    {"NAME", 2},
    {"VENDOR", 3},
    {"COUNTRY", 4},
    {"QTTY", 5},
    {"VPRICE", 17, TTextRule::Price},
    {"SPRICE", 6, TTextRule::Price},
    {"NDS", 7},
    {"SNDSSUM", 8, TTextRule::Price},
    {"SERIA", 11},
    {"VALID_DATE", 12},
    {"GTD", 16},
    {"SERT_NUM", 13, TTextRule::SertIfNumber, 14, 15},
    {"VENDORBARCODE", 22},
    {"REG_PRICE", 20, TTextRule::Price},
    {"ISGV", 19},
};
// A line is marked when field 36 is exactly "1"; GTIN comes with the mark.
constexpr int kMarkField = 36;
constexpr int kGtinField = 35;

}  // namespace

std::string TdmPharmCmnd::RenameFile(const std::string& fName, TFType fType) {
  return invoices::SupplyLocalName(fName, fType);
}

bool TdmPharmCmnd::ConvertSupply(const std::string& fName, const std::string& SupplySID) {
  (void)SupplySID;  // the sender is named in the file itself
  // The sender comes from header field 1, so the SupplySID argument is not used.
  return invoices::ConvertLogged(fName, [&] { FillSupply(fName); });
}

void TdmPharmCmnd::FillSupply(const std::string& fName) {
  invoices::TSupplierText text(fName);

  // Line(0) raises the index error for an empty file. The header is kept as a string because
  // TLineFields holds views into it.
  const std::string headerLine = PrepareExtractString(text.Line(kHeaderLine), kSep);
  invoices::TLineFields header(headerLine, kSep);
  TPacketOut& out = PacketOut();
  StartSupply(out, header[kHeaderNumber], header[kHeaderFrom]);
  out.Text("INVOICE_NUM", header[kHeaderNumber]);
  out.Text("INVOICE_DATE", header[kHeaderDate]);
  invoices::AddDepId(*this, out, std::string(header[kHeaderDepartment]));
  out.Text("BACK_METHOD", header[kHeaderBackMethod]);
  out.Text("BRANCH_ID", header[kHeaderBranch]);

  out.Open("ITEMS");
  std::string_view lineText;
  // The two-argument Line returns false at the end of the file, which ends the loop without an end
  // mark.
  for (int i = kFirstItemLine; text.Line(i, lineText); ++i) {
    if (invoices::IsBlank(lineText)) continue;
    // front() is reached only for a non-blank, hence non-empty, line.
    if (lineText.front() == kEndMark) break;
    // A copy that outlives `fields`, whose views point into it.
    const std::string line = PrepareExtractString(lineText, kSep);
    invoices::TLineFields fields(line, kSep);
    out.Open("ITEM");
    invoices::AddTextFields(out, fields, kItemMap);
    // Compared untrimmed, so " 1" does not mark the item; GTIN is then written only when
    // non-blank.
    if (fields[kMarkField] == "1") {
      out.Text("HAS_TAGS", "1");
      out.TextIfAny("GTIN", TrimView(fields[kGtinField]));
    }
    out.Close();
  }
  out.Close();
  // out.Items() counts the ITEM elements written, so a file whose lines are all blank, or that
  // starts with '[', fails as having no items.
  invoices::CheckTextInvoice(header.Count(), header[kHeaderNumber], out.Items());
}

}  // namespace zv
