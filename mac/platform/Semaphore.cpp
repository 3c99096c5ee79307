/*
 * Counts signals under one mutex; a waiter takes one off before it returns, so a signal sent
 * before the wait is not lost.
 */
#include "Semaphore.h"

namespace tarn::platform {

void Semaphore::signal() {
  std::lock_guard lock(mutex_);
  ++count_;
  cv_.notify_one();
}

void Semaphore::wait() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return count_ > 0; });
  --count_;
}

bool Semaphore::waitFor(double seconds) { return waitUntil(deadlineAfter(seconds)); }

bool Semaphore::waitUntil(SteadyTime deadline) {
  std::unique_lock lock(mutex_);
  // A time-out leaves the count as it was.
  if (!platform::waitUntil(cv_, lock, deadline, [&] { return count_ > 0; })) return false;
  --count_;
  return true;
}

}  // namespace tarn::platform
