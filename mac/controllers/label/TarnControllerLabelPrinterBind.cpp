// Integer flags to booleans, then the label printer's own operation.

#include "TarnControllerLabelPrinterBind.h"
#include "AllocationFailure.h"

namespace tarn {

namespace {

// Any nonzero value counts as true, negatives included, so 1, 2 and -1 all turn a feature on and
// only 0 turns it off. Arguments that carry a level or a size must not pass through here, since
// every nonzero level would collapse to the same true.
bool yes(int64_t flag) { return flag != 0; }

}  // namespace

using Base = TarnControllerLabelPrinter;

// The call sits in the destructor's body, which runs before the members and the base class are
// torn down, so observing ends while the whole object still exists. Moving it to the base
// destructor would run it after this class's part is gone.
TarnControllerLabelPrinterBind::~TarnControllerLabelPrinterBind() { stopObserving(); }

int64_t TarnControllerLabelPrinterBind::setBackFeedOption(int64_t enable, int64_t stepQuantity) {
  // The lock lives until the return expression has been evaluated, so the whole base operation
  // runs under it. The base drawing methods take the same lock on the same object again, so
  // OperationLock has to tolerate nesting on one thread.
  const OperationLock operation(*this);
  // The Base:: qualifier is essential. Without it, the converted bool would turn back into an
  // int64_t, overload lookup would find this class's own method, which hides the base one, and the
  // call would recurse without end. The same holds for the other forwarding calls below.
  return Base::setBackFeedOption(yes(enable), stepQuantity);
}

int64_t TarnControllerLabelPrinterBind::setAutoCutter(int64_t enable, int64_t cuttingPeriod) {
  const OperationLock operation(*this);
  // Only the enable flag is reduced to a bool. The period stays a number, so setAutoCutter(1, 5)
  // becomes a base call with true and 5.
  return Base::setAutoCutter(yes(enable), cuttingPeriod);
}

int64_t TarnControllerLabelPrinterBind::setRewinder(int64_t enable) { return Base::setRewinder(yes(enable)); }

int64_t TarnControllerLabelPrinterBind::drawTextDeviceFont(const std::u16string& text, int64_t xPos, int64_t yPos,
                                                           char fontSelection, int64_t fontWidth, int64_t fontHeight,
                                                           int64_t rightSpace, int64_t rotation, int64_t reverse,
                                                           int64_t bold, int64_t rightToLeft, int64_t alignment) try {
  const OperationLock operation(*this);
  // Three neighbouring arguments become bools, and swapping two of them would still compile. With
  // reverse 0, bold 1 and rightToLeft 2 the base receives false, true, true. The alignment stays
  // numeric because the base switches on its value.
  return Base::drawTextDeviceFont(text, xPos, yPos, fontSelection, fontWidth, fontHeight, rightSpace, rotation,
                                  yes(reverse), yes(bold), yes(rightToLeft), alignment);
} catch (const std::bad_alloc&) {
  // By the time this handler runs, unwinding has already destroyed the lock. The base method
  // catches std::bad_alloc in its own body and reports it under its own name, so this one is for
  // failures outside that body, such as while taking the lock. Other exception types pass through
  // to the caller.
  return allocationFailure("TarnControllerLabelPrinterBind::drawTextDeviceFont");
}

int64_t TarnControllerLabelPrinterBind::drawTextVectorFont(const std::u16string& text, int64_t xPos, int64_t yPos,
                                                           char fontSelection, int64_t fontWidth, int64_t fontHeight,
                                                           int64_t rightSpace, int64_t rotation, int64_t reverse,
                                                           int64_t bold, int64_t italic, int64_t rightToLeft,
                                                           int64_t alignment) try {
  const OperationLock operation(*this);
  // The flags go in the order reverse, bold, italic, rightToLeft. Italic sits between two flags
  // that the device font call has side by side, so an argument list copied from there would shift
  // the meaning of the last ones.
  return Base::drawTextVectorFont(text, xPos, yPos, fontSelection, fontWidth, fontHeight, rightSpace, rotation,
                                  yes(reverse), yes(bold), yes(italic), yes(rightToLeft), alignment);
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerLabelPrinterBind::drawTextVectorFont");
}

int64_t TarnControllerLabelPrinterBind::drawBarcodePDF417(const std::string& data, int64_t xPos, int64_t yPos,
                                                          int64_t maximumRowCount, int64_t maximumColumnCount,
                                                          int64_t errorCorrectionLevel, int64_t dataCompressionMethod,
                                                          int64_t hri, int64_t startPosition, int64_t moduleWidth,
                                                          int64_t barHeight, int64_t rotation) try {
  const OperationLock operation(*this);
  // Here hri is a plain on/off flag, so 2 means the same as 1. startPosition is forwarded as a
  // number, and the base itself reduces it to 0 or 1.
  return Base::drawBarcodePDF417(data, xPos, yPos, maximumRowCount, maximumColumnCount, errorCorrectionLevel,
                                 dataCompressionMethod, yes(hri), startPosition, moduleWidth, barHeight, rotation);
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerLabelPrinterBind::drawBarcodePDF417");
}

int64_t TarnControllerLabelPrinterBind::drawBarcodeDataMatrix(const std::string& data, int64_t xPos, int64_t yPos,
                                                              int64_t size, int64_t reverse, int64_t rotation) try {
  const OperationLock operation(*this);
  // The size keeps its numeric value for the base to clamp, while reverse loses its magnitude.
  return Base::drawBarcodeDataMatrix(data, xPos, yPos, size, yes(reverse), rotation);
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerLabelPrinterBind::drawBarcodeDataMatrix");
}

int64_t TarnControllerLabelPrinterBind::drawBarcodeAztec(const std::string& data, int64_t xPos, int64_t yPos,
                                                         int64_t size, int64_t extendedChannel, int64_t eccLevel,
                                                         int64_t menuSymbol, int64_t numberOfSymbols,
                                                         const std::u16string& optionalID, int64_t rotation) try {
  const OperationLock operation(*this);
  // The two flags are separated by eccLevel, which must stay numeric because the base accepts a
  // range up to 300. An empty optionalID is forwarded unchanged, and the base refuses it.
  return Base::drawBarcodeAztec(data, xPos, yPos, size, yes(extendedChannel), eccLevel, yes(menuSymbol),
                                numberOfSymbols, optionalID, rotation);
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerLabelPrinterBind::drawBarcodeAztec");
}

int64_t TarnControllerLabelPrinterBind::drawBarcodeCodaBlock(const std::string& data, int64_t xPos, int64_t yPos,
                                                             int64_t widthNarrow, int64_t widthWide, int64_t height,
                                                             int64_t securityLevel, int64_t dataColumns, char mode,
                                                             int64_t rowsToEncode) try {
  const OperationLock operation(*this);
  // Despite its name, securityLevel is an on/off switch in the base signature, so levels 1 and 5
  // both arrive as true.
  return Base::drawBarcodeCodaBlock(data, xPos, yPos, widthNarrow, widthWide, height, yes(securityLevel), dataColumns,
                                    mode, rowsToEncode);
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerLabelPrinterBind::drawBarcodeCodaBlock");
}

int64_t TarnControllerLabelPrinterBind::drawBarcodeIMB(const std::string& data, int64_t xPos, int64_t yPos, int64_t hri,
                                                       int64_t rotation) try {
  const OperationLock operation(*this);
  // This hri is a flag, unlike the numeric hri of the MSI and Plessey methods.
  return Base::drawBarcodeIMB(data, xPos, yPos, yes(hri), rotation);
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerLabelPrinterBind::drawBarcodeIMB");
}

int64_t TarnControllerLabelPrinterBind::drawBarcodeMSI(const std::string& data, int64_t xPos, int64_t yPos,
                                                       int64_t widthNarrow, int64_t widthWide, int64_t height,
                                                       int64_t checkDigit, int64_t printCheckDigit, int64_t hri,
                                                       int64_t rotation) try {
  const OperationLock operation(*this);
  // Only printCheckDigit is a flag. checkDigit and hri select among several values, which the base
  // limits to 0..3 and 0..2, so turning either into a bool would lose the choices above 1.
  return Base::drawBarcodeMSI(data, xPos, yPos, widthNarrow, widthWide, height, checkDigit, yes(printCheckDigit), hri,
                              rotation);
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerLabelPrinterBind::drawBarcodeMSI");
}

int64_t TarnControllerLabelPrinterBind::drawBarcodePlessey(const std::string& data, int64_t xPos, int64_t yPos,
                                                           int64_t widthNarrow, int64_t widthWide, int64_t height,
                                                           int64_t printCheckDigit, int64_t hri, int64_t rotation) try {
  const OperationLock operation(*this);
  // hri stays numeric here too, because the base distinguishes 0, 1 and 2.
  return Base::drawBarcodePlessey(data, xPos, yPos, widthNarrow, widthWide, height, yes(printCheckDigit), hri,
                                  rotation);
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerLabelPrinterBind::drawBarcodePlessey");
}

int64_t TarnControllerLabelPrinterBind::drawImageWithBase64(const std::string& base64, int64_t xPos, int64_t yPos,
                                                            int64_t width, int64_t brightness, int64_t isDithering,
                                                            int64_t isCompress) try {
  const OperationLock operation(*this);
  // Brightness is forwarded as given, and only the last two arguments become bools. They are
  // adjacent and of one type, so their order matters.
  return Base::drawImageWithBase64(base64, xPos, yPos, width, brightness, yes(isDithering), yes(isCompress));
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerLabelPrinterBind::drawImageWithBase64");
}

int64_t TarnControllerLabelPrinterBind::drawImage(const platform::PictureRef& image, int64_t xPos, int64_t yPos,
                                                  int64_t width) try {
  const OperationLock operation(*this);
  // This overload has no flags to convert and its argument types match the base overload exactly.
  // It still needs the qualified call, since an unqualified one would select this same method
  // again.
  return Base::drawImage(image, xPos, yPos, width);
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerLabelPrinterBind::drawImage");
}

int64_t TarnControllerLabelPrinterBind::drawImage(const platform::PictureRef& image, int64_t xPos, int64_t yPos,
                                                  int64_t width, int64_t brightness, int64_t isDithering,
                                                  int64_t isCompress) try {
  const OperationLock operation(*this);
  // The extra arguments select the longer base overload. Leaving them out would compile and
  // quietly fall back to the four-argument form, dropping brightness, dithering and compression.
  return Base::drawImage(image, xPos, yPos, width, brightness, yes(isDithering), yes(isCompress));
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerLabelPrinterBind::drawImage");
}

int64_t TarnControllerLabelPrinterBind::drawImageFile(const std::string& path, int64_t xPos, int64_t yPos,
                                                      int64_t width, int64_t brightness, int64_t isDithering,
                                                      int64_t isCompress) try {
  const OperationLock operation(*this);
  // The path goes to the base untouched, with no check here for an empty or unreadable file.
  return Base::drawImageFile(path, xPos, yPos, width, brightness, yes(isDithering), yes(isCompress));
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerLabelPrinterBind::drawImageFile");
}

}  // namespace tarn
