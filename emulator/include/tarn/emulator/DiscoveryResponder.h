// Network devices answering the UDP discovery probes: the wired probe "FIND"
// with "IMIN", the wireless probe with "__[I_F]__[REG_RSP]", the IPv6 probe
// "kV_Sv6" with its 98-byte reply. Each configured device answers every
// probe, to the address and port the probe came from (or by broadcast). Its reply codec is its
// own (DiscoveryWire), written from the wire layouts, not the kit's.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarn/emulator/Emulator.h"

namespace tarn::emu {

struct NetworkDevice {
  std::array<uint8_t, 6> mac{0x00, 0x1B, 0x5E, 0x10, 0x20, 0x30};
  std::array<uint8_t, 4> ip{127, 0, 0, 10};
  std::array<uint8_t, 4> subnet{255, 0, 0, 0};
  std::array<uint8_t, 4> gateway{127, 0, 0, 1};
  uint16_t port = 9100;
  uint8_t baudrate = 0x03;
  std::array<uint8_t, 2> firmware{0x01, 0x02};
  uint8_t dhcp = 0x00;
  uint16_t inactiveTime = 300;
  uint8_t http = 0x01;
  std::array<uint8_t, 2> mask{0x80, 0x00};   // 0x80: the name is announced
  std::string systemName = "KAVELOR_YH100";  // cut to 64 bytes
  size_t wiredLength = 97;                   // 30, 31 or 97
  size_t wirelessLength = 111;               // 47 or 111
  bool answersWired = true;
  bool answersWireless = true;
  // Sent verbatim instead of the built reply, e.g. a wireless-kind reply to
  // the wired probe or a "SETC" datagram.
  std::optional<Bytes> wiredReplyOverride;
  std::optional<Bytes> wirelessReplyOverride;
  // IPv6 reply.
  uint8_t v6Kind = 0;  // 1 wireless, anything else wired
  std::array<uint8_t, 16> ipv6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  uint8_t v6Scope = 0x20;
  uint8_t v6Prefix = 64;
};

struct DiscoveryOptions {
  std::string bindAddress = "0.0.0.0";  // broadcasts reach only a wildcard bind
  uint16_t wiredPort = 48781;           // 0: an ephemeral port
  uint16_t wirelessPort = 3337;
  bool ipv6 = false;
  uint16_t ipv6Port = 48783;
  std::string ipv6Interface;  // joins ff02::1 there when set
  std::chrono::milliseconds replyDelay{0};
  // IPv4 replies go here, at the probe's source port, instead of to the
  // sender: "255.255.255.255" plays a device that answers by broadcast.
  std::string replyAddress;
  std::vector<NetworkDevice> devices{NetworkDevice{}};
};

enum class ProbeKind { Wired, Wireless, Ipv6 };

struct ProbeRecord {
  Clock::time_point at;
  ProbeKind socket;  // the socket it arrived on
  Bytes bytes;
  std::string from;  // sender address text
  uint16_t fromPort;
};

class DiscoveryResponder {
 public:
  explicit DiscoveryResponder(DiscoveryOptions options = {});
  ~DiscoveryResponder();  // stops and joins
  DiscoveryResponder(const DiscoveryResponder&) = delete;
  DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

  void start();  // returns once the sockets are bound and served
  void stop();
  uint16_t wiredPort() const;
  uint16_t wirelessPort() const;
  uint16_t ipv6Port() const;

  // Every datagram received, probe or not.
  std::vector<ProbeRecord> probes() const;
  size_t probeCount(ProbeKind socket) const;
  // Waits until pred() holds (checked on every received datagram and at the deadline).
  bool waitFor(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) const;

  // The replies a device sends, built by the emulator's own codec.
  static Bytes wiredReply(const NetworkDevice& device);
  static Bytes wirelessReply(const NetworkDevice& device);
  static Bytes ipv6Reply(const NetworkDevice& device);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarn::emu
