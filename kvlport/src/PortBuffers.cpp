// The per-id read buffers, receivers and counters as callers see them.
#include "Port.h"
#include "PortParts.h"

#include <cstring>
#include <poll.h>

namespace kvl {

// Takes what the id's buffer holds, at most size bytes, and leaves the rest: with 10 unread and a
// size of 4 it returns 4 and 6 stay. Unread bytes are handed out even after the link has gone
// down; 0 means bad arguments or nothing to read by the deadline.
int32_t Port::read(uint8_t* buffer, int32_t size, int32_t timeoutMs, int32_t id, int64_t* ageMs) {
  if (buffer == nullptr || size <= 0 || !validId(id)) {
    return 0;
  }
  // A negative timeout counts as 0: the buffer is looked at without waiting, and the loop below
  // ends before it pumps.
  const int64_t deadline = tarn::platform::steadyMs() + std::max(timeoutMs, 0);
  auto waiting = [&] {
    const auto& slot = slots_[static_cast<size_t>(id)];
    return slot ? slot->size() : size_t(0);
  };
  for (;;) {
    // Asked inside a receiver: no other thread fills the buffers meanwhile.
    {
      // Held for the look only: pump does I/O and files into these same buffers, so mu_ must be
      // free by then.
      std::lock_guard lock(mu_);
      if (waiting() > 0 || !powered_.load()) {
        break;
      }
    }
    const int64_t left = deadline - tarn::platform::steadyMs();
    // Slices of at most 50 ms: with 120 ms left and nothing arriving, about 50, 50 and 20, with
    // buffer and power looked at again in between.
    if (left <= 0 || !pump(static_cast<int>(std::min<int64_t>(left, 50)))) {
      break;
    }
  }
  std::unique_lock lock(mu_);
  waitUntilMs(dataCv_, lock, deadline, [&] { return waiting() > 0 || !powered_.load(); });
  // Looked up after the wait, which lets go of mu_: remove() may have dropped the slot meanwhile.
  auto& slot = slots_[static_cast<size_t>(id)];
  if (!slot || slot->size() == 0) {
    return 0;
  }
  size_t n = std::min(slot->size(), static_cast<size_t>(size));
  if (ageMs != nullptr) {
    int64_t taken = 0;
    n = std::min(n, slot->firstPiece(taken));
    *ageMs = std::max<int64_t>(tarn::platform::steadyMs() - taken, 0);
  }
  std::memcpy(buffer, slot->buffer.data() + slot->head, n);
  slot->take(n);
  return static_cast<int32_t>(n);
}

bool Port::streamOffsets(int32_t id, int64_t& head, int64_t& filed) {
  if (!validId(id)) {
    return false;
  }
  std::lock_guard lock(mu_);
  const auto& slot = slots_[static_cast<size_t>(id)];
  filed = filed_[static_cast<size_t>(id)];
  // With 1000 bytes filed and 300 unread the head is 700; without a slot both offsets are equal.
  head = filed - (slot ? static_cast<int64_t>(slot->size()) : 0);
  return true;
}

int32_t Port::available(int32_t id) {
  if (!validId(id)) {
    return 0;
  }
  // Inside a receiver the read thread is busy with that call, so what the link has is filed here
  // first or the count would lag.
  pump(0);
  std::lock_guard lock(mu_);
  const auto& slot = slots_[static_cast<size_t>(id)];
  return slot ? static_cast<int32_t>(slot->size()) : 0;
}

bool Port::readSettled() {
  // The shared copy keeps the link object alive once mu_ is released, even if a close detaches it
  // meanwhile.
  std::shared_ptr<Link> link;
  {
    std::lock_guard lock(mu_);
    link = link_;
  }
  if (!link || link->reader.load() == std::this_thread::get_id()) {
    return true;
  }
  // Bytes on their way to the descriptor are looked for before it.
  if (link->transport->holdsReceived != nullptr && link->transport->holdsReceived(link->fd)) {
    return false;
  }
  // The descriptor first, then the thread: bytes read after the look are
  // the thread's until it has filed them.
  pollfd fds{link->fd, POLLIN, 0};
  // Looks without blocking; a hang-up or error also sets revents and so counts as not settled.
  if (::poll(&fds, 1, 0) > 0 && fds.revents != 0) {
    return false;
  }
  return !link->reading.load();
}

// Leaves filed_ alone, so the head streamOffsets gives moves up to the filed offset.
int32_t Port::clear(int32_t id) {
  if (!validId(id)) {
    return 0;
  }
  std::lock_guard lock(mu_);
  const auto& slot = slots_[static_cast<size_t>(id)];
  if (!slot) {
    return 0;
  }
  const auto n = static_cast<int32_t>(slot->size());
  slot->take(slot->size());
  return n;
}

// The list changes before the wait, and dispatch checks it again under mu_ before each call, so a
// removed receiver is not running on another thread once this returns. Calls on the caller's own
// thread are not waited for, so a receiver can replace itself.
template <class Fn>
bool Port::setReceiver(Kind kind, int32_t id, ModuleReceivers<Fn> Slot::*list, Fn receiver, const void* caller) {
  if (!validId(id)) {
    return false;
  }
  std::unique_lock lock(mu_);
  (slotLocked(id).*list).setOrRemove(caller, receiver);
  waitIdleLocked(lock, kind, id);
  return true;
}

bool Port::setDataReceiver(int32_t id, KvlDataReceiver receiver, const void* caller) {
  return setReceiver(Kind::Data, id, &Slot::data, receiver, caller);
}

bool Port::setPowerReceiver(int32_t id, KvlPowerStatusReceiver receiver, const void* caller) {
  return setReceiver(Kind::Power, id, &Slot::power, receiver, caller);
}

bool Port::setAlarmReceiver(int32_t id, KvlAlarmReceiver receiver, const void* caller) {
  return setReceiver(Kind::Alarm, id, &Slot::alarm, receiver, caller);
}

bool Port::setPnP(int32_t mode, KvlPnPReceiver receiver, const void* caller) {
  if (mode != 0 && mode != 1) {
    return false;
  }
  std::unique_lock lock(mu_);
  if (mode == 1) {
    pnpUsers_.set(caller, receiver);
  } else {
    pnpUsers_.remove(caller);
  }
  // Presence calls are marked with id -1 in dispatch, since they belong to no slot.
  waitIdleLocked(lock, Kind::PnP, -1);
  return true;
}

bool Port::pnpMode() {
  std::lock_guard lock(mu_);
  return !pnpUsers_.empty();
}

// The counts live in the slot, so they start over once remove() has dropped it.
IdCounters Port::counters(int32_t id) {
  if (!validId(id)) {
    return {};
  }
  std::lock_guard lock(mu_);
  const auto& slot = slots_[static_cast<size_t>(id)];
  return slot ? slot->counters : IdCounters{};
}

// The tally is not under mu_, so other threads get 0. It includes the fixed charge per event: two
// payloads of 100 bytes count as 328.
size_t Port::queuedBytes(int32_t id) {
  std::shared_ptr<Link> link;
  {
    std::lock_guard lock(mu_);
    link = link_;
  }
  if (!validId(id) || !link || link->reader.load() != std::this_thread::get_id()) return 0;
  return link->queued[static_cast<size_t>(id)];
}

uint64_t Port::junkBytes() {
  std::lock_guard lock(mu_);
  return cutter_.junkBytes();
}

uint64_t Port::unheldFrameBytes() {
  std::lock_guard lock(mu_);
  return cutter_.lostBytes();
}

}  // namespace kvl
