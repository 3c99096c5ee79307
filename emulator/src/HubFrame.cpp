#include "HubFrame.h"

#include <algorithm>
#include <stdexcept>

namespace tarn::emu::detail {

namespace {
constexpr uint8_t kMagic[3] = {0x4B, 0x56, 0x4C};  // "KVL"
}

Bytes encodeFrame(uint8_t id, const uint8_t* data, size_t size) {
  if (size > kMaxPayload) throw std::length_error("hub frame payload above 65535 bytes");
  Bytes out;
  out.reserve(kFrameHeader + size);
  out.insert(out.end(), kMagic, kMagic + 3);
  out.push_back(id);
  out.push_back(static_cast<uint8_t>(size >> 8));
  out.push_back(static_cast<uint8_t>(size & 0xFF));
  if (size) out.insert(out.end(), data, data + size);
  return out;
}

size_t FrameReader::feed(const uint8_t* data, size_t size, const Sink& sink) {
  // Compact before growing, so a long stream does not keep consumed bytes.
  if (head_ > 0 && (head_ == buf_.size() || head_ >= 65536)) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  if (size) buf_.insert(buf_.end(), data, data + size);

  size_t junk = 0;
  while (head_ < buf_.size()) {
    auto begin = buf_.begin() + static_cast<std::ptrdiff_t>(head_);
    auto magic = std::search(begin, buf_.end(), kMagic, kMagic + 3);
    if (magic == buf_.end()) {
      // Keep a tail that may still become "KVL" with the next bytes.
      size_t avail = buf_.size() - head_;
      size_t keep = 0;
      if (avail >= 2 && buf_[buf_.size() - 2] == kMagic[0] && buf_.back() == kMagic[1])
        keep = 2;
      else if (buf_.back() == kMagic[0])
        keep = 1;
      junk += avail - keep;
      head_ = buf_.size() - keep;
      break;
    }
    size_t skipped = static_cast<size_t>(magic - begin);
    junk += skipped;
    head_ += skipped;
    size_t avail = buf_.size() - head_;
    if (avail < kFrameHeader) break;
    const uint8_t* h = buf_.data() + head_;
    size_t length = (size_t(h[4]) << 8) | h[5];
    if (avail < kFrameHeader + length) break;
    uint8_t id = h[3];
    head_ += kFrameHeader + length;
    // The sink may not touch this reader; the pointer stays valid for the call.
    sink(id, h + kFrameHeader, length);
  }
  if (head_ == buf_.size()) {
    buf_.clear();
    head_ = 0;
  }
  return junk;
}

void FrameReader::reset() {
  buf_.clear();
  head_ = 0;
}

}  // namespace tarn::emu::detail
