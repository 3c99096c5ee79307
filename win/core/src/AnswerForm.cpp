/*
 * Decides where a device's answer ends while its bytes arrive in pieces. A factory picks the rule:
 * a byte count, a line, a marker followed by text up to a zero byte, or no end at all. take() then
 * consumes from each chunk, carries its progress over to the next call and returns how many bytes
 * it used, so the rest can go to whatever follows. record() and fromRecord() turn rule and
 * progress into bytes and back, so a half-read answer can be picked up again.
 */
#include "tarn/core/AnswerForm.h"

#include <algorithm>

namespace tarn::exchange {

namespace {

constexpr uint8_t kCR = 0x0D;
constexpr uint8_t kLF = 0x0A;
constexpr uint8_t kRecordVersion = 1;

// The cap limits what is stored, not what is consumed: take() still counts bytes beyond it and so
// finds the answer's end.
void keepByte(std::vector<uint8_t>* keep, size_t cap, uint8_t b) {
  if (keep != nullptr && keep->size() < cap) keep->push_back(b);
}

}  // namespace

AnswerForm AnswerForm::count(size_t n, bool wholeReads) {
  AnswerForm form;
  form.kind_ = Kind::Count;
  form.left_ = uint32_t(std::min<size_t>(n, UINT32_MAX));
  // An answer of no bytes is whole from the start, and take() then uses nothing.
  form.whole_ = n == 0;
  form.wholeReads_ = wholeReads;
  return form;
}

AnswerForm AnswerForm::line() {
  AnswerForm form;
  form.kind_ = Kind::Line;
  return form;
}

AnswerForm AnswerForm::zeroEnded(const uint8_t* marker, size_t markerLength) {
  AnswerForm form;
  form.kind_ = Kind::Zero;
  if (marker == nullptr) markerLength = 0;
  form.markerLength_ = uint8_t(std::min(markerLength, kMaxMarker));
  std::copy_n(marker, form.markerLength_, form.marker_);
  return form;
}

AnswerForm AnswerForm::open() { return AnswerForm(); }

size_t AnswerForm::take(const uint8_t* data, size_t size, std::vector<uint8_t>* keep, size_t cap, size_t* before) {
  if (before != nullptr) *before = 0;
  if (data == nullptr || size == 0) return 0;
  if (whole_) return 0;
  switch (kind_) {
    case Kind::Count: {
      begun_ = true;
      size_t n = std::min<size_t>(size, left_);
      left_ -= uint32_t(n);
      whole_ = left_ == 0;
      // With wholeReads_ the chunk that completes the count is taken entirely: 3 bytes left and a
      // chunk of 8 gives 8, not 3.
      if (whole_ && wholeReads_) n = size;
      for (size_t i = 0; i < n; ++i) keepByte(keep, cap, data[i]);
      return n;
    }
    case Kind::Line:
      for (size_t i = 0; i < size; ++i) {
        // LFs ahead of the line's first byte are used up but not kept.
        if (!begun_ && data[i] == kLF) continue;
        begun_ = true;
        if (afterCR_) {
          // The line ended at its CR; only an LF right behind it is its.
          whole_ = true;
          afterCR_ = false;
          if (data[i] != kLF) return i;
          keepByte(keep, cap, data[i]);
          return i + 1;
        }
        keepByte(keep, cap, data[i]);
        // A CR at the end of a chunk leaves the line open, since its LF may come in the next one.
        // After "OK\r", a chunk starting with LF uses 1 byte more; one starting with "X" uses 0
        // and leaves the X.
        afterCR_ = data[i] == kCR;
      }
      return size;
    case Kind::Zero:
      for (size_t i = 0; i < size; ++i) {
        const uint8_t b = data[i];
        // With marker 5F, the chunk 00 41 5F 42 00 sets *before to 2, keeps 5F 42 00 and returns
        // 5. The first zero does not end the answer because the marker had not come yet.
        if (matched_ < markerLength_) {
          // Bytes before the marker's next byte are no part of the answer.
          if (b == marker_[matched_]) {
            ++matched_;
            begun_ = true;
            keepByte(keep, cap, b);
          } else if (!begun_ && before != nullptr) {
            *before = i + 1;
          }
          continue;
        }
        begun_ = true;
        // This push ignores the cap, so keep can reach cap + 1 bytes; CPortCommon::Query passes
        // outSize - 1 to leave room for it.
        if (b == 0) {
          // The closing zero is always kept: the reply parsers look for it.
          if (keep != nullptr) keep->push_back(0);
          whole_ = true;
          return i + 1;
        }
        keepByte(keep, cap, b);
      }
      return size;
    case Kind::Open:
      begun_ = true;
      for (size_t i = 0; i < size; ++i) keepByte(keep, cap, data[i]);
      return size;
  }
  return 0;
}

// Nine fixed bytes, left_ in bytes 3 to 6 with the highest first, then the marker: a one-byte
// marker makes a record of 10. A change of layout needs a new kRecordVersion and the same change
// in fromRecord().
std::vector<uint8_t> AnswerForm::record() const {
  std::vector<uint8_t> r{kRecordVersion,
                         uint8_t(kind_),
                         uint8_t((whole_ ? 1 : 0) | (begun_ ? 2 : 0) | (wholeReads_ ? 4 : 0) | (afterCR_ ? 8 : 0)),
                         uint8_t(left_ >> 24),
                         uint8_t(left_ >> 16),
                         uint8_t(left_ >> 8),
                         uint8_t(left_),
                         markerLength_,
                         matched_};
  for (size_t i = 0; i < markerLength_ && i < kMaxMarker; ++i) r.push_back(marker_[i]);
  return r;
}

std::optional<AnswerForm> AnswerForm::fromRecord(const uint8_t* data, size_t size) {
  if (data == nullptr || size < 9 || data[0] != kRecordVersion) return std::nullopt;
  const uint8_t kind = data[1];
  if (kind < uint8_t(Kind::Count) || kind > uint8_t(Kind::Open)) return std::nullopt;
  const size_t markerLength = data[7];
  // The size must fit exactly, and matched_ may not pass the marker's length, because take() uses
  // it as an index into marker_.
  if (markerLength > kMaxMarker || size != 9 + markerLength || data[8] > markerLength) return std::nullopt;
  AnswerForm form;
  form.kind_ = Kind(kind);
  form.whole_ = (data[2] & 1) != 0;
  form.begun_ = (data[2] & 2) != 0;
  form.wholeReads_ = (data[2] & 4) != 0;
  form.afterCR_ = (data[2] & 8) != 0;
  form.left_ = uint32_t(data[3]) << 24 | uint32_t(data[4]) << 16 | uint32_t(data[5]) << 8 | data[6];
  form.markerLength_ = uint8_t(markerLength);
  form.matched_ = data[8];
  std::copy_n(data + 9, markerLength, form.marker_);
  return form;
}

}  // namespace tarn::exchange
