// Names the controllers share for how they reach their device: the command
// mode and the device ids under which device-id lists arrive.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "TarnControllerDevices.h"

namespace tarn {

// The hub's list of the device ids present on it.
inline constexpr int64_t kHubDeviceListId = 255;
// The same list from a receipt printer that forwards to its peripherals.
inline constexpr int64_t kForwardedDeviceListId = 80;

// Whether data under this object is such a list: one byte per present id.
inline bool isDeviceListObject(int64_t object) {
  return object == kHubDeviceListId || object == kForwardedDeviceListId;
}

// Command mode 1: raw bytes to a device attached on its own, no hub frames.
// The mode is 0 (hub) otherwise.
inline bool rawCommandMode(const TarnControllerDevices& controller) { return controller.commandMode() == 1; }

// Whether the caller runs where the port hands out what it receives (inside
// a notification the port posts): no answer can reach a wait there.
inline bool onThreadOf(const std::shared_ptr<DevCommunicator>& port) {
  return port && port->parserDispatchQueue().isCurrent();
}
inline bool onPortThread(const TarnControllerDevices& controller) { return onThreadOf(controller.devCommPort()); }

// The block an application gave to an operation, to be called once the
// operation has let the controller go (`later`, by `calls`); blocks of the
// library's own (operations calling operations) are called as they are.
template <class... Args>
std::function<void(Args...)> applicationBlock(const std::function<void(Args...)>& block, bool later,
                                              std::function<void(std::function<void()>)> calls) {
  if (!block || !later) return block;
  return [block, calls = std::move(calls)](Args... args) { calls([block, args...] { block(args...); }); };
}

}  // namespace tarn
