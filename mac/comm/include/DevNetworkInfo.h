#pragma once
// The record of one discovery reply: every settings field as the raw bytes
// the device sent (empty: absent), with text readers.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#pragma GCC visibility push(default)

namespace tarn {

class DevNetworkInfo {
 public:
  using Bytes = std::vector<uint8_t>;

  // A record from a discovery reply (wired, wireless or IPv6); none for any
  // other datagram.
  static std::optional<DevNetworkInfo> fromDatagram(std::span<const uint8_t> datagram);

  bool isWireless = false;
  Bytes macAddr, ipAddr, subnetmask, gateway, port, baudrate, firmwareVer, dhcp, inactiveTime, http, mask, systemName,
      v6Scope, v6Prefix;

  // "AA:BB:..." upper-case; empty when there is no MAC address.
  std::string getMacAddress() const;
  // IPv4 text for up to 4 bytes, else the IPv6 text; none when empty.
  std::optional<std::string> getIpAddress() const;
  static std::optional<std::string> getIpAddressString(const Bytes& data);
  static std::optional<std::string> getIpAddressString6(const Bytes& data);
  std::optional<std::string> getSubnetmask() const { return getIpAddressString(subnetmask); }
  std::optional<std::string> getGateway() const { return getIpAddressString(gateway); }
  // Big-endian 16-bit; -1 when the field holds fewer than 2 bytes.
  int32_t getPortNumber() const;
  int32_t getInactiveTime() const;
  bool isDHCPEnabled() const;
  // Wireless only: the name before the first NUL as UTF-8 (none when not
  // valid UTF-8); empty for a wired record or a field without NUL.
  std::optional<std::string> getSytemName() const;

  DevNetworkInfo copy() const { return *this; }
  // Every field but v6Scope and v6Prefix.
  bool isEqualTo(const DevNetworkInfo& other) const;
};

}  // namespace tarn

#pragma GCC visibility pop
