/*
 * Maps each supplier slot number to a factory for that slot's exchange adapter, so each call of
 * the returned factory yields a new TdmExchangeBase object.
 */
#include "suppliers/slot_table.h"

#include <stdexcept>

#include "suppliers/eapteka/eapteka.h"
#include "suppliers/farmacentr/farmacentr.h"
#include "suppliers/invoices/pharmcmnd.h"
#include "suppliers/invoices/uniko.h"
#include "suppliers/invoices/ural.h"
#include "suppliers/lekkupi/lekkupi.h"
#include "suppliers/pcapteka/pcapteka.h"
#include "suppliers/pharmzakaz/pharmzakaz.h"

namespace zv {

namespace {

template <class T>
TdmExchangeBase::Factory Make() {
  // Each call of the returned factory allocates a new T and hands it over in the returned
  // unique_ptr.
  return [] { return std::unique_ptr<TdmExchangeBase>(new T()); };
}

}  // namespace

TdmExchangeBase::Factory AdapterOfSlot(int index) {
  switch (index) {
    case eSys_pcApteka: return Make<TdmPCApteka>();
    case eSys_eApteka: return Make<TdmeApteka>();
    case eSys_ural: return Make<TdmUral>();
    case eSys_FarmCentr: return Make<TdmFarmaCentr>();
    case eSys_PharmCmnd: return Make<TdmPharmCmnd>();
    case eSys_Uniko: return Make<TdmUniko>();
    case eSys_LekKupi: return Make<TdmLekKupi>();
    case eSys_PharmZakaz: return Make<TdmPharmZakaz>();
  }
  // Any index without a case, whether negative or too large, throws std::out_of_range.
  throw std::out_of_range("slot index");
}

}  // namespace zv
