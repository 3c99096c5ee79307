#include "Port.h"

#include "PortTable.h"
#include "tarn/platform/clock.h"
#include "tarn/platform/uniquefd.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <limits>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <syslog.h>
#include <unistd.h>

namespace kvl {

namespace {
constexpr uint8_t kWritingAlarm = 0x7E;
constexpr uint8_t kSystemAlarm = 0x7F;
constexpr uint8_t kPresenceId = 255;
constexpr size_t kReadChunk = 64 * 1024;
// What an event costs in the queue beside its payload, so that a flood of
// tiny payloads is bounded like one of large ones.
constexpr size_t kEventCharge = 64;

bool validId(int32_t id) { return id >= 0 && id <= 255; }

// Waits on `cv` until `done` holds or the library's clock reaches
// `deadlineMs`; the value of `done` at the end. The clock is read between
// slices, so a test that moves it ends the wait within one slice.
template <typename Done>
bool waitUntilMs(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int64_t deadlineMs, Done done) {
  constexpr int64_t kSliceMs = 50;
  while (!done()) {
    const int64_t left = deadlineMs - tarn::platform::steadyMs();
    if (left <= 0) {
      return false;
    }
    cv.wait_for(lock, std::chrono::milliseconds(std::min(left, kSliceMs)));
  }
  return true;
}

// Set once by each read thread for its whole life.
thread_local int32_t t_readThreadPort = 0;

const void* moduleOf(const void* fn) {
  Dl_info info{};
  return fn != nullptr && dladdr(fn, &info) != 0 ? info.dli_fbase : fn;
}

}  // namespace

int32_t readThreadPort() { return t_readThreadPort; }

namespace {

thread_local int32_t t_dataId = -1;
thread_local int64_t t_dataOffset = -1;

}  // namespace

DataCall::DataCall(int32_t id, int64_t offset) : id_(t_dataId), offset_(t_dataOffset) {
  t_dataId = id;
  t_dataOffset = offset;
}

DataCall::~DataCall() {
  t_dataId = id_;
  t_dataOffset = offset_;
}

bool dataCallOffset(int32_t& id, int64_t& offset) {
  if (t_dataId < 0 || t_dataOffset < 0) {
    return false;
  }
  id = t_dataId;
  offset = t_dataOffset;
  return true;
}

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
  // Set with lostInPump when this was the port's link at that moment: its
  // power 0 is owed even if the link is retired before the read loop ends.
  bool powerDownOwed = false;
  // The frames written so far (hub mode, under the port's sendMu_).
  OutgoingFrames sent;
};

struct Port::Slot {
  int32_t openCount = 0;
  std::vector<uint8_t> buffer;
  size_t head = 0;  // first unread byte of buffer
  KvlDataReceiver data = nullptr;
  KvlPowerStatusReceiver power = nullptr;
  KvlAlarmReceiver alarm = nullptr;
  IdCounters counters;

  size_t size() const { return buffer.size() - head; }
  void take(size_t n) {
    head += n;
    if (head == buffer.size()) {
      buffer.clear();
      head = 0;
    } else if (head > 4096 && head * 2 > buffer.size()) {
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(head));
      head = 0;
    }
  }
};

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

void Port::endCall(Kind kind, int32_t id) {
  const auto self = std::this_thread::get_id();
  {
    std::lock_guard lock(mu_);
    auto it = std::find_if(active_.begin(), active_.end(),
                           [&](const Active& a) { return a.kind == kind && a.id == id && a.thread == self; });
    if (it != active_.end()) {
      active_.erase(it);
    }
  }
  activeCv_.notify_all();
}

void Port::waitIdleLocked(std::unique_lock<std::mutex>& lock, Kind kind, int32_t id) {
  const auto self = std::this_thread::get_id();
  activeCv_.wait(lock, [&] {
    return std::none_of(active_.begin(), active_.end(),
                        [&](const Active& a) { return a.kind == kind && a.id == id && a.thread != self; });
  });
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
          if (slots_[static_cast<size_t>(i)] && slots_[static_cast<size_t>(i)]->power) {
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

bool Port::remove(int32_t id) {
  if (!validId(id)) {
    return false;
  }
  {
    std::unique_lock lock(mu_);
    auto& slot = slots_[static_cast<size_t>(id)];
    if (!slot) {
      return false;
    }
    slot->data = nullptr;
    slot->power = nullptr;
    slot->alarm = nullptr;
    waitIdleLocked(lock, Kind::Data, id);
    waitIdleLocked(lock, Kind::Power, id);
    waitIdleLocked(lock, Kind::Alarm, id);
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

// One write's waits: the send time-out from each call of the transport, and
// the module that made it (see endModuleWrites).
class Port::Writing {
 public:
  explicit Writing(const void* caller) : caller_(caller) {}
  WriteWait wait() const { return {tarn::platform::steadyMs() + kSendTimeoutMs, caller_}; }

 private:
  const void* caller_;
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
  std::lock_guard send(sendMu_);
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
  std::lock_guard send(sendMu_);
  if (transport_->newConnectionPerOpen(canonical_)) {
    // The device's reader starts afresh on a new connection.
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

bool Port::writeLock(bool take) {
  const auto self = std::this_thread::get_id();
  std::unique_lock lock(wlMu_);
  if (take) {
    if (wlDepth_ > 0 && wlOwner_ == self) {
      ++wlDepth_;
      return true;
    }
    if (!waitUntilMs(wlCv_, lock, tarn::platform::steadyMs() + kWriteLockWaitMs, [&] { return wlDepth_ == 0; })) {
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

int32_t Port::read(uint8_t* buffer, int32_t size, int32_t timeoutMs, int32_t id) {
  if (buffer == nullptr || size <= 0 || !validId(id)) {
    return 0;
  }
  const int64_t deadline = tarn::platform::steadyMs() + std::max(timeoutMs, 0);
  auto waiting = [&] {
    const auto& slot = slots_[static_cast<size_t>(id)];
    return slot ? slot->size() : size_t(0);
  };
  for (;;) {
    // Asked inside a receiver: no other thread fills the buffers meanwhile.
    {
      std::lock_guard lock(mu_);
      if (waiting() > 0 || !powered_.load()) {
        break;
      }
    }
    const int64_t left = deadline - tarn::platform::steadyMs();
    if (left <= 0 || !pump(static_cast<int>(std::min<int64_t>(left, 50)))) {
      break;
    }
  }
  std::unique_lock lock(mu_);
  waitUntilMs(dataCv_, lock, deadline, [&] { return waiting() > 0 || !powered_.load(); });
  auto& slot = slots_[static_cast<size_t>(id)];
  if (!slot || slot->size() == 0) {
    return 0;
  }
  const size_t n = std::min(slot->size(), static_cast<size_t>(size));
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
  head = filed - (slot ? static_cast<int64_t>(slot->size()) : 0);
  return true;
}

int32_t Port::available(int32_t id) {
  if (!validId(id)) {
    return 0;
  }
  pump(0);
  std::lock_guard lock(mu_);
  const auto& slot = slots_[static_cast<size_t>(id)];
  return slot ? static_cast<int32_t>(slot->size()) : 0;
}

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

bool Port::setDataReceiver(int32_t id, KvlDataReceiver receiver) {
  if (!validId(id)) {
    return false;
  }
  std::unique_lock lock(mu_);
  slotLocked(id).data = receiver;
  waitIdleLocked(lock, Kind::Data, id);
  return true;
}

bool Port::setPowerReceiver(int32_t id, KvlPowerStatusReceiver receiver) {
  if (!validId(id)) {
    return false;
  }
  std::unique_lock lock(mu_);
  slotLocked(id).power = receiver;
  waitIdleLocked(lock, Kind::Power, id);
  return true;
}

bool Port::setAlarmReceiver(int32_t id, KvlAlarmReceiver receiver) {
  if (!validId(id)) {
    return false;
  }
  std::unique_lock lock(mu_);
  slotLocked(id).alarm = receiver;
  waitIdleLocked(lock, Kind::Alarm, id);
  return true;
}

bool Port::setPnP(int32_t mode, KvlPnPReceiver receiver, const void* caller) {
  if (mode != 0 && mode != 1) {
    return false;
  }
  std::unique_lock lock(mu_);
  auto it = std::find_if(pnpUsers_.begin(), pnpUsers_.end(), [&](const PnPUser& u) { return u.caller == caller; });
  if (mode == 1) {
    if (it == pnpUsers_.end()) {
      pnpUsers_.push_back({caller, receiver});
    } else {
      it->receiver = receiver;
    }
  } else if (it != pnpUsers_.end()) {
    pnpUsers_.erase(it);
  }
  waitIdleLocked(lock, Kind::PnP, -1);
  return true;
}

bool Port::pnpMode() {
  std::lock_guard lock(mu_);
  return !pnpUsers_.empty();
}

IdCounters Port::counters(int32_t id) {
  if (!validId(id)) {
    return {};
  }
  std::lock_guard lock(mu_);
  const auto& slot = slots_[static_cast<size_t>(id)];
  return slot ? slot->counters : IdCounters{};
}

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

// --- read thread -------------------------------------------------------------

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
    const ssize_t got = link->transport->read(link->fd, chunk.data(), chunk.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    }
    if (got <= 0) {
      lost = true;
      break;
    }
    events.clear();
    readChunk(*link, chunk.data(), static_cast<size_t>(got), events);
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
  try {
    onBytes(link, data, length, events);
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
    }
  }
  dataCv_.notify_all();
  return current;
}

void Port::onBytes(const Link& link, const uint8_t* data, size_t length, std::vector<Event>& events) {
  {
    std::lock_guard lock(mu_);
    if (link_.get() != &link) {
      return;  // a read that finished after its link was closed
    }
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
    slot.buffer.insert(slot.buffer.end(), data, data + length);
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
  if (slot.data != nullptr) {
    events.push_back({Kind::Data, id, 0, 0, 0, std::vector<uint8_t>(data, data + length), nullptr, id, offset});
  }
}

void Port::dispatch(const Event& event) {
  const auto self = std::this_thread::get_id();
  // Each call: fetch the receiver and mark it running under the lock, call it
  // unlocked, then unmark and wake anyone removing it.
  auto call = [&](Kind kind, int32_t id, auto fetch, auto invoke) {
    decltype(fetch()) fn = nullptr;
    {
      std::lock_guard lock(mu_);
      fn = fetch();
      if (fn == nullptr) {
        return fn;
      }
      active_.push_back({kind, id, self, reinterpret_cast<const void*>(fn)});
    }
    try {
      invoke(fn);
    } catch (const std::exception&) {
      // A receiver that throws (it is not to) loses that event, not the link.
      std::lock_guard lock(mu_);
      unheldLocked(event.from, event.bytes.size());
    }
    endCall(kind, id);
    return fn;
  };
  auto slotOf = [this](int32_t id) -> Slot* { return slots_[static_cast<size_t>(id)].get(); };

  switch (event.kind) {
    case Kind::Data:
      call(
          Kind::Data, event.id,
          [&]() -> KvlDataReceiver {
            Slot* s = slotOf(event.id);
            return s ? s->data : nullptr;
          },
          [&](KvlDataReceiver fn) {
            const DataCall here(event.id, event.offset);
            fn(event.bytes.data(), static_cast<int32_t>(event.bytes.size()));
          });
      break;
    case Kind::PnP: {
      // Queued once per receiver (see queue); one removed meanwhile is skipped.
      const KvlPnPReceiver r = event.only;
      call(
          Kind::PnP, -1,
          [&]() -> KvlPnPReceiver {
            const bool still = r != nullptr && std::any_of(pnpUsers_.begin(), pnpUsers_.end(),
                                                           [&](const PnPUser& u) { return u.receiver == r; });
            return still ? r : nullptr;
          },
          [&](KvlPnPReceiver fn) { fn(event.bytes.data(), static_cast<int32_t>(event.bytes.size())); });
      break;
    }
    case Kind::Alarm: {
      auto invoke = [&](KvlAlarmReceiver fn) { fn(event.a, event.b, event.c); };
      if (event.id >= 0) {
        call(
            Kind::Alarm, event.id,
            [&]() -> KvlAlarmReceiver {
              Slot* s = slotOf(event.id);
              return s ? s->alarm : nullptr;
            },
            invoke);
        break;
      }
      // A system alarm names no device: every distinct alarm receiver hears it once.
      std::vector<KvlAlarmReceiver> called;
      for (int32_t id = 0; id < 256; ++id) {
        call(
            Kind::Alarm, id,
            [&]() -> KvlAlarmReceiver {
              Slot* s = slotOf(id);
              if (s == nullptr || s->alarm == nullptr ||
                  std::find(called.begin(), called.end(), s->alarm) != called.end()) {
                return nullptr;
              }
              called.push_back(s->alarm);
              return s->alarm;
            },
            invoke);
      }
      break;
    }
    case Kind::Power: break;
  }
}

void Port::queue(Link& link, std::vector<Event>& events) {
  for (Event& event : events) {
    if (event.kind != Kind::PnP) {
      enqueue(link, std::move(event));
      continue;
    }
    // One presence report per receiver: each library hears it when its own
    // events before it have been heard, even if a request made inside a
    // receiver delivers the rest of the queue meanwhile.
    std::vector<KvlPnPReceiver> receivers;
    {
      std::lock_guard lock(mu_);
      for (const PnPUser& u : pnpUsers_) {
        if (u.receiver != nullptr && std::find(receivers.begin(), receivers.end(), u.receiver) == receivers.end()) {
          receivers.push_back(u.receiver);
        }
      }
    }
    for (KvlPnPReceiver r : receivers) {
      try {
        Event one = event;
        one.only = r;
        enqueue(link, std::move(one));
      } catch (const std::bad_alloc&) {
        std::lock_guard lock(mu_);
        unheldLocked(event.from, event.bytes.size());
      }
    }
  }
}

void Port::enqueue(Link& link, Event&& event) {
  // Events wait here only while a receiver that reads on this thread holds
  // them back; past the id's share they are refused whole, as the id's read
  // buffer refuses a payload that does not fit.
  const auto from = static_cast<size_t>(event.from);
  const size_t charge = event.bytes.size() + kEventCharge;
  if (link.queued[from] + charge <= kBufferCap) {
    try {
      link.pending.push_back(std::move(event));
    } catch (const std::bad_alloc&) {
      std::lock_guard lock(mu_);
      unheldLocked(event.from, event.bytes.size());
      return;
    }
    link.refusing[from] = false;
    link.queued[from] += charge;
    return;
  }
  std::lock_guard lock(mu_);
  IdCounters& counters = slotLocked(event.from).counters;
  counters.undeliveredBytes += event.bytes.size();
  counters.undeliveredPayloads += 1;
  if (!link.refusing[from]) {
    // Once per run of refusals, as for a full read buffer.
    link.refusing[from] = true;
    syslog(LOG_WARNING,
           "kvlport: port %d id %d: events held for a receiver reading on the read thread fill the queue (%zu bytes), "
           "dropping %zu bytes",
           handle_, event.from, link.queued[from], event.bytes.size());
  }
}

Port::Event Port::takePending(Link& link, size_t index) {
  Event event = std::move(link.pending[index]);
  link.pending.erase(link.pending.begin() + static_cast<std::ptrdiff_t>(index));
  link.queued[static_cast<size_t>(event.from)] -= event.bytes.size() + kEventCharge;
  if (index < link.scanned) {
    // The held prefix changed: deliverNested looks at the queue afresh.
    link.scanFor.clear();
    link.held.clear();
    link.scanned = 0;
  }
  return event;
}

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
    auto add = [&](const void* fn) {
      if (fn != nullptr) {
        receivers.push_back(fn);
      }
    };
    const Slot* slot = event.id >= 0 ? slots_[static_cast<size_t>(event.id)].get() : nullptr;
    switch (event.kind) {
      case Kind::Data: add(slot ? reinterpret_cast<const void*>(slot->data) : nullptr); break;
      case Kind::PnP: add(reinterpret_cast<const void*>(event.only)); break;
      case Kind::Alarm:
        if (event.id >= 0) {
          add(slot ? reinterpret_cast<const void*>(slot->alarm) : nullptr);
        } else {
          for (const auto& s : slots_) {
            add(s ? reinterpret_cast<const void*>(s->alarm) : nullptr);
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

void Port::deliverPower(int32_t state, const std::vector<int32_t>& ids, const Link& link) {
  const auto self = std::this_thread::get_id();
  for (int32_t id : ids) {
    // "Up" is stale once the link is being closed; "down" is true either way.
    if (state != 0 && link.stop.load()) {
      break;
    }
    KvlPowerStatusReceiver fn = nullptr;
    {
      std::lock_guard lock(mu_);
      Slot* s = slots_[static_cast<size_t>(id)].get();
      fn = s ? s->power : nullptr;
      if (fn == nullptr) {
        continue;
      }
      active_.push_back({Kind::Power, id, self, reinterpret_cast<const void*>(fn)});
    }
    fn(state);
    endCall(Kind::Power, id);
  }
}

}  // namespace kvl
