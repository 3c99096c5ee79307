#pragma once
// Packs the image pipeline's monochrome bitmap into what the devices take:
// row and column rasters, impact-printer bands, monochrome PCX files, and the
// row raster as hexadecimal text or a PNG file as Base64 text.
//
// Every result is nothing when the picture cannot be converted: no picture,
// one that cannot be drawn at the size, a dither type that does not exist, or
// an orientation outside 0 to 7; callers report that instead of sending a
// raster shorter than its announced size.

#include <cstdint>
#include <optional>
#include <vector>

#include "Picture.h"

#pragma GCC visibility push(default)

namespace tarn {

class KvlImageUtil {
 public:
  using Result = std::optional<std::vector<uint8_t>>;

  // The width forms take the height from the picture's aspect ratio,
  // ceil(picture height x (width / picture width)), and orientation 0.

  // One bit a pixel, rows of ceil(row length / 8) bytes, first pixel in the
  // most significant bit, 1 black.
  Result getPrintImageData(const platform::PictureRef& image, int64_t width, uint64_t threshold, int64_t brightness,
                           uint64_t ditherType) const;
  Result getPrintImageData(const platform::PictureRef& image, double width, double height, uint64_t threshold,
                           int64_t brightness, uint64_t ditherType, int64_t orientation = 0) const;

  // Columns from the left, ceil(height / 8) bytes each, top pixel in the most
  // significant bit, padded with blank columns to a multiple of eight.
  Result getNVimageData(const platform::PictureRef& image, int64_t width, uint64_t threshold, int64_t brightness,
                        uint64_t ditherType) const;
  Result getNVimageData(const platform::PictureRef& image, double width, double height, uint64_t threshold,
                        int64_t brightness, uint64_t ditherType) const;

  // ESC * bands of eight rows at half the requested height.
  Result getDotPrintImageData(const platform::PictureRef& image, int64_t width, uint64_t threshold, int64_t brightness,
                              uint64_t ditherType) const;
  Result getDotPrintImageData(const platform::PictureRef& image, double width, double height, uint64_t threshold,
                              int64_t brightness, uint64_t ditherType) const;

  // A one-plane, one-bit, run-length PCX file (palette 0 black, 1 white).
  Result getMonoChromePcxWithImage(const platform::PictureRef& image, double width, double height, uint64_t threshold,
                                   int64_t brightness, int64_t orientation, uint64_t ditherType) const;

  // The row raster as upper-case hexadecimal ASCII.
  Result getConvertedBmp2AsciiWithImage(const platform::PictureRef& image, int64_t width, uint64_t threshold,
                                        int64_t brightness, uint64_t ditherType) const;
  Result getConvertedBmp2AsciiWithImage(const platform::PictureRef& image, double width, double height,
                                        uint64_t threshold, int64_t brightness, uint64_t ditherType,
                                        int64_t orientation = 0) const;

  // A one-bit gray PNG file as Base64 ASCII. When given, `pngFileSize` gets
  // the file's length and `bytesPerLine` the packed row length (unless 0).
  Result getConvertedPngBase64WithImage(const platform::PictureRef& image, double width, double height,
                                        uint64_t threshold, int64_t brightness, uint64_t ditherType,
                                        int64_t orientation, int64_t* pngFileSize, int64_t* bytesPerLine) const;
};

}  // namespace tarn

#pragma GCC visibility pop
