// The library's clock for one scope: it stands until the test moves it, so
// no deadline passes and every stamp is a time the test chose.
#pragma once

#include "tarn/platform/clock.h"

#include <atomic>
#include <cstdint>

namespace kvltest {

class StandingClock {
 public:
  explicit StandingClock(int64_t ms = 1000000) : now_(ms) { tarn::platform::setClockOps(&ops_); }
  ~StandingClock() { tarn::platform::setClockOps(nullptr); }
  StandingClock(const StandingClock&) = delete;
  StandingClock& operator=(const StandingClock&) = delete;
  void moveTo(int64_t ms) { now_.store(ms); }

 private:
  static int64_t at(void* ctx) { return static_cast<std::atomic<int64_t>*>(ctx)->load(); }
  std::atomic<int64_t> now_;
  const tarn::platform::ClockOps ops_{&StandingClock::at, &StandingClock::at, &now_};
};

}  // namespace kvltest
