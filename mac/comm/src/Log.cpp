/*
 * Builds std::string text from printf-style arguments and turns bytes into two hex digits each,
 * high nibble first.
 */
#include "internal/Log.h"

#include <cstdio>

namespace tarn::comm {

std::string vformat(const char* format, va_list args) {
  // Measuring uses up a va_list, so the first pass runs on a copy and leaves `args` for the
  // second.
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) return {};
  // One extra char for vsnprintf's terminating NUL, trimmed off below.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(length));
  return text;
}

std::string hexText(std::span<const uint8_t> bytes, bool upper) {
  const char* const digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const uint8_t b : bytes) {
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 0x0F]);
  }
  return text;
}

std::string format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  return text;
}

}  // namespace tarn::comm
