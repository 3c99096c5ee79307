/*
 * Checks the clock and process seams and the split of a millisecond time into local fields. A seam
 * test installs a fake, reads through the public functions, then removes it and checks that real
 * values return. Removal matters because the seams outlast a single test.
 */
#include <gtest/gtest.h>
#include <time.h>

#include "tarn/platform/clock.h"
#include "tarn/platform/process.h"

using namespace tarn::platform;

namespace {
struct FakeTimes {
  int64_t steady;
  int64_t wall;
};
int64_t fakeSteady(void* ctx) { return static_cast<FakeTimes*>(ctx)->steady; }
int64_t fakeWall(void* ctx) { return static_cast<FakeTimes*>(ctx)->wall; }
}  // namespace

TEST(Clock, SeamReplacesBothClocksAndRestores) {
  FakeTimes times{1234, 1700000000123};
  const ClockOps ops{fakeSteady, fakeWall, &times};
  setClockOps(&ops);
  EXPECT_EQ(steadyMs(), 1234);
  EXPECT_EQ(wallMs(), 1700000000123);
  // The callbacks read the struct through ctx, so the change shows without installing again: 1234
  // + 5000 = 6234.
  times.steady += 5000;
  EXPECT_EQ(steadyMs(), 6234);
  setClockOps(nullptr);
  EXPECT_NEAR(static_cast<double>(wallMs() / 1000), static_cast<double>(time(nullptr)), 2.0);
  const int64_t a = steadyMs();
  EXPECT_GE(steadyMs(), a);
}

TEST(Clock, LocalTimeFields) {
  tm parts{};
  parts.tm_year = 2024 - 1900;
  parts.tm_mon = 11;
  parts.tm_mday = 13;
  parts.tm_hour = 14;
  parts.tm_min = 2;
  parts.tm_sec = 7;
  // -1 lets mktime decide whether daylight saving applies on that date.
  parts.tm_isdst = -1;
  const int64_t ms = static_cast<int64_t>(mktime(&parts)) * 1000 + 318;
  const LocalTime t = toLocalTime(ms);
  EXPECT_EQ(t.year, 2024);
  EXPECT_EQ(t.month, 12);
  EXPECT_EQ(t.day, 13);
  EXPECT_EQ(t.hour, 14);
  EXPECT_EQ(t.minute, 2);
  EXPECT_EQ(t.second, 7);
  // -1 ms lies in second -1, 999 ms after its start; a plain remainder would give -1.
  EXPECT_EQ(t.millisecond, 318);
  // Before the epoch the milliseconds still count up within the second.
  EXPECT_EQ(toLocalTime(-1).millisecond, 999);
}

TEST(Process, ExecutablePathAndTestSeam) {
  const std::string real = executablePath();
  ASSERT_FALSE(real.empty());
  EXPECT_EQ(real.front(), '/');
  EXPECT_NE(real.find("tarn_win_platform_tests"), std::string::npos) << real;
  setExecutablePathForTesting("/opt/pos/app");
  EXPECT_EQ(executablePath(), "/opt/pos/app");
  // An empty path removes the override.
  setExecutablePathForTesting("");
  EXPECT_EQ(executablePath(), real);
}
