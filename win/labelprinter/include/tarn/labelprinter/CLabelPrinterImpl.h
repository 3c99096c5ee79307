// The label command builder: turns drawing, setting and RFID calls into lines
// of the label printer's command language, converts each line at once into
// printer bytes with the code page in force, and collects them until
// printBuffer moves the label into a print job.
//
// Every operation returns a result code: 0, 1004 for a refused argument, 1012
// when a non-empty line converts to no bytes. A refused call appends nothing
// and changes no setting and no code page.
//
// Text arguments are NUL-terminated UTF-16; a null text stands for an empty
// one (except the block option, which must be given). Letter arguments use the
// low byte of the int as one character.
#pragma once

#include <cstdint>

#include "tarn/core/CKVLQueue.h"
#include "tarn/core/TarnControllerTypes.h"
#include "tarn/core/XStringW.h"

namespace tarn::labelprinter {

// Converts `count` units of a command line for the code-page number and
// appends all of the bytes to `out` in one piece; returns the count appended.
using LineConverter = uint32_t (*)(const char16_t* line, int32_t count, int32_t codePage, CKVLQueue& out);

// The converter the builder uses: one code-page converter object per line.
uint32_t convertWithCharacterset(const char16_t* line, int32_t count, int32_t codePage, CKVLQueue& out);

// Code page of a device-font letter; `current` for letters without one.
int32_t codepageForFontLetter(uint8_t letter, int32_t current);

// Code page of a character-set index 1..22; 0 for any other index.
int32_t codepageForCharactersetIndex(int32_t index);

// The code page that index 7 selects; it has no table of its own.
constexpr int32_t kCodepageIndex7 = 8651252;

}  // namespace tarn::labelprinter

class CLabelPrinterImpl {
 public:
  CLabelPrinterImpl();
  // Tests put a converter of their own in place of the code-page converters.
  explicit CLabelPrinterImpl(tarn::labelprinter::LineConverter converter);
  virtual ~CLabelPrinterImpl();
  CLabelPrinterImpl(const CLabelPrinterImpl&) = delete;
  CLabelPrinterImpl& operator=(const CLabelPrinterImpl&) = delete;

  // Sets every setting to its default; the command buffer is left alone.
  virtual void reset();

  // Conversion. Both return the number of bytes appended.
  uint32_t appendCommand(const XStringW& line);
  uint32_t appendCommandTo(const XStringW& line, CKVLQueue& queue);
  int32_t codepageForFont(int32_t fontLetter) const;

  // Character set and printer settings.
  int32_t setCharacterset(int32_t codepageIndex, int32_t internationalCharset);
  int32_t setPrintingType(int32_t printingType);
  int32_t setMargin(int32_t horizontal, int32_t vertical);
  int32_t setLength(int32_t length, int32_t gap, const char16_t* mediaType, int32_t offset);
  int32_t setWidth(int32_t width);
  int32_t setSpeed(int32_t speed);
  int32_t setDensity(int32_t density);
  int32_t setOrientation(int32_t orientation);
  int32_t setOffset(int32_t offset);
  int32_t setCuttingPosition(int32_t position);
  int32_t setRewinder(int32_t enable);
  int32_t setAutoCutter(int32_t enable, int32_t period);

  // Print job: setup block, buffered lines, cut line and, for copies > 0, the
  // print line go to `out`, and a new label starts. On failure `out` and the
  // label are left as they were.
  int32_t printBuffer(int32_t copies, CKVLQueue& out);
  XStringW buildSetupCommands() const;
  XStringW buildCutCommand() const;

  // Texts.
  int32_t drawTextDeviceFont(const char16_t* data, int32_t x, int32_t y, int32_t font, int32_t width, int32_t height,
                             int32_t rightSpace, int32_t rotation, int32_t reverse, int32_t bold, int32_t rightToLeft,
                             int32_t alignment);
  int32_t drawTextVectorFont(const char16_t* data, int32_t x, int32_t y, int32_t font, int32_t width, int32_t height,
                             int32_t rightSpace, int32_t rotation, int32_t reverse, int32_t bold, int32_t italic,
                             int32_t rightToLeft, int32_t alignment);

  // Barcodes.
  int32_t drawBarcode1D(const char16_t* data, int32_t x, int32_t y, int32_t type, int32_t narrow, int32_t wide,
                        int32_t height, int32_t hri, int32_t quietZone, int32_t rotation);
  int32_t drawBarcodeMaxiCode(const char16_t* data, int32_t x, int32_t y, int32_t mode);
  int32_t drawBarcodePDF417(const char16_t* data, int32_t x, int32_t y, int32_t maxRows, int32_t maxColumns,
                            int32_t errorCorrection, int32_t compression, int32_t hri, int32_t origin,
                            int32_t moduleWidth, int32_t barHeight, int32_t rotation);
  int32_t drawBarcodeQRCode(const char16_t* data, int32_t x, int32_t y, int32_t size, int32_t model,
                            int32_t errorCorrection, int32_t rotation);
  int32_t drawBarcodeDataMatrix(const char16_t* data, int32_t x, int32_t y, int32_t size, int32_t reverse,
                                int32_t rotation);
  int32_t drawBarcodeAztec(const char16_t* data, int32_t x, int32_t y, int32_t size, int32_t extendedChannel,
                           int32_t errorCorrection, int32_t menuSymbol, int32_t symbolCount, const char16_t* optionalId,
                           int32_t rotation);
  int32_t drawBarcodeCode49(const char16_t* data, int32_t x, int32_t y, int32_t narrow, int32_t wide, int32_t height,
                            int32_t hri, int32_t startingMode, int32_t rotation);
  int32_t drawBarcodeCodaBlock(const char16_t* data, int32_t x, int32_t y, int32_t narrow, int32_t wide, int32_t height,
                               int32_t securityLevel, int32_t dataColumns, int32_t mode, int32_t rows);
  int32_t drawBarcodeMicroPDF(const char16_t* data, int32_t x, int32_t y, int32_t moduleWidth, int32_t height,
                              int32_t mode, int32_t rotation);
  int32_t drawBarcodeIMB(const char16_t* data, int32_t x, int32_t y, int32_t hri, int32_t rotation);
  int32_t drawBarcodeMSI(const char16_t* data, int32_t x, int32_t y, int32_t narrow, int32_t wide, int32_t height,
                         int32_t checkDigit, int32_t printCheckDigit, int32_t hri, int32_t rotation);
  int32_t drawBarcodePlessey(const char16_t* data, int32_t x, int32_t y, int32_t narrow, int32_t wide, int32_t height,
                             int32_t printCheckDigit, int32_t hri, int32_t rotation);
  int32_t drawBarcodeTLC39(const char16_t* data, int32_t x, int32_t y, int32_t narrow, int32_t wide, int32_t height,
                           int32_t microPdfHeight, int32_t microPdfNarrow, int32_t rotation);
  int32_t drawBarcodeRSS(const char16_t* data, int32_t x, int32_t y, int32_t type, int32_t magnification,
                         int32_t separatorHeight, int32_t height, int32_t segmentWidth, int32_t rotation);

  // Pictures, as LD (compression 0), LCR (1) or LCL (2) graphics blocks
  // followed by a converted CR LF. Width -2 keeps the picture's width;
  // threshold -1 and dithering -1 choose automatically. 1003 for a file that
  // does not load, 1004 for bad arguments or picture bytes, 1000 when the
  // block could not be made; a compression other than 0..2 appends nothing.
  int32_t drawImageFile(const char16_t* path, int32_t x, int32_t y, int32_t width, int32_t threshold, int32_t dither,
                        int32_t compression);
  int32_t drawImage(const uint8_t* bytes, int32_t count, int32_t x, int32_t y, int32_t width, int32_t threshold,
                    int32_t dither, int32_t compression);
  int32_t checkImageParameters(const char16_t* path, int32_t width) const;

  // Blocks and circles.
  int32_t drawBlock(int32_t startX, int32_t startY, int32_t endX, int32_t endY, const char16_t* option,
                    int32_t thickness);
  int32_t drawCircle(int32_t x, int32_t y, int32_t size, int32_t multiplier);

  // RFID.
  int32_t setupRFID(int32_t tagType, int32_t retries, int32_t retryLabels, int32_t power);
  int32_t setEPCDataStructure(int32_t totalBits, const char16_t* fieldLengths);
  int32_t setRFIDPosition(int32_t position);
  int32_t calibrateRFID();
  int32_t writeRFID(int32_t dataType, int32_t startBlock, int32_t length, const char16_t* data);
  int32_t setRFIDPassword(const char16_t* oldAccess, const char16_t* oldKill, const char16_t* newAccess,
                          const char16_t* newKill);
  int32_t lockRFID();

  // The label being built, and the settings. The controller reads them; the
  // operations above are the only writers.
  CKVLQueue commandBuffer;
  int32_t conversionCodepage = 0;
  int32_t labelLength = 0;
  int32_t gapLength = 0;
  XStringW mediaType;
  int32_t offsetLength = 0;
  XStringW printingType;
  XStringW orientation;
  int32_t horizontalMargin = 0;
  int32_t verticalMargin = 0;
  int32_t printWidth = 0;
  int32_t speed = 0;
  int32_t density = 0;
  int32_t cuttingPosition = 0;
  XStringW autoCutText;
  int32_t cutPeriod = 0;
  int32_t codepageIndex = 0;
  int32_t internationalCharset = 0;
  int32_t codepageNumber = 0;

 private:
  // Converts the line with `page` and appends it to the command buffer: 0, or
  // 1012 when a non-empty line gives no bytes (nothing appended).
  int32_t addLine(const XStringW& line, int32_t page);
  int32_t addLine(const XStringW& line) { return addLine(line, conversionCodepage); }
  // Adds the setting line `format` with `value` and keeps the value in `field`
  // once the line went in.
  int32_t addSetting(const char16_t* format, int32_t value, int32_t& field);
  uint32_t convert(const XStringW& line, int32_t page, CKVLQueue& queue) const;
  int32_t addText(const XStringW& line, int32_t font);
  int32_t addImageBlock(const CKVLQueue& block);

  tarn::labelprinter::LineConverter converter_;
};
