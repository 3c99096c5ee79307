/*
 * Keeps one process-wide USB host behind a mutex: usbHost() creates the libusb host when the slot
 * is empty, and setUsbHost() swaps in another and hands back the old one.
 */
#include "HostsInForce.h"
#include "UsbHost.h"

#include <mutex>

namespace tarn::platform {

namespace {
std::mutex& hostMutex() {
  static std::mutex mutex;
  return mutex;
}
std::shared_ptr<UsbHost>& hostSlot() {
  static std::shared_ptr<UsbHost> host;
  return host;
}
}  // namespace

std::shared_ptr<UsbHost> usbHost() {
  std::lock_guard lock(hostMutex());
  if (!hostSlot()) hostSlot() = makeLibusbHost();
  return hostSlot();
}

std::shared_ptr<UsbHost> setUsbHost(std::shared_ptr<UsbHost> host) {
  std::lock_guard lock(hostMutex());
  std::shared_ptr<UsbHost> previous = std::move(hostSlot());
  hostSlot() = std::move(host);
  return previous;
}

}  // namespace tarn::platform
