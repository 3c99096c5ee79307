// A loopback relay between the kit and a hub: what the kit sends goes on
// unchanged; what the hub sends comes back cut at random places (inside hub
// frames and across them) with a random pause before each piece, in order.
// drop() ends the connection as a link that fails does: what the kit had
// sent reaches the hub first, what the hub had sent and the relay still held
// is lost. The relay accepts the next connection and reaches the hub anew.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class CuttingRelay {
 public:
  // Pieces of 1 to maxPiece bytes, each after a pause of 0 to maxPause.
  CuttingRelay(uint16_t hubPort, uint32_t seed, size_t maxPiece = 24,
               std::chrono::milliseconds maxPause = std::chrono::milliseconds(20))
      : hubPort_(hubPort), random_(seed), maxPiece_(maxPiece), maxPause_(maxPause) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    if (listener_ < 0 || wake_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 4) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("relay: cannot listen");
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }

  ~CuttingRelay() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    poke();
    thread_.join();
    ::close(listener_);
    ::close(wake_);
  }
  CuttingRelay(const CuttingRelay&) = delete;
  CuttingRelay& operator=(const CuttingRelay&) = delete;

  std::u16string address16() const {
    const std::string text = "127.0.0.1:" + std::to_string(port_);
    return std::u16string(text.begin(), text.end());
  }

  // Ends the current connection; returns once it is closed (at once when
  // there is none).
  void drop() {
    std::unique_lock lock(mutex_);
    if (!connected_) return;
    const int before = drops_;
    dropAsked_ = true;
    lock.unlock();
    poke();
    lock.lock();
    done_.wait(lock, [&] { return drops_ != before || !connected_ || stopping_; });
  }

 private:
  static sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
  }

  void poke() {
    const uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake_, &one, sizeof one);
  }
  void drain() {
    uint64_t n = 0;
    [[maybe_unused]] const auto r = ::read(wake_, &n, sizeof n);
  }
  bool stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  static bool sendAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      if (n <= 0) return false;
      data += n;
      size -= size_t(n);
    }
    return true;
  }

  void run() {
    while (!stopping()) {
      pollfd p[2] = {{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) continue;
      if (p[1].revents != 0) drain();
      if ((p[0].revents & POLLIN) == 0) continue;
      const int kit = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (kit < 0) continue;
      const int hub = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_in a = loopback(hubPort_);
      if (hub < 0 || ::connect(hub, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        ::close(kit);
        if (hub >= 0) ::close(hub);
        continue;
      }
      int on = 1;
      ::setsockopt(kit, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      ::setsockopt(hub, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      {
        std::lock_guard lock(mutex_);
        connected_ = true;
      }
      relay(kit, hub);
      ::close(kit);
      ::close(hub);
      {
        std::lock_guard lock(mutex_);
        connected_ = false;
        ++drops_;
        dropAsked_ = false;
      }
      done_.notify_all();
    }
  }

  // One connection, until either side ends it or the test drops it.
  void relay(int kit, int hub) {
    using Clock = std::chrono::steady_clock;
    std::vector<uint8_t> held;  // from the hub, not yet sent on
    auto nextAt = Clock::now();
    uint8_t chunk[16384];
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        if (dropAsked_) break;
      }
      int timeout = -1;
      if (!held.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextAt - Clock::now()).count();
        timeout = int(std::max<int64_t>(left, 0));
      }
      pollfd p[3] = {{kit, POLLIN, 0}, {hub, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(p, 3, timeout) < 0) continue;
      if (p[2].revents != 0) drain();
      if (p[0].revents != 0) {
        const ssize_t n = ::recv(kit, chunk, sizeof chunk, 0);
        if (n <= 0 || !sendAll(hub, chunk, size_t(n))) return;
      }
      if (p[1].revents != 0) {
        const ssize_t n = ::recv(hub, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        held.insert(held.end(), chunk, chunk + n);
      }
      if (!held.empty() && Clock::now() >= nextAt) {
        const size_t piece = std::min(held.size(), std::uniform_int_distribution<size_t>(1, maxPiece_)(random_));
        if (!sendAll(kit, held.data(), piece)) return;
        held.erase(held.begin(), held.begin() + std::ptrdiff_t(piece));
        nextAt = Clock::now() +
                 std::chrono::milliseconds(std::uniform_int_distribution<int64_t>(0, maxPause_.count())(random_));
      }
    }
    // A drop: what the kit has sent reaches the hub; the rest is the link's.
    ::fcntl(kit, F_SETFL, ::fcntl(kit, F_GETFL) | O_NONBLOCK);
    for (;;) {
      const ssize_t n = ::recv(kit, chunk, sizeof chunk, 0);
      if (n <= 0 || !sendAll(hub, chunk, size_t(n))) break;
    }
    ::shutdown(kit, SHUT_RDWR);
  }

  const uint16_t hubPort_;
  std::mt19937 random_;
  const size_t maxPiece_;
  const std::chrono::milliseconds maxPause_;
  int listener_ = -1;
  int wake_ = -1;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable done_;
  bool stopping_ = false;
  bool connected_ = false;
  bool dropAsked_ = false;
  int drops_ = 0;
  std::thread thread_;
};
