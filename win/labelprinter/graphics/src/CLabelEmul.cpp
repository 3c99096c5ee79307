#include "tarn/labelgraphics/CLabelEmul.h"

#include "tarn/core/Trace.h"

namespace {

void put16(uint8_t* p, int32_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

// x, y, bytes per row and rows at `p`; the printer takes no negative origin.
void putPlacement(const char* function, uint8_t* p, int32_t x, int32_t y, int32_t bytesPerRow,
                  int32_t rows) {
  if (x < 0) {
    traceDetailFormat(function, __LINE__, u"change x %d -> 0", x);
    x = 0;
  }
  if (y < 0) {
    traceDetailFormat(function, __LINE__, u"change y %d -> 0", y);
    y = 0;
  }
  put16(p, x);
  put16(p + 2, y);
  put16(p + 4, bytesPerRow);
  put16(p + 6, rows);
}

}  // namespace

int32_t CLabelEmul::AddLD_PrintImage(int32_t x, int32_t y, int32_t bytesPerRow, int32_t rows) {
  uint8_t h[10] = {'L', 'D'};
  putPlacement("CLabelEmul::AddLD_PrintImage", h + 2, x, y, bytesPerRow, rows);
  return static_cast<int32_t>(command_.Append(h, sizeof h));
}

int32_t CLabelEmul::AddLCRLE_PrintImage(int32_t x, int32_t y, int32_t bytesPerRow,
                                        int32_t rows) {
  uint8_t h[12] = {'L', 'C', 'R', 0};
  putPlacement("CLabelEmul::AddLCRLE_PrintImage", h + 4, x, y, bytesPerRow, rows);
  return static_cast<int32_t>(command_.Append(h, sizeof h));
}

int32_t CLabelEmul::AddLCLzma_PrintImage(int32_t x, int32_t y, int32_t bytesPerRow, int32_t rows,
                                         int32_t length) {
  uint8_t h[15] = {'L', 'C', 'L', 0};
  putPlacement("CLabelEmul::AddLCLzma_PrintImage", h + 4, x, y, bytesPerRow, rows);
  h[12] = static_cast<uint8_t>(length & 0xFF);
  h[13] = static_cast<uint8_t>((length >> 8) & 0xFF);
  h[14] = static_cast<uint8_t>((length >> 16) & 0xFF);
  return static_cast<int32_t>(command_.Append(h, sizeof h));
}
