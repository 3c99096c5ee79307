// The pieces of a firmware transfer that need no controller: pacing per
// interface and model, the chunked send and the sectioned plan's send.
#include <algorithm>
#include <atomic>
#include <limits>
#include <vector>

#include <kvlport.h>

#include "tarn/core/TarnControllerTypes.h"
#include "tarn/labelprinter/FirmwareDownload.h"
#include "tarn/platform/clock.h"

namespace tarn::labelprinter {

namespace {

// Only rows of this type are scanned as Sectioned; other types get ThreeSection.
constexpr int32_t kSectionedType = 21;

// Null stands for the real port write; portWrite makes that choice on each call.
std::atomic<PortWriteFn> g_portWrite{nullptr};

}  // namespace

// The interface fixes the chunk size and the model's row the pause: USB with a usbPause of 3 gives
// 5120 bytes and 3 ms. An unlisted interface ignores the row.
FirmwareChunking firmwareChunking(int32_t interfaceType, const KVLPRT_INFO& row) {
  switch (interfaceType) {
    case TARN_INTERFACE_WIRELESS:
    case TARN_INTERFACE_WIRED: return {1460, row.networkPause};
    case TARN_INTERFACE_BLUETOOTH: return {1024, row.bluetoothPause};
    case TARN_INTERFACE_USB: return {5120, row.usbPause};
    case TARN_INTERFACE_SERIAL: return {1024, row.serialPause};
    case TARN_INTERFACE_PARALLEL: return {2048, row.parallelPause};
    default: return {1024, 25};
  }
}

// Returns the bytes taken, so a result below size means it gave up. 2500 bytes in chunks of 1024
// go as 1024, 1024 and 452; a chunk size of 0 or less sends nothing.
uint64_t sendInChunks(const uint8_t* data, uint64_t size, int32_t chunkSize, int32_t chunkPauseMs, int32_t finalPauseMs,
                      const std::function<int32_t(const uint8_t*, int32_t)>& write) {
  uint64_t position = 0;
  int32_t zeroWrites = 0;
  while (chunkSize > 0 && position < size) {
    const int32_t asked = int32_t(std::min<uint64_t>(uint64_t(chunkSize), size - position));
    const int32_t taken = write(data + position, asked);
    if (taken > 0) {
      // After a short write the rest is offered again. The min keeps a writer that reports too
      // much from skipping bytes it was never offered.
      position += uint64_t(std::min(taken, asked));
      zeroWrites = 0;
    } else if (++zeroWrites > kFirmwareMaxZeroWrites) {
      // Writes that take nothing count only when they come in a row, negative results included;
      // one more than kFirmwareMaxZeroWrites ends the send.
      break;
    }
    tarn::platform::sleepMs(chunkPauseMs);
  }
  tarn::platform::sleepMs(finalPauseMs);
  return position;
}

// Sends in slot order, which need not be the file's order, each trailer after its own section. The
// first short send ends the transfer with false.
bool sendFirmwarePlan(const uint8_t* data, const FirmwarePlan& plan, const FirmwareChunking& chunking,
                      const std::function<int32_t(const uint8_t*, int32_t)>& write) {
  for (size_t i = 0; i < plan.slots.size(); ++i) {
    const FirmwareSlot& slot = plan.slots[i];
    // An empty payload drops the whole slot, its header and trailer too.
    if (!slot.filled || slot.payloadLength == 0) continue;
    int32_t chunkPause = chunking.pauseMs;
    int32_t finalPause = i == kSlotA ? kFirmwareFirstPauseMs : i == kSlotB ? kFirmwareSecondPauseMs : 0;
    if (plan.noPauses) chunkPause = finalPause = 0;
    if (sendInChunks(data + slot.section.offset, slot.section.size, chunking.chunkSize, chunkPause, finalPause, write) <
        slot.section.size)
      return false;
    if (slot.hasTrailer && sendInChunks(data + slot.trailer.offset, slot.trailer.size, chunking.chunkSize, 0, 0,
                                        write) < slot.trailer.size)
      return false;
  }
  return true;
}

void setPortWriteForTesting(PortWriteFn write) noexcept { g_portWrite.store(write); }

PortWriteFn portWrite() noexcept {
  const PortWriteFn write = g_portWrite.load();
  return write != nullptr ? write : &WriteWithSleep;
}

FirmwareLayout firmwareLayout(const KVLPRT_INFO& row) {
  return row.type == kSectionedType ? FirmwareLayout::Sectioned : FirmwareLayout::ThreeSection;
}

}  // namespace tarn::labelprinter
