/*
 * Turns setup requests into datagrams and received datagrams into records, keeping no state
 * between calls. The builders append to a byte vector in wire order, magic first, and share
 * putBlockHead for the part common to wired and wireless. The two reply parsers pick a form by its
 * magic and length, then hand the bytes after the magic to BlockReader, so that one table of
 * offsets serves both magic lengths. They differ in what they keep: parseScannerReply gives typed
 * values with zeros for missing fields, parseDiscoveryReply raw bytes with empty vectors for them.
 */
#include "tarn/discovery/Datagrams.h"

#include <algorithm>
#include <cstdio>

namespace tarn::discovery {

namespace {

bool startsWith(ByteView datagram, std::string_view magic) {
  // The size test must come first: this form of std::equal takes no end for the datagram and would
  // read beyond a short one.
  return datagram.size() >= magic.size() && std::equal(magic.begin(), magic.end(), datagram.begin(),
                                                       [](char c, uint8_t b) { return static_cast<uint8_t>(c) == b; });
}

void put(Bytes& out, std::string_view text) {
  const size_t at = out.size();
  out.resize(at + text.size());
  std::copy(text.begin(), text.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
}

template <size_t N>
void put(Bytes& out, const std::array<uint8_t, N>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void putBigEndian16(Bytes& out, uint16_t value) {
  // High byte first: 9100 is 0x238C and goes out as 0x23, 0x8C.
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value & 0xFF));
}

// Copies the block fields that lie whole within `block` (the datagram's bytes
// from the MAC address on); the others stay zero.
class BlockReader {
 public:
  explicit BlockReader(ByteView block) : block_(block) {}

  template <size_t N>
  void read(size_t offset, std::array<uint8_t, N>& field) const {
    // A field cut off by the end of the block is left untouched rather than half filled, so the
    // caller's initial value survives.
    if (has(offset, N)) std::copy_n(block_.begin() + offset, N, field.begin());
  }
  void read(size_t offset, uint8_t& field) const {
    if (has(offset, 1)) field = block_[offset];
  }
  void readBigEndian(size_t offset, uint16_t& field) const {
    // Both bytes are promoted to int before the shift, so the high byte loses no bits.
    if (has(offset, 2)) field = static_cast<uint16_t>(block_[offset] << 8 | block_[offset + 1]);
  }
  // The raw bytes of a field, empty when the block does not hold it whole.
  Bytes raw(size_t offset, size_t width) const {
    if (!has(offset, width)) return {};
    return Bytes(block_.begin() + offset, block_.begin() + offset + width);
  }

 private:
  // A field ending exactly at the block's end still counts: in a 26-byte block the inactivity time
  // (24 + 2) is there, the HTTP byte (26 + 1) is not.
  bool has(size_t offset, size_t width) const { return offset + width <= block_.size(); }
  ByteView block_;
};

// Fills every field of the block that lies whole within `block`.
SettingsBlock readBlock(ByteView block) {
  SettingsBlock f;
  const BlockReader r(block);
  r.read(block::kMac, f.macAddr);
  r.read(block::kIp, f.ipAddr);
  r.read(block::kSubnet, f.subnetmask);
  r.read(block::kGateway, f.gateway);
  r.readBigEndian(block::kPort, f.port);
  r.read(block::kBaudrate, f.baudrate);
  r.read(block::kFirmware, f.firmwareVer);
  r.read(block::kDhcp, f.dhcp);
  r.readBigEndian(block::kInactive, f.inactiveTime);
  r.read(block::kHttp, f.http);
  r.read(block::kMask, f.mask);
  r.read(block::kName, f.systemName);
  return f;
}

// The raw fields both discovery reply forms carry, up to the HTTP byte.
void readCommonFields(const BlockReader& r, DiscoveryReply& reply) {
  reply.macAddr = r.raw(block::kMac, 6);
  reply.ipAddr = r.raw(block::kIp, 4);
  reply.subnetmask = r.raw(block::kSubnet, 4);
  reply.gateway = r.raw(block::kGateway, 4);
  reply.port = r.raw(block::kPort, 2);
  reply.baudrate = r.raw(block::kBaudrate, 1);
  reply.firmwareVer = r.raw(block::kFirmware, 2);
  reply.dhcp = r.raw(block::kDhcp, 1);
  reply.inactiveTime = r.raw(block::kInactive, 2);
  reply.http = r.raw(block::kHttp, 1);
}

// The block fields up to and including the inactivity time, the part every
// setup request carries.
void putBlockHead(Bytes& out, const SetupRequest& request, uint8_t baudrate) {
  put(out, request.macAddr);
  // DHCP replaces the address only; subnet mask and gateway still go out as the request gives
  // them.
  put(out, request.dhcp ? kDhcpPlaceholderAddress : request.ipAddr);
  put(out, request.subnetmask);
  put(out, request.gateway);
  putBigEndian16(out, request.port);
  // Passed in rather than taken from the request, because the wireless form writes 0 here whatever
  // the request says.
  out.push_back(baudrate);
  put(out, request.firmwareVer);
  out.push_back(request.dhcp ? 0x01 : 0x00);
  putBigEndian16(out, request.inactiveTime);
}

}  // namespace

// A probe is its magic alone, with nothing after it: 4, 18 or 6 bytes.
Bytes buildProbe(Probe probe) {
  Bytes out;
  switch (probe) {
    case Probe::Wired: put(out, kWiredProbe); break;
    case Probe::Wireless: put(out, kWirelessProbe); break;
    case Probe::Ipv6: put(out, kIpv6Probe); break;
  }
  return out;
}

std::array<uint8_t, kSystemNameSize> encodeSystemName(std::string_view name) {
  std::array<uint8_t, kSystemNameSize> out{};
  // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass as
  // ASCII.
  if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<uint8_t>(c) > 0x7F; })) {
    return out;
  }
  // The array starts as zeros, so a shorter name is already padded; one of 64 characters or more
  // fills it and leaves no NUL.
  std::copy_n(name.begin(), std::min(name.size(), out.size()), out.begin());
  return out;
}

Bytes buildWiredSetup(const SetupRequest& request) {
  Bytes out;
  put(out, kWiredSetup);
  putBlockHead(out, request, request.baudrate);
  // The magic and block head make 4 + 26 = 30 bytes; an HTTP value, even 0, makes it 31.
  if (request.http) out.push_back(*request.http);
  return out;
}

Bytes buildWirelessSetup(const SetupRequest& request) {
  Bytes out;
  put(out, kWirelessSetup);
  putBlockHead(out, request, 0x00);
  if (request.http) out.push_back(*request.http);
  put(out, kWirelessSetupMask);
  if (request.systemName) put(out, encodeSystemName(*request.systemName));
  return out;
}

std::optional<ScannerReply> parseScannerReply(ByteView datagram) {
  ScannerReply reply;
  const size_t n = datagram.size();
  if (startsWith(datagram, kWiredReply) || startsWith(datagram, kWiredSetupReply)) {
    if (n < kWiredSetupReplyMin) return std::nullopt;
    // 30: up to the inactivity time; 97: everything; any other length is read
    // as the 31-byte form, or as far as it goes when shorter.
    size_t end = kWiredHttpReply;
    if (n == kWiredShortReply || n == kWiredFullReply) end = n;
    // Replaces the 31 set above, which would reach past the end of so short a datagram.
    if (n < kWiredShortReply) {
      // Only whole fields count; the end is that of the last whole field.
      static constexpr size_t kFieldEnds[] = {block::kIp,   block::kSubnet,   block::kGateway,
                                              block::kPort, block::kBaudrate, block::kFirmware,
                                              block::kDhcp, block::kInactive, block::kHttp};
      end = kWiredReply.size();
      // Each field's end is the next one's offset. The ends rise, so the last that fits wins: with
      // 16 bytes, 4 + 10 fits and 4 + 14 does not, so `end` is 14 and the data holds MAC and IP
      // address. The 10-byte minimum ensures that at least the MAC address fits.
      for (size_t fieldEnd : kFieldEnds) {
        if (kWiredReply.size() + fieldEnd <= n) end = kWiredReply.size() + fieldEnd;
      }
    }
    reply.kind = ReplyKind::Wired;
    // Both wired magics are 4 bytes long, so the length of one serves for either.
    reply.prefix.assign(datagram.begin(), datagram.begin() + kWiredReply.size());
    reply.data.assign(datagram.begin() + kWiredReply.size(), datagram.begin() + end);
    reply.form = static_cast<uint8_t>(n == kWiredShortReply || n == kWiredFullReply ? n : kWiredHttpReply);
  } else if (startsWith(datagram, kWirelessReply) || startsWith(datagram, kWirelessSetupReply)) {
    if (n < kWirelessReplyMin) return std::nullopt;
    const size_t magic = kWirelessReply.size();
    // The mask's first byte lies at 18 + 27 = 45, within the 47 bytes checked above. The name
    // needs both the mask bit and the full 111 bytes; otherwise the data ends after the mask.
    const bool named = (datagram[magic + block::kMask] & kMaskHasSystemName) != 0 && n >= kWirelessFullReply;
    const size_t end = named ? kWirelessFullReply : kWirelessReplyMin;
    reply.kind = ReplyKind::Wireless;
    reply.prefix.assign(datagram.begin(), datagram.begin() + magic);
    reply.data.assign(datagram.begin() + magic, datagram.begin() + end);
    // Stays 93 even when no name was taken and the data holds only 29 bytes.
    reply.form = static_cast<uint8_t>(kSettingsBlockSize);
  } else {
    return std::nullopt;
  }
  // Reads the trimmed copy, not the datagram, so bytes left out of `data` cannot show up in the
  // fields.
  reply.fields = readBlock(reply.data);
  return reply;
}

std::optional<DiscoveryReply> parseDiscoveryReply(ByteView datagram) {
  const size_t n = datagram.size();
  // The shortest form accepted here is the 30-byte wired one; the longer forms check their own
  // minimum below.
  if (n < kWiredShortReply) return std::nullopt;
  DiscoveryReply reply;
  if (startsWith(datagram, kWiredReply)) {
    // Bytes 4 to 29, and the HTTP byte when there is one; mask and name are
    // not taken even from the 97-byte form.
    const BlockReader r(datagram.subspan(kWiredReply.size(), std::min(n, kWiredHttpReply) - kWiredReply.size()));
    readCommonFields(r, reply);
    return reply;
  }
  if (n < kWirelessReplyMin) return std::nullopt;
  if (startsWith(datagram, kWirelessReply)) {
    const size_t magic = kWirelessReply.size();
    // Bytes past 111 are ignored. Between 47 and 110 bytes the name does not lie whole in the
    // block and stays empty.
    const BlockReader r(datagram.subspan(magic, std::min(n, kWirelessFullReply) - magic));
    reply.isWireless = true;
    readCommonFields(r, reply);
    reply.mask = r.raw(block::kMask, 2);
    reply.systemName = r.raw(block::kName, kSystemNameSize);  // whatever the mask says
    return reply;
  }
  if (startsWith(datagram, kIpv6Probe)) {
    // `slice` checks no bounds itself and relies on this test: the last field read ends at 82 + 16
    // = 98.
    if (n < kIpv6ReplySize) return std::nullopt;
    auto slice = [&](size_t offset, size_t width) {
      return Bytes(datagram.begin() + offset, datagram.begin() + offset + width);
    };
    reply.isIpv6 = true;
    reply.isWireless = datagram[7] == 1;
    reply.macAddr = slice(8, 6);
    reply.port = slice(14, 2);
    reply.systemName = slice(16, kSystemNameSize);
    reply.v6Scope = slice(80, 1);
    reply.v6Prefix = slice(81, 1);
    // Here the address is 16 bytes, not 4. Fields this form lacks, such as subnet mask and
    // gateway, stay empty.
    reply.ipAddr = slice(82, 16);
    return reply;
  }
  return std::nullopt;
}

bool isWiredSetupReply(ByteView datagram, const std::array<uint8_t, 6>& targetMac) {
  // The length test comes before the MAC comparison, which reads bytes 4 to 9 unchecked.
  return datagram.size() >= kWiredSetupReplyMin && startsWith(datagram, kWiredSetupReply) &&
         std::equal(targetMac.begin(), targetMac.end(), datagram.begin() + kWiredSetupReply.size());
}

// Unlike the wired check, this compares no MAC address, so a match does not tell which device
// answered.
bool isWirelessSetupReply(ByteView datagram) { return startsWith(datagram, kWirelessSetupReply); }

int32_t readBigEndian16(ByteView field) {
  // -1 lies outside 0 to 65535, so a missing field stays distinct from a value of 0.
  if (field.size() < 2) return -1;
  return field[0] << 8 | field[1];
}

// 0x01 to 0x7F mean on; 0x80 to 0xFF turn negative in the cast and count as off, like 0.
bool isDhcpOn(uint8_t dhcp) { return static_cast<int8_t>(dhcp) > 0; }

std::string macText(ByteView mac) {
  std::string out;
  // Room for the longest piece, a colon, two hex digits and the terminating NUL.
  char piece[4];
  for (size_t i = 0; i < mac.size(); ++i) {
    std::snprintf(piece, sizeof piece, i == 0 ? "%02X" : ":%02X", mac[i]);
    out += piece;
  }
  return out;
}

std::string ipv4Text(ByteView address) {
  std::string out;
  for (size_t i = 0; i < address.size(); ++i) {
    if (i != 0) out += '.';
    out += std::to_string(address[i]);
  }
  return out;
}

std::string systemNameText(ByteView field) {
  const auto nul = std::find(field.begin(), field.end(), uint8_t{0});
  // An empty field, as the discovery parser leaves for an absent name, also ends here.
  if (nul == field.end()) return {};
  return std::string(field.begin(), nul);
}

}  // namespace tarn::discovery
