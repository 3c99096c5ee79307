#pragma once
// The USB device listing: one record per attached device, read through the
// host's USB access, and the process-wide filtered list.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarn::platform {
class UsbService;
}  // namespace tarn::platform

#pragma GCC visibility push(default)

namespace tarn {

class DevUsbDeviceInfo {
 public:
  uint16_t vendorID = 0;
  uint16_t productID = 0;
  uint16_t address = 0;
  uint32_t locationID = 0;
  uint64_t entryID = 0;
  std::string productName;
  std::string vendorName;
  std::string serialNo;
  std::string path;
  std::string location;

  // Twelve lines, each ended by a line feed.
  std::string description() const;
};

class DevUsbCommon {
 public:
  // Every attached device that could be read completely, in enumeration order.
  static std::vector<DevUsbDeviceInfo> getDeviceList();
  // The record of one device; none when any step fails.
  static std::optional<DevUsbDeviceInfo> getDeviceInfo(platform::UsbService& service);
};

class DevUsbDiscovery {
 public:
  static DevUsbDiscovery& sharedInstance();
  // Ids are compared as 32-bit values with the 16-bit fields.
  std::vector<DevUsbDeviceInfo> getDevList(std::optional<int64_t> vid, std::optional<int64_t> pid);
  std::vector<DevUsbDeviceInfo> getDevList() { return getDevList(std::nullopt, std::nullopt); }

 private:
  DevUsbDiscovery() = default;
};

}  // namespace tarn

#pragma GCC visibility pop
