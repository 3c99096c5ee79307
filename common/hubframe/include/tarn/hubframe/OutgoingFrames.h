// Follows the hub frames a port writes, so that a write cut inside one is
// known, with the bytes that would finish it for the hub's reader. Both
// families' ports keep one per link.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tarn/hubframe/HubFrame.h"

namespace tarn::hubframe {

class OutgoingFrames {
 public:
  void reset() { have_ = 0; }

  // Takes bytes that went out on the link. Runs on every hub write: a body
  // is passed over in one step, a whole header is read in one, junk is
  // skipped to the next 'K'; only a header cut across feeds goes by the byte.
  void feed(const uint8_t* data, size_t size) {
    const uint8_t* p = data;
    const uint8_t* const end = data + size;
    // Locals: stores through `data` could alias the members otherwise.
    size_t have = have_;
    size_t left = left_;
    while (p < end) {
      if (have == kHeader) {
        const size_t take = std::min(left, size_t(end - p));
        left -= take;
        p += take;
        if (left == 0) have = 0;
      } else if (have == 0 && size_t(end - p) >= kHeader && p[0] == kMagic[0] && p[1] == kMagic[1] &&
                 p[2] == kMagic[2]) {
        left = size_t(p[kLength]) << 8 | p[kLength + 1];
        have = left == 0 ? 0 : kHeader;
        p += kHeader;
      } else if (have == 0 && *p != kMagic[0]) {
        const void* k = std::memchr(p, kMagic[0], size_t(end - p));
        p = k != nullptr ? static_cast<const uint8_t*>(k) : end;
      } else {
        have_ = have;
        takeHeaderByte(*p++);
        have = have_;
        left = left_;
      }
    }
    have_ = have;
    left_ = left;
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
