#pragma once
// The BLE scanner: lists the maker's devices advertising nearby, by the
// address at the start of their manufacturer data, within a short window.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "BleCentral.h"

#pragma GCC visibility push(default)

namespace tarn {

struct DevBleInfo {
  std::optional<std::string> deviceName;  // the advertised local name
  std::string macAddress;                 // "AA:BB:CC:DD:EE:FF"
  std::string uuid;                       // the peripheral's identifier
  int64_t rssi = 0;
  std::string btModuleVersion;  // may be empty

  DevBleInfo copy() const { return *this; }
};

class DevBleDiscoveryDelegate {
 public:
  virtual ~DevBleDiscoveryDelegate() = default;
  virtual void bleDeviceDiscoveredEvent(const DevBleInfo& /*info*/) {}
  virtual void bleDeviceDiscoveryCompletedEvent(int64_t /*count*/) {}
};

class DevBleDiscovery : public platform::BleCentralDelegate, public std::enable_shared_from_this<DevBleDiscovery> {
 public:
  using Delegate = std::shared_ptr<DevBleDiscoveryDelegate>;

  // The process's scanner, made on first use.
  static std::shared_ptr<DevBleDiscovery> sharedInstance();

  DevBleDiscovery() = default;
  ~DevBleDiscovery() override;

  // One run on the caller's thread; none when nothing was found. The prefix
  // text is a list separated by ","; none or empty: "3C:9E" and "58:2B:61".
  std::optional<std::vector<DevBleInfo>> getBleDevList(const std::optional<std::string>& prefix, double timeout);
  // Returns at once; runs are serialised, each stops the one going on.
  void getBleDevListInAsync(const std::optional<std::string>& prefix, double timeout, const Delegate& delegate);
  void stopDiscovering();

  void centralManagerDidUpdateState(int64_t state) override;
  void didDiscoverPeripheral(const std::shared_ptr<platform::BlePeripheral>& peripheral,
                             const platform::BleAdvertisement& advertisement, int64_t rssi) override;

 private:
  std::shared_ptr<platform::BleCentral> central();
  Delegate delegate() const;
  void setDelegate(const Delegate& delegate);
  size_t deviceCount() const;

  std::atomic<bool> stopDiscover_{false};
  std::atomic<bool> isScan_{false};
  mutable std::mutex mutex_;  // central_, list_, macPrefix_, delegate_
  std::shared_ptr<platform::BleCentral> central_;
  std::map<std::string, DevBleInfo> bleDevList_;
  std::vector<std::string> macPrefix_;
  Delegate delegate_;
  std::mutex runMutex_;  // asynchronous runs, one at a time
};

}  // namespace tarn

#pragma GCC visibility pop
