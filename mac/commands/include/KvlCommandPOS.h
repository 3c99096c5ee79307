#pragma once
// The receipt printer builder: the printer's byte commands with the maker's
// extensions, gated by the model's capabilities (PosPrinterDeviceObject).
// Every add operation follows the contract of KvlCommandObject.h: a refused
// call appends nothing and leaves its message in lastErrorMsg().

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "KvlCommandConstants.h"
#include "KvlCommandObject.h"
#include "Picture.h"
#include "PosPrinterDeviceObject.h"

#pragma GCC visibility push(default)

namespace tarn {

// Source of the driver-recognition sequence that print operations append.
// The default (kvlDefaultSecurityCodeSource) builds
//   short form (impact receipt printers): 08 53 43 r c
//   long form (every other model):        08 53 53 n r1..rn c
// with random bytes r, n from 4 to 12 and c the XOR of the random bytes
// with 0xA5. A source may throw std::bad_alloc; the builder then refuses.
// Builders on every printing thread call the source at the same time, with
// no lock of the kit around it: a source that cannot take that keeps its
// own. Each thread lets go of a replaced source at its next print call.
class KvlSecurityCodeSource {
 public:
  virtual ~KvlSecurityCodeSource() = default;
  virtual KvlBytes shortForm() = 0;
  virtual KvlBytes longForm() = 0;
};

std::shared_ptr<KvlSecurityCodeSource> kvlDefaultSecurityCodeSource();

class KvlCommandPOS : public KvlCommandObjectCommon {
 public:
  KvlCommandPOS();
  explicit KvlCommandPOS(const std::string& modelName);
  KvlCommandPOS(const std::string& modelName, int64_t codePage);
  KvlCommandPOS(const std::string& modelName, int64_t codePage, bool useSecurityCode);

  // Process-wide source of the recognition sequence; null restores the default.
  static void setSecurityCodeSource(std::shared_ptr<KvlSecurityCodeSource> source);

  const PosPrinterDeviceObject& getDevice() const { return device_; }
  void setDevice(const PosPrinterDeviceObject& device) { device_ = device; }
  // True when the catalogue knows the name.
  bool setDeviceInformationWithModelName(const std::string& modelName);

  bool useSecurityCode() const { return useSecurityCode_; }
  void setUseSecurityCode(bool on) { useSecurityCode_ = on; }
  bool inPageMode() const { return inPageMode_; }
  void setInPageMode(bool on) { inPageMode_ = on; }
  uint8_t embeddingLevel() const { return embeddingLevel_; }
  void setEmbeddingLevel(uint8_t level) { embeddingLevel_ = level; }

  // Basic commands.
  bool addInitialize();
  bool addLineFeed();
  bool addLineFeed(uint64_t count);
  bool addSetCharacterRightSpace(uint64_t space);
  bool addSetLineSpace(uint64_t space);
  bool addCutPaper();
  bool addCutPaper(int64_t cutType, uint64_t feed);
  bool addCutPaper(int64_t cutType, int64_t cutterType, uint64_t feed);

  // Page mode. The forms without adjustPosY double y on mobile models.
  bool addPageModeIn();
  bool addStandardModeIn();
  bool addPageModeOut();
  bool addPageModeCancel();
  bool addPageModeDirection(uint8_t direction);
  bool addPageModePrintAreaWithPosX(int64_t x, int64_t y, int64_t width, int64_t height);
  bool addPageModePrintAreaWithPosX(int64_t x, int64_t y, int64_t width, int64_t height, bool adjustPosY);
  bool addPageModePositionWithPosX(int64_t x);
  bool addPageModePositionWithPosY(int64_t y);
  bool addPageModePositionWithPosY(int64_t y, bool adjustPosY);
  bool addPageModePositionWithPosX(int64_t x, int64_t y);
  bool addPageModePositionWithPosX(int64_t x, int64_t y, bool adjustPosY);
  bool addPageModeDrawBox(uint64_t startPosX, uint64_t startPosY, uint64_t endPosX, uint64_t endPosY,
                          uint64_t thickness);
  bool addPageModeDrawLine(uint64_t startPosX, uint64_t startPosY, uint64_t endPosX, uint64_t endPosY,
                           uint64_t thickness);

  // Sound, gated by the model; the Lark form for the Lark model.
  using KvlCommandObjectCommon::addDownloadSoundWithType;
  using KvlCommandObjectCommon::addTestSoundWithType;
  bool addDownloadSoundWithType(int64_t type, const std::optional<KvlBytes>& data) override;
  bool addTestSoundWithType(int64_t type) override;

  // Switches the Lark model to the label command language.
  bool addChangeKLAN();
  // The driver-recognition sequence (nothing when switched off or in page mode).
  bool addSecurityCode();

  // Text and character attributes. Printed text goes through the in-text
  // escape sequences and the code page; the builder's codePage stays.
  bool addPrintText(const std::u16string& text);
  bool addPrintText(const std::u16string& text, int64_t codePage);
  bool addPrintTextEncoding(const std::u16string& text, uint64_t encoding);
  bool addSetAlignment(uint8_t alignment);
  bool addSetFontType(uint8_t fontType);
  bool addSetFontUnderLine(uint8_t underLine);
  bool addSetFontColorReverse(bool reverse);
  bool addSetFontEmphasized(bool emphasized);
  bool addSetFontSizeWithWidth(int64_t width, int64_t height);
  bool addSetFontSizeDoubleMode(bool doubleWidth, bool doubleHeight);
  bool addSetFontUseBlackColor(bool black);
  bool addSetCodePage(int64_t codePage);
  bool addSetInternationalCharacterSet(int64_t characterSet);

  // Printer settings: memory switches, black mark, power saving, cutter,
  // tear-off, width, mobile serial port. Parsers find their reply in the
  // received bytes; on failure they write no output at all.
  bool addSetMemorySwitchSettingStart();
  bool addSetMemorySwitchSettingEnd();
  bool addGetMemorySwitchInfoWithNumber(int64_t number);
  bool addSetMemorySwitchInfoWithNumber(int64_t number, const uint8_t* value, size_t valueSize);
  bool addSetMemorySwitchInfoWithNumber(int64_t number, const std::optional<KvlBytes>& data);
  bool addSetMemorySwitchInfoForDotPrinter(const std::optional<KvlBytes>& data);
  bool addSetMemorySwitchInfoForDotPrinter(const uint8_t* value, size_t valueSize);
  bool addGetDoubleByteFontSelection();
  bool addGetBlackmarkMemoryNumber();
  bool addGetBlackmarkSettingWithMemoryNumber(int64_t memory);
  bool addInitializeBlackmarkSetting();
  bool addSetBlackmarkSettingWithMemory(int64_t memory, int64_t afterCut, int64_t between);
  bool addCalibrationBlackMark();
  bool addSelectBlackMarkMode();
  bool addSelectReceiptMode();
  bool addSetPowerSavingMode(bool enable, uint64_t sec);
  bool addGetPowerSavingMode();
  bool addSetCutterAdjust(uint8_t value);
  bool addGetCutterAdjust();
  bool addSetTearOffPosition(int64_t position);
  bool addGetTearOffPosition();
  bool addSetTestPrint();
  bool addSelectPeripheral(uint8_t peripheral);
  bool addSetWidth(int64_t width);
  bool addGetWidth();
  bool addSetMobileSerialPortBuadrate(int64_t index);
  bool addSetMobileSerialPortParityBit(int64_t parity);
  bool addSetMobileSerialPortStopBit(int64_t stopBit);
  bool addSetMobileSerialPortDataLength(int64_t dataLength);
  bool addGetMobileSerialPortBuadrate();
  bool addGetMobileSerialPortParityBit();
  bool addGetMobileSerialPortStopBit();
  bool addGetMobileSerialPortDataLength();
  static bool parseMemorySwitchValueWithData(std::span<const uint8_t> data, KvlBytes* remainData = nullptr,
                                             KvlBytes* value = nullptr);
  static bool parseDoubleByteFontSelection(std::span<const uint8_t> data, KvlBytes* remainData = nullptr,
                                           uint8_t* doubleByteFont = nullptr);
  static bool parseGetBlackmarkMemoryNumberWithData(std::span<const uint8_t> data, int64_t* number = nullptr);
  static bool parseGetBlackmarkSettingWithMemoryWithData(std::span<const uint8_t> data, int64_t* afterCut = nullptr,
                                                         int64_t* between = nullptr);
  static bool parseInitializeBlackmarkSettingWithData(std::span<const uint8_t> data, bool* result = nullptr);
  static bool parsePowerSavingModeStatus(std::span<const uint8_t> data, KvlBytes* remainData = nullptr,
                                         bool* enable = nullptr, uint64_t* sec = nullptr);
  static bool parseCutAdjust(std::span<const uint8_t> data, KvlBytes* remainData = nullptr, uint8_t* adjust = nullptr);
  static bool parseTearOffPosition(std::span<const uint8_t> data, KvlBytes* remainData = nullptr,
                                   int64_t* tearOff = nullptr);
  static bool parseWidthWithData(std::span<const uint8_t> data, KvlBytes* remainData = nullptr,
                                 int64_t* width = nullptr);
  static bool parseMobileSerialPortBuadrateWithData(std::span<const uint8_t> data, KvlBytes* remainData = nullptr,
                                                    int64_t* baudrate = nullptr);
  static bool parseMobileSerialPortParityBitWithData(std::span<const uint8_t> data, KvlBytes* remainData = nullptr,
                                                     int64_t* parityBit = nullptr);
  static bool parseMobileSerialPortStopBitWithData(std::span<const uint8_t> data, KvlBytes* remainData = nullptr,
                                                   int64_t* stopBit = nullptr);
  static bool parseMobileSerialPortDataLengthWithData(std::span<const uint8_t> data, KvlBytes* remainData = nullptr,
                                                      int64_t* dataLength = nullptr);

  // Number of a code-page name (exact, case counts); 0 for an unknown name.
  static int64_t convertCodePageNameToKvlCodePage(const std::string& name);
  // Selection byte sent after ESC t for a code-page number; none when refused.
  static std::optional<uint8_t> codePageSelectionByte(int64_t codePage);

  // Barcodes, two-dimensional symbols, status requests, drawer and replies.
  bool addPrint1DBarcodeWithData(const std::string& data, uint8_t symbology, uint8_t textPosition, int64_t height,
                                 int64_t barWidth);
  bool addPrintQRCodeWithData(const std::string& data, uint8_t model, uint8_t ecc, int64_t size);
  bool addPrintPDF417WithData(const std::string& data, uint8_t symbol, int64_t columNumber, int64_t rowNumber,
                              int64_t moduleWidth, int64_t moduleHeight, int64_t eccLevel);
  bool addPrintGS1DataBarWithData(const std::string& data, int64_t moduleSize, uint8_t symbol);
  bool addPrintCompositeSymbologyWithData(const std::string& data, const std::string& cData, uint8_t symbol,
                                          uint8_t cSymbol, int64_t size);
  bool addPrintDataMatrixWithData(const std::string& data, int64_t size);
  bool addPrintAztecWithData(const std::string& data, uint8_t errorCorrectionLevel, uint8_t mode, int64_t size);
  bool addPrintMaxiCodeWithData(const std::string& data, uint8_t mode);
  bool addPrintGS1DataBarMobileWithData(const std::string& data, const std::string& cData, uint8_t symbol,
                                        int64_t moduleWidth, int64_t moduleHeight, int64_t segmentHeight,
                                        int64_t separatorHeight);
  bool addCheckRealTimePrinterWithStatus(uint8_t status);
  bool addSetRealTimeCommandStatus(bool enable);
  bool addCheckPrinterStatusWithTransmitsId(uint8_t transmitsId);
  bool addCheckPrinterStatusWithTransmitsId(uint8_t transmitsId, bool useRealTime);
  bool addCheckBatteryStatus();
  bool addOpenDrawerWithPin(uint8_t pin, uint64_t pulseOnTime, uint64_t pulseOffTime);
  bool addRealTimeOpenDrawerWithPin(uint8_t pin, uint64_t pulseTime);
  bool addAsbWithEnable(bool enable);
  // Reply parsers: each finds its reply in data, writes the out places that
  // are given (only when it answers true) and hands back data without it.
  static bool parsePrinterInformationResult(std::span<const uint8_t> data, KvlBytes* remainData = nullptr,
                                            std::string* responseString = nullptr);
  static bool parsePrinterInterfaceTypeResult(std::span<const uint8_t> data, KvlBytes* remainData = nullptr,
                                              int64_t* responseType = nullptr);
  static bool parsePrinterBatteryStatus(std::span<const uint8_t> data, KvlBytes* remainData = nullptr,
                                        int64_t* status = nullptr);
  static bool parsePrinterStatusResponseWithData(std::span<const uint8_t> data, KvlBytes* remainData = nullptr,
                                                 int64_t* status = nullptr, int64_t* dkStatus = nullptr,
                                                 int64_t* batteryStatus = nullptr);
  // Raster images, NV graphics and NV bit images. A picture that cannot be
  // converted, or a size past a frame's fields, is refused and adds nothing.
  bool addImage(const platform::PictureRef& image, int64_t width, uint64_t threshold, int64_t brightness,
                uint64_t splitHeight, int64_t compressType, uint64_t ditherType);
  bool addImage(const platform::PictureRef& image, double width, double height, uint64_t threshold, int64_t brightness,
                uint64_t splitHeight, int64_t compressType, uint64_t ditherType);
  // A PDF page rendered at the width (negative: the model's maximum width,
  // known models only) or size, then printed as addImage prints a picture.
  bool addPrintPdfWithUrl(const std::optional<std::string>& url, int64_t width, uint64_t page, uint64_t threshold,
                          int64_t brightness, uint64_t splitHeight, const std::optional<std::string>& password,
                          int64_t compressType, uint64_t ditherType);
  bool addPrintPdfWithUrl(const std::optional<std::string>& url, double width, double height, uint64_t page,
                          uint64_t threshold, int64_t brightness, uint64_t splitHeight,
                          const std::optional<std::string>& password, int64_t compressType, uint64_t ditherType);
  // Line records 16 c <margin zeros> <line> 15 01; nothing when the raster is
  // shorter than height lines or a record's count does not fit a byte.
  static std::optional<KvlBytes> originalBmpToPrintByte(const KvlBytes& raster, int32_t alignType, int32_t left,
                                                        int32_t level, int32_t width, int32_t height);
  bool addRemoveAllNVgraphicsData();
  bool addRemoveNVgraphicsDataWithKeyCode(const std::string& keyCode);
  bool addTransmitsNVgraphicsKeyCodeList();
  bool addPrintNVgraphicsWithKeyCode(const std::string& keyCode);
  bool addDefineNVgraphicsImage(const platform::PictureRef& image, const std::string& keyCode, double width,
                                double height, uint64_t threshold, int64_t brightness, uint64_t ditherType);
  bool addDefineNVgraphicsImage(const platform::PictureRef& image, const std::string& keyCode, int64_t width,
                                uint64_t threshold, int64_t brightness, uint64_t ditherType);
  bool addStartNVBitImageDownloadWithImageCount(uint64_t count);
  bool addDefineNVbitImage(const platform::PictureRef& image, double width, double height, uint64_t threshold,
                           int64_t brightness, uint64_t ditherType);
  bool addDefineNVbitImage(const platform::PictureRef& image, int64_t width, uint64_t threshold, int64_t brightness,
                           uint64_t ditherType);
  bool addPrintNVbitImageWithImageNumber(uint64_t imageNumber, uint8_t mode);
  bool addRemoveNVBitImage();
  // Finds the key-code list reply (37 72 40|41 codes 00); on success hands out
  // the bytes around it and the codes. Out places may be null.
  static bool parseNVgraphicsKeyCodeList(const KvlBytes& data, KvlBytes* remainData, std::vector<std::string>* list);

  // Forwarding to USB peripherals behind the printer: 08 7E, a command letter,
  // the command's bytes; the printer's replies start 08 7E and the letter.
  static constexpr uint8_t DEVICE_PNP = 0x50;
  static constexpr uint8_t DEVICE_DELIVERY_FROM_DEVICE = 0x44;
  static constexpr uint8_t DEVICE_RECEIVE = 0x52;
  static constexpr uint8_t DEVICE_SET_SETTINGS = 0x53;
  static constexpr uint8_t DEVICE_GET_SETTINGS = 0x73;
  static constexpr uint8_t DEVICE_GET_USB_VID_PID = 0x49;
  static constexpr uint8_t DEVICE_GET_USB_SN = 0x4E;
  bool addSetPnP(bool enable);
  bool addSendDataToUsbPeripheralDevice(const std::optional<KvlBytes>& data, uint8_t deviceID);
  bool addSetReceiveDataFromUsbPeriperalDeviceWithDeviceID(uint8_t deviceID, bool enable);
  bool addSetDeviceInfoReadWithDeviceID(uint8_t deviceID, int64_t type);
  bool addSetSerialCommConfigWithDeviceID(uint8_t deviceID, int64_t baudrate, int64_t dataBit, int64_t stopBit,
                                          int64_t parityBit, uint8_t flowControl);
  bool addGetSerialCommConfigWithDeviceID(uint8_t deviceID);
  bool addGetCustomDeviceListWithDeviceType(int64_t deviceType);
  bool addAppendCustomDeviceWithDeviceType(int64_t deviceType, const std::optional<std::string>& vid,
                                           const std::optional<std::string>& pid);
  bool addDelCustomDeviceWithDeviceType(int64_t deviceType, const std::optional<std::string>& vid,
                                        const std::optional<std::string>& pid);
  bool addReInitCustomDeviceWithDeviceType(int64_t deviceType);
  bool addFindMatchDeviceWithID(uint8_t deviceID);
  bool addFindMatchUsbSnWithID(uint8_t deviceID);
  bool addWaitForResponseWithDeviceID(uint8_t deviceID, uint8_t timeOut, const std::optional<KvlBytes>& data);
  // Each takes one whole reply as received (no search, no remainder); null
  // outputs are skipped, and a reply that is not recognised writes nothing.
  static bool parseSetPnPWithData(std::span<const uint8_t> data, std::vector<int64_t>* result);
  static bool receiveDataFromUsbPeripheralDevice(std::span<const uint8_t> data, uint8_t* deviceID,
                                                 KvlBytes* receivedData);
  static bool parseSetReceiveDataFromUsbPeriperalDeviceWithData(std::span<const uint8_t> data, uint8_t* deviceID,
                                                                bool* result);
  static bool parseSetSerialCommConfigWithData(std::span<const uint8_t> data, uint8_t* deviceID, bool* result);
  static bool parseGetSerialCommConfigWithData(std::span<const uint8_t> data, uint8_t* deviceID, int64_t* baudrate,
                                               int64_t* dataBit, int64_t* stopBit, int64_t* parityBit,
                                               uint8_t* flowControl);
  static bool parseGetCustomDeviceList(std::span<const uint8_t> data, int64_t* deviceType,
                                       std::vector<KvlCustomDevice>* list);
  static bool parseAppendCustomDeviceResult(std::span<const uint8_t> data, int64_t* deviceType, int64_t* result);
  static bool parseDelCustomDeviceResult(std::span<const uint8_t> data, int64_t* deviceType, int64_t* result);
  static bool parseReInitCustomDeviceResult(std::span<const uint8_t> data, int64_t* deviceType, int64_t* result);
  static bool parseFindMatchDeviceResult(std::span<const uint8_t> data, uint8_t* deviceID, std::string* vid,
                                         std::string* pid, bool* result);
  static bool parseFindMatchUsbSnResult(std::span<const uint8_t> data, uint8_t* deviceID, std::string* usbSn);
  static bool parseWaitForResponse(std::span<const uint8_t> data, uint8_t* deviceID, KvlBytes* responseData);
  static bool parseDeviceWritingAlarm(std::span<const uint8_t> data, uint8_t* deviceID, int64_t* status);
  static bool parsedResponseWithData(std::span<const uint8_t> data, KvlBytes* remainData, KvlHubResponses* responses);

  // Magnetic stripe reader and smart card reader. Tracks are '1'..'3'.
  // Parsers find their reply in the collected bytes and hand back the rest;
  // null outputs are skipped. Track data, sentinels and APDUs are logged by
  // their length only.
  bool addSetStartSentinelCharacterWithTrack(uint8_t track, const std::string& character);
  bool addSetEndSentinelCharacterWithTrack(uint8_t track, const std::string& character);
  bool addSetSentinelCharacterWithMode(uint8_t mode);
  bool addSetMsrReadMode(int32_t mode);
  bool addGetSentinelCharacterWithTrack(uint8_t track);
  bool addCheckMsrEncryptMode();
  bool addSetSmartCardPowerDown();
  bool addSetSmartCardPowerUp();
  bool addSetSmartCardSendCommand(std::span<const uint8_t> command);
  bool addSetSmartCardOperatingMode(uint8_t mode);
  bool addGetSmartCardStatus();
  bool addSetSmartCardType(uint8_t type);
  static bool parseSentinelCharacterResponse(std::span<const uint8_t> data, KvlBytes* remainData, uint8_t* track,
                                             std::string* startCharacters, std::string* endCharacters);
  static bool parseMsrEncryptMode(std::span<const uint8_t> data, KvlBytes* remainData, bool* useEncryptMode);
  // Plain reader blocks: STX, type letter, '1', '1', FS(s), fields, ETX CR LF.
  static bool parseMsrCardData(std::span<const uint8_t> data, KvlBytes* remainData, std::optional<std::string>* track1,
                               std::optional<std::string>* track2, std::optional<std::string>* track3);
  // Sentinel form: per track start sentinel, bytes, end sentinel, CR LF;
  // encrypted tracks are deciphered with the card-data key (KvlEncryptionUtil).
  static bool parseMsrCardData(std::span<const uint8_t> data, KvlBytes* remainData, bool isEncrypt,
                               const std::string& track1StartSentinel, const std::string& track1EndSentinel,
                               const std::string& track2StartSentinel, const std::string& track2EndSentinel,
                               const std::string& track3StartSentinel, const std::string& track3EndSentinel,
                               std::optional<std::string>* track1, std::optional<std::string>* track2,
                               std::optional<std::string>* track3);
  // Smart-card frames: 02 80 n, n bytes (status, response), FF.
  static bool parseSmartCardCommon(std::span<const uint8_t> data, KvlBytes* remainData, KvlBytes* responseData,
                                   bool* success, uint8_t* commandStatus);
  static bool parseSmartCardPowerDown(std::span<const uint8_t> data, KvlBytes* remainData, bool* success,
                                      uint8_t* commandStatus);
  static bool parseSmartCardPowerUp(std::span<const uint8_t> data, KvlBytes* remainData, bool* success,
                                    uint8_t* commandStatus, KvlBytes* atrData);
  static bool parseSmartCardStatus(std::span<const uint8_t> data, KvlBytes* remainData, bool* success,
                                   uint8_t* commandStatus, uint8_t* status);
  static bool parseSmartCardOperatingMode(std::span<const uint8_t> data, KvlBytes* remainData, bool* success,
                                          uint8_t* commandStatus);
  static bool parseSmartCardSendCommand(std::span<const uint8_t> data, KvlBytes* remainData, bool* success,
                                        uint8_t* commandStatus, KvlBytes* commandResponseData);
  static bool parseSmartCardType(std::span<const uint8_t> data, KvlBytes* remainData, uint8_t* type);

 private:
  bool isKnown() const { return device_.isSupportModel(); }
  bool appendForward(uint8_t letter, std::span<const uint8_t> bytes);
  bool addCustomDevice(uint8_t letter, int64_t deviceType, const std::optional<std::string>& vid,
                       const std::optional<std::string>& pid);
  bool addSentinelCharacter(uint8_t function, uint8_t track, const std::string& character);
  bool isMobile() const;
  bool isImpact() const;
  // Appends the recognition sequence; false only when it could not be made.
  bool appendSecurityCode();
  bool appendWithSecurityCode(const KvlBytes& command);
  bool addPageModeFigure(const char* name, const KvlBytes& opcode, uint64_t startPosX, uint64_t startPosY,
                         uint64_t endPosX, uint64_t endPosY, uint64_t thickness);
  bool addPrintedText(const std::u16string& text, int64_t codePage, uint64_t encoding);

  PosPrinterDeviceObject device_;
  bool useSecurityCode_ = true;
  bool inPageMode_ = false;
  uint8_t embeddingLevel_ = 2;
};

}  // namespace tarn

#pragma GCC visibility pop
