// Buffer mechanics shared by XStringW and XStringA: exact, byte-counted
// growth; a zero character always behind the text; every released buffer
// wiped. An empty string without buffer points at a shared zero character,
// which is never written or freed.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "Memory.h"

namespace tarn::core {

template <typename C>
C* emptyText() noexcept {
  static C zero[1] = {0};
  return zero;
}

template <typename C>
struct StringBuffer {
  C*& text;
  int32_t& length;    // bytes
  int32_t& capacity;  // bytes

  static constexpr int32_t kUnit = static_cast<int32_t>(sizeof(C));
  // Largest byte length we hold, leaving room for the terminator.
  static constexpr int32_t kMaxBytes = INT32_MAX / 2 - 16;

  bool ownsBuffer() const noexcept { return text != emptyText<C>(); }

  // Wipes the text and its terminator, frees it, leaves an empty string.
  void release() noexcept {
    if (ownsBuffer()) wipeAndFree(text, static_cast<size_t>(length) + kUnit);
    text = emptyText<C>();
    length = 0;
    capacity = 0;
  }

  // Fresh zeroed buffer with room for `bytes` plus the terminator; the old
  // text is released.
  bool init(int32_t bytes) {
    if (bytes <= 0) {
      release();
      return true;
    }
    if (bytes > kMaxBytes) return false;
    C* fresh = static_cast<C*>(allocZeroed(static_cast<size_t>(bytes) + kUnit));
    if (fresh == nullptr) return false;
    release();
    text = fresh;
    capacity = bytes;
    return true;
  }

  bool grow(int32_t n) {
    if (n <= 0) return true;
    if (static_cast<int64_t>(length) + n > kMaxBytes) return false;
    const int32_t needed = length + n;
    if (capacity >= needed) return true;
    // A fresh block each time: realloc may move the text and free the old
    // block without wiping it.
    C* fresh = static_cast<C*>(allocZeroed(static_cast<size_t>(needed) + kUnit));
    if (fresh == nullptr) return false;
    std::memcpy(fresh, text, static_cast<size_t>(length));
    const int32_t keep = length;
    release();
    text = fresh;
    length = keep;
    capacity = needed;
    return true;
  }

  void append(const void* data, int32_t n) {
    if (data == nullptr || n <= 0) return;
    n -= n % kUnit;  // whole characters only
    if (n == 0) return;
    const auto* src = static_cast<const char*>(data);
    const auto* begin = reinterpret_cast<const char*>(text);
    std::vector<char> copy;
    if (src >= begin && src < begin + capacity + kUnit) {
      // Appending from our own buffer, which growing may free.
      copy.assign(src, src + n);
      src = copy.data();
    }
    if (static_cast<int64_t>(length) + n > capacity) {
      if (!grow(n)) return;
      std::memcpy(reinterpret_cast<char*>(text) + length, src, static_cast<size_t>(n));
      length += n;
      capacity = length;
    } else {
      std::memcpy(reinterpret_cast<char*>(text) + length, src, static_cast<size_t>(n));
      length += n;
    }
    text[length / kUnit] = 0;
  }

  // Replaces the text by `n` bytes at `data` (which may lie in the own buffer).
  void assign(const void* data, int32_t n) {
    if (data == nullptr || n <= 0) {
      release();
      return;
    }
    n -= n % kUnit;
    if (n > kMaxBytes) return;
    C* fresh = static_cast<C*>(allocZeroed(static_cast<size_t>(n) + kUnit));
    if (fresh == nullptr) return;
    std::memcpy(fresh, data, static_cast<size_t>(n));
    release();
    text = fresh;
    length = n;
    capacity = n;
  }
};

template <typename C>
int32_t textLength(const C* text) noexcept {
  if (text == nullptr) return 0;
  int32_t n = 0;
  while (text[n] != 0 && n < INT32_MAX / 2 - 16) ++n;
  return n;
}

// Characters before the first zero among the first `count`.
template <typename C>
int32_t boundedLength(const C* text, int32_t count) noexcept {
  int32_t n = 0;
  while (n < count && text[n] != 0) ++n;
  return n;
}

}  // namespace tarn::core
