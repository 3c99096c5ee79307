/*
 * A growing byte buffer in which device commands are put together. Append copies bytes behind
 * those already there and calls Grow when they do not fit; Alloc and Reset start over with an
 * empty block. Blocks being replaced go through wipeAndFree, so old contents do not linger in
 * freed memory.
 */
#include "tarn/core/CKVLQueue.h"

#include <cstring>
#include <new>

#include "Memory.h"

using tarn::core::allocZeroed;
using tarn::core::wipeAndFree;

namespace {
constexpr uint32_t kDefaultSize = 64;
}

CKVLQueue::CKVLQueue() : CKVLQueue(kDefaultSize) {}

CKVLQueue::CKVLQueue(uint32_t size) : data(nullptr), length(0), capacity(0) {
  data = static_cast<uint8_t*>(allocZeroed(size));
  if (data == nullptr) throw std::bad_alloc();
  capacity = size;
}

CKVLQueue::~CKVLQueue() {
  wipeAndFree(data, length);
  data = nullptr;
}

bool CKVLQueue::Grow(uint32_t n) {
  // Summed in 64 bits, so a total beyond 32 bits is refused instead of wrapping to a small block.
  const uint64_t needed = static_cast<uint64_t>(length) + n;
  if (needed > UINT32_MAX) return false;
  if (data == nullptr) return Alloc(static_cast<uint32_t>(needed));
  // Always a fresh block: realloc could move the bytes and free the old block
  // unwiped.
  auto* fresh = static_cast<uint8_t*>(allocZeroed(needed));
  if (fresh == nullptr) return false;
  std::memcpy(fresh, data, length);
  wipeAndFree(data, length);
  data = fresh;
  capacity = static_cast<uint32_t>(needed);
  return true;
}

// Takes the whole of n or nothing: 0 means the queue is unchanged.
uint32_t CKVLQueue::Append(const void* bytes, uint32_t n) {
  if (n == 0 || bytes == nullptr) return 0;
  if (static_cast<uint64_t>(length) + n > capacity) {
    if (!Grow(n)) return 0;
  }
  std::memcpy(data + length, bytes, n);
  length += n;
  return n;
}

bool CKVLQueue::Alloc(uint32_t n) {
  // The new block comes first, so a failed allocation leaves the old contents in place.
  auto* fresh = static_cast<uint8_t*>(allocZeroed(n));
  if (fresh == nullptr) return false;
  wipeAndFree(data, capacity);
  data = fresh;
  capacity = n;
  length = 0;
  return true;
}

bool CKVLQueue::Reset(uint32_t n) { return Alloc(n); }
