// Cuts a received byte stream into hub frames: "KVL", device id, big-endian
// 16-bit length, payload. Bytes before a "KVL" are junk and dropped; a frame
// split over several chunks is held until it is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kvl {

class HubFrameCutter {
public:
    using FrameSink = std::function<void(uint8_t id, const uint8_t* payload, size_t length)>;

    // Calls sink once per complete frame, in stream order.
    void feed(const uint8_t* data, size_t length, const FrameSink& sink);
    void reset();

    size_t held() const { return buffer_.size() - start_; }
    uint64_t junkBytes() const { return junk_; }

private:
    std::vector<uint8_t> buffer_;
    size_t start_ = 0;      // first unconsumed byte of buffer_
    uint64_t junk_ = 0;     // bytes dropped while looking for "KVL"
};

}  // namespace kvl
