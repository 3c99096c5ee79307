#include "tarn/hubframe/HubFrame.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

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
  Bytes().swap(buffer_);
  start_ = 0;
  skip_ = 0;
}

size_t Cutter::cut(ByteView bytes, const FrameSink& sink, bool fresh) {
  size_t at = 0;
  for (;;) {
    const ByteView have = bytes.subspan(at);
    // A tail that may begin the magic is kept for the next piece.
    const size_t pos = findFrameStart(have);
    if (pos > 0 && watch_ != nullptr) watch_->skipped(have, pos, fresh && at == 0);
    junk_ += pos;
    at += pos;
    const ByteView left = have.subspan(pos);
    const std::optional<FrameHeader> head = readHeader(left);
    if (head && left.size() < kHeaderSize + head->length && watch_ != nullptr)
      watch_->waiting(left.size(), kHeaderSize + head->length);
    if (!head || left.size() < kHeaderSize + head->length) return at;
    at += kHeaderSize + head->length;
    sink(head->deviceId, left.data() + kHeaderSize, head->length);
  }
}

void Cutter::feed(const uint8_t* data, size_t length, const FrameSink& sink, Watch* watch) {
  struct Watching {
    Watch*& slot;
    Watch* outer;
    ~Watching() { slot = outer; }
  } watching{watch_, std::exchange(watch_, watch)};
  feedPiece(data, length, sink);
}

void Cutter::feedPiece(const uint8_t* data, size_t length, const FrameSink& sink) {
  if (data == nullptr) length = 0;
  // The rest of a frame that could not be held goes unread.
  const size_t skipped = std::min(skip_, length);
  skip_ -= skipped;
  lost_ += skipped;
  ByteView more(data + skipped, length - skipped);
  if (more.empty() && held() == 0) return;
  if (held() == 0) {
    // Nothing held: whole frames are cut from the piece itself, only its tail is kept.
    buffer_.clear();
    start_ = 0;
    const ByteView tail = more.subspan(cut(more, sink, true));
    if (!tail.empty()) hold(tail, sink);
    return;
  }
  try {
    buffer_.insert(buffer_.end(), more.begin(), more.end());
  } catch (const std::bad_alloc&) {
    dropUnheld(more, sink);
    return;
  }
  start_ += cut(ByteView(buffer_).subspan(start_), sink, false);
  // Compact once the consumed part dominates, so the buffer stays small.
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ > 4096 && start_ * 2 > buffer_.size()) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
}

void Cutter::hold(ByteView tail, const FrameSink& sink) {
  try {
    buffer_.assign(tail.begin(), tail.end());
    start_ = 0;
  } catch (const std::bad_alloc&) {
    buffer_.clear();
    start_ = 0;
    dropUnheld(tail, sink);
  }
}

void Cutter::dropUnheld(ByteView more, const FrameSink& sink) {
  // The frame being gathered is dropped whole: what is held, and as much of
  // `more` (and of the pieces to come) as its header announces. Without a
  // whole header the held bytes go, and the next frame start is looked for.
  Header head{};
  const ByteView have = ByteView(buffer_).subspan(start_);
  const size_t fromHave = std::min(have.size(), head.size());
  std::copy_n(have.begin(), fromHave, head.begin());
  const size_t fromMore = std::min(more.size(), head.size() - fromHave);
  std::copy_n(more.begin(), fromMore, head.begin() + static_cast<std::ptrdiff_t>(fromHave));
  const std::optional<FrameHeader> frame = readHeader(ByteView(head).first(fromHave + fromMore));
  size_t rest = 0;  // bytes of `more` that belong to the dropped frame
  if (frame) {
    rest = kHeaderSize + frame->length - have.size();
  } else if (have.empty()) {
    rest = more.size();  // the start of a header that could not be kept
  }
  lost_ += have.size();
  Bytes().swap(buffer_);
  start_ = 0;
  if (rest >= more.size()) {
    skip_ = rest - more.size();
    lost_ += more.size();
    return;
  }
  lost_ += rest;
  const ByteView after = more.subspan(rest);
  feedPiece(after.data(), after.size(), sink);
}

}  // namespace tarn::hubframe
