// The discovery datagrams: every layout, both readers' classification rules,
// the setup requests and the field readers.
#include "tarn/discovery/Datagrams.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace tarn::discovery {
namespace {

// A datagram of `length` bytes: the magic, then bytes counting up from 0x41
// (so every field is recognisable and no byte of the block is zero).
Bytes datagram(std::string_view magic, size_t length, uint8_t maskFirst = 0x80) {
  Bytes d(length);
  // The remainder runs from 0 to 62, so the values stay within 0x41 to 0x7F and then repeat. None
  // is zero, which lets a test tell a field that was read from one left at zero.
  for (size_t i = 0; i < length; ++i) d[i] = static_cast<uint8_t>(0x41 + i % 0x3F);
  // The min keeps the copy inside a datagram shorter than its magic.
  std::copy(magic.begin(), magic.begin() + std::min(magic.size(), length), d.begin());
  // The mask lies 27 bytes into the block: index 31 after the 4-byte wired magic, 45 after the
  // 18-byte wireless one. Shorter datagrams have no such byte and stay as filled.
  const size_t maskAt = magic.size() + block::kMask;
  if (maskAt < length) d[maskAt] = maskFirst;
  return d;
}

// Makes no range check: from + count must not exceed the size of d.
Bytes slice(const Bytes& d, size_t from, size_t count) { return Bytes(d.begin() + from, d.begin() + from + count); }

// Turns a fixed-size field into Bytes so that it can be compared with a slice of the datagram.
template <size_t N>
Bytes raw(const std::array<uint8_t, N>& a) {
  return Bytes(a.begin(), a.end());
}

// One datagram and what the scanner reader must make of it. For a row that is not accepted, kind,
// dataSize and form are placeholders, because the test stops before it looks at them.
struct ScannerCase {
  const char* what;
  std::string_view magic;
  size_t length;
  uint8_t maskFirst;
  bool accepted;
  ReplyKind kind;
  size_t dataSize;  // bytes read from the MAC on
  uint8_t form;
};

void PrintTo(const ScannerCase& c, std::ostream* os) { *os << c.what; }

class ScannerReplies : public ::testing::TestWithParam<ScannerCase> {};

TEST_P(ScannerReplies, ClassifyAndReadOnlyWhatTheFormHolds) {
  const ScannerCase& c = GetParam();
  const Bytes d = datagram(c.magic, c.length, c.maskFirst);
  const auto reply = parseScannerReply(d);
  // Has to be an ASSERT: the checks below dereference the reply, which is empty if parsing failed.
  ASSERT_EQ(reply.has_value(), c.accepted);
  if (!c.accepted) return;
  const size_t m = c.magic.size();
  EXPECT_EQ(reply->kind, c.kind);
  EXPECT_EQ(reply->prefix, std::string(c.magic));
  EXPECT_EQ(reply->form, c.form);
  EXPECT_EQ(reply->data, slice(d, m, c.dataSize));

  // Every field lies whole within the bytes read, or is zero.
  const SettingsBlock& f = reply->fields;
  // A field is expected from the datagram only if its last byte lies within dataSize; otherwise it
  // must be all zero. With dataSize 24, the inactivity time at offsets 24 and 25 must read as
  // zero, while the DHCP byte at 23 is still compared.
  auto expectField = [&](size_t offset, const Bytes& got) {
    const Bytes want = offset + got.size() <= c.dataSize ? slice(d, m + offset, got.size()) : Bytes(got.size(), 0);
    EXPECT_EQ(got, want) << "field at block offset " << offset;
  };
  expectField(block::kMac, raw(f.macAddr));
  expectField(block::kIp, raw(f.ipAddr));
  expectField(block::kSubnet, raw(f.subnetmask));
  expectField(block::kGateway, raw(f.gateway));
  // The reader delivers the port as a number, so it is split again, high byte first, to match the
  // order on the wire.
  expectField(block::kPort, {uint8_t(f.port >> 8), uint8_t(f.port)});
  expectField(block::kBaudrate, {f.baudrate});
  expectField(block::kFirmware, raw(f.firmwareVer));
  expectField(block::kDhcp, {f.dhcp});
  expectField(block::kInactive, {uint8_t(f.inactiveTime >> 8), uint8_t(f.inactiveTime)});
  expectField(block::kHttp, {f.http});
  expectField(block::kMask, raw(f.mask));
  expectField(block::kName, raw(f.systemName));
}

// The sizes follow from the magic, 4 bytes wired and 18 wireless. Wired 30 leaves 26 bytes, up to
// the inactivity time; wired 60 is read like 31, so 27. Wired 29 leaves 25, one short of a whole
// inactivity time, so reading stops at 24. A setup reply of 13 leaves 9, one short of a whole IP
// address, so only the 6 MAC bytes count. Wireless 111 leaves 93 with the name, but only 29 when
// the mask's top bit is clear.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ScannerReplies,
    ::testing::Values(
        ScannerCase{"wired up to inactivity", kWiredReply, 30, 0x80, true, ReplyKind::Wired, 26, 30},
        ScannerCase{"wired with http", kWiredReply, 31, 0x80, true, ReplyKind::Wired, 27, 31},
        ScannerCase{"wired full", kWiredReply, 97, 0x80, true, ReplyKind::Wired, 93, 97},
        ScannerCase{"wired full without name bit", kWiredReply, 97, 0x00, true, ReplyKind::Wired, 93, 97},
        ScannerCase{"wired other length read as 31", kWiredReply, 60, 0x80, true, ReplyKind::Wired, 27, 31},
        ScannerCase{"wired 29: whole fields only", kWiredReply, 29, 0x80, true, ReplyKind::Wired, 24, 31},
        ScannerCase{"setup reply as wired", kWiredSetupReply, 30, 0x80, true, ReplyKind::Wired, 26, 30},
        ScannerCase{"setup reply of 10: MAC only", kWiredSetupReply, 10, 0x80, true, ReplyKind::Wired, 6, 31},
        ScannerCase{"setup reply of 13: IP not whole", kWiredSetupReply, 13, 0x80, true, ReplyKind::Wired, 6, 31},
        ScannerCase{"setup reply of 9 dropped", kWiredSetupReply, 9, 0x80, false, ReplyKind::Wired, 0, 0},
        ScannerCase{"bare magic dropped", kWiredReply, 4, 0x80, false, ReplyKind::Wired, 0, 0},
        ScannerCase{"wireless 40 dropped", kWirelessReply, 40, 0x80, false, ReplyKind::Wireless, 0, 0},
        ScannerCase{"wireless up to mask", kWirelessReply, 47, 0x80, true, ReplyKind::Wireless, 29, 93},
        ScannerCase{"wireless 110 has no name", kWirelessReply, 110, 0x80, true, ReplyKind::Wireless, 29, 93},
        ScannerCase{"wireless 111 with name bit", kWirelessReply, 111, 0x80, true, ReplyKind::Wireless, 93, 93},
        ScannerCase{"wireless 111 without name bit", kWirelessReply, 111, 0x7F, true, ReplyKind::Wireless, 29, 93},
        ScannerCase{"wireless setup reply", kWirelessSetupReply, 111, 0x91, true, ReplyKind::Wireless, 93, 93},
        ScannerCase{"wireless setup reply of 18 dropped", kWirelessSetupReply, 18, 0x80, false, ReplyKind::Wireless, 0,
                    0},
        ScannerCase{"ipv6 reply dropped", kIpv6Probe, 98, 0x80, false, ReplyKind::Wired, 0, 0},
        ScannerCase{"probe dropped", kWiredProbe, 30, 0x80, false, ReplyKind::Wired, 0, 0},
        ScannerCase{"lower-case magic dropped", "imin", 30, 0x80, false, ReplyKind::Wired, 0, 0}),
    [](const auto& info) {
      std::string name = info.param.what;
      // Test names may hold only letters, digits and underscores, so other characters become
      // underscores; two texts must still differ afterwards. The cast matters because isalnum is
      // undefined for negative char values.
      for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

// The three has flags say which optional fields the discovery reader must deliver. This reader
// leaves an absent field empty, where the scanner reader fills it with zeros.
struct DiscoveryCase {
  const char* what;
  std::string_view magic;
  size_t length;
  uint8_t maskFirst;
  bool accepted;
  bool hasHttp, hasMask, hasName;
};

void PrintTo(const DiscoveryCase& c, std::ostream* os) { *os << c.what; }

class DiscoveryReplies : public ::testing::TestWithParam<DiscoveryCase> {};

TEST_P(DiscoveryReplies, ClassifyAndKeepOnlyTheFieldsTheFormCarries) {
  const DiscoveryCase& c = GetParam();
  const Bytes d = datagram(c.magic, c.length, c.maskFirst);
  const auto reply = parseDiscoveryReply(d);
  ASSERT_EQ(reply.has_value(), c.accepted);
  if (!c.accepted) return;
  const size_t m = c.magic.size();
  // Both accepted kinds of magic differ in length, so the length alone tells wireless from wired
  // here.
  EXPECT_EQ(reply->isWireless, m == kWirelessReply.size());
  EXPECT_FALSE(reply->isIpv6);
  EXPECT_EQ(reply->macAddr, slice(d, m, 6));
  EXPECT_EQ(reply->ipAddr, slice(d, m + 6, 4));
  EXPECT_EQ(reply->port, slice(d, m + block::kPort, 2));
  EXPECT_EQ(reply->inactiveTime, slice(d, m + block::kInactive, 2));
  EXPECT_EQ(reply->http, c.hasHttp ? slice(d, m + block::kHttp, 1) : Bytes{});
  EXPECT_EQ(reply->mask, c.hasMask ? slice(d, m + block::kMask, 2) : Bytes{});
  EXPECT_EQ(reply->systemName, c.hasName ? slice(d, m + block::kName, 64) : Bytes{});
}

// This reader is stricter than the scanner's: it refuses wired 29 and both setup replies. It also
// drops mask and name from a wired 97, and gives a wireless 111 its name even when the mask is
// 0x00, where the scanner's would leave the name out.
INSTANTIATE_TEST_SUITE_P(
    Layouts, DiscoveryReplies,
    ::testing::Values(
        DiscoveryCase{"wired 29 is no reply", kWiredReply, 29, 0x80, false, false, false, false},
        DiscoveryCase{"wired 30 has no http", kWiredReply, 30, 0x80, true, false, false, false},
        DiscoveryCase{"wired 31 has http", kWiredReply, 31, 0x80, true, true, false, false},
        DiscoveryCase{"wired 97 keeps no mask or name", kWiredReply, 97, 0x80, true, true, false, false},
        DiscoveryCase{"wireless 40 dropped", kWirelessReply, 40, 0x80, false, false, false, false},
        DiscoveryCase{"wireless 47", kWirelessReply, 47, 0x80, true, true, true, false},
        DiscoveryCase{"wireless 110 has no name", kWirelessReply, 110, 0x80, true, true, true, false},
        DiscoveryCase{"wireless 111 has a name whatever the mask", kWirelessReply, 111, 0x00, true, true, true, true},
        DiscoveryCase{"wired setup reply ignored", kWiredSetupReply, 97, 0x80, false, false, false, false},
        DiscoveryCase{"wireless setup reply ignored", kWirelessSetupReply, 111, 0x80, false, false, false, false}),
    [](const auto& info) {
      std::string name = info.param.what;
      for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST(Ipv6Reply, KindByteOneIsWirelessAndEveryFieldButByteSixIsRead) {
  for (uint8_t kindByte : {0, 1, 2}) {
    Bytes d = datagram(kIpv6Probe, kIpv6ReplySize);
    // Only the value 1 means wireless; 0 and 2 must both come out as not wireless. Byte 6, just
    // before it, is not delivered in a field.
    d[7] = kindByte;
    const auto reply = parseDiscoveryReply(d);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->isIpv6);
    EXPECT_EQ(reply->isWireless, kindByte == 1);
    EXPECT_EQ(reply->macAddr, slice(d, 8, 6));
    EXPECT_EQ(reply->port, slice(d, 14, 2));
    EXPECT_EQ(reply->systemName, slice(d, 16, 64));
    EXPECT_EQ(reply->v6Scope, slice(d, 80, 1));
    EXPECT_EQ(reply->v6Prefix, slice(d, 81, 1));
    EXPECT_EQ(reply->ipAddr, slice(d, 82, 16));
    EXPECT_TRUE(reply->subnetmask.empty() && reply->dhcp.empty() && reply->mask.empty());
  }
  // The address fills bytes 82 to 97, so a datagram one byte short would cut it and is refused as
  // a whole.
  EXPECT_FALSE(parseDiscoveryReply(datagram(kIpv6Probe, kIpv6ReplySize - 1)));
}

TEST(FieldReaders, PortDhcpNameAndTexts) {
  // 0x23 * 256 + 0x8C = 8960 + 140 = 9100. Fewer than two bytes give -1, which no real port can
  // equal.
  EXPECT_EQ(readBigEndian16(Bytes{0x23, 0x8C}), 9100);
  EXPECT_EQ(readBigEndian16(Bytes{0xFF}), -1);
  EXPECT_TRUE(isDhcpOn(0x01));
  EXPECT_TRUE(isDhcpOn(0x7F));
  // On means a value from 0x01 to 0x7F in these checks; with the top bit set, as in 0x80, DHCP
  // counts as off just as for 0x00.
  EXPECT_FALSE(isDhcpOn(0x80));
  EXPECT_FALSE(isDhcpOn(0x00));
  EXPECT_EQ(systemNameText(Bytes(64, 'A')), "");  // no NUL: no name
  // The text ends at the first NUL, so the x behind it is ignored.
  EXPECT_EQ(systemNameText(Bytes{'Y', 'H', 0, 'x'}), "YH");
  EXPECT_EQ(macText(Bytes{0x00, 0x1b, 0x5e, 0xa0, 0x0f, 0xff}), "00:1B:5E:A0:0F:FF");
  EXPECT_EQ(ipv4Text(Bytes{192, 168, 0, 20}), "192.168.0.20");

  Bytes wired = datagram(kWiredReply, 30);
  // The 4 is the length of the wired magic. Both readers must find the same port at this place,
  // one as a number and the other as two bytes.
  wired[4 + block::kPort] = 0x23;
  wired[4 + block::kPort + 1] = 0x8C;
  EXPECT_EQ(parseScannerReply(wired)->fields.port, 9100);
  EXPECT_EQ(readBigEndian16(parseDiscoveryReply(wired)->port), 9100);
}

// Leaves http, dhcp and systemName alone, so each test sets the options it is about and sees their
// effect on the layout.
SetupRequest sampleRequest() {
  SetupRequest r;
  r.macAddr = {0x00, 0x1B, 0x5E, 1, 2, 3};
  r.ipAddr = {10, 0, 0, 7};
  r.subnetmask = {255, 255, 255, 0};
  r.gateway = {10, 0, 0, 1};
  r.port = 9100;
  r.baudrate = 0x05;
  r.firmwareVer = {0x01, 0x02};
  r.inactiveTime = 0x0102;
  return r;
}

TEST(SetupRequests, WiredLayoutWithAndWithoutHttp) {
  SetupRequest r = sampleRequest();
  // Thirty bytes: the magic, then 26 of block. The port 9100 appears as 0x23, 0x8C, the 0x00 at
  // index 27 is the DHCP byte, and the inactivity time closes the datagram.
  const Bytes expected = {'S', 'E', 'T', 'T', 0x00, 0x1B, 0x5E, 1,    2,    3,    10,   0,    0,    7,    255,
                          255, 255, 0,   10,  0,    0,    1,    0x23, 0x8C, 0x05, 0x01, 0x02, 0x00, 0x01, 0x02};
  EXPECT_EQ(buildWiredSetup(r), expected);
  r.http = 0x01;
  Bytes withHttp = expected;
  withHttp.push_back(0x01);
  EXPECT_EQ(buildWiredSetup(r), withHttp);

  r.dhcp = true;
  const Bytes dhcp = buildWiredSetup(r);
  EXPECT_EQ(slice(dhcp, 10, 4), (Bytes{192, 168, 192, 123}));
  EXPECT_EQ(dhcp[27], 0x01);
  EXPECT_EQ(slice(dhcp, 14, 8), slice(withHttp, 14, 8));  // mask and gateway as for a fixed address
}

TEST(SetupRequests, WirelessLengthsBaudZeroAndMask) {
  SetupRequest r = sampleRequest();
  // A value of 0x00 still counts as given, so the HTTP byte is sent: 18 of magic + 27 + 2 of mask
  // = 47. Only an unset http leaves it out.
  r.http = 0x00;
  const Bytes plain = buildWirelessSetup(r);
  ASSERT_EQ(plain.size(), 47u);
  EXPECT_EQ(std::string(plain.begin(), plain.begin() + 18), kWirelessSetup);
  // The request asks for 0x05, but the wireless form sends zero for the baud rate.
  EXPECT_EQ(plain[18 + block::kBaudrate], 0x00);
  EXPECT_EQ(slice(plain, 18 + block::kMask, 2), (Bytes{0x91, 0x00}));

  r.systemName = "Till 3";
  const Bytes named = buildWirelessSetup(r);
  // 47 + 64: the name takes its full field however short the text is.
  ASSERT_EQ(named.size(), 111u);
  EXPECT_EQ(systemNameText(slice(named, 47, 64)), "Till 3");

  r.http.reset();  // no HTTP byte: the mask follows the inactivity time
  const Bytes noHttp = buildWirelessSetup(r);
  ASSERT_EQ(noHttp.size(), 110u);
  // Without the HTTP byte the mask moves up by one, from 45 to 44, and the total drops from 111 to
  // 110. The block offsets no longer hold behind that point.
  EXPECT_EQ(slice(noHttp, 44, 2), (Bytes{0x91, 0x00}));
  r.systemName.reset();
  EXPECT_EQ(buildWirelessSetup(r).size(), 46u);
}

TEST(SetupRequests, SystemNameIsCutPaddedOrBlanked) {
  // 70 characters are cut to 64, which fills the field and leaves no NUL. systemNameText would
  // read such a field back as empty.
  const auto longName = encodeSystemName(std::string(70, 'n'));
  EXPECT_EQ(raw(longName), Bytes(64, 'n'));
  const auto shortName = encodeSystemName("abc");
  Bytes want(64, 0);
  want[0] = 'a', want[1] = 'b', want[2] = 'c';
  EXPECT_EQ(raw(shortName), want);
  // One character outside ASCII blanks the whole field; the readable part before it is not kept.
  EXPECT_EQ(raw(encodeSystemName("Kasse \xC3\xA4")), Bytes(64, 0));  // not ASCII
}

TEST(SetupReplies, WiredMatchesTheTargetMacWirelessOnlyTheMagic) {
  const std::array<uint8_t, 6> mac = {0x00, 0x1B, 0x5E, 1, 2, 3};
  Bytes setc = {'S', 'E', 'T', 'C', 0x00, 0x1B, 0x5E, 1, 2, 3};
  EXPECT_TRUE(isWiredSetupReply(setc, mac));
  // One byte short, the MAC is incomplete and cannot match.
  EXPECT_FALSE(isWiredSetupReply(Bytes(setc.begin(), setc.end() - 1), mac));
  // Changes the last MAC byte from 3 to 4: a well-formed reply from another device must not be
  // taken as the target's.
  setc[9] = 4;
  EXPECT_FALSE(isWiredSetupReply(setc, mac));
  const Bytes setRsp(kWirelessSetupReply.begin(), kWirelessSetupReply.end());
  EXPECT_TRUE(isWirelessSetupReply(setRsp));
  // The whole magic is needed; a reply that lacks its last byte is refused.
  EXPECT_FALSE(isWirelessSetupReply(Bytes(setRsp.begin(), setRsp.end() - 1)));
  EXPECT_EQ(buildProbe(Probe::Ipv6), Bytes(kIpv6Probe.begin(), kIpv6Probe.end()));
}

}  // namespace
}  // namespace tarn::discovery
