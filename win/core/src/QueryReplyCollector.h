// Picks one query reply out of the bytes a device sends: the header's bytes
// in order (other bytes before and between them are skipped), then every
// byte up to and including a zero byte. At most outSize - 1 bytes before the
// zero are kept; the rest of an over-long reply is dropped.
#pragma once

#include <cstddef>
#include <cstdint>

class QueryReplyCollector {
 public:
  // A null header or a length of 0 or less takes the reply from the first byte.
  QueryReplyCollector(const uint8_t* header, int32_t headerLength, uint8_t* out, size_t outSize);

  // Takes the next byte; true once the closing zero is stored.
  bool take(uint8_t b);
  // Bytes kept, the closing zero included once it arrived.
  size_t stored() const { return stored_; }

 private:
  const uint8_t* header_;
  int32_t headerLength_;
  uint8_t* out_;
  size_t outSize_;
  bool found_;
  int32_t matched_ = 0;
  size_t stored_ = 0;
};
