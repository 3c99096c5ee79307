#pragma once
// An in-memory Bluetooth classic host for the tests: paired devices, an
// inquiry, scripted failures, and RFCOMM channels over socket pairs whose
// far end plays the device.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "BluetoothHost.h"
#include "Clock.h"
#include "HostsInForce.h"

namespace tarn::test {

struct FakeBtDeviceSpec {
  std::string address;
  std::optional<std::string> name;
  uint32_t classOfDevice = 0;
  bool paired = true;
  bool hasSerialPort = true;
  uint8_t channelId = 3;
  uint16_t mtu = 1011;
  int openConnectionResult = platform::kBtSuccess;
  int authenticationResult = platform::kBtSuccess;
  int channelIdResult = platform::kBtSuccess;
  bool channelOpens = true;
  bool reportsAsyncOpen = true;  // false: an asynchronous open never completes
};

class FakeBluetoothHost : public platform::BluetoothHost {
 public:
  // Devices answered for an address that is not paired (deviceWithAddressString).
  void addPaired(const FakeBtDeviceSpec& spec);
  void addUnpaired(const FakeBtDeviceSpec& spec);
  void addInquiryResult(const FakeBtDeviceSpec& spec);
  void setPowerState(int state) { power_ = state; }
  void setChannelOpens(const std::string& address, bool opens);

  // The device's end of the open channel (-1 when none).
  int peer(const std::string& address);
  // Reads what the port wrote, until `count` bytes or a second of silence.
  std::vector<uint8_t> readPeer(const std::string& address, size_t count);
  void writePeer(const std::string& address, const std::vector<uint8_t>& bytes);
  // The device drops the channel.
  void dropPeer(const std::string& address);

  // Steady times (of the platform clock) of each baseband connection request.
  std::vector<platform::SteadyTime> connectionTimes(const std::string& address);
  std::vector<uint16_t> pageTimeouts(const std::string& address);
  int authentications(const std::string& address);
  bool inquiryRan() const { return inquiryRan_; }

  int powerState() override { return power_; }
  std::string unavailableReason() override { return {}; }
  std::vector<std::shared_ptr<platform::BluetoothDevice>> pairedDevices() override;
  std::shared_ptr<platform::BluetoothDevice> deviceWithAddressString(const std::string& address) override;
  std::unique_ptr<platform::BluetoothInquiry> makeInquiry(const platform::BluetoothInquiryCriteria& criteria) override;
  std::string errorText(int result) override { return platform::bluetoothErrorText(result); }

  struct Device;

 private:
  std::shared_ptr<Device> find(const std::string& address);

  std::atomic<int> power_{platform::kBtPowerOn};
  std::mutex mutex_;
  std::vector<std::shared_ptr<Device>> paired_;
  std::vector<std::shared_ptr<Device>> unpaired_;
  std::vector<std::shared_ptr<Device>> inquiry_;
  std::atomic<bool> inquiryRan_{false};
};

}  // namespace tarn::test
