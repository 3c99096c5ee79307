#pragma once
// Floyd-Steinberg over 8-bit gray levels, rows top to bottom, pixels left to
// right (no serpentine scan). A level at or above the cut becomes white
// (255), any other black (0); the error e = old - new goes to the right (7),
// below left (3), below (5) and below right (1), each share e * w / 16
// truncated toward zero and added to its neighbour's level with a clamp to
// 0..255 at each addition. Shares that fall outside the picture are dropped.
// Finished pixels are written as the caller's white and black bytes.

#include <cstddef>
#include <cstdint>

namespace tarn::dither {

class FloydSteinberg {
 public:
  FloydSteinberg(int cut, uint8_t whiteByte, uint8_t blackByte);

  // Dithers `count` rows of `width` levels from `top`. With `rowBelow` the
  // row after them is the picture's next row: it receives the last row's
  // shares and stays levels, so that a picture can go through a few rows at
  // a time; without, the last row is the picture's last.
  void rows(uint8_t* top, uint64_t width, uint64_t count, bool rowBelow) const;

  // Per level before its clamp (offset 128): one word with the three shares
  // for the row below (16 bits each, below left lowest) and the byte written
  // (top byte), so that a pixel takes one load for them; the right share
  // alone (the one load on the chain along a row); the byte written alone;
  // and the clamp.
  static constexpr ptrdiff_t kOffset = 128;
  struct Tables {
    uint64_t shares[512];
    int16_t right[512];
    uint8_t quantised[512];
    uint8_t clamp[512];
  };

 private:
  Tables t_;
};

}  // namespace tarn::dither
