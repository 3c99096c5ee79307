#pragma once
// The Bluetooth classic port: finds the paired device named by the settings,
// searches its Serial Port service, opens an RFCOMM channel, writes in
// chunks that fit the channel and reconnects after a loss when asked to.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "BluetoothHost.h"
#include "DevRadioPort.h"

namespace tarn::platform {
class Semaphore;
}  // namespace tarn::platform

namespace tarn::comm {
class ReconnectLoop;
}  // namespace tarn::comm

#pragma GCC visibility push(default)

namespace tarn {

class DevBluetoothPort : public DevRadioPort, public platform::RfcommChannelDelegate {
 public:
  DevBluetoothPort();
  ~DevBluetoothPort() override;

  // Makes the factory create DevBluetoothPorts for DEV_TYPE_BT_CLASSIC (done at load).
  static void registerWithFactory();

  bool openPortInSync(const DevCommInfo& info, double timeout) override;
  void openPortInAsync(const DevCommInfo& info, double timeout) override;
  using DevRadioPort::close;
  void close(double timeout, bool isCalledByOutside) override;

  // True only when this call opened the channel.
  bool openChannelInSync(const DevCommInfo& info, double timeout);
  void openChannelInAsync(const DevCommInfo& info, double timeout);
  void runReconnectThread();

  // The channel's events.
  void rfcommChannelData(platform::RfcommChannel& channel, const uint8_t* data, size_t length) override;
  void rfcommChannelOpenComplete(const std::shared_ptr<platform::RfcommChannel>& channel, int status) override;
  void rfcommChannelClosed(platform::RfcommChannel& channel) override;
  void rfcommChannelWriteComplete(platform::RfcommChannel& channel, int status) override;

  // The pause between reconnect attempts, the time-out of each attempt and
  // the wait before a reopen while a printer boots, in seconds.
  static constexpr double kReconnectPause = 5.0;
  static constexpr double kReconnectTimeout = 5.0;
  static constexpr double kBootDelay = 5.0;
  // The Serial Port service class.
  static constexpr uint16_t kSerialPortUUID = 0x1101;

 private:
  struct Target {
    std::shared_ptr<platform::BluetoothDevice> device;
    uint8_t channelId = 0;
  };
  // Steps up to the channel number; none (failure reported) when they fail.
  int64_t writeOut(const Bytes& data, double timeout, const WriteProgress& completion, bool sensitive,
                   uint64_t& connection) override;
  std::optional<Target> prepareOpen(const DevCommInfo& info, double timeout, bool async);
  void reportFailure();
  void channelOpened(const std::shared_ptr<platform::RfcommChannel>& channel,
                     const std::shared_ptr<platform::BluetoothDevice>& device);
  void channelFailed(const std::shared_ptr<platform::BluetoothDevice>& device);
  std::weak_ptr<platform::RfcommChannelDelegate> weakDelegate();
  std::shared_ptr<platform::RfcommChannel> channel() const;

  // Under mutex_: device_, channel_, openAsync*.
  std::shared_ptr<platform::BluetoothDevice> device_;
  std::shared_ptr<platform::RfcommChannel> channel_;
  std::function<void(int status, const std::shared_ptr<platform::RfcommChannel>& channel)> openAsyncCompletion_;
  std::shared_ptr<platform::Semaphore> openAsyncCompletionSemaphore_;
  std::unique_ptr<comm::ReconnectLoop> reconnectLoop_;
  platform::SerialQueue receiveQueue_{"tarn-btport-rx"};
};

}  // namespace tarn

#pragma GCC visibility pop
