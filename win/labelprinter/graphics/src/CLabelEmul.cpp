/*
 * Writes the headers that open a graphics block into command_, the inherited command buffer. The
 * public methods differ in the block kind they pass to header(), which clamps the origin and
 * narrows the fields, and each returns the count Append gave, so the caller can compare it with
 * the header size it expects. The picture bytes are not written here: the caller appends them
 * directly after the header.
 */
#include "tarn/labelgraphics/CLabelEmul.h"

#include "tarn/core/Trace.h"
#include "tarn/labelcommand/GraphicsBlock.h"

using tarn::labelcommand::GraphicsBlock;

namespace {

// The printer takes no negative origin.
int32_t placement(const char* function, const char16_t* format, int32_t value) {
  if (value >= 0) return value;
  traceDetailFormat(function, __LINE__, format, value);
  return 0;
}

// Fields carry the low 16 bits (the length its low 24).
size_t header(const char* function, GraphicsBlock kind, int32_t x, int32_t y, int32_t bytesPerRow, int32_t rows,
              int32_t length, uint8_t* out) {
  x = placement(function, u"change x %d -> 0", x);
  y = placement(function, u"change y %d -> 0", y);
  // The casts drop high bits silently: an x of 70000 goes out as 4464. Row and byte counts
  // therefore have to be limited before this point, as buildBlock does.
  return tarn::labelcommand::writeBlockHeader(kind, static_cast<uint16_t>(x), static_cast<uint16_t>(y),
                                              static_cast<uint16_t>(bytesPerRow), static_cast<uint16_t>(rows),
                                              static_cast<uint32_t>(length), out);
}

}  // namespace

int32_t CLabelEmul::AddLD_PrintImage(int32_t x, int32_t y, int32_t bytesPerRow, int32_t rows) {
  uint8_t h[tarn::labelcommand::kMaxBlockHeader];
  const size_t n = header("CLabelEmul::AddLD_PrintImage", GraphicsBlock::LD, x, y, bytesPerRow, rows, 0, h);
  return static_cast<int32_t>(command_.Append(h, static_cast<uint32_t>(n)));
}

int32_t CLabelEmul::AddLCRLE_PrintImage(int32_t x, int32_t y, int32_t bytesPerRow, int32_t rows) {
  uint8_t h[tarn::labelcommand::kMaxBlockHeader];
  const size_t n = header("CLabelEmul::AddLCRLE_PrintImage", GraphicsBlock::LCR, x, y, bytesPerRow, rows, 0, h);
  return static_cast<int32_t>(command_.Append(h, static_cast<uint32_t>(n)));
}

int32_t CLabelEmul::AddLCLzma_PrintImage(int32_t x, int32_t y, int32_t bytesPerRow, int32_t rows, int32_t length) {
  uint8_t h[tarn::labelcommand::kMaxBlockHeader];
  // `length` is the packed size, so compression has to be finished before this header can be
  // written.
  const size_t n = header("CLabelEmul::AddLCLzma_PrintImage", GraphicsBlock::LCL, x, y, bytesPerRow, rows, length, h);
  return static_cast<int32_t>(command_.Append(h, static_cast<uint32_t>(n)));
}
