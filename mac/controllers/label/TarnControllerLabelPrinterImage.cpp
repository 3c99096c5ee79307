// The label printer's pictures: image objects, image files, Base64 images
// and PDF pages, each appended to the job buffer as one graphics block.

#include <algorithm>
#include <string_view>

#include "Files.h"
#include "KvlCommandKLAN.h"
#include "KvlPDFUtil.h"
#include "LabelPrinterSupport.h"
#include "TarnControllerLabelPrinter.h"
#include "AllocationFailure.h"

namespace tarn {

namespace {

// The cut for drawImage, which has no threshold argument, and the fallback thresholdOf uses for
// values outside its range.
constexpr uint64_t kMiddleThreshold = 128;

// 0 or below: the model's maximum width.
int64_t widthOf(int64_t width) { return width > 0 ? width : -1; }

// 1 to 256 cut at 256 minus it; anything else in the middle.
uint64_t thresholdOf(int64_t threshold) {
  // The scale is turned round: 1 gives 255, 100 gives 156 and 256 gives 0, while 0, -5 and 300 all
  // give 128. Testing both bounds first keeps the difference within 0 to 255, so the cast to
  // unsigned can't wrap.
  return threshold >= 1 && threshold <= 256 ? static_cast<uint64_t>(256 - threshold) : kMiddleThreshold;
}

// The picture a path or file URL names, handed to `draw`; 1008 when there
// is none.
template <class Draw>
int64_t drawFile(const TarnControllerLabelPrinter& printer, const std::string& path, Draw draw) {
  // Tested before any lookup, so a closed printer is reported as such even when the picture is
  // missing too.
  if (!printer.deviceOpen()) return TARN_FAIL_NO_OPEN;
  // One of the application's own pictures by this name comes first.
  platform::PictureRef image = platform::Picture::fromApplicationResource(path);
  // Reached only when the resource lookup gave nothing, so a file on disk can't replace an
  // application picture of the same name.
  if (!image) image = platform::Picture::fromPathOrFileUrl(path);
  // The result of `draw` becomes the result of the whole call, so a failure while appending
  // reaches the caller unchanged.
  return image ? draw(image) : TARN_FAIL_NO_FILE;
}

// The picture Base64 text holds (characters outside the alphabet skipped),
// handed to `draw`; 1000 when there is none.
template <class Draw>
int64_t drawBase64(const TarnControllerLabelPrinter& printer, const std::string& base64, const char* function,
                   Draw draw) {
  // Spares the decoding, which can be large, when there is no open printer to draw for.
  if (!printer.deviceOpen()) return TARN_FAIL_NO_OPEN;
  // Decoding and picture creation share one null test below: bytes that form no picture end as the
  // same failure.
  const platform::PictureRef image = platform::Picture::fromData(platform::base64Decode(base64));
  if (!image) {
    // `function` is handed in by the caller so that the trace line names the public method and not
    // this shared helper.
    TARN_LOG(::tarn::LogLevel::trace, function, "%s", "failed to create an Image object");
    return TARN_FAIL;
  }
  return draw(image);
}

}  // namespace

// Common last step of drawImage and drawImageThreshold. It does no checking or mapping of its own:
// the picture must be non-null and width, threshold, brightness and the two types must already be
// in the form the builder takes.
int64_t TarnControllerLabelPrinter::appendImage(const platform::PictureRef& image, int64_t xPos, int64_t yPos,
                                                int64_t width, uint64_t threshold, int64_t brightness,
                                                int64_t compressType, uint64_t ditherType) {
  // Callers such as drawImage already hold this lock on the same thread, so the nesting relies on
  // OperationLock being re-entrant.
  const OperationLock operation(*this);
  // The lambda borrows the arguments by reference, so it has to run within the appendJob call and
  // must not be kept for later.
  return appendJob([&](KvlCommandKLAN& b) {
    return b.addImage(image, xPos, yPos, width, threshold, brightness, compressType, ditherType);
  });
}

// Short form with brightness 0, dithering on and compression on; the checks are left to the longer
// overload it calls.
int64_t TarnControllerLabelPrinter::drawImage(const platform::PictureRef& image, int64_t xPos, int64_t yPos,
                                              int64_t width) try {
  const OperationLock operation(*this);
  TARN_LABEL_LOG("drawImage:xPos:yPos:width:", "image = %s, %ld, %ld, %ld", image ? "yes" : "none",
                 static_cast<long>(xPos), static_cast<long>(yPos), static_cast<long>(width));
  return drawImage(image, xPos, yPos, width, 0, true, true);
} catch (const std::bad_alloc&) {
  // This handler belongs to the whole function body, so the locals, the operation lock among them,
  // are already destroyed when it runs. It turns a failed allocation into a return code instead of
  // letting the exception reach the caller.
  return allocationFailure("TarnControllerLabelPrinter::drawImage");
}

// Brightness-driven variant: the caller tunes brightness and the threshold stays at the middle.
// drawImageThreshold is the reverse, with a free threshold and brightness fixed at 0.
int64_t TarnControllerLabelPrinter::drawImage(const platform::PictureRef& image, int64_t xPos, int64_t yPos,
                                              int64_t width, int64_t brightness, bool isDithering,
                                              bool isCompress) try {
  const OperationLock operation(*this);
  TARN_LABEL_LOG(
      "drawImage:xPos:yPos:width:brightness:isDithering:isCompress:", "image = %s, %ld, %ld, %ld, %ld, %d, %d",
      image ? "yes" : "none", static_cast<long>(xPos), static_cast<long>(yPos), static_cast<long>(width),
      static_cast<long>(brightness), isDithering, isCompress);
  // The order of the two tests decides the code returned: a null picture on a closed printer gives
  // TARN_FAIL_NO_OPEN, not TARN_FAIL_INVALID_PARAMETER.
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  if (!image) return TARN_FAIL_INVALID_PARAMETER;
  // Out-of-range brightness is pulled to the nearest end and not refused, so 250 prints as 100 and
  // -300 as -100. The two flags become the numbers 1 and 0 because appendImage shares its
  // parameters with the threshold variant, where compression can also be 2.
  return appendImage(image, xPos, yPos, widthOf(width), kMiddleThreshold, std::clamp<int64_t>(brightness, -100, 100),
                     isCompress ? 1 : 0, isDithering ? 1 : 0);
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerLabelPrinter::drawImage");
}

int64_t TarnControllerLabelPrinter::drawImageFile(const std::string& path, int64_t xPos, int64_t yPos, int64_t width,
                                                  int64_t brightness, bool isDithering, bool isCompress) try {
  const OperationLock operation(*this);
  TARN_LABEL_LOG("drawImageFile:xPos:yPos:width:brightness:isDithering:isCompress:", "path = %s", path.c_str());
  // drawFile calls back only with a picture it has found, so the null test in drawImage can't fire
  // on this path. The lock taken above spans both the loading and the append.
  return drawFile(*this, path, [&](const platform::PictureRef& image) {
    return drawImage(image, xPos, yPos, width, brightness, isDithering, isCompress);
  });
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerLabelPrinter::drawImageFile");
}

int64_t TarnControllerLabelPrinter::drawImageWithBase64(const std::string& base64, int64_t xPos, int64_t yPos,
                                                        int64_t width, int64_t brightness, bool isDithering,
                                                        bool isCompress) try {
  const OperationLock operation(*this);
  TARN_LABEL_LOG("drawImageWithBase64:xPos:yPos:width:brightness:isDithering:isCompress:", "text length = %zu",
                 base64.size());
  // The long name is passed on for the trace line drawBase64 writes when the text holds no
  // picture.
  return drawBase64(
      *this, base64,
      "TarnControllerLabelPrinter::drawImageWithBase64:xPos:yPos:width:brightness:isDithering:isCompress:",
      [&](const platform::PictureRef& image) {
        return drawImage(image, xPos, yPos, width, brightness, isDithering, isCompress);
      });
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerLabelPrinter::drawImageWithBase64");
}

// Threshold-driven variant, reached directly and through drawImageFileThreshold and
// drawBase64Image, so its mapping of the arguments holds for all three.
int64_t TarnControllerLabelPrinter::drawImageThreshold(const platform::PictureRef& image, int64_t xPos, int64_t yPos,
                                                       int64_t width, int64_t threshold, int64_t ditheringType,
                                                       int64_t compressType) try {
  const OperationLock operation(*this);
  TARN_LABEL_LOG(
      "drawImage:xPos:yPos:width:threshold:ditheringType:compressType:", "image = %s, %ld, %ld, %ld, %ld, %ld, %ld",
      image ? "yes" : "none", static_cast<long>(xPos), static_cast<long>(yPos), static_cast<long>(width),
      static_cast<long>(threshold), static_cast<long>(ditheringType), static_cast<long>(compressType));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  if (!image) return TARN_FAIL_INVALID_PARAMETER;
  // Only 1 and 2 pass through; any other value, such as 3 or -1, means 0 and is not an error.
  const int64_t compress = compressType == 1 || compressType == 2 ? compressType : 0;
  // Dithering is on for exactly 1; a ditheringType of 2 is treated like 0.
  return appendImage(image, xPos, yPos, widthOf(width), thresholdOf(threshold), 0, compress,
                     ditheringType == 1 ? 1 : 0);
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerLabelPrinter::drawImageThreshold");
}

int64_t TarnControllerLabelPrinter::drawImageFileThreshold(const std::string& path, int64_t xPos, int64_t yPos,
                                                           int64_t width, int64_t threshold, int64_t ditheringType,
                                                           int64_t compressType) try {
  const OperationLock operation(*this);
  TARN_LABEL_LOG("drawImageFile:xPos:yPos:width:threshold:ditheringType:compressType:", "path = %s", path.c_str());
  return drawFile(*this, path, [&](const platform::PictureRef& image) {
    return drawImageThreshold(image, xPos, yPos, width, threshold, ditheringType, compressType);
  });
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerLabelPrinter::drawImageFileThreshold");
}

int64_t TarnControllerLabelPrinter::drawBase64Image(const std::string& base64, int64_t xPos, int64_t yPos,
                                                    int64_t width, int64_t threshold, int64_t ditheringType,
                                                    int64_t compressType) try {
  const OperationLock operation(*this);
  TARN_LABEL_LOG("drawBase64Image:xPos:yPos:width:threshold:ditheringType:compressType:", "text length = %zu",
                 base64.size());
  // Decoding happens under the lock already held here, and the append then takes the same lock
  // again further down.
  return drawBase64(*this, base64,
                    "TarnControllerLabelPrinter::drawBase64Image:xPos:yPos:width:threshold:ditheringType:compressType:",
                    [&](const platform::PictureRef& image) {
                      return drawImageThreshold(image, xPos, yPos, width, threshold, ditheringType, compressType);
                    });
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerLabelPrinter::drawBase64Image");
}

// Appends one page of a PDF. Unlike the picture methods it hands the builder a document path and a
// page number, so the document is looked up and its pages counted here first to fix the page
// before the job is touched.
int64_t TarnControllerLabelPrinter::drawPDFFile(const std::string& path, int64_t posX, int64_t posY, int64_t width,
                                                int64_t pageNumber, int64_t threshold, int64_t ditheringType,
                                                int64_t compressType) try {
  const OperationLock operation(*this);
  TARN_LABEL_LOG("drawPDFFile:posX:posY:width:pageNumber:threshold:ditheringType:compressType:",
                 "path = %s, %ld, %ld, %ld, %ld, %ld, %ld, %ld", path.c_str(), static_cast<long>(posX),
                 static_cast<long>(posY), static_cast<long>(width), static_cast<long>(pageNumber),
                 static_cast<long>(threshold), static_cast<long>(ditheringType), static_cast<long>(compressType));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  if (path.empty()) return TARN_FAIL_INVALID_PARAMETER;
  // Asked before the document is resolved, so a system without PDF support answers
  // TARN_FAIL_NOT_SUPPORTED whether or not the file exists.
  if (!KvlPDFUtil::isSupported()) return TARN_FAIL_NOT_SUPPORTED;
  const std::optional<std::string> document = platform::documentPath(path);
  if (!document) return TARN_FAIL_NO_FILE;
  const std::optional<uint64_t> pages = KvlPDFUtil::documentPageCount(*document, std::nullopt);
  // A document whose pages can't be counted is reported like a missing one, whereas a readable one
  // with no pages gives TARN_FAIL.
  if (!pages) return TARN_FAIL_NO_FILE;
  // Also protects the next step: with 0 pages, `*pages - 1` would wrap to a huge unsigned number
  // and the upper limit would be lost.
  if (*pages < 1) return TARN_FAIL;
  // Counted from 0 and kept within the document.
  const uint64_t index = pageNumber < 0 ? 0 : std::min(static_cast<uint64_t>(pageNumber), *pages - 1);
  return appendJob([&](KvlCommandKLAN& b) {
    // The builder counts pages from 1, hence `index + 1`. In a document of 3 pages, pageNumber 0
    // is sent as 1, pageNumber 9 is cut to index 2 and sent as 3, and -4 becomes index 0 and is
    // sent as 1.
    return b.addPrintPdfWithUrl(*document, posX, posY, width, index + 1, thresholdOf(threshold), 0, std::nullopt,
                                compressType, static_cast<uint64_t>(ditheringType));
  });
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerLabelPrinter::drawPDFFile");
}

}  // namespace tarn
