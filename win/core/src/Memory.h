// Allocation helpers shared by the strings and the byte queue.
#pragma once

#include <cstddef>
#include <cstdlib>

#include "tarn/core/Wipe.h"

namespace tarn::core {

// Zero-filled block, or nullptr.
inline void* allocZeroed(size_t size) noexcept { return std::calloc(size == 0 ? 1 : size, 1); }

// Wipes `wipeSize` bytes of the block, then frees it.
inline void wipeAndFree(void* block, size_t wipeSize) noexcept {
  if (block == nullptr) return;
  wipeMemory(block, wipeSize);
  std::free(block);
}

}  // namespace tarn::core
