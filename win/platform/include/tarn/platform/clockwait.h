// A condition-variable wait with its deadline on the clock seam.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "tarn/platform/clock.h"

namespace tarn::platform {

// Waits on `cv` until `done()` holds or steadyMs() reaches `deadlineMs`, fixed
// by the caller when its wait began; answers done(). The condition variable
// waits in short slices, so the seam's clock, not the condition variable's,
// decides when the wait is over.
template <typename Done>
bool waitUntilMs(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int64_t deadlineMs, Done done) {
  constexpr int64_t kSliceMs = 20;
  for (;;) {
    if (done()) return true;
    const int64_t left = deadlineMs - steadyMs();
    if (left <= 0) return false;
    cv.wait_for(lock, std::chrono::milliseconds(std::min(left, kSliceMs)));
  }
}

}  // namespace tarn::platform
