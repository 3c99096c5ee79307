// A picture joined to the graphics-block writer: LD (raw), LCR (run-length)
// and LCL (LZMA) blocks.
#pragma once

#include <cstdint>

#include "tarn/labelgraphics/CKVLImage.h"
#include "tarn/labelgraphics/CLabelEmul.h"

class CLabelImage : public CLabelEmul, public CKVLImage {
 public:
  // Prepare the picture (CKVLImage::Dither), choose the threshold, then add
  // the block. False when the picture is not valid or the compression failed;
  // the block buffer then holds nothing new.
  bool drawRaw(int32_t x, int32_t y, int32_t width, int32_t method, int32_t threshold);
  bool drawRle(int32_t x, int32_t y, int32_t width, int32_t method, int32_t threshold);
  bool drawLzma(int32_t x, int32_t y, int32_t width, int32_t method, int32_t threshold);

  // Pack and write one block into the block buffer. False, and nothing
  // appended, when the compression or the memory fails.
  bool addRawBlock(int32_t x, int32_t y, uint8_t threshold);
  bool addRleBlock(int32_t x, int32_t y, uint8_t threshold);
  bool addLzmaBlock(int32_t x, int32_t y, uint8_t threshold);

 private:
  bool prepare(int32_t width, int32_t method, int32_t threshold, uint8_t& used);
  void rollBack(uint32_t length);
};

class CLabelImageFacade : public CLabelImage {};
