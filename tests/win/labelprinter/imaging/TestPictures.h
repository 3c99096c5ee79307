// Pictures for the label image tests: the fixture files and in-memory PGM.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testpic {

constexpr int kW = 37, kH = 23;  // size of the fixture pictures

// The pixel formulas of fixtures/make_fixtures.py.
inline uint8_t grey(int x, int y) { return static_cast<uint8_t>((x * 29 + y * 53) % 256); }
inline uint8_t red(int x, int) { return static_cast<uint8_t>((x * 29) % 256); }
inline uint8_t green(int, int y) { return static_cast<uint8_t>((y * 53) % 256); }
inline uint8_t blue(int x, int y) { return static_cast<uint8_t>((x * y * 7) % 256); }

inline std::string fixture(const std::string& name) { return std::string(TARN_IMAGE_FIXTURES) + "/" + name; }

inline std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A binary PGM (P5) of the given grey levels, rows top first.
inline std::vector<uint8_t> pgm(int w, int h, const std::vector<uint8_t>& levels) {
  const std::string head = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  std::vector<uint8_t> out(head.begin(), head.end());
  out.insert(out.end(), levels.begin(), levels.end());
  return out;
}

// Left-to-right ramp 0..255 repeated on every row.
inline std::vector<uint8_t> ramp(int w, int h) {
  std::vector<uint8_t> v(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) v[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(x * 256 / w);
  return v;
}

}  // namespace testpic
