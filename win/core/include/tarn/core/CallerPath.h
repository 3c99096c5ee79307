// A file path the application gives as UTF-16, for the file system (UTF-8).
#pragma once

#include <string>
#include <string_view>

#include "tarn/platform/unicode.h"

namespace tarn::core {

// The path as UTF-8; false for null or for text that is not well-formed
// UTF-16 (a lone surrogate): no replacement character may stand in for what
// the caller wrote, or another file would be opened.
inline bool callerPath(const char16_t* text, std::string& utf8) {
  if (text == nullptr) return false;
  const std::u16string_view units(text);
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      ++i;
      continue;
    }
    if (u >= 0xD800 && u <= 0xDFFF) return false;
  }
  utf8 = tarn::platform::utf16ToUtf8(units);
  return true;
}

}  // namespace tarn::core
