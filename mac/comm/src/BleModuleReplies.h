#pragma once
// The Bluetooth module's answers to the port's timing and length queries, as
// they stand in the notifications gathered before an open completes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tarn::comm {

struct BleModuleReply {
  size_t at;      // where the value's first byte stands
  int64_t value;  // the pause in milliseconds, or the largest write in bytes
};

// The answer after the first timing query in the buffer (the query, then one
// byte); absent when there is none or it is not whole yet.
std::optional<BleModuleReply> bleTimingReply(const std::vector<uint8_t>& buffer);
// The answer after the first length query (the query, then two bytes, low
// byte first); absent when there is none or it is not whole yet.
std::optional<BleModuleReply> bleLengthReply(const std::vector<uint8_t>& buffer);

}  // namespace tarn::comm
