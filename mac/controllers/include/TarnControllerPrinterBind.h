#pragma once
// The receipt printer for callers that pass flags as integers: the four
// brightness-form picture operations with 64-bit flags, any non-zero value
// meaning yes. Everything else is the receipt printer's.

#include <concepts>
#include <cstdint>
#include <string>

#include "TarnControllerPrinter.h"

#pragma GCC visibility push(default)

namespace tarn {

class TarnControllerPrinterBind : public TarnControllerPrinter {
 public:
  TarnControllerPrinterBind() = default;
  ~TarnControllerPrinterBind() override;
  std::string className() const override { return "TarnControllerPrinterBind"; }

  // The receipt printer's form (boolean flags) stays callable beside the
  // integer one; flags of any other integer type (an int literal) take the
  // integer form rather than being ambiguous between the two.
  using TarnControllerPrinter::printBitmap;
  int64_t printBitmap(const platform::PictureRef& image, int64_t width, int64_t alignment, int64_t brightness,
                      int64_t isDithering, int64_t isCompress);
  template <std::integral Dithering, std::integral Compress>
  requires(!std::same_as<Dithering, bool> || !std::same_as<Compress, bool>) int64_t
      printBitmap(const platform::PictureRef& image, int64_t width, int64_t alignment, int64_t brightness,
                  Dithering isDithering, Compress isCompress) {
    return printBitmap(image, width, alignment, brightness, static_cast<int64_t>(isDithering),
                       static_cast<int64_t>(isCompress));
  }
  int64_t printBitmapFile(const std::string& name, int64_t width, int64_t alignment, int64_t brightness,
                          int64_t isDithering, int64_t isCompress);
  int64_t printBitmapWithBase64(const std::string& base64, int64_t width, int64_t alignment, int64_t brightness,
                                int64_t isDithering, int64_t isCompress);
  int64_t printPdfFile(const std::string& path, int64_t startPage, int64_t endPage, int64_t width, int64_t alignment,
                       int64_t brightness, int64_t isDithering, int64_t isCompress);
};

}  // namespace tarn

#pragma GCC visibility pop
