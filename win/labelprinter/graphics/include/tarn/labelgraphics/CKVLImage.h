// A picture for the label printer: loaded, shrunk to the label width, reduced
// to black and white, and packed one bit per pixel.
#pragma once

#include <cstdint>
#include <memory>

#include "tarn/imaging/Bitmap.h"

class CKVLImage {
 public:
  CKVLImage();
  virtual ~CKVLImage();
  CKVLImage(const CKVLImage&) = delete;
  CKVLImage& operator=(const CKVLImage&) = delete;

  // True when the file exists, opens and decodes.
  bool Load(const char16_t* path);
  bool LoadFromMemory(const uint8_t* bytes, uint32_t count);
  // Shrinks to the target width keeping the aspect ratio. The picture is never
  // enlarged: a larger target (or 0) only changes the stored size, and the
  // pixels outside the picture count as white.
  void Resize(int32_t targetWidth);
  // The size Resize would give, without touching the picture.
  void SizeFor(int32_t targetWidth, int32_t& newWidth, int32_t& newHeight) const;
  // Resize, then dithering (method >= 0, above 7 as 7) or, for method -1 with
  // threshold -1, colour reduction. False without a valid picture.
  bool Dither(int32_t targetWidth, int32_t method, int32_t threshold);
  // A pixel is printed when a colour channel (scaled by alpha where the
  // picture has alpha) is below the threshold; alpha 0 and pixels outside
  // the picture never are.
  bool IsDarkPixel(int32_t x, int32_t y, uint8_t threshold) const;
  // Packs `rows` rows of `width` pixels, most significant bit leftmost, into
  // `out` (zero-filled, rows x bytesPerRow()).
  void PackMonochrome(int32_t rows, uint8_t threshold, uint8_t* out) const;

  int32_t bytesPerRow() const { return width / 8 + (width % 8 != 0 ? 1 : 0); }
  bool hasAlpha() const { return image && image->HasAlpha(); }

  int32_t width = 0;
  int32_t height = 0;
  std::unique_ptr<tarn::imaging::Bitmap> image;
};
