/*
 * Gives label printer operations a form whose flags and numbers are 64-bit integers, so a caller
 * without a matching boolean type can use them. The class adds no fields: open state, connection
 * and settings stay with the inherited part. Its methods hide the inherited ones by name, so the
 * static type at the call picks the form, and a call through a base reference gets the base's.
 */
#pragma once
// The label printer controller for callers that pass every flag as a full
// integer (bindings from other languages): any non-zero value is YES, the
// whole value tested, not its low byte. Everything else is inherited.

#include <cstdint>
#include <string>

#include "TarnControllerLabelPrinter.h"

#pragma GCC visibility push(default)

namespace tarn {

// A flag of 256 shows why the whole value counts: its low byte is 0, so cutting it to 8 bits first
// would turn YES into NO.
class TarnControllerLabelPrinterBind : public TarnControllerLabelPrinter {
 public:
  TarnControllerLabelPrinterBind() = default;
  // As the first virtual function not defined inline, this decides which object file holds the
  // class's vtable and type information; that file must be linked.
  ~TarnControllerLabelPrinterBind() override;

  std::string className() const override { return "TarnControllerLabelPrinterBind"; }

  int64_t setBackFeedOption(int64_t enable, int64_t stepQuantity);
  int64_t setAutoCutter(int64_t enable, int64_t cuttingPeriod);
  int64_t setRewinder(int64_t enable);
  // `fontSelection` is a char, so '1' (49) and 1 differ, and a wider integer is cut silently: 305
  // arrives as 49.
  int64_t drawTextDeviceFont(const std::u16string& text, int64_t xPos, int64_t yPos, char fontSelection,
                             int64_t fontWidth, int64_t fontHeight, int64_t rightSpace, int64_t rotation,
                             int64_t reverse, int64_t bold, int64_t rightToLeft, int64_t alignment);
  // `italic` comes between `bold` and `rightToLeft`, making 13 arguments against 12 for the device
  // font; swapped integers still compile.
  int64_t drawTextVectorFont(const std::u16string& text, int64_t xPos, int64_t yPos, char fontSelection,
                             int64_t fontWidth, int64_t fontHeight, int64_t rightSpace, int64_t rotation,
                             int64_t reverse, int64_t bold, int64_t italic, int64_t rightToLeft, int64_t alignment);
  int64_t drawBarcodePDF417(const std::string& data, int64_t xPos, int64_t yPos, int64_t maximumRowCount,
                            int64_t maximumColumnCount, int64_t errorCorrectionLevel, int64_t dataCompressionMethod,
                            int64_t hri, int64_t startPosition, int64_t moduleWidth, int64_t barHeight,
                            int64_t rotation);
  int64_t drawBarcodeDataMatrix(const std::string& data, int64_t xPos, int64_t yPos, int64_t size, int64_t reverse,
                                int64_t rotation);
  // `optionalID` is UTF-16 while `data` is a byte string; neither converts to the other
  // implicitly.
  int64_t drawBarcodeAztec(const std::string& data, int64_t xPos, int64_t yPos, int64_t size, int64_t extendedChannel,
                           int64_t eccLevel, int64_t menuSymbol, int64_t numberOfSymbols,
                           const std::u16string& optionalID, int64_t rotation);
  int64_t drawBarcodeCodaBlock(const std::string& data, int64_t xPos, int64_t yPos, int64_t widthNarrow,
                               int64_t widthWide, int64_t height, int64_t securityLevel, int64_t dataColumns, char mode,
                               int64_t rowsToEncode);
  int64_t drawBarcodeIMB(const std::string& data, int64_t xPos, int64_t yPos, int64_t hri, int64_t rotation);
  int64_t drawBarcodeMSI(const std::string& data, int64_t xPos, int64_t yPos, int64_t widthNarrow, int64_t widthWide,
                         int64_t height, int64_t checkDigit, int64_t printCheckDigit, int64_t hri, int64_t rotation);
  // Unlike the MSI form there is no `checkDigit`, so `printCheckDigit` directly follows `height`.
  int64_t drawBarcodePlessey(const std::string& data, int64_t xPos, int64_t yPos, int64_t widthNarrow,
                             int64_t widthWide, int64_t height, int64_t printCheckDigit, int64_t hri, int64_t rotation);
  int64_t drawImageWithBase64(const std::string& base64, int64_t xPos, int64_t yPos, int64_t width, int64_t brightness,
                              int64_t isDithering, int64_t isCompress);
  // The integer forms hide the inherited ones of these names; the plain
  // image form is passed on here so that it stays reachable.
  int64_t drawImage(const platform::PictureRef& image, int64_t xPos, int64_t yPos, int64_t width);
  // The argument count, seven against four, selects the overload; there are no defaults, so five
  // or six do not compile.
  int64_t drawImage(const platform::PictureRef& image, int64_t xPos, int64_t yPos, int64_t width, int64_t brightness,
                    int64_t isDithering, int64_t isCompress);
  // The parameter types equal those of drawImageWithBase64, so the compiler cannot catch a path
  // given to the wrong one.
  int64_t drawImageFile(const std::string& path, int64_t xPos, int64_t yPos, int64_t width, int64_t brightness,
                        int64_t isDithering, int64_t isCompress);
};

}  // namespace tarn

#pragma GCC visibility pop
