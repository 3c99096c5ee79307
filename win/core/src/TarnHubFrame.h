// Hub frame: "KVL", the device id, a 16-bit big-endian payload length and the
// payload. Data for one peripheral travels between the hub's page start (70 d)
// and page finish (71 d) commands.
#pragma once

#include <cstdint>

#include "tarn/core/CKVLQueue.h"
#include "tarn/hubframe/HubFrame.h"

namespace tarn::hub {

constexpr uint32_t kHeaderSize = uint32_t(hubframe::kHeaderSize);
constexpr uint32_t kBracketedFraming = uint32_t(hubframe::kBracketedFraming);  // page start + header + page finish
constexpr uint8_t kPageStart = hubframe::kPageStart;
constexpr uint8_t kPageFinish = hubframe::kPageFinish;

// True for the ids whose data is bracketed: every peripheral, not the hub
// (0) nor the all-devices address (255).
constexpr bool isBracketed(int32_t deviceId) { return deviceId >= 1 && deviceId <= 254; }
constexpr uint32_t framingOf(int32_t deviceId) { return isBracketed(deviceId) ? kBracketedFraming : kHeaderSize; }

// Appends one frame; false when the payload is too long or memory fails.
bool appendFrame(CKVLQueue& out, uint8_t deviceId, const uint8_t* payload, uint32_t length);
// Appends the output unit of one chunk: bracketed for ids 1..254.
bool appendUnit(CKVLQueue& out, int32_t deviceId, const uint8_t* chunk, uint32_t length);

}  // namespace tarn::hub
