/*
 * Plays the far end of a link over IPv4 loopback sockets. The constructor starts listening,
 * address() gives the text a client connects to, and accept() takes the client that send(), read()
 * and waitClientClosed() then work on, so a successful accept has to come first. The two reading
 * methods poll against a deadline, while send() has no time limit. frame() builds the hub frames
 * that tests send.
 */
#include "LoopbackPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace kvltest {

namespace {
// Never negative, because poll takes a negative time-out as a wait without end.
int msLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}
}  // namespace

LoopbackPeer::LoopbackPeer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // sin_port stays zero, so bind picks a free port and getsockname writes it back into addr.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 4) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("loopback peer: cannot listen");
  }
  port_ = ntohs(addr.sin_port);
}

LoopbackPeer::~LoopbackPeer() {
  closeClient();
  ::close(listener_);
}

std::u16string LoopbackPeer::address() const {
  std::u16string out;
  for (char c : "127.0.0.1:" + std::to_string(port_)) {
    out.push_back(static_cast<char16_t>(c));
  }
  return out;
}

bool LoopbackPeer::connectionPending() const {
  pollfd p{listener_, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

bool LoopbackPeer::accept(std::chrono::milliseconds timeout) {
  pollfd p{listener_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) {
    return false;
  }
  // The current client is closed only once another is waiting; after a time-out it stays
  // connected.
  closeClient();
  client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  return client_ >= 0;
}

void LoopbackPeer::send(const Bytes& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; SIGPIPE would end
    // the whole test program. One call may take only part of the bytes, hence the loop.
    const ssize_t n = ::send(client_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      throw std::runtime_error("loopback peer: send failed");
    }
    sent += static_cast<size_t>(n);
  }
}

Bytes LoopbackPeer::read(size_t n, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Bytes out(n);
  size_t got = 0;
  while (got < n) {
    pollfd p{client_, POLLIN, 0};
    // Past the deadline poll still runs with a zero time-out, so bytes that have already arrived
    // are returned.
    if (::poll(&p, 1, msLeft(deadline)) != 1) {
      break;
    }
    const ssize_t r = ::recv(client_, out.data() + got, n - got, 0);
    if (r <= 0) {
      break;
    }
    got += static_cast<size_t>(r);
  }
  out.resize(got);
  return out;
}

bool LoopbackPeer::waitClientClosed(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  uint8_t sink[4096];
  for (;;) {
    pollfd p{client_, POLLIN, 0};
    if (::poll(&p, 1, msLeft(deadline)) != 1) {
      return false;
    }
    const ssize_t r = ::recv(client_, sink, sizeof sink, 0);
    // Zero is an orderly close and a negative result, such as a reset, counts as closed too. Data
    // still queued from the client is read and thrown away first, since it also makes poll report
    // the socket readable.
    if (r <= 0) {
      return true;
    }
  }
}

void LoopbackPeer::closeClient() {
  if (client_ >= 0) {
    ::close(client_);
    // Marks that there is no client, so a second call or the destructor does not close the
    // descriptor again.
    client_ = -1;
  }
}

Bytes frame(uint8_t id, const Bytes& payload) {
  // The length goes high byte first: 0x0102 bytes give 01 02. It has 16 bits, so a payload may be
  // at most 65535 bytes long.
  Bytes out{
      0x4B, 0x56, 0x4C, id, static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size() & 0xFF)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace kvltest
