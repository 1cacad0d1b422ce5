#pragma once
// Adapter of the slot LekKupi: document-status export.
// Until its own steps are built it runs the base pipeline unchanged.
#include "exchange/exchange_base.h"

namespace zv {

class TdmLekKupi : public TdmExchangeBase {};

}  // namespace zv
