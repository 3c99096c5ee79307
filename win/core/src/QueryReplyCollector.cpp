/*
 * Works byte by byte as a small state machine: first the header is matched, then the reply is
 * copied up to its zero, with the header's own bytes kept in front of it.
 */
#include "QueryReplyCollector.h"

QueryReplyCollector::QueryReplyCollector(const uint8_t* header, int32_t headerLength, uint8_t* out, size_t outSize)
    : header_(header),
      headerLength_(headerLength),
      out_(out),
      outSize_(outSize),
      found_(header == nullptr || headerLength <= 0) {}

bool QueryReplyCollector::take(uint8_t b) {
  // No room even for the closing zero: nothing can be collected.
  if (out_ == nullptr || outSize_ == 0) return true;
  if (!found_) {
    if (b == header_[matched_]) {
      if (stored_ < outSize_ - 1) out_[stored_++] = b;
      if (++matched_ == headerLength_) found_ = true;
    }
    return false;
  }
  if (b == 0) {
    // Needs no room check: the other stores stop at outSize_ - 1.
    out_[stored_++] = 0;
    return true;
  }
  if (stored_ < outSize_ - 1) out_[stored_++] = b;
  return false;
}
