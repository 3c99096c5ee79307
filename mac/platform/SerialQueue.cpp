#include "SerialQueue.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>

namespace tarn::platform {

void nameThisThread(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

namespace {

// Runs the first task with the lock released. A task's exception is dropped:
// an asynchronous task has nobody to report to.
void runFirst(std::deque<std::function<void()>>& tasks, std::unique_lock<std::mutex>& lock) {
  auto task = std::move(tasks.front());
  tasks.pop_front();
  lock.unlock();
  try {
    task();
  } catch (...) {
  }
  task = nullptr;  // its captures go before the lock is taken again
  lock.lock();
}

}  // namespace

struct SerialQueue::State {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> tasks;
  bool stopping = false;
  bool started = false;
  bool draining = false;  // a sync caller runs the queue: no thread could start
  std::thread thread;
  std::thread::id threadId;

  static void run(std::shared_ptr<State> state, std::string label) {
    nameThisThread(label);
    std::unique_lock lock(state->mutex);
    for (;;) {
      state->cv.wait(lock, [&] { return state->stopping || !state->tasks.empty(); });
      if (state->tasks.empty()) return;  // stopping and drained
      runFirst(state->tasks, lock);
    }
  }
};

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), state_(std::make_shared<State>()) {}

SerialQueue::~SerialQueue() {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->cv.notify_all();
  if (!state_->started) {
    lock.unlock();
    drainWithoutThread();
    return;
  }
  lock.unlock();
  if (isCurrent()) {
    state_->thread.detach();  // the thread holds the state and ends after this task
  } else {
    state_->thread.join();
  }
}

void SerialQueue::async(std::function<void()> task) {
  std::lock_guard lock(state_->mutex);
  state_->tasks.push_back(std::move(task));
  if (!state_->started && !state_->draining) {
    try {
      state_->thread = std::thread(&State::run, state_, label_);
      state_->started = true;
      state_->threadId = state_->thread.get_id();
    } catch (const std::system_error&) {
      // No thread (the process is at its thread limit): the task waits for
      // a later start, or for a sync call, which runs the queue itself.
    }
  }
  state_->cv.notify_one();
}

// Without a thread of its own the queue has no other runner, so the calling
// thread runs what waits, in order, as the queue's thread would.
void SerialQueue::drainWithoutThread() {
  auto state = state_;  // a task may destroy the queue
  std::unique_lock lock(state->mutex);
  if (state->started || state->draining) return;
  state->draining = true;
  state->threadId = std::this_thread::get_id();
  while (!state->tasks.empty()) {
    runFirst(state->tasks, lock);
  }
  state->draining = false;
  state->threadId = {};
}

void SerialQueue::sync(const std::function<void()>& task) {
  if (isCurrent()) {
    task();
    return;
  }
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::exception_ptr error;
  async([&] {
    try {
      task();
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(mutex);
    finished = true;
    done.notify_one();
  });
  drainWithoutThread();
  std::unique_lock lock(mutex);
  done.wait(lock, [&] { return finished; });
  if (error) std::rethrow_exception(error);
}

bool SerialQueue::isCurrent() const {
  std::lock_guard lock(state_->mutex);
  return (state_->started || state_->draining) && state_->threadId == std::this_thread::get_id();
}

namespace {

// The process-wide concurrent pool: it lives until the process ends, as the
// platform's global queues do, so it is never torn down.
class ConcurrentPool {
 public:
  void submit(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    // Grow while the waiting tasks outnumber the idle workers, so a blocking
    // task cannot starve the rest. Counting idle workers alone is not enough:
    // one woken for an earlier task still counts as idle until it runs.
    if (tasks_.size() > static_cast<size_t>(idle_) && workers_ < kMaxWorkers) {
      try {
        std::thread(&ConcurrentPool::work, this).detach();
        ++workers_;
      } catch (const std::system_error&) {
        // At the thread limit: the task waits for a worker that runs or starts later.
      }
    }
    cv_.notify_one();
  }

 private:
  static constexpr int kMaxWorkers = 64;

  void work() {
    nameThisThread("tarn-global");
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      cv_.wait(lock, [&] { return !tasks_.empty(); });
      --idle_;
      runFirst(tasks_, lock);
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  int workers_ = 0;
  int idle_ = 0;
};

}  // namespace

void dispatchConcurrent(std::function<void()> task) {
  static ConcurrentPool* pool = new ConcurrentPool();
  pool->submit(std::move(task));
}

}  // namespace tarn::platform
