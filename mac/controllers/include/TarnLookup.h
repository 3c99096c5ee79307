#pragma once
// Which of the maker's devices can be reached, per interface type: lists
// filled by synchronous scans, and discovery that posts one notification per
// device found. The scans and listings themselves are the comm layer's.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DevBleDiscovery.h"
#include "DevNetworkDiscovery.h"
#include "TarnControllerDevices.h"
#include "TarnDeviceInfo.h"

#pragma GCC visibility push(default)

namespace tarn {

// One per device found, posted on the scanning thread of the discovery.
inline constexpr const char* kNetworkDeviceDiscoverEvent = "NetworkDeviceDiscoverEvent";
inline constexpr const char* kBleDeviceDiscoverEvent = "BleDeviceDiscoverEvent";

class TarnLookup : public DevNetworkDiscoveryDelegate,
                   public DevBleDiscoveryDelegate,
                   public std::enable_shared_from_this<TarnLookup> {
 public:
  using DeviceList = std::vector<std::shared_ptr<TarnDeviceInfo>>;

  // Scan windows in seconds; the defaults are the product's, tests shorten them.
  struct Windows {
    double network = 2.0;
    double ble = 2.0;
  };

  // Shared, because an asynchronous discovery holds the lookup as its delegate.
  static std::shared_ptr<TarnLookup> create();
  static std::shared_ptr<TarnLookup> create(Windows windows);

  DeviceList listWifiDevices() const { return listWifiDevices_; }
  DeviceList listEthernetDevices() const { return listEthernetDevices_; }
  DeviceList listNetworkDevices() const { return listNetworkDevices_; }
  DeviceList listBluetoothDevices() const { return listBluetoothDevices_; }
  DeviceList listUSBDevices() const { return listUSBDevices_; }
  DeviceList listBLEDevices() const { return listBLEDevices_; }

  DeviceList getWifiDevicesList();
  DeviceList getEthernetDevicesList();
  DeviceList getNetworkDevicesList();
  DeviceList getBluetoothDevicesList();
  DeviceList getUSBDevicesList();
  DeviceList getBLEDevicesList();
  DeviceList getNetworkDevices() { return getNetworkDevicesList(); }
  DeviceList getBluetoothDevices() { return getBluetoothDevicesList(); }
  DeviceList getBLEDevices() { return getBLEDevicesList(); }
  DeviceList getUSBDevices() { return getUSBDevicesList(); }
  // None for an interface type without a list.
  std::optional<DeviceList> getDeviceList(int64_t interfaceType);

  int64_t refreshDeviceList(int64_t interfaceType);
  int64_t refreshWifiDevicesList();
  int64_t refreshEthernetDevicesList();
  int64_t refreshNetworkDevicesList();
  int64_t refreshBluetoothDevicesList();
  int64_t refreshBluetoothDevicesList(const std::string& protocol);
  int64_t refreshUSBDevicesList();
  int64_t refreshUSBDevicesList(const std::string& protocol);
  int64_t refreshBLEDevicesList(const std::optional<std::string>& prefixes);

  int64_t discoverNetworkDevices();
  int64_t discoverBLEDevices();

  void networkDeviceDiscoveredEvent(const DevNetworkInfo& info) override;
  void bleDeviceDiscoveredEvent(const DevBleInfo& info) override;

 private:
  explicit TarnLookup(Windows windows) : windows_(windows) {}
  int64_t refreshNetwork(int64_t netType, DeviceList& list);

  Windows windows_;
  DeviceList listWifiDevices_, listEthernetDevices_, listNetworkDevices_, listBluetoothDevices_, listUSBDevices_,
      listBLEDevices_;
};

}  // namespace tarn

#pragma GCC visibility pop
