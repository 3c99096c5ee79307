/*
 * Answers network discovery probes over UDP as a configured set of devices would. start() opens
 * one socket per probe kind and an eventfd, then runs a thread that polls them, records each
 * datagram and queues the replies with a due time. The same thread sends a reply once it is due,
 * so a reply delay does not hold up receiving. Callers read the records under the mutex, and
 * stop() wakes the thread, joins it and only then closes the descriptors.
 */
#include "tarn/emulator/DiscoveryResponder.h"

#include "DiscoveryWire.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace tarn::emu {

namespace {

[[noreturn]] void throwErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// Gives a bound, non-blocking socket that the caller owns; receiveAll depends on the non-blocking
// mode to end its loop. Port 0 lets the kernel choose, and boundPort reads the choice back.
int openUdp4(const std::string& host, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throwErrno("socket");
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) {
    ::close(fd);
    throw std::invalid_argument("bad IPv4 address: " + host);
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    // close() may change errno, so the bind error is kept aside for the exception.
    int e = errno;
    ::close(fd);
    errno = e;
    throwErrno("bind");
  }
  return fd;
}

// The socket takes IPv6 traffic alone, so it does not clash with an IPv4 socket on the same port.
int openUdp6(uint16_t port, const std::string& ifname) {
  int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throwErrno("socket6");
  int on = 1;
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(port);
  a.sin6_addr = in6addr_any;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    int e = errno;
    ::close(fd);
    errno = e;
    throwErrno("bind6");
  }
  if (!ifname.empty()) {
    // ff02::1 is the link-local all-nodes group; membership belongs to an interface, so the join
    // happens only when one is named.
    ipv6_mreq group{};
    ::inet_pton(AF_INET6, "ff02::1", &group.ipv6mr_multiaddr);
    group.ipv6mr_interface = ::if_nametoindex(ifname.c_str());
    if (::setsockopt(fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &group, sizeof group) != 0) {
      int e = errno;
      ::close(fd);
      errno = e;
      throwErrno("IPV6_JOIN_GROUP");
    }
  }
  return fd;
}

// Gives 0 for a descriptor that is not open, which is the case before start(), after stop(), and
// for IPv6 when it is off.
uint16_t boundPort(int fd) {
  sockaddr_storage a{};
  socklen_t n = sizeof a;
  if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return 0;
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

// A reply waiting for its time. The descriptor is borrowed from Impl, so an entry must not outlive
// the open sockets; run() keeps the list on its own stack.
struct Pending {
  Clock::time_point due;
  int fd;
  sockaddr_storage to;
  socklen_t toLen;
  Bytes bytes;
};

}  // namespace

struct DiscoveryResponder::Impl {
  explicit Impl(DiscoveryOptions o) : options(std::move(o)) {}

  const DiscoveryOptions options;
  // start() fills the slots as wired, wireless, IPv6, and receiveAll indexes them by the enum's
  // value, so both orders must agree.
  int fds[3] = {-1, -1, -1};  // by ProbeKind
  int wake = -1;
  std::thread io;
  bool stopping = false;  // guarded by mu

  mutable std::mutex mu;
  mutable std::condition_variable changed;
  std::vector<ProbeRecord> records;

  void closeAll() {
    for (int& fd : fds) {
      if (fd >= 0) ::close(fd);
      // Back to -1, so a second call closes nothing twice and a later start() begins afresh.
      fd = -1;
    }
    if (wake >= 0) ::close(wake);
    wake = -1;
  }

  // One reply per device that answers this kind, in the order of the options. An override replaces
  // the written datagram whole; IPv6 has neither a switch nor an override.
  std::vector<Bytes> repliesTo(ProbeKind kind) const {
    std::vector<Bytes> out;
    for (const NetworkDevice& d : options.devices) {
      switch (kind) {
        case ProbeKind::Wired:
          if (d.answersWired) out.push_back(d.wiredReplyOverride ? *d.wiredReplyOverride : detail::writeWiredReply(d));
          break;
        case ProbeKind::Wireless:
          if (d.answersWireless)
            out.push_back(d.wirelessReplyOverride ? *d.wirelessReplyOverride : detail::writeWirelessReply(d));
          break;
        case ProbeKind::Ipv6: out.push_back(detail::writeIpv6Reply(d)); break;
      }
    }
    return out;
  }

  void receiveAll(ProbeKind socketKind, std::vector<Pending>& pending) {
    const int fd = fds[static_cast<int>(socketKind)];
    uint8_t buf[2048];
    for (;;) {
      sockaddr_storage from{};
      socklen_t fromLen = sizeof from;
      ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
      // The socket is drained until recvfrom fails, normally because nothing is left. An empty
      // datagram gives 0 and is still recorded.
      if (n < 0) return;
      ProbeRecord rec{Clock::now(), socketKind, Bytes(buf, buf + n), {}, 0};
      char text[INET6_ADDRSTRLEN] = {};
      if (from.ss_family == AF_INET6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&from);
        ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        rec.fromPort = ntohs(a->sin6_port);
      } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&from);
        ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        rec.fromPort = ntohs(a->sin_port);
      }
      // The true sender is recorded before its address may be replaced below.
      rec.from = text;
      // The reply then goes to the configured address but keeps the sender's port.
      if (from.ss_family == AF_INET && !options.replyAddress.empty())
        ::inet_pton(AF_INET, options.replyAddress.c_str(), &reinterpret_cast<sockaddr_in*>(&from)->sin_addr);
      const auto probe = detail::probeOf(buf, static_cast<size_t>(n));
      // A probe must arrive on the socket of its own kind: "FIND" on the wireless port is recorded
      // but gets no reply.
      if (probe && *probe == socketKind) {
        for (Bytes& reply : repliesTo(socketKind)) {
          // The delay counts from the arrival. This must come before rec is moved into the
          // records.
          pending.push_back({rec.at + options.replyDelay, fd, from, fromLen, std::move(reply)});
        }
      }
      {
        std::lock_guard<std::mutex> lock(mu);
        records.push_back(std::move(rec));
      }
      changed.notify_all();
    }
  }

  void run() {
    pthread_setname_np(pthread_self(), "tarn-emu-disc");
    std::vector<Pending> pending;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mu);
        if (stopping) return;
      }
      // Send what is due, in due order.
      const Clock::time_point now = Clock::now();
      // Stable, so replies due at the same moment leave in the order they were queued.
      std::stable_sort(pending.begin(), pending.end(),
                       [](const Pending& a, const Pending& b) { return a.due < b.due; });
      while (!pending.empty() && pending.front().due <= now) {
        const Pending& p = pending.front();
        ::sendto(p.fd, p.bytes.data(), p.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&p.to), p.toLen);
        pending.erase(pending.begin());
      }
      // With nothing queued, poll waits without limit, and only a datagram or stop() ends the
      // wait.
      int timeout = -1;
      if (!pending.empty()) {
        // Rounded up: with 0.4 ms left the wait is 1 ms, where 0 would make the loop spin until
        // the reply is due.
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(pending.front().due - Clock::now());
        timeout = static_cast<int>(std::max<int64_t>(0, wait.count()));
      }
      pollfd p[4];
      // Closed sockets are left out of the poll set, so this maps a poll position back to its
      // socket; -1 marks the eventfd.
      int kinds[4];
      int n = 0;
      for (int k = 0; k < 3; ++k) {
        if (fds[k] >= 0) {
          p[n] = {fds[k], POLLIN, 0};
          kinds[n++] = k;
        }
      }
      p[n] = {wake, POLLIN, 0};
      kinds[n++] = -1;
      if (::poll(p, static_cast<nfds_t>(n), timeout) < 0 && errno != EINTR) return;
      for (int i = 0; i < n; ++i) {
        if ((p[i].revents & POLLIN) == 0) continue;
        if (kinds[i] < 0) {
          uint64_t v;
          // Reading resets the eventfd's counter; otherwise the next poll would return at once.
          [[maybe_unused]] ssize_t r = ::read(wake, &v, sizeof v);
          continue;
        }
        receiveAll(static_cast<ProbeKind>(kinds[i]), pending);
      }
    }
  }
};

DiscoveryResponder::DiscoveryResponder(DiscoveryOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

DiscoveryResponder::~DiscoveryResponder() { stop(); }

void DiscoveryResponder::start() {
  // A second call while the thread runs changes nothing.
  if (impl_->io.joinable()) return;
  const DiscoveryOptions& o = impl_->options;
  try {
    impl_->fds[0] = openUdp4(o.bindAddress, o.wiredPort);
    impl_->fds[1] = openUdp4(o.bindAddress, o.wirelessPort);
    if (o.ipv6) impl_->fds[2] = openUdp6(o.ipv6Port, o.ipv6Interface);
    impl_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl_->wake < 0) throwErrno("eventfd");
  } catch (...) {
    // Closes whichever sockets were opened before the failure, so start() can be tried again.
    impl_->closeAll();
    throw;
  }
  impl_->stopping = false;
  // The sockets are bound before the thread runs, so probes sent after
  // start() returns are queued by the kernel and answered.
  impl_->io = std::thread([this] { impl_->run(); });
}

void DiscoveryResponder::stop() {
  if (!impl_->io.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    // Set before the eventfd is written, so the woken thread sees it at the top of its loop.
    // Replies still waiting are dropped.
    impl_->stopping = true;
  }
  uint64_t one = 1;
  [[maybe_unused]] ssize_t r = ::write(impl_->wake, &one, sizeof one);
  impl_->io.join();
  // Only after the join: the thread uses these descriptors until it ends.
  impl_->closeAll();
}

uint16_t DiscoveryResponder::wiredPort() const { return boundPort(impl_->fds[0]); }
uint16_t DiscoveryResponder::wirelessPort() const { return boundPort(impl_->fds[1]); }
uint16_t DiscoveryResponder::ipv6Port() const { return boundPort(impl_->fds[2]); }

std::vector<ProbeRecord> DiscoveryResponder::probes() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->records;
}

// Counts datagrams by the socket they came in on, whether or not they were valid probes.
size_t DiscoveryResponder::probeCount(ProbeKind socket) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return static_cast<size_t>(std::count_if(impl_->records.begin(), impl_->records.end(),
                                           [&](const ProbeRecord& r) { return r.socket == socket; }));
}

bool DiscoveryResponder::waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    size_t seen;
    {
      std::lock_guard<std::mutex> lock(impl_->mu);
      // The count is taken before pred runs, so a datagram that arrives during pred ends the wait
      // below at once. pred runs without the lock because it may call probes() or probeCount().
      seen = impl_->records.size();
    }
    if (pred()) return true;
    std::unique_lock<std::mutex> lock(impl_->mu);
    if (!impl_->changed.wait_until(lock, deadline, [&] { return impl_->records.size() != seen; })) {
      lock.unlock();
      // One last try at the deadline.
      return pred();
    }
  }
}

Bytes DiscoveryResponder::wiredReply(const NetworkDevice& device) { return detail::writeWiredReply(device); }
Bytes DiscoveryResponder::wirelessReply(const NetworkDevice& device) { return detail::writeWirelessReply(device); }
Bytes DiscoveryResponder::ipv6Reply(const NetworkDevice& device) { return detail::writeIpv6Reply(device); }

}  // namespace tarn::emu
