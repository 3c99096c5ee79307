#pragma once
// The Bluetooth Low Energy port: finds the device whose advertisement
// carries its address, connects, uses the maker's GATT service (notified
// bytes in, one characteristic written), learns the module's pacing and
// write size, and writes in paced chunks.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BleCentral.h"
#include "DevRadioPort.h"

namespace tarn::comm {
class ReconnectLoop;
}  // namespace tarn::comm

#pragma GCC visibility push(default)

namespace tarn {

inline constexpr const char* kBleServiceUUID = "00005500-D102-11E1-9B23-3C9EA1000000";
inline constexpr const char* kBleWriteUUID1 = "00005501-D102-11E1-9B23-3C9EA1000000";
inline constexpr const char* kBleReceiveUUID = "00005502-D102-11E1-9B23-3C9EA1000000";
inline constexpr const char* kBleWriteUUID2 = "00005503-D102-11E1-9B23-3C9EA1000000";

class DevBlePort : public DevRadioPort, public platform::BleCentralDelegate, public platform::BlePeripheralDelegate {
 public:
  DevBlePort();
  ~DevBlePort() override;

  // Makes the factory create DevBlePorts for DEV_TYPE_BT_BLE (done at load).
  static void registerWithFactory();

  bool openPortInSync(const DevCommInfo& info, double timeout) override;
  void openPortInAsync(const DevCommInfo& info, double timeout) override;
  using DevRadioPort::close;
  void close(double timeout, bool isCalledByOutside) override;

  // True when this call opened the port.
  bool open(const DevCommInfo& info, double timeout);

  // What the open learnt (for the controllers' logs and the tests).
  std::string btModuleVersion() const;
  int64_t btMaxWriteLength() const { return btMaxWriteLength_; }
  double writeTimeInterval() const { return writeTimeInterval_; }

  // Central callbacks.
  void centralManagerDidUpdateState(int64_t state) override;
  void didDiscoverPeripheral(const std::shared_ptr<platform::BlePeripheral>& peripheral,
                             const platform::BleAdvertisement& advertisement, int64_t rssi) override;
  void didConnectPeripheral(const std::shared_ptr<platform::BlePeripheral>& peripheral) override;
  void didFailToConnectPeripheral(const std::shared_ptr<platform::BlePeripheral>& peripheral,
                                  const std::optional<platform::BleError>& error) override;
  void didDisconnectPeripheral(const std::shared_ptr<platform::BlePeripheral>& peripheral,
                               const std::optional<platform::BleError>& error) override;
  // Peripheral callbacks.
  void didDiscoverServices(platform::BlePeripheral& peripheral,
                           const std::optional<platform::BleError>& error) override;
  void didDiscoverCharacteristics(platform::BlePeripheral& peripheral,
                                  const std::shared_ptr<platform::BleService>& service,
                                  const std::optional<platform::BleError>& error) override;
  void didUpdateNotificationState(platform::BlePeripheral& peripheral,
                                  const std::shared_ptr<platform::BleCharacteristic>& characteristic,
                                  const std::optional<platform::BleError>& error) override;
  void didWriteValue(platform::BlePeripheral& peripheral,
                     const std::shared_ptr<platform::BleCharacteristic>& characteristic,
                     const std::optional<platform::BleError>& error) override;
  void didUpdateValue(platform::BlePeripheral& peripheral,
                      const std::shared_ptr<platform::BleCharacteristic>& characteristic,
                      const std::vector<uint8_t>& value, const std::optional<platform::BleError>& error) override;

  // The module's queries and the command that drops the link at once.
  static const std::vector<uint8_t>& timingQuery();
  static const std::vector<uint8_t>& lengthQuery();
  static const std::vector<uint8_t>& disconnectCommand();

 private:
  int64_t writeOut(const Bytes& data, double timeout, const WriteProgress& completion, bool sensitive,
                   uint64_t& connection) override;
  bool tracesMainThread() const override { return false; }
  const char* notOpenText() const override { return "no device open"; }
  void fireOpenResultEventWithFalse();
  void cleanup();
  void cancelPeripheralConnection();
  void runReconnectThread();
  // The end of a reconnect loop's turn: the next waiting port gets its own.
  // False (the turn goes on) when `own` lost its link again meanwhile.
  static bool endReconnectTurn(DevBlePort* own);
  std::shared_ptr<platform::BleCentral> central();
  std::shared_ptr<platform::BlePeripheral> peripheral() const;
  std::shared_ptr<platform::BleCharacteristic> writeCharacteristic() const;
  int writeType(const std::shared_ptr<platform::BleCharacteristic>& characteristic) const;
  void parseModuleReplies(const std::vector<uint8_t>& buffer);

  // Under mutex_: central_, peripheral_, writeCharacteristic_, btModuleVersion_, revBuffer_.
  std::shared_ptr<platform::BleCentral> central_;
  std::shared_ptr<platform::BlePeripheral> discoveredPeripheral_;
  std::shared_ptr<platform::BleCharacteristic> writeCharacteristic_;
  std::string btModuleVersion_ = "4.1";
  std::vector<uint8_t> revBuffer_;
  std::atomic<bool> isScanning_{false};
  std::atomic<double> writeTimeInterval_{0};
  // Set by a timing reply (whatever its value) or a write completion, so
  // that a reply of 0 counts as an answer.
  std::atomic<bool> timingAnswered_{false};
  std::atomic<int64_t> btMaxWriteLength_{20};
  std::atomic<uint64_t> recvStatusUpdate_{0};
  std::unique_ptr<comm::ReconnectLoop> reconnectLoop_;
  platform::SerialQueue receiveQueue_{"tarn-bleport-rx"};
};

}  // namespace tarn

#pragma GCC visibility pop
