// A byte buffer that is zeroed before it is released, like every other
// buffer of the label pipeline.
#pragma once

#include <cstdint>
#include <vector>

#include "tarn/core/Wipe.h"

struct WipedBytes {
  explicit WipedBytes(size_t n = 0) : bytes(n, 0) {}
  ~WipedBytes() { wipeMemory(bytes.data(), bytes.size()); }
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;

  std::vector<uint8_t> bytes;
};
