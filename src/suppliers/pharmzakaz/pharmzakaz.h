#pragma once
// Adapter of the slot PharmZakaz: the marketplace API.
// Until its own steps are built it runs the base pipeline unchanged.
#include "exchange/exchange_base.h"

namespace zv {

class TdmPharmZakaz : public TdmExchangeBase {};

}  // namespace zv
