#pragma once
// The receipt printer: text, barcodes, symbols, pictures and PDF pages,
// paper and drawer, and the printer's status, on a printer reached directly
// (command mode 1), behind the hub (ids 10-19) or behind a forwarding
// printer. The status word comes from the printer's automatic status reports
// ("StatusUpdateEvent" after asbEnable(true)); "OutputCompletedEvent" tells
// of a finished job. The values it takes are listed in the kit's reference,
// "Receipt printer values".

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "Picture.h"
#include "TarnControllerConstants.h"
#include "TarnControllerDevices.h"

namespace tarn {
class Conversation;  // the library's own: not exported
}  // namespace tarn

#pragma GCC visibility push(default)

namespace tarn {

class KvlCommandObjectCommon;
class KvlCommandPOS;
class KvlCommandVDS;

// Status word bits.
inline constexpr int64_t TARN_STATUS_PRINTER_COVEROPEN = 0x01;
inline constexpr int64_t TARN_STATUS_PRINTER_PAPEREMPTY = 0x02;
inline constexpr int64_t POS_STATUS_ERROR = 0x08;
inline constexpr int64_t TARN_STATUS_PRINTER_OFFLINE = 0x80;

class TarnControllerPrinter : public TarnControllerDevices {
 public:
  using StringBlock = std::function<void(const std::string&)>;
  using ValueBlock = std::function<void(int64_t)>;
  using BytesBlock = std::function<void(const Bytes&)>;
  using ResultBlock = std::function<void(int64_t result, int64_t status)>;

  TarnControllerPrinter();
  ~TarnControllerPrinter() override;

  std::string className() const override { return "TarnControllerPrinter"; }
  DeviceIdRange deviceIdRange() const override { return {{10, 19}}; }
  bool readsStatusReportsDirect() const override { return true; }
  bool ownsDirectLink() const override { return true; }

  // Open and close.
  using TarnControllerDevices::openService;
  int64_t openService(int64_t deviceId, int64_t timeout) override;
  void openService(int64_t deviceId, int64_t timeout, const ResultBlock& block);
  // The block gets the result and the status word (-1 when none was known).
  int64_t openServiceWithBlock(int64_t deviceId, int64_t timeout, const ResultBlock& block);
  // `timeout` bounds the wait for the printer to finish what it was sent
  // (0: no wait, negative: 60 s).
  int64_t closeService(double timeout) override;
  // Asks for both realtime status bytes; 0 when they came, 1005 when not.
  // Automatic status back, off for the check, is on again afterwards.
  int64_t checkRealtimePrinterStatus(int64_t timeout);
  bool isOpen() override;

  // Hooks.
  bool writePnPEnableCommand() override;
  bool writeReadModeCommand() override;
  bool writeReadModeCommand(int64_t mode) override;
  bool isNotificationKeyMatched(const platform::Notification& notification) override;
  bool isUSBPeripheralPrinter() override;
  void receiveCommPortNotification(const platform::Notification& notification) override;

  // Writing.
  int64_t directIO(const Bytes& data) override;
  // 1 holds the output back. 0 sends what was held in one write, ending in a
  // request the printer answers when it gets to it (GS I 'B'), and
  // returns without waiting: "OutputCompletedEvent" is posted when the answer
  // comes, and the answer is no "DataEvent". Another mode answers 1004; a
  // closed printer 1002.
  int64_t setTransaction(int64_t mode) override;

  // Identification and queries.
  int64_t getGSIResultString(double timeout, const StringBlock& block);
  int64_t getModelName(const StringBlock& block, int64_t timeout);
  int64_t getModelName(const StringBlock& block);
  std::string getModelName();
  int64_t getFirmwareVersion(const StringBlock& block, int64_t timeout);
  int64_t getFirmwareVersion(const StringBlock& block);
  std::string getFirmwareVersion();
  // Counter `index` 0 to 5; empty when none.
  std::string getStatisticsData(int64_t index);
  static bool validateString(const std::string& text, const std::string& pattern);
  int64_t getBatteryOrPrintBufferStatus(double timeout, const BytesBlock& block);
  int64_t checkBattStatus(const ValueBlock& block);
  int64_t checkPrinterStatus(const ValueBlock& block);
  int64_t checkPrinterStatus();
  int64_t getPrintBufferSize(const ValueBlock& block);
  int64_t clearPrintBuffer(const ValueBlock& block);

  // Text, page mode and paper.
  // Text, font and code page of printText(text, attributes); the reference's
  // FontAttributes, not tarn::FontAttributes of <framework/FontAttributes.h>
  // (the command builder's text state, without a code page).
  struct FontAttributes {
    // A text encoding, as setTextEncoding() takes it. -1 (the default), as
    // any number without a code page, sends no code-page command: the text
    // prints in the code page the printer has in force.
    int64_t codepage = -1;
    int64_t fontType = 0;   // 0, 1, 2: fonts A, B, C
    int64_t width = 0;      // magnification minus one
    int64_t height = 0;     // magnification minus one
    int64_t underline = 0;  // 0 none, 1 thin, 2 thick
    int64_t alignment = 0;  // 0 left, 1 centre, 2 right
    int8_t bold = 0;        // 1: emphasised
    int8_t reverse = 0;     // 1: white on black
    int8_t color = 0;       // impact printers: 0 the first colour, else the second
  };
  int64_t setPagemode(int64_t mode);
  int64_t setPagemodePrintArea(int64_t x, int64_t y, int64_t width, int64_t height);
  int64_t setPagemodeDirection(int64_t direction);
  int64_t setPagemodePosition(int64_t x, int64_t y);
  // The receipt builder's code page of a text encoding; -1 for none.
  static int64_t getCodepageValue(int64_t textEncoding);
  int64_t setTextEncoding(int64_t textEncoding);
  int64_t setCharacterset(int64_t textEncoding);
  int64_t setInternationalCharacterset(int64_t characterSet);
  // The text as it is: no line is ended but by the text's own "\n" (LF).
  // Empty text answers 1004.
  int64_t printText(const std::u16string& text);
  int64_t printText(const std::u16string& text, const FontAttributes& attributes);
  int64_t printText(const std::u16string& text, int64_t fontType, int64_t fontWidth, int64_t fontHeight, int64_t bold,
                    int64_t underline, int64_t reverse, int64_t alignment);
  int64_t lineFeed(int64_t lines);
  int64_t cutPaper();
  int64_t cutPaper(int64_t cutType);
  int64_t openDrawer(int64_t pin);
  int64_t openCashDrawer(int64_t pin);
  int64_t openDrawer(int64_t pin, int64_t onTimePulse, int64_t offTimePulse);
  int64_t asbEnable(bool enable);
  // Barcodes and two-dimensional symbols; data are ASCII or UTF-8 text.
  // print1DBarcode: symbology a TARN_BARCODE_ value; width (of the narrow
  // bar) 1 to 6 dots and height 1 to 255 dots, values outside taken as the
  // nearest end; alignment 0 left, 1 centre, 2 right; textPosition (the
  // digits) 0 none, 1 above, 2 below, 3 both.
  int64_t print1DBarcode(const std::string& data, int64_t symbology, int64_t width, int64_t height, int64_t alignment,
                         int64_t textPosition);
  int64_t printQRCode(const std::string& data, int64_t model, int64_t alignment, int64_t moduleSize, int64_t eccLevel);
  int64_t printPDF417(const std::string& data, int64_t symbol, int64_t alignment, int64_t columnNumber,
                      int64_t rowNumber, int64_t moduleWidth, int64_t moduleHeight, int64_t eccLevel);
  int64_t printDataMatrix(const std::string& data, int64_t alignment, int64_t moduleSize);
  int64_t printGS1Databar(const std::string& data, int64_t symbol, int64_t alignment, int64_t moduleSize);
  int64_t printMaxicode(const std::string& data, int64_t mode, int64_t alignment);
  int64_t printGS1DatabarMobile(const std::string& data, const std::string& cData, int64_t symbol, int64_t alignment,
                                int64_t moduleWidth, int64_t moduleHeight, int64_t segmentHeight,
                                int64_t separatorHeight);
  int64_t printCompositeSymbology(const std::string& data, const std::string& cData, int64_t symbol, int64_t cSymbol,
                                  int64_t alignment, int64_t size);
  int64_t printAztec(const std::string& data, int64_t alignment, int64_t moduleSize, int64_t eccLevel, int64_t mode);

  // Images, PDF pages, lines and boxes.
  // Widths of 0 or less ask for the model's printable width; PDF page
  // indexes count from 0 and are clamped to the document. Base64 texts are
  // logged by their length only.
  virtual int64_t printBitmap(const platform::PictureRef& image, int64_t width, int64_t alignment, int64_t brightness,
                              bool isDithering, bool isCompress);
  int64_t printBitmapFile(const std::string& name, int64_t width, int64_t alignment, int64_t brightness,
                          bool isDithering, bool isCompress);
  int64_t printBitmapWithBase64(const std::string& base64, int64_t width, int64_t alignment, int64_t brightness,
                                bool isDithering, bool isCompress);
  virtual int64_t printImage(const platform::PictureRef& image, int64_t width, int64_t alignment, int64_t threshold,
                             int64_t ditheringType, int64_t compressType);
  // A path or file URL ("file://" then the path).
  int64_t printImageFile(const std::string& file, int64_t width, int64_t alignment, int64_t threshold,
                         int64_t ditheringType, int64_t compressType);
  int64_t printBase64Image(const std::string& base64, int64_t width, int64_t alignment, int64_t threshold,
                           int64_t ditheringType, int64_t compressType);
  int64_t printPdfFile(const std::string& path, int64_t startPage, int64_t endPage, int64_t width, int64_t alignment,
                       int64_t brightness, bool isDithering, bool isCompress);
  int64_t printPDFFile(const std::string& path, int64_t width, int64_t alignment, int64_t startPage, int64_t endPage,
                       int64_t threshold, int64_t ditheringType, int64_t compressType);
  int64_t printLine(int64_t x1, int64_t y1, int64_t x2, int64_t y2, int64_t thickness);
  int64_t printBox(int64_t x1, int64_t y1, int64_t x2, int64_t y2, int64_t thickness);
  int64_t printBoxTopRightBottomThickness(int64_t left, int64_t top, int64_t right, int64_t bottom, int64_t thickness);

  // Customer display, card reader and smart card through the printer.
  // The display on the printer's own port; every command goes between the
  // two select-peripheral commands. Code pages by the printer's index.
  int64_t clearScreen();
  int64_t displayString(const std::u16string& text, int64_t codePage, int64_t internationalCharacterSet, int64_t line);
  // Slots 1 to 5; a negative width fills the display's image area.
  int64_t storeImage(const platform::PictureRef& image, int64_t width, int64_t imageNumber);
  int64_t storeBase64Image(const std::string& base64, int64_t width, int64_t imageNumber);
  // `name` is an image of the application's resources, never a path.
  int64_t storeImageFile(const std::string& name, int64_t width, int64_t imageNumber);
  int64_t displayImage(int64_t imageNumber, int64_t x, int64_t y);
  int64_t clearImage(int64_t imageNumber);
  int64_t showCursor(int64_t show);

  // The magnetic stripe reader: read mode (memory switch 8), then in the
  // multi-byte sentinel mode the sentinels of the three tracks.
  int64_t msrReady();
  int64_t checkMsrReadMode();
  int64_t checkMsrSentinelCharacters(uint8_t track);
  // The last card's tracks; "" before the reader is ready, absent when the
  // card did not carry the track.
  std::optional<std::string> getTrack1Data();
  std::optional<std::string> getTrack2Data();
  std::optional<std::string> getTrack3Data();
  // Take a card record out of the response buffer (run on the controller's
  // queue after each data arrival).
  void checkMsrData(Bytes& buffer);
  void checkMsrMultiSentinelData(Bytes& buffer);
  int64_t sentinelType() const;
  void setSentinelType(int64_t type);
  bool msrDataEncription() const;
  void setMsrDataEncription(bool on);
  // Start and end sentinel of track 1 to 3.
  std::string msrSentinelCharacter(int track, bool start) const;
  void setMsrSentinelCharacter(int track, bool start, const std::string& text);
  std::string msrSentinelCharacterTrack1Start() const { return msrSentinelCharacter(1, true); }
  std::string msrSentinelCharacterTrack1End() const { return msrSentinelCharacter(1, false); }
  std::string msrSentinelCharacterTrack2Start() const { return msrSentinelCharacter(2, true); }
  std::string msrSentinelCharacterTrack2End() const { return msrSentinelCharacter(2, false); }
  std::string msrSentinelCharacterTrack3Start() const { return msrSentinelCharacter(3, true); }
  std::string msrSentinelCharacterTrack3End() const { return msrSentinelCharacter(3, false); }
  void setMsrSentinelCharacterTrack1Start(const std::string& text) { setMsrSentinelCharacter(1, true, text); }
  void setMsrSentinelCharacterTrack1End(const std::string& text) { setMsrSentinelCharacter(1, false, text); }
  void setMsrSentinelCharacterTrack2Start(const std::string& text) { setMsrSentinelCharacter(2, true, text); }
  void setMsrSentinelCharacterTrack2End(const std::string& text) { setMsrSentinelCharacter(2, false, text); }
  void setMsrSentinelCharacterTrack3Start(const std::string& text) { setMsrSentinelCharacter(3, true, text); }
  void setMsrSentinelCharacterTrack3End(const std::string& text) { setMsrSentinelCharacter(3, false, text); }
  // The stored tracks of the last card, whatever the model and mode.
  std::optional<std::string> msrTrack1Data() const { return storedTrack(0); }
  std::optional<std::string> msrTrack2Data() const { return storedTrack(1); }
  std::optional<std::string> msrTrack3Data() const { return storedTrack(2); }

  // The smart card reader. Outputs are written only on success and only
  // when there is something to hand out.
  int64_t powerUpSCR(Bytes* atr);
  int64_t powerDownSCR();
  int64_t setSCROperationMode(int64_t mode);
  // The type as its character code, '0' to '2'.
  int64_t setSCRCardType(int64_t type);
  int64_t exchangeSCRData(const Bytes& apdu, Bytes* response);
  int64_t getSCRCardStatus(Bytes* status);
  int64_t requestScrOperation(uint8_t request, const Bytes& apdu, int64_t parameter, const BytesBlock& block);
  int64_t getScrResult(double timeout, uint8_t request, const BytesBlock& block);

 private:
  // A smart-card reply (or none) parsed for `request`: the result, and the
  // block called with what the request hands out.
  int64_t finishScr(uint8_t request, const std::optional<Bytes>& frame, const BytesBlock& block);
  struct MsrState {
    int64_t sentinelType = 3;
    bool encrypted = false;
    std::string sentinels[3][2];
    std::optional<std::string> tracks[3] = {std::string(), std::string(), std::string()};
  };
  int64_t sendDisplayCommand(KvlCommandVDS& builder);
  // The card readers' request route: raw, forwarded, or read mode and hub frames.
  // `secret` bytes (an APDU) stay out of the port's log.
  // Answers the bytes written.
  int64_t sendAccessoryRequest(KvlCommandPOS& builder, bool secret = false);
  // The request, then (unless forwarded to the printer itself) 0.02 s later
  // GS I 'E'. Whether any of the request went out.
  bool sendMsrRequest(KvlCommandPOS& builder);
  bool isMsrModel() const;
  bool isSmartCardModel() const;
  void resetMsrState();
  std::optional<std::string> track(int index);
  std::optional<std::string> storedTrack(int index) const;

  mutable std::mutex msrMutex_;
  MsrState msr_;

 public:
  // Status.
  int64_t lastPrinterStatus() const { return lastPrinterStatus_; }
  void notifyfPrinterStatus(int64_t status, bool compare);
  void notifyfPrinterStatus(int64_t status) { notifyfPrinterStatus(status, true); }
  // Decodes one automatic status block for `modelName`.
  static int64_t decodeStatusBlock(const uint8_t* block, const std::string& modelName);
  static bool isAsbData(const uint8_t* data);
  // A realtime status byte: bits 1 and 4 set, bits 0 and 7 clear.
  static bool isRealtimeStatusByte(uint8_t byte);
  bool asbEnable() const { return asbEnable_; }
  void setAsbEnable(bool enable) { asbEnable_ = enable; }
  int64_t pageMode() const { return pageMode_; }
  int64_t textEncoding() const { return textEncoding_; }
  std::string firmwareVersion() const;

  // Runs on the controller's queue after each data arrival.
  void checkOutputCompletedEventCondition();

  // The three data paths of the port's notifications.
  void printerNormalDataHandler(const platform::Notification& notification);
  void printerStatusDataHandler(const platform::Notification& notification);
  void inputDataHandler(const platform::Notification& notification);

  // How long the end of a transaction waits for the printer's end-of-job
  // answer before it stops holding back "DataEvent".
  static constexpr double kEndOfJobWait = 60.0;
  // How long a close waits for the checks queued before it.
  static constexpr double kQueueDrainWait = 5.0;

 protected:
  void setLastPrinterStatus(int64_t status) { lastPrinterStatus_ = status; }
  void setPageMode(int64_t mode) { pageMode_ = mode; }

  // The output of every print operation. After its own open check, model
  // gate and argument checks an operation ends with
  //   return outputCommand([&](KvlCommandPOS& pos) { ...; return pos.addX(...); });
  // which makes a fresh builder for modelName() (`unknownModel`: for no
  // model), tells it the printer is in page mode while pageMode() is 1
  // (unless `pageModeFlag` is false), lets `add` fill it, frames the bytes for
  // the route (raw, wrapped for the forwarding printer, or hub frames for the
  // device id) and hands them to the base write, past this class's
  // directIO(), which would frame them again. `add` answering false ends the
  // call with TARN_FAIL and nothing is written; true writes what the builder
  // holds (nothing: TARN_FAIL). In a transaction or page mode the bytes are
  // kept for later and the result is TARN_SUCCESS. Not open: TARN_FAIL_NO_OPEN.
  struct OutputOptions {
    bool pageModeFlag = true;
    bool unknownModel = false;
  };
  int64_t outputCommand(const std::function<bool(KvlCommandPOS&)>& add, const OutputOptions& options);
  int64_t outputCommand(const std::function<bool(KvlCommandPOS&)>& add) { return outputCommand(add, {}); }
  // The last two steps above for a builder of another kind (display commands).
  int64_t writeOutput(KvlCommandObjectCommon& builder);
  // The printer-family gates: a case-sensitive test of the model name.
  bool modelNameContains(const char* part) const;

 private:
  // The printer's command route: raw, forwarded or hub frames.
  Bytes routeCommand(KvlCommandObjectCommon& builder);
  int64_t sendCommand(KvlCommandPOS& builder, double timeout);
  // Raw in command mode 1; otherwise read mode 1 first, then the route.
  // Answers the bytes written.
  int64_t sendIdentificationRequest(KvlCommandPOS& builder, double timeout);
  bool isPrefixedRequestModel() const;
  // One print-buffer exchange: the maker command `function`, then request
  // 66 fetches the answer block; `finish` gets the result and the block and
  // gives the result.
  int64_t printBufferExchange(uint8_t function, const std::function<int64_t(int64_t, const Bytes&)>& finish);
  // The printer's hold on the application's data while it waits for its own
  // answers (the internal-communication flag of the printer).
  void setInternal(bool on);
  void postStatus();
  // Before a request: waits for what the printer still owes to requests that
  // gave up, then after `pause` seconds empties the response buffer. `wait`
  // is the request's own answer wait; the seconds left of it (at least one
  // poll) are the answer's.
  double prepareRequest(double wait, double pause);
  // The forms of the printer's answers: "_" text 00, a "7" block 00, the
  // realtime check's two bytes.
  // The open's identification passes the end-of-job marker over.
  // The smart card's reply: 02 80, a length byte L, then L + 1 bytes.
  enum class AnswerForm { identification, openIdentification, block, realtime, smartCardReply };
  friend struct PrinterAnswerForms;
  // One answer of `form`: expected before `write` runs, awaited `seconds`.
  // Without it in time it stays owed. The answer leaves the response buffer.
  // `write` answers whether any of the request went out: when none did,
  // nothing is expected and the call answers none at once.
  std::optional<Bytes> awaitAnswer(AnswerForm form, double seconds, const std::function<bool()>& write);
  // The answer of `form` to the application's own request (the public
  // readers), which may have come before: expected, awaited `seconds`, and
  // left owed without it. The answer leaves the response buffer.
  std::optional<Bytes> readOwnAnswer(AnswerForm form, double seconds);
  // An answer taken from the conversation leaves the response buffer, with
  // what came before it.
  void cutFromResponseBuffer(const Bytes& answer);
  // The identification reader's wait for a request's time-out.
  double gsiAnswerWait(double timeout) const;
  // An identification request's answer: model name, firmware, statistics.
  int64_t askIdentification(KvlCommandPOS& request, double timeout, const StringBlock& block);
  // The check without the open's follow-up: `restoreAsb` switches automatic
  // status back on afterwards and leaves the printer as open as it was.
  int64_t realtimeCheck(int64_t timeout, bool restoreAsb);
  // Automatic status back on; `waitForReport`: then up to 2 s for the first report.
  void switchStatusBackOn(bool waitForReport);
  // The end-of-job request of a job (or a page) goes out with `write`; its
  // answer is awaited from before the write. False when the write failed.
  int64_t writeWithEndOfJob(const std::function<int64_t()>& write);

  void reopenHandling();
  // The connection ended or the device is gone: nothing of it is owed.
  // `ended`: the port's connection that ended (none: the hub lost the printer).
  void linkLost(std::optional<uint64_t> ended = std::nullopt);
  // Bytes a hold kept back reach the application on the port's thread, after
  // what it is handing out now.
  void scheduleRelease();
  // `ask` writes what makes the printer report its status; then up to
  // `limit` seconds for bit 0x80 to clear (a status report). The wait holds
  // the printer's data back from before `ask` on.
  enum class Report { came, missing, linkLost };
  Report statusReportAfter(const std::function<void()>& ask, double limit);

  std::atomic<int64_t> lastPrinterStatus_{128};
  std::atomic<int64_t> pageMode_{0};
  std::atomic<int64_t> textEncoding_{16};
  std::atomic<bool> asbEnable_{false};

  mutable std::mutex stringMutex_;
  std::string firmwareVersion_;

  // Every answer the printer owes, in order.
  std::shared_ptr<Conversation> conversation_;
  std::shared_ptr<Conversation> deviceConversation() override { return conversation_; }
  // Jobs whose end-of-job answer came and whose event is not posted yet.
  std::atomic<int> jobsDue_{0};
};

// A dot printer: the receipt printer's operations with other initial values.
class TarnControllerDotPrinter : public TarnControllerPrinter {
 public:
  TarnControllerDotPrinter();
  ~TarnControllerDotPrinter() override;
  std::string className() const override { return "TarnControllerDotPrinter"; }
  // Never looked for behind the hub.
  DeviceIdRange deviceIdRange() const override { return std::nullopt; }
};

}  // namespace tarn

#pragma GCC visibility pop
