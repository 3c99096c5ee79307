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
#include <mutex>
#include <string>
#include <vector>

#include "TarnControllerDevices.h"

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
  // Writes a query at once by the route (read-mode command first in command mode 0).
  void writeQuery(KvlCommandKLAN& builder, double writeTimeout);
  int64_t runTextQuery(const std::string& command, double writeTimeout, double answerTimeout,
                       const TextBlock& onAnswer);
  double effectiveTimeout(double timeout) const;
  void setDisconnected(bool disconnected);
  void setFirmwareVersion(const std::string& version);

  std::atomic<int64_t> lastPrinterStatus_{0};
  std::atomic<int64_t> textEncoding_{16};
  std::atomic<int64_t> internationalCodepage_{0};
  mutable std::mutex fieldsMutex_;
  std::string firmwareVersion_;
  Bytes printData_;
};

}  // namespace tarn
