#pragma once
// The hosts behind the USB, Bluetooth and Bluetooth Low Energy ports: libusb
// and BlueZ, unless a test put another in place. Not installed.

#include <memory>
#include <string>

#include "BleCentral.h"
#include "BluetoothHost.h"
#include "UsbHost.h"

namespace tarn::platform {

std::shared_ptr<UsbHost> usbHost();
std::shared_ptr<UsbHost> setUsbHost(std::shared_ptr<UsbHost> host);
// The libusb-1.0 host over the sysfs tree at `sysfsRoot` and the device
// nodes under `devRoot` (tests move both).
std::shared_ptr<UsbHost> makeLibusbHost(const std::string& sysfsRoot = "/sys", const std::string& devRoot = "/dev");

std::shared_ptr<BluetoothHost> bluetoothHost();
std::shared_ptr<BluetoothHost> setBluetoothHost(std::shared_ptr<BluetoothHost> host);
std::shared_ptr<BluetoothHost> makeBluezBluetoothHost();
// The text of the common result codes.
std::string bluetoothErrorText(int result);

std::shared_ptr<BleHost> bleHost();
std::shared_ptr<BleHost> setBleHost(std::shared_ptr<BleHost> host);
std::shared_ptr<BleHost> makeBluezBleHost();

// Puts a host in place for the scope's lifetime.
template <typename Host, std::shared_ptr<Host> (*set)(std::shared_ptr<Host>)>
class ScopedHost {
 public:
  explicit ScopedHost(std::shared_ptr<Host> host) : previous_(set(std::move(host))) {}
  ~ScopedHost() { set(std::move(previous_)); }
  ScopedHost(const ScopedHost&) = delete;
  ScopedHost& operator=(const ScopedHost&) = delete;

 private:
  std::shared_ptr<Host> previous_;
};
using ScopedUsbHost = ScopedHost<UsbHost, setUsbHost>;
using ScopedBluetoothHost = ScopedHost<BluetoothHost, setBluetoothHost>;
using ScopedBleHost = ScopedHost<BleHost, setBleHost>;

}  // namespace tarn::platform
