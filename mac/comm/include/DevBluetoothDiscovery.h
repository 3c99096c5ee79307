#pragma once
// Bluetooth classic device listing: the paired devices whose address starts
// with one of the caller's prefixes, and the printers that answer a device
// inquiry.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "BluetoothHost.h"
#include "TaskScope.h"

#pragma GCC visibility push(default)

namespace tarn {

struct DevBluetoothDeviceInfo {
  std::string macAddress;                 // the platform's address text
  std::optional<std::string> deviceName;  // may be absent

  DevBluetoothDeviceInfo copy() const { return *this; }
  // Every run of one or two hex digits of the address, in the case asked
  // for, joined with the separator.
  std::string getMacAddressWithSeperator(const std::string& separator, bool upperCase) const;
  std::string description() const;
};

using DevBluetoothDeviceList = std::vector<DevBluetoothDeviceInfo>;

class DevBluetoothCommon {
 public:
  // Whether the device's address, lower case and without ":" and "-",
  // starts with the prefix treated the same way (no prefix: any non-empty
  // address; an empty prefix matches nothing).
  static bool checkDeviceAddress(platform::BluetoothDevice* device, const std::optional<std::string>& prefix);
  static std::optional<DevBluetoothDeviceList> convertDeviceList(
      const std::optional<std::vector<std::shared_ptr<platform::BluetoothDevice>>>& devices);
};

class DevBluetoothDiscoveryDelegate {
 public:
  virtual ~DevBluetoothDiscoveryDelegate() = default;
  virtual void bluetoothDeviceDiscoveryCompletedEvent(const std::optional<DevBluetoothDeviceList>& /*list*/) {}
};

class DevBluetoothDiscovery {
 public:
  using Delegate = std::shared_ptr<DevBluetoothDiscoveryDelegate>;

  static DevBluetoothDiscovery& sharedInstance();

  // None when the host controller is not on.
  std::optional<DevBluetoothDeviceList> getPairedDevList(const std::optional<std::vector<std::string>>& prefixes);
  std::optional<DevBluetoothDeviceList> getPairedDevList() { return getPairedDevList(std::nullopt); }

  std::optional<DevBluetoothDeviceList> getDevListInSyncWithDelegate(const Delegate& delegate, double timeOut);
  // Runs the inquiry in the background; its list goes to the delegate's
  // completion event.
  void getDevListInAsyncWithDelegate(const Delegate& delegate, double timeOut);
  // The inquiry itself, on the caller's thread for `timeOut` seconds.
  std::optional<DevBluetoothDeviceList> getDeviceListWithDelegate(const Delegate& delegate, double timeOut);

  Delegate delegate() const;
  void setDelegate(const Delegate& delegate);
  bool isScan() const { return isScan_; }
  void setIsScan(bool scan) { isScan_ = scan; }

  DevBluetoothDiscovery() = default;
  // Waits for a background inquiry that runs on another thread; one whose
  // completion event destroys the object touches it no more.
  ~DevBluetoothDiscovery();

 private:
  void tellRefused(const Delegate& delegate);

  std::atomic<bool> isScan_{false};
  mutable std::mutex delegateMutex_;
  Delegate delegate_;
  platform::TaskScope tasks_;  // the background inquiries, one at a time
};

}  // namespace tarn

#pragma GCC visibility pop
