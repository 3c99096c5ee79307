#include "DeviceNode.h"
#include "Transport.h"
#include "tarn/platform/uniquefd.h"
#include "tarn/platform/deviceinterfaces.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <libusb.h>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kvl {

namespace {

constexpr size_t kReportPayload = 64;  // bytes after the report id
// IN transfers kept under way, of one packet each: a transfer longer than a
// packet would keep a packet's bytes in the kernel until it is full or a
// short packet ends it, where nothing can see them.
constexpr int kInTransfers = 16;
// How long a pump's end waits for libusb to hand back what it cancelled.
constexpr int kDrainMs = 1000;

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// "\\?\..." paths joined by "|", tried in order; kept in lower case.
bool usbCanonical(const std::string& address, std::string& canonical) {
  if (address.empty() || address.size() > 4096) {
    return false;
  }
  canonical.clear();
  size_t start = 0;
  for (;;) {
    const size_t bar = address.find('|', start);
    const std::string path = address.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (path.size() < 5 || path.compare(0, 4, "\\\\?\\") != 0) {
      return false;
    }
    for (char c : path) {
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
        return false;
      }
      canonical += lowerAscii(c);
    }
    if (bar == std::string::npos) {
      return true;
    }
    canonical += '|';
    start = bar + 1;
  }
}

// A USB device without a kernel driver, reached through libusb bulk
// endpoints. A pump thread moves received bytes into a socket pair so that
// the port's read thread can poll them like any other link. The link has a
// libusb context of its own, and the pump alone handles its events: every
// transfer, a write's too, is handed back on the pump, so that bytes libusb
// has taken from the kernel are always the pump's, and `holding` tells when
// the pump has such bytes not yet in the pair.
struct BulkLink {
  tarn::platform::UniqueFd usbfs;
  libusb_context* context = nullptr;
  libusb_device_handle* handle = nullptr;
  int interfaceNumber = -1;
  uint8_t in = 0;
  uint8_t out = 0;
  int inPacket = 64;
  // libusb's descriptors as the pump last read them (it drops a device's
  // own when the device hangs up); and whether its time-outs wake one of
  // them (else the pump asks for the next one).
  std::mutex eventsMu;
  std::vector<pollfd> events;
  bool timeoutsOnDescriptors = false;
  tarn::platform::UniqueFd ours;  // our end of the pair: the pump writes here
  tarn::platform::UniqueFd wake;  // wakes the pump: a stop, or a write's time-out
  std::atomic<bool> stop{false};
  // The pump is handing transfers on, or holds bytes the pair has had no
  // room for yet.
  std::atomic<bool> holding{false};
  // The device is gone or the pair is closed: the pump takes nothing more.
  std::atomic<bool> lost{false};

  std::mutex mu;
  std::condition_variable handedBack;
  bool ended = false;                  // the pump hands nothing back any more
  std::vector<libusb_transfer*> outs;  // writes' transfers under way

  // The pump's own.
  std::vector<uint8_t> inBuffers;
  std::vector<libusb_transfer*> ins;
  int insUnderWay = 0;
  bool draining = false;                // the pump is ending: nothing goes out again
  std::deque<libusb_transfer*> unsent;  // IN transfers whose bytes are not all in the pair
  int unsentAt = 0;                     // what of the first has gone
  // libusb did not hand everything back: what it may still use is kept.
  bool abandoned = false;
  std::thread pump;

  void wakePump() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake.get(), &one, sizeof one);
  }

  ~BulkLink() {
    stop.store(true);
    if (pump.joinable()) {
      wakePump();
      pump.join();
    }
    if (!abandoned) {
      for (libusb_transfer* t : ins) {
        libusb_free_transfer(t);
      }
      if (handle != nullptr) {
        if (interfaceNumber >= 0) {
          libusb_release_interface(handle, interfaceNumber);
        }
        libusb_close(handle);
      }
      if (context != nullptr) {
        libusb_exit(context);
      }
    }
    usbfs.reset();
    ours.reset();
  }
};

// A write's transfer, handed back by the pump.
struct OutWait {
  BulkLink* link;
  bool done = false;
  bool abandoned = false;
};

std::mutex linksMu;
// Polled descriptor -> link. Each link is released when its port closes (the
// port table closes them all before this goes). A forked child's exit must
// not join the parent's pumps or release its devices: the links left then
// are kept, never destroyed.
struct BulkLinks {
  std::map<int, std::shared_ptr<BulkLink>> links;
  BulkLinks() = default;
  BulkLinks(const BulkLinks&) = delete;
  BulkLinks& operator=(const BulkLinks&) = delete;
  ~BulkLinks() {
    if (!links.empty()) {
      static auto* kept = new std::map<int, std::shared_ptr<BulkLink>>();
      kept->merge(links);
    }
  }
};
BulkLinks g_bulkLinks;
std::map<int, std::shared_ptr<BulkLink>>& bulkLinks = g_bulkLinks.links;

std::shared_ptr<BulkLink> bulkOf(int fd) {
  std::lock_guard lock(linksMu);
  auto it = bulkLinks.find(fd);
  return it == bulkLinks.end() ? nullptr : it->second;
}

// The first interface with a bulk endpoint in each direction.
bool findBulkEndpoints(libusb_device* device, BulkLink& link) {
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(device, &config) != 0 || config == nullptr) {
    return false;
  }
  bool found = false;
  for (int i = 0; i < config->bNumInterfaces && !found; ++i) {
    const libusb_interface& iface = config->interface[i];
    if (iface.num_altsetting < 1) {
      continue;
    }
    const libusb_interface_descriptor& alt = iface.altsetting[0];
    const libusb_endpoint_descriptor* in = nullptr;
    const libusb_endpoint_descriptor* out = nullptr;
    for (int e = 0; e < alt.bNumEndpoints; ++e) {
      const libusb_endpoint_descriptor& ep = alt.endpoint[e];
      if ((ep.bmAttributes & 0x03) != LIBUSB_TRANSFER_TYPE_BULK) {
        continue;
      }
      const libusb_endpoint_descriptor*& slot = (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) ? in : out;
      if (slot == nullptr) {
        slot = &ep;
      }
    }
    if (in != nullptr && out != nullptr) {
      link.interfaceNumber = alt.bInterfaceNumber;
      link.in = in->bEndpointAddress;
      link.out = out->bEndpointAddress;
      const int packet = in->wMaxPacketSize & 0x7FF;
      link.inPacket = packet > 0 ? packet : 64;
      found = true;
    }
  }
  libusb_free_config_descriptor(config);
  return found;
}

void submitIn(BulkLink& link, libusb_transfer* t) {
  if (link.draining || link.lost.load() || link.stop.load()) {
    return;
  }
  if (libusb_submit_transfer(t) != 0) {
    link.lost.store(true);
    return;
  }
  ++link.insUnderWay;
}

// Moves what the pair takes now; a transfer emptied goes out again.
void flush(BulkLink& link) {
  while (!link.unsent.empty()) {
    libusb_transfer* t = link.unsent.front();
    const ssize_t n = ::send(link.ours.get(), t->buffer + link.unsentAt, size_t(t->actual_length - link.unsentAt),
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    }
    if (n <= 0) {
      // The reading end is gone: nobody is left to take them.
      link.unsent.clear();
      link.unsentAt = 0;
      link.lost.store(true);
      return;
    }
    link.unsentAt += int(n);
    if (link.unsentAt == t->actual_length) {
      link.unsent.pop_front();
      link.unsentAt = 0;
      submitIn(link, t);
    }
  }
}

// libusb's descriptors as they are now; the last ones read if libusb has no
// memory for its list.
std::vector<pollfd> currentEvents(BulkLink& link) {
  std::lock_guard lock(link.eventsMu);
  if (const libusb_pollfd** list = libusb_get_pollfds(link.context)) {
    link.events.clear();
    for (const libusb_pollfd** p = list; *p != nullptr; ++p) {
      link.events.push_back({(*p)->fd, (*p)->events, 0});
    }
    libusb_free_pollfds(list);
  }
  return link.events;
}

void LIBUSB_CALL inDone(libusb_transfer* t) {
  auto& link = *static_cast<BulkLink*>(t->user_data);
  --link.insUnderWay;
  switch (t->status) {
    case LIBUSB_TRANSFER_COMPLETED:
      if (t->actual_length > 0) {
        // Behind what is still unsent: the order is the device's.
        link.unsent.push_back(t);
        flush(link);
        return;
      }
      submitIn(link, t);
      return;
    case LIBUSB_TRANSFER_TIMED_OUT: submitIn(link, t); return;
    case LIBUSB_TRANSFER_CANCELLED: return;
    default:
      link.lost.store(true);  // gone or broken: the reader sees the end of the stream
      return;
  }
}

void LIBUSB_CALL outDone(libusb_transfer* t) {
  auto& wait = *static_cast<OutWait*>(t->user_data);
  BulkLink& link = *wait.link;
  {
    std::lock_guard lock(link.mu);
    if (auto it = std::find(link.outs.begin(), link.outs.end(), t); it != link.outs.end()) {
      link.outs.erase(it);
    }
    wait.done = true;
  }
  link.handedBack.notify_all();
}

// One bulk OUT transfer, handed back by the pump: its status, and in `sent`
// what the device took.
int transferOut(BulkLink& link, const uint8_t* data, size_t size, unsigned timeoutMs, int& sent) {
  libusb_transfer* t = libusb_alloc_transfer(0);
  if (t == nullptr) {
    return LIBUSB_TRANSFER_ERROR;
  }
  OutWait wait{&link};
  libusb_fill_bulk_transfer(t, link.handle, link.out, const_cast<uint8_t*>(data), static_cast<int>(size), outDone,
                            &wait, timeoutMs);
  std::unique_lock lock(link.mu);
  // Under the lock: the pump's end either sees this transfer or is seen here.
  if (link.ended || link.stop.load() || libusb_submit_transfer(t) != 0) {
    lock.unlock();
    libusb_free_transfer(t);
    return LIBUSB_TRANSFER_ERROR;
  }
  link.outs.push_back(t);
  if (!link.timeoutsOnDescriptors) {
    link.wakePump();  // its wait must now end by this transfer's time-out
  }
  link.handedBack.wait(lock, [&] { return wait.done; });
  if (wait.abandoned) {
    return LIBUSB_TRANSFER_ERROR;  // libusb may still use it: kept
  }
  lock.unlock();
  sent = t->actual_length;
  const int status = t->status;
  libusb_free_transfer(t);
  return status;
}

struct Woken {
  bool libusb = false;  // libusb has events to handle, or a time-out ran out
  bool room = false;    // the pair has room
  bool hungUp = false;  // one of libusb's descriptors hung up: the device went
};

// Polls the wake, libusb's descriptors (withLibusb) and the pair for room
// (forRoom) until something is to be done; false when the poll failed.
bool pumpWait(BulkLink& link, int timeoutMs, bool withLibusb, bool forRoom, Woken& woken) {
  std::vector<pollfd> fds;
  if (withLibusb) {
    fds = currentEvents(link);
  }
  const size_t libusbFds = fds.size();
  fds.push_back({link.wake.get(), POLLIN, 0});
  if (forRoom) {
    fds.push_back({link.ours.get(), POLLOUT, 0});
  }
  if (libusbFds > 0 && !link.timeoutsOnDescriptors) {
    timeval next{};
    if (libusb_get_next_timeout(link.context, &next) == 1) {
      const int64_t ms = int64_t(next.tv_sec) * 1000 + (next.tv_usec + 999) / 1000;
      timeoutMs = timeoutMs < 0 ? int(ms) : std::min<int>(timeoutMs, int(ms));
    }
  }
  const int n = ::poll(fds.data(), fds.size(), timeoutMs);
  if (n < 0) {
    return errno == EINTR;
  }
  if (fds[libusbFds].revents != 0) {
    uint64_t count = 0;
    [[maybe_unused]] ssize_t got = ::read(link.wake.get(), &count, sizeof count);
  }
  const auto libusbEnd = fds.begin() + long(libusbFds);
  woken.libusb =
      libusbFds > 0 && (n == 0 || std::any_of(fds.begin(), libusbEnd, [](const pollfd& p) { return p.revents != 0; }));
  woken.hungUp = std::any_of(fds.begin(), libusbEnd,
                             [](const pollfd& p) { return (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0; });
  woken.room = forRoom && fds.back().revents != 0;
  return true;
}

void handleEvents(BulkLink& link) {
  link.holding.store(true);
  timeval none{};
  libusb_handle_events_timeout_completed(link.context, &none, nullptr);
  link.holding.store(!link.unsent.empty());
}

// Cancels every transfer and waits for libusb to hand them back; then, for
// a device that went away, lets the reader have what came before.
void endPump(BulkLink& link) {
  link.draining = true;
  {
    std::lock_guard lock(link.mu);
    link.ended = true;
    for (libusb_transfer* t : link.outs) {
      libusb_cancel_transfer(t);
    }
  }
  for (libusb_transfer* t : link.ins) {
    libusb_cancel_transfer(t);  // those not under way answer "not found"
  }
  auto underWay = [&] {
    std::lock_guard lock(link.mu);
    return link.insUnderWay > 0 || !link.outs.empty();
  };
  // A bound on libusb, not a wait of the port's: the real clock.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainMs);
  Woken woken;
  while (underWay() && std::chrono::steady_clock::now() < giveUp) {
    if (!pumpWait(link, kSocketSliceMs, true, false, woken)) {
      break;
    }
    if (woken.libusb) {
      handleEvents(link);
    }
  }
  if (underWay()) {
    // Kept for good rather than freed under libusb; the writers go.
    link.abandoned = true;
    {
      std::lock_guard lock(link.mu);
      for (libusb_transfer* t : link.outs) {
        static_cast<OutWait*>(t->user_data)->abandoned = true;
        static_cast<OutWait*>(t->user_data)->done = true;
      }
      link.outs.clear();
    }
    link.handedBack.notify_all();
  }
  while (!link.stop.load() && !link.unsent.empty()) {
    link.holding.store(true);
    if (!pumpWait(link, -1, false, true, woken)) {
      break;
    }
    if (woken.room) {
      flush(link);
    }
  }
  link.holding.store(false);
}

void pumpLoop(BulkLink* link) {
  pthread_setname_np(pthread_self(), "kvlusb-pump");
  for (libusb_transfer* t : link->ins) {
    submitIn(*link, t);
  }
  Woken woken;
  while (!link->stop.load() && !link->lost.load()) {
    if (!pumpWait(*link, -1, true, !link->unsent.empty(), woken)) {
      link->lost.store(true);
      break;
    }
    if (woken.room) {
      flush(*link);
      link->holding.store(!link->unsent.empty());
    }
    if (woken.libusb) {
      handleEvents(*link);
    }
    if (woken.hungUp) {
      // Gone as an unplug is, though no transfer was under way to tell
      // (they all wait for room): libusb has handed back what it had.
      link->lost.store(true);
    }
  }
  endPump(*link);
  ::shutdown(link->ours.get(), SHUT_RDWR);
}

int openBulk(const std::string& node) {
  static std::once_flag once;
  // Devices are reached through nodes we open ourselves; no scanning.
  std::call_once(once, [] { libusb_set_option(nullptr, LIBUSB_OPTION_NO_DEVICE_DISCOVERY); });
  auto link = std::make_shared<BulkLink>();
  if (libusb_init(&link->context) != 0) {
    link->context = nullptr;
    setOpenFailure(node, "USB support could not start");
    return -1;
  }
  link->usbfs.reset(openNode(node, O_RDWR));
  if (!link->usbfs) {
    return -1;
  }
  int rc = libusb_wrap_sys_device(link->context, static_cast<intptr_t>(link->usbfs.get()), &link->handle);
  if (rc != 0) {
    link->handle = nullptr;
    setOpenFailure(node, std::string("not a USB device node (") + libusb_strerror(rc) + ")");
    return -1;
  }
  if (!findBulkEndpoints(libusb_get_device(link->handle), *link)) {
    setOpenFailure(node, "no bulk endpoints");
    return -1;
  }
  libusb_set_auto_detach_kernel_driver(link->handle, 1);
  rc = libusb_claim_interface(link->handle, link->interfaceNumber);
  if (rc != 0) {
    link->interfaceNumber = -1;
    setOpenFailure(node, std::string("interface cannot be claimed (") + libusb_strerror(rc) + ")");
    return -1;
  }
  currentEvents(*link);
  link->timeoutsOnDescriptors = libusb_pollfds_handle_timeouts(link->context) != 0;
  try {
    link->inBuffers.resize(size_t(kInTransfers) * size_t(link->inPacket));
    for (int i = 0; i < kInTransfers; ++i) {
      libusb_transfer* t = libusb_alloc_transfer(0);
      if (t == nullptr) {
        throw std::bad_alloc();
      }
      link->ins.push_back(t);
      libusb_fill_bulk_transfer(t, link->handle, link->in, link->inBuffers.data() + size_t(i) * size_t(link->inPacket),
                                link->inPacket, inDone, link.get(), 0);
    }
  } catch (const std::bad_alloc&) {
    setOpenFailure(node, "no memory for the link's transfers");
    return -1;
  }
  link->wake.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!link->wake) {
    setOpenFailureErrno(node, errno);
    return -1;
  }
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    setOpenFailureErrno(node, errno);
    return -1;
  }
  tarn::platform::UniqueFd theirs(pair[0]);
  link->ours.reset(pair[1]);
  try {
    link->pump = std::thread(pumpLoop, link.get());
  } catch (const std::system_error&) {
    theirs.reset();
    setOpenFailure(node, "no thread for the link");
    return -1;
  }
  std::lock_guard lock(linksMu);
  bulkLinks[theirs.get()] = link;
  return theirs.release();
}

int openOne(const std::string& path) {
  const auto device = tarn::platform::findDeviceInterface(path);
  if (!device) {
    setOpenFailure(path, "no such device attached");
    return -1;
  }
  if (path.compare(0, 8, "\\\\?\\hid#") == 0) {
    return openNode(device->node, O_RDWR | O_NONBLOCK);
  }
  return openBulk(device->node);
}

int usbOpen(const std::string& canonical, int) {
  size_t start = 0;
  for (;;) {
    const size_t bar = canonical.find('|', start);
    const int fd = openOne(canonical.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (fd >= 0) {
      clearOpenFailure();
      return fd;
    }
    if (bar == std::string::npos) {
      return -1;
    }
    start = bar + 1;
  }
}

ssize_t usbRead(int fd, uint8_t* buffer, size_t size) {
  // hidraw gives one input report per read; the pump's pair gives a stream.
  return ::read(fd, buffer, size);
}

ssize_t usbWrite(int fd, const uint8_t* data, size_t size, const WriteWait& wait) {
  if (auto link = bulkOf(fd)) {
    // The wait goes in transfers of one slice, so that an ended write (a
    // library being unloaded) stops within one and a signal never restarts
    // the wait; a close ends the transfer under way at once.
    for (;;) {
      const int64_t left = waitLeft(wait);
      if (left == 0) {
        return -1;
      }
      int sent = 0;
      const int status = transferOut(*link, data, std::min<size_t>(size, 1 << 20),
                                     static_cast<unsigned>(std::min<int64_t>(left, kSocketSliceMs)), sent);
      if (sent > 0) {
        return sent;
      }
      if (status != LIBUSB_TRANSFER_TIMED_OUT) {
        errno = EIO;
        return -1;
      }
    }
  }
  // hidraw: output reports of report id 0 carrying up to 64 bytes each.
  uint8_t report[1 + kReportPayload];
  report[0] = 0;
  const size_t chunk = std::min(size, kReportPayload);
  std::copy(data, data + chunk, report + 1);
  const ssize_t n = writeWithin(fd, report, chunk + 1, wait);
  if (n <= 0) {
    return n;
  }
  return n == static_cast<ssize_t>(chunk + 1) ? static_cast<ssize_t>(chunk) : (errno = EIO, -1);
}

void usbShutdown(int fd) {
  if (auto link = bulkOf(fd)) {
    link->stop.store(true);
    link->wakePump();
    ::shutdown(fd, SHUT_RDWR);
  }
}

bool usbHoldsReceived(int fd) {
  auto link = bulkOf(fd);
  if (!link) {
    return false;
  }
  // libusb's descriptors first (a transfer the kernel finished and the pump
  // has not taken), then the pump: bytes that move on after a look are seen
  // by the next.
  if (!link->lost.load()) {
    std::vector<pollfd> fds;
    {
      std::lock_guard lock(link->eventsMu);
      fds = link->events;
    }
    if (::poll(fds.data(), fds.size(), 0) > 0) {
      return true;
    }
  }
  return link->holding.load();
}

void usbClose(int fd) {
  std::shared_ptr<BulkLink> link;
  {
    std::lock_guard lock(linksMu);
    auto it = bulkLinks.find(fd);
    if (it != bulkLinks.end()) {
      link = std::move(it->second);
      bulkLinks.erase(it);
    }
  }
  link.reset();  // stops and joins the pump, releases the device
  ::close(fd);
}

}  // namespace

const Transport kUsbTransport{
    "usb", usbCanonical, usbOpen, usbRead, usbWrite, usbShutdown, usbClose, neverNewConnection, usbHoldsReceived,
};

}  // namespace kvl
