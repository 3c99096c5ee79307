#pragma once
// The hub's own configuration, through device id 0: which ids are present,
// the custom USB device tables, the serial settings of USB-serial devices,
// the USB identity and serial numbers. Behind a receipt printer that forwards
// to its USB peripherals the same requests go out in the printer's command
// set instead of the hub's.

#include <functional>
#include <string>
#include <vector>

#include "TarnControllerDevices.h"

#pragma GCC visibility push(default)

namespace tarn {

class TarnControllerConfig final : public TarnControllerDevices {
 public:
  using NumberListBlock = std::function<void(const std::vector<int64_t>&)>;
  using TextListBlock = std::function<void(const std::vector<std::string>&)>;
  using TextBlock = std::function<void(const std::string&)>;

  TarnControllerConfig();
  ~TarnControllerConfig() override;
  std::string className() const override { return "TarnControllerConfig"; }
  bool readsStatusReportsDirect() const override { return true; }
  bool speaksToTheHub() const override { return true; }

  // Always device id 0; opening again runs the device search again.
  int64_t openService() override;
  int64_t openService(int64_t deviceId) override;
  int64_t openService(int64_t deviceId, int64_t timeout) override;
  // `timeout` 0 skips the final query; negative waits up to 30 s for it.
  int64_t closeService(double timeout) override;
  int64_t directIO(const Bytes& data) override;
  bool isUSBPeripheralPrinter() override;

  bool writePnPEnableCommand() override;
  bool writeReadModeCommand() override;
  bool writeReadModeCommand(int64_t mode) override;
  bool isNotificationKeyMatched(const platform::Notification& notification) override;
  void receiveCommPortNotification(const platform::Notification& notification) override;
  void yHiveNormalDataHandler(const platform::Notification& notification);

  bool checkDeviceIdExist(int64_t deviceId);

  // Requests: 1002 when not open, 1000 when no valid answer came in time.
  int64_t searchDevices(const NumberListBlock& block);
  std::vector<int64_t> searchDevices();
  int64_t getCustomDevices(int64_t classCode, const TextListBlock& block);
  std::vector<std::string> getCustomDevices(int64_t classCode);
  int64_t addCustomDevice(int64_t classCode, const std::string& vid, const std::string& pid);
  int64_t deleteCustomDevice(int64_t classCode, const std::string& vid, const std::string& pid);
  int64_t reInitCustomDeviceType(int64_t classCode);
  int64_t getUSBDevice(int64_t deviceId, const TextBlock& block);
  std::string getUSBDevice(int64_t deviceId);
  int64_t getYhiveSerialNumber(const TextBlock& block, int64_t timeout);
  int64_t getYhiveSerialNumber(const TextBlock& block);
  std::string getYhiveSerialNumber();
  int64_t getSerialConfig(int64_t deviceId, const NumberListBlock& block);
  std::vector<int64_t> getSerialConfig(int64_t deviceId);
  int64_t getSerialConfiguration(int64_t deviceId, const NumberListBlock& block);
  std::vector<int64_t> getSerialConfiguration(int64_t deviceId);
  int64_t setSerialConfig(int64_t deviceId, int64_t baudRate, int64_t dataBit, int64_t stopBit, int64_t parityBit);
  int64_t setSerialConfiguration(int64_t deviceId, int64_t baudRate, int64_t dataBit, int64_t stopBit,
                                 int64_t parityBit, int64_t flowControl);
  int64_t getSerialNumber(const TextBlock& block, int64_t deviceId, int64_t timeout);
  int64_t getSerialNumber(const TextBlock& block, int64_t deviceId);
  std::string getSerialNumber(int64_t deviceId);

  // The hub's device type for an application class code; -1 when unknown.
  static int64_t hubDeviceType(int64_t classCode);

 private:
  bool usbControl() const;
  // The request cycle, an entry of the device's conversation: sends
  // `request` through the base write and waits at most `limit` seconds for
  // a reply that `accepts` (all of what came after the request; it may run
  // on the port's thread after the request gave up, so it owns what it
  // uses). 0 or 1000.
  int64_t exchange(const Bytes& request, double limit, std::function<bool(const Bytes&)> accepts,
                   Bytes* reply = nullptr);
  // The same, `read` (bool(const Bytes&, Out&)) filling `out` from the reply.
  template <class Out, class Read>
  int64_t exchangeInto(const Bytes& request, double limit, Out& out, Read read) {
    Bytes reply;
    const int64_t result = exchange(
        request, limit,
        [read](const Bytes& bytes) {
          Out scratch;
          return read(bytes, scratch);
        },
        &reply);
    if (result == 0) read(reply, out);
    return result;
  }
  int64_t customDeviceChange(uint8_t code, int64_t classCode, const std::string& vid, const std::string& pid);
};

}  // namespace tarn

#pragma GCC visibility pop
