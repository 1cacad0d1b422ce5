// The marketplace's JSON answers: every document form read from the same
// text (the first byte picks it), as a hostile or broken server may send.
#include "common/errors.h"
#include "fuzz_util.h"
#include "suppliers/pharmzakaz/pz_json.h"

namespace {

template <class TDoc>
void Read(std::string_view text) {
  try {
    (void)zv::pz::ParseDoc<TDoc>(text, "/api/fuzz");
  } catch (const zv::Exception&) {
    // Not a JSON object, or a member of a type its field cannot take.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text = zvfuzz::AsText(data + 1, size - 1);
  switch (data[0] % 7) {
    case 0: Read<zv::pz::TToken>(text); break;
    case 1: Read<zv::pz::TStores>(text); break;
    case 2: Read<zv::pz::TProductS>(text); break;
    case 3: Read<zv::pz::TStockS>(text); break;
    case 4: Read<zv::pz::TOrderRes>(text); break;
    case 5: Read<zv::pz::TAutoOrders>(text); break;
    default: Read<zv::pz::TOrderInfo>(text); break;
  }
  return 0;
}
