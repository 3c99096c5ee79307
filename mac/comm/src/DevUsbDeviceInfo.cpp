/*
 * Lists the attached USB devices with their ids, bus data and descriptor strings, and can narrow
 * that list by vendor and product id. A call for a filtered list walks all services the host
 * reports, builds one record per service, then drops those that do not match. A record is complete
 * or absent: one failed read leaves that device out without ending the walk. Nothing is cached
 * here, so a later call asks the host again.
 */
#include "DevUsbDeviceInfo.h"

#include <array>
#include <cinttypes>

#include "internal/Log.h"
#include "HostsInForce.h"
#include "UsbHost.h"
#include "tarn/platform/unicode.h"

namespace tarn {

namespace {

// A string descriptor in US English; index 0 means none.
int readString(platform::UsbDevice& device, uint8_t index, std::string& text) {
  // Cleared first, so index 0 or a reply with no characters gives success with empty text, not
  // what the caller held before.
  text.clear();
  if (index == 0) return platform::kUsbSuccess;
  std::array<uint8_t, 512> buffer{};
  size_t transferred = 0;
  // Standard GET_DESCRIPTOR request: the high byte of the value is the string type 3 and the low
  // byte the index, so index 2 asks for 0x0302.
  const int rc = device.deviceRequest(0x80, 6, static_cast<uint16_t>(0x0300 + index), 0x0409, buffer.data(),
                                      static_cast<uint16_t>(buffer.size()), transferred);
  if (rc != platform::kUsbSuccess) return rc;
  if (transferred > buffer.size()) transferred = buffer.size();
  // The first two bytes are the descriptor's length and type; the text starts at byte 2.
  if (transferred <= 2) return platform::kUsbSuccess;
  // UTF-16LE code units; a lone surrogate becomes U+FFFD, so the text is valid UTF-8.
  std::u16string units((transferred - 1) / 2, u'\0');
  // The unit count rounds up: 10 bytes give 4 units, 11 give 5. A full buffer of 512 gives 255,
  // whose last read is buffer[511], still in range.
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(buffer[2 + 2 * i] | (buffer[3 + 2 * i] << 8));
  text = platform::utf16ToUtf8(units);
  return platform::kUsbSuccess;
}
}  // namespace

// Ids print as hex, the location and entry ids as decimal. The closing dashed line keeps blocks
// apart when several are printed in a row.
std::string DevUsbDeviceInfo::description() const {
  std::string text = "USB Device Information\n";
  text += comm::format("Vendor ID : 0x%04X\n", vendorID);
  text += comm::format("Product ID : 0x%04X\n", productID);
  text += comm::format("Location ID : %" PRIu32 "\n", locationID);
  text += comm::format("Entry ID : %" PRIu64 "\n", entryID);
  text += comm::format("Address : %u\n", static_cast<unsigned>(address));
  text += "Vendor Name : " + vendorName + "\n";
  text += "Product Name : " + productName + "\n";
  text += "Serial Number : " + serialNo + "\n";
  text += "PATH : " + path + "\n";
  text += "Location : " + location + "\n";
  text += std::string(28, '-') + "\n";
  return text;
}

std::vector<DevUsbDeviceInfo> DevUsbCommon::getDeviceList() {
  static const char* const kFunc = "DevUsbCommon::getDeviceList";
  TARN_LOG(LogLevel::comm, kFunc, "Get Device List Start");
  std::vector<DevUsbDeviceInfo> list;
  platform::UsbHost::Services services;
  // A failed query returns an empty list, which the caller cannot tell from no devices.
  if (platform::usbHost()->matchingServices({}, services) == platform::kUsbSuccess) {
    for (const auto& service : services) {
      if (auto info = getDeviceInfo(*service)) list.push_back(std::move(*info));
    }
  }
  TARN_LOG(LogLevel::comm, kFunc, "Get Device List END");
  return list;
}

std::optional<DevUsbDeviceInfo> DevUsbCommon::getDeviceInfo(platform::UsbService& service) {
  static const char* const kFunc = "DevUsbCommon::getDeviceInfo";
  DevUsbDeviceInfo info;
  const auto entry = service.entryId();
  // The exits up to the device lookup write no log line; the failures after it do.
  if (!entry) return std::nullopt;
  const auto path = service.path();
  if (!path) return std::nullopt;
  const auto location = service.location();
  if (!location) return std::nullopt;
  info.entryID = *entry;
  info.path = *path;
  info.location = *location;
  const auto device = service.device();
  if (!device) return std::nullopt;
  int rc = device->vendorId(info.vendorID);
  if (rc != platform::kUsbSuccess) {
    TARN_LOG(LogLevel::comm, kFunc, "Get vendorID fail, %d", rc);
    return std::nullopt;
  }
  if ((rc = device->productId(info.productID)) != platform::kUsbSuccess) {
    TARN_LOG(LogLevel::comm, kFunc, "Get productID fail, %d", rc);
    return std::nullopt;
  }
  if ((rc = device->locationId(info.locationID)) != platform::kUsbSuccess) {
    TARN_LOG(LogLevel::comm, kFunc, "Get locationID fail, %d", rc);
    return std::nullopt;
  }
  if (device->address(info.address) != platform::kUsbSuccess) {
    TARN_LOG(LogLevel::comm, kFunc, "Get address fail");
    return std::nullopt;
  }
  // Pairs a getter for a string's index with the field it fills, so one loop handles the three
  // strings alike.
  struct StringField {
    int (platform::UsbDevice::*index)(uint8_t&);
    std::string* text;
    const char* indexFail;
    const char* stringFail;
  };
  const StringField fields[] = {
      {&platform::UsbDevice::manufacturerStringIndex, &info.vendorName, "Get manufacturer description index fail",
       "Get manufacturer string description fail, %d"},
      {&platform::UsbDevice::productStringIndex, &info.productName, "Get product description index fail",
       "Get product string description fail, %d"},
      {&platform::UsbDevice::serialNumberStringIndex, &info.serialNo, "Get serialNumber description index fail",
       "Get serialNumber string description fail, %d"},
  };
  for (const auto& field : fields) {
    uint8_t index = 0;
    // The inner parentheses are needed because a call binds tighter than the .* operator.
    if (((*device).*field.index)(index) != platform::kUsbSuccess) {
      TARN_LOG(LogLevel::comm, kFunc, "%s", field.indexFail);
      return std::nullopt;
    }
    // A device without a serial number reports index 0, which succeeds with empty text, so it
    // stays in the list.
    if ((rc = readString(*device, index, *field.text)) != platform::kUsbSuccess) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
      // The format comes from the table, so the compiler cannot check it: a stringFail text must
      // take exactly one int.
      TARN_LOG(LogLevel::comm, kFunc, field.stringFail, rc);
#pragma GCC diagnostic pop
      return std::nullopt;
    }
  }
  return info;
}

DevUsbDiscovery& DevUsbDiscovery::sharedInstance() {
  static DevUsbDiscovery* instance = new DevUsbDiscovery();  // lives until the process ends
  return *instance;
}

std::vector<DevUsbDeviceInfo> DevUsbDiscovery::getDevList(std::optional<int64_t> vid, std::optional<int64_t> pid) {
  static const char* const kFunc = "DevUsbDiscovery::getDevList";
  auto text = [](const std::optional<int64_t>& id) {
    // Logged in decimal, unlike the hex of description(): 0x1234 shows as 4660.
    return id ? std::to_string(static_cast<uint16_t>(*id)) : std::string("none");
  };
  TARN_LOG(LogLevel::comm, kFunc, "start with filter vid = %s, pid = %s", text(vid).c_str(), text(pid).c_str());
  std::vector<DevUsbDeviceInfo> kept;
  for (auto& info : DevUsbCommon::getDeviceList()) {
    // An unset filter lets any id pass; when both are set, both must match.
    if (vid && static_cast<uint32_t>(*vid) != info.vendorID) continue;
    if (pid && static_cast<uint32_t>(*pid) != info.productID) continue;
    kept.push_back(std::move(info));
  }
  return kept;
}

}  // namespace tarn
