#pragma once
// PharmCmnd: one tab-separated text invoice per file ("*.nkl").
#include <string>

#include "exchange/exchange_base.h"

namespace zv {

class TdmPharmCmnd : public TdmExchangeBase {
public:
  TdmPharmCmnd() = default;

  std::string getSupplyMask() override { return "*.nkl"; }
  std::string RenameFile(const std::string& fName, TFType fType) override;
  bool ConvertSupply(const std::string& fName, const std::string& SupplySID) override;

private:
  void FillSupply(const std::string& fName);
};

}  // namespace zv
