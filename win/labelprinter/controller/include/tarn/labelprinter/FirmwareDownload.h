// Pieces of the firmware download that stand on their own: the chunk sizes
// and pauses per interface, the chunked send loop and the port write seam.
#pragma once

#include <cstdint>
#include <functional>

#include "tarn/labelprinter/FirmwareSections.h"
#include "tarn/labelprinter/PrinterModelTable.h"

namespace tarn::labelprinter {

constexpr int32_t kFirmwarePlainChunk = 4096;
// A printer that takes nothing this many times in a row, and once more, ends the send.
constexpr int32_t kFirmwareMaxZeroWrites = 200;
constexpr int32_t kFirmwareFirstPauseMs = 1000;
constexpr int32_t kFirmwareSecondPauseMs = 10000;

struct FirmwareChunking {
  int32_t chunkSize;
  int32_t pauseMs;
};

// Chunk size and per-chunk pause of the sectioned transfer for the interface.
FirmwareChunking firmwareChunking(int32_t interfaceType, const KVLPRT_INFO& row);

// The section layout of the model's firmware files.
FirmwareLayout firmwareLayout(const KVLPRT_INFO& row);

// Writes `size` bytes in chunks through `write` (returns the count it took),
// pausing `chunkPauseMs` after each write and `finalPauseMs` at the end, both
// through the platform's sleep seam. Returns the count written.
uint64_t sendInChunks(const uint8_t* data, uint64_t size, int32_t chunkSize, int32_t chunkPauseMs, int32_t finalPauseMs,
                      const std::function<int32_t(const uint8_t*, int32_t)>& write);

// Sends the slots of a scanned file in slot order: each filled section with a
// payload, in chunks with the chunk pause, the longer pause after slots A and
// B, then its trailer (no pauses at all when the plan says so). False as soon
// as a part is not taken whole.
bool sendFirmwarePlan(const uint8_t* data, const FirmwarePlan& plan, const FirmwareChunking& chunking,
                      const std::function<int32_t(const uint8_t*, int32_t)>& write);

// The port library's paced write as the chunked port write calls it. Tests
// put a recorder in its place; nullptr restores the port library's.
using PortWriteFn = int32_t (*)(const uint8_t* data, int32_t length, int32_t pauseMs, int32_t handle);
void setPortWriteForTesting(PortWriteFn write) noexcept;
PortWriteFn portWrite() noexcept;

}  // namespace tarn::labelprinter
