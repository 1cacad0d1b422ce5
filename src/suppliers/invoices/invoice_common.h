#pragma once
// Pieces shared by the three invoice adapters (Ural, PharmCmnd, Uniko): number
// normalising, optional elements, field extraction from delimited lines,
// reading a supplier's text file and the common frame of ConvertSupply.
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/fileutil.h"
#include "exchange/exchange_base.h"
#include "exchange/packet_out.h"

namespace zv::invoices {

// Number text in the program's form: trimmed, and every point and comma
// turned into the process-wide decimal separator. No thousands handling:
// "1.234,56" becomes "1,234,56".
std::string ConvertPrice(std::string_view s);

// Fields of a line split at `sep`, numbered from 1. A field is a maximal run
// of characters other than `sep`: separators at the start are skipped and a
// run of separators counts as one. The views point into the line, which must
// outlive this object.
class TLineFields {
public:
  TLineFields(std::string_view line, char sep);
  int Count() const { return static_cast<int>(FFields.size()); }
  // Field n (1-based); a number beyond the last field gives an empty text.
  std::string_view operator[](int n) const;

private:
  std::vector<std::string_view> FFields;
};

// How a field of a text format becomes an item element.
enum class TTextRule {
  Trimmed,       // the field trimmed
  Price,         // the field through ConvertPrice
  Sert,          // SertText of three fields, always written
  SertIfNumber,  // SertText of three fields, only when the number is not blank
};

// One row of a text format's item mapping. For the certificate rules `Field`
// is the number's field and the other two name the date's and issuer's.
struct TTextField {
  const char* Element;
  int Field;
  TTextRule Rule = TTextRule::Trimmed;
  int DateField = 0;
  int IssuerField = 0;
};

// Writes the elements of `map` into the open item in table order; values that
// come out empty add nothing (except the always-written certificate).
void AddTextFields(TPacketOut& item, const TLineFields& fields, std::span<const TTextField> map);

// A supplier's text file, read line by line in large blocks, so that only
// the current line is held whatever the file's size. A UTF-8 or UTF-16
// byte-order mark selects that encoding, otherwise the bytes are
// Windows-1251; lines end at CR, LF or CR LF. A line whose bytes do not fit
// its encoding, or that holds a NUL (a binary file, UTF-16 without its
// mark), is refused when it is read.
class TSupplierText {
public:
  explicit TSupplierText(const std::string& fileName);
  ~TSupplierText();
  TSupplierText(const TSupplierText&) = delete;
  TSupplierText& operator=(const TSupplierText&) = delete;

  // Line i (0-based, never before the line read last) in UTF-8 into `line`,
  // valid until the next call; false when the file has fewer lines.
  bool Line(int i, std::string_view& line);
  // The same; raises the list's index error when there is none.
  std::string_view Line(int i);

private:
  bool NextRaw(std::string_view& raw);
  bool Fill();
  std::string_view Decode(std::string_view raw);

  enum class TEncoding { Cp1251, Utf8, Whole };
  std::unique_ptr<TFileReader> FFile;  // none once the whole text is in FWhole
  TEncoding FEncoding = TEncoding::Cp1251;
  std::string FBlock;            // bytes read and not yet split into lines
  std::string_view FRest;        // the part of FBlock (or FWhole) still to split
  std::string FWhole;            // a UTF-16 text, converted whole to UTF-8
  std::string FSpan;             // a line that runs over the end of a block
  std::string FLine;             // the current line in UTF-8, when converted
  std::string_view FCurrent;
  int FIndex = -1;               // the current line's number
  bool FSkipLf = false;          // a block ended with CR: a LF starting the next belongs to it
};

// Whether the text is empty after trimming (blanks and control characters only).
bool IsBlank(std::string_view s);

// The first `count` characters (code points) of a UTF-8 text.
std::string LeftChars(std::string_view s, size_t count);
std::string_view LeftCharsView(std::string_view s, size_t count);

// Certificate text of the text formats: number + " Ср.д " + validity date +
// " Орг. " + issuing body, each part trimmed, cut to 100 characters.
std::string SertText(std::string_view number, std::string_view validDate, std::string_view issuer);

// Local name of a fetched file: invoices get ".SUP" appended, others keep
// their name.
std::string SupplyLocalName(const std::string& fName, TFType fType);

// A text invoice names itself and holds at least one item line: without
// either the file is no invoice (random bytes, a single line), and packets
// without a number would replace one another. A header line that the
// format's separator does not split (`headerFields` below 2) belongs to
// another format (another supplier's file, an XML packet). `items` counts
// the item lines written. Raises with the reason.
void CheckTextInvoice(int headerFields, std::string_view number, int64_t items);

// Writes DEP_ID with the department number when the supplier's code is known.
void AddDepId(const TdmExchangeBase& adapter, TPacketOut& supply, const std::string& extDepId);

// Runs one file's conversion and writes its log line: "обработан" when
// `convert` returns normally, "не обработан : <message>" when it raises.
// Returns whether it succeeded; raises only a failure of the slot itself
// (IsSlotFailure), which must end the slot rather than send file after file
// to ERR.
bool ConvertLogged(const std::string& fName, const std::function<void()>& convert);

}  // namespace zv::invoices
