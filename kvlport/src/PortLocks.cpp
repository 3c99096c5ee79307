// The write lock and the per-id exchange lock callers hold across calls.
#include "Port.h"
#include "PortParts.h"

namespace kvl {

bool Port::writeLock(bool take, const void* caller) {
  const auto self = std::this_thread::get_id();
  std::unique_lock lock(wlMu_);
  if (take) {
    if (wlDepth_ > 0 && wlOwner_ == self) {
      ++wlDepth_;
      return true;
    }
    // A library being unloaded does not wait for another's write to end.
    const bool free = waitUntilMs(wlCv_, lock, tarn::platform::steadyMs() + kWriteLockWaitMs,
                                  [&] { return wlDepth_ == 0 || moduleWritesEnded(caller); });
    if (!free || wlDepth_ != 0) {
      return false;
    }
    wlOwner_ = self;
    wlDepth_ = 1;
    return true;
  }
  if (wlDepth_ == 0 || wlOwner_ != self) {
    return false;
  }
  if (--wlDepth_ == 0) {
    wlOwner_ = std::thread::id();
    lock.unlock();
    wlCv_.notify_one();
  }
  return true;
}

bool Port::exchangeLock(bool take, int32_t id, int32_t waitMs) {
  if (!validId(id)) {
    return false;
  }
  const auto self = std::this_thread::get_id();
  auto& owner = exchange_[static_cast<size_t>(id)];
  std::unique_lock lock(exMu_);
  if (take) {
    if (owner.depth > 0 && owner.thread == self) {
      ++owner.depth;
      return true;
    }
    ++owner.waiting;
    const bool free = waitUntilMs(exCv_, lock, tarn::platform::steadyMs() + std::max(waitMs, 0),
                                  [&] { return owner.depth == 0 && (owner.last != self || owner.waiting == 1); });
    --owner.waiting;
    if (!free) {
      // A waiter that gives up may be the one a barging holder waited for.
      lock.unlock();
      exCv_.notify_all();
      return false;
    }
    owner.thread = self;
    owner.last = self;
    owner.depth = 1;
    return true;
  }
  if (owner.depth == 0 || owner.thread != self) {
    return false;
  }
  if (--owner.depth == 0) {
    owner.thread = std::thread::id();
    lock.unlock();
    // Waiters for every id share the variable.
    exCv_.notify_all();
  }
  return true;
}

}  // namespace kvl
