#pragma once
// An asynchronous UDP socket: bind on a named interface, broadcast, IPv6
// multicast, and a receive thread that hands each datagram to a callback.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#pragma GCC visibility push(default)

namespace tarn::platform {

class UdpSocket {
 public:
  using Receive = std::function<void(std::vector<uint8_t> data, std::string fromHost, uint16_t fromPort)>;

  // none when no socket can be made.
  static std::unique_ptr<UdpSocket> create(bool ipv6, Receive receive);
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  bool enableBroadcast();
  bool enableReusePort();
  // Binds the wildcard address at the port, kept to the interface (empty: any).
  bool bindToPort(uint16_t port, const std::string& ifName);
  bool joinMulticastGroup(const std::string& group, const std::string& ifName);
  bool beginReceiving();
  // Sends one datagram, waiting at most `timeout` seconds for room.
  bool send(const std::vector<uint8_t>& data, const std::string& host, uint16_t port, double timeout);
  // Stops receiving; no callback starts after it returns.
  void close();
  uint16_t localPort() const;

 private:
  UdpSocket(int fd, bool ipv6, Receive receive);
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tarn::platform

#pragma GCC visibility pop
