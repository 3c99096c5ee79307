#include "HubFrameCutter.h"

#include <algorithm>
#include <cstring>

namespace kvl {

namespace {
constexpr uint8_t kMagic[3] = {0x4B, 0x56, 0x4C};
constexpr size_t kHeader = 6;
}  // namespace

void HubFrameCutter::reset() {
    buffer_.clear();
    start_ = 0;
}

void HubFrameCutter::feed(const uint8_t* data, size_t length, const FrameSink& sink) {
    if (length > 0) {
        buffer_.insert(buffer_.end(), data, data + length);
    }
    for (;;) {
        const uint8_t* base = buffer_.data() + start_;
        const size_t have = buffer_.size() - start_;
        // Find the magic; a tail that may be its beginning is kept for the next chunk.
        size_t pos = 0;
        while (pos < have) {
            const size_t cmp = std::min<size_t>(3, have - pos);
            if (std::memcmp(base + pos, kMagic, cmp) == 0) {
                break;
            }
            ++pos;
        }
        junk_ += pos;
        start_ += pos;
        base += pos;
        const size_t left = have - pos;
        if (left < kHeader) {
            break;
        }
        const size_t payload = (size_t(base[4]) << 8) | base[5];
        if (left < kHeader + payload) {
            break;
        }
        start_ += kHeader + payload;
        sink(base[3], base + kHeader, payload);
    }
    // Compact once the consumed part dominates, so the buffer stays small.
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    } else if (start_ > 4096 && start_ * 2 > buffer_.size()) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
}

}  // namespace kvl
