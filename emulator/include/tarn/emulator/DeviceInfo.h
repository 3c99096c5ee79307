// Scripted answers of a peripheral to the device information requests:
// GS I n (1D 49 n) and ESC ( I n (1B 28 49 n) answered by "_", a text and
// 00; GS I 1, the end-of-job request, answered by one byte. Each answer goes
// out in one send: a hub frame for the device id in hub mode, the bare bytes
// in bypass mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "tarn/emulator/Emulator.h"

namespace tarn::emu {

struct DeviceInfoScript {
  // An absent text leaves that request unanswered.
  std::optional<std::string> firmware;     // GS I 65
  std::optional<std::string> model;        // GS I 67
  std::optional<std::string> codepage;     // GS I 69
  std::optional<std::string> escFirmware;  // ESC ( I 65
  std::optional<std::string> escModel;     // ESC ( I 67
  std::optional<uint8_t> jobEnd;           // GS I 1
};

Bytes gsiRequest(uint8_t n);   // 1D 49 n
Bytes escIRequest(uint8_t n);  // 1B 28 49 n

void scriptDeviceInfo(Emulator& emulator, uint8_t id, const DeviceInfoScript& script);

// How often `request` reached the device: hub payloads for `id` that start
// with it, or (bypass) its occurrences in the received byte stream.
size_t requestCount(const Emulator& emulator, bool hubMode, uint8_t id, const Bytes& request);

}  // namespace tarn::emu
