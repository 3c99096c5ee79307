// Writing: one write on the wire at a time, and the rest a cut write owes.
#include "Port.h"
#include "PortParts.h"

#include "DeviceNode.h"

#include <utility>

namespace kvl {

// One write's waits: the send time-out from each call of the transport, and
// the module that made it (see endModuleWrites).
class Port::Writing {
 public:
  explicit Writing(const void* caller) : caller_(caller) {}
  WriteWait wait() const { return {tarn::platform::steadyMs() + kSendTimeoutMs, caller_}; }

 private:
  const void* caller_;
};

// The port's one turn on the wire. A library being unloaded does not wait
// behind another library's write stuck on the link: the wait looks at
// endModuleWrites after each slice and gives up.
class Port::SendTurn {
 public:
  SendTurn(Port& port, const void* caller) : port_(port) {
    std::unique_lock lock(port_.sendMu_);
    while (port_.sending_) {
      if (moduleWritesEnded(caller)) {
        return;
      }
      port_.sendCv_.wait_for(lock, std::chrono::milliseconds(kSocketSliceMs));
    }
    port_.sending_ = true;
    held_ = true;
  }
  ~SendTurn() {
    if (!held_) {
      return;
    }
    {
      std::lock_guard lock(port_.sendMu_);
      port_.sending_ = false;
    }
    port_.sendCv_.notify_one();
  }
  SendTurn(const SendTurn&) = delete;
  SendTurn& operator=(const SendTurn&) = delete;
  explicit operator bool() const { return held_; }

 private:
  Port& port_;
  bool held_ = false;
};

size_t Port::sendAll(int fd, const uint8_t* data, size_t size, const Writing& writing, const Link* link) {
  size_t done = 0;
  while (done < size && !(link != nullptr && link->stop.load())) {
    // Each call waits at most the send time-out for room; bytes the link
    // takes start the wait again, a signal does not.
    const ssize_t n = transport_->write(fd, data + done, size - done, writing.wait());
    if (n <= 0) {
      break;  // time-out, ended, or the link failed: report what went out
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

int32_t Port::write(const uint8_t* data, int32_t length, const void* caller) {
  if (data == nullptr || length <= 0) {
    return 0;
  }
  std::shared_ptr<Link> link;
  bool hub = false;
  {
    std::lock_guard lock(mu_);
    if (!powered_.load()) {
      return 0;
    }
    link = link_;
    hub = mode_ == 1;
  }
  if (!link) {
    return 0;
  }
  const SendTurn send(*this, caller);
  if (!send) {
    return 0;
  }
  const Writing writing(caller);
  // The rest of what a cut write left the device in the middle of goes
  // first; until it has, nothing of this write goes out.
  if (owedAt_ < owed_.size()) {
    owedAt_ += sendAll(link->fd, owed_.data() + owedAt_, owed_.size() - owedAt_, writing, link.get());
    if (owedAt_ < owed_.size()) {
      return 0;
    }
    owed_.clear();
    owedAt_ = 0;
  }
  const size_t total = static_cast<size_t>(length);
  const size_t sent = sendAll(link->fd, data, total, writing, link.get());
  if (hub) {
    link->sent.feed(data, sent);
  }
  if (sent < total) {
    oweRest(*link, hub, data + sent, total - sent, sent > 0);
  }
  return static_cast<int32_t>(sent);
}

bool Port::writeUnderWay() {
  std::lock_guard lock(sendMu_);
  return sending_;
}

void Port::oweRest(Link& link, bool hub, const uint8_t* rest, size_t size, bool begun) {
  // Whatever went out next would be read as the rest of what was cut: in
  // hub mode the rest of the frame the device's reader is inside (zeros
  // where the write's bytes end first); in bypass mode the rest of the
  // write, a command the printer is in the middle of.
  if (hub) {
    if (!link.sent.inside()) {
      return;
    }
    owed_ = link.sent.finish(rest, size);
    link.sent.feed(owed_.data(), owed_.size());
  } else if (begun) {
    owed_.assign(rest, rest + size);
  }
  owedAt_ = 0;
}

bool Port::startOwed(int fd) {
  const SendTurn send(*this, nullptr);
  bool lost = false;
  {
    std::lock_guard lock(mu_);
    lost = std::exchange(lostSinceLink_, false);
  }
  if (lost || transport_->newConnectionPerOpen(canonical_)) {
    // The device's reader starts afresh on a new connection, and a device
    // that went away and came back is in the middle of nothing.
    owed_.clear();
    owedAt_ = 0;
    return true;
  }
  // A line's far end keeps reading one stream across opens: it is still
  // inside what the cut left, so the new link sends the rest first.
  const Writing writing(nullptr);
  owedAt_ += sendAll(fd, owed_.data() + owedAt_, owed_.size() - owedAt_, writing, nullptr);
  if (owedAt_ < owed_.size()) {
    return false;
  }
  owed_.clear();
  owedAt_ = 0;
  return true;
}

}  // namespace kvl
