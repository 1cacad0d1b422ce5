// Order packets left in OUT by the back office, and any packet read back:
// parsed, their order read, written out again.
#include <pugixml.hpp>

#include "common/errors.h"
#include "exchange/packet.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pugi::xml_document doc;
  try {
    zv::LoadXmlDocFromBytes(doc, zvfuzz::AsText(data, size), "order.ORD");
    (void)zv::ReadPacketHeader(doc);
    try {
      zv::TOrderPacket order = zv::ReadOrderPacket(doc);
      (void)order;
    } catch (const zv::Exception&) {
      // A packet without ORDER or ITEMS is refused with a message.
    }
    (void)zv::XmlDocToBytes(doc, zv::TXmlFormat::xfReadable);
  } catch (const zv::Exception&) {
    // Not well-formed or not in its declared encoding.
  }
  return 0;
}
