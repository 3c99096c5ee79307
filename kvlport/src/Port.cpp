// The port's life: the link comes up on the first open and goes with the
// last close, a remove or the library's unload.
#include "Port.h"
#include "PortParts.h"

#include "PortTable.h"

#include <limits>
#include <sys/eventfd.h>

namespace kvl {

namespace {
constexpr size_t kReadChunk = 64 * 1024;
}  // namespace

Port::Port(int32_t handle, const Transport* transport, std::string canonical)
    : handle_(handle), transport_(transport), canonical_(std::move(canonical)) {}

Port::~Port() {
  // The table shuts ports down before dropping them; this is the last guard.
  std::thread thread;
  DoneFlag done;
  {
    std::lock_guard life(lifeMu_);
    detachLinkLocked(thread, done);
  }
  if (thread.joinable()) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
}

Port::Slot& Port::slotLocked(int32_t id) {
  auto& slot = slots_[static_cast<size_t>(id)];
  if (!slot) {
    slot = std::make_unique<Slot>();
  }
  return *slot;
}

bool Port::anyOpenLocked() const {
  return std::any_of(slots_.begin(), slots_.end(), [](const auto& slot) { return slot && slot->openCount > 0; });
}

void Port::detachLinkLocked(std::thread& thread, DoneFlag& done) {
  std::shared_ptr<Link> link;
  {
    std::lock_guard lock(mu_);
    link = std::move(link_);
    powered_.store(false);
    cutter_.reset();
  }
  dataCv_.notify_all();
  if (link && link->foreign()) {
    // The read thread lives in the owner only: nothing here to stop or join.
    link->leave();
    PortTable::leaveThread(std::move(reader_));
    readerDone_.reset();
    return;
  }
  if (link) {
    link->stopNow();
  }
  thread = std::move(reader_);
  done = std::move(readerDone_);
}

void Port::joinOrAdopt(std::thread thread, DoneFlag done) {
  if (!thread.joinable()) {
    return;
  }
  if (thread.get_id() == std::this_thread::get_id()) {
    // Closed from inside a receiver: the thread ends after the receiver
    // returns and is joined by the table later.
    PortTable::instance().adopt(std::move(thread), std::move(done));
  } else {
    thread.join();
  }
}

bool Port::setConnectMode(int32_t mode) {
  if (mode != 0 && mode != 1) {
    return false;
  }
  std::lock_guard lock(mu_);
  if (mode_ != mode) {
    mode_ = mode;
    cutter_.reset();
  }
  return true;
}

int32_t Port::open(int32_t id) {
  if (!validId(id)) {
    return 0;
  }
  for (;;) {
    std::unique_lock life(lifeMu_);
    if (retired_.load()) {
      return 0;
    }
    bool dead = false;
    bool up = false;
    {
      std::lock_guard lock(mu_);
      up = link_ != nullptr;
      dead = up && !powered_.load();
    }
    if (dead) {
      // The peer went away: retire that link, then connect anew.
      std::thread thread;
      DoneFlag done;
      detachLinkLocked(thread, done);
      life.unlock();
      joinOrAdopt(std::move(thread), std::move(done));
      continue;
    }
    if (!up) {
      // The read thread's buffer is had before anything opens: without it
      // the open fails, as any open that cannot get what it needs.
      std::vector<uint8_t> chunk;
      try {
        chunk.resize(kReadChunk);
      } catch (const std::bad_alloc&) {
        return 0;
      }
      const int fd = transport_->open(canonical_, kConnectTimeoutMs);
      if (fd < 0) {
        return 0;
      }
      if (!startOwed(fd)) {
        transport_->close(fd);
        return 0;
      }
      const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (wake < 0) {
        transport_->close(fd);
        return 0;
      }
      auto link = std::make_shared<Link>(transport_, fd, wake);
      auto done = std::make_shared<std::atomic<bool>>(false);
      // Told of the link coming up: the power receivers registered now,
      // not those registered after this open returns.
      std::vector<int32_t> told;
      {
        std::lock_guard lock(mu_);
        link_ = link;
        powered_.store(true);
        cutter_.reset();
        for (int32_t i = 0; i < 256; ++i) {
          if (slots_[static_cast<size_t>(i)] && !slots_[static_cast<size_t>(i)]->power.empty()) {
            told.push_back(i);
          }
        }
      }
      try {
        reader_ = std::thread(&Port::readLoop, shared_from_this(), link, done, std::move(told), std::move(chunk));
        readerDone_ = done;
      } catch (const std::exception&) {  // no thread, or no memory for one
        std::thread none;
        DoneFlag noFlag;
        detachLinkLocked(none, noFlag);
        return 0;
      }
    }
    std::lock_guard lock(mu_);
    Slot& slot = slotLocked(id);
    if (slot.openCount < std::numeric_limits<int32_t>::max()) {
      ++slot.openCount;
    }
    return slot.openCount;
  }
}

int32_t Port::close(int32_t id) {
  if (!validId(id)) {
    return 0;
  }
  std::thread thread;
  DoneFlag done;
  int32_t left = 0;
  {
    std::lock_guard life(lifeMu_);
    bool anyOpen = false;
    {
      std::lock_guard lock(mu_);
      auto& slot = slots_[static_cast<size_t>(id)];
      if (slot && slot->openCount > 0) {
        left = --slot->openCount;
      }
      anyOpen = anyOpenLocked();
    }
    if (!anyOpen) {
      detachLinkLocked(thread, done);
    }
  }
  joinOrAdopt(std::move(thread), std::move(done));
  return left;
}

bool Port::remove(int32_t id, const void* caller) {
  if (!validId(id)) {
    return false;
  }
  {
    std::unique_lock lock(mu_);
    auto& slot = slots_[static_cast<size_t>(id)];
    if (!slot) {
      return false;
    }
    slot->data.remove(caller);
    slot->power.remove(caller);
    slot->alarm.remove(caller);
    waitIdleLocked(lock, Kind::Data, id);
    waitIdleLocked(lock, Kind::Power, id);
    waitIdleLocked(lock, Kind::Alarm, id);
    if (!slot->data.empty() || !slot->power.empty() || !slot->alarm.empty()) {
      // Another library still uses the id: its buffer, count and link stay.
      return true;
    }
    slots_[static_cast<size_t>(id)].reset();
  }
  std::thread thread;
  DoneFlag done;
  {
    std::lock_guard life(lifeMu_);
    bool anyOpen = false;
    {
      std::lock_guard lock(mu_);
      anyOpen = anyOpenLocked();
    }
    if (!anyOpen) {
      retired_.store(true);
      detachLinkLocked(thread, done);
    }
  }
  joinOrAdopt(std::move(thread), std::move(done));
  return true;
}

void Port::shutdown() {
  std::thread thread;
  DoneFlag done;
  {
    std::lock_guard life(lifeMu_);
    retired_.store(true);
    detachLinkLocked(thread, done);
  }
  joinOrAdopt(std::move(thread), std::move(done));
}

}  // namespace kvl
