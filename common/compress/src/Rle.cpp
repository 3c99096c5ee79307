/*
 * Copies bytes through unchanged except runs of 0x00 and 0xFF, which become the value and a length
 * of 1 to 255, so `out` may need twice `count`.
 */
#include "tarn/compress/Rle.h"

size_t kvlRleEncode(const uint8_t* bytes, size_t count, uint8_t* out) {
  uint8_t* o = out;
  size_t p = 0;
  while (p < count) {
    const uint8_t b = bytes[p];
    if (b != 0x00 && b != 0xFF) {
      *o++ = b;
      ++p;
      continue;
    }
    size_t k = 1;
    while (k < 255 && p + k < count && bytes[p + k] == b) ++k;
    *o++ = b;
    *o++ = static_cast<uint8_t>(k);
    p += k;
  }
  return static_cast<size_t>(o - out);
}
