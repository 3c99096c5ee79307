// Receipt builder: PDF pages printed as raster images.
#include <cmath>
#include <sstream>

#include "KvlCommandPOS.h"
#include "KvlPDFUtil.h"

namespace tarn {

namespace {

// Both texts reach the caller through setResult. kPdfError covers an unreadable page, a width out
// of range and a failed render alike, so it does not tell which step refused.
constexpr char kPdfError[] = "PDF File Error";
constexpr char kPdfUnsupported[] = "PDF is not supported in this build.";

// Records only whether a password was passed, not the password itself; a missing url is logged as
// "none".
std::string pdfParams(const std::optional<std::string>& url, double width, double height, uint64_t page,
                      uint64_t threshold, int64_t brightness, uint64_t splitHeight,
                      const std::optional<std::string>& password, int64_t compressType, uint64_t ditherType) {
  std::ostringstream s;
  s << "url=" << url.value_or("none") << ", width=" << width << ", height=" << height << ", page=" << page
    << ", threshold=" << threshold << ", brightness=" << brightness << ", splitHeight=" << splitHeight
    << ", password=" << (password ? "given" : "none") << ", compressType=" << compressType
    << ", ditherType=" << ditherType;
  return s.str();
}

}  // namespace

// Derives the height from the page's proportions, then hands over to the overload that takes both
// sizes. That one logs again with the real height; here it is logged as 0 because it is not known
// yet.
bool KvlCommandPOS::addPrintPdfWithUrl(const std::optional<std::string>& url, int64_t width, uint64_t page,
                                       uint64_t threshold, int64_t brightness, uint64_t splitHeight,
                                       const std::optional<std::string>& password, int64_t compressType,
                                       uint64_t ditherType) {
  logCall(
      "addPrintPdfWithUrl:width:page:threshold:brightness:splitHeight:password:"
      "compressType:ditherType:",
      pdfParams(url, static_cast<double>(width), 0, page, threshold, brightness, splitHeight, password, compressType,
                ditherType));
  if (!KvlPDFUtil::isSupported()) return setResult(false, kPdfUnsupported);
  // The page is checked before the model.
  const std::optional<KvlRect> box = KvlPDFUtil::mediaRectForURL(url, page, password);
  // Written as a negated comparison so that a NaN width is refused too; the box width is the
  // divisor below.
  if (!box || !(box->width > 0)) return setResult(false, kPdfError);
  // A negative width asks for the model's full print width, so the model must be known. Zero is
  // not replaced and is refused by the other overload.
  if (width < 0) {
    if (!isKnown()) return setResult(false, "Unknown model.");
    width = static_cast<int64_t>(device_.maxWidth());
  }
  const double w = static_cast<double>(static_cast<uint64_t>(width));
  // Rounding up keeps the last partial row: a 612 x 792 page at width 576 gives 745.41, so 746.
  const double h = std::ceil(w / box->width * box->height);
  return addPrintPdfWithUrl(url, w, h, page, threshold, brightness, splitHeight, password, compressType, ditherType);
}

bool KvlCommandPOS::addPrintPdfWithUrl(const std::optional<std::string>& url, double width, double height,
                                       uint64_t page, uint64_t threshold, int64_t brightness, uint64_t splitHeight,
                                       const std::optional<std::string>& password, int64_t compressType,
                                       uint64_t ditherType) {
  logCall(
      "addPrintPdfWithUrl:size:page:threshold:brightness:splitHeight:password:"
      "compressType:ditherType:",
      pdfParams(url, width, height, page, threshold, brightness, splitHeight, password, compressType, ditherType));
  if (!KvlPDFUtil::isSupported()) return setResult(false, kPdfUnsupported);
  // NaN fails this test as well. The cast below drops the fraction, so the page is rendered at a
  // width from 1 to 65535.
  if (!(width >= 1 && width < 65536.0)) return setResult(false, kPdfError);
  const platform::PictureRef picture =
      KvlPDFUtil::getPdfWithUrl(url, std::nullopt, page, static_cast<int64_t>(width), password);
  if (!picture) return setResult(false, kPdfError);
  // The picture was rendered at the truncated width, but addImage gets the sizes as passed: 576.5
  // renders at 576 and is placed at 576.5.
  return addImage(picture, width, height, threshold, brightness, splitHeight, compressType, ditherType);
}

}  // namespace tarn
