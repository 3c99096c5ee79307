/*
 * Turns values and fields into the text and byte views that label lines are built from. The byte
 * view borrows the caller's memory, so the text must outlive a view made from it.
 */
#pragma once
// Small pieces of the label builder's lines.

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "tarn/labelcommand/LabelLine.h"

namespace tarn::label {

// printf into a std::string (the lines are short ASCII).
__attribute__((format(printf, 1, 2))) inline std::string format(const char* fmt, ...) {
  char small[256];
  va_list args;
  va_start(args, fmt);
  const int n = std::vsnprintf(small, sizeof small, fmt, args);
  va_end(args);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  // The first pass used up args, so the list is started again. The length n leaves out the closing
  // NUL: a text of 256 characters needs 257 bytes here and is cut back to 256 below.
  std::string out(static_cast<size_t>(n) + 1, '\0');
  va_start(args, fmt);
  std::vsnprintf(out.data(), out.size(), fmt, args);
  va_end(args);
  out.resize(static_cast<size_t>(n));
  return out;
}

inline bool isAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) > 0x7F) return false;
  }
  return true;
}

inline bool breaksLine(std::string_view field) { return labelcommand::breaksLine(field); }
inline bool breaksLine(std::span<const uint8_t> field) {
  return labelcommand::breaksLine(std::string_view(reinterpret_cast<const char*>(field.data()), field.size()));
}

inline std::span<const uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

inline const char* yn(bool flag) { return flag ? "Y" : "N"; }

}  // namespace tarn::label
