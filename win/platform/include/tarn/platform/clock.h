// Clocks of the C-export family. Every time-out and every trace time stamp
// reads time through here, so a test can replace both clocks at once.
#pragma once

#include <cstdint>

namespace tarn::platform {

// The clock seam: a table of operations with a context pointer. The default
// table reads CLOCK_MONOTONIC and CLOCK_REALTIME.
struct ClockOps {
  int64_t (*steadyMs)(void* ctx);  // monotonic milliseconds, any origin
  int64_t (*wallMs)(void* ctx);    // milliseconds since 1970-01-01 00:00 UTC
  void* ctx;
};

// Installs a clock table (the caller keeps it alive until it is replaced);
// nullptr restores the system clocks.
void setClockOps(const ClockOps* ops) noexcept;

int64_t steadyMs() noexcept;
int64_t wallMs() noexcept;

// The sleep seam: pauses that the protocol itself asks for go through here,
// so a test can let its own time jump instead of waiting. The default table
// sleeps on CLOCK_MONOTONIC.
struct SleepOps {
  void (*sleepMs)(void* ctx, int64_t ms);
  void* ctx;
};

// Installs a sleep table (the caller keeps it alive until it is replaced);
// nullptr restores the real sleep.
void setSleepOps(const SleepOps* ops) noexcept;

// Pauses for `ms` milliseconds; nothing for ms <= 0.
void sleepMs(int64_t ms) noexcept;

// Broken-down local time (month 1-12, day 1-31).
struct LocalTime {
  int32_t year;
  int32_t month;
  int32_t day;
  int32_t hour;
  int32_t minute;
  int32_t second;
  int32_t millisecond;
};

LocalTime toLocalTime(int64_t wallMs) noexcept;
inline LocalTime localNow() noexcept { return toLocalTime(wallMs()); }

}  // namespace tarn::platform
