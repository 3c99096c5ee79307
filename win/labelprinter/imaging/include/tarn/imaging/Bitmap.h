// The bitmap layer under the label printer's picture pipeline: decoding with
// format detection, shrinking, dithering, colour reduction, thresholds and
// pixel reads. Rows are held top row first.
//
// A picture is 8-bit grey or 24-bit RGB, optionally with an 8-bit alpha plane.
// After Dither or DecreaseBpp(1) it is one bit per pixel: grey storage that
// holds only 0 (black) and 255 (white).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tarn/picture/Decode.h"

namespace tarn::imaging {

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
};

// Pictures larger than this are refused at decoding.
constexpr int64_t kMaxPixels = picture::kMaxPixels;
constexpr int32_t kMaxSide = picture::kMaxSide;

// Grey level of a colour: (306 R + 601 G + 117 B) >> 10.
inline uint8_t greyOf(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<uint8_t>((306u * r + 601u * g + 117u * b) >> 10);
}

class Bitmap {
 public:
  Bitmap() = default;

  // Decodes PNG, JPEG, TIFF (libpng, libjpeg, libtiff), BMP, GIF (first
  // frame), TGA and PNM (stb_image), detected from the bytes. A picture whose
  // pixels are all grey becomes 8-bit grey; an alpha plane is kept only when
  // some pixel is not opaque. False, and no picture, on any failure but
  // memory: std::bad_alloc when the memory for the picture cannot be had.
  bool LoadFromMemory(const uint8_t* data, size_t size);
  // The same from a file (UTF-8 path).
  bool LoadFromFile(const std::string& path);

  // New pictures, for callers that hold pixels already (rows top first,
  // tightly packed). False for a size out of range.
  bool CreateGrey(int32_t width, int32_t height, const uint8_t* pixels);
  bool CreateRgb(int32_t width, int32_t height, const uint8_t* pixels);
  // Adds or replaces the alpha plane (width x height bytes).
  bool SetAlpha(const uint8_t* alpha);

  bool IsValid() const { return bpp_ != 0; }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  // 1, 8 or 24; 0 when no picture is held.
  int32_t Bpp() const { return bpp_; }
  bool HasAlpha() const { return !alpha_.empty(); }

  // Colour and alpha of a pixel inside the picture (alpha 255 without plane).
  Rgba GetPixelColor(int32_t x, int32_t y) const;

  // Shrinks by box averaging: each new pixel is the rounded mean of the source
  // pixels whose box it covers, per channel (alpha too). False, picture
  // unchanged, when a new side is 0 or larger than the current one.
  bool QIShrink(int32_t newWidth, int32_t newHeight);
  // Error diffusion or ordered dithering to one bit per pixel; methods 0..7
  // (see Dither.cpp), larger values act as 7. False without a picture.
  bool Dither(int32_t method);
  // Colour reduction without error diffusion: 1 maps each pixel to the nearer
  // of black and white, 8 to its grey level. False for other depths.
  bool DecreaseBpp(int32_t bits);
  // Mean of four histogram thresholds over the whole 8-bit picture; -1 when
  // the picture is not 8-bit. A pixel below the result counts as dark.
  int32_t OptimalThreshold() const;
  // Binarises in place (grey 0/255, one bit per pixel) against the global
  // threshold blended by `balance` with per-box thresholds resampled
  // bilinearly. False without a picture or for a box below 8.
  bool AdaptiveThreshold(int32_t boxSize = 64, float balance = 0.5f);

  // Storage, for fast readers: bytes per pixel 1 (bpp 1 and 8) or 3.
  const uint8_t* Pixels() const { return pixels_.data(); }
  const uint8_t* Alpha() const { return alpha_.empty() ? nullptr : alpha_.data(); }
  void Clear();

 private:
  // Takes a decoded picture's interleaved samples (1 to 4 channels).
  bool FromSamples(const picture::Decoded& d);
  // The decoded picture, normalised; false and no picture when there is none.
  bool LoadDecoded(const std::optional<picture::Decoded>& d);
  // False for a size out of bounds; std::bad_alloc without the memory.
  bool Allocate(int32_t width, int32_t height, int32_t bpp);
  // After decoding: drop an all-opaque alpha plane, make all-grey RGB grey.
  void Normalise();
  void ToGrey();

  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t bpp_ = 0;
  std::vector<uint8_t> pixels_;
  std::vector<uint8_t> alpha_;
};

// Thresholds of one 256-level histogram; each is the first white level (a
// level below it is dark). -1 when fewer than two levels are present.
int32_t thresholdOtsu(const uint64_t hist[256]);
int32_t thresholdKittlerIllingworth(const uint64_t hist[256]);
int32_t thresholdMaxEntropy(const uint64_t hist[256]);
int32_t thresholdPotentialDifference(const uint64_t hist[256]);
// Rounded mean of those that exist; 128 when none does.
int32_t thresholdCombined(const uint64_t hist[256]);

}  // namespace tarn::imaging
