// Comparisons of ids, device paths and model names ignore the case of A-Z
// only; every other unit compares exactly.
#pragma once

#include "tarn/core/XStringW.h"
#include "tarn/platform/asciicase.h"

using tarn::platform::asciiLower;

// The whole of `a` against the zero-terminated `b`.
inline bool asciiEqualsIgnoreCase(const XStringW& a, const char16_t* b) {
  const char16_t* p = a.GetText();
  const int32_t n = a.GetLength();
  for (int32_t i = 0; i < n; ++i, ++b) {
    if (*b == 0 || asciiLower(p[i]) != asciiLower(*b)) return false;
  }
  return *b == 0;
}
