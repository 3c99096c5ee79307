#pragma once
// Ties the tasks an object sends to a pool or a queue to the object's
// lifetime. The object holds a TaskScope as a member and closes it first
// thing in its destructor; close() waits for every task of the scope that
// runs, and a task that had not begun by then does nothing.
//
// An application may destroy the object from inside a callback that one of
// its tasks makes (a completion event). close() then does not wait for the
// task on its own thread; that task sees closed() once the callback returns
// and must touch nothing of the object after it. The task itself keeps only
// the scope's shared state, never the object.

#include <functional>
#include <memory>

#pragma GCC visibility push(default)

namespace tarn::platform {

class TaskScope {
 public:
  // What a task of the scope is given while it runs.
  class Run {
   public:
    // True once the owner's destructor has begun: on another thread it is
    // waiting for this task, on this one the owner may already be gone.
    bool closed() const;

   private:
    friend class TaskScope;
    struct State;
    explicit Run(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  TaskScope();
  ~TaskScope();  // closes
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;

  // Wraps a task for a pool or a queue. An exclusive task runs only while no
  // other exclusive task of the scope runs (in no set order); one that waits
  // for its turn when the scope closes leaves without running.
  std::function<void()> wrap(std::function<void(const Run&)> task, bool exclusive = false);
  std::function<void()> wrap(std::function<void()> task);

  // Stops tasks that have not begun and waits for those running on other
  // threads. Safe to call more than once.
  void close();

 private:
  std::shared_ptr<Run::State> state_;
};

}  // namespace tarn::platform

#pragma GCC visibility pop
