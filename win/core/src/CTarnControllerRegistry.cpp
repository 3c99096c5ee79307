#include "tarn/core/CTarnControllerRegistry.h"

#include <new>

#include <kvlport_internal.h>

#include "CTarnPresenceTable.h"

namespace {

// Its destructor runs when the library is unloaded (or the process ends),
// before the library's state that existed when it was made. The port
// library may stay loaded through another library, and would call the
// receivers of this one after its code is gone: the controllers this
// process opened are closed first, which removes every receiver. Those of
// a forked child's parent are left alone: the link is the parent's. No
// export's wait holds it up: they all end at once from here on.
struct UnloadClose {
  UnloadClose() = default;
  UnloadClose(const UnloadClose&) = delete;
  UnloadClose& operator=(const UnloadClose&) = delete;
  ~UnloadClose() {
    // A write of this library stuck on a stalled link (on another thread,
    // holding its controller's lock) ends now, and the closes' own writes
    // send only what the link takes at once.
    EndModuleWrites(1);
    ExportLock::endWaitsForUnload();
    for (const auto& controller : CTarnControllerRegistry::instance().all()) {
      // Also the ones not open: an open under way on another thread ends.
      const ExportLock::Holder hold(controller->exportLock(), true);
      if (!hold || !controller->openedHere()) continue;
      if (controller->closeService(0) == 0) CTarnControllerRegistry::instance().remove(controller->key());
    }
    // The port library may stay loaded, and this library be loaded again.
    EndModuleWrites(0);
  }
};

// Made with the registry, so gone after UnloadClose: once no controller is
// open, no receiver of this library is left in the port library, and what
// the library made is released with it. Otherwise (a forked child of the
// controllers' opener, a close that could not run) it all stays.
struct ReleaseAtUnload {
  ReleaseAtUnload() = default;
  ReleaseAtUnload(const ReleaseAtUnload&) = delete;
  ReleaseAtUnload& operator=(const ReleaseAtUnload&) = delete;
  ~ReleaseAtUnload() {
    if (CTarnControllerRegistry::instance().releaseAll()) CTarnPresenceTable::releaseAll();
  }
};

}  // namespace

void CTarnControllerRegistry::closeOpenedAtUnload() {
  instance();  // so that its release comes after these closes
  static const UnloadClose close;
}

CTarnControllerRegistry& CTarnControllerRegistry::instance() {
  // Never destroyed: receivers may look for a controller until the process
  // ends. It holds no memory once released.
  alignas(CTarnControllerRegistry) static unsigned char storage[sizeof(CTarnControllerRegistry)];
  static auto* registry = [] {
    auto* made = new (storage) CTarnControllerRegistry();
    CTarnControllerDevices::setPeers(made);
    return made;
  }();
  static const ReleaseAtUnload release;
  return *registry;
}

bool CTarnControllerRegistry::releaseAll() {
  std::vector<std::shared_ptr<CTarnControllerDevices>> released;
  {
    std::lock_guard lock(mutex_);
    for (const auto& controller : controllers_)
      if (controller->opened()) return false;
    released.swap(controllers_);
  }
  // Destroyed here, outside the lock, unless another thread still holds one.
  return true;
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
