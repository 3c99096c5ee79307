// The UDP datagrams with which the kit finds the maker's network devices and
// changes their network settings: probes, replies and setup requests, built
// and read here only. Both families use this module; it depends on nothing
// but the standard library so that it can also be fuzzed on its own.
//
// Every reader checks the length before it touches a byte: a short or
// malformed datagram gives no reply or absent fields, never a read past its
// end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::discovery {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// Ports: the client binds the local port and receives its replies there.
inline constexpr uint16_t kWiredLocalPort = 48780;
inline constexpr uint16_t kWiredDevicePort = 48781;
inline constexpr uint16_t kWirelessLocalPort = 9000;
inline constexpr uint16_t kWirelessDevicePort = 3337;
inline constexpr uint16_t kIpv6LocalPort = 48782;
inline constexpr uint16_t kIpv6DevicePort = 48783;
inline constexpr const char* kIpv6Group = "ff02::1";
inline constexpr const char* kSetupBroadcast = "255.255.255.255";

// Magics (no terminating NUL on the wire).
inline constexpr std::string_view kWiredProbe = "FIND";
inline constexpr std::string_view kWiredReply = "IMIN";
inline constexpr std::string_view kWiredSetup = "SETT";
inline constexpr std::string_view kWiredSetupReply = "SETC";
inline constexpr std::string_view kWirelessProbe = "__[I_F]__[PRT_REG]";
inline constexpr std::string_view kWirelessReply = "__[I_F]__[REG_RSP]";
inline constexpr std::string_view kWirelessSetup = "__[I_F]__[PRT_SET]";
inline constexpr std::string_view kWirelessSetupReply = "__[I_F]__[SET_RSP]";
inline constexpr std::string_view kIpv6Probe = "kV_Sv6";

// Address a setup request carries when the device is to use DHCP.
inline constexpr std::array<uint8_t, 4> kDhcpPlaceholderAddress = {192, 168, 192, 123};
// Mask the wireless setup request always writes: the system name is announced.
inline constexpr std::array<uint8_t, 2> kWirelessSetupMask = {0x91, 0x00};
inline constexpr uint8_t kMaskHasSystemName = 0x80;  // bit of the mask's first byte

inline constexpr size_t kSystemNameSize = 64;
inline constexpr size_t kSettingsBlockSize = 93;  // MAC address to system name
inline constexpr size_t kIpv6ReplySize = 98;

// Fixed lengths of the datagrams that carry the settings block.
inline constexpr size_t kWiredShortReply = 30;   // up to the inactivity time
inline constexpr size_t kWiredHttpReply = 31;    // with the HTTP byte
inline constexpr size_t kWiredFullReply = 97;    // with HTTP, mask and system name
inline constexpr size_t kWirelessReplyMin = 47;  // up to the mask
inline constexpr size_t kWirelessFullReply = 111;
inline constexpr size_t kWiredSetupReplyMin = 10;  // magic and MAC address

// The settings block as a record: every field at its wire width. Fields a
// datagram does not carry stay zero.
struct SettingsBlock {
  std::array<uint8_t, 6> macAddr{};
  std::array<uint8_t, 4> ipAddr{};
  std::array<uint8_t, 4> subnetmask{};
  std::array<uint8_t, 4> gateway{};
  uint16_t port = 0;
  uint8_t baudrate = 0;
  std::array<uint8_t, 2> firmwareVer{};
  uint8_t dhcp = 0;
  uint16_t inactiveTime = 0;  // seconds
  uint8_t http = 0;
  std::array<uint8_t, 2> mask{};
  std::array<uint8_t, kSystemNameSize> systemName{};

  bool operator==(const SettingsBlock&) const = default;
};

// Offsets of the block's fields from the MAC address (add the magic's length
// for an offset in the datagram).
namespace block {
inline constexpr size_t kMac = 0;
inline constexpr size_t kIp = 6;
inline constexpr size_t kSubnet = 10;
inline constexpr size_t kGateway = 14;
inline constexpr size_t kPort = 18;
inline constexpr size_t kBaudrate = 20;
inline constexpr size_t kFirmware = 21;
inline constexpr size_t kDhcp = 23;
inline constexpr size_t kInactive = 24;
inline constexpr size_t kHttp = 26;
inline constexpr size_t kMask = 27;
inline constexpr size_t kName = 29;
}  // namespace block

// --- requests

enum class Probe { Wired, Wireless, Ipv6 };
Bytes buildProbe(Probe probe);

// What a setup request writes. With dhcp on, the address field carries the
// placeholder address and the DHCP byte 0x01.
struct SetupRequest {
  std::array<uint8_t, 6> macAddr{};
  std::array<uint8_t, 4> ipAddr{};
  std::array<uint8_t, 4> subnetmask{};
  std::array<uint8_t, 4> gateway{};
  uint16_t port = 9100;
  uint8_t baudrate = 0;  // wired only; the wireless request always writes 0
  std::array<uint8_t, 2> firmwareVer{};
  bool dhcp = false;
  uint16_t inactiveTime = 0;
  std::optional<uint8_t> http;            // absent: no HTTP byte
  std::optional<std::string> systemName;  // wireless only; absent: no name
};
// "SETT" + block up to the inactivity time (30 bytes), + HTTP (31).
Bytes buildWiredSetup(const SetupRequest& request);
// "__[I_F]__[PRT_SET]" + block with baud rate 0 and mask 0x91 0x00: 47 bytes,
// 111 with a name; without an HTTP byte 46 or 110.
Bytes buildWirelessSetup(const SetupRequest& request);
// ASCII, cut to 64 bytes or padded with NULs; a name with any byte outside
// ASCII becomes 64 NULs.
std::array<uint8_t, kSystemNameSize> encodeSystemName(std::string_view name);

// --- replies as the lookup library's scanner reads them

enum class ReplyKind : uint8_t { Wired = 1, Wireless = 2 };

struct ScannerReply {
  ReplyKind kind = ReplyKind::Wired;
  std::string prefix;  // the magic: 4 or 18 characters
  SettingsBlock fields;
  // The bytes read from the MAC address onward (at most 93).
  std::vector<uint8_t> data;
  // Wired: 30 or 97 when the datagram had that length, else 31; wireless: 93.
  uint8_t form = 0;
};
// "IMIN"/"SETC" and "__[I_F]__[REG_RSP]"/"__[I_F]__[SET_RSP]"; anything else,
// the IPv6 reply included, gives nothing. A wired datagram of 10 to 29 bytes
// gives the fields it holds whole (the rest zero); under 10 bytes nothing.
std::optional<ScannerReply> parseScannerReply(ByteView datagram);

// --- replies as the class family's discovery reads them

// Every field as raw bytes; an empty field is absent.
struct DiscoveryReply {
  bool isWireless = false;
  bool isIpv6 = false;
  Bytes macAddr, ipAddr, subnetmask, gateway, port, baudrate, firmwareVer, dhcp, inactiveTime, http, mask, systemName,
      v6Scope, v6Prefix;
};
// "IMIN" (at least 30 bytes), "__[I_F]__[REG_RSP]" (at least 47) and
// "kV_Sv6" (98); setup replies and anything else give nothing.
std::optional<DiscoveryReply> parseDiscoveryReply(ByteView datagram);

// --- setup replies

// At least 10 bytes, "SETC", and bytes 4 to 9 equal to the target's MAC.
bool isWiredSetupReply(ByteView datagram, const std::array<uint8_t, 6>& targetMac);
// At least 18 bytes beginning with "__[I_F]__[SET_RSP]".
bool isWirelessSetupReply(ByteView datagram);

// --- field readers

// Unsigned big-endian 16-bit; -1 when fewer than 2 bytes.
int32_t readBigEndian16(ByteView field);
// Read as a signed byte: on when greater than 0.
bool isDhcpOn(uint8_t dhcp);
// "AA:BB:CC:DD:EE:FF".
std::string macText(ByteView mac);
// "%d.%d.%d.%d" (as many bytes as given).
std::string ipv4Text(ByteView address);
// The bytes before the first NUL; empty when there is no NUL.
std::string systemNameText(ByteView field);

}  // namespace tarn::discovery
