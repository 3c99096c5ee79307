#include "SerialQueue.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>

namespace tarn::platform {

void nameThisThread(const std::string& name) { pthread_setname_np(pthread_self(), name.substr(0, 15).c_str()); }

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

// A queue or pool thread that has had nothing to do for this long ends; the
// next task starts another. An idle device then holds no thread for its queues.
constexpr std::chrono::milliseconds kIdleThreadLinger{500};

}  // namespace

struct SerialQueue::State {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> tasks;
  bool stopping = false;
  bool started = false;   // a thread runs the queue
  bool draining = false;  // a sync caller runs the queue: no thread could start
  std::thread thread;     // detached by itself when it ends idle
  std::thread::id threadId;

  static void run(std::shared_ptr<State> state, std::string label) {
    nameThisThread(label);
    std::unique_lock lock(state->mutex);
    for (;;) {
      const bool woken =
          state->cv.wait_for(lock, kIdleThreadLinger, [&] { return state->stopping || !state->tasks.empty(); });
      if (state->tasks.empty()) {
        // Idle: give the thread back. It leaves detached, so that a queue
        // that lives as long as the process leaves no finished thread
        // unjoined; it holds only the shared state from here on.
        if (!woken) {
          state->started = false;
          state->thread.detach();
        }
        return;  // or stopping and drained: the destructor joins
      }
      runFirst(state->tasks, lock);
    }
  }

  // With the mutex held.
  bool start(const std::shared_ptr<State>& self, const std::string& label) {
    try {
      thread = std::thread(&State::run, self, label);
    } catch (const std::system_error&) {
      // No thread (the process is at its thread limit): the caller runs the
      // queue itself.
      return false;
    }
    started = true;
    threadId = thread.get_id();
    return true;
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
  bool noThread = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->tasks.push_back(std::move(task));
    if (!state_->started && !state_->draining) noThread = !state_->start(state_, label_);
    state_->cv.notify_one();
  }
  // At the thread limit no thread will come for this task later either (the
  // queue's last one has ended idle): the caller runs what waits, as a sync
  // call does, rather than leave an event or an answer queued for good.
  if (noThread) drainWithoutThread();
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
  // Without a thread, async has run it here already.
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
      const bool woken = cv_.wait_for(lock, kIdleThreadLinger, [&] { return !tasks_.empty(); });
      --idle_;
      if (!woken) {
        --workers_;  // idle: the next burst starts workers again
        return;
      }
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
