#include "tarn/platform/connect.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace tarn::platform {

namespace {

using Steady = std::chrono::steady_clock;

// A hanging address holds the next one back this long at most (the delay
// dual-stack clients commonly use).
constexpr std::chrono::milliseconds kStagger(250);

// A loopback connect to a free port in the ephemeral range can be given that
// very port as its own and open a connection to itself: it then reads back
// every request it writes. No device is there.
bool connectedToItself(int fd) {
  sockaddr_storage local{};
  sockaddr_storage peer{};
  socklen_t localLen = sizeof local;
  socklen_t peerLen = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) {
    return false;
  }
  if (local.ss_family != peer.ss_family) return false;
  if (local.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(local);
    const auto& b = reinterpret_cast<const sockaddr_in&>(peer);
    return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
  }
  if (local.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(local);
    const auto& b = reinterpret_cast<const sockaddr_in6&>(peer);
    return a.sin6_port == b.sin6_port && std::memcmp(&a.sin6_addr, &b.sin6_addr, sizeof a.sin6_addr) == 0;
  }
  return false;
}

// A connected socket made ready for use; false (errno set) when it reached itself.
bool settle(int fd) {
  if (connectedToItself(fd)) {
    errno = ECONNREFUSED;
    return false;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return true;
}

// Whole milliseconds, rounded up, so that a wait never ends just short of
// its time and spins.
int pollMs(Steady::duration d) {
  if (d <= Steady::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

UniqueFd connectStream(const ResolveQuery& query, const ResolveWait& wait, const TimeLeft& timeLeft,
                       std::chrono::nanoseconds least, int cancel) {
  std::vector<ResolvedAddress> addresses;
  const ResolveOutcome outcome = resolve(query, wait, addresses);
  if (outcome != ResolveOutcome::resolved) {
    errno = outcome == ResolveOutcome::timedOut ? ETIMEDOUT : EHOSTUNREACH;
    return {};
  }
  const Steady::time_point start = Steady::now();
  const auto time = std::max(std::chrono::duration_cast<Steady::duration>(timeLeft()),
                             std::chrono::duration_cast<Steady::duration>(least));
  const Steady::time_point end = start + std::min(time, Steady::time_point::max() - start);
  std::vector<UniqueFd> running;  // connects in flight, in the resolver's order
  size_t next = 0;
  // When the next address starts although the running ones are unanswered.
  Steady::time_point nextStart = start;
  int lastError = ETIMEDOUT;
  for (;;) {
    Steady::time_point now = Steady::now();
    while (next < addresses.size() && (running.empty() || now >= nextStart)) {
      const ResolvedAddress& a = addresses[next++];
      UniqueFd sock(::socket(a.family, a.socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.protocol));
      if (!sock) {
        lastError = errno;
        continue;
      }
      if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&a.address), a.length) == 0) {
        if (settle(sock.get())) return sock;
        lastError = errno;
        continue;
      }
      if (errno != EINPROGRESS) {  // refused, unreachable: the next at once
        lastError = errno;
        continue;
      }
      running.push_back(std::move(sock));
      // Each address still to start gets its turn before the end.
      const auto share = (end - now) / static_cast<Steady::rep>(addresses.size() - next + 1);
      nextStart = now + std::min<Steady::duration>(kStagger, share);
    }
    if (running.empty()) {
      errno = lastError;
      return {};
    }
    if (now >= end) {
      errno = ETIMEDOUT;
      return {};
    }
    const Steady::time_point until = next < addresses.size() ? std::min(end, nextStart) : end;
    std::vector<pollfd> fds;
    for (const auto& sock : running) fds.push_back({sock.get(), POLLOUT, 0});
    if (cancel >= 0) fds.push_back({cancel, POLLIN, 0});
    const int n = ::poll(fds.data(), fds.size(), pollMs(until - now));
    if (n < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    if (cancel >= 0 && fds.back().revents != 0) {
      errno = ECANCELED;
      return {};
    }
    std::vector<UniqueFd> still;
    for (size_t i = 0; i < running.size(); ++i) {
      if (fds[i].revents == 0) {
        still.push_back(std::move(running[i]));
        continue;
      }
      int error = 0;
      socklen_t length = sizeof error;
      if (::getsockopt(running[i].get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
      if (error == 0 && settle(running[i].get())) return std::move(running[i]);
      lastError = error != 0 ? error : errno;
      nextStart = now;  // a failed address hands its turn on at once
    }
    running = std::move(still);
  }
}

UniqueFd connectStreamBefore(const ResolveQuery& query, Steady::time_point deadline) {
  return connectStream(
      query,
      [deadline](std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 const std::function<bool()>& answered) { return cv.wait_until(lock, deadline, answered); },
      [deadline] { return deadline - Steady::now(); });
}

}  // namespace tarn::platform
