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
#include <system_error>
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
    std::thread thread;
    {
      std::lock_guard lock(state_->mutex);
      state_->stopped = true;
      thread = std::move(state_->thread);
    }
    state_->cv.notify_all();
    if (!thread.joinable()) return;
    // The loop may hold the last reference to its port for a moment.
    if (thread.get_id() == std::this_thread::get_id())
      thread.detach();
    else
      thread.join();
  }
  ReconnectLoop(const ReconnectLoop&) = delete;
  ReconnectLoop& operator=(const ReconnectLoop&) = delete;

  // Starts `body` on its own thread; false when a loop of this owner runs
  // or no thread can start.
  // The body must hold its port weakly.
  bool start(const std::string& threadName, std::function<void(const Pause&)> body) {
    if (state_->running.exchange(true)) return false;
    std::lock_guard startLock(startMutex_);
    std::thread last;
    {
      std::lock_guard lock(state_->mutex);
      last = std::move(state_->thread);
    }
    if (last.joinable()) last.join();  // the last loop has ended
    auto state = state_;
    std::lock_guard lock(state->mutex);
    auto loop = [state, threadName, body = std::move(body)] {
      platform::nameThisThread(threadName);
      body([state](double seconds) {
        std::unique_lock lock(state->mutex);
        return !platform::waitUntil(state->cv, lock, platform::deadlineAfter(seconds), [&] { return state->stopped; });
      });
      // An ended loop leaves no thread behind for its owner to join: a port
      // that lives until the process ends (kept for reuse) holds none.
      std::lock_guard lock(state->mutex);
      if (state->thread.joinable() && state->thread.get_id() == std::this_thread::get_id()) state->thread.detach();
      state->running = false;
    };
    try {
      state->thread = std::thread(std::move(loop));
    } catch (const std::system_error&) {
      // No thread (the process is at its thread limit): no loop runs, and a
      // later start tries again.
      state->running = false;
      return false;
    }
    return true;
  }

  bool running() const { return state_->running; }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool stopped = false;
    std::atomic<bool> running{false};
    std::thread thread;  // under mutex; detached by the loop itself once it ends
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::mutex startMutex_;
};

}  // namespace tarn::comm
