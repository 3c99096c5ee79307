#pragma once
// Notifications in place of the platform's notification center: a name, an
// object (the sender, or a value such as a device id number) and a user-info
// map. Observers run synchronously on the posting thread, in registration order;
// what one throws is dropped, and the others are still called.

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#pragma GCC visibility push(default)

namespace tarn::platform {

using UserInfo = std::map<std::string, std::any>;

struct Notification {
  std::string name;
  std::any object;  // empty: none
  UserInfo userInfo;

  // The object or user-info value as T, null when absent or of another type.
  template <class T>
  const T* objectAs() const {
    return std::any_cast<T>(&object);
  }
  template <class T>
  const T* value(const std::string& key) const {
    const auto it = userInfo.find(key);
    return it == userInfo.end() ? nullptr : std::any_cast<T>(&it->second);
  }
};

using ObserverId = uint64_t;

class NotificationCenter {
 public:
  using Block = std::function<void(const Notification&)>;

  static NotificationCenter& defaultCenter();

  NotificationCenter() = default;
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // Observes notifications of `name` (an empty name observes every one).
  ObserverId addObserver(std::string name, Block block);
  // After it returns the block is not called again, and no call of it is
  // running on another thread. Safe inside any block, its own included.
  void removeObserver(ObserverId id);

  void post(const Notification& notification);
  void post(std::string name, std::any object, UserInfo userInfo);

  // Told of an observer that threw (the notification's name and what it
  // threw), once per throw; the post goes on with the next observer.
  using ObserverErrorSink = std::function<void(const std::string& name, const std::string& what)>;
  static void setObserverErrorSink(ObserverErrorSink sink);

 private:
  struct Entry;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Entry>> entries_;
  ObserverId nextId_ = 1;
};

// Removes its observer when destroyed.
class ObserverRegistration {
 public:
  ObserverRegistration() = default;
  ObserverRegistration(NotificationCenter& center, ObserverId id) : center_(&center), id_(id) {}
  ~ObserverRegistration() { reset(); }
  ObserverRegistration(ObserverRegistration&& other) noexcept : center_(other.center_), id_(other.id_) {
    other.center_ = nullptr;
  }
  ObserverRegistration& operator=(ObserverRegistration&& other) noexcept {
    if (this != &other) {
      reset();
      center_ = other.center_;
      id_ = other.id_;
      other.center_ = nullptr;
    }
    return *this;
  }
  void reset() {
    if (center_ != nullptr) center_->removeObserver(id_);
    center_ = nullptr;
  }
  bool active() const { return center_ != nullptr; }

 private:
  NotificationCenter* center_ = nullptr;
  ObserverId id_ = 0;
};

}  // namespace tarn::platform

#pragma GCC visibility pop
