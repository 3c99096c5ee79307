// The graphics-block writer of the label command language.
#pragma once

#include <cstdint>

#include "tarn/core/CKVLDeviceLanguage.h"

class CLabelEmul : public CKVLDeviceLanguage {
 public:
  // Block headers; each returns the count of header bytes appended (10, 12,
  // 15). 16-bit fields carry the low 16 bits, the length the low 24; a
  // negative x or y is written as 0.
  int32_t AddLD_PrintImage(int32_t x, int32_t y, int32_t bytesPerRow, int32_t rows);
  int32_t AddLCRLE_PrintImage(int32_t x, int32_t y, int32_t bytesPerRow, int32_t rows);
  int32_t AddLCLzma_PrintImage(int32_t x, int32_t y, int32_t bytesPerRow, int32_t rows, int32_t length);
};
