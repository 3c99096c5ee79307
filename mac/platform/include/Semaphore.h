#pragma once
// Counting semaphore whose timed waits run on the platform clock.

#include <cstdint>
#include <condition_variable>
#include <mutex>

#include "Clock.h"

namespace tarn::platform {

class Semaphore {
 public:
  explicit Semaphore(int64_t initial = 0) : count_(initial) {}

  void signal();
  void wait();
  // False when the count stayed at zero for `seconds` on the platform clock.
  bool waitFor(double seconds);
  bool waitUntil(SteadyTime deadline);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int64_t count_;
};

// Once-guard: std::call_once over a std::once_flag serves as dispatch_once.

}  // namespace tarn::platform
