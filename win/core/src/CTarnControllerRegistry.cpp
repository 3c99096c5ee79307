#include "tarn/core/CTarnControllerRegistry.h"

namespace {

// Its destructor runs when the library is unloaded (or the process ends),
// before the library's state that existed when it was made. The port
// library may stay loaded through another library, and would call the
// receivers of this one after its code is gone: the controllers this
// process opened are closed first, which removes every receiver. Those of
// a forked child's parent are left alone: the link is the parent's.
struct UnloadClose {
  UnloadClose() = default;
  UnloadClose(const UnloadClose&) = delete;
  UnloadClose& operator=(const UnloadClose&) = delete;
  ~UnloadClose() {
    for (const auto& controller : CTarnControllerRegistry::instance().all()) {
      if (!controller->openedHere()) continue;
      const ExportLock::Holder hold(controller->exportLock(), true);
      if (!hold || !controller->openedHere()) continue;
      if (controller->closeService(0) == 0) CTarnControllerRegistry::instance().remove(controller->key());
    }
  }
};

}  // namespace

void CTarnControllerRegistry::closeOpenedAtUnload() { static const UnloadClose close; }

CTarnControllerRegistry& CTarnControllerRegistry::instance() {
  // Never destroyed: controllers that were never closed stay alive until the
  // process ends, and receivers may still look for one.
  static auto* registry = [] {
    auto* made = new CTarnControllerRegistry();
    CTarnControllerDevices::setPeers(made);
    return made;
  }();
  return *registry;
}

int32_t CTarnControllerRegistry::findOrCreate(int32_t interfaceType, const std::u16string& address,
                                              const Factory& factory) {
  std::lock_guard lock(mutex_);
  for (const auto& controller : controllers_)
    if (controller->interfaceType() == interfaceType && controller->address() == address) return controller->key();

  std::shared_ptr<CTarnControllerDevices> controller = factory();
  if (!controller) return 0;
  controller->registerAs(nextKey_++, interfaceType, address);
  controllers_.push_back(controller);
  return controller->key();
}

std::shared_ptr<CTarnControllerDevices> CTarnControllerRegistry::find(int32_t key) const {
  std::lock_guard lock(mutex_);
  for (const auto& controller : controllers_)
    if (controller->key() == key) return controller;
  return nullptr;
}

std::shared_ptr<CTarnControllerDevices> CTarnControllerRegistry::oldestOn(int32_t handle) const {
  // Controllers that never opened, or whose open failed, stay registered;
  // no event is meant for them, and they would swallow the open ones' events.
  // Nor is an event of one link meant for a controller on another.
  std::lock_guard lock(mutex_);
  for (const auto& controller : controllers_)
    if (controller->opened() && controller->portHandle() == handle) return controller;
  return nullptr;
}

std::vector<std::shared_ptr<CTarnControllerDevices>> CTarnControllerRegistry::openOn(int32_t handle) const {
  std::vector<std::shared_ptr<CTarnControllerDevices>> open;
  std::lock_guard lock(mutex_);
  for (const auto& controller : controllers_)
    if (controller->opened() && controller->portHandle() == handle) open.push_back(controller);
  return open;
}

void CTarnControllerRegistry::remove(int32_t key) {
  std::shared_ptr<CTarnControllerDevices> removed;
  {
    std::lock_guard lock(mutex_);
    for (auto it = controllers_.begin(); it != controllers_.end(); ++it) {
      if ((*it)->key() == key) {
        removed = std::move(*it);
        controllers_.erase(it);
        break;
      }
    }
  }
  // Destroyed here, outside the lock, unless another thread still holds it.
}

bool CTarnControllerRegistry::anyOtherOpenedOn(const CTarnControllerDevices* except, int32_t handle) const {
  std::lock_guard lock(mutex_);
  for (const auto& controller : controllers_)
    if (controller.get() != except && controller->opened() && controller->portHandle() == handle) return true;
  return false;
}

std::vector<std::shared_ptr<CTarnControllerDevices>> CTarnControllerRegistry::all() const {
  std::lock_guard lock(mutex_);
  return controllers_;
}
