/*
 * Reads time and sleeps through two replaceable tables, each held in an atomic pointer that starts
 * at a system table and is never null, so the callers below need no check. It also splits
 * wall-clock milliseconds into local calendar fields.
 */
#include <errno.h>
#include <time.h>

#include <atomic>

#include "tarn/platform/clock.h"

namespace tarn::platform {
namespace {

int64_t readClock(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t systemSteady(void*) { return readClock(CLOCK_MONOTONIC); }
int64_t systemWall(void*) { return readClock(CLOCK_REALTIME); }

constexpr ClockOps kSystemClock{systemSteady, systemWall, nullptr};
std::atomic<const ClockOps*> g_clock{&kSystemClock};

void systemSleep(void*, int64_t ms) {
  timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // An interrupted sleep writes the time still left back into `pause`, so the next round sleeps
  // only the rest and not the full time again.
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, &pause) == EINTR) {
  }
}

constexpr SleepOps kSystemSleep{systemSleep, nullptr};
std::atomic<const SleepOps*> g_sleep{&kSystemSleep};

}  // namespace

void setClockOps(const ClockOps* ops) noexcept { g_clock.store(ops != nullptr ? ops : &kSystemClock); }

int64_t steadyMs() noexcept {
  // Loaded once, so the function and its ctx come from the same table even when another thread
  // swaps tables meanwhile.
  const ClockOps* ops = g_clock.load();
  return ops->steadyMs(ops->ctx);
}

int64_t wallMs() noexcept {
  const ClockOps* ops = g_clock.load();
  return ops->wallMs(ops->ctx);
}

void setSleepOps(const SleepOps* ops) noexcept { g_sleep.store(ops != nullptr ? ops : &kSystemSleep); }

void sleepMs(int64_t ms) noexcept {
  if (ms <= 0) return;
  const SleepOps* ops = g_sleep.load();
  ops->sleepMs(ops->ctx, ms);
}

LocalTime toLocalTime(int64_t ms) noexcept {
  int64_t seconds = ms / 1000;
  int64_t millis = ms % 1000;
  // Division rounds toward zero, so times before 1970 need a borrow: -1 ms splits into second 0
  // and -1 ms, corrected to second -1 and 999 ms.
  if (millis < 0) {
    millis += 1000;
    seconds -= 1;
  }
  time_t t = static_cast<time_t>(seconds);
  tm parts{};
  localtime_r(&t, &parts);
  return LocalTime{
      parts.tm_year + 1900,        parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
      static_cast<int32_t>(millis)};
}

}  // namespace tarn::platform
