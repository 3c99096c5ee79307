// Nested delivery: a request made inside a receiver reads the link itself
// and hands on what other libraries may hear meanwhile.
#include "DeviceNode.h"
#include "Port.h"
#include "PortParts.h"

#include <cerrno>
#include <poll.h>

namespace kvl {

bool Port::pump(int waitMs) {
  std::shared_ptr<Link> link;
  {
    std::lock_guard lock(mu_);
    link = link_;
  }
  if (!link || link->reader.load() != std::this_thread::get_id()) {
    return false;
  }
  if (link->stop.load() || link->lostInPump) {
    return false;
  }
  pollfd fds[2] = {{link->fd, POLLIN, 0}, {link->wakeFd.get(), POLLIN, 0}};
  const int n = ::poll(fds, 2, std::max(waitMs, 0));
  if (n < 0) {
    return errno == EINTR;
  }
  if (fds[1].revents != 0) {
    return false;  // asked to stop: the read loop ends once the receiver returns
  }
  if (fds[0].revents != 0) {
    uint8_t chunk[16 * 1024];
    const ssize_t got = link->transport->read(link->fd, chunk, sizeof chunk);
    if (got <= 0 && !(got < 0 && (errno == EINTR || errno == EAGAIN))) {
      // The read loop reports the end once the receiver returns.
      link->lostInPump = true;
      link->powerDownOwed = markLost(*link);
      return false;
    }
    if (got > 0) {
      std::vector<Event> events;
      readChunk(*link, chunk, static_cast<size_t>(got), events);
    }
  }
  deliverNested(*link);
  return true;
}

std::vector<const void*> Port::modulesOf(const Event& event) {
  std::vector<const void*> receivers;
  {
    std::lock_guard lock(mu_);
    auto add = [&](const auto& fns) {
      for (auto fn : fns) {
        receivers.push_back(reinterpret_cast<const void*>(fn));
      }
    };
    const Slot* slot = event.id >= 0 ? slots_[static_cast<size_t>(event.id)].get() : nullptr;
    switch (event.kind) {
      case Kind::Data:
        if (slot) {
          add(slot->data.all());
        }
        break;
      case Kind::PnP:
        if (event.only != nullptr) {
          add(std::vector<KvlPnPReceiver>{event.only});
        }
        break;
      case Kind::Alarm:
        if (event.id >= 0) {
          if (slot) {
            add(slot->alarm.all());
          }
        } else {
          for (const auto& s : slots_) {
            if (s) {
              add(s->alarm.all());
            }
          }
        }
        break;
      case Kind::Power: break;
    }
  }
  for (auto& fn : receivers) {
    fn = moduleOf(fn);
  }
  return receivers;
}

void Port::deliverNested(Link& link) {
  // A request made inside a receiver reads the link while it waits. What it
  // reads meanwhile is delivered now only to a library (the module of the
  // receiver) that none of this thread's running receivers belongs to and
  // that has no earlier event still waiting: each library hears its events
  // in the order they came and is never entered twice on this thread. The
  // rest waits for the running receiver to return. So a library opened from
  // another library's callback hears its presence reports at once.
  // The events held back stay held while the same receivers run, so each
  // is looked at once, not at every read: the cost stays linear.
  const auto self = std::this_thread::get_id();
  while (!link.stop.load()) {
    std::vector<const void*> running;
    {
      std::lock_guard lock(mu_);
      for (const Active& a : active_) {
        if (a.thread == self) {
          running.push_back(a.receiver);
        }
      }
    }
    for (auto& fn : running) {
      fn = moduleOf(fn);
    }
    if (running != link.scanFor || link.scanned > link.pending.size()) {
      link.scanFor = running;
      link.held = running;
      link.scanned = 0;
    }
    bool delivered = false;
    while (link.scanned < link.pending.size()) {
      const std::vector<const void*> modules = modulesOf(link.pending[link.scanned]);
      const bool free = std::none_of(modules.begin(), modules.end(), [&](const void* m) {
        return std::find(link.held.begin(), link.held.end(), m) != link.held.end();
      });
      if (free) {
        // The receiver may read the link itself and change the queue.
        dispatch(takePending(link, link.scanned));
        delivered = true;
        break;
      }
      for (const void* m : modules) {
        if (std::find(link.held.begin(), link.held.end(), m) == link.held.end()) {
          link.held.push_back(m);
        }
      }
      ++link.scanned;
    }
    if (!delivered) {
      return;
    }
  }
}

}  // namespace kvl
