// The label printer library's own exports: each finds its controller by key
// and calls the controller or its label builder.
#define TARN_BUILDING_CONTROLLER 1
#include "tarn/labelprinter/TarnLabelPrinterExports.h"

#include <memory>
#include <string>

#include "tarn/core/CTarnControllerRegistry.h"
#include "tarn/core/ExportCall.h"
#include "tarn/core/Trace.h"
#include "tarn/labelprinter/CTarnControllerLabelPrinter.h"

namespace {

// The cast gives null for a controller of another kind as well as for a null pointer, so
// callExport cannot tell the two apart. The shared pointer keeps the controller alive for as long
// as the caller holds it.
std::shared_ptr<CTarnControllerLabelPrinter> findPrinter(int32_t key) {
  return std::dynamic_pointer_cast<CTarnControllerLabelPrinter>(CTarnControllerRegistry::instance().find(key));
}

}  // namespace

// A builder operation: its result becomes the controller's last result.
#define LP_BUILDER(name, call)                                               \
  return callExport(                                                         \
      name, __LINE__, TARN_RESULT_FAILURE, [&] { return findPrinter(key); }, \
      [&](CTarnControllerLabelPrinter& printer) { return printer.keepResult(printer.builder().call); })

// A controller operation, which keeps its own last result.
#define LP_CONTROLLER(name, missing, call)                       \
  return callExport(                                             \
      name, __LINE__, missing, [&] { return findPrinter(key); }, \
      [&](CTarnControllerLabelPrinter& printer) { return printer.call; })

extern "C" {

// The macro finds the controller through the parameter name key and holds the return statement
// itself, so an export must use that name and can do nothing after the macro.
int32_t checkPrinterStatus(int32_t key) {
  LP_CONTROLLER("checkPrinterStatus", TARN_RESULT_FAILURE, checkPrinterStatus());
}

// copies is passed on without a range check; what 0 or a negative number does is up to the
// controller.
int32_t printBuffer(int32_t key, int32_t copies) {
  LP_CONTROLLER("printBuffer", TARN_RESULT_FAILURE, printBuffer(copies));
}

// Neither data nor length is tested here, and length is the caller's word for how many bytes lie
// at data.
int32_t printRawData(int32_t key, const uint8_t* data, int32_t length) {
  LP_CONTROLLER("printRawData", TARN_RESULT_FAILURE, printRawData(data, length));
}

// Almost all arguments are int32_t, so two swapped in the forwarding call would still compile; its
// order has to be checked by eye against the builder's.
int32_t drawTextDeviceFont(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t font, int32_t width,
                           int32_t height, int32_t rightSpace, int32_t rotation, int32_t reverse, int32_t bold,
                           int32_t rightToLeft, int32_t alignment) {
  // The name in the macro is the builder's method, reached through printer.builder(), and not this
  // export calling itself. The commas lie inside the call's parentheses, so the macro still sees
  // two arguments.
  LP_BUILDER("drawTextDeviceFont", drawTextDeviceFont(data, x, y, font, width, height, rightSpace, rotation, reverse,
                                                      bold, rightToLeft, alignment));
}

// Differs from drawTextDeviceFont by italic, which sits between bold and rightToLeft; the
// arguments after it are therefore one place further on.
int32_t drawTextVectorFont(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t font, int32_t width,
                           int32_t height, int32_t rightSpace, int32_t rotation, int32_t reverse, int32_t bold,
                           int32_t italic, int32_t rightToLeft, int32_t alignment) {
  LP_BUILDER("drawTextVectorFont", drawTextVectorFont(data, x, y, font, width, height, rightSpace, rotation, reverse,
                                                      bold, italic, rightToLeft, alignment));
}

// The bar widths come before the height, and quietZone stands between hri and rotation.
int32_t drawBarcode1D(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t type, int32_t narrow,
                      int32_t wide, int32_t height, int32_t hri, int32_t quietZone, int32_t rotation) {
  LP_BUILDER("drawBarcode1D", drawBarcode1D(data, x, y, type, narrow, wide, height, hri, quietZone, rotation));
}

// Takes neither a size nor a rotation; mode is the only setting beyond text and position.
int32_t drawBarcodeMaxiCode(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t mode) {
  LP_BUILDER("drawBarcodeMaxiCode", drawBarcodeMaxiCode(data, x, y, mode));
}

// Rows come before columns, and hri and origin stand before the module sizes, unlike in the bar
// codes that take narrow and wide.
int32_t drawBarcodePDF417(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t maxRows, int32_t maxColumns,
                          int32_t errorCorrection, int32_t compression, int32_t hri, int32_t origin,
                          int32_t moduleWidth, int32_t barHeight, int32_t rotation) {
  LP_BUILDER("drawBarcodePDF417", drawBarcodePDF417(data, x, y, maxRows, maxColumns, errorCorrection, compression, hri,
                                                    origin, moduleWidth, barHeight, rotation));
}

// size comes before model, and both are plain numbers, so mixing them up gives no compile error.
int32_t drawBarcodeQRCode(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t size, int32_t model,
                          int32_t errorCorrection, int32_t rotation) {
  LP_BUILDER("drawBarcodeQRCode", drawBarcodeQRCode(data, x, y, size, model, errorCorrection, rotation));
}

// reverse sits between size and rotation, where drawBarcodeQRCode has its model and error
// correction.
int32_t drawBarcodeDataMatrix(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t size, int32_t reverse,
                              int32_t rotation) {
  LP_BUILDER("drawBarcodeDataMatrix", drawBarcodeDataMatrix(data, x, y, size, reverse, rotation));
}

// Carries two strings: data near the front and optionalId just before rotation. Neither is tested
// for null here.
int32_t drawBarcodeAztec(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t size, int32_t extendedChannel,
                         int32_t errorCorrection, int32_t menuSymbol, int32_t symbolCount, const char16_t* optionalId,
                         int32_t rotation) {
  LP_BUILDER("drawBarcodeAztec", drawBarcodeAztec(data, x, y, size, extendedChannel, errorCorrection, menuSymbol,
                                                  symbolCount, optionalId, rotation));
}

// startingMode follows hri directly, in the place where drawBarcode1D has quietZone.
int32_t drawBarcodeCode49(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t narrow, int32_t wide,
                          int32_t height, int32_t hri, int32_t startingMode, int32_t rotation) {
  LP_BUILDER("drawBarcodeCode49", drawBarcodeCode49(data, x, y, narrow, wide, height, hri, startingMode, rotation));
}

// Has no rotation argument; the list ends with mode and rows, with dataColumns before them.
int32_t drawBarcodeCodaBlock(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t narrow, int32_t wide,
                             int32_t height, int32_t securityLevel, int32_t dataColumns, int32_t mode, int32_t rows) {
  LP_BUILDER("drawBarcodeCodaBlock",
             drawBarcodeCodaBlock(data, x, y, narrow, wide, height, securityLevel, dataColumns, mode, rows));
}

// One moduleWidth takes the place of the narrow and wide pair, and mode follows the height.
int32_t drawBarcodeMicroPDF(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t moduleWidth,
                            int32_t height, int32_t mode, int32_t rotation) {
  LP_BUILDER("drawBarcodeMicroPDF", drawBarcodeMicroPDF(data, x, y, moduleWidth, height, mode, rotation));
}

// Takes no bar sizes, so hri comes straight after the position.
int32_t drawBarcodeIMB(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t hri, int32_t rotation) {
  LP_BUILDER("drawBarcodeIMB", drawBarcodeIMB(data, x, y, hri, rotation));
}

// checkDigit and printCheckDigit are separate arguments, in that order and both before hri.
int32_t drawBarcodeMSI(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t narrow, int32_t wide,
                       int32_t height, int32_t checkDigit, int32_t printCheckDigit, int32_t hri, int32_t rotation) {
  LP_BUILDER("drawBarcodeMSI",
             drawBarcodeMSI(data, x, y, narrow, wide, height, checkDigit, printCheckDigit, hri, rotation));
}

// Unlike drawBarcodeMSI it has no checkDigit, only printCheckDigit, so the two argument lists
// cannot be exchanged.
int32_t drawBarcodePlessey(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t narrow, int32_t wide,
                           int32_t height, int32_t printCheckDigit, int32_t hri, int32_t rotation) {
  LP_BUILDER("drawBarcodePlessey",
             drawBarcodePlessey(data, x, y, narrow, wide, height, printCheckDigit, hri, rotation));
}

// height belongs with narrow and wide; the MicroPDF part has its own height and narrow width, and
// there the height comes first.
int32_t drawBarcodeTLC39(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t narrow, int32_t wide,
                         int32_t height, int32_t microPdfHeight, int32_t microPdfNarrow, int32_t rotation) {
  LP_BUILDER("drawBarcodeTLC39",
             drawBarcodeTLC39(data, x, y, narrow, wide, height, microPdfHeight, microPdfNarrow, rotation));
}

// separatorHeight comes before height, so the two heights are easy to swap.
int32_t drawBarcodeRSS(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t type, int32_t magnification,
                       int32_t separatorHeight, int32_t height, int32_t segmentWidth, int32_t rotation) {
  LP_BUILDER("drawBarcodeRSS",
             drawBarcodeRSS(data, x, y, type, magnification, separatorHeight, height, segmentWidth, rotation));
}

// Takes two corners, not a corner and a size, and the option string stands before thickness.
int32_t drawBlock(int32_t key, int32_t startX, int32_t startY, int32_t endX, int32_t endY, const char16_t* option,
                  int32_t thickness) {
  LP_BUILDER("drawBlock", drawBlock(startX, startY, endX, endY, option, thickness));
}

// Has one size, so no separate width and height can be given.
int32_t drawCircle(int32_t key, int32_t x, int32_t y, int32_t size, int32_t multiplier) {
  LP_BUILDER("drawCircle", drawCircle(x, y, size, multiplier));
}

// Both numbers go to the builder in one call, so neither can be set here without giving the other.
int32_t setCharacterset(int32_t key, int32_t characterset, int32_t internationalCharset) {
  LP_BUILDER("setCharacterset", setCharacterset(characterset, internationalCharset));
}

// Unlike the text, bar code and shape calls, this one goes to the controller and not to the
// builder, so storing the last result is left to the controller's method.
int32_t drawImageFile(int32_t key, const char16_t* path, int32_t x, int32_t y, int32_t width, int32_t threshold,
                      int32_t dithering, int32_t compression) {
  LP_CONTROLLER("drawImageFile", TARN_RESULT_FAILURE,
                drawImageFile(path, x, y, width, threshold, dithering, compression));
}

// Takes the controller route as drawImageFile does, with the same settings after the position;
// only the source differs.
int32_t drawBase64Image(int32_t key, const char16_t* base64, int32_t x, int32_t y, int32_t width, int32_t threshold,
                        int32_t dithering, int32_t compression) {
  LP_CONTROLLER("drawBase64Image", TARN_RESULT_FAILURE,
                drawBase64Image(base64, x, y, width, threshold, dithering, compression));
}

// The setters from here to lockRFID use the builder route, so each one's result replaces the
// controller's last result.
int32_t setPrintingType(int32_t key, int32_t printingType) {
  LP_BUILDER("setPrintingType", setPrintingType(printingType));
}

// Horizontal comes first, matching the x before y order of the drawing calls.
int32_t setMargin(int32_t key, int32_t horizontal, int32_t vertical) {
  LP_BUILDER("setMargin", setMargin(horizontal, vertical));
}

// The width is not compared here with what getMaxWidth reports.
int32_t setWidth(int32_t key, int32_t width) { LP_BUILDER("setWidth", setWidth(width)); }

// No check is made here against the speeds that getSupportedSpeeds lists.
int32_t setSpeed(int32_t key, int32_t speed) { LP_BUILDER("setSpeed", setSpeed(speed)); }

// Goes to callExport under the name "set", not "setLength". mediaType is a string between the
// numbers gap and offset and is passed on without a null test.
int32_t setLength(int32_t key, int32_t length, int32_t gap, const char16_t* mediaType, int32_t offset) {
  LP_BUILDER("set", setLength(length, gap, mediaType, offset));
}

int32_t setDensity(int32_t key, int32_t density) { LP_BUILDER("setDensity", setDensity(density)); }

int32_t setOrientation(int32_t key, int32_t orientation) { LP_BUILDER("setOrientation", setOrientation(orientation)); }

int32_t setOffset(int32_t key, int32_t offset) { LP_BUILDER("setOffset", setOffset(offset)); }

int32_t setCuttingPosition(int32_t key, int32_t position) {
  LP_BUILDER("setCuttingPosition", setCuttingPosition(position));
}

// period is passed on even when enable is 0.
int32_t setAutoCutter(int32_t key, int32_t enable, int32_t period) {
  LP_BUILDER("setAutoCutter", setAutoCutter(enable, period));
}

int32_t setRewinder(int32_t key, int32_t rewinder) { LP_BUILDER("setRewinder", setRewinder(rewinder)); }

// retries and retryLabels are neighbours of the same type, so their order here must stay that of
// the builder's method.
int32_t setupRFID(int32_t key, int32_t tagType, int32_t retries, int32_t retryLabels, int32_t power) {
  LP_BUILDER("setupRFID", setupRFID(tagType, retries, retryLabels, power));
}

// Goes to callExport under the name "setEPCDStructure". totalBits is not compared here with the
// sum of fieldLengths.
int32_t setEPCDataStructure(int32_t key, int32_t totalBits, const char16_t* fieldLengths) {
  LP_BUILDER("setEPCDStructure", setEPCDataStructure(totalBits, fieldLengths));
}

int32_t setRFIDPosition(int32_t key, int32_t position) { LP_BUILDER("setRFIDPosition", setRFIDPosition(position)); }

int32_t calibrateRFID(int32_t key) { LP_BUILDER("calibrateRFID", calibrateRFID()); }

// length is passed on as given, not derived from data, so the caller has to keep the two in step.
int32_t writeRFID(int32_t key, int32_t dataType, int32_t startBlock, int32_t length, const char16_t* data) {
  LP_BUILDER("writeRFID", writeRFID(dataType, startBlock, length, data));
}

// The order is both old passwords, then both new ones, access before kill in each pair. All four
// have the same type, so a swap would compile and pass the wrong password.
int32_t setRFIDPassword(int32_t key, const char16_t* oldAccess, const char16_t* oldKill, const char16_t* newAccess,
                        const char16_t* newKill) {
  LP_BUILDER("setRFIDPassword", setRFIDPassword(oldAccess, oldKill, newAccess, newKill));
}

int32_t lockRFID(int32_t key) { LP_BUILDER("lockRFID", lockRFID()); }

// The resolution and the failure code share one int32_t, so a caller must rule out
// TARN_RESULT_FAILURE before using the result as a number.
int32_t getPrinterDPI(int32_t key) { LP_CONTROLLER("getPrinterDPI", TARN_RESULT_FAILURE, getPrinterDPI()); }

// As with getPrinterDPI, the result may be a failure code instead of a width.
int32_t getMaxWidth(int32_t key) { LP_CONTROLLER("getMaxWidth", TARN_RESULT_FAILURE, getMaxWidth()); }

// Goes to callExport under the name "getSupportedSpeed". The text exports give null, not a failure
// code, as their value for a missing controller.
const char16_t* getSupportedSpeeds(int32_t key) { LP_CONTROLLER("getSupportedSpeed", nullptr, getSupportedSpeeds()); }

// kind is not range-checked here.
const char16_t* getStatisticsData(int32_t key, int32_t kind) {
  LP_CONTROLLER("getStatisticsData", nullptr, getStatisticsData(kind));
}

// The controller's pointer is handed on without a copy, so how long the text stays valid is
// decided by the controller's method. downloadFirmware calls the same method before it chooses a
// transfer.
const char16_t* getModelName(int32_t key) { LP_CONTROLLER("getModelName", nullptr, getModelName()); }

// The pointer is passed through as in getModelName, and a caller has to test it for null before
// reading.
const char16_t* getFirmwareVersion(int32_t key) { LP_CONTROLLER("getFirmwareVersion", nullptr, getFirmwareVersion()); }

}  // extern "C"
