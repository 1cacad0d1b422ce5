#pragma once
// Ural: one semicolon-separated text invoice per file ("*.ahn").
#include <string>

#include "exchange/exchange_base.h"

namespace zv {

class TdmUral : public TdmExchangeBase {
public:
  TdmUral() = default;

  std::string getSupplyMask() override { return "*.ahn"; }
  std::string RenameFile(const std::string& fName, TFType fType) override;
  bool ConvertSupply(const std::string& fName, const std::string& SupplySID) override;

private:
  void FillSupply(const std::string& fName, const std::string& SupplySID);
};

}  // namespace zv
