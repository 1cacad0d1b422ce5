#pragma once
// Adapter of the slot PC Apteka: price lists, invoices, refusals and DBF orders.
// Until its own steps are built it runs the base pipeline unchanged.
#include "exchange/exchange_base.h"

namespace zv {

class TdmPCApteka : public TdmExchangeBase {};

}  // namespace zv
