/*
 * Converts a Uniko invoice, a DBF table read with the OEM 866 code page, into an outgoing packet.
 * OpenSupply binds each dtSupply* member to its column by name. FillSupply writes the header from
 * the first record, then one ITEM per record through two bound column maps with the certificate
 * between them. CloseSupply, run by ConvertSupply after success or failure, closes the table and
 * clears every bound pointer. The department key comes from the file name, not from the table.
 */
#include "suppliers/invoices/uniko.h"

#include <span>
#include <vector>

#include "common/errors.h"
#include "common/fileutil.h"
#include "common/text.h"
#include "suppliers/invoices/invoice_common.h"

namespace zv {

namespace {

using FieldMember = const TDbfField* TdmUniko::*;

// One column of the invoice layout and whether the packet reads it.
struct TColumnDef {
  const char* Name;
  FieldMember Field;
  // True for columns the packet reads: these are bound through FieldByName.
  bool Read;
};

// AsRead writes the column's own text; Price passes non-numeric columns through ConvertPrice.
enum class TColumnRule { AsRead, Price };

// One row of the item mapping.
struct TColumnMap {
  const char* Element;
  FieldMember Field;
  TColumnRule Rule = TColumnRule::AsRead;
};

// Dereferences the field, so it is used only with columns marked Read.
std::string Text(const TDbfField* field) { return field->AsString(); }

// Certificate: number, issue date, end date and issuing body joined by
// blanks, without line breaks, cut to 100 characters.
std::string UnikoSert(const TDbfField* sert, const TDbfField* given, const TDbfField* end,
                      const TDbfField* issuer) {
  // Only the number and the issuer are trimmed inside; the outer Trim removes the blanks left by
  // empty parts. If all four are empty, "   " becomes "", and TextIfAny then writes nothing.
  std::string s = Trim(Trim(sert->AsString()) + " " + given->AsString() + " " + end->AsString() +
                       " " + Trim(issuer->AsString()));
  // Line breaks inside the memo-like texts are dropped so the certificate stays on one line.
  std::erase_if(s, [](char c) { return c == '\r' || c == '\n'; });
  return invoices::LeftChars(s, 100);
}

}  // namespace

std::string TdmUniko::RenameFile(const std::string& fName, TFType fType) {
  return invoices::SupplyLocalName(fName, fType);
}

// Takes the second '-'-separated field of the name up to its first dot. For example,
// "abc-123-x.dbf" gives "123"; a name without a second field gives an empty key.
std::string TdmUniko::DepartmentKey(const std::string& fName) {
  std::string name = ExtractFileName(fName);
  std::string_view stem = std::string_view(name).substr(0, name.find('.'));
  return std::string(invoices::TLineFields(stem, '-')[2]);
}

bool TdmUniko::ConvertSupply(const std::string& fName, const std::string& SupplySID) {
  return invoices::ConvertLogged(fName, [&] {
    // The table is closed when the file is done, also after a failure.
    struct Closer {
      TdmUniko* self;
      // Runs inside the lambda, so the table is closed before ConvertLogged catches. If OpenSupply
      // fails midway, the pointers bound so far are cleared as well.
      ~Closer() { self->CloseSupply(); }
    } closer{this};
    FillSupply(fName, SupplySID);
  });
}

void TdmUniko::OpenSupply(const std::string& fName) {
  static constexpr TColumnDef kLayout[] = {
      {"N_NACL", &TdmUniko::dtSupplyN_NACL, true},
      {"D_NACL", &TdmUniko::dtSupplyD_NACL, true},
      {"CODE", &TdmUniko::dtSupplyCODE, true},
      {"NAME", &TdmUniko::dtSupplyNAME, true},
      {"SCANCOD", &TdmUniko::dtSupplySCANCOD, true},
      {"FACTORY", &TdmUniko::dtSupplyFACTORY, true},
      {"COUNTRY", &TdmUniko::dtSupplyCOUNTRY, true},
      {"QUANTITY", &TdmUniko::dtSupplyQUANTITY, true},
      {"PRICE_MAKE", &TdmUniko::dtSupplyPRICE_MAKE, true},
      {"PRICE_NAKE", &TdmUniko::dtSupplyPRICE_NAKE, true},
      {"SUM_NAKED", &TdmUniko::dtSupplySUM_NAKED, false},
      {"NDS_PR", &TdmUniko::dtSupplyNDS_PR, true},
      {"NDS_SUM", &TdmUniko::dtSupplyNDS_SUM, true},
      {"PRICE_REES", &TdmUniko::dtSupplyPRICE_REES, true},
      {"DATE_REES", &TdmUniko::dtSupplyDATE_REES, false},
      {"ISLIFE", &TdmUniko::dtSupplyISLIFE, true},
      {"SERIES", &TdmUniko::dtSupplySERIES, true},
      {"DATE_VALID", &TdmUniko::dtSupplyDATE_VALID, true},
      {"GTD", &TdmUniko::dtSupplyGTD, true},
      {"SERT", &TdmUniko::dtSupplySERT, true},
      {"FILIAL", &TdmUniko::dtSupplyFILIAL, true},
      {"APTEKA", &TdmUniko::dtSupplyAPTEKA, false},
      {"PRICE_SALE", &TdmUniko::dtSupplyPRICE_SALE, true},
      {"DATEGIVE", &TdmUniko::dtSupplyDATEGIVE, true},
      {"DBEGIN", &TdmUniko::dtSupplyDBEGIN, false},
      {"DEND", &TdmUniko::dtSupplyDEND, true},
      {"ORGANGIVE", &TdmUniko::dtSupplyORGANGIVE, true},
      {"REGNUMBER", &TdmUniko::dtSupplyREGNUMBER, false},
      {"NUMANALIZ", &TdmUniko::dtSupplyNUMANALIZ, false},
      {"CURRENCY", &TdmUniko::dtSupplyCURRENCY, false},
      {"KOEF", &TdmUniko::dtSupplyKOEF, false},
      {"ISMARKING", &TdmUniko::dtSupplyISMARKING, true},
      {"DATEMAKE", &TdmUniko::dtSupplyDATEMAKE, false},
      {"DATEMAKER", &TdmUniko::dtSupplyDATEMAKER, false},
      {"CONTRACT", &TdmUniko::dtSupplyCONTRACT, false},
      {"GTIN", &TdmUniko::dtSupplyGTIN, true},
      {"SUBID", &TdmUniko::dtSupplySUBID, false},
      {"ACCEPT", &TdmUniko::dtSupplyACCEPT, false},
  };
  // Opened before binding, because the field objects belong to the open table.
  dtSupply.Open(fName, TDbfCodePage::Oem866);
  for (const TColumnDef& c : kLayout)
    this->*c.Field = c.Read ? &dtSupply.FieldByName(c.Name) : dtSupply.FindField(c.Name);
}

void TdmUniko::CloseSupply() {
  // Closed first, then every member is set to nullptr so that no pointer outlives its table.
  dtSupply.Close();
  // Field objects die with the open table.
  for (auto* f : {&dtSupplyN_NACL, &dtSupplyD_NACL, &dtSupplyCODE, &dtSupplyNAME, &dtSupplySCANCOD,
                  &dtSupplyFACTORY, &dtSupplyCOUNTRY, &dtSupplyQUANTITY, &dtSupplyPRICE_MAKE,
                  &dtSupplyPRICE_NAKE, &dtSupplySUM_NAKED, &dtSupplyNDS_PR, &dtSupplyNDS_SUM,
                  &dtSupplyPRICE_REES, &dtSupplyDATE_REES, &dtSupplyISLIFE, &dtSupplySERIES,
                  &dtSupplyDATE_VALID, &dtSupplyGTD, &dtSupplySERT, &dtSupplyFILIAL, &dtSupplyAPTEKA,
                  &dtSupplyPRICE_SALE, &dtSupplyDATEGIVE, &dtSupplyDBEGIN, &dtSupplyDEND,
                  &dtSupplyORGANGIVE, &dtSupplyREGNUMBER, &dtSupplyNUMANALIZ, &dtSupplyCURRENCY,
                  &dtSupplyKOEF, &dtSupplyISMARKING, &dtSupplyDATEMAKE, &dtSupplyDATEMAKER,
                  &dtSupplyCONTRACT, &dtSupplyGTIN, &dtSupplySUBID, &dtSupplyACCEPT})
    *f = nullptr;
}

void TdmUniko::FillSupply(const std::string& fName, const std::string& SupplySID) {
  // Row order is the element order in ITEM. QTTY also uses the Price rule, so a text quantity gets
  // the program's decimal separator.
  static constexpr TColumnMap kItemMap[] = {
      {"CODE", &TdmUniko::dtSupplyCODE},
      {"NAME", &TdmUniko::dtSupplyNAME},
      {"VENDOR", &TdmUniko::dtSupplyFACTORY},
      {"COUNTRY", &TdmUniko::dtSupplyCOUNTRY},
      {"QTTY", &TdmUniko::dtSupplyQUANTITY, TColumnRule::Price},
      {"VPRICE", &TdmUniko::dtSupplyPRICE_MAKE, TColumnRule::Price},
      {"SPRICE", &TdmUniko::dtSupplyPRICE_NAKE, TColumnRule::Price},
      {"RPRICE", &TdmUniko::dtSupplyPRICE_SALE, TColumnRule::Price},
      {"NDS", &TdmUniko::dtSupplyNDS_PR},
      {"SNDSSUM", &TdmUniko::dtSupplyNDS_SUM, TColumnRule::Price},
      {"SERIA", &TdmUniko::dtSupplySERIES},
      {"VALID_DATE", &TdmUniko::dtSupplyDATE_VALID},
      {"GTD", &TdmUniko::dtSupplyGTD},
  };
  // Kept apart so that SERT_NUM is written between GTD and VENDORBARCODE.
  static constexpr TColumnMap kItemMapAfterSert[] = {
      {"VENDORBARCODE", &TdmUniko::dtSupplySCANCOD},
      {"REG_PRICE", &TdmUniko::dtSupplyPRICE_REES, TColumnRule::Price},
      {"ISGV", &TdmUniko::dtSupplyISLIFE},
  };
  OpenSupply(fName);

  // The mapping bound to the open table's columns, with the elements' tags encoded once.
  struct TBound {
    const TColumnMap* Map;
    TPacketElement Element;
    const TDbfField* Field;
  };
  auto bind = [this](std::span<const TColumnMap> map) {
    std::vector<TBound> bound;
    // Binding is done once per file: each row is paired with its encoded tag and the field pointer
    // resolved now, so the record loop needs neither step.
    for (const TColumnMap& m : map) bound.push_back({&m, TPacketElement(m.Element), this->*m.Field});
    return bound;
  };
  const std::vector<TBound> items = bind(kItemMap), itemsAfterSert = bind(kItemMapAfterSert);
  auto addColumns = [](TPacketOut& item, const std::vector<TBound>& bound) {
    for (const TBound& b : bound) {
      // A number's text form already has the decimal separator ConvertPrice would put.
      const bool number = b.Field->Type() == 'N' || b.Field->Type() == 'F';
      if (b.Map->Rule == TColumnRule::Price && !number)
        item.TextIfAny(b.Element, invoices::ConvertPrice(b.Field->Text()));
      else
        ColumnTextIfAny(item, b.Element, *b.Field);
    }
  };
  // Fixed tags are encoded once, outside the record loop.
  const TPacketElement item("ITEM"), sertNum("SERT_NUM"), hasTags("HAS_TAGS"), gtin("GTIN");

  // The header comes from the first record.
  const std::string number = Text(dtSupplyN_NACL);
  TPacketOut& out = PacketOut();
  StartSupply(out, number, SupplySID);
  out.Text("INVOICE_NUM", number);
  out.Text("INVOICE_DATE", Text(dtSupplyD_NACL));
  out.Text("COMMENT", Text(dtSupplyFILIAL));
  invoices::AddDepId(*this, out, DepartmentKey(fName));

  out.Open("ITEMS");
  // The loop starts at that same first record, so the header's record also becomes an item.
  for (; !dtSupply.Eof(); dtSupply.Next()) {
    out.Open(item);
    addColumns(out, items);
    out.TextIfAny(sertNum, UnikoSert(dtSupplySERT, dtSupplyDATEGIVE, dtSupplyDEND, dtSupplyORGANGIVE));
    addColumns(out, itemsAfterSert);
    // Marking is read as an integer; only 1 adds HAS_TAGS and the GTIN.
    if (dtSupplyISMARKING->AsInteger() == 1) {
      out.Text(hasTags, "1");
      ColumnTextIfAny(out, gtin, *dtSupplyGTIN);
    }
    out.Close();
  }
  out.Close();
}

}  // namespace zv
