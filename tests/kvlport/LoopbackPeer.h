// The far end of a kvlport link for tests: a listening socket on 127.0.0.1
// that accepts one client at a time, sends exact bytes and reads what arrives.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kvltest {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

class LoopbackPeer {
 public:
  LoopbackPeer();
  ~LoopbackPeer();
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  uint16_t port() const { return port_; }
  std::u16string address() const;

  // True when a client is waiting to be accepted (does not wait).
  bool connectionPending() const;
  // Accepts the next client, replacing the current one.
  bool accept(std::chrono::milliseconds timeout = 2000ms);
  void send(const Bytes& bytes);
  // Reads until n bytes arrived or the deadline passed; returns what came.
  Bytes read(size_t n, std::chrono::milliseconds timeout = 2000ms);
  // True when the client closed its end before the deadline.
  bool waitClientClosed(std::chrono::milliseconds timeout = 2000ms);
  void closeClient();

 private:
  int listener_ = -1;
  int client_ = -1;
  uint16_t port_ = 0;
};

// A hub frame: "KVL", id, big-endian length, payload.
Bytes frame(uint8_t id, const Bytes& payload);
Bytes operator+(Bytes a, const Bytes& b);

}  // namespace kvltest
