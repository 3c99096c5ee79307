/* The label printer library's own exports, beside the sixteen every
 * controller library has. Texts are NUL-terminated UTF-16 (char16_t); a
 * returned text belongs to the controller and stays valid until the next call
 * of the same export on the same controller. */
#ifndef TARN_LABEL_PRINTER_EXPORTS_H
#define TARN_LABEL_PRINTER_EXPORTS_H

#include "tarn/core/TarnControllerExports.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The printer's status code (0 when it reports no condition, else one of 1,
 * 2, 4, ... 256, one per status bit of the printer) or a result code
 * (TARN_RESULT_FAILURE, TARN_RESULT_TIMEOUT). */
TARN_EXPORT int32_t checkPrinterStatus(int32_t key);
TARN_EXPORT int32_t printBuffer(int32_t key, int32_t copies);
TARN_EXPORT int32_t printRawData(int32_t key, const uint8_t* data, int32_t length);
TARN_EXPORT int32_t drawTextDeviceFont(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t font,
                                       int32_t width, int32_t height, int32_t rightSpace, int32_t rotation,
                                       int32_t reverse, int32_t bold, int32_t rightToLeft, int32_t alignment);
TARN_EXPORT int32_t drawTextVectorFont(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t font,
                                       int32_t width, int32_t height, int32_t rightSpace, int32_t rotation,
                                       int32_t reverse, int32_t bold, int32_t italic, int32_t rightToLeft,
                                       int32_t alignment);
TARN_EXPORT int32_t drawBarcode1D(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t type, int32_t narrow,
                                  int32_t wide, int32_t height, int32_t hri, int32_t quietZone, int32_t rotation);
TARN_EXPORT int32_t drawBarcodeMaxiCode(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t mode);
TARN_EXPORT int32_t drawBarcodePDF417(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t maxRows,
                                      int32_t maxColumns, int32_t errorCorrection, int32_t compression, int32_t hri,
                                      int32_t origin, int32_t moduleWidth, int32_t barHeight, int32_t rotation);
TARN_EXPORT int32_t drawBarcodeQRCode(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t size,
                                      int32_t model, int32_t errorCorrection, int32_t rotation);
TARN_EXPORT int32_t drawBarcodeDataMatrix(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t size,
                                          int32_t reverse, int32_t rotation);
TARN_EXPORT int32_t drawBarcodeAztec(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t size,
                                     int32_t extendedChannel, int32_t errorCorrection, int32_t menuSymbol,
                                     int32_t symbolCount, const char16_t* optionalId, int32_t rotation);
TARN_EXPORT int32_t drawBarcodeCode49(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t narrow,
                                      int32_t wide, int32_t height, int32_t hri, int32_t startingMode,
                                      int32_t rotation);
TARN_EXPORT int32_t drawBarcodeCodaBlock(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t narrow,
                                         int32_t wide, int32_t height, int32_t securityLevel, int32_t dataColumns,
                                         int32_t mode, int32_t rows);
TARN_EXPORT int32_t drawBarcodeMicroPDF(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t moduleWidth,
                                        int32_t height, int32_t mode, int32_t rotation);
TARN_EXPORT int32_t drawBarcodeIMB(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t hri,
                                   int32_t rotation);
TARN_EXPORT int32_t drawBarcodeMSI(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t narrow,
                                   int32_t wide, int32_t height, int32_t checkDigit, int32_t printCheckDigit,
                                   int32_t hri, int32_t rotation);
TARN_EXPORT int32_t drawBarcodePlessey(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t narrow,
                                       int32_t wide, int32_t height, int32_t printCheckDigit, int32_t hri,
                                       int32_t rotation);
TARN_EXPORT int32_t drawBarcodeTLC39(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t narrow,
                                     int32_t wide, int32_t height, int32_t microPdfHeight, int32_t microPdfNarrow,
                                     int32_t rotation);
TARN_EXPORT int32_t drawBarcodeRSS(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t type,
                                   int32_t magnification, int32_t separatorHeight, int32_t height, int32_t segmentWidth,
                                   int32_t rotation);
TARN_EXPORT int32_t drawBlock(int32_t key, int32_t startX, int32_t startY, int32_t endX, int32_t endY,
                              const char16_t* option, int32_t thickness);
TARN_EXPORT int32_t drawCircle(int32_t key, int32_t x, int32_t y, int32_t size, int32_t multiplier);
TARN_EXPORT int32_t setCharacterset(int32_t key, int32_t characterset, int32_t internationalCharset);
TARN_EXPORT int32_t drawImageFile(int32_t key, const char16_t* path, int32_t x, int32_t y, int32_t width,
                                  int32_t threshold, int32_t dithering, int32_t compression);
TARN_EXPORT int32_t drawBase64Image(int32_t key, const char16_t* base64, int32_t x, int32_t y, int32_t width,
                                    int32_t threshold, int32_t dithering, int32_t compression);
TARN_EXPORT int32_t setPrintingType(int32_t key, int32_t printingType);
TARN_EXPORT int32_t setMargin(int32_t key, int32_t horizontal, int32_t vertical);
TARN_EXPORT int32_t setWidth(int32_t key, int32_t width);
TARN_EXPORT int32_t setSpeed(int32_t key, int32_t speed);
TARN_EXPORT int32_t setLength(int32_t key, int32_t length, int32_t gap, const char16_t* mediaType, int32_t offset);
TARN_EXPORT int32_t setDensity(int32_t key, int32_t density);
TARN_EXPORT int32_t setOrientation(int32_t key, int32_t orientation);
TARN_EXPORT int32_t setOffset(int32_t key, int32_t offset);
TARN_EXPORT int32_t setCuttingPosition(int32_t key, int32_t position);
TARN_EXPORT int32_t setAutoCutter(int32_t key, int32_t enable, int32_t period);
TARN_EXPORT int32_t setRewinder(int32_t key, int32_t rewinder);
TARN_EXPORT int32_t setupRFID(int32_t key, int32_t tagType, int32_t retries, int32_t retryLabels, int32_t power);
TARN_EXPORT int32_t setEPCDataStructure(int32_t key, int32_t totalBits, const char16_t* fieldLengths);
TARN_EXPORT int32_t setRFIDPosition(int32_t key, int32_t position);
TARN_EXPORT int32_t calibrateRFID(int32_t key);
TARN_EXPORT int32_t writeRFID(int32_t key, int32_t dataType, int32_t startBlock, int32_t length, const char16_t* data);
TARN_EXPORT int32_t setRFIDPassword(int32_t key, const char16_t* oldAccess, const char16_t* oldKill,
                                    const char16_t* newAccess, const char16_t* newKill);
TARN_EXPORT int32_t lockRFID(int32_t key);
TARN_EXPORT int32_t getPrinterDPI(int32_t key);
TARN_EXPORT int32_t getMaxWidth(int32_t key);
TARN_EXPORT const char16_t* getSupportedSpeeds(int32_t key);
TARN_EXPORT const char16_t* getStatisticsData(int32_t key, int32_t kind);
TARN_EXPORT const char16_t* getModelName(int32_t key);
TARN_EXPORT const char16_t* getFirmwareVersion(int32_t key);

#ifdef __cplusplus
}
#endif

#endif
