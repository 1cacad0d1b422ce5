#pragma once
// Adapter of the slot LEKKUPI.RU: the marketplace is told, line by line, what
// became of the goods of its orders in the back office (received, posted,
// sold). Only the status export is its own; the files go out through the
// framework's upload.
#include <string>

#include "exchange/exchange_base.h"

namespace zv {

class TdmLekKupi : public TdmExchangeBase {
public:
  // Writes one status file per changed document line into the supplier's
  // status folder; true when at least one was written.
  bool PrepareDocStatus(const std::string& SupplDir) override;
};

}  // namespace zv
