// The picture operations of the label command builder, apart from the
// builder: the caller appends the block bytes to its command buffer and then
// its converted CR LF line end.
#pragma once

#include <cstdint>

#include "tarn/core/CKVLQueue.h"
#include "tarn/core/TarnControllerTypes.h"

namespace tarn::labelgraphics {

// Largest raster a block may carry.
constexpr int32_t kMaxRows = 65535;
constexpr int32_t kMaxBytesPerRow = 65535;
constexpr uint32_t kMaxRasterBytes = 64u << 20;

struct ImageRequest {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = -2;       // target width in dots, -2 for the picture's own
  int32_t threshold = -1;   // 0..255 (low byte used), -1 automatic
  int32_t method = -1;      // dithering 0..7 (above 7 as 7), -1 colour reduction
  int32_t compression = 0;  // 0 LD, 1 LCR, 2 LCL
};

// 0, or 1004 with an error trace line for an empty path or a width below 0
// other than -2 (a null path is only tested when `checkPath`).
int32_t checkImageParameters(const char16_t* path, int32_t width, bool checkPath = true);

// The graphics block of a picture file or of picture bytes, into `block`
// (replaced). 0 with the block, or with nothing for a compression other than
// 0, 1, 2; 1004 for bad arguments or a raster over 65535 rows, 65535 bytes per
// row or 64 MiB; 1003 (file) or 1004 (bytes) for a picture that does not
// load; 1000 when the compression fails. Nothing in `block` unless 0.
int32_t buildImageBlockFromFile(const char16_t* path, const ImageRequest& request, CKVLQueue& block);
int32_t buildImageBlockFromMemory(const uint8_t* bytes, uint32_t count, const ImageRequest& request, CKVLQueue& block);

}  // namespace tarn::labelgraphics
