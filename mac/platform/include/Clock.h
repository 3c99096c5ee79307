#pragma once
// The one clock of the class family: every wait, time-out, pause and time
// stamp reads it, so tests can put a manual clock in its place and run a
// 30-second time-out in milliseconds.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace tarn::platform {

using SteadyTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual SteadyTime steadyNow() = 0;
  virtual WallTime wallNow() = 0;
  virtual void sleepFor(std::chrono::nanoseconds duration) = 0;
  // Waits on `cv` (with `lock` held) until `ready()` holds or `deadline` has
  // passed on this clock; answers ready().
  virtual bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, SteadyTime deadline,
                         const std::function<bool()>& ready) = 0;
};

// The clock in force (the system clock unless a test set another).
std::shared_ptr<Clock> currentClock();
// Puts `clock` in force (null: the system clock again); returns the previous one.
std::shared_ptr<Clock> setClock(std::shared_ptr<Clock> clock);

SteadyTime steadyNow();
WallTime wallNow();
void sleepFor(std::chrono::nanoseconds duration);
void sleepSeconds(double seconds);
// The steady time `seconds` from now; negative or NaN seconds give now.
SteadyTime deadlineAfter(double seconds);
bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, SteadyTime deadline,
               const std::function<bool()>& ready);

// A clock that moves only when told, for tests. Sleeping advances it at once;
// a wait that nothing ends within `realSlice` of real time jumps the clock to
// its deadline, so time-outs pass immediately while prompt signals still count.
class ManualClock : public Clock {
 public:
  explicit ManualClock(WallTime wallStart = std::chrono::system_clock::now(),
                       std::chrono::milliseconds realSlice = std::chrono::milliseconds(20));

  SteadyTime steadyNow() override;
  WallTime wallNow() override;
  void sleepFor(std::chrono::nanoseconds duration) override;
  bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, SteadyTime deadline,
                 const std::function<bool()>& ready) override;

  void advance(std::chrono::nanoseconds duration);
  void setWall(WallTime wall);
  // Total time slept through sleepFor, for tests that check pauses.
  std::chrono::nanoseconds slept() const { return std::chrono::nanoseconds(slept_.load()); }

 private:
  void moveTo(int64_t elapsedNs);

  std::atomic<int64_t> elapsedNs_{0};
  std::atomic<int64_t> wallStartNs_;
  std::atomic<int64_t> slept_{0};
  std::chrono::milliseconds realSlice_;
};

// Broken-down local time (system time zone) with milliseconds.
struct LocalTime {
  int year, month, day, hour, minute, second, millisecond;
};
LocalTime toLocalTime(WallTime wall);

// Installs a clock for the lifetime of a scope (tests).
class ScopedClock {
 public:
  explicit ScopedClock(std::shared_ptr<Clock> clock) : previous_(setClock(std::move(clock))) {}
  ~ScopedClock() { setClock(previous_); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  std::shared_ptr<Clock> previous_;
};

}  // namespace tarn::platform
