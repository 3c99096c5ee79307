#pragma once
// An in-memory BLE host for the tests: advertising devices with the maker's
// GATT service, a module that answers the timing and length queries, and
// records of every value written. Callbacks run on the host's own thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "BleCentral.h"
#include "SerialQueue.h"

namespace tarn::test {

struct FakeBleDeviceSpec {
  std::string identifier;
  std::optional<std::string> localName = std::string("TP80");
  std::vector<uint8_t> manufacturerData;
  int64_t rssi = -50;
  int advertisements = 1;  // copies of the advertisement per scan
  uint8_t write5501 = platform::kBlePropertyWriteWithoutResponse;
  uint8_t write5503 = 0;  // 0: not offered
  bool notifyFails = false;
  std::optional<uint8_t> timingReply = 10;
  std::optional<uint16_t> lengthReply = 244;
  bool splitReplies = false;  // each reply arrives in two notifications
  int64_t maxWriteWithResponse = 512;
  int64_t maxWriteWithoutResponse = 244;
  double writeSeconds = 0;  // time one write takes on the platform clock
  // Runs on the writer's thread as each write begins (before it is recorded).
  std::function<void(const std::vector<uint8_t>&)> beforeWrite;
};

class FakeBleHost : public platform::BleHost, public std::enable_shared_from_this<FakeBleHost> {
 public:
  FakeBleHost();
  ~FakeBleHost() override;

  void addDevice(const FakeBleDeviceSpec& spec);
  void setState(int64_t state) { state_ = state; }
  void setAdvertising(const std::string& identifier, bool on);

  // Everything written to the device, one entry per write.
  std::vector<std::vector<uint8_t>> writes(const std::string& identifier);
  // The device notifies bytes on the received-data characteristic.
  void notify(const std::string& identifier, const std::vector<uint8_t>& bytes);
  // The device goes away (error code 7).
  void dropLink(const std::string& identifier);
  int connects(const std::string& identifier);
  bool notifying(const std::string& identifier);
  int cancels(const std::string& identifier);
  // Waits until the callbacks queued so far have run.
  void drain();

  std::shared_ptr<platform::BleCentral> makeCentral(std::weak_ptr<platform::BleCentralDelegate> delegate) override;

  struct Device;
  class Central;

 private:
  friend class Central;
  std::shared_ptr<Device> find(const std::string& identifier);

  std::atomic<int64_t> state_{platform::kBleStatePoweredOn};
  std::mutex mutex_;
  std::vector<std::shared_ptr<Device>> devices_;
  platform::SerialQueue events_{"tarn-fake-ble"};
};

}  // namespace tarn::test
