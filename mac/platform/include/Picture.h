#pragma once
// Pictures for the class family: the stand-in for the platform's image objects
// and their drawing into RGBA bitmaps.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#pragma GCC visibility push(default)

namespace tarn::platform {

// A decoded picture held as RGBA8 with premultiplied alpha, rows top first.
// Its size in points equals its upright size in pixels: for orientation tags
// 5 to 8 the stored width and height trade places.
class Picture {
 public:
  // PNG, JPEG (with its EXIF orientation tag), TIFF, BMP, GIF, TGA, PNM;
  // null when the bytes are no picture or it is over the decoding limits.
  static std::shared_ptr<const Picture> fromData(std::span<const uint8_t> bytes);
  static std::shared_ptr<const Picture> fromFile(const std::string& path);
  // The picture a path or file URL names: only a leading "file://" is cut,
  // the rest is the path; a file URL whose path gives no picture is tried once
  // more with its %XX escapes decoded. Other URLs give null here.
  static std::shared_ptr<const Picture> fromPathOrFileUrl(const std::string& text);
  // One of the application's own pictures, by its bare name (with or without
  // its extension); null when there is none.
  static std::shared_ptr<const Picture> fromApplicationResource(const std::string& name);
  // Premultiplied RGBA of width x height pixels; null for a size outside the
  // decoding limits or a buffer of another length.
  static std::shared_ptr<const Picture> fromRgba(std::vector<uint8_t> rgba, uint32_t width, uint32_t height,
                                                 int orientation = 1);

  double width() const;
  double height() const;
  uint32_t pixelsWide() const { return width_; }
  uint32_t pixelsHigh() const { return height_; }
  // TIFF/EXIF orientation tag, 1 to 8.
  int orientation() const { return orientation_; }
  const std::vector<uint8_t>& rgba() const { return rgba_; }
  // Every pixel has alpha 255.
  bool opaque() const { return opaque_; }

  // Draws the picture upright into a new W x H premultiplied RGBA bitmap,
  // scaled to fill it, nearest pixel centre, no smoothing. An empty bitmap
  // when a side is 0; nothing when W x H is over the decoding limits.
  std::optional<std::vector<uint8_t>> draw(uint64_t width, uint64_t height) const;
  // The same drawing a row at a time, from the top: `row` gets the row's
  // index and its W pixels, valid during the call (a stored row that needs
  // no sampling is handed over without a copy). False, and no call, when
  // W x H is over the decoding limits.
  bool drawRows(uint64_t width, uint64_t height, const std::function<void(uint64_t, const uint8_t*)>& row) const;

 private:
  Picture(std::vector<uint8_t> rgba, uint32_t width, uint32_t height, int orientation)
      : rgba_(std::move(rgba)), width_(width), height_(height), orientation_(orientation) {
    for (size_t i = 3; i < rgba_.size() && opaque_; i += 4) opaque_ = rgba_[i] == 255;
  }

  std::vector<uint8_t> rgba_;
  uint32_t width_;
  uint32_t height_;
  int orientation_;
  bool opaque_ = true;
};

using PictureRef = std::shared_ptr<const Picture>;

}  // namespace tarn::platform

namespace tarn::platform {

// A PNG file of a one-bit gray picture (0 black, 1 white), rows of
// `bytesPerRow` bytes, first pixel in the most significant bit. Nothing for
// an empty size or rows too short for the width.
std::optional<std::vector<uint8_t>> encodeOneBitPng(const uint8_t* rows, uint32_t width, uint32_t height,
                                                    size_t bytesPerRow);

// Standard Base64 alphabet with padding, no line breaks.
std::string base64Encode(std::span<const uint8_t> bytes);
// The reverse; characters outside the alphabet (line breaks, padding, junk)
// are skipped, and a last lone character is dropped.
std::vector<uint8_t> base64Decode(std::string_view text);

}  // namespace tarn::platform

#pragma GCC visibility pop
