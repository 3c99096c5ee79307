/*
 * Wraps callables so that one owner can refuse, serialise and wait for their runs. wrap() returns
 * a function that shares the state and so may outlive the scope; a call checks closed, lists its
 * thread, runs the task unlocked and then leaves. close() refuses new runs and blocks until no
 * other thread has one under way.
 */
#include "TaskScope.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tarn::platform {

struct TaskScope::Run::State {
  std::mutex mutex;
  std::condition_variable cv;
  bool closed = false;
  bool exclusiveBusy = false;
  std::vector<std::thread::id> running;  // one entry per running task

  // Whether a task runs on a thread other than the caller's.
  bool othersRunning() const {
    const auto self = std::this_thread::get_id();
    return std::any_of(running.begin(), running.end(), [&](std::thread::id id) { return id != self; });
  }

  void leave(std::unique_lock<std::mutex>& lock, bool exclusive) {
    if (exclusive) exclusiveBusy = false;
    // Removes one entry only: a wrapped task that calls another on the same thread is listed
    // twice.
    running.erase(std::find(running.begin(), running.end(), std::this_thread::get_id()));
    cv.notify_all();
    lock.unlock();
  }
};

bool TaskScope::Run::closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

TaskScope::TaskScope() : state_(std::make_shared<Run::State>()) {}

TaskScope::~TaskScope() { close(); }

std::function<void()> TaskScope::wrap(std::function<void(const Run&)> task, bool exclusive) {
  return [state = state_, task = std::move(task), exclusive] {
    std::unique_lock lock(state->mutex);
    if (state->closed) return;
    state->running.push_back(std::this_thread::get_id());
    if (exclusive) {
      // This run is already listed, so close() waits for it too; closing wakes it and it leaves
      // without running.
      state->cv.wait(lock, [&] { return !state->exclusiveBusy || state->closed; });
      if (state->closed) {
        // False, since this run never took exclusiveBusy and must not clear another's.
        state->leave(lock, false);
        return;
      }
      state->exclusiveBusy = true;
    }
    lock.unlock();
    const Run run(state);
    try {
      task(run);
    } catch (...) {
      lock.lock();
      state->leave(lock, exclusive);
      throw;
    }
    lock.lock();
    state->leave(lock, exclusive);
  };
}

std::function<void()> TaskScope::wrap(std::function<void()> task) {
  return wrap([task = std::move(task)](const Run&) { task(); });
}

void TaskScope::close() {
  std::unique_lock lock(state_->mutex);
  state_->closed = true;
  state_->cv.notify_all();
  state_->cv.wait(lock, [&] { return !state_->othersRunning(); });
}

}  // namespace tarn::platform
