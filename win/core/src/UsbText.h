// Small text helpers of the USB enumeration: ids and paths compare ignoring
// the case of A-Z only.
#pragma once

#include <string>

#include "tarn/core/XStringW.h"

namespace tarn::usb {

inline std::u16string text(const XStringW& s) {
  return std::u16string(s.GetText(), static_cast<size_t>(s.GetLength()));
}

inline char16_t lowerAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

inline std::u16string lowered(std::u16string s) {
  for (char16_t& c : s) c = lowerAscii(c);
  return s;
}

inline bool equalsIgnoringAsciiCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

}  // namespace tarn::usb
