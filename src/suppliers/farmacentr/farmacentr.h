#pragma once
// FarmaCentr: price lists as RAR archives holding a spreadsheet, invoices as
// ZIP archives holding the DBF table naklad.dbf, refusal texts (fetched, not
// converted: they end in ERR).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/dbf.h"
#include "exchange/exchange_base.h"
#include "transport/archive.h"
#include "transport/spreadsheet.h"

namespace zv {

// One price row of the spreadsheet.
struct TFarmaCentrPrice {
  std::string CODE;
  std::string NAME;
  std::string VENDOR;
  std::string COUNTRY;
  std::optional<int32_t> QTTY;
  std::optional<double> PRICE;
  std::string VENDORBARCODE;
  std::string VALID_DATE;
};

class TdmFarmaCentr : public TdmExchangeBase {
public:
  TdmFarmaCentr();

  std::string getPriceMask() override { return "*.rar"; }
  std::string getSupplyMask() override { return "*.zip"; }
  std::string getOtkazMask() override { return "Отказ*.txt"; }
  std::string RenameFile(const std::string& fName, TFType fType) override;
  bool ConvertPrice(const std::string& fName, const std::string& SupplySID) override;
  bool ConvertSupply(const std::string& fName, const std::string& SupplySID) override;
  // A working folder left by an interrupted run goes before the run starts.
  void doPrepare() override;

  // Where both archive kinds are unpacked: <TmpDir>archiv/.
  std::string ArchiveDir() const;

private:
  void FillPrice(const std::string& fName, const std::string& SupplySID);
  void FillSupply(const std::string& fName, const std::string& SupplySID);
  // Binds the price fields to the spreadsheet columns by their captions.
  void SetFieldsTag();
  // Opens naklad.dbf and checks every column of the invoice layout.
  void OpenSupply(const std::string& fName);

  TRAR UnRAR;
  std::vector<TSheetHeader> dtPriceHeader;
  TRecordTable<TFarmaCentrPrice> dtPrice;
  TDbfTable dtSupply;
};

}  // namespace zv
