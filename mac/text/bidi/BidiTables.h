// Fixed Unicode data of the bidi algorithm (generated, see tools/gen_bidi_tables.py).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarn::bidi_tables {

struct BracketEntry {
  char16_t ch;
  char16_t pair;
  uint8_t type;  // 1 opening, 2 closing
};

struct MirrorEntry {
  char16_t ch;
  char16_t mirror;
};

constexpr size_t kBracketCount = 120;
constexpr size_t kMirrorCount = 420;

extern const uint8_t kClassMap[65536];
extern const BracketEntry kBrackets[kBracketCount];  // sorted by ch
extern const MirrorEntry kMirrors[kMirrorCount];     // sorted by ch

}  // namespace tarn::bidi_tables
