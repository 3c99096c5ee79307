// The hub's wire frame as the emulator speaks it: "KVL", id, 16-bit big-endian
// length, payload. Written for the emulator alone so that it checks the kit's
// own frame code instead of sharing its mistakes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace tarn::emu::detail {

using Bytes = std::vector<uint8_t>;

constexpr size_t kFrameHeader = 6;
constexpr size_t kMaxPayload = 0xFFFF;

// One frame; throws std::length_error past kMaxPayload.
Bytes encodeFrame(uint8_t id, const uint8_t* data, size_t size);
inline Bytes encodeFrame(uint8_t id, const Bytes& payload) { return encodeFrame(id, payload.data(), payload.size()); }

// Cuts a byte stream into frames. Bytes that cannot start a frame are dropped;
// an incomplete frame is held until the rest arrives.
class FrameReader {
 public:
  using Sink = std::function<void(uint8_t id, const uint8_t* payload, size_t size)>;

  // Returns the number of junk bytes dropped by this call.
  size_t feed(const uint8_t* data, size_t size, const Sink& sink);
  size_t pending() const { return buf_.size() - head_; }
  void reset();

 private:
  Bytes buf_;
  size_t head_ = 0;
};

}  // namespace tarn::emu::detail
