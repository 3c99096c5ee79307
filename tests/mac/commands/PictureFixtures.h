#pragma once
// Pictures drawn from a rule, and the row raster they should give, packed by
// hand: the builders' image tests compare the two.

#include <cstdint>
#include <vector>

#include "Picture.h"

namespace tarn::testing {

// Black where on(x, y), white elsewhere.
template <typename F>
platform::PictureRef picture(uint32_t w, uint32_t h, F on) {
  std::vector<uint8_t> rgba;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t v = on(x, y) ? 0 : 255;
      rgba.insert(rgba.end(), {v, v, v, 255});
    }
  return platform::Picture::fromRgba(std::move(rgba), w, h);
}

inline platform::PictureRef black(uint32_t w, uint32_t h) {
  return picture(w, h, [](uint32_t, uint32_t) { return true; });
}

// One bit a dot, rows of whole bytes, first dot in the most significant bit.
template <typename F>
std::vector<uint8_t> rowRaster(uint32_t w, uint32_t h, F on) {
  const uint32_t b = (w + 7) / 8;
  std::vector<uint8_t> out(size_t{b} * h, 0);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      if (on(x, y)) out[y * b + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  return out;
}

}  // namespace tarn::testing
