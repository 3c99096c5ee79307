// Integer flags turned into the receipt printer's booleans.

#include "TarnControllerPrinterBind.h"
#include "AllocationFailure.h"

namespace tarn {

// Observing stops while this derived object is still whole; the base destructor runs only after
// this body.
TarnControllerPrinterBind::~TarnControllerPrinterBind() { stopObserving(); }

// The integer flags make this a separate function that hides the base version and does not
// override it. Any nonzero flag counts as true, so 2 and -1 both switch dithering on.
int64_t TarnControllerPrinterBind::printBitmap(const platform::PictureRef& image, int64_t width, int64_t alignment,
                                               int64_t brightness, int64_t isDithering, int64_t isCompress) try {
  const OperationLock operation(*this);
  // The class name in the call is essential: a plain printBitmap would find this method again,
  // with the booleans converted back to integers, and recurse without end.
  return TarnControllerPrinter::printBitmap(image, width, alignment, brightness, isDithering != 0, isCompress != 0);
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerPrinterBind::printBitmap");
}

int64_t TarnControllerPrinterBind::printBitmapFile(const std::string& name, int64_t width, int64_t alignment,
                                                   int64_t brightness, int64_t isDithering, int64_t isCompress) try {
  const OperationLock operation(*this);
  // The base method loads the picture and then calls the base's boolean printBitmap, not the
  // integer form above.
  return TarnControllerPrinter::printBitmapFile(name, width, alignment, brightness, isDithering != 0, isCompress != 0);
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerPrinterBind::printBitmapFile");
}

int64_t TarnControllerPrinterBind::printBitmapWithBase64(const std::string& base64, int64_t width, int64_t alignment,
                                                         int64_t brightness, int64_t isDithering,
                                                         int64_t isCompress) try {
  const OperationLock operation(*this);
  // Only the two flags change on the way; image text, width, alignment and brightness pass through
  // untouched.
  return TarnControllerPrinter::printBitmapWithBase64(base64, width, alignment, brightness, isDithering != 0,
                                                      isCompress != 0);
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerPrinterBind::printBitmapWithBase64");
}

int64_t TarnControllerPrinterBind::printPdfFile(const std::string& path, int64_t startPage, int64_t endPage,
                                                int64_t width, int64_t alignment, int64_t brightness,
                                                int64_t isDithering, int64_t isCompress) try {
  const OperationLock operation(*this);
  // Page numbers are passed on as given and are fitted to the document in the base class.
  return TarnControllerPrinter::printPdfFile(path, startPage, endPage, width, alignment, brightness, isDithering != 0,
                                             isCompress != 0);
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerPrinterBind::printPdfFile");
}

}  // namespace tarn
