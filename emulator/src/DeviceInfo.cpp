/*
 * Registers scripted replies to a device's information requests with the emulator, and counts how
 * often a request reached it.
 */
#include "tarn/emulator/DeviceInfo.h"

#include <algorithm>

namespace tarn::emu {

Bytes gsiRequest(uint8_t n) { return {0x1D, 0x49, n}; }
Bytes escIRequest(uint8_t n) { return {0x1B, 0x28, 0x49, n}; }

void scriptDeviceInfo(Emulator& emulator, uint8_t id, const DeviceInfoScript& script) {
  auto text = [&](const Bytes& request, const std::optional<std::string>& reply) {
    // A field without a value registers nothing, so that request gets no scripted reply.
    if (reply) emulator.answerQuery(id, request, *reply);
  };
  text(gsiRequest(65), script.firmware);
  text(gsiRequest(67), script.model);
  text(gsiRequest(69), script.codepage);
  text(escIRequest(65), script.escFirmware);
  text(escIRequest(67), script.escModel);
  if (script.jobEnd) emulator.answerRaw(id, gsiRequest(1), Bytes{*script.jobEnd});
}

size_t requestCount(const Emulator& emulator, bool hubMode, uint8_t id, const Bytes& request) {
  // An empty pattern would match without moving on, and the search below would not end.
  if (request.empty()) return 0;
  size_t count = 0;
  if (hubMode) {
    // Behind a hub a request counts when it opens a payload.
    for (const auto& p : emulator.payloads(id))
      if (p.data.size() >= request.size() && std::equal(request.begin(), request.end(), p.data.begin())) ++count;
    return count;
  }
  // The joined stream also finds a request split over two reads; matches do not overlap. Both ways
  // need the emulator's recording to be on.
  const Bytes all = emulator.receivedBytes();
  for (auto at = all.begin(); (at = std::search(at, all.end(), request.begin(), request.end())) != all.end();
       at += std::ptrdiff_t(request.size()))
    ++count;
  return count;
}

}  // namespace tarn::emu
