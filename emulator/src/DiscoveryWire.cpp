/*
 * Writes the three kinds of discovery reply and recognises the probes that ask for them. Each
 * writer makes a zeroed datagram of its final length and places fields at fixed offsets, so
 * whatever is not placed reads as 0.
 */
#include "DiscoveryWire.h"

#include <cstring>

namespace tarn::emu::detail {

namespace {

// Writes `size` bytes at `offset` when the datagram is long enough to hold them.
void place(Bytes& out, size_t offset, const void* data, size_t size) {
  // A field that would pass the end is left out whole, not cut short.
  if (offset + size <= out.size()) std::memcpy(out.data() + offset, data, size);
}

void placeU16(Bytes& out, size_t offset, uint16_t value) {
  // High byte first: port 9100 (0x238C) goes out as 23 8C.
  const uint8_t be[2] = {uint8_t(value >> 8), uint8_t(value)};
  place(out, offset, be, 2);
}

void placeName(Bytes& out, size_t offset, const std::string& name) {
  uint8_t field[64] = {};
  // Longer names are cut at 64 bytes, shorter ones padded with zeros; a name of 64 or more has no
  // closing zero.
  std::memcpy(field, name.data(), name.size() < 64 ? name.size() : 64);
  place(out, offset, field, 64);
}

// The settings block sits at `m` (the magic's length) in both reply kinds.
void placeBlock(Bytes& out, size_t m, const NetworkDevice& d) {
  place(out, m + 0, d.mac.data(), 6);
  place(out, m + 6, d.ip.data(), 4);
  place(out, m + 10, d.subnet.data(), 4);
  place(out, m + 14, d.gateway.data(), 4);
  placeU16(out, m + 18, d.port);
  place(out, m + 20, &d.baudrate, 1);
  place(out, m + 21, d.firmware.data(), 2);
  place(out, m + 23, &d.dhcp, 1);
  placeU16(out, m + 24, d.inactiveTime);
  place(out, m + 26, &d.http, 1);
  place(out, m + 27, d.mask.data(), 2);
  // Before the name the block takes 29 bytes. A 47-byte wireless reply (18 + 29) therefore has no
  // room for it, while 111 bytes hold all 64.
  placeName(out, m + 29, d.systemName);
}

}  // namespace

Bytes writeWiredReply(const NetworkDevice& device) {
  Bytes out(device.wiredLength, 0);
  place(out, 0, "IMIN", 4);
  placeBlock(out, 4, device);
  return out;
}

Bytes writeWirelessReply(const NetworkDevice& device) {
  Bytes out(device.wirelessLength, 0);
  place(out, 0, "__[I_F]__[REG_RSP]", 18);
  placeBlock(out, 18, device);
  return out;
}

Bytes writeIpv6Reply(const NetworkDevice& d) {
  Bytes out(98, 0);
  place(out, 0, "kV_Sv6", 6);
  // Byte 6 stays 0 between the magic and the kind.
  place(out, 7, &d.v6Kind, 1);
  place(out, 8, d.mac.data(), 6);
  placeU16(out, 14, d.port);
  placeName(out, 16, d.systemName);
  place(out, 80, &d.v6Scope, 1);
  place(out, 81, &d.v6Prefix, 1);
  // The last field: 82 + 16 gives the length of 98.
  place(out, 82, d.ipv6.data(), 16);
  return out;
}

std::optional<ProbeKind> probeOf(const uint8_t* data, size_t size) {
  auto is = [&](const char* text) {
    const size_t n = std::strlen(text);
    // The whole datagram must match, so a 98-byte IPv6 reply is not taken for a probe although it
    // opens with the same text.
    return size == n && std::memcmp(data, text, n) == 0;
  };
  if (is("FIND")) return ProbeKind::Wired;
  if (is("__[I_F]__[PRT_REG]")) return ProbeKind::Wireless;
  if (is("kV_Sv6")) return ProbeKind::Ipv6;
  return std::nullopt;
}

}  // namespace tarn::emu::detail
