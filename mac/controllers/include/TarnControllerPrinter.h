#pragma once
// The receipt printer controller: reached directly (command mode 1), behind
// the hub (ids 10-19) or behind a forwarding printer. It keeps the printer's
// status word from the automatic status blocks, collects what the printer
// sends in the response buffer for its own requests, and tells the
// application of status changes and of finished jobs.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "Picture.h"
#include "TarnControllerDevices.h"

namespace tarn {

class KvlCommandPOS;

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

  // Images, PDF pages, lines and boxes.
  // Widths of 0 or less ask for the model's printable width; PDF page
  // indexes count from 0 and are clamped to the document. Base64 texts are
  // logged by their length only.
  virtual int64_t printBitmap(const platform::PictureRef& image, int64_t width, int64_t alignment,
                              int64_t brightness, bool isDithering, bool isCompress);
  int64_t printBitmapFile(const std::string& name, int64_t width, int64_t alignment, int64_t brightness,
                          bool isDithering, bool isCompress);
  int64_t printBitmapWithBase64(const std::string& base64, int64_t width, int64_t alignment,
                                int64_t brightness, bool isDithering, bool isCompress);
  virtual int64_t printImage(const platform::PictureRef& image, int64_t width, int64_t alignment,
                             int64_t threshold, int64_t ditheringType, int64_t compressType);
  // A path or file URL ("file://" then the path).
  int64_t printImageFile(const std::string& file, int64_t width, int64_t alignment, int64_t threshold,
                         int64_t ditheringType, int64_t compressType);
  int64_t printBase64Image(const std::string& base64, int64_t width, int64_t alignment, int64_t threshold,
                           int64_t ditheringType, int64_t compressType);
  int64_t printPdfFile(const std::string& path, int64_t startPage, int64_t endPage, int64_t width,
                       int64_t alignment, int64_t brightness, bool isDithering, bool isCompress);
  int64_t printPDFFile(const std::string& path, int64_t width, int64_t alignment, int64_t startPage,
                       int64_t endPage, int64_t threshold, int64_t ditheringType, int64_t compressType);
  int64_t printLine(int64_t x1, int64_t y1, int64_t x2, int64_t y2, int64_t thickness);
  int64_t printBox(int64_t x1, int64_t y1, int64_t x2, int64_t y2, int64_t thickness);
  int64_t printBoxTopRightBottomThickness(int64_t left, int64_t top, int64_t right, int64_t bottom,
                                          int64_t thickness);

  // Status.
  int64_t lastPrinterStatus() const { return lastPrinterStatus_; }
  void notifyfPrinterStatus(int64_t status, bool compare);
  void notifyfPrinterStatus(int64_t status) { notifyfPrinterStatus(status, true); }
  // Decodes one automatic status block for `modelName`.
  static int64_t decodeStatusBlock(const uint8_t* block, const std::string& modelName);
  static bool isAsbData(const uint8_t* data);
  bool asbEnable() const { return asbEnable_; }
  void setAsbEnable(bool enable) { asbEnable_ = enable; }
  int64_t pageMode() const { return pageMode_; }
  int64_t textEncoding() const { return textEncoding_; }
  std::string firmwareVersion() const;

  // Runs on the controller's queue after each data arrival.
  void checkOutputCompletedEventCondition();

  // How long the end of a transaction waits for the printer's end-of-job
  // answer before it stops holding back "DataEvent".
  static constexpr double kEndOfJobWait = 60.0;

 protected:
  void setLastPrinterStatus(int64_t status) { lastPrinterStatus_ = status; }
  void setPageMode(int64_t mode) { pageMode_ = mode; }

 private:
  // The printer's command route: raw, forwarded or hub frames.
  Bytes routeCommand(KvlCommandPOS& builder);
  int64_t sendCommand(KvlCommandPOS& builder, double timeout);
  // Raw in command mode 1; otherwise read mode 1 first, then the route.
  void sendIdentificationRequest(KvlCommandPOS& builder, double timeout);
  bool isPrefixedRequestModel() const;
  // One print-buffer exchange: the maker command `function`, then request
  // 66 fetches the answer block; `finish` gets the reader's result and the
  // block and gives the result.
  int64_t printBufferExchange(uint8_t function, const std::function<int64_t(int64_t, const Bytes&)>& finish);
  void setInternal(bool on);
  void postStatus();

  void reopenHandling();
  void printerNormalDataHandler(const platform::Notification& notification);
  void printerStatusDataHandler(const platform::Notification& notification);
  void inputDataHandler(const platform::Notification& notification);
  // Polls up to `limit` seconds until bit 0x80 is clear.
  bool waitForStatusReport(double limit);

  // The end-of-job wait: clears the internal-communication flag when the
  // marker came or the wait ran out.
  void startEndOfJobWait();
  void stopEndOfJobWait(bool markerCame);

  std::atomic<int64_t> lastPrinterStatus_{128};
  std::atomic<int64_t> pageMode_{0};
  std::atomic<int64_t> textEncoding_{16};
  std::atomic<bool> asbEnable_{false};

  mutable std::mutex stringMutex_;
  std::string firmwareVersion_;

  // The realtime check's collected bytes and its handler.
  std::mutex recvMutex_;
  std::condition_variable recvCv_;
  Bytes recvData_;
  std::function<void(const Bytes&)> recvHandler_;
  bool realtimeAnswered_ = false;
  int64_t realtimeBits_ = 0;

  std::mutex endOfJobMutex_;
  std::condition_variable endOfJobCv_;
  bool endOfJobWaiting_ = false;
  std::thread endOfJobThread_;
};

// A dot printer: the receipt printer's operations with other initial values.
class TarnControllerDotPrinter : public TarnControllerPrinter {
 public:
  TarnControllerDotPrinter();
  ~TarnControllerDotPrinter() override;
  std::string className() const override { return "TarnControllerDotPrinter"; }
};

}  // namespace tarn
