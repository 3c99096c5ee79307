#include "Transport.h"
#include "tarn/platform/asciicase.h"
#include "tarn/platform/resolve.h"
#include "tarn/platform/uniquefd.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kvl {

namespace {

bool hostCharOk(char c) { return tarn::platform::asciiIsAlnum(c) || c == '.' || c == '-' || c == '_'; }

// A bare IPv6 address, with a scope after "%" at most: anything else with
// two colons is a port with junk after it.
bool numericV6(const std::string& text) {
  in6_addr unused{};
  return ::inet_pton(AF_INET6, text.substr(0, text.find('%')).c_str(), &unused) == 1;
}

bool parsePort(const std::string& text, uint16_t& port) {
  if (text.empty() || text.size() > 5) {
    return false;
  }
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
    value = value * 10 + unsigned(c - '0');
  }
  if (value == 0 || value > 65535) {
    return false;
  }
  port = static_cast<uint16_t>(value);
  return true;
}

// Splits "host[:port]" / "[v6][:port]" / bare "v6"; the canonical form is
// "host:port" (IPv6 in brackets), host in lower case.
bool splitAddress(const std::string& address, std::string& host, uint16_t& port, bool& v6) {
  port = kDefaultNetworkPort;
  v6 = false;
  std::string rest;
  if (!address.empty() && address.front() == '[') {
    const size_t close = address.find(']');
    if (close == std::string::npos) {
      return false;
    }
    host = address.substr(1, close - 1);
    rest = address.substr(close + 1);
    v6 = true;
    if (!rest.empty()) {
      if (rest.front() != ':' || !parsePort(rest.substr(1), port)) {
        return false;
      }
    }
  } else {
    const size_t first = address.find(':');
    if (first != std::string::npos && address.find(':', first + 1) != std::string::npos) {
      host = address;  // a bare IPv6 address: no port can follow it
      v6 = true;
      if (!numericV6(host)) {
        return false;
      }
    } else if (first != std::string::npos) {
      host = address.substr(0, first);
      if (!parsePort(address.substr(first + 1), port)) {
        return false;
      }
    } else {
      host = address;
    }
  }
  if (host.empty() || host.size() > 253) {
    return false;
  }
  for (char& c : host) {
    if (!(hostCharOk(c) || (v6 && (c == ':' || c == '%')))) {
      return false;
    }
    c = tarn::platform::asciiLower(c);
  }
  return true;
}

bool netCanonical(const std::string& address, std::string& canonical) {
  std::string host;
  uint16_t port = 0;
  bool v6 = false;
  if (!splitAddress(address, host, port, v6)) {
    return false;
  }
  canonical = (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
  return true;
}

// A loopback connect to a free port in the ephemeral range can be given that
// very port as its own and open a connection to itself: it then reads back
// every request it writes. No device is there, so it counts as refused.
bool connectedToItself(int fd) {
  sockaddr_storage local{};
  sockaddr_storage peer{};
  socklen_t localLen = sizeof local;
  socklen_t peerLen = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) {
    return false;
  }
  if (local.ss_family != peer.ss_family) {
    return false;
  }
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

int connectOne(const tarn::platform::ResolvedAddress& ai, std::chrono::steady_clock::time_point deadline) {
  tarn::platform::UniqueFd sock(::socket(ai.family, ai.socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.protocol));
  if (!sock) {
    return -1;
  }
  const int fd = sock.get();
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&ai.address), ai.length);
  if (rc != 0 && errno == EINPROGRESS) {
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) {
        break;
      }
      pollfd p{fd, POLLOUT, 0};
      const int n = ::poll(&p, 1, static_cast<int>(left));
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n == 1) {
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
          rc = 0;
        }
      }
      break;
    }
  }
  if (rc == 0 && connectedToItself(fd)) {
    rc = -1;
    errno = ECONNREFUSED;
  }
  if (rc != 0) {
    return -1;  // the close keeps errno
  }
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval tv{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return sock.release();
}

int netOpen(const std::string& canonical, int timeoutMs) {
  std::string host;
  uint16_t port = 0;
  bool v6 = false;
  if (!splitAddress(canonical, host, port, v6)) {
    return -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::vector<tarn::platform::ResolvedAddress> addresses;
  tarn::platform::ResolveQuery query;
  query.host = host;
  query.service = std::to_string(port);
  // The name is resolved within the open's time; a resolver that has not
  // answered by then fails the open like a refused connection.
  if (tarn::platform::resolveBefore(query, deadline, addresses) != tarn::platform::ResolveOutcome::resolved) {
    return -1;
  }
  int fd = -1;
  for (const auto& address : addresses) {
    if (fd >= 0 || std::chrono::steady_clock::now() >= deadline) {
      break;
    }
    fd = connectOne(address, deadline);
  }
  return fd;
}

ssize_t netRead(int fd, uint8_t* buffer, size_t size) { return ::recv(fd, buffer, size, 0); }

ssize_t netWrite(int fd, const uint8_t* data, size_t size) {
  // MSG_NOSIGNAL: a peer that went away gives EPIPE, never SIGPIPE.
  return ::send(fd, data, size, MSG_NOSIGNAL);
}

void netShutdown(int fd) { ::shutdown(fd, SHUT_RDWR); }

void netClose(int fd) { ::close(fd); }

}  // namespace

const Transport kNetworkTransport{
    "network", netCanonical, netOpen, netRead, netWrite, netShutdown, netClose, alwaysNewConnection,
};

const Transport* transportFor(int32_t type) {
  switch (type) {
    case kInterfaceWireless:
    case kInterfaceWired: return &kNetworkTransport;
    case kInterfaceBluetooth: return &kBluetoothTransport;
    case kInterfaceUsb: return &kUsbTransport;
    case kInterfaceSerial: return &kSerialTransport;
    case kInterfaceParallel: return &kParallelTransport;
    default: return nullptr;
  }
}

}  // namespace kvl
