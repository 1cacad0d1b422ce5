#pragma once
// PC Apteka: price lists, invoices and refusals arrive as dBase III tables in
// the supplier's fixed layouts (DOS text); orders leave as DBF order tables.
#include <string>

#include "exchange/exchange_base.h"

namespace zv {

struct TOrderPacket;

class TdmPCApteka : public TdmExchangeBase {
public:
  std::string getOtkazMask() override { return "*.dbf"; }
  std::string getPriceMask() override { return "*rice.dbf"; }
  std::string getSupplyMask() override { return "*.dbf"; }
  // Price lists are stored with ".PLT" only when the name holds "PRICE"
  // (other files are skipped), invoices with ".SUP", refusals with ".NSP".
  std::string RenameFile(const std::string& fName, TFType fType) override;

  bool ConvertPrice(const std::string& fName, const std::string& SupplySID) override;
  bool ConvertSupply(const std::string& fName, const std::string& SupplySID) override;
  bool ConvertOtkaz(const std::string& fName, const std::string& SupplySID) override;
  // Writes the order packet loaded into the document as the order table
  // TmpDir/<supplier>/<OrderDir>/<word 2>_<word 3>.DBF, words being the
  // parts of the packet's name between "_". False, with the packet left in
  // OUT, when the order cannot be written whole (a value longer than its
  // column among others) or another table of that name still waits in the
  // working folder (letter case ignored).
  bool SaveOrder(const std::string& fName) override;

  // Full name of the order table of the packet `fName`. Raises when the
  // supplier is not one of the slot's or a word of the name is no plain file
  // name part (the table must stay inside the working folder).
  std::string OrderFileName(const std::string& fName) const;

private:
  void FillPrice(const std::string& fName, const std::string& SupplySID);
  void FillSupply(const std::string& fName, const std::string& SupplySID);
  void FillOtkaz(const std::string& fName, const std::string& SupplySID);
  // False when the table's name is still taken (logged as a waiting order).
  bool WriteOrder(const std::string& fName);
  void WriteTable(const TOrderPacket& order, const std::string& file) const;
};

}  // namespace zv
