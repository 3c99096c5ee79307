// Follows the hub frames a port writes, so that a write cut inside one is
// known, with the bytes that would finish it for the hub's reader. Both
// families' ports keep one per link.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tarn/hubframe/HubFrame.h"

namespace tarn::hubframe {

class OutgoingFrames {
 public:
  void reset() { have_ = 0; }

  // Takes bytes that went out on the link.
  void feed(const uint8_t* data, size_t size) {
    size_t i = 0;
    while (i < size) {
      if (have_ < kHeader) {
        takeHeaderByte(data[i++]);
        continue;
      }
      const size_t take = std::min(left_, size - i);
      left_ -= take;
      i += take;
      if (left_ == 0) have_ = 0;
    }
  }

  // Past the magic: the device's reader waits for the rest of this frame.
  bool inside() const { return have_ >= kMagic.size(); }

  // The bytes that finish the frame in progress: `rest` (what was meant to
  // follow) as far as the frame goes, zeros where `rest` ends first.
  std::vector<uint8_t> finish(const uint8_t* rest, size_t size) const {
    OutgoingFrames t = *this;
    std::vector<uint8_t> out;
    size_t i = 0;
    while (t.inside()) {
      if (t.have_ < kHeader) {
        const uint8_t b = i < size ? rest[i++] : 0;
        out.push_back(b);
        t.takeHeaderByte(b);
        continue;
      }
      const size_t take = std::min(t.left_, size - i);
      out.insert(out.end(), rest + i, rest + i + take);
      out.insert(out.end(), t.left_ - take, 0);
      i += take;
      t.left_ = 0;
      t.have_ = 0;
    }
    return out;
  }

 private:
  static constexpr size_t kHeader = kHeaderSize;
  static constexpr size_t kLength = kLengthOffset;

  void takeHeaderByte(uint8_t b) {
    if (have_ < kMagic.size() && b != kMagic[have_]) {
      have_ = b == kMagic[0] ? 1 : 0;
      return;
    }
    header_[have_++] = b;
    if (have_ == kHeader) {
      left_ = size_t(header_[kLength]) << 8 | header_[kLength + 1];
      if (left_ == 0) have_ = 0;
    }
  }

  uint8_t header_[kHeader] = {};
  size_t have_ = 0;  // header bytes seen; kHeader while in the payload
  size_t left_ = 0;  // payload bytes still to come
};

}  // namespace tarn::hubframe
