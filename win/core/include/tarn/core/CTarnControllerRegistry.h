// The library's controllers in creation order, found by key. Keys start at 1
// and are never reused. Lookups hand out shared ownership, so a controller
// that is closed and removed while another thread (an export or a receiver)
// still uses it is destroyed only when that use ends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tarn/core/CTarnControllerDevices.h"

class CTarnControllerRegistry : public ControllerPeers {
 public:
  using Factory = std::function<std::unique_ptr<CTarnControllerDevices>()>;

  static CTarnControllerRegistry& instance();

  // The key of the first controller with this type and exactly this address,
  // else of a new controller made by the factory and appended.
  int32_t findOrCreate(int32_t interfaceType, const std::u16string& address, const Factory& factory);
  std::shared_ptr<CTarnControllerDevices> find(int32_t key) const;
  // The oldest registered controller that is open on port `handle`, or null.
  std::shared_ptr<CTarnControllerDevices> oldestOn(int32_t handle) const override;
  std::vector<std::shared_ptr<CTarnControllerDevices>> openOn(int32_t handle) const override;
  void remove(int32_t key);
  // Every registered controller, in creation order.
  std::vector<std::shared_ptr<CTarnControllerDevices>> all() const;
  // True when a controller other than `except` is open on port `handle`.
  bool anyOtherOpenedOn(const CTarnControllerDevices* except, int32_t handle) const override;

  // Called at every open: from the first on, unloading the library (or the
  // process ending) closes the controllers this process opened and takes
  // their receivers off the ports. Armed only once the port library is in
  // use, so that its state outlives the closes.
  static void closeOpenedAtUnload();
  // At unload: drops every controller unless one is still open; true then.
  bool releaseAll();

 private:
  CTarnControllerRegistry() = default;

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<CTarnControllerDevices>> controllers_;
  int32_t nextKey_ = 1;
};
