// A loopback TCP reader for the write benchmarks: accepts one client and
// reads everything it sends, counting the bytes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Accepts one client and reads everything it sends, counting the bytes.
class DrainSocket {
 public:
  // The kernel picks the port: sin_port stays 0 for bind, and getsockname then reads the chosen
  // number back into addr.
  DrainSocket() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("drain: cannot listen");
    }
    port_ = ntohs(addr.sin_port);
    // Started once listening has succeeded, so a client may connect before run() reaches accept4;
    // the backlog holds it.
    thread_ = std::thread([this] { run(); });
  }
  // Shutting the listener down wakes an accept4 still waiting for a client, but does not touch an
  // accepted connection. The client must therefore be closed first, or join waits on recv. The
  // listener is closed only after the join, while no thread uses it.
  ~DrainSocket() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  uint16_t port() const { return port_; }
  // The total counts from construction, not from the previous call, so repeated waits need a
  // running sum. There is no timeout.
  void waitFor(uint64_t total) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return received_ >= total; });
  }

 private:
  void run() {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      return;
    }
    std::vector<uint8_t> buffer(256 * 1024);
    for (;;) {
      const ssize_t n = ::recv(client, buffer.data(), buffer.size(), 0);
      if (n <= 0) {
        break;
      }
      std::lock_guard lock(mu_);
      received_ += static_cast<uint64_t>(n);
      cv_.notify_all();
    }
    ::close(client);
  }
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t received_ = 0;
};

}  // namespace
