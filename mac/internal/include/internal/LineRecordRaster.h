#pragma once
// The receipt raster as the LZ4 frame carries it, made while the rows are
// packed: the frame writer then compresses strips where they lie.

#include <cstdint>
#include <optional>
#include <vector>

#include "Picture.h"

namespace tarn {

// getPrintImageData's rows (orientation 0) as line records, one a row:
// 16 B <the row's B bytes> 15 01, B = ceil(width / 8), B + 4 bytes a row.
// Nothing where getPrintImageData gives nothing, for an empty width or
// height, and for B over 255, which a count byte cannot hold.
std::optional<std::vector<uint8_t>> lineRecordRaster(const platform::PictureRef& image, double width, double height,
                                                     uint64_t threshold, int64_t brightness, uint64_t ditherType);

}  // namespace tarn
