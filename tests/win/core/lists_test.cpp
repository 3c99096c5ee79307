/*
 * Tests the wide and narrow string lists and the mutex lock with its timed wait. The list tests
 * run on one thread and check bounds, copying and appending a list to itself. The lock tests use
 * further threads: a pair that raises a shared counter, an owner parked on a condition variable,
 * and a waiter that is hit by timer signals. For that last test the process-wide clock operations
 * are replaced, so the order in which its objects are built and destroyed matters.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "Eventually.h"
#include "IntervalTimer.h"

#include "tarn/core/CInvalidArgException.h"
#include "tarn/core/XMutexLock.h"
#include "tarn/core/XStringList.h"
#include "tarn/platform/clock.h"
#include "test_support.h"

TEST(XStringWList, AddGetAndBounds) {
  XStringWList list;
  list.Add(XStringW(u"one"));
  XStringW withZero(u"tw");
  // The size counts bytes, not units: 4 bytes are the two units zero and 'o', so the text becomes
  // t, w, zero, o.
  withZero.Append(u"\0o", 4);
  list.Add(withZero);
  ASSERT_EQ(list.GetCount(), 2);
  EXPECT_EQ(str(list.GetAt(0)), u"one");
  EXPECT_EQ(str(list.GetAt(1)), u"tw");  // only the text before the zero
  EXPECT_THROW(list.GetAt(-1), CInvalidArgException);
  EXPECT_THROW(list.GetAt(2), CInvalidArgException);
  EXPECT_EQ(list.GetCount(), 2);  // unchanged by the failed reads
}

TEST(XStringWList, AssignmentCopiesAndEmpties) {
  XStringWList source;
  source.Add(XStringW(u"a"));
  source.Add(XStringW(u"b"));
  XStringWList target;
  target.Add(XStringW(u"old"));
  target = source;
  ASSERT_EQ(target.GetCount(), 2);
  EXPECT_EQ(str(target.GetAt(0)), u"a");
  EXPECT_EQ(str(target.GetAt(1)), u"b");
  // Assigning a list to itself must keep both items; clearing the target before copying would lose
  // them.
  const XStringWList& same = target;
  target = same;
  EXPECT_EQ(target.GetCount(), 2);
  const XStringWList empty;
  target = empty;
  EXPECT_EQ(target.GetCount(), 0);
}

TEST(XStringAList, AddListAppendsCopies) {
  XStringAList a;
  a.Add(XStringA("x"));
  XStringAList b;
  b.Add(XStringA("y"));
  b.Add(XStringA("z"));
  a.AddList(b);
  // The three items x, y, z become six. A loop bounded by the live count would chase its own
  // additions.
  a.AddList(a);  // its own items as they were
  ASSERT_EQ(a.GetCount(), 6);
  const char* want[] = {"x", "y", "z", "x", "y", "z"};
  for (int32_t i = 0; i < 6; ++i) EXPECT_STREQ(a.GetAt(i).GetText(), want[i]) << i;
  EXPECT_THROW(a.GetAt(6), CInvalidArgException);
  a.RemoveAll();
  EXPECT_EQ(a.GetCount(), 0);
  EXPECT_EQ(b.GetCount(), 2);
}

TEST(XMutexLock, ReentrantForTheOwner) {
  XMutex mutex;
  XMutexLock outer(mutex);
  XMutexLock inner(mutex);
  EXPECT_TRUE(outer.IsLocked());
  EXPECT_TRUE(inner.IsLocked());
}

TEST(XMutexLock, ExcludesOtherThreadsAlsoWhenTakenAgain) {
  XMutex mutex;
  int64_t counter = 0;  // unguarded but by the lock
  auto worker = [&] {
    for (int i = 0; i < 20000; ++i) {
      XMutexLock outer(mutex);
      XMutexLock inner(mutex);
      ASSERT_TRUE(outer.IsLocked() && inner.IsLocked());
      // Read and write are separate statements, so two threads inside together could lose an
      // update and the sum would fall short of 2 * 20000 = 40000.
      const int64_t seen = counter;
      counter = seen + 1;
    }
  };
  std::thread a(worker);
  std::thread b(worker);
  a.join();
  b.join();
  EXPECT_EQ(counter, 40000);
}

TEST(XMutexLock, GoesOnAfterTheWaitAndUnlocksOnlyWhatItLocked) {
  XMutex mutex;
  std::mutex m;
  std::condition_variable cv;
  bool held = false;
  bool release = false;
  // Holds the mutex from the moment `held` is set until `release` is. The wait gives up only `m`,
  // so the test thread can try the mutex while it is taken.
  std::thread owner([&] {
    mutex.lock();
    {
      std::unique_lock<std::mutex> lock(m);
      held = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    }
    mutex.unlock();
  });
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return held; }));
  }
  {
    XMutexLock lock(mutex, 20);
    EXPECT_FALSE(lock.IsLocked());  // the guarded code runs anyway
  }
  // Leaving the scope did not release the other thread's lock.
  EXPECT_FALSE(mutex.try_lock());
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  owner.join();
  // The join above means the owner has unlocked, so even a wait of 0 gets the mutex.
  XMutexLock after(mutex, 0);
  EXPECT_TRUE(after.IsLocked());
}

namespace {

// The seam's clock for one scope: it stands until the test moves it.
class StandingClock {
 public:
  // The seam is given the address of ops_, and ops_ carries `this`. The object must therefore stay
  // in place until the destructor takes the table out again, which is why copying is deleted.
  StandingClock() { tarn::platform::setClockOps(&ops_); }
  ~StandingClock() { tarn::platform::setClockOps(nullptr); }
  StandingClock(const StandingClock&) = delete;
  StandingClock& operator=(const StandingClock&) = delete;
  void moveTo(int64_t ms) { now_ = ms; }
  int reads() const { return reads_.load(); }

 private:
  // Runs on the waiting thread while the test thread moves the time and reads the count, hence the
  // two atomics. Counting the reads lets the test know that the waiter has looked at the clock.
  static int64_t steady(void* ctx) {
    auto* self = static_cast<StandingClock*>(ctx);
    self->reads_.fetch_add(1);
    return self->now_.load();
  }
  static int64_t wall(void*) { return 0; }
  std::atomic<int64_t> now_{0};
  std::atomic<int> reads_{0};
  const tarn::platform::ClockOps ops_{&StandingClock::steady, &StandingClock::wall, this};
};

}  // namespace

// The wait's 10000 ms are on the clock seam, and the signals of an interval
// timer neither end it nor start it again.
TEST(XMutexLock, TheWaitEndsAtItsDeadlineOnTheClockSeamWhateverSignalsArrive) {
  using tarn::test::eventually;
  using tarn::test::IntervalTimer;
  XMutex mutex;
  mutex.lock();              // this thread holds it throughout
  std::future<bool> waiter;  // outlives the clock: a failed case ends on the system clock
  // Stands at 0 before the waiter starts, so the wait's deadline falls at exactly 10000.
  StandingClock clock;
  const tarn::test::AlarmBlocked blocked;
  std::promise<pid_t> waiterId;
  auto waiterReady = waiterId.get_future();
  waiter = std::async(std::launch::async, [&] {
    tarn::test::unblockAlarm();
    // The timer below is built for this thread's id, so the id is handed over before the lock
    // starts to wait.
    waiterId.set_value(tarn::test::threadId());
    const XMutexLock lock(mutex);
    return lock.IsLocked();
  });
  {
    const IntervalTimer timer(waiterReady.get());
    ASSERT_TRUE(eventually([&] { return IntervalTimer::hits() > 50 && clock.reads() > 2; }))
        << IntervalTimer::hits() << " signals, " << clock.reads() << " clock reads";
    clock.moveTo(9999);
    const int seen = clock.reads();
    // At least three reads are counted after the move and so return 9999; the waiter has seen the
    // last millisecond before its deadline and still waits.
    ASSERT_TRUE(eventually([&] { return clock.reads() > seen + 2; }));
    EXPECT_EQ(waiter.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "ended before its deadline";
    clock.moveTo(10000);
    // These ten seconds are real time and only limit a hang; the waiter's own deadline is reached
    // by the move above.
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  EXPECT_FALSE(waiter.get());
  mutex.unlock();
}
