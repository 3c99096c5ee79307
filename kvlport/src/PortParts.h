// What the files of the port share: the link and the per-id slot behind the
// class's private names, and the waits they all use.
#pragma once

#include "Port.h"
#include "tarn/platform/clock.h"
#include "tarn/platform/clockwait.h"
#include "tarn/platform/uniquefd.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <unistd.h>

namespace kvl {

inline bool validId(int32_t id) { return id >= 0 && id <= 255; }

using tarn::platform::waitUntilMs;

struct Port::Link {
  Link(const Transport* t, int f, int w) : transport(t), fd(f), wakeFd(w) {}
  ~Link() {
    if (!left) {
      transport->close(fd);  // before the wake descriptor goes (a member)
    }
  }
  void stopNow() {
    stop.store(true);
    endNow();
  }
  // Wakes the read loop and ends the link for the far end.
  void endNow() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd.get(), &one, sizeof one);
    transport->shutdown(fd);
  }
  // A forked child's copy of the link: the socket, the device and the wake
  // descriptor are shared with the process that opened it, so a shutdown, a
  // wake or the transport's close (which may talk to the device) would end
  // the owner's link. Only this process's descriptors are closed.
  bool foreign() const { return owner != ::getpid(); }
  void leave() {
    left = true;
    ::close(fd);
    wakeFd.reset();
  }
  const Transport* transport;
  const int fd;
  tarn::platform::UniqueFd wakeFd;
  const pid_t owner = ::getpid();
  bool left = false;
  std::atomic<bool> stop{false};
  // The read thread's own: events read but not yet delivered, in order (the
  // rest of one read's events, and what a request made inside a receiver
  // read meanwhile), and the end of the link found by such a request.
  std::atomic<std::thread::id> reader{};
  std::deque<Event> pending;
  // Each frame id's share of pending (payload bytes plus kEventCharge per
  // event), held within kBufferCap as the id's read buffer is.
  std::array<size_t, 256> queued{};
  std::array<bool, 256> refusing{};  // in a run of refused events
  // deliverNested's place in pending: the first `scanned` events are held
  // back while the receivers of the modules `scanFor` run on this thread;
  // `held` is those modules and the ones of the held events.
  std::vector<const void*> scanFor;
  std::vector<const void*> held;
  size_t scanned = 0;
  bool lostInPump = false;
  // The read thread woke for bytes and has not filed them yet.
  std::atomic<bool> reading{false};
  // Set with lostInPump when this was the port's link at that moment: its
  // power 0 is owed even if the link is retired before the read loop ends.
  bool powerDownOwed = false;
  // The frames written so far (hub mode, with the port's send turn).
  OutgoingFrames sent;
};

constexpr size_t kPieceCap = 4096;

struct Port::Slot {
  int32_t openCount = 0;
  std::vector<uint8_t> buffer;
  size_t head = 0;  // first unread byte of buffer
  ModuleReceivers<KvlDataReceiver> data;
  ModuleReceivers<KvlPowerStatusReceiver> power;
  ModuleReceivers<KvlAlarmReceiver> alarm;
  IdCounters counters;

  // When the read thread took in the unread bytes: one piece per read it
  // filed (in order, from the first unread byte), so that a late reader
  // judges the device's timing by when its bytes came, not by its own clock.
  struct Piece {
    size_t bytes;
    int64_t takenMs;
  };
  std::deque<Piece> pieces;

  size_t size() const { return buffer.size() - head; }
  // Appends a payload taken in at `takenMs`; on bad_alloc nothing changed.
  void file(const uint8_t* data, size_t length, int64_t takenMs) {
    // Past the cap, bytes join the last piece: the count stays bounded
    // however many small reads wait unread.
    const bool joins = !pieces.empty() && (pieces.back().takenMs == takenMs || pieces.size() >= kPieceCap);
    if (!joins) pieces.push_back({0, takenMs});
    try {
      buffer.insert(buffer.end(), data, data + length);
    } catch (...) {
      if (!joins) pieces.pop_back();
      throw;
    }
    pieces.back().bytes += length;
  }
  // The unread bytes of the first piece, and when they were taken in.
  size_t firstPiece(int64_t& takenMs) const {
    if (pieces.empty()) {
      takenMs = tarn::platform::steadyMs();
      return size();
    }
    takenMs = pieces.front().takenMs;
    return pieces.front().bytes;
  }
  void take(size_t n) {
    head += n;
    for (size_t left = n; left > 0 && !pieces.empty();) {
      const size_t k = std::min(left, pieces.front().bytes);
      pieces.front().bytes -= k;
      left -= k;
      if (pieces.front().bytes == 0) pieces.pop_front();
    }
    if (head == buffer.size()) {
      buffer.clear();
      pieces.clear();
      head = 0;
    } else if (head > 4096 && head * 2 > buffer.size()) {
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(head));
      head = 0;
    }
  }
};

}  // namespace kvl
