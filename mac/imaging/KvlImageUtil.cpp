/*
 * Turns a picture into black-and-white printer data: packed rows, framed line records, column
 * data, dot bands, PCX, hex text or base64 PNG. KvlImage does the scaling, dithering and
 * thresholding and delivers one byte per pixel, of which the packing code reads only bit 0. Turned
 * pictures and the other layouts go through convert, which holds the whole plane, while unturned
 * rows can be packed one at a time as convertRows emits them. The overloads that take just a
 * whole-number width work out the height from the picture's proportions and forward to the fuller
 * overload. Failure is reported as nullopt throughout.
 */
#include "KvlImageUtil.h"

#include <cmath>
#include <cstring>

#include "KvlImage.h"
#include "internal/LineRecordRaster.h"
#include "tarn/picture/Decode.h"

namespace tarn {

namespace {

// The monochrome bitmap with its row length and row count.
struct Mono {
  // One byte per pixel, 0xFF for black and 0x00 for white, so bit 0 alone tells the colour.
  std::vector<uint8_t> pixels;
  // Counted in pixels after turning, so a quarter turn makes this the requested height.
  uint64_t rowLength = 0;
  uint64_t rows = 0;
  const uint8_t* row(uint64_t r) const { return pixels.data() + r * rowLength; }
};

// Only a bitmap that holds every pixel its size announces is packed.
std::optional<Mono> convert(const platform::PictureRef& image, double width, double height, uint64_t threshold,
                            int64_t brightness, uint64_t ditherType, int64_t orientation) {
  // Fractions are dropped, and negative or NaN sizes become 0: 100.9 gives 100 pixels.
  const uint64_t W = KvlImage::pixelCount(width), H = KvlImage::pixelCount(height);
  // Each side is tested before the product is formed. A side of 0 passes here and ends as a bitmap
  // without pixels.
  if (!image || W > picture::kMaxSide || H > picture::kMaxSide || W * H > static_cast<uint64_t>(picture::kMaxPixels)) {
    return std::nullopt;
  }
  // Gray type 7 is the 0.299/0.587/0.114 weighting. Being nonzero, it sends getConvertData down
  // the row-wise gray path instead of the full RGBA one.
  const KvlImage converter(image, W, H, brightness, threshold, ditherType, 7, orientation, 1, false);
  Mono m;
  m.pixels = converter.getConvertData();
  // These are the orientations whose value modulo 4 is 2 or 3, where convertOrientationWithData
  // writes rows of H bytes. A 100 x 40 request turned this way has 40-pixel rows and 100 of them.
  const bool quarter = orientation == 2 || orientation == 3 || orientation == 6 || orientation == 7;
  m.rowLength = quarter ? H : W;
  m.rows = quarter ? W : H;
  // getConvertData reports failure as an empty vector, which this size test turns into nullopt.
  // When W or H is 0 the empty vector is the expected size, so the result is a valid Mono with no
  // pixels.
  if (m.pixels.size() != W * H) return std::nullopt;
  return m;
}

// ceil(length / 8), and one byte for an empty row: the last byte of a row is
// always emitted.
uint64_t packedLength(uint64_t length) { return length == 0 ? 1 : (length + 7) / 8; }

// Eight pixels to a byte, first in the most significant bit, 1 for black.
void packRow(const uint8_t* px, uint64_t length, uint8_t* out) {
  // The index runs on through all three stages, so each starts where the one before stopped. The
  // output must have room for packedLength(length) bytes.
  uint64_t i = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // Eight pixels at once: the multiply moves bit 0 of byte k to bit 63 - k
  // and no two products share a bit, so nothing carries.
  for (; i + 8 <= length; i += 8, px += 8) {
    // With only the first pixel black the masked value is 1, the product is the multiplier itself,
    // and its top byte 0x80 is the output. With only the second black it is 0x40.
    uint64_t v;
    std::memcpy(&v, px, 8);
    *out++ = static_cast<uint8_t>(((v & 0x0101010101010101ull) * 0x8040201008040201ull) >> 56);
  }
#endif
  // On little-endian builds fewer than eight pixels remain by now, so this loop does its work only
  // on other byte orders.
  for (; i + 8 <= length; i += 8, px += 8) {
    *out++ = static_cast<uint8_t>((px[0] & 1) << 7 | (px[1] & 1) << 6 | (px[2] & 1) << 5 | (px[3] & 1) << 4 |
                                  (px[4] & 1) << 3 | (px[5] & 1) << 2 | (px[6] & 1) << 1 | (px[7] & 1));
  }
  // A partial byte is filled from the top and its unused low bits stay 0: of 10 pixels, the last
  // two land in bits 7 and 6. An empty row reads no pixel and writes a single 0 byte.
  if (i < length || length == 0) {
    uint8_t b = 0;
    for (int bit = 7; i < length; ++i, --bit) b |= static_cast<uint8_t>((*px++ & 1) << bit);
    *out = b;
  }
}

// Rows start on byte boundaries: 10 rows of 576 pixels take 10 x 72 = 720 bytes. Rows of length 0
// still give one 0 byte each, and no rows give an empty result.
std::vector<uint8_t> rowRaster(const Mono& m) {
  const uint64_t bpl = packedLength(m.rowLength);
  std::vector<uint8_t> out(m.rows * bpl);
  for (uint64_t r = 0; r < m.rows; ++r) packRow(m.row(r), m.rowLength, &out[r * bpl]);
  return out;
}

// Pictures whose unturned rows are packed as they come: no full-size plane.
bool unturnedFits(const platform::PictureRef& image, uint64_t W, uint64_t H) {
  // Unlike convert, this refuses a side of 0, because convertRows fails on one.
  return image && W > 0 && H > 0 && W <= picture::kMaxSide && H <= picture::kMaxSide &&
         W * H <= static_cast<uint64_t>(picture::kMaxPixels);
}

// Row r's bytes at r x stride, written by `place(at, pixels)`.
template <typename Place>
KvlImageUtil::Result packUnturned(const platform::PictureRef& image, uint64_t W, uint64_t H, uint64_t threshold,
                                  int64_t brightness, uint64_t ditherType, uint64_t stride, const Place& place) {
  // Orientation 0 is fixed because convertRows emits rows unturned whatever valid orientation it
  // holds.
  const KvlImage converter(image, W, H, brightness, threshold, ditherType, 7, 0, 1, false);
  std::vector<uint8_t> out(H * stride);
  // The row pointer may lead into a buffer that convertRows reuses for later rows, so `place` must
  // finish with it before returning and must stay within `stride` bytes of its target.
  if (!converter.convertRows([&](uint64_t r, const uint8_t* row) { place(&out[r * stride], row); })) {
    return std::nullopt;
  }
  return out;
}

// Rounds up, so a fractional last row is kept: a 200 x 101 picture at width 100 gives 50.5, hence
// 51. It dereferences the image, so callers rule out null first.
double heightForWidth(const platform::PictureRef& image, int64_t width) {
  return std::ceil(image->height() * (static_cast<double>(width) / image->width()));
}

}  // namespace

KvlImageUtil::Result KvlImageUtil::getPrintImageData(const platform::PictureRef& image, int64_t width,
                                                     uint64_t threshold, int64_t brightness,
                                                     uint64_t ditherType) const {
  if (!image) return std::nullopt;
  return getPrintImageData(image, static_cast<double>(width), heightForWidth(image, width), threshold, brightness,
                           ditherType, 0);
}

KvlImageUtil::Result KvlImageUtil::getPrintImageData(const platform::PictureRef& image, double width, double height,
                                                     uint64_t threshold, int64_t brightness, uint64_t ditherType,
                                                     int64_t orientation) const {
  // Tested up front because a bitmap with a side of 0 gets through convert without its orientation
  // being looked at.
  if (orientation < 0 || orientation > 7) return std::nullopt;
  const uint64_t W = KvlImage::pixelCount(width), H = KvlImage::pixelCount(height);
  // Both paths give the same row layout; this one avoids holding the full plane. Empty and
  // oversized pictures fall through to convert, which accepts the former and refuses the latter.
  if (orientation == 0 && unturnedFits(image, W, H)) {
    const uint64_t bpl = packedLength(W);
    return packUnturned(image, W, H, threshold, brightness, ditherType, bpl,
                        [&](uint8_t* place, const uint8_t* row) { packRow(row, W, place); });
  }
  const std::optional<Mono> m = convert(image, width, height, threshold, brightness, ditherType, orientation);
  if (!m) return std::nullopt;
  return rowRaster(*m);
}

// Each row becomes a record of B + 4 bytes: 0x16, the byte count B, the B packed bytes, then 0x15
// and 0x01. A width of 384 gives B = 48 and records of 52 bytes.
std::optional<std::vector<uint8_t>> lineRecordRaster(const platform::PictureRef& image, double width, double height,
                                                     uint64_t threshold, int64_t brightness, uint64_t ditherType) {
  const uint64_t W = KvlImage::pixelCount(width), H = KvlImage::pixelCount(height);
  // The other pictures have no rows to pack (see getPrintImageData).
  if (!unturnedFits(image, W, H)) return std::nullopt;
  // W is at least 1 here, so this equals packedLength(W) and packRow fills exactly the B bytes
  // between the count and the trailer.
  const uint64_t B = (W + 7) / 8;
  // The count has a single byte in the record, which limits the width to 255 x 8 = 2040 pixels.
  if (B > 0xFF) return std::nullopt;
  return packUnturned(image, W, H, threshold, brightness, ditherType, B + 4, [&](uint8_t* record, const uint8_t* row) {
    record[0] = 0x16;
    record[1] = static_cast<uint8_t>(B);
    packRow(row, W, record + 2);
    record[B + 2] = 0x15;
    record[B + 3] = 0x01;
  });
}

KvlImageUtil::Result KvlImageUtil::getNVimageData(const platform::PictureRef& image, int64_t width, uint64_t threshold,
                                                  int64_t brightness, uint64_t ditherType) const {
  if (!image) return std::nullopt;
  return getNVimageData(image, static_cast<double>(width), heightForWidth(image, width), threshold, brightness,
                        ditherType);
}

// Stores the bitmap column by column, left to right, each column packed from top to bottom with
// its top pixel in the most significant bit.
KvlImageUtil::Result KvlImageUtil::getNVimageData(const platform::PictureRef& image, double width, double height,
                                                  uint64_t threshold, int64_t brightness, uint64_t ditherType) const {
  const std::optional<Mono> m = convert(image, width, height, threshold, brightness, ditherType, 0);
  if (!m) return std::nullopt;
  const uint64_t W = m->rowLength, H = m->rows;
  const uint64_t perColumn = packedLength(H);
  // The column count is rounded up to a multiple of 8. A 10 x 20 bitmap gives 16 columns of 3
  // bytes, 48 in all.
  const uint64_t columns = (W + 7) / 8 * 8;
  std::vector<uint8_t> out(columns * perColumn);  // blank columns stay 0
  for (uint64_t c = 0; c < W; ++c) {
    uint8_t* col = &out[c * perColumn];
    for (uint64_t r = 0; r < H; ++r) {
      // Row 10 goes to byte 1 of its column, bit 0x80 >> 2 = 0x20.
      if (m->pixels[r * W + c] & 1) col[r / 8] |= static_cast<uint8_t>(0x80 >> (r % 8));
    }
  }
  return out;
}

KvlImageUtil::Result KvlImageUtil::getDotPrintImageData(const platform::PictureRef& image, int64_t width,
                                                        uint64_t threshold, int64_t brightness,
                                                        uint64_t ditherType) const {
  if (!image) return std::nullopt;
  return getDotPrintImageData(image, static_cast<double>(width), heightForWidth(image, width), threshold, brightness,
                              ditherType);
}

KvlImageUtil::Result KvlImageUtil::getDotPrintImageData(const platform::PictureRef& image, double width, double height,
                                                        uint64_t threshold, int64_t brightness,
                                                        uint64_t ditherType) const {
  // Impact printers print 8-dot double density: half the rows.
  const double half = std::trunc(height * 0.5);
  // The halved height goes into the conversion itself, so scaling and dithering work on the final
  // rows and none is dropped afterwards: a height of 101 gives 50 rows.
  const std::optional<Mono> m = convert(image, width, half, threshold, brightness, ditherType, 0);
  if (!m) return std::nullopt;
  const uint64_t W = m->rowLength, H2 = m->rows;
  std::vector<uint8_t> out;
  // Each band of eight rows takes 8 leading bytes, W column bytes and 5 closing bytes, hence W +
  // 13.
  out.reserve((H2 + 7) / 8 * (W + 13));
  for (uint64_t top = 0; top < H2; top += 8) {
    // The last two bytes carry the column count, low byte first: 300 columns give 0x2C, 0x01.
    out.insert(out.end(), {0x1B, 0x72, 0x00, 0x1B, 0x2A, 0x01, static_cast<uint8_t>(W & 0xFF),
                           static_cast<uint8_t>(W >> 8 & 0xFF)});
    for (uint64_t c = 0; c < W; ++c) {
      uint8_t b = 0;
      // The last band may be short, and its missing rows stay 0: with 20 rows the band at 16 uses
      // only the top four bits.
      for (uint64_t r = top; r < top + 8 && r < H2; ++r) {
        if (m->pixels[r * W + c] & 1) b |= static_cast<uint8_t>(0x80 >> (r - top));
      }
      out.push_back(b);
    }
    out.insert(out.end(), {0x0D, 0x00, 0x1B, 0x4A, 0x10});
  }
  return out;
}

KvlImageUtil::Result KvlImageUtil::getMonoChromePcxWithImage(const platform::PictureRef& image, double width,
                                                             double height, uint64_t threshold, int64_t brightness,
                                                             int64_t orientation, uint64_t ditherType) const {
  if (orientation < 0 || orientation > 7) return std::nullopt;
  const std::optional<Mono> m = convert(image, width, height, threshold, brightness, ditherType, orientation);
  if (!m) return std::nullopt;
  const uint64_t L = m->rowLength, N = m->rows;
  const uint64_t packed = (L + 7) / 8;
  // PCX wants an even number of bytes per scan line: 17 pixels pack into 3 bytes and are stored as
  // 4.
  const uint64_t bpl = (packed + 1) / 2 * 2;
  // The PCX header is 128 bytes; fields not set below stay 0, among them the left and top edges at
  // offsets 4 to 7.
  std::vector<uint8_t> out(128, 0);
  auto put16 = [&](size_t at, uint64_t v) {
    out[at] = static_cast<uint8_t>(v & 0xFF);
    out[at + 1] = static_cast<uint8_t>(v >> 8 & 0xFF);
  };
  out[0] = 0x0A;
  out[1] = 5;
  out[2] = 1;
  out[3] = 1;
  // PCX stores the last column and row, both inclusive, not the width and height.
  put16(8, L - 1);
  put16(10, N - 1);
  put16(12, 72);
  put16(14, 72);
  out[19] = out[20] = out[21] = 0xFF;  // palette entry 1: white
  out[65] = 1;
  put16(66, bpl);
  std::vector<uint8_t> line(bpl);
  for (uint64_t r = 0; r < N; ++r) {
    std::fill(line.begin(), line.end(), 0);  // the padding byte is 0
    // packRow writes a byte even for an empty row, and here the line buffer would have no room for
    // it.
    if (L > 0) packRow(m->row(r), L, line.data());
    // Palette index 1 is white: the raster's bits inverted, unused bits 0.
    for (uint64_t i = 0; i < packed; ++i) {
      uint8_t mask = 0xFF;
      // For 10 pixels, 10 % 8 = 2 and the mask is 0xFF << 6 cut to a byte, 0xC0, which keeps the
      // two used bits. Without it the inversion would set the unused ones.
      if (i + 1 == packed && L % 8 != 0) mask = static_cast<uint8_t>(0xFF << (8 - L % 8));
      line[i] = static_cast<uint8_t>(~line[i] & mask);
    }
    // Run-length coding restarts with each row, so no run crosses a scan line. The padding byte is
    // coded along with the rest.
    for (uint64_t i = 0; i < bpl;) {
      uint64_t run = 1;
      while (i + run < bpl && run < 63 && line[i + run] == line[i]) ++run;
      // A count byte has its top two bits set, leaving six bits for a run of at most 63. A lone
      // value of 0xC0 or more also needs a count, 0xC1, or a reader would take it for one. 100
      // equal bytes v become 0xFF, v, 0xE5, v.
      if (run > 1 || line[i] >= 0xC0) out.push_back(static_cast<uint8_t>(0xC0 + run));
      out.push_back(line[i]);
      i += run;
    }
  }
  return out;
}

KvlImageUtil::Result KvlImageUtil::getConvertedBmp2AsciiWithImage(const platform::PictureRef& image, int64_t width,
                                                                  uint64_t threshold, int64_t brightness,
                                                                  uint64_t ditherType) const {
  if (!image) return std::nullopt;
  return getConvertedBmp2AsciiWithImage(image, static_cast<double>(width), heightForWidth(image, width), threshold,
                                        brightness, ditherType, 0);
}

KvlImageUtil::Result KvlImageUtil::getConvertedBmp2AsciiWithImage(const platform::PictureRef& image, double width,
                                                                  double height, uint64_t threshold, int64_t brightness,
                                                                  uint64_t ditherType, int64_t orientation) const {
  // The orientation check and the row layout come from getPrintImageData; this only spells out its
  // bytes.
  const Result raster = getPrintImageData(image, width, height, threshold, brightness, ditherType, orientation);
  if (!raster) return std::nullopt;
  static const char kHex[] = "0123456789ABCDEF";
  std::vector<uint8_t> out;
  out.reserve(2 * raster->size());
  // High digit first, in upper case, with no separators between rows and no terminator: 0x3C
  // becomes the characters 3 and C.
  for (uint8_t b : *raster) {
    out.push_back(static_cast<uint8_t>(kHex[b >> 4]));
    out.push_back(static_cast<uint8_t>(kHex[b & 15]));
  }
  return out;
}

KvlImageUtil::Result KvlImageUtil::getConvertedPngBase64WithImage(const platform::PictureRef& image, double width,
                                                                  double height, uint64_t threshold, int64_t brightness,
                                                                  uint64_t ditherType, int64_t orientation,
                                                                  int64_t* pngFileSize, int64_t* bytesPerLine) const {
  const std::optional<Mono> m = convert(image, width, height, threshold, brightness, ditherType, orientation);
  if (!m) return std::nullopt;
  const uint64_t L = m->rowLength, N = m->rows;
  // Zero for an empty row, unlike packedLength, which is why the loop below skips L = 0 before
  // packRow can write its one byte.
  const uint64_t bpl = (L + 7) / 8;
  // 1 white, 0 black, unused low bits 1.
  std::vector<uint8_t> rows(N * bpl);
  for (uint64_t r = 0; r < N && L > 0; ++r) {
    packRow(m->row(r), L, &rows[r * bpl]);
    // No mask here, so the unused bits turn from 0 to 1: ten black pixels pack to FF C0 and are
    // stored as 00 3F.
    for (uint64_t i = 0; i < bpl; ++i) rows[r * bpl + i] = static_cast<uint8_t>(~rows[r * bpl + i]);
  }
  const std::optional<std::vector<uint8_t>> png =
      platform::encodeOneBitPng(rows.data(), static_cast<uint32_t>(L), static_cast<uint32_t>(N), bpl);
  if (!png) return std::nullopt;
  // Both outputs are optional and written only once encoding has succeeded. The size is that of
  // the binary PNG, not of the longer base64 text returned.
  if (pngFileSize) *pngFileSize = static_cast<int64_t>(png->size());
  // Left untouched when the rows are empty, so the caller's earlier value remains.
  if (bytesPerLine && bpl != 0) *bytesPerLine = static_cast<int64_t>(bpl);
  const std::string text = platform::base64Encode(*png);
  return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace tarn
