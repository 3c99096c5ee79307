/*
 * Cuts a byte stream into firmware units and notes when their bytes arrived. feed finds the
 * signature, even when it is split across calls, and passes the bytes from there on to take, which
 * fills the open unit or opens the next one. At the fifteenth byte headerDone works out the unit's
 * total size.
 */
#include "FirmwareReceiver.h"

#include <algorithm>

namespace tarn::emu::detail {

namespace {

constexpr uint8_t kSignature[4] = {0x1B, 0x23, 0x6D, 0x00};
constexpr size_t kHeader = 15;
constexpr size_t kTrailer = 47;

}  // namespace

void FirmwareReceiver::reset() { *this = FirmwareReceiver(layout_); }

size_t FirmwareReceiver::feed(const uint8_t* data, size_t size, int64_t nowMs, uint64_t limit) {
  size_t i = 0;
  size_t taken = 0;
  if (!started_) {
    // Look for the signature across feeds.
    std::vector<uint8_t> window = lookBehind_;
    window.insert(window.end(), data, data + size);
    auto at = std::search(window.begin(), window.end(), kSignature, kSignature + 4);
    if (at == window.end()) {
      // Three bytes are the most that an unfinished four-byte signature can have delivered so far.
      const size_t keep = std::min<size_t>(3, window.size());
      lookBehind_.assign(window.end() - static_cast<std::ptrdiff_t>(keep), window.end());
      return size;
    }
    started_ = true;
    // Signature bytes held from earlier feeds come first.
    const size_t start = static_cast<size_t>(at - window.begin());
    for (size_t k = start; k < lookBehind_.size(); ++k, ++taken, ++bytes_) take(lookBehind_[k], nowMs);
    // Turns the window index into an index of data. With 3 held bytes, a match at 1 gives 0 and a
    // match at 5 gives 2.
    i = start >= lookBehind_.size() ? start - lookBehind_.size() : 0;
    lookBehind_.clear();
  }
  for (; i < size && bytes_ < limit; ++i, ++taken, ++bytes_) take(data[i], nowMs);
  if (taken > 0) {
    if (!bursts_.empty() && bursts_.back().atMs == nowMs)
      bursts_.back().size += taken;
    else
      bursts_.push_back({nowMs, taken});
  }
  return i;
}

void FirmwareReceiver::take(uint8_t byte, int64_t nowMs) {
  if (!open_) {
    FirmwareSection s;
    s.firstMs = nowMs;
    s.pauseBeforeMs = sections_.empty() ? 0 : nowMs - lastByteMs_;
    sections_.push_back(std::move(s));
    open_ = true;
    want_ = kHeader;
  }
  FirmwareSection& s = sections_.back();
  s.bytes.push_back(byte);
  s.lastMs = nowMs;
  lastByteMs_ = nowMs;
  // Must run before the comparison below, because it sets want_; a unit of length 0 is then
  // complete at its header.
  if (s.bytes.size() == kHeader) headerDone();
  if (s.bytes.size() == want_) {
    s.complete = true;
    open_ = false;
  }
}

void FirmwareReceiver::headerDone() {
  FirmwareSection& s = sections_.back();
  const uint8_t* h = s.bytes.data();
  s.flag = h[4];
  s.length = uint32_t(h[5]) << 24 | uint32_t(h[6]) << 16 | uint32_t(h[7]) << 8 | h[8];
  s.kind = h[13];
  s.subKind = h[14];
  want_ = kHeader + s.length;
  if (layout_ != FirmwareLayout::Sectioned) return;
  int slot = -1;
  if (s.kind == 0x20 && s.subKind == 0x00)
    slot = 0;
  else if (s.kind == 0x30 && s.subKind == 0x01)
    slot = 1;
  else if (s.kind == 0x30 && s.subKind == 0x02)
    slot = 2;
  else if (s.kind >= 0x40 && s.kind <= 0x4F)
    slot = 3;
  else if (s.kind >= 0x50 && s.kind <= 0x5F) {
    // A flag other than 0xFF starts the next group, up to four, so groups use slots 4 to 7.
    if (s.flag != 0xFF && groups_ < 4) ++groups_;
    if (groups_ > 0) slot = 3 + int(groups_);
  }
  if (slot < 0) return;
  // A second unit for a filled slot is taken as a 47-byte trailer, whatever length its header
  // gives.
  if (slotFilled_[size_t(slot)]) {
    s.trailer = true;
    want_ = kTrailer;
  } else {
    slotFilled_[size_t(slot)] = true;
  }
}

}  // namespace tarn::emu::detail
