#pragma once
// Uniko: one DBF invoice table per file ("*.dbf"), character data in the DOS
// code page.
#include <string>

#include "common/dbf.h"
#include "exchange/exchange_base.h"

namespace zv {

class TdmUniko : public TdmExchangeBase {
public:
  TdmUniko() = default;

  std::string getSupplyMask() override { return "*.dbf"; }
  std::string RenameFile(const std::string& fName, TFType fType) override;
  bool ConvertSupply(const std::string& fName, const std::string& SupplySID) override;

  // The supplier's department code carried by an invoice's file name: the
  // text before the name's first point, split at hyphens, its second piece
  // ("382-20.dbf.SUP" gives "20").
  static std::string DepartmentKey(const std::string& fName);

private:
  void FillSupply(const std::string& fName, const std::string& SupplySID);
  // Opens the table and binds the field objects; a column the packet reads
  // must be present, the others may be missing (their objects stay empty).
  void OpenSupply(const std::string& fName);
  void CloseSupply();

  TDbfTable dtSupply;
  // Field objects of the current table, one per column of the invoice layout.
  const TDbfField* dtSupplyN_NACL = nullptr;
  const TDbfField* dtSupplyD_NACL = nullptr;
  const TDbfField* dtSupplyCODE = nullptr;
  const TDbfField* dtSupplyNAME = nullptr;
  const TDbfField* dtSupplySCANCOD = nullptr;
  const TDbfField* dtSupplyFACTORY = nullptr;
  const TDbfField* dtSupplyCOUNTRY = nullptr;
  const TDbfField* dtSupplyQUANTITY = nullptr;
  const TDbfField* dtSupplyPRICE_MAKE = nullptr;
  const TDbfField* dtSupplyPRICE_NAKE = nullptr;
  const TDbfField* dtSupplySUM_NAKED = nullptr;
  const TDbfField* dtSupplyNDS_PR = nullptr;
  const TDbfField* dtSupplyNDS_SUM = nullptr;
  const TDbfField* dtSupplyPRICE_REES = nullptr;
  const TDbfField* dtSupplyDATE_REES = nullptr;
  const TDbfField* dtSupplyISLIFE = nullptr;
  const TDbfField* dtSupplySERIES = nullptr;
  const TDbfField* dtSupplyDATE_VALID = nullptr;
  const TDbfField* dtSupplyGTD = nullptr;
  const TDbfField* dtSupplySERT = nullptr;
  const TDbfField* dtSupplyFILIAL = nullptr;
  const TDbfField* dtSupplyAPTEKA = nullptr;
  const TDbfField* dtSupplyPRICE_SALE = nullptr;
  const TDbfField* dtSupplyDATEGIVE = nullptr;
  const TDbfField* dtSupplyDBEGIN = nullptr;
  const TDbfField* dtSupplyDEND = nullptr;
  const TDbfField* dtSupplyORGANGIVE = nullptr;
  const TDbfField* dtSupplyREGNUMBER = nullptr;
  const TDbfField* dtSupplyNUMANALIZ = nullptr;
  const TDbfField* dtSupplyCURRENCY = nullptr;
  const TDbfField* dtSupplyKOEF = nullptr;
  const TDbfField* dtSupplyISMARKING = nullptr;
  const TDbfField* dtSupplyDATEMAKE = nullptr;
  const TDbfField* dtSupplyDATEMAKER = nullptr;
  const TDbfField* dtSupplyCONTRACT = nullptr;
  const TDbfField* dtSupplyGTIN = nullptr;
  const TDbfField* dtSupplySUBID = nullptr;
  const TDbfField* dtSupplyACCEPT = nullptr;
};

}  // namespace zv
