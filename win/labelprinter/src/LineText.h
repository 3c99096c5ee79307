// Checks and pieces shared by the builder's command lines.
#pragma once

#include <cstdint>

#include <string_view>

#include "tarn/core/XStringW.h"
#include "tarn/labelcommand/LabelLine.h"

namespace tarn::labelprinter {

inline uint8_t lowByte(int32_t value) { return static_cast<uint8_t>(value & 0xFF); }

// A text holding CR or LF would end the command line early and let the rest
// of the text run as printer commands.
inline bool hasLineBreak(const char16_t* text) {
  return text != nullptr && labelcommand::breaksLine(std::u16string_view(text));
}

// A letter argument must not break the line (CR, LF) or cut it short (NUL).
inline bool isLineSafeLetter(int32_t value) {
  const uint8_t c = lowByte(value);
  return c != 0 && c != '\r' && c != '\n';
}

inline XStringW letterText(int32_t value) {
  const char16_t text[2] = {static_cast<char16_t>(lowByte(value)), 0};
  return XStringW(text);
}

}  // namespace tarn::labelprinter
