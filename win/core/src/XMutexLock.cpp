/*
 * A recursive mutex with timed locking, built from a plain mutex that guards owner and depth, plus
 * a scoped lock. The plain mutex is held only while these change, not while the caller owns the
 * lock.
 */
#include "tarn/core/XMutexLock.h"

#include <chrono>

#include "tarn/platform/clockwait.h"

void XMutex::lock() {
  const auto self = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(state_);
  if (depth_ > 0 && owner_ == self) {
    ++depth_;
    return;
  }
  released_.wait(lock, [&] { return depth_ == 0; });
  owner_ = self;
  depth_ = 1;
}

bool XMutex::try_lock() { return try_lock_for(std::chrono::milliseconds(0)); }

bool XMutex::try_lock_for(std::chrono::milliseconds wait) {
  const auto self = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(state_);
  if (depth_ > 0 && owner_ == self) {
    ++depth_;
    return true;
  }
  const int64_t deadline = tarn::platform::steadyMs() + wait.count();
  if (!tarn::platform::waitUntilMs(released_, lock, deadline, [&] { return depth_ == 0; })) return false;
  owner_ = self;
  depth_ = 1;
  return true;
}

void XMutex::unlock() {
  std::unique_lock<std::mutex> lock(state_);
  // A thread that is not the owner changes nothing.
  if (depth_ == 0 || owner_ != std::this_thread::get_id()) return;
  if (--depth_ == 0) {
    owner_ = std::thread::id();
    // Released before notifying, so the woken thread does not block on it again.
    lock.unlock();
    released_.notify_one();
  }
}

XMutexLock::XMutexLock(XMutex& mutex, int32_t waitMs)
    : mutex_(mutex), locked_(mutex.try_lock_for(std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs))) {}

XMutexLock::~XMutexLock() {
  if (locked_) mutex_.unlock();
}
