// eApteka invoices: one DBF table per invoice, header values repeated on
// every line, and beside it, for marked goods, a table of the packs' serial
// codes linked to the invoice lines by UID.
#include <algorithm>
#include <map>
#include <span>
#include <utility>

#include "common/dbf.h"
#include "common/errors.h"
#include "common/fileutil.h"
#include "common/formats.h"
#include "common/logger.h"
#include "common/money.h"
#include "common/text.h"
#include "exchange/workdir.h"
#include "suppliers/eapteka/eapteka.h"
#include "suppliers/invoices/invoice_common.h"

namespace zv {

namespace {

using invoices::LeftChars;

// How a column becomes an element of an invoice line.
enum class TRule {
  Text,         // the column's text, cut to Cut characters when given
  Const,        // the text in Column itself
  IfPositive,   // only when the value is above zero
  IfNotEmpty,   // only when the text is not empty
  IfAfter2000,  // a date, only when later than 01.01.2000
  VatSum,       // SUMSNDS, or SUMNDS10 + SUMNDS20, as money
  Sert,         // certificate: number, date and issuing body
  Retail,       // ISPRICE or PRICER; added to the invoice's retail total
};

struct TItemColumn {
  const char* Element;
  const char* Column;
  TRule Rule = TRule::Text;
  size_t Cut = 0;
};

constexpr TItemColumn kItemMap[] = {
    {"CODE", "CODEPST"},
    {"NAME", "NAME", TRule::Text, 120},
    {"VENDOR", "FIRM", TRule::Text, 60},
    {"COUNTRY", "CNTR", TRule::Text, 40},
    {"DIVISOR", "1", TRule::Const},
    {"QTTY", "QNT"},
    {"VPRICE", "PRICE1", TRule::IfPositive},
    {"SPRICE", "PRICE2N"},
    {"NDS", "NDS"},
    {"SNDSSUM", "", TRule::VatSum},
    {"SERIA", "SER", TRule::IfNotEmpty, 50},
    {"VALID_DATE", "GDATE", TRule::IfAfter2000},
    {"GTD", "NUMGTD", TRule::Text, 30},
    {"SERT_NUM", "SERTIF", TRule::Sert, 100},
    {"VENDORBARCODE", "EAN13"},
    {"REG_PRICE", "REGPRC", TRule::IfPositive},
    {"RPRICE", "", TRule::Retail},
};

// Dates up to this one mean "no date" in the marketplace's tables.
const TDateTime kNoDateLimit = EncodeDate(2000, 1, 1);

constexpr size_t kSgtinLength = 27;

std::string_view Cut(std::string_view s, size_t n) { return n == 0 ? s : invoices::LeftCharsView(s, n); }

// Opens a marketplace table: DOS text unless it is a Visual FoxPro table.
void OpenTable(TDbfTable& t, const std::string& fName) {
  t.Open(fName, TDbfCodePage::Oem866);
  if (t.IsVisualFoxPro()) t.SetCodePage(TDbfCodePage::Ansi1251);
}

TMoney Money(const TDbfField& f) { return TMoney::Parse(f.AsString()); }

// The serial codes of the marking table by invoice line: (SGTIN, full code).
using TTags = std::map<std::string, std::vector<std::pair<std::string, std::string>>>;

TTags ReadTags(TDbfTable& t) {
  TTags tags;
  const TDbfField& uid = t.FieldByName("UID");
  const TDbfField& sgtin = t.FieldByName("SGTIN");
  const TDbfField& qr = t.FieldByName("QRCODE");
  for (t.First(); !t.Eof(); t.Next()) {
    std::string code = sgtin.AsString();
    // Serial codes of another length are no pack codes: left out.
    if (Utf8ToU32(code).size() != kSgtinLength) continue;
    std::string full = ReplaceAll(ReplaceAll(qr.AsString(), "{", "["), "}", "]");
    tags[uid.AsString()].emplace_back(std::move(code), std::move(full));
  }
  return tags;
}

// The MDLP branch of the pharmacy: BRANCH_ID of the first marked line.
std::string GetBranchId(TDbfTable& supply, const TDbfTable& sgtins) {
  for (const char* c : {"UID", "GTIN", "MDLP", "BRANCH_ID"})
    if (!supply.FindField(c)) return {};
  if (!sgtins.FindField("UID")) return {};
  const TDbfField& mdlp = supply.FieldByName("MDLP");
  const TDbfField& branch = supply.FieldByName("BRANCH_ID");
  std::string id;
  for (supply.First(); !supply.Eof(); supply.Next()) {
    if (mdlp.AsBoolean() && !branch.AsString().empty()) {
      id = branch.AsString();
      break;
    }
  }
  supply.First();
  return id;
}

void AddSGTINS(TPacketOut& tags, const TTags& all, const std::string& uid) {
  auto it = all.find(uid);
  if (it == all.end()) return;
  for (const auto& [sgtin, full] : it->second) {
    tags.Open("TAG");
    tags.Attr("SGTIN", sgtin);
    if (!full.empty()) tags.Attr("FULL_TAG", full);
    tags.Close();
  }
}

// One invoice being converted.
class TSupplyConverter {
public:
  TSupplyConverter(TdmExchangeBase& adapter, const std::string& fName, const std::string& markingFile)
      : A(adapter), FName(fName), FMarkingFile(markingFile) {}

  void Run(const std::string& SupplySID);
  bool HasMdlp() const { return FMdlp; }

private:
  void AddItem(TPacketOut& out);
  std::string PrepareComment();
  std::string Comment() const;

  TdmExchangeBase& A;
  const std::string& FName;
  const std::string& FMarkingFile;
  TDbfTable dtSupply, dtSGTINS;
  bool FMdlp = false;
  TTags FTags;
  std::vector<const TDbfField*> FItemFields;  // per kItemMap row, null for computed ones
  const TDbfField* FMdlpField = nullptr;
  TMoney FRetailTotal;
};

void TSupplyConverter::Run(const std::string& SupplySID) {
  const std::string name = ExtractFileName(FName);
  const bool marking = !FMarkingFile.empty() && FileExists(FMarkingFile);
  if (marking) OpenTable(dtSGTINS, FMarkingFile);
  OpenTable(dtSupply, FName);

  const std::string branchId = marking ? GetBranchId(dtSupply, dtSGTINS) : std::string();
  FMdlp = marking && !branchId.empty();
  TLogger::LogStr(name);
  if (FMdlp) {
    TLogger::LogStr("  Содержит МДЛП , BRANCH_ID=" + branchId);
    FTags = ReadTags(dtSGTINS);
    FMdlpField = &dtSupply.FieldByName("MDLP");
  }

  const TDbfField* ndoc = dtSupply.FindField("NDOC");
  if (!ndoc || ndoc->AsString().empty()) throw Exception("Не указан номер документа. Файл : " + name);
  const std::string number = ndoc->AsString();

  for (const TItemColumn& c : kItemMap) {
    const bool column = c.Rule != TRule::Const && c.Rule != TRule::VatSum && c.Rule != TRule::Retail;
    FItemFields.push_back(column ? &dtSupply.FieldByName(c.Column) : nullptr);
  }
  const std::string comment = PrepareComment();
  const int depId = A.RequiredDepID(dtSupply.FieldByName("PODRCD").AsString());

  TPacketOut& out = A.PacketOut();
  StartSupply(out, number, SupplySID);
  out.Text("INVOICE_NUM", number);
  out.Text("INVOICE_DATE", dtSupply.FieldByName("DATEDOC").AsString());
  out.Text("FACTURA_NUM", dtSupply.FieldByName("BILLNUM").AsString());
  out.Text("DEP_ID", IntToStr(depId));
  out.Text("COMMENT", comment);
  out.Text("INET_SYSTEM", cEAptekaInetSystem);
  if (const TDbfField* f = dtSupply.FindField("IORDER"))
    out.Text("INET_ORDER_NUM", f->AsString());
  else if (const TDbfField* g = dtSupply.FindField("INUMBER"))
    out.Text("INET_ORDER_NUM", g->AsString());
  if (const TDbfField* f = dtSupply.FindField("IPHONE")) out.Text("INET_PHONE", f->AsString());
  if (FMdlp) {
    out.Text("BACK_METHOD", "1");
    out.Text("BRANCH_ID", branchId);
  }
  out.Open("ITEMS");
  for (; !dtSupply.Eof(); dtSupply.Next()) AddItem(out);
  out.Close();
}

// COMMENT, written before the lines, carries the retail total of all lines
// and the last line's values: a first pass over the table finds them, so the
// lines go straight into the packet. Leaves the first line current.
std::string TSupplyConverter::PrepareComment() {
  const TDbfField* price = dtSupply.FindField("ISPRICE");
  if (!price) price = dtSupply.FindField("PRICER");
  for (dtSupply.First(); !dtSupply.Eof(); dtSupply.Next()) {
    if (!price) throw Exception("Не задана розничная цена");
    FRetailTotal += Money(*price);
  }
  // The last line's values, as the table stands after the pass.
  std::string comment = LeftChars(Comment(), 100);
  dtSupply.First();
  return comment;
}

void TSupplyConverter::AddItem(TPacketOut& out) {
  out.Open("ITEM");
  for (size_t i = 0; i < std::size(kItemMap); ++i) {
    const TItemColumn& c = kItemMap[i];
    const TDbfField* f = FItemFields[i];
    switch (c.Rule) {
      case TRule::Text:
        out.Text(c.Element, Cut(f->Text(), c.Cut));
        break;
      case TRule::Const:
        out.Text(c.Element, c.Column);
        break;
      case TRule::IfPositive:
        if (f->AsFloat() > 0) out.Text(c.Element, f->AsString());
        break;
      case TRule::IfNotEmpty:
        out.TextIfAny(c.Element, Cut(f->Text(), c.Cut));
        break;
      case TRule::IfAfter2000:
        if (f->AsDateTime() > kNoDateLimit) out.Text(c.Element, f->AsString());
        break;
      case TRule::VatSum: {
        const TDbfField* single = dtSupply.FindField("SUMSNDS");
        TMoney vat = single ? Money(*single)
                            : Money(dtSupply.FieldByName("SUMNDS10")) + Money(dtSupply.FieldByName("SUMNDS20"));
        out.Text(c.Element, vat.ToString());
        break;
      }
      case TRule::Sert: {
        if (f->AsString().empty()) break;
        const TDbfField& date = dtSupply.FieldByName("SERTDATE");
        const std::string issuer = dtSupply.FieldByName("SERTORG").AsString();
        std::string sert = f->AsString() + " Ср.д " + (date.AsDateTime() > kNoDateLimit ? date.AsString() : "");
        if (!issuer.empty()) sert += " Орг. " + issuer;
        out.Text(c.Element, Cut(sert, c.Cut));
        break;
      }
      case TRule::Retail: {
        const TDbfField* price = dtSupply.FindField("ISPRICE");
        if (!price) price = dtSupply.FindField("PRICER");
        if (!price) throw Exception("Не задана розничная цена");
        out.Text(c.Element, price->AsString());
        break;
      }
    }
  }
  if (FMdlp && FMdlpField->AsBoolean()) {
    out.Text("HAS_TAGS", "1");
    out.Text("GTIN", dtSupply.FieldByName("GTIN").AsString());
    out.Open("TAGS");
    AddSGTINS(out, FTags, dtSupply.FieldByName("UID").AsString());
    out.Close();
  }
  out.Close();
}

std::string TSupplyConverter::Comment() const {
  const std::string tail = dtSupply.FieldByName("NDOC").AsString() + "#" + FRetailTotal.ToString() + "руб";
  auto text = [&](const char* column) { return dtSupply.FieldByName(column).AsString(); };
  if (dtSupply.FindField("IORDER"))
    return "№ #" + text("IORDER") + "# / пкт.: " + text("PACKNUM") + " / " + text("IPHONE") + "#" + tail;
  if (dtSupply.FindField("INUMBER")) return "№ #" + text("INUMBER") + "# / тел. " + text("IPHONE") + "#" + tail;
  return tail;
}

// The marking file that belongs to an invoice of the working folder.
std::string MarkingFileOf(const std::string& fName) {
  const std::string name = ExtractFileName(fName);
  const size_t p = name.find("nakl");
  if (p == std::string::npos) return {};
  std::string kiz = name;
  kiz.replace(p, 4, "kiz");
  return ExtractFilePath(fName) + ChangeFileExt(kiz, ".SKZ");
}

}  // namespace

bool TdmeApteka::ConvertSupply(const std::string& fName, const std::string& SupplySID) {
  TidyMarkingFiles(false);
  const std::string name = ExtractFileName(fName);
  const std::string marking = MarkingFileOf(fName);
  const bool hasMarking = !marking.empty() && FileExists(marking);
  const std::string dir = ExtractFilePath(fName);
  if (std::find(FSupplyDirs.begin(), FSupplyDirs.end(), dir) == FSupplyDirs.end()) FSupplyDirs.push_back(dir);
  // The marking file goes where its invoice goes, also when it carried no
  // marking data: it is removed from the working folder afterwards.
  auto fileAway = [&](const std::string& target) {
    ForceDirEx(target);
    CopyFileExcept(fName, target + name);
    if (hasMarking) {
      CopyFileExcept(marking, target + ExtractFileName(marking));
      FMarkingDone.push_back(fName + '\n' + marking);
    }
  };
  try {
    {
      TSupplyConverter conv(*this, fName, marking);
      conv.Run(SupplySID);
    }  // both tables are closed here
    TLogger::LogStr("файл " + name + " обработан ");
    fileAway(FParams.TrashDir);
    return true;
  } catch (const std::exception& e) {
    TLogger::LogStr("ВНИМАНИЕ! Файл " + name + " не обработан : " + e.what());
  }
  fileAway(FParams.ErrorDir);
  return false;
}

void TdmeApteka::TidyMarkingFiles(bool final) {
  std::vector<std::string> waiting;
  for (const std::string& entry : FMarkingDone) {
    const size_t nl = entry.find('\n');
    const std::string invoice = entry.substr(0, nl), marking = entry.substr(nl + 1);
    // Only once the invoice is in IN or ERR: its packet or its error is safe.
    if (FileExists(invoice))
      waiting.push_back(entry);
    else if (FileExists(marking))
      DeleteFileExcept(marking);
  }
  FMarkingDone = std::move(waiting);
  if (!final) return;
  for (const std::string& dir : FSupplyDirs) {
    for (const std::string& kiz : SortedFiles(dir, "*.SKZ")) {
      std::string invoice = kiz;
      const size_t p = invoice.find("kiz");
      if (p != std::string::npos) invoice.replace(p, 3, "nakl");
      if (!FileExists(dir + ChangeFileExt(invoice, ".SUP")))
        TLogger::LogStrTime("   Файл маркировки без накладной : " + kiz);
    }
  }
}

}  // namespace zv
