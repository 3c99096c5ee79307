// Fuzz target over the firmware download after the section scan: the model
// name the printer reports picks the pacing row, the scanned file is sent
// through a printer that takes what it likes, and what reaches the printer
// must be exactly the file's sections and trailers in slot order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "tarn/labelprinter/FirmwareDownload.h"
#include "tarn/labelprinter/FirmwareSections.h"
#include "tarn/labelprinter/LabelQueries.h"
#include "tarn/labelprinter/PrinterModelTable.h"
#include "tarn/platform/clock.h"

using namespace tarn::labelprinter;

namespace {

constexpr int32_t kInterfaces[] = {1, 2, 4, 16, 32, 64, 0};

void noSleep(void*, int64_t) {}
const tarn::platform::SleepOps kNoSleep = {&noSleep, nullptr};

// What the plan must put on the wire, in order.
std::vector<uint8_t> expectedBytes(const std::vector<uint8_t>& file, const FirmwarePlan& plan) {
  std::vector<uint8_t> out;
  const auto add = [&](const FirmwareRange& r) {
    out.insert(out.end(), file.begin() + std::ptrdiff_t(r.offset), file.begin() + std::ptrdiff_t(r.offset + r.size));
  };
  for (const FirmwareSlot& slot : plan.slots) {
    if (!slot.filled || slot.payloadLength == 0) continue;
    add(slot.section);
    if (slot.hasTrailer) add(slot.trailer);
  }
  return out;
}

}  // namespace

// Input: interface, printer behaviour seed, name length (0..63), the model
// name reply, then the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const PrinterInfoMap* const table = [] {
    tarn::platform::setSleepOps(&kNoSleep);
    auto* map = new PrinterInfoMap;
    loadPrinterInfo(*map);
    return map;
  }();
  if (size < 3) return 0;
  const int32_t interfaceType = kInterfaces[data[0] % std::size(kInterfaces)];
  uint32_t seed = data[1];
  const size_t nameLength = data[2] % 64;
  if (size < 3 + nameLength) return 0;
  const std::u16string name = trimTrailingSpace(replyText(data + 3, nameLength));
  const std::vector<uint8_t> file(data + 3 + nameLength, data + size);

  const KVLPRT_INFO fallback;
  const KVLPRT_INFO* row = findPrinterInfoIn(*table, name);
  if (row == nullptr) row = &fallback;
  const FirmwareChunking chunking = firmwareChunking(interfaceType, *row);
  if (chunking.chunkSize <= 0) std::abort();
  if (!hasFirmwareSignature(file.data(), file.size())) return 0;
  FirmwarePlan plan;
  const FirmwareLayout layout = row->type == 21 ? FirmwareLayout::Sectioned : FirmwareLayout::ThreeSection;
  if (scanFirmware(file.data(), file.size(), layout, plan) != FirmwareScanResult::Ok) return 0;

  std::vector<uint8_t> sent;
  const auto printer = [&](const uint8_t* bytes, int32_t count) -> int32_t {
    if (count <= 0 || count > chunking.chunkSize || bytes < file.data() ||
        size_t(bytes - file.data()) + size_t(count) > file.size())
      std::abort();
    seed = seed * 1103515245u + 12345u;
    const uint32_t pick = (seed >> 16) % 8;
    // Mostly all of it; now and then part, nothing, an error or more than asked.
    const int32_t taken = pick == 0 ? count / 2 : pick == 1 ? 0 : pick == 2 ? -1 : pick == 3 ? count + 5 : count;
    sent.insert(sent.end(), bytes, bytes + std::min(std::max(taken, 0), count));
    return taken;
  };
  const bool whole = sendFirmwarePlan(file.data(), plan, chunking, printer);
  const std::vector<uint8_t> want = expectedBytes(file, plan);
  if (sent.size() > want.size() || !std::equal(sent.begin(), sent.end(), want.begin())) std::abort();
  if (whole != (sent.size() == want.size())) std::abort();
  return 0;
}
