// The read thread: reads the link, cuts hub frames and files each payload
// with its id, and notices the link's end.
#include "Port.h"
#include "PortParts.h"

#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <pthread.h>
#include <syslog.h>

namespace kvl {

namespace {
constexpr uint8_t kWritingAlarm = 0x7E;
constexpr uint8_t kSystemAlarm = 0x7F;
constexpr uint8_t kPresenceId = 255;

// Set once by each read thread for its whole life.
thread_local int32_t t_readThreadPort = 0;
}  // namespace

int32_t readThreadPort() { return t_readThreadPort; }

void Port::readLoop(std::shared_ptr<Link> link, DoneFlag done, std::vector<int32_t> powerUp,
                    std::vector<uint8_t> chunk) {
  char name[16];
  std::snprintf(name, sizeof name, "kvlrd-%u", static_cast<unsigned>(handle_) % 1000000000u);
  pthread_setname_np(pthread_self(), name);
  t_readThreadPort = handle_;
  link->reader.store(std::this_thread::get_id());

  deliverPower(1, powerUp, *link);
  std::vector<Event> events;
  bool lost = false;
  while (!link->stop.load()) {
    if (link->lostInPump) {
      lost = true;
      break;
    }
    pollfd fds[2] = {{link->fd, POLLIN, 0}, {link->wakeFd.get(), POLLIN, 0}};
    const int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      lost = true;
      break;
    }
    if (fds[1].revents != 0) {
      break;  // asked to stop
    }
    if (fds[0].revents == 0) {
      continue;
    }
    // Set before the read empties the descriptor: whoever finds it empty and
    // this clear knows that what was there is filed.
    link->reading.store(true);
    const ssize_t got = link->transport->read(link->fd, chunk.data(), chunk.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
      link->reading.store(false);
      continue;
    }
    if (got <= 0) {
      link->reading.store(false);
      lost = true;
      break;
    }
    events.clear();
    readChunk(*link, chunk.data(), static_cast<size_t>(got), events);
    link->reading.store(false);
    while (!link->pending.empty() && !link->stop.load()) {
      const Event event = takePending(*link, 0);
      try {
        dispatch(event);
      } catch (const std::bad_alloc&) {
        std::lock_guard lock(mu_);
        unheldLocked(event.from, event.bytes.size());
      }
    }
  }
  while (!link->pending.empty()) {
    takePending(*link, link->pending.size() - 1);
  }
  // The end found inside a receiver was judged then: "down" is owed even if
  // the link has been retired since, unless that receiver already opened a
  // new link (its "up" may have been heard; a late "down" would undo it).
  auto noNewerLink = [&] {
    std::lock_guard lock(mu_);
    return link_ == nullptr || link_ == link;
  };
  bool current = false;
  if (link->lostInPump) {
    current = link->powerDownOwed && noNewerLink();
  } else {
    current = lost && !link->stop.load() && markLost(*link);
  }
  if (current) {
    std::vector<int32_t> all(256);
    for (int32_t i = 0; i < 256; ++i) {
      all[static_cast<size_t>(i)] = i;
    }
    deliverPower(0, all, *link);
  }
  link.reset();
  done->store(true);
}

void Port::readChunk(Link& link, const uint8_t* data, size_t length, std::vector<Event>& events) {
  // What cannot get its memory is dropped and counted where it is met; this
  // is the last guard, so that the read thread goes on whatever is short.
  // The stamp is when the bytes were seen: a reader or receiver that runs
  // late judges the device's timing by it, not by its own clock.
  const int64_t taken = tarn::platform::steadyMs();
  try {
    onBytes(link, data, length, taken, events);
    queue(link, events);
  } catch (const std::bad_alloc&) {
  }
}

bool Port::markLost(const Link& link) {
  bool current = false;
  {
    std::lock_guard lock(mu_);
    current = link_.get() == &link;
    if (current) {
      powered_.store(false);
      lostSinceLink_ = true;
    }
  }
  dataCv_.notify_all();
  return current;
}

void Port::onBytes(const Link& link, const uint8_t* data, size_t length, int64_t taken, std::vector<Event>& events) {
  {
    std::lock_guard lock(mu_);
    if (link_.get() != &link) {
      return;  // a read that finished after its link was closed
    }
    filingMs_ = taken;
    if (mode_ == 0) {
      fileOrDropLocked(0, length, events, [&] { fileDataLocked(0, data, length, events); });
    } else {
      const uint64_t unheld = cutter_.lostBytes();
      cutter_.feed(data, length, [&](uint8_t id, const uint8_t* payload, size_t size) {
        fileOrDropLocked(id, size, events, [&] { routeFrameLocked(id, payload, size, events); });
      });
      const bool unholding = cutter_.lostBytes() != unheld;
      if (unholding && !cutterUnholding_) {
        syslog(LOG_WARNING, "kvlport: port %d: out of memory, %llu bytes of a hub frame dropped", handle_,
               static_cast<unsigned long long>(cutter_.lostBytes() - unheld));
      }
      cutterUnholding_ = unholding;
    }
  }
  dataCv_.notify_all();
}

template <class File>
void Port::fileOrDropLocked(int32_t id, size_t length, std::vector<Event>& events, File file) {
  const size_t before = events.size();
  try {
    file();
    if (Slot* slot = slots_[static_cast<size_t>(id)].get()) slot->counters.unholding = false;
  } catch (const std::bad_alloc&) {
    events.erase(events.begin() + static_cast<std::ptrdiff_t>(before), events.end());
    unheldLocked(id, length);
  }
}

void Port::unheldLocked(int32_t id, size_t length) {
  Slot* slot = slots_[static_cast<size_t>(id)].get();
  if (slot == nullptr) {
    return;  // nobody to count it for
  }
  slot->counters.unheldBytes += length;
  slot->counters.unheldPayloads += 1;
  if (!slot->counters.unholding) {
    slot->counters.unholding = true;
    syslog(LOG_WARNING, "kvlport: port %d id %d: out of memory, dropping %zu bytes", handle_, id, length);
  }
}

void Port::routeFrameLocked(uint8_t id, const uint8_t* payload, size_t length, std::vector<Event>& events) {
  if (id == kPresenceId) {
    // Presence reports only mean something while someone asked for them.
    if (!pnpUsers_.empty()) {
      events.push_back({Kind::PnP, -1, 0, 0, 0, std::vector<uint8_t>(payload, payload + length), nullptr, id});
    }
    return;
  }
  if (id == 0 && length >= 3 && payload[0] == kWritingAlarm) {
    events.push_back({Kind::Alarm, payload[1], kWritingAlarm, payload[1], payload[2], {}, nullptr, 0});
    return;
  }
  if (id == 0 && length >= 3 && payload[0] == kSystemAlarm) {
    events.push_back({Kind::Alarm, -1, kSystemAlarm, payload[1], payload[2], {}, nullptr, 0});
    return;
  }
  fileDataLocked(id, payload, length, events);
}

void Port::fileDataLocked(int32_t id, const uint8_t* data, size_t length, std::vector<Event>& events) {
  if (length == 0) {
    return;
  }
  Slot& slot = slotLocked(id);
  int64_t offset = -1;
  if (slot.size() + length <= kBufferCap) {
    slot.file(data, length, filingMs_);
    offset = filed_[static_cast<size_t>(id)];
    filed_[static_cast<size_t>(id)] += static_cast<int64_t>(length);
    slot.counters.overflowing = false;
  } else {
    slot.counters.droppedBytes += length;
    slot.counters.droppedPayloads += 1;
    if (!slot.counters.overflowing) {
      // The library prints nothing; the system log is where a full buffer shows.
      slot.counters.overflowing = true;
      syslog(LOG_WARNING, "kvlport: port %d id %d: read buffer full (%zu bytes unread), dropping %zu bytes", handle_,
             id, slot.size(), length);
    }
  }
  if (!slot.data.empty()) {
    events.push_back(
        {Kind::Data, id, 0, 0, 0, std::vector<uint8_t>(data, data + length), nullptr, id, offset, filingMs_});
  }
}

}  // namespace kvl
