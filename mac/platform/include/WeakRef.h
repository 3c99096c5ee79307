#pragma once
// A weak reference that several threads may set and read: delegates are held
// this way, so a released delegate simply receives nothing.

#include <memory>
#include <mutex>

#pragma GCC visibility push(default)

namespace tarn::platform {

template <class T>
class WeakRef {
 public:
  void set(const std::shared_ptr<T>& target) {
    std::lock_guard lock(mutex_);
    ref_ = target;
  }
  void set(const std::weak_ptr<T>& target) {
    std::lock_guard lock(mutex_);
    ref_ = target;
  }
  void reset() {
    std::lock_guard lock(mutex_);
    ref_.reset();
  }
  // The target while it lives, else null.
  std::shared_ptr<T> lock() const {
    std::lock_guard lock(mutex_);
    return ref_.lock();
  }

 private:
  mutable std::mutex mutex_;
  std::weak_ptr<T> ref_;
};

}  // namespace tarn::platform

#pragma GCC visibility pop
