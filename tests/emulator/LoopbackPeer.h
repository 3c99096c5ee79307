// A plain loopback TCP client for driving the emulator byte by byte.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarn::emu::test {

using Bytes = std::vector<uint8_t>;

// Takes int so that braces accept computed values such as shifts without narrowing errors. Each
// value keeps its low eight bits.
inline Bytes bytes(std::initializer_list<int> list) {
  Bytes out;
  for (int b : list) out.push_back(static_cast<uint8_t>(b));
  return out;
}

// The left side is copied, so chained sums leave the named constants unchanged. Bytes is a
// std::vector, so argument lookup searches std alone: callers need this namespace in scope.
inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The length goes high byte first: 300 payload bytes give 01 2C. Two bytes hold at most 65535.
inline Bytes frame(uint8_t id, const Bytes& payload) {
  Bytes f{0x4B, 0x56, 0x4C, id, static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size() & 0xFF)};
  return f + payload;
}

// The hub's model-name request to itself (id 0).
inline const Bytes kModelQuery = frame(0, {0x50});

class LoopbackPeer {
 public:
  explicit LoopbackPeer(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0)
      throw std::runtime_error("cannot connect to the emulator");
    // Turns off Nagle's delay, so that small pieces sent one after another leave at once.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~LoopbackPeer() { ::close(fd_); }
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  void send(const Bytes& b) {
    size_t off = 0;
    while (off < b.size()) {
      // A send may take only part of the buffer, hence the offset. MSG_NOSIGNAL turns a closed
      // link into an error return instead of a SIGPIPE that ends the test program.
      ssize_t r = ::send(fd_, b.data() + off, b.size() - off, MSG_NOSIGNAL);
      if (r <= 0) throw std::runtime_error("send to the emulator failed");
      off += size_t(r);
    }
  }

  // Reads exactly n bytes, or what came before the deadline or end of stream.
  Bytes read(size_t n, std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
    Bytes out;
    // Fixed once for the whole read, so bytes that trickle in cannot stretch the wait.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out.size() < n) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, int(left.count())) <= 0) break;
      uint8_t buf[4096];
      // Never takes more than was asked for: the start of a following reply stays in the socket
      // for the next read.
      ssize_t r = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
      if (r <= 0) {
        eof_ = true;
        break;
      }
      out.insert(out.end(), buf, buf + r);
    }
    return out;
  }

  // True once the emulator has closed the link (waits up to the timeout).
  bool closedByPeer(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
    // Unread bytes are thrown away on the way to the end of stream, and each one restarts the
    // timeout.
    while (!eof_ && !read(1, timeout).empty()) {
    }
    return eof_;
  }

 private:
  int fd_ = -1;
  bool eof_ = false;
};

}  // namespace tarn::emu::test
