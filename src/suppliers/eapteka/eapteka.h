#pragma once
// Adapter of the slot eApteka: invoices with marking codes over FTP with TLS, dictionary and statuses.
// Until its own steps are built it runs the base pipeline unchanged.
#include "exchange/exchange_base.h"

namespace zv {

class TdmeApteka : public TdmExchangeBase {};

}  // namespace zv
