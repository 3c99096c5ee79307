#include "tarn/core/ExportLock.h"

#include "ReadThread.h"

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

namespace {

// The export lock this thread holds innermost, and the application callbacks
// waiting for it to hold none.
thread_local ExportLock* t_held = nullptr;
// A plain pointer, made when a call is deferred and freed once they ran: a
// thread-local with a destructor would tie the thread's exit to this
// library's code, also after an unload whose teardown took an export lock.
thread_local std::vector<std::function<void()>>* t_deferred = nullptr;

std::atomic<bool> g_unloading{false};

// Every controller library of the process shares the port library's read
// threads, so a read thread of any port counts.
bool onPortReadThread() { return readThreadPort() != 0; }

void runDeferred() {
  while (t_deferred != nullptr) {
    const std::unique_ptr<std::vector<std::function<void()>>> due(std::exchange(t_deferred, nullptr));
    for (const auto& call : *due) call();
  }
}

}  // namespace

bool ExportLock::lock(bool closing) {
  const auto self = std::this_thread::get_id();
  std::unique_lock guard(mutex_);
  if (depth_ > 0 && owner_ == self) {
    ++depth_;
    return true;
  }
  if (depth_ > 0) {
    const bool readThread = onPortReadThread();
    // A read thread's close may give up at any moment: it ends nothing.
    const bool endsOpen = closing && !readThread;
    if (endsOpen) ++closesWaiting_;
    changed_.wait(guard, [&] { return depth_ == 0 || (readThread && portWaits_ > 0); });
    if (endsOpen) --closesWaiting_;
    if (depth_ > 0) return false;
  }
  owner_ = self;
  depth_ = 1;
  return true;
}

void ExportLock::unlock() {
  std::lock_guard guard(mutex_);
  if (--depth_ == 0) {
    owner_ = std::thread::id();
    changed_.notify_all();
  }
}

ExportLock::Holder::Holder(ExportLock& lock, bool closing) : lock_(lock), previous_(t_held), held_(lock.lock(closing)) {
  if (held_) t_held = &lock_;
}

ExportLock::Holder::~Holder() {
  if (!held_) return;
  t_held = previous_;
  lock_.unlock();
  if (t_held == nullptr) runDeferred();
}

ExportLock::PortWait::PortWait() : lock_(t_held) {
  if (lock_ == nullptr) return;
  std::lock_guard guard(lock_->mutex_);
  ++lock_->portWaits_;
  lock_->changed_.notify_all();
}

ExportLock::PortWait::~PortWait() {
  if (lock_ == nullptr) return;
  std::lock_guard guard(lock_->mutex_);
  --lock_->portWaits_;
}

ExportLock::EndedByClose::EndedByClose() : lock_(t_held) {
  if (lock_ != nullptr) ++lock_->endedByClose_;
}

ExportLock::EndedByClose::~EndedByClose() {
  if (lock_ != nullptr) --lock_->endedByClose_;
}

bool ExportLock::closeWaiting() {
  return t_held != nullptr && (g_unloading.load() || (t_held->endedByClose_ > 0 && t_held->closesWaiting_.load() > 0));
}

void ExportLock::endWaitsForUnload() { g_unloading.store(true); }

void ExportLock::callUnlocked(std::function<void()> call) {
  if (!call) return;
  if (t_held != nullptr) {
    if (t_deferred == nullptr) t_deferred = new std::vector<std::function<void()>>();
    t_deferred->push_back(std::move(call));
  } else {
    call();
  }
}
