#pragma once
// Work queues in place of dispatch queues: a serial queue is one named thread
// running its tasks in order; the global concurrent queue is a process-wide
// pool of workers.

#include <functional>
#include <memory>
#include <string>
#include <thread>

#pragma GCC visibility push(default)

namespace tarn::platform {

class SerialQueue {
 public:
  // The label names the thread (the first 15 bytes, as Linux keeps them).
  explicit SerialQueue(std::string label);
  // Runs the tasks already queued, then ends the thread. Destroying the queue
  // from one of its own tasks lets the thread finish on its own instead.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // Queues the task and returns without waiting for it; a task's exception is
  // dropped. When no thread can start (the process is at its thread limit),
  // the caller runs the queue's waiting tasks in order before it returns.
  void async(std::function<void()> task);
  // Runs the task on the queue and waits for it; from the queue's own thread
  // it runs inline, so no caller can deadlock the queue. Rethrows its exception.
  void sync(const std::function<void()>& task);
  // True on the queue's own thread.
  bool isCurrent() const;
  const std::string& label() const { return label_; }

 private:
  void drainWithoutThread();
  struct State;
  std::string label_;
  std::shared_ptr<State> state_;
};

// Runs the task on the process-wide concurrent pool (default priority).
void dispatchConcurrent(std::function<void()> task);

// Sets the calling thread's name (cut to what the system keeps).
void nameThisThread(const std::string& name);

}  // namespace tarn::platform

#pragma GCC visibility pop
