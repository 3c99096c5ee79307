#pragma once
// The label printer builder: lines of the label printer's text command
// language (ASCII, fields separated by commas, text and data between single
// quotes, each line ended by CR LF), gated by the model's capabilities
// (LabelPrinterDeviceObject). Every add operation follows the contract of
// KvlCommandObject.h: a refused call appends nothing and leaves its message
// in lastErrorMsg().
//
// Quoted fields are sent unescaped, so a field holding CR or LF is refused:
// it would end the line and run the rest as printer commands.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "KvlCommandObject.h"
#include "LabelPrinterDeviceObject.h"
#include "Picture.h"

#pragma GCC visibility push(default)

namespace tarn {

class KvlCommandKLAN : public KvlCommandObjectCommon {
 public:
  KvlCommandKLAN() = default;
  // codePage stays 0: a known model does not choose one.
  explicit KvlCommandKLAN(const std::string& modelName);
  KvlCommandKLAN(const std::string& modelName, int64_t codePage);

  const LabelPrinterDeviceObject& getDevice() const { return device_; }
  void setDevice(const LabelPrinterDeviceObject& device) { device_ = device; }
  // True when the catalogue knows the name; records no result.
  bool setDeviceInformationWithModelName(const std::string& modelName);
  uint8_t embeddingLevel() const { return embeddingLevel_; }
  void setEmbeddingLevel(uint8_t level) { embeddingLevel_ = level; }

  // Device-font text ("T"). The fontType form accepts only the printer's font
  // letters; the plain form takes any letter. With alignment 'R' the
  // double-byte fonts get the text in reverse cluster order and 'F'.
  bool addDeviceFontWithText(const std::u16string& text, int64_t posX, int64_t posY, char font, int64_t widthMulti,
                             int64_t heightMulti, int64_t rightSideCharacterSpacing, bool bold, bool reverse,
                             uint8_t rotation, char textAlignment);
  bool addDeviceFontWithTextFontType(const std::u16string& text, int64_t posX, int64_t posY, char fontType,
                                     int64_t widthMulti, int64_t heightMulti, int64_t rightSideCharacterSpacing,
                                     bool bold, bool reverse, uint8_t rotation, char textAlignment);
  bool addDeviceFontWithTextData(const std::optional<KvlBytes>& data, int64_t posX, int64_t posY, char font,
                                 int64_t widthMulti, int64_t heightMulti, int64_t rightSideCharacterSpacing, bool bold,
                                 bool reverse, uint8_t rotation, char textAlignment);
  // Vector-font text ("V").
  bool addVectorFontWithText(const std::u16string& text, int64_t posX, int64_t posY, char fontType, int64_t fontWidth,
                             int64_t fontHeight, int64_t rightSideCharacterSpacing, bool bold, bool reverse,
                             bool italic, bool textWriteDirectionRightToLeft, uint8_t rotation, char textAlignment);
  bool addVectorFontWithTextData(const std::optional<KvlBytes>& data, int64_t posX, int64_t posY, char fontType,
                                 int64_t fontWidth, int64_t fontHeight, int64_t rightSideCharacterSpacing, bool bold,
                                 bool reverse, bool italic, bool textWriteDirectionRightToLeft, uint8_t rotation,
                                 char textAlignment);

  // Barcodes ("B1", "B2", "B3"). Data is UTF-8; it is sent as ASCII (QR: as
  // UTF-8), so other data is refused.
  bool addBarcodeWithData(const std::string& data, int64_t posX, int64_t posY, int64_t narrowBarWidth,
                          int64_t wideBarWidth, int64_t height, uint8_t type, uint8_t rotation, uint8_t hri);
  bool addBarcodeWithData(const std::string& data, int64_t posX, int64_t posY, int64_t narrowBarWidth,
                          int64_t wideBarWidth, int64_t height, uint8_t type, uint8_t rotation, uint8_t hri,
                          int64_t quietZoneWidth);
  bool addMaxiCodeWithData(const std::string& data, int64_t posX, int64_t posY, uint8_t mode);
  bool addPDF417WithData(const std::string& data, int64_t posX, int64_t posY, int64_t maximumRowCount,
                         int64_t maximumColumnCount, int64_t moduleWidth, int64_t barHeight, bool hri, uint8_t eccLevel,
                         uint8_t compressMethod, uint8_t barcodeOriginPoint, uint8_t rotation);
  bool addQRCodeWithData(const std::string& data, int64_t posX, int64_t posY, int64_t size, uint8_t qrModel,
                         char eccLevel, uint8_t rotation);
  bool addDataMatrixWithData(const std::string& data, int64_t posX, int64_t posY, int64_t size, bool reversePrint,
                             uint8_t rotation);
  bool addAztecWithData(const std::string& data, const std::optional<std::u16string>& optionalID, int64_t posX,
                        int64_t posY, int64_t size, int64_t errorControlAndSymbolSize, int64_t numberOfSymbols,
                        bool isExtendedChannel, bool enableMenuSymbol, uint8_t rotation);
  bool addCode49WithData(const std::string& data, int64_t posX, int64_t posY, int64_t narrowBarWidth,
                         int64_t wideBarWidth, int64_t barHeight, uint8_t hri, uint8_t startingMode, uint8_t rotation);
  bool addCodablockWithData(const std::string& data, int64_t posX, int64_t posY, int64_t narrowBarWidth,
                            int64_t wideBarWidth, int64_t barHeight, int64_t dataColumns, int64_t numberOfRows,
                            bool enableSecurityLevel, int64_t mode);
  bool addMicroPDF417WithData(const std::string& data, int64_t posX, int64_t posY, int64_t moduleWidth,
                              int64_t barHeight, int64_t mode, uint8_t rotation);
  bool addInteligentMailBarcodeWithData(const std::string& data, int64_t posX, int64_t posY, bool hri,
                                        uint8_t rotation);
  bool addMsiBarcodeWithData(const std::string& data, int64_t posX, int64_t posY, int64_t narrowBarWidth,
                             int64_t wideBarWidth, int64_t barHeight, bool printCheckDigit, uint8_t checkDigit,
                             uint8_t hri, uint8_t rotation);
  bool addPlesseyBarcodeWithData(const std::string& data, int64_t posX, int64_t posY, int64_t narrowBarWidth,
                                 int64_t wideBarWidth, int64_t barHeight, bool printCheckDigit, uint8_t hri,
                                 uint8_t rotation);
  bool addTLC39BarcodeWithData(const std::string& data, int64_t posX, int64_t posY, int64_t narrowBarWidth,
                               int64_t wideBarWidth, int64_t barHeight, int64_t microPDF417Height,
                               int64_t microPDF417NarrowBarWidth, uint8_t rotation);
  bool addRssBarcodeWithData(const std::string& data, int64_t posX, int64_t posY, int64_t magnification,
                             int64_t separatorHeight, int64_t barHeight, int64_t segmentWidth, uint8_t barcodeType,
                             uint8_t rotation);

  // Drawing and media settings.
  bool addBlockWithStartPosX(int64_t startPosX, int64_t startPosY, int64_t endPosX, int64_t endPosY, char options);
  bool addBlockWithStartPosX(int64_t startPosX, int64_t startPosY, int64_t endPosX, int64_t endPosY, char options,
                             int64_t thickness);
  bool addCircleWithPosX(int64_t posX, int64_t posY, int64_t multiplier, uint8_t size);
  // Always true: an unsupported value is recorded, then 0 is sent.
  bool addSetICS(int64_t internationalCharacterSet, int64_t codePage);
  bool addPrintWithSets(int64_t sets);
  bool addPrintWithSets(int64_t sets, int64_t copies);
  bool addSetPrintingType(int64_t printingType);
  bool addSetMarginWithHorizontalMargin(int64_t horizontalMargin, int64_t verticalMargin);
  bool addSetBackFeed(bool enable);
  bool addSetBackFeed(bool enable, int64_t step);
  bool addSetLength(int64_t length, int64_t gapLength);
  bool addSetLength(int64_t length, int64_t gapLength, int64_t sensorType);
  bool addSetLength(int64_t length, int64_t gapLength, int64_t sensorType, int64_t offsetLength);
  bool addSetWidth(int64_t width);
  bool addSetUseDoubleBufferMode(bool enable);
  bool addClearPrinterBuffer();
  bool addSetSpeedRaw(int64_t speedCode);
  bool addSetSpeed(int64_t speedValue);
  bool addSetDensity(int64_t density);
  bool addSetOrientation(int64_t orientation);
  bool addSetOffset(int64_t offset);
  bool addSetCuttingPosition(int64_t cuttingPosition);
  bool addInitializePrinter();
  bool addPrintInformation();
  bool addSetAutoCutter(bool enable);
  bool addSetAutoCutter(bool enable, int64_t period);
  bool addSetRewinder(bool enable);

  // Status and information queries, and their replies. The parsers cut one
  // reply off the front of what arrived; on failure they write no output.
  bool addCheckPrinterStatus();
  bool addCheckPrinterStatus2Bytes();
  bool addGetPrinterInformationWithInformation(int64_t information);
  static bool parseCheckPrinterStatus(std::span<const uint8_t> reply, KvlBytes* remainData, int64_t* status);
  static bool parseCheckPrinterStatus(std::span<const uint8_t> reply, bool isMobile, KvlBytes* remainData,
                                      int64_t* status);
  static bool parseCheckPrinterStatus2Bytes(std::span<const uint8_t> reply, KvlBytes* remainData, int64_t* status);
  static bool parseCheckPrinterStatus2Bytes(std::span<const uint8_t> reply, bool isMobile, KvlBytes* remainData,
                                            int64_t* status);
  static bool parsePrinterInformationResult(std::span<const uint8_t> reply, KvlBytes* remainData,
                                            std::string* responseString);

  // RFID (">RF..." lines), gated for known models without an encoder.
  // This builder's log names passwords and tag data by length only.
  bool addSetupRf(uint8_t type);
  bool addSetupRf(uint8_t type, int64_t retry, int64_t retryWriteLabel, int64_t power);
  bool addCalibrationRfTransponderPosition(bool usePosition);
  bool addSetReadWriteRfPower(int64_t power);
  bool addSetReadWriteRfRetryWithRetryCount(int64_t retryCount, int64_t retryWriteLabel);
  bool addSetRfTransPosition(int64_t position);
  bool addDefineEpcDataStructWithLength(uint64_t length, const std::vector<int64_t>& fieldLength);
  bool addWriteRfTagWithDataType(int64_t dataType, int64_t startBlock, int64_t length, const std::string& data);
  bool addReadRfTagWithDataType(int64_t dataType, int64_t startBlock, int64_t length, bool printReadValue);
  bool addSetRfPasswordWithOldAccessPassword(const std::string& oldAccessPassword, const std::string& oldKillPassword,
                                             const std::string& newAccessPassword, const std::string& newKillPassword);
  bool addSetRfLock();
  bool addSetRfUnlock();
  bool addSetRfTagKill();
  bool addGetRfInformationWithInformation(uint8_t information);
  bool addResetRfValidVoidCount();
  bool addGetRfHardwareSetting();

  // Pictures and PDF pages as graphics blocks: compress type 0 "LD" (the
  // row raster), 1 "LCR" (run-length), 2 "LCL" (LZMA); anything else is
  // refused. Positions and sizes must fit the block's 16-bit fields. The
  // width forms take -1 for the model's maximum width (the picture form only
  // on a known model) and the height from the aspect ratio.
  bool addImage(const platform::PictureRef& image, int64_t posX, int64_t posY, int64_t width, uint64_t threshold,
                int64_t brightness, int64_t compressType, uint64_t ditherType);
  bool addImage(const platform::PictureRef& image, int64_t posX, int64_t posY, double width, double height,
                uint64_t threshold, int64_t brightness, int64_t compressType, uint64_t ditherType);
  bool addPrintPdfWithUrl(const std::optional<std::string>& url, int64_t posX, int64_t posY, int64_t width,
                          uint64_t page, uint64_t threshold, int64_t brightness,
                          const std::optional<std::string>& password, int64_t compressType, uint64_t ditherType);
  bool addPrintPdfWithUrl(const std::optional<std::string>& url, int64_t posX, int64_t posY, double width,
                          double height, uint64_t page, uint64_t threshold, int64_t brightness,
                          const std::optional<std::string>& password, int64_t compressType, uint64_t ditherType);

  // Templates (stored label formats). Names are ASCII without CR, LF or an
  // apostrophe, which would end the command.
  bool addGetTemplateList();
  bool addGetTemplateContentsWithName(const std::optional<std::string>& name);
  bool addTemplateStoreStartWithName(const std::optional<std::string>& name);
  bool addTemplateStoreEnd();
  bool addTemplateRecallWithName(const std::optional<std::string>& name);
  bool addTemplateDeleteWithName(const std::optional<std::string>& name);
  bool addTemplateDeleteAll();

  // Stored images: the picture as a monochrome PCX file under a name.
  bool addImageStoreWithNameUseDither(const std::string& name, const platform::PictureRef& image, uint64_t width,
                                      uint64_t threshold, int64_t brightness, bool useDither);
  bool addImageStoreWithName(const std::string& name, const platform::PictureRef& image, uint64_t width,
                             uint64_t threshold, int64_t brightness, uint64_t ditherType);
  bool addImageStoreWithName(const std::string& name, const platform::PictureRef& image, double width, double height,
                             uint64_t threshold, int64_t brightness, int64_t orientation, uint64_t ditherType);
  bool addImageRecallWithName(const std::string& name, uint64_t posX, uint64_t posY);
  bool addImageDeleteWithName(const std::string& name);
  bool addImageDeleteAll();
  bool addImageInformationPrint();

  // Switches the Lark model back to the receipt command language.
  bool addChangeKVLPOS();
  // Sound: the download is gated by the model; no test and no explicit form.
  using KvlCommandObjectCommon::addDownloadSoundWithType;
  bool addDownloadSoundWithType(int64_t type, const std::optional<KvlBytes>& data) override;
  bool addDownloadSoundWithType(int64_t type, const std::optional<KvlBytes>& data, bool isLark) override;
  bool addTestSoundWithType(int64_t type) override;
  bool addTestSoundWithType(int64_t type, bool isLark) override;

 private:
  // Appends an ASCII line.
  void appendLine(const std::string& line);
  // Appends head, field and "'" CR LF.
  void appendQuoted(const std::string& head, std::span<const uint8_t> field);
  bool modelLacks(bool capability) const { return device_.isSupportModel() && !capability; }
  bool rfidRefused();
  // Logs the call and appends a line that takes no arguments (after the
  // RFID gate when gated).
  bool addFixedLine(const char* function, const char* line, bool gated = false);
  // The message for a name a quoted field cannot carry; none when it can.
  static std::optional<std::string> nameProblem(const std::string& name);
  bool addNamedLine(const char* function, const char* command, const std::optional<std::string>& name);

  LabelPrinterDeviceObject device_;
  uint8_t embeddingLevel_ = 2;
};

}  // namespace tarn

#pragma GCC visibility pop
