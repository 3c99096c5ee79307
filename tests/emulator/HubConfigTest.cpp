// The hub's side of the configuration requests to id 0, over a real loopback
// link: replies byte for byte, the state they keep, and the fault modes.
#include "tarn/emulator/Emulator.h"

#include "LoopbackPeer.h"

#include <gtest/gtest.h>

#include <memory>

namespace tarn::emu::test {
namespace {

// Each test gets a new emulator and connection, so settings and faults do not carry over from one
// test to the next.
class HubConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    emu = std::make_unique<Emulator>();
    emu->start();
    peer = std::make_unique<LoopbackPeer>(emu->port());
    ASSERT_TRUE(emu->waitFor([&] { return emu->connected(); }));
  }
  // Sends a request to id 0 and reads the reply frame of the expected size.
  Bytes ask(const Bytes& request, size_t replyPayload) {
    peer->send(frame(0, request));
    // The caller has to give the exact payload size, because it sets how much is read: surplus
    // bytes would stay in the stream and be taken for the start of the next reply.
    Bytes got = peer->read(6 + replyPayload);
    // A reply that breaks off inside the 6-byte header gives an empty result, which also keeps the
    // iterators below within range.
    if (got.size() < 6) return {};
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 4), bytes({0x4B, 0x56, 0x4C, 0x00}));
    return Bytes(got.begin() + 6, got.end());
  }
  // The emulator answers in order: when the model reply comes first, the
  // request before it got no answer.
  void expectNoReplyTo(const Bytes& request) {
    const Bytes model = frame(0, bytes({0x50, 0x00, 0x5F}) + text("KAVELOR_YH100") + bytes({0x00}));
    // Both requests go out in one send, and a reply to the first would stand where the model
    // frame's bytes are expected.
    peer->send(frame(0, request) + kModelQuery);
    EXPECT_EQ(peer->read(model.size()), model) << "a reply came for the request";
  }

  std::unique_ptr<Emulator> emu;
  std::unique_ptr<LoopbackPeer> peer;
};

TEST_F(HubConfigTest, QueriesAnswerWithTheHubsState) {
  emu->setHubSerial("SN42");
  emu->setUsbDevice(41, 0x5B3E, 0x0A5C);
  EXPECT_EQ(ask({0x18}, 6), bytes({0x18, 0x00, 'S', 'N', '4', '2'}));
  // The two 16-bit values are sent high byte first: 0x5B3E becomes 5B 3E.
  EXPECT_EQ(ask({0x45, 41}, 6), bytes({0x45, 41, 0x5B, 0x3E, 0x0A, 0x5C}));
  // Nothing has been set for 42, for 120 or for type 3, and still an answer comes: zeros in the
  // fixed-size replies, the bare echo for the list.
  EXPECT_EQ(ask({0x45, 42}, 6), bytes({0x45, 42, 0, 0, 0, 0}));
  EXPECT_EQ(ask({0x0D, 120}, 8), bytes({0x0D, 120, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ask({0x40, 3}, 2), bytes({0x40, 3}));
}

TEST_F(HubConfigTest, SettingsAndCustomDevicesAreKept) {
  EXPECT_EQ(ask({0x0C, 120, 3, 1, 0, 2, 1}, 3), bytes({0x0C, 120, 0}));
  // The third byte is the result; the five settings come after it exactly as they were sent.
  EXPECT_EQ(ask({0x0D, 120}, 8), bytes({0x0D, 120, 0, 3, 1, 0, 2, 1}));
  EXPECT_EQ(emu->serialSettings(120), (std::array<uint8_t, 5>{3, 1, 0, 2, 1}));

  EXPECT_EQ(ask({0x41, 3, 0x5B, 0x3E, 0x0A, 0x5C}, 3), bytes({0x41, 3, 0}));
  EXPECT_EQ(ask({0x41, 3, 0x12, 0x34, 0x56, 0x78}, 3), bytes({0x41, 3, 0}));
  EXPECT_EQ(ask({0x41, 3, 0x12, 0x34, 0x56, 0x78}, 3), bytes({0x41, 3, 1}));  // listed already
  // Entries come back in the order they were added, four bytes apiece, and the repeated one is
  // stored once: 2 + 2 * 4 = 10 bytes.
  EXPECT_EQ(ask({0x40, 3}, 10), bytes({0x40, 3, 0x5B, 0x3E, 0x0A, 0x5C, 0x12, 0x34, 0x56, 0x78}));
  EXPECT_EQ(ask({0x40, 4}, 2), bytes({0x40, 4}));  // types are kept apart

  EXPECT_EQ(ask({0x42, 3, 0x5B, 0x3E, 0x0A, 0x5C}, 3), bytes({0x42, 3, 0}));
  EXPECT_EQ(ask({0x42, 3, 0x5B, 0x3E, 0x0A, 0x5C}, 3), bytes({0x42, 3, 1}));  // not listed
  // Removing the first entry leaves the second in place, and the failed second removal does not
  // touch it.
  EXPECT_EQ(emu->customDevices(3), bytes({0x12, 0x34, 0x56, 0x78}));
  // 0x43 names just the type and drops whatever is still listed under it.
  EXPECT_EQ(ask({0x43, 3}, 3), bytes({0x43, 3, 0}));
  EXPECT_EQ(emu->customDevices(3), Bytes{});
}

TEST_F(HubConfigTest, RequestsOfTheWrongLengthGetNoReply) {
  // These miss the right length by one byte either way: 0x18 takes no argument, 0x0C needs the id
  // and five settings but gets four, 0x41 lacks its last byte and 0x43 has one too many.
  for (const Bytes& request : {bytes({0x18, 0x00}), bytes({0x45}), bytes({0x0C, 120, 1, 2, 3, 4}),
                               bytes({0x41, 3, 0x5B, 0x3E, 0x0A}), bytes({0x43, 3, 0})}) {
    SCOPED_TRACE(int(request[0]));
    expectNoReplyTo(request);
  }
  // The shortened 0x41 request must not leave a partial entry behind.
  EXPECT_EQ(emu->customDevices(3), Bytes{});
}

struct FaultCase {
  const char* name;
  Bytes request;
  ConfigFault fault;
  // Its meaning depends on the fault: the payload length for WrongLength, the result byte for
  // ErrorResult, where 0 gives a result of 1.
  uint8_t value;
  Bytes reply;  // empty: none
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of a dump
// of its bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class HubConfigFaults : public HubConfigTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(HubConfigFaults, ReplyIsDistorted) {
  const auto& c = GetParam();
  emu->setHubSerial("AB");
  // A fault is tied to the request's first byte, so other requests are answered as usual.
  emu->setConfigFault(c.request[0], c.fault, c.value);
  if (c.reply.empty()) {
    expectNoReplyTo(c.request);
  } else {
    EXPECT_EQ(ask(c.request, c.reply.size()), c.reply);
  }
  // Cleared, the hub answers normally again.
  emu->setConfigFault(c.request[0], ConfigFault::None);
  EXPECT_EQ(ask({0x18}, 4), bytes({0x18, 0x00, 'A', 'B'}));
}

// WrongLength cuts or pads with zeros: 0x18 shrinks to 1 byte and the 6-byte 0x45 reply grows to
// 7. WrongEcho inverts both echoed bytes, 0D 05 becoming F2 FA. ErrorResult overwrites the result
// byte; the 0x40 reply has none and stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Modes, HubConfigFaults,
    ::testing::Values(FaultCase{"no_reply", {0x18}, ConfigFault::NoReply, 0, {}},
                      FaultCase{"short", {0x18}, ConfigFault::WrongLength, 1, {0x18}},
                      FaultCase{"padded", {0x45, 7}, ConfigFault::WrongLength, 7, {0x45, 7, 0, 0, 0, 0, 0}},
                      FaultCase{"echo", {0x0D, 5}, ConfigFault::WrongEcho, 0, {0xF2, 0xFA, 0, 0, 0, 0, 0, 0}},
                      FaultCase{"result", {0x0D, 5}, ConfigFault::ErrorResult, 7, {0x0D, 5, 7, 0, 0, 0, 0, 0}},
                      FaultCase{"result_default", {0x43, 2}, ConfigFault::ErrorResult, 0, {0x43, 2, 1}},
                      FaultCase{"result_without_result_byte", {0x40, 2}, ConfigFault::ErrorResult, 9, {0x40, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HubConfigTest, RefusedRequestsChangeNothing) {
  // ErrorResult reaches further than the reply: the request must also leave the stored state
  // alone. The second fault is given no value and answers with 1.
  emu->setConfigFault(0x0C, ConfigFault::ErrorResult, 2);
  emu->setConfigFault(0x41, ConfigFault::ErrorResult);
  EXPECT_EQ(ask({0x0C, 120, 3, 1, 0, 2, 1}, 3), bytes({0x0C, 120, 2}));
  EXPECT_EQ(ask({0x41, 3, 0x5B, 0x3E, 0x0A, 0x5C}, 3), bytes({0x41, 3, 1}));
  EXPECT_EQ(emu->serialSettings(120), (std::array<uint8_t, 5>{}));
  EXPECT_EQ(emu->customDevices(3), Bytes{});
}

// ---- the rest of the hub command set ----

struct GetCase {
  const char* name;
  Bytes request;
  Bytes reply;
};

void PrintTo(const GetCase& c, std::ostream* os) { *os << c.name; }

class HubGets : public HubConfigTest, public ::testing::WithParamInterface<GetCase> {};

TEST_P(HubGets, AnswerByteExact) {
  // Id 40 is set before 20, but the device_list case expects 20's values first, so the list goes
  // by id and not by the order of setting.
  emu->setUsbDevice(40, 0x1234, 0x5678);
  emu->setUsbDevice(20, 0x5B3E, 0x0001);
  EXPECT_EQ(ask(GetParam().request, GetParam().reply.size()), GetParam().reply);
}

// Reply layouts differ by request. The Bluetooth texts follow four zero bytes and end in 0D, the
// web_tools text ends in 00, and the factory and SNMP texts run to the end of the frame without a
// result byte or end mark. 0x03 likewise returns four settings with no result byte, unlike 0x0D.
INSTANTIATE_TEST_SUITE_P(
    Defaults, HubGets,
    ::testing::Values(GetCase{"interfaces", {0x0E}, {0x0E, 0x00, 0x01, 0x01, 0x02, 0x01, 0x03, 0x00}},
                      GetCase{"bt_mode", {0x10}, {0x10, 0, 0, 0, 0, '1', 0x0D}},
                      GetCase{"bt_name", {0x11}, bytes({0x11, 0, 0, 0, 0}) + text("KAVELOR_YH100") + bytes({0x0D})},
                      GetCase{"bt_pin", {0x12}, bytes({0x12, 0, 0, 0, 0}) + text("0000") + bytes({0x0D})},
                      GetCase{"bt_certification", {0x13}, {0x13, 0, 0, 0, 0, '0', 0x0D}},
                      GetCase{"serial_15_digits", {0x18}, bytes({0x18, 0x00}) + text("100000000000001")},
                      GetCase{"lan",
                              {0x24},
                              bytes({0x24, 0x00, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x60, 192, 168, 0, 100, 255,
                                     255,  255,  0,    192,  168,  0,    1,    192,  168, 0,   1, 0x01}) +
                                  Bytes(7, 0)},
                      GetCase{"device_list", {0x44}, {0x44, 0x5B, 0x3E, 0x00, 0x01, 0x12, 0x34, 0x56, 0x78}},
                      GetCase{"web_tools", {0x52}, bytes({0x52, 0x00}) + text("V1.00") + bytes({0x00})},
                      GetCase{"bt_mac", {0x56}, {0x56, 0x00, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
                      GetCase{"bt_auto", {0x58}, {0x58, 0x01}}, GetCase{"reboot", {0x60}, {0x60}},
                      GetCase{"plain_serial_settings", {0x03, 101}, {0x03, 101, 0, 0, 0, 0}},
                      GetCase{"wait_for_response", {0x73, 40, 5, 0x41}, {0x73, 40, 0x00}},
                      GetCase{"factory_mode", {0xA8}, {0xA8, '1'}},
                      GetCase{"factory_name", {0xA2}, bytes({0xA2}) + text("KAVELOR_YH100")},
                      GetCase{"telnet", {0xD0}, {0xD0, 0x00}},
                      GetCase{"snmp_community", {0xD4}, bytes({0xD4}) + text("public")},
                      GetCase{"snmp_v3_auth_password", {0xDA}, bytes({0xDA}) + text("authpass")},
                      GetCase{"snmp_v3_privacy_protocol", {0xE0}, {0xE0, 0x00}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HubConfigTest, SettingsAreKeptAndFactoryResetRestoresTheFactoryValues) {
  // This request is answered under 0x0F, not with an echo of its own 0x07.
  EXPECT_EQ(ask({0x07, 0x01, 0x00, 0x02, 0x01, 0x03, 0x01}, 2), bytes({0x0F, 0x00}));
  EXPECT_EQ(ask({0x0E}, 8), bytes({0x0E, 0x00, 0x01, 0x00, 0x02, 0x01, 0x03, 0x01}));
  // Requests without an answer, each proven carried out by a read after it.
  peer->send(frame(0, bytes({0x14, 0x00, '1', '3'}) + text("4321") + bytes({0x0D}) + text("Till 2") + bytes({0x0D})));
  // The 0x14 request set four values at once, and each is read through its own request: '1' under
  // 0x13, '3' under 0x10, then the PIN 4321 and the name Till 2, both of which end at a 0D.
  EXPECT_EQ(ask({0x11}, 12), bytes({0x11, 0, 0, 0, 0}) + text("Till 2") + bytes({0x0D}));
  EXPECT_EQ(ask({0x10}, 7), bytes({0x10, 0, 0, 0, 0, '3', 0x0D}));
  EXPECT_EQ(ask({0x13}, 7), bytes({0x13, 0, 0, 0, 0, '1', 0x0D}));
  peer->send(frame(0, bytes({0x17}) + text("123456789012345")));
  EXPECT_EQ(ask({0x18}, 17), bytes({0x18, 0x00}) + text("123456789012345"));
  peer->send(frame(0, bytes({0x02, 101, 4, 1, 0, 2})));
  EXPECT_EQ(ask({0x03, 101}, 6), bytes({0x03, 101, 4, 1, 0, 2}));
  peer->send(frame(0, bytes({0xD5}) + text("shop")));
  EXPECT_EQ(ask({0xD4}, 5), bytes({0xD4}) + text("shop"));
  peer->send(frame(0, bytes({0xDB}) + text("12345678")));
  EXPECT_EQ(ask({0xDA}, 9), bytes({0xDA}) + text("12345678"));
  EXPECT_EQ(ask({0x26, 0x02, 0, 0, 0, 0, 0x07}, 2), bytes({0x26, 0x00}));
  // Taken before the reset, so it still holds the PIN 4321 that the reset puts back to 0000.
  const HubSettings kept = emu->hubSettings();
  EXPECT_EQ(Bytes(kept.lan.begin(), kept.lan.begin() + 6), bytes({0x02, 0, 0, 0, 0, 0x07}));
  EXPECT_EQ(kept.bluetoothPin, "4321");

  // The reset must reach values set by different requests: the PIN came with 0x14 and the serial
  // number with 0x17.
  EXPECT_EQ(ask({0x9F}, 2), bytes({0x9F, 0x00}));
  EXPECT_EQ(ask({0x12}, 10), bytes({0x12, 0, 0, 0, 0}) + text("0000") + bytes({0x0D}));
  EXPECT_EQ(ask({0x18}, 17), bytes({0x18, 0x00}) + text("100000000000001"));
}

TEST_F(HubConfigTest, WlanRecordComesBackWithItsHeadFillersAndCheckBytes) {
  // The reply is the two echoed bytes and a 592-byte record.
  Bytes got = ask({0x20, 0x00}, 594);
  ASSERT_EQ(got.size(), 594u);
  Bytes record(got.begin() + 2, got.end());
  // 0x238C is 9100, high byte first.
  EXPECT_EQ(record[397], 0x23);  // port 9100
  EXPECT_EQ(record[398], 0x8C);
  // Written back with another SSID, the head stays the hub's own.
  Bytes data(record.begin() + 18, record.end());
  // Offsets are those of the whole record; data lacks its first 18 bytes, hence the - 18. All 32
  // bytes of the SSID, 65 to 96, are cleared first so that nothing of the old name stays behind
  // the H.
  std::fill(data.begin() + (65 - 18), data.begin() + (97 - 18), 0);
  data[65 - 18] = 'H';
  EXPECT_EQ(ask(bytes({0x21, 0x00}) + data, 22), bytes({0x21, 0x00}) + text("__[I_F]__[IF__SUC]\r\n"));
  Bytes again = ask({0x20, 0x00}, 594);
  // The write carried 574 bytes and no head, so the first 18 bytes must read as before, while the
  // rest must equal what was sent.
  EXPECT_EQ(Bytes(again.begin() + 2, again.begin() + 20), Bytes(record.begin(), record.begin() + 18));
  EXPECT_EQ(Bytes(again.begin() + 20, again.end()), data);
}

TEST_F(HubConfigTest, MoreRequestsOfTheWrongShapeGetNoReply) {
  emu->setConfigFault(0x81, ConfigFault::ErrorResult, 3);
  EXPECT_EQ(ask(bytes({0x81}) + Bytes(294, 0x11), 2), bytes({0x81, 0x03}));  // refused: key kept
  // The refused key was all 0x11, so a first byte of 0x01 shows that the old key is still there.
  EXPECT_EQ(emu->hubSettings().publicKey.at(0), 0x01);
  // The 0x81 fault is still set, yet 293 bytes in place of 294 get no reply at all: the length is
  // checked before the fault applies. The others fail on a second byte of 01, on 573 bytes instead
  // of 574, on text that is too long or too short, on a surplus byte, or on the mode digit.
  for (const Bytes& request : {bytes({0x20, 0x01}), bytes({0x21, 0x00}) + Bytes(573, 0), bytes({0x81}) + Bytes(293, 0),
                               bytes({0xD5}) + Bytes(65, 'a'), bytes({0xDB}) + Bytes(7, 'a'), bytes({0x0E, 0x00}),
                               bytes({0x14, 0x00, '1', '4', '1', '2', '3', '4', 0x0D, 'n', 0x0D})}) {
    SCOPED_TRACE(int(request[0]));
    expectNoReplyTo(request);
  }
  // Mode 0 is the starting value, which 0x10 reports as '1'.
  EXPECT_EQ(emu->hubSettings().bluetoothMode, 0);  // the mode "4" was refused
}

}  // namespace
}  // namespace tarn::emu::test
