// The label printer's content: text in device and vector fonts, barcodes,
// blocks and circles. Each operation checks and maps its arguments, then
// appends one builder command to the job buffer.

#include <algorithm>
#include <string_view>

#include "KvlCommandKLAN.h"
#include "LabelPrinterSupport.h"
#include "TarnControllerLabelPrinter.h"
#include "AllocationFailure.h"

namespace tarn {

namespace {

// These are the accepted fontSelection characters for device fonts. The set has gaps and is
// case-sensitive: 'f' and 'j' are accepted, 'g' and 'A' are refused.
constexpr std::string_view kDeviceFonts = "0123456789abcdefjmn";
// Case carries meaning in this set, because 'B' and 'b' are separate entries. Folding a caller's
// letter to one case would select a different font or turn a valid letter into a refused one.
constexpr std::string_view kVectorFonts = "BGJKUab";
// These are the option letters drawBlock accepts, in upper case only.
constexpr std::string_view kBlockOptions = "BDEOS";

// Matching is exact and case-sensitive, and a zero character is never a member, so an unset char
// argument is refused wherever this check guards a call.
bool isOneOf(char c, std::string_view set) { return c != '\0' && set.find(c) != std::string_view::npos; }

// Keeps the low eight bits without any range check, so 256 becomes 0 and -1 becomes 255. Where a
// range matters, the caller has to test it first, as drawBarcode1D does for its type.
uint8_t lowByte(int64_t value) { return static_cast<uint8_t>(value & 0xFF); }

// Out-of-range values stick to the nearest end and do not wrap: 4 gives 3, not 0, and -1 gives 0.
// Clamping comes before the narrowing cast, as otherwise 256 would turn into 0 instead of 3.
uint8_t rotationOf(int64_t rotation) { return static_cast<uint8_t>(std::clamp<int64_t>(rotation, 0, 3)); }

// Bar widths below 2 become 1; wider ones stay as given.
int64_t barWidth(int64_t width) { return width < 2 ? 1 : width; }

}  // namespace

// Shared tail of both text operations. It puts the code-page setting and the text command in one
// fresh builder, so they reach the job together and in that order. The callback runs before this
// method returns, which is what lets the callers' lambdas capture their arguments by reference.
int64_t TarnControllerLabelPrinter::appendText(const std::function<bool(KvlCommandKLAN&)>& text) {
  // The callers already hold this lock, so it is taken here at a second level, or a third when the
  // call came through the Bind class.
  const OperationLock operation(*this);
  KvlCommandKLAN builder(modelName());
  // A negative result means that the current text encoding has no usable code page. The method
  // then leaves before anything is added to the job.
  const int64_t codePage = getCodepageValue(textEncoding_);
  if (codePage < 0) return TARN_FAIL_INVALID_PARAMETER;
  // The setting has to precede the text in the builder, because the text that follows depends on
  // it. The builder is local, so on a later refusal the setting is discarded with it.
  builder.addSetICS(internationalCodepage_, codePage);
  // A refused text sends no code-page line on its own either.
  if (!text(builder)) return TARN_FAIL_INVALID_PARAMETER;
  // The builder's content is framed once, after both commands are in it, and the result of adding
  // it to the job becomes the result of the drawing call.
  return addPrintData(frameForRoute(builder));
}

int64_t TarnControllerLabelPrinter::drawTextDeviceFont(const std::u16string& text, int64_t xPos, int64_t yPos,
                                                       char fontSelection, int64_t fontWidth, int64_t fontHeight,
                                                       int64_t rightSpace, int64_t rotation, bool reverse, bool bold,
                                                       bool rightToLeft, int64_t alignment) try {
  const OperationLock operation(*this);
  // Only the text's length is logged, not its content. The casts to long match the %ld
  // conversions, since int64_t is long long on macOS, and the bools are promoted to int, which is
  // why they use %d.
  TARN_LABEL_LOG(
      "drawTextDeviceFont:xPos:yPos:fontSelection:fontWidth:fontHeight:rightSpace:rotation:reverse:bold:"
      "rightToLeft:alignment:",
      "text length = %zu, %ld, %ld, %c, %ld, %ld, %ld, %ld, %d, %d, %d, %ld", text.size(), static_cast<long>(xPos),
      static_cast<long>(yPos), fontSelection, static_cast<long>(fontWidth), static_cast<long>(fontHeight),
      static_cast<long>(rightSpace), static_cast<long>(rotation), reverse, bold, rightToLeft,
      static_cast<long>(alignment));
  // This test comes first, so a closed device is reported as not open even when the arguments are
  // wrong as well.
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  if (text.empty()) return TARN_FAIL_INVALID_PARAMETER;
  // 'F' is also the fallback, so an unknown alignment still prints.
  char letter = 'F';
  // Alignment 0, 1 and 2 give 'F', 'L' and 'R'. Any other value, say 7, is logged but does not
  // fail the call and keeps 'F'. The vector font method numbers its alignments differently and
  // refuses unknown values.
  switch (alignment) {
    case 0: letter = 'F'; break;
    case 1: letter = 'L'; break;
    case 2: letter = 'R'; break;
    default:
      TARN_LABEL_LOG("drawTextDeviceFont:", "invalid parameter: alignment = %ld", static_cast<long>(alignment));
      break;
  }
  // This comes after the switch because it overrides the alignment: alignment 1 with rightToLeft
  // set ends as 'R', not 'L'. The builder call has no separate direction argument, so this letter
  // is the only trace of rightToLeft.
  if (rightToLeft) letter = 'R';
  if (!isOneOf(fontSelection, kDeviceFonts)) return TARN_FAIL_INVALID_PARAMETER;
  return appendText([&](KvlCommandKLAN& b) {
    // The builder takes bold before reverse, the opposite of this method's parameter order. Both
    // are bools, so a swap would compile unnoticed. The rotation is cut to a byte and not clamped,
    // so 4 reaches the builder as 4, and a false result makes appendText report an invalid
    // parameter.
    return b.addDeviceFontWithTextFontType(text, xPos, yPos, fontSelection, fontWidth, fontHeight, rightSpace, bold,
                                           reverse, lowByte(rotation), letter);
  });
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerLabelPrinter::drawTextDeviceFont");
}

int64_t TarnControllerLabelPrinter::drawTextVectorFont(const std::u16string& text, int64_t xPos, int64_t yPos,
                                                       char fontSelection, int64_t fontWidth, int64_t fontHeight,
                                                       int64_t rightSpace, int64_t rotation, bool reverse, bool bold,
                                                       bool italic, bool rightToLeft, int64_t alignment) try {
  const OperationLock operation(*this);
  TARN_LABEL_LOG(
      "drawTextVectorFont:xPos:yPos:fontSelection:fontWidth:fontHeight:rightSpace:rotation:reverse:bold:"
      "italic:rightToLeft:alignment:",
      "text length = %zu, %ld, %ld, %c, %ld, %ld, %ld, %ld, %d, %d, %d, %d, %ld", text.size(), static_cast<long>(xPos),
      static_cast<long>(yPos), fontSelection, static_cast<long>(fontWidth), static_cast<long>(fontHeight),
      static_cast<long>(rightSpace), static_cast<long>(rotation), reverse, bold, italic, rightToLeft,
      static_cast<long>(alignment));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  // The alignment range has to be checked before the next line uses the value as an index into a
  // three-letter string.
  if (text.empty() || alignment < 0 || alignment > 2) return TARN_FAIL_INVALID_PARAMETER;
  // Alignment 0, 1 and 2 give 'L', 'R' and 'C'. The value 1 therefore means 'R' here but 'L' for
  // device fonts, and the two mappings can't be merged without changing what callers get.
  const char letter = "LRC"[alignment];
  if (!isOneOf(fontSelection, kVectorFonts)) return TARN_FAIL_INVALID_PARAMETER;
  return appendText([&](KvlCommandKLAN& b) {
    // The style flags go as bold, reverse, italic, rightToLeft, with the first two swapped against
    // the parameter list. Here rightToLeft is an argument of its own and leaves the alignment
    // letter alone.
    return b.addVectorFontWithText(text, xPos, yPos, fontSelection, fontWidth, fontHeight, rightSpace, bold, reverse,
                                   italic, rightToLeft, lowByte(rotation), letter);
  });
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerLabelPrinter::drawTextVectorFont");
}

// ---------------------------------------------------------------- barcodes

int64_t TarnControllerLabelPrinter::drawBarcode1D(const std::string& data, int64_t xPos, int64_t yPos,
                                                  int64_t barcodeType, int64_t widthNarrow, int64_t widthWide,
                                                  int64_t height, int64_t hri, int64_t quietZoneWidth,
                                                  int64_t rotation) try {
  const OperationLock operation(*this);
  TARN_LABEL_LOG("drawBarcode1D:xPos:yPos:barcodeType:widthNarrow:widthWide:height:hri:quietZoneWidth:rotation:",
                 "data length = %zu, %ld, %ld, %ld, %ld, %ld, %ld, %ld, %ld, %ld", data.size(), static_cast<long>(xPos),
                 static_cast<long>(yPos), static_cast<long>(barcodeType), static_cast<long>(widthNarrow),
                 static_cast<long>(widthWide), static_cast<long>(height), static_cast<long>(hri),
                 static_cast<long>(quietZoneWidth), static_cast<long>(rotation));
  // The barcode and shape methods hand appendJob a lambda that either refuses by returning false
  // before touching the builder, or returns the builder's own verdict. It captures the arguments
  // by reference, so it must have run before this method returns.
  return appendJob([&](KvlCommandKLAN& b) {
    // Type and hri are refused when out of range, not clamped, since a neighbouring value would
    // select something else. After this test both fit in a byte, so lowByte can't change them
    // below.
    if (data.empty() || barcodeType < 0 || barcodeType > 16 || hri < 0 || hri > 8) return false;
    // The quiet zone is clamped, so 25 becomes 20 and -3 becomes 0. The bar widths go through as
    // given, without barWidth, and the rotation is only cut to a byte, unlike in the barcode
    // methods that use rotationOf.
    return b.addBarcodeWithData(data, xPos, yPos, widthNarrow, widthWide, height, lowByte(barcodeType),
                                lowByte(rotation), lowByte(hri), std::clamp<int64_t>(quietZoneWidth, 0, 20));
  });
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerLabelPrinter::drawBarcode1D");
}

int64_t TarnControllerLabelPrinter::drawBarcodeMaxiCode(const std::string& data, int64_t xPos, int64_t yPos,
                                                        int64_t mode) try {
  const OperationLock operation(*this);
  TARN_LABEL_LOG("drawBarcodeMaxiCode:xPos:yPos:mode:", "data length = %zu, %ld, %ld, %ld", data.size(),
                 static_cast<long>(xPos), static_cast<long>(yPos), static_cast<long>(mode));
  return appendJob([&](KvlCommandKLAN& b) {
    // The accepted modes are 0, 2, 3 and 4. The gap at 1 needs its own test because a plain range
    // check would let it in.
    if (data.empty() || mode == 1 || mode < 0 || mode > 4) return false;
    return b.addMaxiCodeWithData(data, xPos, yPos, lowByte(mode));
  });
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerLabelPrinter::drawBarcodeMaxiCode");
}

int64_t TarnControllerLabelPrinter::drawBarcodePDF417(const std::string& data, int64_t xPos, int64_t yPos,
                                                      int64_t maximumRowCount, int64_t maximumColumnCount,
                                                      int64_t errorCorrectionLevel, int64_t dataCompressionMethod,
                                                      bool hri, int64_t startPosition, int64_t moduleWidth,
                                                      int64_t barHeight, int64_t rotation) try {
  const OperationLock operation(*this);
  // The format string and the argument list are matched by position only, so a parameter added to
  // one must be added at the same place in the other. hri is a bool here and uses %d.
  TARN_LABEL_LOG(
      "drawBarcodePDF417:xPos:yPos:maximumRowCount:maximumColumnCount:errorCorrectionLevel:"
      "dataCompressionMethod:hri:startPosition:moduleWidth:barHeight:rotation:",
      "data length = %zu, %ld, %ld, %ld, %ld, %ld, %ld, %d, %ld, %ld, %ld, %ld", data.size(), static_cast<long>(xPos),
      static_cast<long>(yPos), static_cast<long>(maximumRowCount), static_cast<long>(maximumColumnCount),
      static_cast<long>(errorCorrectionLevel), static_cast<long>(dataCompressionMethod), hri,
      static_cast<long>(startPosition), static_cast<long>(moduleWidth), static_cast<long>(barHeight),
      static_cast<long>(rotation));
  return appendJob([&](KvlCommandKLAN& b) {
    if (data.empty()) return false;
    // Every limit is applied by clamping, so a request for 0 rows and 40 columns is drawn with at
    // most 3 rows and 30 columns and not refused. Module width and bar height come before hri in
    // the builder's order. Any positive startPosition becomes 1, and zero or a negative one
    // becomes 0.
    return b.addPDF417WithData(data, xPos, yPos, std::clamp<int64_t>(maximumRowCount, 3, 90),
                               std::clamp<int64_t>(maximumColumnCount, 1, 30), std::clamp<int64_t>(moduleWidth, 2, 9),
                               std::clamp<int64_t>(barHeight, 4, 99), hri,
                               static_cast<uint8_t>(std::clamp<int64_t>(errorCorrectionLevel, 0, 8)),
                               static_cast<uint8_t>(std::clamp<int64_t>(dataCompressionMethod, 0, 2)),
                               startPosition > 0 ? 1 : 0, rotationOf(rotation));
  });
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerLabelPrinter::drawBarcodePDF417");
}

int64_t TarnControllerLabelPrinter::drawBarcodeQRCode(const std::string& data, int64_t xPos, int64_t yPos, int64_t size,
                                                      int64_t model, int64_t eccLevel, int64_t rotation) try {
  const OperationLock operation(*this);
  TARN_LABEL_LOG(
      "drawBarcodeQRCode:xPos:yPos:size:model:eccLevel:rotation:", "data length = %zu, %ld, %ld, %ld, %ld, %ld, %ld",
      data.size(), static_cast<long>(xPos), static_cast<long>(yPos), static_cast<long>(size), static_cast<long>(model),
      static_cast<long>(eccLevel), static_cast<long>(rotation));
  return appendJob([&](KvlCommandKLAN& b) {
    if (data.empty()) return false;
    // eccLevel is a character code carried in an integer: 72 is 'H'. A small number such as 2 is
    // not a level index and matches no letter.
    const char ecc = static_cast<char>(lowByte(eccLevel));
    // Unknown or lower-case correction letters fall back to 'L' instead of failing, so 'h' gives
    // 'L'. Models below 2 become 1 and all others become 2, and a size of 12 becomes 9.
    return b.addQRCodeWithData(data, xPos, yPos, std::clamp<int64_t>(size, 1, 9), model < 2 ? 1 : 2,
                               isOneOf(ecc, "HQM") ? ecc : 'L', rotationOf(rotation));
  });
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerLabelPrinter::drawBarcodeQRCode");
}

int64_t TarnControllerLabelPrinter::drawBarcodeDataMatrix(const std::string& data, int64_t xPos, int64_t yPos,
                                                          int64_t size, bool reverse, int64_t rotation) try {
  const OperationLock operation(*this);
  TARN_LABEL_LOG("drawBarcodeDataMatrix:xPos:yPos:size:reverse:rotation:", "data length = %zu, %ld, %ld, %ld, %d, %ld",
                 data.size(), static_cast<long>(xPos), static_cast<long>(yPos), static_cast<long>(size), reverse,
                 static_cast<long>(rotation));
  return appendJob([&](KvlCommandKLAN& b) {
    if (data.empty()) return false;
    // A size of 0 is drawn as 1 and a size of 8 as 4, so only empty data is refused before the
    // builder is called.
    return b.addDataMatrixWithData(data, xPos, yPos, std::clamp<int64_t>(size, 1, 4), reverse, rotationOf(rotation));
  });
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerLabelPrinter::drawBarcodeDataMatrix");
}

int64_t TarnControllerLabelPrinter::drawBarcodeAztec(const std::string& data, int64_t xPos, int64_t yPos, int64_t size,
                                                     bool extendedChannel, int64_t eccLevel, bool menuSymbol,
                                                     int64_t numberOfSymbols, const std::u16string& optionalID,
                                                     int64_t rotation) try {
  const OperationLock operation(*this);
  TARN_LABEL_LOG(
      "drawBarcodeAztec:xPos:yPos:size:extendedChannel:eccLevel:menuSymbol:numberOfSymbols:optionalID:"
      "rotation:",
      "data length = %zu, %ld, %ld, %ld, %d, %ld, %d, %ld, id length = %zu, %ld", data.size(), static_cast<long>(xPos),
      static_cast<long>(yPos), static_cast<long>(size), extendedChannel, static_cast<long>(eccLevel), menuSymbol,
      static_cast<long>(numberOfSymbols), optionalID.size(), static_cast<long>(rotation));
  return appendJob([&](KvlCommandKLAN& b) {
    // The ID is required in spite of its name: an empty optionalID refuses the barcode just as
    // empty data does.
    if (data.empty() || optionalID.empty()) return false;
    // The ID moves up to second place in the builder's order, and numberOfSymbols comes before the
    // two flags. Size and eccLevel are clamped, so an eccLevel of 500 becomes 300, while
    // numberOfSymbols is passed on as given.
    return b.addAztecWithData(data, optionalID, xPos, yPos, std::clamp<int64_t>(size, 1, 10),
                              std::clamp<int64_t>(eccLevel, 0, 300), numberOfSymbols, extendedChannel, menuSymbol,
                              rotationOf(rotation));
  });
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerLabelPrinter::drawBarcodeAztec");
}

int64_t TarnControllerLabelPrinter::drawBarcodeCode49(const std::string& data, int64_t xPos, int64_t yPos,
                                                      int64_t widthNarrow, int64_t widthWide, int64_t height,
                                                      int64_t hri, int64_t startingMode, int64_t rotation) try {
  const OperationLock operation(*this);
  TARN_LABEL_LOG("drawBarcodeCode49:xPos:yPos:widthNarrow:widthWide:height:hri:startingMode:rotation:",
                 "data length = %zu, %ld, %ld, %ld, %ld, %ld, %ld, %ld, %ld", data.size(), static_cast<long>(xPos),
                 static_cast<long>(yPos), static_cast<long>(widthNarrow), static_cast<long>(widthWide),
                 static_cast<long>(height), static_cast<long>(hri), static_cast<long>(startingMode),
                 static_cast<long>(rotation));
  return appendJob([&](KvlCommandKLAN& b) {
    if (data.empty()) return false;
    // An hri outside 0..2 becomes 0 and not the nearest end, so 5 gives 0 here, while the MSI and
    // Plessey methods would turn it into 2. startingMode is only cut to its low byte, and the
    // height is not adjusted at all.
    return b.addCode49WithData(data, xPos, yPos, barWidth(widthNarrow), barWidth(widthWide), height,
                               hri >= 0 && hri <= 2 ? static_cast<uint8_t>(hri) : 0, lowByte(startingMode),
                               rotationOf(rotation));
  });
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerLabelPrinter::drawBarcodeCode49");
}

int64_t TarnControllerLabelPrinter::drawBarcodeCodaBlock(const std::string& data, int64_t xPos, int64_t yPos,
                                                         int64_t widthNarrow, int64_t widthWide, int64_t height,
                                                         bool securityLevel, int64_t dataColumns, char mode,
                                                         int64_t rowsToEncode) try {
  const OperationLock operation(*this);
  TARN_LABEL_LOG(
      "drawBarcodeCodaBlock:xPos:yPos:widthNarrow:widthWide:height:securityLevel:dataColumns:mode:"
      "rowsToEncode:",
      "data length = %zu, %ld, %ld, %ld, %ld, %ld, %d, %ld, %c, %ld", data.size(), static_cast<long>(xPos),
      static_cast<long>(yPos), static_cast<long>(widthNarrow), static_cast<long>(widthWide), static_cast<long>(height),
      securityLevel, static_cast<long>(dataColumns), mode, static_cast<long>(rowsToEncode));
  return appendJob([&](KvlCommandKLAN& b) {
    if (data.empty()) return false;
    // 'F' maps to 2 and 'E' to 1. Every other character, lower-case 'f' and 'e' included, maps to
    // 0 without an error.
    const int64_t builderMode = mode == 'F' ? 2 : mode == 'E' ? 1 : 0;
    // Columns and rows go ahead of the security flag and the mode, which differs from the
    // parameter order. As the flag and the integers convert into each other silently, the compiler
    // would not catch a mix-up.
    return b.addCodablockWithData(data, xPos, yPos, barWidth(widthNarrow), barWidth(widthWide), height, dataColumns,
                                  rowsToEncode, securityLevel, builderMode);
  });
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerLabelPrinter::drawBarcodeCodaBlock");
}

int64_t TarnControllerLabelPrinter::drawBarcodeMicroPDF(const std::string& data, int64_t xPos, int64_t yPos,
                                                        int64_t moduleWidth, int64_t height, int64_t mode,
                                                        int64_t rotation) try {
  const OperationLock operation(*this);
  TARN_LABEL_LOG("drawBarcodeMicroPDF:xPos:yPos:moduleWidth:height:mode:rotation:",
                 "data length = %zu, %ld, %ld, %ld, %ld, %ld, %ld", data.size(), static_cast<long>(xPos),
                 static_cast<long>(yPos), static_cast<long>(moduleWidth), static_cast<long>(height),
                 static_cast<long>(mode), static_cast<long>(rotation));
  return appendJob([&](KvlCommandKLAN& b) {
    if (data.empty()) return false;
    // The module width is limited to 2..8 here, one less at the top than for PDF417, so a width of
    // 9 is narrowed to 8. An out-of-range mode is also clamped, so 40 selects mode 33.
    return b.addMicroPDF417WithData(data, xPos, yPos, std::clamp<int64_t>(moduleWidth, 2, 8),
                                    std::clamp<int64_t>(height, 1, 99), std::clamp<int64_t>(mode, 0, 33),
                                    rotationOf(rotation));
  });
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerLabelPrinter::drawBarcodeMicroPDF");
}

int64_t TarnControllerLabelPrinter::drawBarcodeIMB(const std::string& data, int64_t xPos, int64_t yPos, bool hri,
                                                   int64_t rotation) try {
  const OperationLock operation(*this);
  TARN_LABEL_LOG("drawBarcodeIMB:xPos:yPos:hri:rotation:", "data length = %zu, %ld, %ld, %d, %ld", data.size(),
                 static_cast<long>(xPos), static_cast<long>(yPos), hri, static_cast<long>(rotation));
  return appendJob([&](KvlCommandKLAN& b) {
    if (data.empty()) return false;
    // The spelling of the builder method is part of its declared name and has to be kept for the
    // call to compile.
    return b.addInteligentMailBarcodeWithData(data, xPos, yPos, hri, rotationOf(rotation));
  });
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerLabelPrinter::drawBarcodeIMB");
}

int64_t TarnControllerLabelPrinter::drawBarcodeMSI(const std::string& data, int64_t xPos, int64_t yPos,
                                                   int64_t widthNarrow, int64_t widthWide, int64_t height,
                                                   int64_t checkDigit, bool printCheckDigit, int64_t hri,
                                                   int64_t rotation) try {
  const OperationLock operation(*this);
  TARN_LABEL_LOG("drawBarcodeMSI:xPos:yPos:widthNarrow:widthWide:height:checkDigit:printCheckDigit:hri:rotation:",
                 "data length = %zu, %ld, %ld, %ld, %ld, %ld, %ld, %d, %ld, %ld", data.size(), static_cast<long>(xPos),
                 static_cast<long>(yPos), static_cast<long>(widthNarrow), static_cast<long>(widthWide),
                 static_cast<long>(height), static_cast<long>(checkDigit), printCheckDigit, static_cast<long>(hri),
                 static_cast<long>(rotation));
  return appendJob([&](KvlCommandKLAN& b) {
    if (data.empty()) return false;
    // printCheckDigit comes before checkDigit in the builder's order, reversed from the
    // parameters. A swap would still compile, turning the selector into a bool and the bool into 0
    // or 1. Both selectors are clamped before the cast to a byte, so 256 gives the upper limit and
    // not 0.
    return b.addMsiBarcodeWithData(data, xPos, yPos, widthNarrow, widthWide, height, printCheckDigit,
                                   static_cast<uint8_t>(std::clamp<int64_t>(checkDigit, 0, 3)),
                                   static_cast<uint8_t>(std::clamp<int64_t>(hri, 0, 2)), rotationOf(rotation));
  });
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerLabelPrinter::drawBarcodeMSI");
}

int64_t TarnControllerLabelPrinter::drawBarcodePlessey(const std::string& data, int64_t xPos, int64_t yPos,
                                                       int64_t widthNarrow, int64_t widthWide, int64_t height,
                                                       bool printCheckDigit, int64_t hri, int64_t rotation) try {
  const OperationLock operation(*this);
  TARN_LABEL_LOG("drawBarcodePlessey:xPos:yPos:widthNarrow:widthWide:height:printCheckDigit:hri:rotation:",
                 "data length = %zu, %ld, %ld, %ld, %ld, %ld, %d, %ld, %ld", data.size(), static_cast<long>(xPos),
                 static_cast<long>(yPos), static_cast<long>(widthNarrow), static_cast<long>(widthWide),
                 static_cast<long>(height), printCheckDigit, static_cast<long>(hri), static_cast<long>(rotation));
  return appendJob([&](KvlCommandKLAN& b) {
    if (data.empty()) return false;
    // There is no check-digit selector in this symbology's call, only the flag for printing it.
    // Narrow and wide widths are passed as given, as for MSI, so a width of 0 reaches the builder
    // as 0.
    return b.addPlesseyBarcodeWithData(data, xPos, yPos, widthNarrow, widthWide, height, printCheckDigit,
                                       static_cast<uint8_t>(std::clamp<int64_t>(hri, 0, 2)), rotationOf(rotation));
  });
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerLabelPrinter::drawBarcodePlessey");
}

int64_t TarnControllerLabelPrinter::drawBarcodeTLC39(const std::string& data, int64_t xPos, int64_t yPos,
                                                     int64_t widthNarrow, int64_t widthWide, int64_t height,
                                                     int64_t rowHeightOfMicroPDF417, int64_t narrowWidthOfMicroPDF417,
                                                     int64_t rotation) try {
  const OperationLock operation(*this);
  TARN_LABEL_LOG(
      "drawBarcodeTLC39:xPos:yPos:widthNarrow:widthWide:height:rowHeightOfMicroPDF417:"
      "narrowWidthOfMicroPDF417:rotation:",
      "data length = %zu, %ld, %ld, %ld, %ld, %ld, %ld, %ld, %ld", data.size(), static_cast<long>(xPos),
      static_cast<long>(yPos), static_cast<long>(widthNarrow), static_cast<long>(widthWide), static_cast<long>(height),
      static_cast<long>(rowHeightOfMicroPDF417), static_cast<long>(narrowWidthOfMicroPDF417),
      static_cast<long>(rotation));
  return appendJob([&](KvlCommandKLAN& b) {
    if (data.empty()) return false;
    // The height goes through barWidth as well, so 0 or a negative height becomes 1. The other
    // barcode methods that use barWidth apply it to the two widths only. The row height may go up
    // to 255, while the narrow width stops at 10.
    return b.addTLC39BarcodeWithData(data, xPos, yPos, barWidth(widthNarrow), barWidth(widthWide), barWidth(height),
                                     std::clamp<int64_t>(rowHeightOfMicroPDF417, 1, 255),
                                     std::clamp<int64_t>(narrowWidthOfMicroPDF417, 1, 10), rotationOf(rotation));
  });
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerLabelPrinter::drawBarcodeTLC39");
}

int64_t TarnControllerLabelPrinter::drawBarcodeRSS(const std::string& data, int64_t xPos, int64_t yPos,
                                                   int64_t barcodeType, int64_t magnification, int64_t separatorHeight,
                                                   int64_t height, int64_t segmentWidth, int64_t rotation) try {
  const OperationLock operation(*this);
  TARN_LABEL_LOG("drawBarcodeRSS:xPos:yPos:barcodeType:magnification:separatorHeight:height:segmentWidth:rotation:",
                 "data length = %zu, %ld, %ld, %ld, %ld, %ld, %ld, %ld, %ld", data.size(), static_cast<long>(xPos),
                 static_cast<long>(yPos), static_cast<long>(barcodeType), static_cast<long>(magnification),
                 static_cast<long>(separatorHeight), static_cast<long>(height), static_cast<long>(segmentWidth),
                 static_cast<long>(rotation));
  return appendJob([&](KvlCommandKLAN& b) {
    // The type picks the kind of symbol, so a value outside 0..11 is refused, whereas the
    // measurements below are pulled into range.
    if (data.empty() || barcodeType < 0 || barcodeType > 11) return false;
    // The type moves from the front of the parameter list to just before the rotation. For
    // example, a magnification of 0 becomes 1, a separator height of 3 becomes 2 and a segment
    // width of 30 becomes 22, while the height is left as given.
    return b.addRssBarcodeWithData(
        data, xPos, yPos, std::clamp<int64_t>(magnification, 1, 10), std::clamp<int64_t>(separatorHeight, 0, 2), height,
        std::clamp<int64_t>(segmentWidth, 1, 22), lowByte(barcodeType), rotationOf(rotation));
  });
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerLabelPrinter::drawBarcodeRSS");
}

// ---------------------------------------------------------------- shapes

int64_t TarnControllerLabelPrinter::drawBlock(int64_t startPosX, int64_t startPosY, int64_t endPosX, int64_t endPosY,
                                              char option, int64_t thickness) {
  const OperationLock operation(*this);
  TARN_LABEL_LOG("drawBlock:startPosY:endPosX:endPosY:option:thickness:", "%ld, %ld, %ld, %ld, %c, %ld",
                 static_cast<long>(startPosX), static_cast<long>(startPosY), static_cast<long>(endPosX),
                 static_cast<long>(endPosY), option, static_cast<long>(thickness));
  return appendJob([&](KvlCommandKLAN& b) {
    // Zero is a valid coordinate and only negative ones are refused. The end point is not compared
    // with the start point, so a block whose end lies before its start still goes to the builder.
    if (startPosX < 0 || startPosY < 0 || endPosX < 0 || endPosY < 0) return false;
    // An unknown option refuses the block and has no default letter, unlike the QR code's
    // correction level. The thickness is not checked here, and the builder gets it as given.
    if (!isOneOf(option, kBlockOptions)) return false;
    return b.addBlockWithStartPosX(startPosX, startPosY, endPosX, endPosY, option, thickness);
  });
}

int64_t TarnControllerLabelPrinter::drawCircle(int64_t startPosX, int64_t startPosY, int64_t size, int64_t multiplier) {
  const OperationLock operation(*this);
  TARN_LABEL_LOG("drawCircle:startPosY:size:multiplier:", "%ld, %ld, %ld, %ld", static_cast<long>(startPosX),
                 static_cast<long>(startPosY), static_cast<long>(size), static_cast<long>(multiplier));
  return appendJob([&](KvlCommandKLAN& b) {
    // A negative position is refused because clamping it would draw the circle somewhere else,
    // while size and multiplier are adjusted.
    if (startPosX < 0 || startPosY < 0) return false;
    // The multiplier goes before the size, reversed from the parameters. Their limits differ: size
    // 9 with multiplier 9 is sent as multiplier 4 and size 6.
    return b.addCircleWithPosX(startPosX, startPosY, std::clamp<int64_t>(multiplier, 1, 4),
                               static_cast<uint8_t>(std::clamp<int64_t>(size, 1, 6)));
  });
}

}  // namespace tarn
