// Headers of the label printer's graphics blocks, shared by both label
// builders: the command letters, then x, y, bytes per row and rows as 16-bit
// little-endian numbers, and for LCL the data length in 24 bits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarn::labelcommand {

enum class GraphicsBlock { LD, LCR, LCL };

inline constexpr size_t kMaxBlockHeader = 15;

// Writes the header into `out` (kMaxBlockHeader bytes of room) and returns its
// length: 10 (LD), 12 (LCR) or 15 (LCL).
inline size_t writeBlockHeader(GraphicsBlock kind, uint16_t x, uint16_t y, uint16_t bytesPerRow, uint16_t rows,
                               uint32_t length, uint8_t* out) {
  size_t n = 0;
  auto put16 = [&](uint16_t v) {
    out[n++] = static_cast<uint8_t>(v & 0xFF);
    out[n++] = static_cast<uint8_t>(v >> 8);
  };
  out[n++] = 'L';
  switch (kind) {
    case GraphicsBlock::LD: out[n++] = 'D'; break;
    case GraphicsBlock::LCR:
      out[n++] = 'C';
      out[n++] = 'R';
      out[n++] = 0;
      break;
    case GraphicsBlock::LCL:
      out[n++] = 'C';
      out[n++] = 'L';
      out[n++] = 0;
      break;
  }
  put16(x);
  put16(y);
  put16(bytesPerRow);
  put16(rows);
  if (kind == GraphicsBlock::LCL) {
    out[n++] = static_cast<uint8_t>(length & 0xFF);
    out[n++] = static_cast<uint8_t>((length >> 8) & 0xFF);
    out[n++] = static_cast<uint8_t>((length >> 16) & 0xFF);
  }
  return n;
}

}  // namespace tarn::labelcommand
