/*
 * Converts between single bytes and UTF-16 units one for one, so the number of inputs is also the
 * number of outputs. The two array converters loop over the two single-unit functions, which share
 * one table for 0x80 to 0x9F; outside that range byte and unit have equal values.
 */
#include "tarn/platform/ansi.h"

namespace tarn::platform {
namespace {

// 0x80..0x9F of Windows-1252; the undefined five map to themselves.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

char16_t ansiToUnit(unsigned char byte) noexcept {
  if (byte >= 0x80 && byte <= 0x9F) return kHigh[byte - 0x80];
  return byte;
}

unsigned char unitToAnsi(char16_t unit) noexcept {
  // Units 0x80 to 0x9F must not take this shortcut: 0x0080 is not in the table and becomes '?',
  // while 0x20AC is found at index 0 and gives byte 0x80.
  if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) return static_cast<unsigned char>(unit);
  for (unsigned i = 0; i < 32; ++i) {
    if (kHigh[i] == unit) return static_cast<unsigned char>(0x80 + i);
  }
  return '?';
}

size_t ansiToUtf16(const char* src, size_t count, char16_t* dst, size_t capacity) noexcept {
  if (src == nullptr) return 0;
  if (dst != nullptr) {
    for (size_t i = 0; i < count && i < capacity; ++i) dst[i] = ansiToUnit(static_cast<unsigned char>(src[i]));
  }
  // A result above `capacity` tells the caller that the output was cut.
  return count;
}

size_t utf16ToAnsi(const char16_t* src, size_t count, char* dst, size_t capacity) noexcept {
  if (src == nullptr) return 0;
  if (dst != nullptr) {
    for (size_t i = 0; i < count && i < capacity; ++i) dst[i] = static_cast<char>(unitToAnsi(src[i]));
  }
  return count;
}

}  // namespace tarn::platform
