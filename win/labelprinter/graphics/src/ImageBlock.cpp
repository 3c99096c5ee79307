/*
 * Runs a whole picture request: check the arguments, load the picture, check the resulting raster
 * size, draw the block and copy it to the caller's queue. The file and memory entry points differ
 * in how they load and in the code returned for a picture that does not load, and they share
 * buildBlock for the rest. Each call uses its own image object, so no state passes from one
 * request to the next.
 */
#include "tarn/labelgraphics/ImageBlock.h"

#include <new>

#include "tarn/core/Trace.h"
#include "tarn/labelgraphics/CLabelImage.h"

namespace tarn::labelgraphics {

int32_t checkImageParameters(const char16_t* path, int32_t width, bool checkPath) {
  if (checkPath && (path == nullptr || *path == 0)) {
    traceErrorFormatById("CLabelPrinterImpl::checkImageParameters", __LINE__, kTraceLoggerControllers,
                         u"FileName is Empty in CheckImageParameters");
    return TARN_RESULT_INVALID_ARGUMENT;
  }
  if (width < 0 && width != -2) {
    traceErrorFormatById("CLabelPrinterImpl::checkImageParameters", __LINE__, kTraceLoggerControllers,
                         u"Invalid Width<%d> in CheckImageParameters", width);
    return TARN_RESULT_INVALID_ARGUMENT;
  }
  return TARN_RESULT_SUCCESS;
}

namespace {

// The loaded picture into its block; `function` names the caller in traces.
int32_t buildBlock(CLabelImageFacade& image, const ImageRequest& r, const char* function, CKVLQueue& block) {
  if (r.compression < 0 || r.compression > 2) return TARN_RESULT_SUCCESS;
  // With -2 the target equals the picture's width, so SizeFor and the later Resize change nothing.
  const int32_t target = r.width == -2 ? image.width : r.width;
  int32_t w, h;
  // The final size is worked out before any pixel is touched, so an oversized request is refused
  // cheaply. An 800 x 600 picture with target 400 gives 400 x 300, which is 50 bytes per row and
  // 15000 bytes in all.
  image.SizeFor(target, w, h);
  // Block fields are 16-bit and the raster is held in memory at once.
  const int64_t bpr = w / 8 + (w % 8 != 0 ? 1 : 0);
  // The total needs its own test, because rows and row bytes can each be in range while their
  // product is near 4 GiB. It is computed in 64 bits to avoid overflow. Exactly 64 MiB, such as
  // 8192 x 8192 bytes, still passes.
  if (h > kMaxRows || bpr > kMaxBytesPerRow || bpr * h > int64_t{kMaxRasterBytes}) {
    traceErrorFormatById(function, __LINE__, kTraceLoggerControllers, u"Image too large <%d x %d>", w, h);
    return TARN_RESULT_INVALID_ARGUMENT;
  }
  bool ok;
  switch (r.compression) {
    case 0: ok = image.drawRaw(r.x, r.y, target, r.method, r.threshold); break;
    case 1: ok = image.drawRle(r.x, r.y, target, r.method, r.threshold); break;
    default: ok = image.drawLzma(r.x, r.y, target, r.method, r.threshold); break;
  }
  const CKVLData& bytes = image.command();
  // The block is built in the image's own buffer and copied once complete, so a failed draw never
  // reaches `block`. A short append also counts as failure.
  if (!ok || bytes.length == 0 || block.Append(bytes.data, bytes.length) != bytes.length) {
    traceErrorFormatById(function, __LINE__, kTraceLoggerControllers, u"Image block not written");
    return TARN_RESULT_FAILURE;
  }
  return TARN_RESULT_SUCCESS;
}

// A picture that cannot be held: the call's failure, not "not supported".
int32_t outOfMemory(const char* function) noexcept {
  // The function is noexcept, so an exception escaping from the trace would end the process.
  try {
    traceErrorFormatById(function, __LINE__, kTraceLoggerControllers, u"Out of memory for the picture");
  } catch (...) {  // the trace may be short of memory too
  }
  return TARN_RESULT_FAILURE;
}

}  // namespace

// The try covers the whole body, so running out of memory while loading, resizing or packing
// becomes a result code. The image is already destroyed when the handler runs, which frees its
// memory before the trace is written.
int32_t buildImageBlockFromFile(const char16_t* path, const ImageRequest& request, CKVLQueue& block) try {
  const int32_t rc = checkImageParameters(path, request.width);
  if (rc != TARN_RESULT_SUCCESS) return rc;
  CLabelImageFacade image;
  if (!image.Load(path)) {
    traceErrorFormatById("CLabelPrinterImpl::drawImageFile", __LINE__, kTraceLoggerControllers,
                         u"Invalid image file in drawImageFile");
    return TARN_RESULT_NOT_SUPPORTED;
  }
  return buildBlock(image, request, "CLabelPrinterImpl::drawImageFile", block);
} catch (const std::bad_alloc&) {
  return outOfMemory("CLabelPrinterImpl::drawImageFile");
}

int32_t buildImageBlockFromMemory(const uint8_t* bytes, uint32_t count, const ImageRequest& request,
                                  CKVLQueue& block) try {
  // There is no path here, so the path test is switched off and the width alone is checked.
  const int32_t rc = checkImageParameters(nullptr, request.width, false);
  if (rc != TARN_RESULT_SUCCESS) return rc;
  CLabelImageFacade image;
  if (!image.LoadFromMemory(bytes, count)) {
    traceErrorFormatById("CLabelPrinterImpl::drawImage", __LINE__, kTraceLoggerControllers,
                         u"Invalid image file in drawImage");
    return TARN_RESULT_INVALID_ARGUMENT;
  }
  return buildBlock(image, request, "CLabelPrinterImpl::drawImage", block);
} catch (const std::bad_alloc&) {
  return outOfMemory("CLabelPrinterImpl::drawImage");
}

}  // namespace tarn::labelgraphics
