/*
 * Holds what one device said about itself in a discovery reply and turns the raw bytes into text
 * and numbers. fromDatagram copies the parsed fields, and the getters decode them on request,
 * giving nullopt where the bytes make no valid address or name.
 */
#include "DevNetworkInfo.h"

#include <arpa/inet.h>

#include <tuple>

#include "tarn/discovery/Datagrams.h"

namespace tarn {

namespace {

// The lead byte gives the count of continuation bytes, each of which adds six bits. C3 A9 starts
// with 3 and becomes 3 << 6 | 0x29 = 0xE9, which is valid; C0 80 yields 0, below the two-byte
// minimum 0x80, and is refused.
bool validUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<uint8_t>(text[i]);
    size_t extra;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // i + extra is the index of the last byte needed, so a sequence cut off by the end of the text
    // fails before it is read.
    if (i + extra >= text.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto d = static_cast<uint8_t>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// Ties references, so nothing is copied. v6Scope and v6Prefix take no part in the comparison.
auto comparable(const DevNetworkInfo& r) {
  return std::tie(r.isWireless, r.macAddr, r.ipAddr, r.subnetmask, r.gateway, r.port, r.baudrate, r.firmwareVer, r.dhcp,
                  r.inactiveTime, r.http, r.mask, r.systemName);
}

}  // namespace

std::optional<DevNetworkInfo> DevNetworkInfo::fromDatagram(std::span<const uint8_t> datagram) {
  const auto reply = discovery::parseDiscoveryReply(datagram);
  if (!reply) return std::nullopt;
  DevNetworkInfo r;
  r.isWireless = reply->isWireless;
  r.macAddr = reply->macAddr;
  r.ipAddr = reply->ipAddr;
  r.subnetmask = reply->subnetmask;
  r.gateway = reply->gateway;
  r.port = reply->port;
  r.baudrate = reply->baudrate;
  r.firmwareVer = reply->firmwareVer;
  r.dhcp = reply->dhcp;
  r.inactiveTime = reply->inactiveTime;
  r.http = reply->http;
  r.mask = reply->mask;
  r.systemName = reply->systemName;
  r.v6Scope = reply->v6Scope;
  r.v6Prefix = reply->v6Prefix;
  return r;
}

std::string DevNetworkInfo::getMacAddress() const {
  return discovery::macText(macAddr);  // upper-case already
}

std::optional<std::string> DevNetworkInfo::getIpAddress() const {
  // Sizes from 1 to 4 are read as IPv4 and 16 as IPv6; an empty address or another size gives
  // nullopt.
  return ipAddr.size() <= 4 ? getIpAddressString(ipAddr) : getIpAddressString6(ipAddr);
}

std::optional<std::string> DevNetworkInfo::getIpAddressString(const Bytes& data) {
  if (data.empty()) return std::nullopt;
  return discovery::ipv4Text(data);
}

std::optional<std::string> DevNetworkInfo::getIpAddressString6(const Bytes& data) {
  if (data.size() != 16) return std::nullopt;
  char text[INET6_ADDRSTRLEN];
  if (!::inet_ntop(AF_INET6, data.data(), text, sizeof text)) return std::nullopt;
  return std::string(text);
}

int32_t DevNetworkInfo::getPortNumber() const { return discovery::readBigEndian16(port); }
int32_t DevNetworkInfo::getInactiveTime() const { return discovery::readBigEndian16(inactiveTime); }
bool DevNetworkInfo::isDHCPEnabled() const { return !dhcp.empty() && discovery::isDhcpOn(dhcp[0]); }

// A wired record gives an empty name, while nullopt means that a wireless name was not valid
// UTF-8.
std::optional<std::string> DevNetworkInfo::getSytemName() const {
  if (!isWireless) return std::string();
  std::string name = discovery::systemNameText(systemName);
  if (!validUtf8(name)) return std::nullopt;
  return name;
}

bool DevNetworkInfo::isEqualTo(const DevNetworkInfo& other) const { return comparable(*this) == comparable(other); }

}  // namespace tarn
