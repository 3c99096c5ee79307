// Fuzz target over the firmware section scan: no file may make it read past
// the data, and every range it hands out must lie inside the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tarn/labelprinter/FirmwareSections.h"

using namespace tarn::labelprinter;

namespace {

void check(const FirmwarePlan& plan, size_t size) {
  const auto inside = [size](const FirmwareRange& r) { return r.offset <= size && r.size <= size - r.offset; };
  for (const FirmwareSlot& slot : plan.slots) {
    if (!slot.filled) {
      if (slot.hasTrailer) std::abort();
      continue;
    }
    if (!inside(slot.section) || slot.section.size != uint64_t(slot.payloadLength) + kFirmwareHeaderSize) std::abort();
    if (slot.hasTrailer && (!inside(slot.trailer) || slot.trailer.size != kFirmwareTrailerSize)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FirmwarePlan plan;
  if (scanFirmware(data, size, FirmwareLayout::Sectioned, plan) == FirmwareScanResult::Ok) check(plan, size);
  if (scanFirmware(data, size, FirmwareLayout::ThreeSection, plan) == FirmwareScanResult::Ok) check(plan, size);
  hasFirmwareSignature(data, size);
  return 0;
}
