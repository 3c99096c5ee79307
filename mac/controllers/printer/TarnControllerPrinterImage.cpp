// The receipt printer's pictures: images in the brightness and threshold
// forms, from a picture, a file or Base64 text, PDF pages, and the lines and
// boxes the printer draws itself.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/Log.h"
#include "CatalogueModelNames.h"
#include "Files.h"
#include "KvlCommandPOS.h"
#include "KvlPDFUtil.h"
#include "PrinterSupport.h"
#include "TarnControllerPrinter.h"
#include "AllocationFailure.h"

namespace tarn {

namespace {

// The strip height handed to the builder for pictures and PDF pages alike, in the absence of LZMA.
constexpr uint64_t kSplitHeight = 246;
// LZMA strips are longer: the dictionary pays off over more lines.
constexpr uint64_t kLzmaSplitHeight = 984;
// The fixed threshold of the brightness form, and the fallback of the threshold form when its
// argument is out of range.
constexpr uint64_t kBitmapThreshold = 128;
constexpr int64_t kMaxThickness = 16;

// The alignment, when it is one the printer knows.
void addAlignment(KvlCommandPOS& pos, int64_t alignment) {
  // The unsigned cast makes -1 a huge number, so one comparison rejects negatives and anything
  // above 2. A rejected value adds no command and the alignment in force stays.
  if (static_cast<uint64_t>(alignment) <= 2) pos.addSetAlignment(static_cast<uint8_t>(alignment));
}

// Zero and negative widths all become -1, the builder's single mark for no given width; 384 stays
// 384.
int64_t printedWidth(int64_t width) { return width > 0 ? width : -1; }

// What the builder gets for one picture or page.
struct ImageParams {
  // The two functions below fill this struct by position, so reordering the fields would silently
  // mix up their values. This one already has the builder's sense, not the caller's.
  uint64_t threshold;
  // From -100 to 100 in the brightness form, and 0 in the threshold form.
  int64_t brightness;
  uint64_t splitHeight;
  // 0 for none; the brightness form can also give 1, the threshold form 1 or 2, where 2 is LZMA.
  int64_t compressType;
  // Either 0 or 1, whichever form filled it.
  uint64_t ditherType;
};

// For the callers that give a brightness and plain flags: the threshold is fixed and the
// brightness is clamped, so 150 becomes 100. Compression is dropped without an error when the page
// mode is 1.
ImageParams brightnessForm(const TarnControllerPrinter& printer, int64_t brightness, bool isDithering,
                           bool isCompress) {
  return {kBitmapThreshold, std::clamp<int64_t>(brightness, -100, 100), kSplitHeight,
          isCompress && printer.pageMode() != 1 ? 1 : 0, isDithering ? 1u : 0u};
}

// For the callers that give a threshold and numeric types. The threshold is turned round for the
// builder: 1 becomes 255, 100 becomes 156 and 256 becomes 0, while 0 or 300 gives the default 128.
// Compression types other than 1 and 2 count as none, and so does any type in page mode 1; a
// dithering type other than 1 means no dithering.
ImageParams thresholdForm(const TarnControllerPrinter& printer, int64_t threshold, int64_t ditheringType,
                          int64_t compressType) {
  int64_t compress = 0;
  if (printer.pageMode() != 1 && (compressType == 1 || compressType == 2)) compress = compressType;
  const uint64_t builderThreshold =
      threshold >= 1 && threshold <= 256 ? static_cast<uint64_t>(256 - threshold) : kBitmapThreshold;
  return {builderThreshold, 0, compressType == 2 ? kLzmaSplitHeight : kSplitHeight, compress,
          ditheringType == 1 ? 1u : 0u};
}

// The builder's answer is not looked at: an alignment before a refused
// picture is still written.
bool addPicture(KvlCommandPOS& pos, const platform::PictureRef& image, int64_t width, int64_t alignment,
                const ImageParams& p) {
  // Alignment first, since it has to precede the picture in the byte stream. The constant true
  // below makes outputCommand treat the builder as filled.
  addAlignment(pos, alignment);
  pos.addImage(image, printedWidth(width), p.threshold, p.brightness, p.splitHeight, p.compressType, p.ditherType);
  return true;
}

platform::PictureRef pictureFromBase64(const std::string& base64) {
  const std::vector<uint8_t> bytes = platform::base64Decode(base64);
  // Text that decodes to nothing gives a null picture without asking the decoder of pictures, so
  // callers need only one null test for both kinds of bad text.
  return bytes.empty() ? nullptr : platform::Picture::fromData(bytes);
}

// One of the application's own pictures, by its bare name.
platform::PictureRef namedPicture(const std::string& name) { return platform::Picture::fromApplicationResource(name); }

// A PDF document's file URL and the page indexes to print.
struct PdfPages {
  // Kept as a URL because both the page count and the page rendering take one.
  std::string url;
  // Both indexes count from 0 and both are included. The defaults, 0 and -1, describe an empty
  // range, over which the loop in addPdfPages does not run.
  int64_t first = 0;
  int64_t last = -1;
};

// The pages first..last clamped to the document; a result code when there
// is nothing to print.
int64_t findPdfPages(const std::string& path, int64_t first, int64_t last, PdfPages& pages) {
  // Cheap tests come first: the document is looked up and opened for its page count only once
  // there is a path and PDF support. `pages` is complete only when TARN_SUCCESS is returned.
  if (path.empty()) return TARN_FAIL_INVALID_PARAMETER;
  if (!KvlPDFUtil::isSupported()) return TARN_FAIL_NOT_SUPPORTED;
  const std::optional<std::string> file = platform::documentPath(path);
  if (!file) return TARN_FAIL_NO_FILE;
  pages.url = "file://" + *file;
  const std::optional<uint64_t> count = KvlPDFUtil::documentPageCount(pages.url, std::nullopt);
  // A document that is found but gives no page count is reported like a missing one; one that
  // reports zero pages gets the general failure below.
  if (!count) return TARN_FAIL_NO_FILE;
  // From here on there is at least one page, which keeps n - 1 from becoming negative.
  if (*count < 1) return TARN_FAIL;
  // Capping the count first keeps the conversion to a signed number in range.
  const auto n = static_cast<int64_t>(std::min<uint64_t>(*count, INT64_MAX));
  // A negative end means up to the last page: with five pages, -1 and 9 both become 4.
  if (last < 0 || last >= n) last = n - 1;
  // With five pages, a start of -3 becomes 0 and a start of 7 becomes 4.
  if (first < 1) {
    first = 0;
  } else if (first >= n) {
    first = n - 1;
  }
  // A start behind the end is pulled back to it, so 4 to 2 prints the single index 2. The range
  // handed out is therefore never empty.
  pages.first = std::min(first, last);
  pages.last = last;
  return TARN_SUCCESS;
}

// Every page goes into the one builder, so all of them leave in one write; a
// page the builder cannot render adds nothing.
bool addPdfPages(KvlCommandPOS& pos, const PdfPages& pages, int64_t width, int64_t alignment, const ImageParams& p) {
  // One alignment command serves all the pages, as they share one builder.
  addAlignment(pos, alignment);
  for (int64_t index = pages.first; index <= pages.last; ++index) {
    // Indexes count from 0 but the builder numbers pages from 1, hence the + 1: a range of 1 to 3
    // renders pages 2, 3 and 4.
    pos.addPrintPdfWithUrl(pages.url, width, static_cast<uint64_t>(index + 1), p.threshold, p.brightness, p.splitHeight,
                           std::nullopt, p.compressType, p.ditherType);
  }
  return true;
}

// The printer's own line and box commands: four coordinates, each its low
// byte and the low byte of its 256ths, and a thickness.
std::vector<uint8_t> shapeCommand(std::span<const uint8_t> command, int64_t x1, int64_t y1, int64_t x2, int64_t y2,
                                  int64_t thickness) {
  std::vector<uint8_t> bytes(command.begin(), command.end());
  // Low byte first: 300 is sent as 2C 01, since 300 = 1 * 256 + 44. The order x1, y1, x2, y2 is
  // part of the command.
  for (const int64_t v : {x1, y1, x2, y2}) {
    bytes.push_back(static_cast<uint8_t>(v & 0xFF));
    bytes.push_back(static_cast<uint8_t>((v / 256) & 0xFF));
  }
  // The thickness is one byte held between 0 and 16, so 20 is sent as 16. With the eight
  // coordinate bytes that makes 15 bytes for a line and 14 for a box.
  bytes.push_back(static_cast<uint8_t>(std::clamp<int64_t>(thickness, 0, kMaxThickness)));
  return bytes;
}

// A builder that only carries the printer's own command.
auto appending(const std::vector<uint8_t>& bytes) {
  // The closure keeps a reference, not a copy, so the vector must outlive it. printLine and
  // printBox hold theirs in a local until outputCommand has returned.
  return [&bytes](KvlCommandPOS& pos) {
    pos.appendData(bytes);
    return true;
  };
}

// Arrays of single bytes and not string literals, because a literal would bring a trailing zero
// that would be sent as part of the first coordinate.
constexpr std::array<uint8_t, 6> kLineCommand = {0x1C, 'D', 'L', 'I', 'N', 'E'};
constexpr std::array<uint8_t, 5> kBoxCommand = {0x1C, 'D', 'B', 'O', 'X'};

const char* yesNo(bool flag) { return flag ? "YES" : "NO"; }

}  // namespace

// The end point of the three brightness-form methods: the file and Base64 versions only obtain a
// picture and then call this one, which takes the lock again inside theirs.
int64_t TarnControllerPrinter::printBitmap(const platform::PictureRef& image, int64_t width, int64_t alignment,
                                           int64_t brightness, bool isDithering, bool isCompress) try {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter::printBitmap:width:alignment:brightness:isDithering:isCompress:",
           "image = %s, width = %ld, alignment = %ld, brightness = %ld, dithering = %s, compress = %s",
           image ? "yes" : "none", static_cast<long>(width), static_cast<long>(alignment),
           static_cast<long>(brightness), yesNo(isDithering), yesNo(isCompress));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  if (!image) return TARN_FAIL_INVALID_PARAMETER;
  // Settled before the builder callback runs, so the page mode that decides about compression is
  // read once, under the lock.
  const ImageParams params = brightnessForm(*this, brightness, isDithering, isCompress);
  return outputCommand([&](KvlCommandPOS& pos) { return addPicture(pos, image, width, alignment, params); });
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerPrinter::printBitmap");
}

int64_t TarnControllerPrinter::printBitmapFile(const std::string& name, int64_t width, int64_t alignment,
                                               int64_t brightness, bool isDithering, bool isCompress) try {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter::printBitmapFile:width:alignment:brightness:isDithering:isCompress:",
           "name = %s, width = %ld, alignment = %ld, brightness = %ld, dithering = %s, compress = %s", name.c_str(),
           static_cast<long>(width), static_cast<long>(alignment), static_cast<long>(brightness), yesNo(isDithering),
           yesNo(isCompress));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  const platform::PictureRef image = namedPicture(name);
  // Without this test the null picture would come back from printBitmap as an invalid parameter
  // and not as a missing file.
  if (!image) return TARN_FAIL_NO_FILE;
  return printBitmap(image, width, alignment, brightness, isDithering, isCompress);
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerPrinter::printBitmapFile");
}

int64_t TarnControllerPrinter::printBitmapWithBase64(const std::string& base64, int64_t width, int64_t alignment,
                                                     int64_t brightness, bool isDithering, bool isCompress) try {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace,
           "TarnControllerPrinter::printBitmapWithBase64:width:alignment:brightness:isDithering:isCompress:",
           "text length = %zu, width = %ld, alignment = %ld, brightness = %ld, dithering = %s, compress = %s",
           base64.size(), static_cast<long>(width), static_cast<long>(alignment), static_cast<long>(brightness),
           yesNo(isDithering), yesNo(isCompress));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  const platform::PictureRef image = pictureFromBase64(base64);
  // Bad text is a general failure here, unlike a null picture given directly to printBitmap, which
  // is an invalid parameter.
  if (!image) return TARN_FAIL;
  return printBitmap(image, width, alignment, brightness, isDithering, isCompress);
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerPrinter::printBitmapWithBase64");
}

// The threshold-form counterpart of printBitmap, and the end point of printImageFile and
// printBase64Image. It differs only in how the parameters are derived; the picture goes through
// the same addPicture.
int64_t TarnControllerPrinter::printImage(const platform::PictureRef& image, int64_t width, int64_t alignment,
                                          int64_t threshold, int64_t ditheringType, int64_t compressType) try {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter::printImage:width:alignment:threshold:ditheringType:compressType:",
           "image = %s, width = %ld, alignment = %ld, threshold = %ld, ditheringType = %ld, compressType = %ld",
           image ? "yes" : "none", static_cast<long>(width), static_cast<long>(alignment), static_cast<long>(threshold),
           static_cast<long>(ditheringType), static_cast<long>(compressType));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  if (!image) return TARN_FAIL_INVALID_PARAMETER;
  const ImageParams params = thresholdForm(*this, threshold, ditheringType, compressType);
  return outputCommand([&](KvlCommandPOS& pos) { return addPicture(pos, image, width, alignment, params); });
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerPrinter::printImage");
}

int64_t TarnControllerPrinter::printImageFile(const std::string& file, int64_t width, int64_t alignment,
                                              int64_t threshold, int64_t ditheringType, int64_t compressType) try {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace,
           "TarnControllerPrinter::printImageFile:width:alignment:threshold:ditheringType:compressType:",
           "file = %s, width = %ld, alignment = %ld, threshold = %ld, ditheringType = %ld, compressType = %ld",
           file.c_str(), static_cast<long>(width), static_cast<long>(alignment), static_cast<long>(threshold),
           static_cast<long>(ditheringType), static_cast<long>(compressType));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  platform::PictureRef image = namedPicture(file);
  // The application's own pictures are tried first, so one of them wins over a file that the same
  // text would name as a path. printBitmapFile has no such second attempt.
  if (!image) image = platform::Picture::fromPathOrFileUrl(file);
  if (!image) return TARN_FAIL_NO_FILE;
  return printImage(image, width, alignment, threshold, ditheringType, compressType);
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerPrinter::printImageFile");
}

int64_t TarnControllerPrinter::printBase64Image(const std::string& base64, int64_t width, int64_t alignment,
                                                int64_t threshold, int64_t ditheringType, int64_t compressType) try {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace,
           "TarnControllerPrinter::printBase64Image:width:alignment:threshold:ditheringType:compressType:",
           "text length = %zu, width = %ld, alignment = %ld, threshold = %ld, ditheringType = %ld, "
           "compressType = %ld",
           base64.size(), static_cast<long>(width), static_cast<long>(alignment), static_cast<long>(threshold),
           static_cast<long>(ditheringType), static_cast<long>(compressType));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  const platform::PictureRef image = pictureFromBase64(base64);
  // Same answer as printBitmapWithBase64 for text that gives no picture.
  if (!image) return TARN_FAIL;
  return printImage(image, width, alignment, threshold, ditheringType, compressType);
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerPrinter::printBase64Image");
}

// The brightness form for documents. printPDFFile below differs in name only by case and takes
// width and alignment before the pages, where this one takes the pages first. All of these are
// integers, so arguments in the wrong order still compile.
int64_t TarnControllerPrinter::printPdfFile(const std::string& path, int64_t startPage, int64_t endPage, int64_t width,
                                            int64_t alignment, int64_t brightness, bool isDithering,
                                            bool isCompress) try {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace,
           "TarnControllerPrinter::printPdfFile:startPage:endPage:width:alignment:brightness:isDithering:"
           "isCompress:",
           "path = %s, startPage = %ld, endPage = %ld, width = %ld, alignment = %ld, brightness = %ld, "
           "dithering = %s, compress = %s",
           path.c_str(), static_cast<long>(startPage), static_cast<long>(endPage), static_cast<long>(width),
           static_cast<long>(alignment), static_cast<long>(brightness), yesNo(isDithering), yesNo(isCompress));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  PdfPages pages;
  // The code from findPdfPages is returned unchanged, so the caller can tell an empty path,
  // missing PDF support and a missing document apart. No builder is involved until the range is
  // known.
  if (const int64_t r = findPdfPages(path, startPage, endPage, pages); r != TARN_SUCCESS) return r;
  const ImageParams params = brightnessForm(*this, brightness, isDithering, isCompress);
  return outputCommand([&](KvlCommandPOS& pos) { return addPdfPages(pos, pages, width, alignment, params); });
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerPrinter::printPdfFile");
}

// Shares the page lookup and the page loop with printPdfFile; only the threshold form of the
// parameters and the argument order set it apart.
int64_t TarnControllerPrinter::printPDFFile(const std::string& path, int64_t width, int64_t alignment,
                                            int64_t startPage, int64_t endPage, int64_t threshold,
                                            int64_t ditheringType, int64_t compressType) try {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace,
           "TarnControllerPrinter::printPDFFile:width:alignment:startPage:endPage:threshold:ditheringType:"
           "compressType:",
           "path = %s, width = %ld, alignment = %ld, startPage = %ld, endPage = %ld, threshold = %ld, "
           "ditheringType = %ld, compressType = %ld",
           path.c_str(), static_cast<long>(width), static_cast<long>(alignment), static_cast<long>(startPage),
           static_cast<long>(endPage), static_cast<long>(threshold), static_cast<long>(ditheringType),
           static_cast<long>(compressType));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  PdfPages pages;
  if (const int64_t r = findPdfPages(path, startPage, endPage, pages); r != TARN_SUCCESS) return r;
  // One set of parameters is derived for the whole document, so all pages get the same threshold,
  // strip height and compression.
  const ImageParams params = thresholdForm(*this, threshold, ditheringType, compressType);
  return outputCommand([&](KvlCommandPOS& pos) { return addPdfPages(pos, pages, width, alignment, params); });
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerPrinter::printPDFFile");
}

int64_t TarnControllerPrinter::printLine(int64_t x1, int64_t y1, int64_t x2, int64_t y2, int64_t thickness) {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter::printLine:y1:x2:y2:thickness:",
           "x1 = %ld, y1 = %ld, x2 = %ld, y2 = %ld, thickness = %ld", static_cast<long>(x1), static_cast<long>(y1),
           static_cast<long>(x2), static_cast<long>(y2), static_cast<long>(thickness));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  if (modelNameContains(model_names::kReceiptFamilyMarker)) return TARN_FAIL_NOT_SUPPORTED;
  // Kept in a named local because the closure made from it on the next line refers to it.
  const std::vector<uint8_t> bytes = shapeCommand(kLineCommand, x1, y1, x2, y2, thickness);
  // Unlike pictures and pages, the shape commands switch pageModeFlag off in the options of
  // outputCommand.
  return outputCommand(appending(bytes), {.pageModeFlag = false});
}

// Works as printLine does, with another command prefix; the two points are opposite corners of the
// box.
int64_t TarnControllerPrinter::printBox(int64_t x1, int64_t y1, int64_t x2, int64_t y2, int64_t thickness) {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter::printBox:y1:x2:y2:thickness:",
           "x1 = %ld, y1 = %ld, x2 = %ld, y2 = %ld, thickness = %ld", static_cast<long>(x1), static_cast<long>(y1),
           static_cast<long>(x2), static_cast<long>(y2), static_cast<long>(thickness));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  if (modelNameContains(model_names::kReceiptFamilyMarker)) return TARN_FAIL_NOT_SUPPORTED;
  const std::vector<uint8_t> bytes = shapeCommand(kBoxCommand, x1, y1, x2, y2, thickness);
  return outputCommand(appending(bytes), {.pageModeFlag = false});
}

int64_t TarnControllerPrinter::printBoxTopRightBottomThickness(int64_t left, int64_t top, int64_t right, int64_t bottom,
                                                               int64_t thickness) {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter::printBox:top:right:bottom:thickness:",
           "left = %ld, top = %ld, right = %ld, bottom = %ld, thickness = %ld", static_cast<long>(left),
           static_cast<long>(top), static_cast<long>(right), static_cast<long>(bottom), static_cast<long>(thickness));
  // Left and top become the first corner, right and bottom the second. The open check, the model
  // check and the thickness limit are all applied in printBox.
  return printBox(left, top, right, bottom, thickness);
}

}  // namespace tarn
