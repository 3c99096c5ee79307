// Picture decoding shared by both families: PNG, JPEG and TIFF through libpng,
// libjpeg and libtiff, BMP, GIF (first frame), TGA and PNM through stb_image,
// detected from the bytes. Decoding is bounded: a picture over the size
// limits is refused before its pixels are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarn::picture {

// A bad file must not exhaust a till's memory.
constexpr int64_t kMaxPixels = int64_t{1} << 26;
constexpr int32_t kMaxSide = 65535;

inline bool sizeAllowed(uint64_t w, uint64_t h) {
  return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide && w * h <= static_cast<uint64_t>(kMaxPixels);
}

struct Decoded {
  int32_t width = 0;
  int32_t height = 0;
  // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA (straight alpha); 8 bits a sample.
  int channels = 0;
  // Interleaved samples, rows top first, width * height * channels bytes.
  std::vector<uint8_t> samples;
  // TIFF/EXIF orientation tag (1 to 8) of a JPEG file's EXIF block; 1 when
  // there is none or it is out of range. The samples are not turned.
  int orientation = 1;
};

// Nothing for bytes that are no picture this can read. Throws std::bad_alloc
// when the memory for the picture cannot be had, so that a caller can tell
// that apart from a bad file; nothing is left behind.
std::optional<Decoded> decode(const uint8_t* data, size_t size);

// The largest picture file read; no picture within the pixel limits needs
// as much.
constexpr uint64_t kMaxFileSize = uint64_t{1} << 30;

// The picture in a file (UTF-8 path), read in pieces as the decoder asks for
// them: a file that is no picture costs what was read before that showed.
// Nothing on any failure but memory (as decode), for a file that is no
// regular file or is larger than kMaxFileSize too.
std::optional<Decoded> decodeFile(const std::string& path);

// The orientation tag of an EXIF block (the APP1 payload, "Exif" 00 00 then a
// TIFF structure); 1 when missing, malformed or out of range.
int exifOrientation(const uint8_t* data, size_t size);

}  // namespace tarn::picture
