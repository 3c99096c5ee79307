// The system ANSI code page of the C-export family: Windows-1252, converted
// through a built-in table. The five bytes that Windows-1252 leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the control characters of the same
// value and back, so every byte round-trips. A UTF-16 unit the code page
// cannot hold becomes '?'.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarn::platform {

char16_t ansiToUnit(unsigned char byte) noexcept;
// '?' when the unit has no byte.
unsigned char unitToAnsi(char16_t unit) noexcept;

// Both converters write at most `capacity` units/bytes and return the number
// the whole input needs (one output per input); with dst == nullptr they only
// count. No terminator is written.
size_t ansiToUtf16(const char* src, size_t count, char16_t* dst, size_t capacity) noexcept;
size_t utf16ToAnsi(const char16_t* src, size_t count, char* dst, size_t capacity) noexcept;

}  // namespace tarn::platform
