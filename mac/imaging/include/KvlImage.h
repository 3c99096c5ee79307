#pragma once
// The image pipeline: a picture drawn to RGBA at a requested size, blended
// over white, brightened, turned gray, optionally dithered, cut into black and
// white, then turned or mirrored.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ErrorDiffusion.h"
#include "Picture.h"

#pragma GCC visibility push(default)

namespace tarn {

class KvlImage {
 public:
  // Size of the picture (truncated points), dither 1, gray type 7, threshold
  // 128, orientation 0, brightness 0, no antialiasing, interpolation 0.
  explicit KvlImage(platform::PictureRef image);
  KvlImage(platform::PictureRef image, uint64_t width, uint64_t height, int64_t brightness, uint64_t threshold,
           uint64_t ditherType, int64_t grayscaleType, int64_t imageOrientation, int32_t interpolationQuality,
           bool useAntiAliasing);

  uint64_t ditherType() const { return ditherType_; }
  void setDitherType(uint64_t v) { ditherType_ = v; }
  int64_t grayScaleType() const { return grayScaleType_; }
  void setGrayScaleType(int64_t v) { grayScaleType_ = v; }
  uint64_t width() const { return width_; }
  void setWidth(uint64_t v) { width_ = v; }
  uint64_t height() const { return height_; }
  void setHeight(uint64_t v) { height_ = v; }
  int64_t orientation() const { return orientation_; }
  void setOrientation(int64_t v) { orientation_ = v; }
  int64_t brightness() const { return brightness_; }
  void setBrightness(int64_t v) { brightness_ = v; }
  uint64_t threshold() const { return threshold_; }
  void setThreshold(uint64_t v) { threshold_ = v; }
  bool useAntiAliasing() const { return useAntiAliasing_; }
  void setUseAntiAliasing(bool v) { useAntiAliasing_ = v; }
  int32_t interpolationQuality() const { return interpolationQuality_; }
  void setInterpolationQuality(int32_t v) { interpolationQuality_ = v; }
  const platform::PictureRef& originalImage() const { return originalImage_; }

  // The whole pipeline: one byte a pixel, 0xFF black, 0x00 white. Empty when
  // the picture cannot be drawn, or for a dither type or orientation that does
  // not exist.
  std::vector<uint8_t> getConvertData() const;
  // The same bytes a row at a time, top to bottom, before the picture is
  // turned: emit(row, W bytes). False when the picture cannot be converted
  // (or is empty); some rows may have gone out by then.
  bool convertRows(const std::function<void(uint64_t, const uint8_t*)>& emit) const;
  // getConvertData as an opaque black-and-white picture.
  platform::PictureRef getConvertImage() const;

  // The steps. Buffers are taken by value so that callers can hand theirs
  // over as scratch space; a buffer whose length is not a multiple of 4 gives
  // no result.
  std::optional<std::vector<uint8_t>> rgbaDataFromImage() const;
  static platform::PictureRef imageFromRgbaData(std::vector<uint8_t> rgba, double width, double height);
  static std::optional<std::vector<uint8_t>> blendImageWithData(std::vector<uint8_t> rgba);
  static std::optional<std::vector<uint8_t>> processBrightnessWithData(std::vector<uint8_t> rgba, int64_t level);
  static std::optional<std::vector<uint8_t>> processGrayScaleWithRgbaData(std::vector<uint8_t> rgba, int64_t type);
  static std::optional<std::vector<uint8_t>> rgbaDataToMonochrome(const std::vector<uint8_t>& rgba, uint64_t threshold);
  static std::optional<std::vector<uint8_t>> ditherWithRgbaData(std::vector<uint8_t> rgba, double width, double height,
                                                                uint64_t threshold, uint64_t type);
  static std::optional<std::vector<uint8_t>> ditherErrorDiffusion(std::vector<uint8_t> rgba, double width,
                                                                  double height, uint64_t threshold, int64_t divisor,
                                                                  const std::vector<ErrorDiffusionMatrix>& matrix);
  static std::vector<uint8_t> convertOrientationWithData(const std::vector<uint8_t>& mono, double width, double height,
                                                         int64_t orientation);

  // Pixels of a size given in points: truncated, 0 for negative or NaN.
  static uint64_t pixelCount(double points);
  // 255 - threshold below 256, else 128.
  static int cutLevel(uint64_t threshold) { return threshold < 256 ? 255 - static_cast<int>(threshold) : 128; }

 private:
  // The colour path's monochrome bytes, not turned; empty on failure.
  std::vector<uint8_t> colourMono() const;

  platform::PictureRef originalImage_;
  uint64_t ditherType_ = 1;
  int64_t grayScaleType_ = 7;
  uint64_t width_ = 0;
  uint64_t height_ = 0;
  int64_t orientation_ = 0;
  int64_t brightness_ = 0;
  uint64_t threshold_ = 128;
  bool useAntiAliasing_ = false;
  int32_t interpolationQuality_ = 0;
};

}  // namespace tarn

#pragma GCC visibility pop
