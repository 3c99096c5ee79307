#pragma once
// An application's interval timer, for tests of waits that must end at their
// own deadline whatever signals arrive: SIGALRM every millisecond from
// setitimer, its handler installed without SA_RESTART (as profilers and some
// POS frameworks do), so every blocking call of the thread it lands on fails
// with EINTR.

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>

namespace tarn::test {

inline pid_t threadId() { return pid_t(::syscall(SYS_gettid)); }

// The timer for one scope, counting the signals that land on `target` (a
// thread id from threadId()).
class IntervalTimer {
 public:
  explicit IntervalTimer(pid_t target) {
    target_ = target;
    hits_ = 0;
    struct sigaction sa {};
    sa.sa_handler = &IntervalTimer::onAlarm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    ::sigaction(SIGALRM, &sa, &previous_);
    const itimerval every{{0, 1000}, {0, 1000}};
    ::setitimer(ITIMER_REAL, &every, nullptr);
  }
  ~IntervalTimer() {
    const itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    // Ignoring discards a signal still pending on a thread that blocks it,
    // which the default action would otherwise end the process with.
    ::signal(SIGALRM, SIG_IGN);
    ::sigaction(SIGALRM, &previous_, nullptr);
  }
  IntervalTimer(const IntervalTimer&) = delete;
  IntervalTimer& operator=(const IntervalTimer&) = delete;
  static int hits() { return hits_.load(); }

 private:
  static void onAlarm(int) {
    if (threadId() == target_.load()) hits_.fetch_add(1);
  }
  static inline std::atomic<pid_t> target_{0};
  static inline std::atomic<int> hits_{0};
  struct sigaction previous_ {};
};

// Keeps SIGALRM off the calling thread and the threads it starts (a port's
// read thread among them) for one scope, so that the signals land on the
// thread under test.
class AlarmBlocked {
 public:
  AlarmBlocked() {
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    ::pthread_sigmask(SIG_BLOCK, &alarm, &previous_);
  }
  ~AlarmBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  AlarmBlocked(const AlarmBlocked&) = delete;
  AlarmBlocked& operator=(const AlarmBlocked&) = delete;

 private:
  sigset_t previous_{};
};

// For the thread under test, started inside an AlarmBlocked scope.
inline void unblockAlarm() {
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  ::pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
}

}  // namespace tarn::test
