#include "tarn/hubframe/HubFrame.h"

#include <algorithm>
#include <cstring>

namespace tarn::hubframe {

Header header(uint8_t deviceId, uint16_t length) {
  return {kMagic[0],
          kMagic[1],
          kMagic[2],
          deviceId,
          static_cast<uint8_t>(length >> 8),
          static_cast<uint8_t>(length & 0xFF)};
}

PageCommand pageCommand(uint8_t command, uint8_t deviceId) {
  const Header head = header(kHubId, 2);
  PageCommand out{};
  std::copy(head.begin(), head.end(), out.begin());
  out[kHeaderSize] = command;
  out[kHeaderSize + 1] = deviceId;
  return out;
}

bool appendFrame(Bytes& out, uint8_t deviceId, ByteView payload) {
  if (payload.size() > kMaxPayload) return false;
  const Header head = header(deviceId, static_cast<uint16_t>(payload.size()));
  out.insert(out.end(), head.begin(), head.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return true;
}

void appendFrames(Bytes& out, uint8_t deviceId, ByteView payload) {
  for (size_t offset = 0; offset < payload.size();) {
    const size_t chunk = std::min(payload.size() - offset, kMaxPayload);
    appendFrame(out, deviceId, payload.subspan(offset, chunk));
    offset += chunk;
  }
}

std::optional<FrameHeader> readHeader(ByteView bytes) {
  if (bytes.size() < kHeaderSize || !std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) return std::nullopt;
  return FrameHeader{bytes[kIdOffset], static_cast<uint16_t>((bytes[kLengthOffset] << 8) | bytes[kLengthOffset + 1])};
}

size_t findMagic(ByteView bytes) {
  return static_cast<size_t>(std::search(bytes.begin(), bytes.end(), kMagic.begin(), kMagic.end()) - bytes.begin());
}

size_t findFrameStart(ByteView bytes) {
  for (size_t pos = 0; pos < bytes.size(); ++pos) {
    const size_t compared = std::min(kMagic.size(), bytes.size() - pos);
    if (std::memcmp(bytes.data() + pos, kMagic.data(), compared) == 0) return pos;
  }
  return bytes.size();
}

void Cutter::reset() {
  buffer_.clear();
  start_ = 0;
}

void Cutter::feed(const uint8_t* data, size_t length, const FrameSink& sink) {
  if (data != nullptr && length > 0) buffer_.insert(buffer_.end(), data, data + length);
  for (;;) {
    const ByteView have = ByteView(buffer_).subspan(start_);
    // A tail that may begin the magic is kept for the next piece.
    const size_t pos = findFrameStart(have);
    junk_ += pos;
    start_ += pos;
    const ByteView left = have.subspan(pos);
    const std::optional<FrameHeader> head = readHeader(left);
    if (!head || left.size() < kHeaderSize + head->length) break;
    start_ += kHeaderSize + head->length;
    sink(head->deviceId, left.data() + kHeaderSize, head->length);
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

}  // namespace tarn::hubframe
