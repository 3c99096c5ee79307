// Receipt printer picture frames built by hand from their wire layouts.
#pragma once

#include "LoopbackPeer.h"

namespace tarn::emu::test {

// Bit by bit, as the layout describes it (polynomial 07, MSB first).
inline uint8_t crc8(const Bytes& b) {
  unsigned crc = 0;
  for (uint8_t byte : b)
    for (int bit = 7; bit >= 0; --bit) {
      bool top = ((crc >> 7) ^ (byte >> bit)) & 1;
      crc = ((crc << 1) & 0xFF) ^ (top ? 0x07 : 0);
    }
  return uint8_t(crc);
}

inline Bytes withCrc(Bytes f) {
  f.push_back(crc8(f));
  return f;
}

inline Bytes gsV0(int widthBytes, int lines, const Bytes& raster) {
  return bytes({0x1D, 0x76, 0x30, 0x00, widthBytes, 0, lines, 0}) + raster;
}

// 16 dots x 3 lines: 00 00 / FF 41 / 00 FF.
inline const Bytes kRleRaster = bytes({0x00, 0x00, 0xFF, 0x41, 0x00, 0xFF});
inline Bytes rleFrame(const Bytes& code, int widthDots = 16, int lines = 3) {
  return bytes({0x08, 0x43, 0x52, 0, 0, 0, 0, 0, widthDots & 0xFF, widthDots >> 8, lines, 0}) + code +
         bytes({0x08, 0x43, 0x52, 0xFF, 0x00});
}
inline const Bytes kRleCode = bytes({0x00, 0x02, 0xFF, 0x01, 0x41, 0x00, 0x01, 0xFF, 0x01});

inline Bytes lzmaFrame(const Bytes& stream) {
  size_t n = stream.size();
  return bytes({0x08, 0x43, 0x4C, 0, 0, int(n & 0xFF), int(n >> 8 & 0xFF), int(n >> 16)}) + stream +
         bytes({0x08, 0x43, 0x4C, 0xFF});
}

inline Bytes lz4Frame(const Bytes& block, int records) {
  int c = int(block.size());
  return withCrc(bytes({0x1D, 0x28, 0x7D, 0xFC, 0x01, c >> 8, c & 0xFF, records >> 8, records & 0xFF}) + block);
}
// Six records of one byte: FF five times (one literal record, then a match of
// 20 at offset 5), then 0F as the closing literals.
inline const Bytes kLz4Block = bytes({0x5F, 0x16, 0x01, 0xFF, 0x15, 0x01, 0x05, 0x00, 0x01,  //
                                      0x50, 0x16, 0x01, 0x0F, 0x15, 0x01});
inline const Bytes kLz4Raster = bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F});
// Literals only: whatever `raw` holds.
inline Bytes literalBlock(const Bytes& raw) {
  Bytes b{uint8_t(raw.size() < 15 ? raw.size() << 4 : 0xF0)};
  if (raw.size() >= 15) b.push_back(uint8_t(raw.size() - 15));  // under 270 bytes here
  return b + raw;
}

}  // namespace tarn::emu::test
