// Scoped lock with a bounded wait: after 10000 ms the guarded code runs
// anyway. The destructor unlocks only when the wait obtained the mutex.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

// Process-local, re-entrant for the owning thread, with a bounded wait. Built
// on a plain mutex and a condition variable rather than a timed mutex: the
// thread sanitizer does not see the clock-based lock of the standard timed
// mutexes and would report their unlocks as unlocks of an unlocked mutex.
class XMutex {
 public:
  XMutex() = default;
  XMutex(const XMutex&) = delete;
  XMutex& operator=(const XMutex&) = delete;

  void lock();
  bool try_lock();
  // The wait's deadline is on the clock seam.
  bool try_lock_for(std::chrono::milliseconds wait);
  // Only the owner releases; a call from any other thread changes nothing.
  void unlock();

 private:
  std::mutex state_;
  std::condition_variable released_;
  std::thread::id owner_;
  uint32_t depth_ = 0;
};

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
