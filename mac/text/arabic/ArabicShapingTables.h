// Letter forms of the Arabic reshaper (generated, see tools/gen_bidi_tables.py).
#pragma once

#include <cstddef>

namespace tarn::arabic_tables {

constexpr size_t kLetterCount = 43;
constexpr char16_t kNoForm = 0xFFFE;

extern const char16_t kCharsMap[kLetterCount][5];

}  // namespace tarn::arabic_tables
