/*
 * Turns the loaded picture into one complete block in command_. The draw methods run prepare() to
 * resize, reduce and choose a threshold, then pass that threshold to the matching add method,
 * which packs the pixels, codes them if needed and appends header and data. The add methods work
 * on the picture as it stands, so calling one directly skips the resizing.
 */
#include "tarn/labelgraphics/CLabelImage.h"

#include "WipedBytes.h"
#include "tarn/labelgraphics/Compression.h"

namespace {

size_t rasterSize(const CKVLImage& img) {
  return static_cast<size_t>(img.bytesPerRow()) * static_cast<size_t>(img.height);
}

}  // namespace

bool CLabelImage::prepare(int32_t width, int32_t method, int32_t threshold, uint8_t& used) {
  if (!Dither(width, method, threshold)) return false;
  // A given threshold keeps its low byte, so 300 acts as 44. The automatic ones are computed after
  // Dither because they must describe the resized pixels. If AdaptiveThreshold fails, the result
  // is 0 and nothing prints, since no level is below 0.
  if (threshold != -1) {
    used = static_cast<uint8_t>(threshold & 0xFF);
  } else if (image->HasAlpha()) {
    // -1 (no threshold for this picture) becomes 255.
    used = static_cast<uint8_t>(image->OptimalThreshold() & 0xFF);
  } else {
    // Binarised in place: 0 is black, so threshold 1 prints exactly those.
    used = image->AdaptiveThreshold(64, 0.5f) ? 1 : 0;
  }
  return true;
}

bool CLabelImage::drawRaw(int32_t x, int32_t y, int32_t width, int32_t method, int32_t threshold) {
  uint8_t t;
  if (!prepare(width, method, threshold, t)) return false;
  return addRawBlock(x, y, t);
}

bool CLabelImage::drawRle(int32_t x, int32_t y, int32_t width, int32_t method, int32_t threshold) {
  uint8_t t;
  if (!prepare(width, method, threshold, t)) return false;
  return addRleBlock(x, y, t);
}

bool CLabelImage::drawLzma(int32_t x, int32_t y, int32_t width, int32_t method, int32_t threshold) {
  uint8_t t;
  if (!prepare(width, method, threshold, t)) return false;
  return addLzmaBlock(x, y, t);
}

void CLabelImage::rollBack(uint32_t length) {
  // Wipes the abandoned bytes before the length is cut, while their extent is still known.
  if (command_.length > length) wipeMemory(command_.data + length, command_.length - length);
  command_.length = length;
}

// Each writer leaves the block buffer as it was when an append fails, so a
// half block never reaches the printer.
bool CLabelImage::addRawBlock(int32_t x, int32_t y, uint8_t threshold) {
  const uint32_t start = command_.length;
  WipedBytes raster(rasterSize(*this));
  // PackMonochrome leaves bits outside the picture untouched, so it relies on WipedBytes starting
  // out zeroed.
  PackMonochrome(height, threshold, raster.bytes.data());
  // A one-byte raster is followed by a 00 byte.
  if (raster.bytes.size() == 1) raster.bytes.push_back(0);
  const auto n = static_cast<uint32_t>(raster.bytes.size());
  // The header must come back as 10 bytes. If it does not, the raster append is skipped and
  // whatever was added is rolled back.
  if (AddLD_PrintImage(x, y, bytesPerRow(), height) != 10 || (n > 0 && command_.Append(raster.bytes.data(), n) != n)) {
    rollBack(start);
    return false;
  }
  return true;
}

bool CLabelImage::addRleBlock(int32_t x, int32_t y, uint8_t threshold) {
  const uint32_t start = command_.length;
  WipedBytes raster(rasterSize(*this));
  PackMonochrome(height, threshold, raster.bytes.data());
  const auto size = static_cast<uint32_t>(raster.bytes.size());
  CKVLQueue coded(size > 0 ? size : 1);
  // The raster 00 00 00 5A, for example, becomes 00 03 5A.
  encodeRle(raster.bytes.data(), size, coded);
  if (AddLCRLE_PrintImage(x, y, bytesPerRow(), height) != 12 ||
      (coded.length > 0 && command_.Append(coded.data, coded.length) != coded.length)) {
    rollBack(start);
    return false;
  }
  return true;
}

bool CLabelImage::addLzmaBlock(int32_t x, int32_t y, uint8_t threshold) {
  const uint32_t start = command_.length;
  WipedBytes raster(rasterSize(*this));
  PackMonochrome(height, threshold, raster.bytes.data());
  WipedBytes packed;
  // Compression comes first because the header carries the packed size. A failure here needs no
  // rollback, as command_ has not been touched yet.
  if (blockCompressor()(raster.bytes.data(), raster.bytes.size(), packed.bytes) != 0) return false;
  const auto n = static_cast<uint32_t>(packed.bytes.size());
  if (AddLCLzma_PrintImage(x, y, bytesPerRow(), height, static_cast<int32_t>(n)) != 15 ||
      command_.Append(packed.bytes.data(), n) != n) {
    rollBack(start);
    return false;
  }
  return true;
}
