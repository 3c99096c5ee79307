// Pictures of the builder: the graphics block comes from the picture
// pipeline; the builder adds it and its converted line end.
#include "tarn/labelgraphics/ImageBlock.h"
#include "tarn/labelprinter/CLabelPrinterImpl.h"

namespace {

// Carries the drawing arguments of both picture sources into one request; dither goes into the
// method field.
tarn::labelgraphics::ImageRequest imageRequest(int32_t x, int32_t y, int32_t width, int32_t threshold, int32_t dither,
                                               int32_t compression) {
  tarn::labelgraphics::ImageRequest r;
  r.x = x;
  r.y = y;
  r.width = width;
  r.threshold = threshold;
  r.method = dither;
  r.compression = compression;
  return r;
}

}  // namespace

int32_t CLabelPrinterImpl::checkImageParameters(const char16_t* path, int32_t width) const {
  return tarn::labelgraphics::checkImageParameters(path, width);
}

// The block already holds printer bytes, so it is appended raw; sending it through the converter
// would change it. Only the line end is converted, with the current page, and it is left out when
// the block did not fit completely.
int32_t CLabelPrinterImpl::addImageBlock(const CKVLQueue& block) {
  // A compression without a block adds nothing, not even the line end.
  if (block.length == 0) return TARN_RESULT_SUCCESS;
  if (commandBuffer.Append(block.data, block.length) != block.length) {
    return TARN_RESULT_FAILURE;
  }
  appendCommand(XStringW(u"\r\n"));
  return TARN_RESULT_SUCCESS;
}

int32_t CLabelPrinterImpl::drawImageFile(const char16_t* path, int32_t x, int32_t y, int32_t width, int32_t threshold,
                                         int32_t dither, int32_t compression) {
  // The picture is built in a local block first, so a failure there leaves commandBuffer as it
  // was.
  CKVLData block;
  const int32_t rc = tarn::labelgraphics::buildImageBlockFromFile(
      path, imageRequest(x, y, width, threshold, dither, compression), block);
  return rc != TARN_RESULT_SUCCESS ? rc : addImageBlock(block);
}

int32_t CLabelPrinterImpl::drawImage(const uint8_t* bytes, int32_t count, int32_t x, int32_t y, int32_t width,
                                     int32_t threshold, int32_t dither, int32_t compression) {
  CKVLData block;
  const int32_t rc =
      tarn::labelgraphics::buildImageBlockFromMemory(bytes, count > 0 ? static_cast<uint32_t>(count) : 0u,
                                                     imageRequest(x, y, width, threshold, dither, compression), block);
  return rc != TARN_RESULT_SUCCESS ? rc : addImageBlock(block);
}
