#pragma once
// The background loop a port runs to get its device back after a loss: one
// named thread per port, so that it never holds a queue that other ports
// share, with pauses on the platform clock that the port's end cuts short.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Clock.h"
#include "SerialQueue.h"

namespace tarn::comm {

class ReconnectLoop {
 public:
  // Waits `seconds`; false when the loop's owner is going away.
  using Pause = std::function<bool(double seconds)>;

  ReconnectLoop() = default;
  ~ReconnectLoop() {
    {
      std::lock_guard lock(state_->mutex);
      state_->stopped = true;
    }
    state_->cv.notify_all();
    std::lock_guard lock(threadMutex_);
    if (!thread_.joinable()) return;
    // The loop may hold the last reference to its port for a moment.
    if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
    else thread_.join();
  }
  ReconnectLoop(const ReconnectLoop&) = delete;
  ReconnectLoop& operator=(const ReconnectLoop&) = delete;

  // Starts `body` on its own thread; false when a loop of this owner runs.
  // The body must hold its port weakly.
  bool start(const std::string& threadName, std::function<void(const Pause&)> body) {
    if (state_->running.exchange(true)) return false;
    std::lock_guard lock(threadMutex_);
    if (thread_.joinable()) thread_.join();  // the last loop has ended
    auto state = state_;
    thread_ = std::thread([state, threadName, body = std::move(body)] {
      platform::nameThisThread(threadName);
      body([state](double seconds) {
        std::unique_lock lock(state->mutex);
        return !platform::waitUntil(state->cv, lock, platform::deadlineAfter(seconds), [&] { return state->stopped; });
      });
      state->running = false;
    });
    return true;
  }

  bool running() const { return state_->running; }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool stopped = false;
    std::atomic<bool> running{false};
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::mutex threadMutex_;
  std::thread thread_;
};

}  // namespace tarn::comm
