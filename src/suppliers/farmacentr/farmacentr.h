#pragma once
// Adapter of the slot FarmaCentr: price and invoice archives.
// Until its own steps are built it runs the base pipeline unchanged.
#include "exchange/exchange_base.h"

namespace zv {

class TdmFarmaCentr : public TdmExchangeBase {};

}  // namespace zv
