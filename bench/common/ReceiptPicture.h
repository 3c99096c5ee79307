// A receipt-like picture for the benchmarks: lines of text-like marks on
// white, 24 dot lines of marks in every 40, a margin of 16 dots each side.
#pragma once

#include <cstdint>
#include <vector>

#include "Picture.h"

namespace tarn::bench {

inline platform::PictureRef receiptLikePicture(uint32_t width, uint32_t height, uint32_t seed) {
  std::vector<uint8_t> rgba(size_t{4} * width * height, 255);
  for (uint32_t y = 0; y < height; ++y) {
    if (y % 40 >= 24) continue;  // line spacing
    for (uint32_t x = 16; x < width - 16; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const bool glyph = ((x / 12) % 7 != 0) && (seed >> 29) < 3;
      if (glyph) {
        uint8_t* p = &rgba[4 * (size_t{y} * width + x)];
        p[0] = p[1] = p[2] = 0;
      }
    }
  }
  return platform::Picture::fromRgba(std::move(rgba), width, height);
}

}  // namespace tarn::bench
