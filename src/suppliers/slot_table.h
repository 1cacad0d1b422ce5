#pragma once
// The adapter class of every supplier slot.
#include "exchange/exchange_base.h"
#include "exchange/sysparams.h"

namespace zv {

// Makes a new adapter of slot `index` (0 .. eSysCount-1).
TdmExchangeBase::Factory AdapterOfSlot(int index);

}  // namespace zv
