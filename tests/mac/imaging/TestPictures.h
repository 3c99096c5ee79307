/*
 * Builds small in-memory pictures and fixture paths, so that tests can state exact pixel values.
 */
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Picture.h"

namespace testpic {

inline std::string fixture(const std::string& name) { return std::string(TARN_IMAGING_FIXTURES) + "/" + name; }

// An opaque grey picture, rows top first.
inline tarn::platform::PictureRef grey(uint32_t w, uint32_t h, const std::vector<uint8_t>& levels) {
  std::vector<uint8_t> rgba;
  // Full alpha keeps each level unchanged under premultiplication; 3 x 2 needs six levels, giving
  // 24 bytes.
  for (uint8_t v : levels) rgba.insert(rgba.end(), {v, v, v, 255});
  return tarn::platform::Picture::fromRgba(std::move(rgba), w, h);
}

// Joins the pixels in order, without checking that each has four bytes.
inline std::vector<uint8_t> rgbaOf(std::initializer_list<std::vector<uint8_t>> pixels) {
  std::vector<uint8_t> out;
  for (const auto& p : pixels) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace testpic
