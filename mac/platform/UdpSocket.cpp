/*
 * Sends and receives UDP datagrams over one non-blocking IPv4 or IPv6 socket. The descriptors live
 * in a State shared with the receive thread, which may outlast the object. After create(), options
 * come first, then the bind; beginReceiving() starts a thread that polls the socket beside an
 * eventfd and hands datagrams to the callback. close() sets stopped, wakes the poll through the
 * eventfd, joins the thread and releases the socket.
 */
#include "UdpSocket.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "SerialQueue.h"
#include "tarn/platform/uniquefd.h"

namespace tarn::platform {

struct UdpSocket::State {
  UniqueFd fd;
  UniqueFd wake;
  bool ipv6 = false;
  std::string ifName;
  Receive receive;
  std::atomic<bool> stopped{false};
  // Set by the first beginReceiving(), so that a second call starts no second thread; cleared
  // again if the start fails.
  std::atomic<bool> receiving{false};
  // Lets close() see that it runs on the receive thread, which cannot join itself.
  std::atomic<std::thread::id> thread{};
  std::mutex closeMutex;  // the receive thread and the descriptors' release
  std::thread receiver;
  ~State() {
    // The receive thread may drop the last reference itself, and destroying a joinable std::thread
    // would terminate the process.
    if (receiver.joinable()) receiver.detach();  // released on its own thread
    fd.reset();
    wake.reset();
  }
};

UdpSocket::UdpSocket(int fd, bool ipv6, Receive receive) : state_(std::make_shared<State>()) {
  state_->fd.reset(fd);
  state_->ipv6 = ipv6;
  state_->receive = std::move(receive);
  state_->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

std::unique_ptr<UdpSocket> UdpSocket::create(bool ipv6, Receive receive) {
  UniqueFd fd(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return nullptr;
  // The IPv6 socket takes IPv6 traffic only, which leaves the same port free for an IPv4 socket
  // beside it.
  if (ipv6) {
    const int on = 1;
    ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  }
  return std::unique_ptr<UdpSocket>(new UdpSocket(fd.release(), ipv6, std::move(receive)));
}

UdpSocket::~UdpSocket() { close(); }

bool UdpSocket::enableBroadcast() {
  const int on = 1;
  return ::setsockopt(state_->fd.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
}

// Call this before bindToPort(): the options bear on whether bind accepts a port already in use.
bool UdpSocket::enableReusePort() {
  const int on = 1;
  return ::setsockopt(state_->fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
         ::setsockopt(state_->fd.get(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0;
}

bool UdpSocket::bindToPort(uint16_t port, const std::string& ifName) {
  // Kept for send(), which derives the IPv6 scope from it.
  state_->ifName = ifName;
  if (!ifName.empty() && ::setsockopt(state_->fd.get(), SOL_SOCKET, SO_BINDTODEVICE, ifName.c_str(),
                                      static_cast<socklen_t>(ifName.size())) != 0)
    return false;
  if (state_->ipv6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_any;
    return ::bind(state_->fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  return ::bind(state_->fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

bool UdpSocket::joinMulticastGroup(const std::string& group, const std::string& ifName) {
  if (!state_->ipv6) return false;
  ipv6_mreq m{};
  if (::inet_pton(AF_INET6, group.c_str(), &m.ipv6mr_multiaddr) != 1) return false;
  // Index 0 means there is no such interface; passed on, it would let the kernel choose one.
  m.ipv6mr_interface = ::if_nametoindex(ifName.c_str());
  if (m.ipv6mr_interface == 0) return false;
  ::setsockopt(state_->fd.get(), IPPROTO_IPV6, IPV6_MULTICAST_IF, &m.ipv6mr_interface, sizeof m.ipv6mr_interface);
  return ::setsockopt(state_->fd.get(), IPPROTO_IPV6, IPV6_JOIN_GROUP, &m, sizeof m) == 0;
}

bool UdpSocket::beginReceiving() {
  auto s = state_;
  // A repeated call starts nothing and returns true unless the socket is closed.
  if (s->stopped || s->receiving.exchange(true)) return !s->stopped;
  std::lock_guard closing(s->closeMutex);
  // Checked again under the lock: a close() that took it first has already released the socket.
  if (s->stopped) return false;
  auto receive = [s] {
    nameThisThread("tarn-udp");
    s->thread = std::this_thread::get_id();
    pollfd fds[2] = {{s->fd.get(), POLLIN, 0}, {s->wake.get(), POLLIN, 0}};
    // Larger than the biggest ordinary UDP payload (65,507 bytes over IPv4), so no datagram is cut
    // short.
    std::vector<uint8_t> buffer(65536);
    while (!s->stopped) {
      if (::poll(fds, 2, -1) < 0) continue;
      if (s->stopped || (fds[1].revents & POLLIN)) break;
      sockaddr_storage from{};
      socklen_t length = sizeof from;
      const ssize_t n =
          ::recvfrom(s->fd.get(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
      // The socket does not block, so recvfrom can still fail after poll, for example when the
      // kernel drops a datagram with a bad checksum. An empty datagram gives 0 and is handed over.
      if (n < 0) continue;
      char host[INET6_ADDRSTRLEN] = {};
      uint16_t port = 0;
      if (from.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<sockaddr_in6*>(&from);
        ::inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
        port = ntohs(a->sin6_port);
      } else {
        const auto* a = reinterpret_cast<sockaddr_in*>(&from);
        ::inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
        port = ntohs(a->sin_port);
      }
      if (s->stopped) break;
      // Nothing above this thread catches: a callback's exception ends its
      // own datagram only.
      try {
        if (s->receive) s->receive(std::vector<uint8_t>(buffer.begin(), buffer.begin() + n), host, port);
      } catch (...) {
      }
    }
  };
  try {
    s->receiver = std::thread(std::move(receive));
  } catch (const std::system_error&) {
    // No thread to receive on (the process is at its thread limit).
    s->receiving = false;
    return false;
  }
  return true;
}

bool UdpSocket::send(const std::vector<uint8_t>& data, const std::string& host, uint16_t port, double timeout) {
  addrinfo hints{};
  hints.ai_family = state_->ipv6 ? AF_INET6 : AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  // Only a numeric address is accepted, so no name lookup can hold up the caller.
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) return false;
  // A link-local address is ambiguous without its link, which the scope id names.
  if (state_->ipv6 && !state_->ifName.empty())
    reinterpret_cast<sockaddr_in6*>(found->ai_addr)->sin6_scope_id = ::if_nametoindex(state_->ifName.c_str());
  pollfd p{state_->fd.get(), POLLOUT, 0};
  bool sent = false;
  // The timeout is in seconds: 0.5 waits up to 500 ms for room, and if none comes nothing is sent
  // and the result is false.
  if (::poll(&p, 1, static_cast<int>(timeout * 1000)) > 0)
    sent = ::sendto(state_->fd.get(), data.data(), data.size(), 0, found->ai_addr, found->ai_addrlen) ==
           static_cast<ssize_t>(data.size());
  ::freeaddrinfo(found);
  return sent;
}

void UdpSocket::close() {
  auto s = state_;
  // Only the first close writes to the eventfd; later ones still go on to the join and release
  // below.
  if (!s->stopped.exchange(true)) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(s->wake.get(), &one, sizeof one);
  }
  // From inside a hand-over the thread ends after it; a later close from
  // elsewhere, or the state's release, finishes the job.
  if (std::this_thread::get_id() == s->thread.load()) return;
  // The port is given back before close returns: a socket left bound with
  // port reuse would take a share of the next exchange's datagrams.
  std::lock_guard closing(s->closeMutex);
  // Joined before the release, or the thread could poll a descriptor number that the system has
  // since given to something else.
  if (s->receiver.joinable()) s->receiver.join();
  s->fd.reset();
}

// Gives 0 on failure; after a bind to port 0 it tells which port the kernel chose.
uint16_t UdpSocket::localPort() const {
  sockaddr_storage a{};
  socklen_t length = sizeof a;
  if (::getsockname(state_->fd.get(), reinterpret_cast<sockaddr*>(&a), &length) != 0) return 0;
  return a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port)
                                 : ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

}  // namespace tarn::platform
