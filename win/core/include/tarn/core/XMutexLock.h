// Scoped lock with a bounded wait: after 10000 ms the guarded code runs
// anyway. The destructor unlocks only when the wait obtained the mutex.
#pragma once

#include <cstdint>
#include <mutex>

// Process-local, re-entrant for the owning thread.
using XMutex = std::recursive_timed_mutex;

class XMutexLock {
 public:
  static constexpr int32_t kWaitMs = 10000;

  explicit XMutexLock(XMutex& mutex, int32_t waitMs = kWaitMs);
  ~XMutexLock();
  XMutexLock(const XMutexLock&) = delete;
  XMutexLock& operator=(const XMutexLock&) = delete;

  bool IsLocked() const noexcept { return locked_; }

 private:
  XMutex& mutex_;
  bool locked_;
};
