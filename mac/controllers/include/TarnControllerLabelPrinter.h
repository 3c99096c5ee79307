#pragma once
// The label printer controller: ids 1-9 behind the hub, a forwarded USB
// peripheral of a receipt printer, or a direct link. It identifies the
// printer by its "^PI0" model name, answers the text and status queries,
// collects label commands in a job buffer that printBuffer or the end of a
// transaction writes, and posts "OutputCompletedEvent" when the printer
// answers the end-of-job query.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Picture.h"
#include "TarnControllerConstants.h"
#include "TarnControllerDevices.h"

namespace tarn {
class Conversation;  // the library's own: not exported
}  // namespace tarn

#pragma GCC visibility push(default)

namespace tarn {

class KvlCommandKLAN;

class TarnControllerLabelPrinter : public TarnControllerDevices {
 public:
  using TextBlock = std::function<void(const std::string&)>;
  using StatusBlock = std::function<void(int64_t)>;

  // Bit of lastPrinterStatus() while the port or the hub reports the printer gone.
  static constexpr int64_t kDisconnectedBit = 8192;

  TarnControllerLabelPrinter();
  ~TarnControllerLabelPrinter() override;

  std::string className() const override { return "TarnControllerLabelPrinter"; }
  DeviceIdRange deviceIdRange() const override { return {{1, 9}}; }
  bool ownsDirectLink() const override { return true; }

  // Open and close. The open accepts only a label printer family by the
  // model name the printer reports: 1000 for another kind, 1005 for no answer.
  int64_t openService() override;
  int64_t openService(int64_t deviceId) override;
  int64_t openService(int64_t deviceId, int64_t timeout) override;
  int64_t closeService(double timeout) override;
  bool isOpen() override;
  bool isUSBPeripheralPrinter() override;

  // Appends framed bytes to the job buffer: 0, or 1004 for none.
  int64_t addPrintData(const Bytes& data);
  // Waits for the first CR-ended line in the response buffer (0.5 s over
  // Bluetooth; negative is 1 s, at most 60 s): 0 when a non-empty line was
  // handed to `block`, else 1000.
  int64_t getPICmdResultString(double timeout, const TextBlock& block);

  // Hooks.
  bool writePnPEnableCommand() override;
  bool writeReadModeCommand() override;
  bool writeReadModeCommand(int64_t mode) override;
  bool isNotificationKeyMatched(const platform::Notification& notification) override;
  void receiveCommPortNotification(const platform::Notification& notification) override;
  void printerNormalDataHandler(const platform::Notification& notification);

  // Queries.
  int64_t getModelName(const TextBlock& block, int64_t timeout);
  int64_t getModelName(const TextBlock& block);
  std::string getModelName();
  int64_t getFirmwareVersion(const TextBlock& block, int64_t timeout);
  int64_t getFirmwareVersion(const TextBlock& block);
  std::string getFirmwareVersion();
  int64_t getPrinterInforation(int64_t information, const TextBlock& block, int64_t timeout);
  int64_t getPrinterInformation(int64_t information, const TextBlock& block);
  std::string getStatisticsData(int64_t type);
  int64_t checkPrinterStatus(const StatusBlock& block);
  int64_t checkPrinterStatus();
  int64_t getPrinterStatus(double timeout, const StatusBlock& block);
  int64_t getPrinterDPI();
  int64_t getMaxWidth();
  std::vector<int64_t> getSupportedSpeeds();
  static int64_t getCodepageValue(int64_t index);
  int64_t setTextEncoding(int64_t index);
  int64_t setCharacterset(int64_t index, int64_t internationalCharset);

  // Output and the job.
  int64_t directIO(const Bytes& data) override;
  int64_t sendFile(const std::optional<std::string>& url) override;
  int64_t setTransaction(int64_t mode) override;
  void checkOutputCompletedEventCondition(int64_t seconds);

  // Settings and printing; each appends to the job buffer.
  int64_t setPrintingType(char type);
  int64_t setMargin(int64_t horizontalMargin, int64_t verticalMargin);
  int64_t setBackFeedOption(bool enable, int64_t stepQuantity);
  int64_t setLength(int64_t length, int64_t gapLength, char mediaType, int64_t offsetLength);
  int64_t setWidth(int64_t width);
  int64_t setBufferMode(bool doubleBuffer);
  int64_t setSpeed(int64_t speed);
  int64_t setDensity(int64_t density);
  int64_t setOrientation(char orientation);
  int64_t setOffset(int64_t offset);
  int64_t setCuttingPosition(int64_t position);
  int64_t setAutoCutter(bool enable, int64_t cuttingPeriod);
  int64_t setRewinder(bool enable);
  // Null: no data (1004).
  int64_t printRawData(const Bytes* data);
  // Outside a transaction writes the job at once: 0, or 1000 when the port
  // took fewer bytes than the job.
  int64_t printBuffer(int64_t sets);

  // Label content; each appends to the job buffer. Text goes with the code
  // page and international character set in force.
  int64_t drawTextDeviceFont(const std::u16string& text, int64_t xPos, int64_t yPos, char fontSelection,
                             int64_t fontWidth, int64_t fontHeight, int64_t rightSpace, int64_t rotation, bool reverse,
                             bool bold, bool rightToLeft, int64_t alignment);
  int64_t drawTextVectorFont(const std::u16string& text, int64_t xPos, int64_t yPos, char fontSelection,
                             int64_t fontWidth, int64_t fontHeight, int64_t rightSpace, int64_t rotation, bool reverse,
                             bool bold, bool italic, bool rightToLeft, int64_t alignment);
  // Barcode data is UTF-8.
  int64_t drawBarcode1D(const std::string& data, int64_t xPos, int64_t yPos, int64_t barcodeType, int64_t widthNarrow,
                        int64_t widthWide, int64_t height, int64_t hri, int64_t quietZoneWidth, int64_t rotation);
  int64_t drawBarcodeMaxiCode(const std::string& data, int64_t xPos, int64_t yPos, int64_t mode);
  int64_t drawBarcodePDF417(const std::string& data, int64_t xPos, int64_t yPos, int64_t maximumRowCount,
                            int64_t maximumColumnCount, int64_t errorCorrectionLevel, int64_t dataCompressionMethod,
                            bool hri, int64_t startPosition, int64_t moduleWidth, int64_t barHeight, int64_t rotation);
  int64_t drawBarcodeQRCode(const std::string& data, int64_t xPos, int64_t yPos, int64_t size, int64_t model,
                            int64_t eccLevel, int64_t rotation);
  int64_t drawBarcodeDataMatrix(const std::string& data, int64_t xPos, int64_t yPos, int64_t size, bool reverse,
                                int64_t rotation);
  int64_t drawBarcodeAztec(const std::string& data, int64_t xPos, int64_t yPos, int64_t size, bool extendedChannel,
                           int64_t eccLevel, bool menuSymbol, int64_t numberOfSymbols, const std::u16string& optionalID,
                           int64_t rotation);
  int64_t drawBarcodeCode49(const std::string& data, int64_t xPos, int64_t yPos, int64_t widthNarrow, int64_t widthWide,
                            int64_t height, int64_t hri, int64_t startingMode, int64_t rotation);
  int64_t drawBarcodeCodaBlock(const std::string& data, int64_t xPos, int64_t yPos, int64_t widthNarrow,
                               int64_t widthWide, int64_t height, bool securityLevel, int64_t dataColumns, char mode,
                               int64_t rowsToEncode);
  int64_t drawBarcodeMicroPDF(const std::string& data, int64_t xPos, int64_t yPos, int64_t moduleWidth, int64_t height,
                              int64_t mode, int64_t rotation);
  int64_t drawBarcodeIMB(const std::string& data, int64_t xPos, int64_t yPos, bool hri, int64_t rotation);
  int64_t drawBarcodeMSI(const std::string& data, int64_t xPos, int64_t yPos, int64_t widthNarrow, int64_t widthWide,
                         int64_t height, int64_t checkDigit, bool printCheckDigit, int64_t hri, int64_t rotation);
  int64_t drawBarcodePlessey(const std::string& data, int64_t xPos, int64_t yPos, int64_t widthNarrow,
                             int64_t widthWide, int64_t height, bool printCheckDigit, int64_t hri, int64_t rotation);
  int64_t drawBarcodeTLC39(const std::string& data, int64_t xPos, int64_t yPos, int64_t widthNarrow, int64_t widthWide,
                           int64_t height, int64_t rowHeightOfMicroPDF417, int64_t narrowWidthOfMicroPDF417,
                           int64_t rotation);
  int64_t drawBarcodeRSS(const std::string& data, int64_t xPos, int64_t yPos, int64_t barcodeType,
                         int64_t magnification, int64_t separatorHeight, int64_t height, int64_t segmentWidth,
                         int64_t rotation);
  int64_t drawBlock(int64_t startPosX, int64_t startPosY, int64_t endPosX, int64_t endPosY, char option,
                    int64_t thickness);
  int64_t drawCircle(int64_t startPosX, int64_t startPosY, int64_t size, int64_t multiplier);

  // Pictures; each appends a graphics block to the job buffer. A width of 0
  // or below is the model's maximum width. Files are paths or "file://" URLs;
  // Base64 text may hold line breaks.
  int64_t drawImage(const platform::PictureRef& image, int64_t xPos, int64_t yPos, int64_t width);
  int64_t drawImage(const platform::PictureRef& image, int64_t xPos, int64_t yPos, int64_t width, int64_t brightness,
                    bool isDithering, bool isCompress);
  int64_t drawImageFile(const std::string& path, int64_t xPos, int64_t yPos, int64_t width, int64_t brightness,
                        bool isDithering, bool isCompress);
  int64_t drawImageWithBase64(const std::string& base64, int64_t xPos, int64_t yPos, int64_t width, int64_t brightness,
                              bool isDithering, bool isCompress);
  // The threshold forms: a threshold of 1 to 256 cuts at 256 minus it (else
  // 128), dithering type 1 is error diffusion, compression 1 run-length and 2 LZMA.
  int64_t drawImageThreshold(const platform::PictureRef& image, int64_t xPos, int64_t yPos, int64_t width,
                             int64_t threshold, int64_t ditheringType, int64_t compressType);
  int64_t drawImageFileThreshold(const std::string& path, int64_t xPos, int64_t yPos, int64_t width, int64_t threshold,
                                 int64_t ditheringType, int64_t compressType);
  int64_t drawBase64Image(const std::string& base64, int64_t xPos, int64_t yPos, int64_t width, int64_t threshold,
                          int64_t ditheringType, int64_t compressType);
  // One page (counted from 0, kept within the document) of a PDF file.
  int64_t drawPDFFile(const std::string& path, int64_t posX, int64_t posY, int64_t width, int64_t pageNumber,
                      int64_t threshold, int64_t ditheringType, int64_t compressType);

  // RFID, on models with an encoder (1003 otherwise). The setup, the
  // calibration, the transponder position and the passwords go to the
  // printer at once; the tag write, the lock and the EPC structure travel
  // with the job. Passwords never reach a log; tag data is named by length
  // in these calls' lines and logged by the port with the job's bytes.
  int64_t setupRFID(int64_t rfidType, int64_t numberOfRetries, int64_t numberOfLabel, int64_t radioPower);
  int64_t calibrateRFID();
  int64_t setRFIDPosition(int64_t position);
  int64_t setRFIDPassword(const std::string& oldAccessPwd, const std::string& oldKillPwd,
                          const std::string& newAccessPwd, const std::string& newKillPwd);
  // Data type 'A' (ASCII), 'H' (hexadecimal), 'E' (EPC) or 'U' (user).
  int64_t writeRFID(char dataType, int64_t startingBlockNumber, int64_t dataLength, const std::string& data);
  int64_t lockRFID();
  // Field sizes as decimal numbers separated by commas, e.g. "16, 8, 8".
  int64_t setEPCDataStructure(int64_t totalSize, const std::string& fieldSizes);

  // State.
  int64_t lastPrinterStatus() const { return lastPrinterStatus_; }
  int64_t textEncoding() const { return textEncoding_; }
  int64_t internationalCodepage() const { return internationalCodepage_; }
  std::string firmwareVersion() const;
  Bytes printData() const;

 protected:
  // Builder bytes framed for the controller's route.
  Bytes frameForRoute(KvlCommandKLAN& builder);
  // Checks open, lets `build` fill a fresh builder (false: 1004, nothing
  // built), frames and appends to the job buffer.
  int64_t appendJob(const std::function<bool(KvlCommandKLAN&)>& build);

 private:
  // Writes a query at once by the route (read-mode command first in command
  // mode 0); whether any of it went out.
  bool writeQuery(KvlCommandKLAN& builder, double writeTimeout);
  // What an answer line answers: the model and firmware queries and the
  // job's end are answered with the same text each time on one open.
  enum class LineKind { other, model, firmware, job };
  int64_t runTextQuery(const std::string& command, double writeTimeout, double answerTimeout, const TextBlock& onAnswer,
                       LineKind kind = LineKind::other);
  double effectiveTimeout(double timeout) const;
  // Before a query: waits for the lines (and status bytes) still owed to
  // queries that gave up, then empties the response buffer. `wait` is the
  // query's own answer time-out; the seconds left of it (at least one poll)
  // are the answer's.
  double prepareQuery(double wait);
  // The readers of the response buffer (the public ones' work).
  int64_t readTextAnswer(double limit, const TextBlock& block);
  int64_t readStatusAnswer(double limit, const StatusBlock& block);
  // A taken answer leaves the response buffer, with what came before it.
  void cutFromResponseBuffer(const Bytes& answer);
  // The status number of the two status bytes, for the model.
  int64_t statusNumber(uint8_t w, uint8_t b) const;
  // One answer line: expected before `write` runs, awaited `seconds`; 0 and
  // the block called with a non-empty text, else 1000. Without an answer in
  // time the line stays owed. `write` answers whether what asks for the line
  // went out: when not, nothing is expected and the call fails at once.
  // A job's end (LineKind::job) stays expected past the wait. Where the
  // kind's text was heard on this open, the job's end expects exactly it,
  // and so does a query's line once the query gave up (its own wait takes
  // any line: the text may have changed); else any line.
  int64_t awaitLine(double seconds, const std::function<bool()>& write, const TextBlock& block,
                    LineKind kind = LineKind::other);
  // The text the kind's line is known by on this open ("" none yet).
  std::string knownLine(LineKind kind) const;
  // A model query's answer is no line of this text.
  std::string notModelLine() const;
  // A job's line of a text not heard yet may still come.
  bool unheardJobLineOwed() const;
  // A job's line is owed past its wait (`heard`: its text known); `job`:
  // its entry in the conversation, `until`: when that line can no longer come.
  struct OwedJob;
  void jobLineOwed(bool heard, std::shared_ptr<OwedJob> job);
  // The printer's hold on the application's data while it waits for its own
  // answers (the internal-communication flag of the printer).
  void setInternal(bool on);
  void setDisconnected(bool disconnected);
  // The hub's presence list named the printer or not.
  void presenceListed(bool listed);
  void setFirmwareVersion(const std::string& version);
  // The printer's answer to the end-of-job query is its firmware line, the
  // same each time: once heard on this open, a job's end and the link's
  // other readers take exactly that line for it (none before: any line
  // could be a peripheral's). Forgotten where the printer may answer with
  // another text from then on (new firmware after the link went or the
  // application wrote to it directly).
  void forgetJobLine();
  // A text command after the code-page line, both in one append.
  int64_t appendText(const std::function<bool(KvlCommandKLAN&)>& text);
  // The RFID checks every operation but the passwords shares: open, then
  // the model's encoder.
  int64_t checkRfid(const char* function);
  // Writes one RFID command at once (not through the job): 0 when the port
  // took all of it, else 1000. A secret command stays out of the port's log.
  int64_t writeRfidNow(KvlCommandKLAN& builder, bool secret = false);
  int64_t appendImage(const platform::PictureRef& image, int64_t xPos, int64_t yPos, int64_t width, uint64_t threshold,
                      int64_t brightness, int64_t compressType, uint64_t ditherType);

  std::atomic<int64_t> lastPrinterStatus_{0};
  std::atomic<int64_t> textEncoding_{16};
  std::atomic<int64_t> internationalCodepage_{0};
  mutable std::mutex fieldsMutex_;
  std::string firmwareVersion_;
  std::string jobLine_;    // text of the printer's latest answer to the end-of-job query
  std::string modelLine_;  // text of its latest answer to the model query
  // A file waits in the transaction's buffer (under the operation lock):
  // it may be new firmware, which answers the job's end with a new line.
  // A close keeps it, as it keeps the buffer: the file goes out with the
  // next job after the open.
  bool fileInTransaction_ = false;
  // The job line as it was at the latest close: a job's line still owed then
  // may come once the printer is opened again on a link that stayed up.
  std::string closedJobLine_;
  // The latest job whose line, of a text not heard yet, was owed past its
  // wait: its line may still come while its entry waits, within its bound,
  // and no job or firmware query was answered since.
  std::shared_ptr<OwedJob> unheardJob_;
  Bytes printData_;
  // Every answer the printer owes, in order.
  std::shared_ptr<Conversation> conversation_;
  std::shared_ptr<Conversation> deviceConversation() override { return conversation_; }
};

}  // namespace tarn

#pragma GCC visibility pop
