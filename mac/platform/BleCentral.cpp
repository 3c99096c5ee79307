/*
 * Keeps the process's one Bluetooth Low Energy host behind a mutex; the BlueZ host is made at the
 * first request unless another was set before.
 */
#include "BleCentral.h"
#include "HostsInForce.h"

#include "tarn/platform/asciicase.h"

namespace tarn::platform {

namespace {
std::mutex& hostMutex() {
  static std::mutex mutex;
  return mutex;
}
std::shared_ptr<BleHost>& hostSlot() {
  static std::shared_ptr<BleHost> host;
  return host;
}
}  // namespace

bool bleUuidEqual(const std::string& a, const std::string& b) { return asciiEqualIgnoringCase(a, b); }

std::shared_ptr<BleHost> bleHost() {
  std::lock_guard lock(hostMutex());
  if (!hostSlot()) hostSlot() = makeBluezBleHost();
  return hostSlot();
}

// After null is set, the next bleHost() makes the BlueZ host again.
std::shared_ptr<BleHost> setBleHost(std::shared_ptr<BleHost> host) {
  std::lock_guard lock(hostMutex());
  std::shared_ptr<BleHost> previous = std::move(hostSlot());
  hostSlot() = std::move(host);
  return previous;
}

}  // namespace tarn::platform
