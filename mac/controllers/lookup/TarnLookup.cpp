/*
 * Finds printers over network, Bluetooth, BLE and USB and turns what the discovery singletons
 * report into uniform device records. There are two paths. The blocking one clears a member list,
 * runs a search, fills the list and lets a getter return a copy. The other starts a background
 * scan with this object as listener and posts a notification for a reported device, leaving the
 * lists alone. The Wi-Fi and Ethernet getters reuse a non-empty list, while the other getters
 * search on each call.
 */
#include "TarnLookup.h"

#include "DevBluetoothDiscovery.h"
#include "DevUsbDeviceInfo.h"
#include "NotificationCenter.h"

namespace tarn {

namespace {

// The maker's Bluetooth address blocks and USB vendor id.
const std::vector<std::string> kBluetoothPrefixes = {"3C:9E", "58:2B:61"};
constexpr int64_t kUsbVendorId = 0x5B3E;
// Accessory protocol named to the Bluetooth and USB refreshes; unused here.
constexpr const char* kAccessoryProtocol = "com.kavelor.tarn";

// The fields that every network record carries.
std::shared_ptr<TarnDeviceInfo> networkRecord(const DevNetworkInfo& info) {
  // Shared by the list refresh and the discovery callback, so both describe a device alike. Only
  // wireless records get a name here, and missing text values become empty strings.
  auto rec = std::make_shared<TarnDeviceInfo>();
  if (info.isWireless) {
    rec->setInterfaceType(TARN_INTERFACE_WIRELESS_LAN);
    rec->setName(info.getSytemName().value_or(""));
  } else {
    rec->setInterfaceType(TARN_INTERFACE_WIRED_LAN);
  }
  rec->setAddress(info.getIpAddress().value_or(""));
  rec->setMacAddress(info.getMacAddress());
  rec->setPortNumber(info.getPortNumber());
  rec->setSerialNumber("");
  return rec;
}

std::optional<TarnDeviceInfo::Bytes> bytesOrNone(const DevNetworkInfo::Bytes& b) {
  // Turns an empty byte block into no value, so that a record doesn't carry an empty block as if
  // it had been reported.
  if (b.empty()) return std::nullopt;
  return b;
}

std::shared_ptr<TarnDeviceInfo> bleRecord(const DevBleInfo& info) {
  auto rec = std::make_shared<TarnDeviceInfo>();
  rec->setInterfaceType(TARN_INTERFACE_BLE);
  rec->setName(info.deviceName.value_or(""));
  // The hardware address fills both address fields, as BLE has no separate network address, and
  // the port is set to 0.
  rec->setAddress(info.macAddress);
  rec->setMacAddress(info.macAddress);
  rec->setPortNumber(0);
  return rec;
}

}  // namespace

std::shared_ptr<TarnLookup> TarnLookup::create() { return create(Windows{}); }

std::shared_ptr<TarnLookup> TarnLookup::create(Windows windows) {
  // The object is owned by a shared_ptr from the start. The discover methods need that, because
  // shared_from_this fails on an object no shared_ptr owns.
  return std::shared_ptr<TarnLookup>(new TarnLookup(windows));
}

TarnLookup::DeviceList TarnLookup::getWifiDevicesList() {
  // Searches only while the list is empty. Once a device was found, later calls return the same
  // list until refreshWifiDevicesList is called, so a printer switched on afterwards doesn't show
  // up by itself.
  if (listWifiDevices_.empty()) refreshWifiDevicesList();
  return listWifiDevices_;
}

TarnLookup::DeviceList TarnLookup::getEthernetDevicesList() {
  if (listEthernetDevices_.empty()) refreshEthernetDevicesList();
  return listEthernetDevices_;
}

TarnLookup::DeviceList TarnLookup::getNetworkDevicesList() {
  // The result code is dropped: since a refresh clears the list first, a failed search shows up as
  // an empty list.
  refreshNetworkDevicesList();
  return listNetworkDevices_;
}

TarnLookup::DeviceList TarnLookup::getBluetoothDevicesList() {
  refreshBluetoothDevicesList();
  return listBluetoothDevices_;
}

TarnLookup::DeviceList TarnLookup::getUSBDevicesList() {
  refreshUSBDevicesList();
  return listUSBDevices_;
}

TarnLookup::DeviceList TarnLookup::getBLEDevicesList() {
  refreshBLEDevicesList(std::nullopt);
  return listBLEDevices_;
}

// No value means an unknown interface type; an empty list means a known type with nothing found.
std::optional<TarnLookup::DeviceList> TarnLookup::getDeviceList(int64_t interfaceType) {
  switch (interfaceType) {
    case TARN_INTERFACE_WIRELESS_LAN: return getWifiDevicesList();
    case TARN_INTERFACE_WIRED_LAN: return getEthernetDevicesList();
    case TARN_INTERFACE_BLUETOOTH: return getBluetoothDevicesList();
    case TARN_INTERFACE_BLE: return getBLEDevicesList();
    case TARN_INTERFACE_USB: return getUSBDevicesList();
    default: return std::nullopt;
  }
}

int64_t TarnLookup::refreshDeviceList(int64_t interfaceType) {
  switch (interfaceType) {
    case TARN_INTERFACE_WIRELESS_LAN: refreshWifiDevicesList(); break;
    case TARN_INTERFACE_WIRED_LAN: refreshEthernetDevicesList(); break;
    case TARN_INTERFACE_BLUETOOTH: refreshBluetoothDevicesList(); break;
    case TARN_INTERFACE_BLE: refreshBLEDevicesList(std::nullopt); break;
    case TARN_INTERFACE_USB: refreshUSBDevicesList(); break;
    default: return TARN_FAIL_INVALID_INTERFACE;
  }
  // Says that the interface type was known. The outcome of the search is not passed on, so a
  // caller has to look at the list.
  return TARN_SUCCESS;
}

// `list` is the member that belongs to the search type, so three public refreshes share this body
// without sharing results.
int64_t TarnLookup::refreshNetwork(int64_t netType, DeviceList& list) {
  // Cleared before the search, so a failure leaves an empty list and not devices from an earlier
  // one.
  list.clear();
  const auto found = DevNetworkDiscovery::sharedInstance().getNetworkDevList(netType, windows_.network);
  if (!found || found->empty()) return TARN_FAIL;
  for (const auto& info : *found) {
    // The result is filtered again by kind, so a wired device reported during a wireless search is
    // left out; DEV_NET_BOTH passes both tests and keeps everything.
    if (netType == DEV_NET_WIRELESS && !info.isWireless) continue;
    if (netType == DEV_NET_WIRED && info.isWireless) continue;
    auto rec = networkRecord(info);
    // The wider set of fields is filled for the combined search only; records from the Wi-Fi and
    // Ethernet lists don't carry gateway, subnet mask or firmware version. The baud rate is set
    // for wired devices alone.
    if (netType == DEV_NET_BOTH) {
      if (!info.isWireless) rec->setBaudrate(bytesOrNone(info.baudrate));
      rec->setGateway(info.getGateway().value_or(""));
      rec->setSubnetmask(info.getSubnetmask().value_or(""));
      rec->setFwVersion(bytesOrNone(info.firmwareVer));
      rec->setDhcp(info.isDHCPEnabled() ? 1 : 0);
      rec->setHttp(bytesOrNone(info.http));
      rec->setInactivityTime(info.getInactiveTime());
    }
    list.push_back(std::move(rec));
  }
  return TARN_SUCCESS;
}

int64_t TarnLookup::refreshWifiDevicesList() { return refreshNetwork(DEV_NET_WIRELESS, listWifiDevices_); }
int64_t TarnLookup::refreshEthernetDevicesList() { return refreshNetwork(DEV_NET_WIRED, listEthernetDevices_); }
int64_t TarnLookup::refreshNetworkDevicesList() { return refreshNetwork(DEV_NET_BOTH, listNetworkDevices_); }

int64_t TarnLookup::refreshBluetoothDevicesList() { return refreshBluetoothDevicesList(kAccessoryProtocol); }

// The argument is accepted but not used: paired devices are selected by address prefix alone,
// whatever protocol is named.
int64_t TarnLookup::refreshBluetoothDevicesList(const std::string& /*protocol*/) {
  listBluetoothDevices_.clear();
  const auto found = DevBluetoothDiscovery::sharedInstance().getPairedDevList(kBluetoothPrefixes);
  if (!found || found->empty()) return TARN_FAIL;
  for (const auto& dev : *found) {
    auto rec = std::make_shared<TarnDeviceInfo>();
    rec->setInterfaceType(TARN_INTERFACE_BLUETOOTH);
    // Only the MAC address is set; the general address field is left as the record was created,
    // unlike in a BLE record.
    rec->setMacAddress(dev.macAddress);
    rec->setName(dev.deviceName.value_or(""));
    listBluetoothDevices_.push_back(std::move(rec));
  }
  return TARN_SUCCESS;
}

int64_t TarnLookup::refreshUSBDevicesList() { return refreshUSBDevicesList(kAccessoryProtocol); }

int64_t TarnLookup::refreshUSBDevicesList(const std::string& /*protocol*/) {
  listUSBDevices_.clear();
  const auto found = DevUsbDiscovery::sharedInstance().getDevList(kUsbVendorId, std::nullopt);
  // This search returns a plain list and not an optional, so emptiness is the only sign of
  // failure.
  if (found.empty()) return TARN_FAIL;
  for (const auto& dev : found) {
    auto rec = std::make_shared<TarnDeviceInfo>();
    rec->setInterfaceType(TARN_INTERFACE_USB);
    rec->setName(dev.productName);
    // The device path stands in the address field, which makes it the value to read for a USB
    // record.
    rec->setAddress(dev.path);
    listUSBDevices_.push_back(std::move(rec));
  }
  return TARN_SUCCESS;
}

int64_t TarnLookup::refreshBLEDevicesList(const std::optional<std::string>& prefixes) {
  listBLEDevices_.clear();
  // The prefixes are passed on as given; the getter and refreshDeviceList pass none.
  const auto found = DevBleDiscovery::sharedInstance()->getBleDevList(prefixes, windows_.ble);
  if (!found || found->empty()) return TARN_FAIL;
  for (const auto& dev : *found) listBLEDevices_.push_back(bleRecord(dev));
  return TARN_SUCCESS;
}

int64_t TarnLookup::discoverNetworkDevices() {
  // Passing shared_from_this hands the scanner a shared pointer to this object as its listener.
  // The return value says nothing about devices: they arrive later through
  // networkDeviceDiscoveredEvent.
  DevNetworkDiscovery::sharedInstance().getNetworkDevListInAsync(DEV_NET_BOTH, windows_.network, shared_from_this());
  return TARN_SUCCESS;
}

int64_t TarnLookup::discoverBLEDevices() {
  DevBleDiscovery::sharedInstance()->getBleDevListInAsync(std::nullopt, windows_.ble, shared_from_this());
  return TARN_SUCCESS;
}

// Discovery callbacks run on the scanners' threads: they touch no list.
void TarnLookup::networkDeviceDiscoveredEvent(const DevNetworkInfo& info) {
  // Posts a fresh record with the common fields only. Without the DEV_NET_BOTH extras, an observer
  // that needs the gateway or firmware version has to use the combined list.
  platform::NotificationCenter::defaultCenter().post(kNetworkDeviceDiscoverEvent, networkRecord(info), {});
}

void TarnLookup::bleDeviceDiscoveredEvent(const DevBleInfo& info) {
  // The record is built anew for each event, so it shares nothing with the entries of the BLE
  // list.
  platform::NotificationCenter::defaultCenter().post(kBleDeviceDiscoverEvent, bleRecord(info), {});
}

}  // namespace tarn
