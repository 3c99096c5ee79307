#pragma once
// Helpers of the controller tests: a clock that runs faster than real time,
// waiting for a condition, unique fake-port addresses, and a recorder of the
// "DataEvent" notifications.

#include <algorithm>
#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Clock.h"
#include "Eventually.h"
#include "NotificationCenter.h"
#include "mac/comm/PortTestSupport.h"

namespace tarn::test {

// Runs `speed` times faster than real time: the protocol's polls and
// time-outs pass in milliseconds while replies from real threads keep their
// order against them.
class ScaledClock : public platform::Clock {
 public:
  explicit ScaledClock(int64_t speed = 20) : speed_(speed) {}
  platform::SteadyTime steadyNow() override {
    const std::lock_guard<std::mutex> guard(mutex_);
    return base_ + (std::chrono::steady_clock::now() - anchor_) * speed_;
  }
  platform::WallTime wallNow() override { return std::chrono::system_clock::now(); }
  void sleepFor(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d / speed()); }
  // In short real slices, so that a change of speed counts in waits under way.
  bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, platform::SteadyTime deadline,
                 const std::function<bool()>& ready) override {
    const platform::SteadyTime start = steadyNow();
    while (!ready()) {
      if (steadyNow() >= deadline) {
        ranOut_ += std::chrono::duration<double>(deadline - start).count();
        return false;
      }
      platform::SteadyTime real;
      {
        const std::lock_guard<std::mutex> guard(mutex_);
        real = anchor_ + (deadline - base_) / speed_;
      }
      cv.wait_until(lock, std::min(real, std::chrono::steady_clock::now() + std::chrono::milliseconds(10)));
    }
    return true;
  }
  // Clock seconds of the waits on the calling thread that ran to their
  // deadline: what the waits that nothing ended cost, counted by the clock,
  // whatever the machine's speed.
  static double ranOutHere() { return ranOut_; }
  // From now on the clock runs at `speed`, going on from where it stands.
  void setSpeed(int64_t speed) {
    const std::lock_guard<std::mutex> guard(mutex_);
    const auto real = std::chrono::steady_clock::now();
    base_ += (real - anchor_) * speed_;
    anchor_ = real;
    speed_ = speed;
  }
  int64_t speed() {
    const std::lock_guard<std::mutex> guard(mutex_);
    return speed_;
  }

 private:
  std::mutex mutex_;
  int64_t speed_;
  platform::SteadyTime anchor_ = std::chrono::steady_clock::now();
  platform::SteadyTime base_ = anchor_;
  static inline thread_local double ranOut_ = 0;
};

// Clock seconds that the waits of `call` on this thread spent running out.
template <class Call>
double ranOutIn(Call call) {
  const double before = ScaledClock::ranOutHere();
  call();
  return ScaledClock::ranOutHere() - before;
}

// Waits until `seconds` have passed on the clock in force (a fast clock
// passes them in a moment of real time).
inline bool clockPasses(double seconds) {
  const auto end = platform::deadlineAfter(seconds);
  return eventually([&] { return platform::steadyNow() >= end; }, std::chrono::seconds(60));
}

// The clock at `speed` while it lives, then back at the speed it had.
class ClockSpeed {
 public:
  ClockSpeed(ScaledClock& clock, int64_t speed) : clock_(clock), speed_(clock.speed()) { clock_.setSpeed(speed); }
  ~ClockSpeed() { clock_.setSpeed(speed_); }
  ClockSpeed(const ClockSpeed&) = delete;
  ClockSpeed& operator=(const ClockSpeed&) = delete;

 private:
  ScaledClock& clock_;
  const int64_t speed_;
};

// Real time while it lives, e.g. over an open whose one-second waits for a
// device's answers must not shrink on a busy machine.
class RealTime : public ClockSpeed {
 public:
  explicit RealTime(ScaledClock& clock) : ClockSpeed(clock, 1) {}
};

// Seconds of the clock in force between two points.
inline double seconds(platform::SteadyTime from, platform::SteadyTime to) {
  return std::chrono::duration<double>(to - from).count();
}

// Seconds of the controllers' clock that `call` takes.
template <class Call>
double clockSeconds(Call call) {
  const auto from = platform::steadyNow();
  call();
  return seconds(from, platform::steadyNow());
}

// A fresh address per call, so no test shares a port with another.
inline std::string uniqueAddress() {
  static std::atomic<int> next{1};
  return "fake-" + std::to_string(next++) + ":9100";
}

// Counts one notification by name, keeping the last int64_t value it carried.
class Events {
 public:
  explicit Events(const char* name) {
    auto& center = platform::NotificationCenter::defaultCenter();
    registration_ =
        platform::ObserverRegistration(center, center.addObserver(name, [this](const platform::Notification& n) {
          if (!n.userInfo.empty()) {
            if (const auto* v = std::any_cast<int64_t>(&n.userInfo.begin()->second)) last_ = *v;
          }
          ++count_;
        }));
  }
  int count() const { return count_; }
  int64_t last() const { return last_; }

 private:
  std::atomic<int> count_{0};
  std::atomic<int64_t> last_{-1};
  platform::ObserverRegistration registration_;
};

// A file beside the running program, which stands for the application's
// resources; it goes with the scope.
class ResourceFile {
 public:
  ResourceFile(const std::string& name, const std::string& content)
      : path_(std::filesystem::read_symlink("/proc/self/exe").parent_path() / name) {
    std::ofstream(path_, std::ios::binary) << content;
  }
  ResourceFile(const std::string& name, const std::vector<uint8_t>& content)
      : ResourceFile(name, std::string(content.begin(), content.end())) {}
  ~ResourceFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  ResourceFile(const ResourceFile&) = delete;
  ResourceFile& operator=(const ResourceFile&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Records every "DataEvent": its device id object and its bytes under `key`.
class DataEvents {
 public:
  struct Event {
    int64_t deviceId;
    std::vector<uint8_t> bytes;
    std::string key;
  };
  explicit DataEvents(std::function<void(const platform::Notification&)> extra = {}) {
    auto& center = platform::NotificationCenter::defaultCenter();
    registration_ = platform::ObserverRegistration(
        center, center.addObserver("DataEvent", [this, extra](const platform::Notification& n) {
          Event event{-999, {}, {}};
          if (const auto* id = n.objectAs<int64_t>()) event.deviceId = *id;
          if (!n.userInfo.empty()) {
            event.key = n.userInfo.begin()->first;
            if (const auto* bytes = std::any_cast<std::vector<uint8_t>>(&n.userInfo.begin()->second))
              event.bytes = *bytes;
          }
          {
            std::lock_guard lock(mutex_);
            events_.push_back(event);
          }
          if (extra) extra(n);
        }));
  }
  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  size_t count() { return events().size(); }

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
  platform::ObserverRegistration registration_;
};

}  // namespace tarn::test
