/*
 * Gives the program its time, sleeps and timed waits through one replaceable clock. The free
 * functions fetch the current clock on each call, so setClock takes effect from the next call on.
 * SystemClock passes through to the real clocks, while ManualClock keeps time as a counter that
 * moves only when told to, or when a sleep or an expired wait pushes it forward.
 */
#include "Clock.h"

#include <cmath>
#include <ctime>
#include <thread>

namespace tarn::platform {
namespace {

class SystemClock final : public Clock {
 public:
  SteadyTime steadyNow() override { return std::chrono::steady_clock::now(); }
  WallTime wallNow() override { return std::chrono::system_clock::now(); }
  void sleepFor(std::chrono::nanoseconds duration) override {
    if (duration.count() > 0) std::this_thread::sleep_for(duration);
  }
  bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, SteadyTime deadline,
                 const std::function<bool()>& ready) override {
    return cv.wait_until(lock, deadline, ready);
  }
};

// Never destroyed: threads still running at exit keep reading the clock.
std::mutex& clockMutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}

std::shared_ptr<Clock>& clockSlot() {
  static auto* slot = new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
  return *slot;
}

}  // namespace

// Returns a counted reference, so a clock that is swapped out lives on until the calls already
// using it are done.
std::shared_ptr<Clock> currentClock() {
  std::lock_guard lock(clockMutex());
  return clockSlot();
}

// Null brings back the system clock. The swap hands the previous clock to the caller, who can put
// it back later.
std::shared_ptr<Clock> setClock(std::shared_ptr<Clock> clock) {
  if (!clock) clock = std::make_shared<SystemClock>();
  std::lock_guard lock(clockMutex());
  std::swap(clockSlot(), clock);
  return clock;
}

SteadyTime steadyNow() { return currentClock()->steadyNow(); }
WallTime wallNow() { return currentClock()->wallNow(); }
void sleepFor(std::chrono::nanoseconds duration) { currentClock()->sleepFor(duration); }

void sleepSeconds(double seconds) {
  // Written this way round so that NaN returns here too.
  if (!(seconds > 0)) return;
  sleepFor(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
}

SteadyTime deadlineAfter(double seconds) {
  const SteadyTime now = steadyNow();
  if (!(seconds > 0)) return now;
  // Far-off deadlines are held at about a century so the sum cannot overflow.
  const double capped = std::min(seconds, 3.0e9);
  // 3.0e9 s is 3.0e18 ns, below the 64-bit limit of about 9.2e18, which leaves room to add the
  // current time.
  return now + std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(capped));
}

bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, SteadyTime deadline,
               const std::function<bool()>& ready) {
  return currentClock()->waitUntil(cv, lock, deadline, ready);
}

ManualClock::ManualClock(WallTime wallStart, std::chrono::milliseconds realSlice)
    : wallStartNs_(std::chrono::duration_cast<std::chrono::nanoseconds>(wallStart.time_since_epoch()).count()),
      realSlice_(realSlice) {}

SteadyTime ManualClock::steadyNow() { return SteadyTime(std::chrono::nanoseconds(elapsedNs_.load())); }

WallTime ManualClock::wallNow() {
  return WallTime(std::chrono::duration_cast<WallTime::duration>(
      std::chrono::nanoseconds(wallStartNs_.load() + elapsedNs_.load())));
}

// Moves time on and returns without really sleeping; the yield gives other threads a chance to act
// on the new time.
void ManualClock::sleepFor(std::chrono::nanoseconds duration) {
  if (duration.count() <= 0) return;
  slept_ += duration.count();
  advance(duration);
  std::this_thread::yield();
}

// Waits at most realSlice_ of real time for another thread to make `ready` true, then jumps to the
// deadline as if the whole wait had passed. The lock must be held on entry, as for any condition
// variable.
bool ManualClock::waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, SteadyTime deadline,
                            const std::function<bool()>& ready) {
  if (ready()) return true;
  if (steadyNow() >= deadline) return false;
  if (cv.wait_for(lock, realSlice_, ready)) return true;
  moveTo(deadline.time_since_epoch().count());
  return ready();
}

void ManualClock::advance(std::chrono::nanoseconds duration) { elapsedNs_ += duration.count(); }

// Only moves forward. A failed exchange reloads `now`, so if one waiter has already reached 5 s,
// another aiming for 3 s leaves the counter alone.
void ManualClock::moveTo(int64_t elapsedNs) {
  int64_t now = elapsedNs_.load();
  while (now < elapsedNs && !elapsedNs_.compare_exchange_weak(now, elapsedNs)) {
  }
}

// Changes wall time without touching steady time: with 5 s elapsed, setting 100 s stores 95 s, and
// wallNow adds the 5 s again.
void ManualClock::setWall(WallTime wall) {
  wallStartNs_ =
      std::chrono::duration_cast<std::chrono::nanoseconds>(wall.time_since_epoch()).count() - elapsedNs_.load();
}

LocalTime toLocalTime(WallTime wall) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  int64_t millis = ms % 1000;
  // Division rounds towards zero, so times before 1970 need a borrow: -1 ms gives 0 s and -1 ms,
  // corrected to -1 s and 999 ms.
  if (millis < 0) {
    millis += 1000;
    --seconds;
  }
  std::tm tm{};
  localtime_r(&seconds, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(millis)};
}

}  // namespace tarn::platform
