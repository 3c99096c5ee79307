#pragma once

#include <string>

#include "tarn/core/XStringA.h"
#include "tarn/core/XStringW.h"

// Test-side text conversions: ASCII only, which is all these tests use.
inline std::string narrow(const XStringW& text) {
  std::string out;
  for (int32_t i = 0; i < text.GetLength(); ++i) out.push_back(static_cast<char>(text.GetText()[i]));
  return out;
}

inline XStringW wide(const std::string& text) {
  std::u16string out;
  for (unsigned char c : text) out.push_back(c);
  return XStringW(out);
}
