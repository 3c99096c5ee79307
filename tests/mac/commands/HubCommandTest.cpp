// Requests of the hub command set: bytes on the wire and refusals.
#include <gtest/gtest.h>

#include <functional>

#include "KvlCommandYHV.h"

namespace tarn {
namespace {

// Builds the expected wire form without the builder's help: three fixed bytes, the id, the payload
// length as two bytes with the high one first, then the payload. A payload of 576 bytes gives 02
// 40. Just the low 16 bits of the size are written, so a payload must not exceed 65535 bytes.
KvlBytes frame(uint8_t id, KvlBytes payload) {
  return kvlJoinBytes(
      {0x4B, 0x56, 0x4C, id, static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size() & 0xFF)},
      payload);
}

// One request and the complete buffer it must produce, header included. The add function gets a
// builder that holds nothing yet, so wire needs no allowance for earlier frames.
struct RequestCase {
  const char* name;
  std::function<bool(KvlCommandYHV&)> add;
  KvlBytes wire;
};

// Runs one add call per row and compares the whole buffer. The first four rows spell out the
// header byte by byte, so they check the builder without leaning on frame(). The two presence rows
// use id 0xFF, the others 0.
TEST(HubCommand, RequestsAreOneFrameEach) {
  // Several rows pin down translations rather than plain copies. Parity 1 goes out as 2 and parity
  // 2 as 1. In the Bluetooth row the flag and the mode become ASCII digits, the mode raised by
  // one, so true and 2 give '1' and '3'; PIN and name follow, each closed by 0x0D. A name with a
  // non-ASCII character is sent as empty, not refused. Hex ids are read up to the first character
  // that is no hex digit: "12zz" gives 00 12, as does "0x12" with its prefix.
  const RequestCase cases[] = {
      {"model name", [](auto& b) { return b.addGetModelName(); }, {0x4B, 0x56, 0x4C, 0, 0, 1, 0x50}},
      {"presence on", [](auto& b) { return b.addSetPnP(true); }, {0x4B, 0x56, 0x4C, 0xFF, 0, 1, 1}},
      {"presence off", [](auto& b) { return b.addSetPnP(false); }, {0x4B, 0x56, 0x4C, 0xFF, 0, 1, 0}},
      {"page start", [](auto& b) { return b.addSetPageStartWithDeviceID(10); },
       {0x4B, 0x56, 0x4C, 0, 0, 2, 0x70, 0x0A}},
      {"page finish", [](auto& b) { return b.addSetPageFinishWithDeviceID(10); }, frame(0, {0x71, 10})},
      {"read mode", [](auto& b) { return b.addSetDeviceInfoReadWithDeviceID(3, 2); },
       frame(0, {0x72, 3, 2})},
      {"get WLAN", [](auto& b) { return b.addGetWLanConfiguration(); }, frame(0, {0x20, 0x00})},
      {"factory pin", [](auto& b) { return b.addGetFactoryBluetoothPinCode(); }, frame(0, {0xA4})},
      {"SNMPv3 privacy protocol", [](auto& b) { return b.addGetSNMPv3PrivacyProtocol(); },
       frame(0, {0xE0})},
      {"serial parity 1", [](auto& b) { return b.addSetSerialCommConfigWithDeviceID(5, 7, 1, 0, 1); },
       frame(0, {0x02, 5, 7, 1, 0, 0x02})},
      {"serial parity 2", [](auto& b) { return b.addSetSerialCommConfigWithDeviceID(5, 0, 0, 1, 2); },
       frame(0, {0x02, 5, 0, 0, 1, 0x01})},
      {"serial flow",
       [](auto& b) { return b.addSetSerialCommConfigAddFlowControlWithDeviceID(254, 3, 0, 0, 0, 1); },
       frame(0, {0x0C, 254, 3, 0, 0, 0, 1})},
      {"get serial", [](auto& b) { return b.addGetSerialCommConfigWithDeviceID(4); }, frame(0, {0x03, 4})},
      {"interfaces", [](auto& b) { return b.addSetInterfaceUsageForBluetooth(true, false, true); },
       frame(0, {0x07, 1, 1, 2, 0, 3, 1})},
      {"bluetooth",
       [](auto& b) { return b.addSetBluetoothWithName("Hub", "12a4", true, 2); },
       frame(0, {0x14, 0x00, '1', '3', '1', '2', 'a', '4', 0x0D, 'H', 'u', 'b', 0x0D})},
      {"bluetooth non-ASCII name", [](auto& b) { return b.addSetBluetoothWithName("H\xC3\xBC", "0000", false, 0); },
       frame(0, {0x14, 0x00, '0', '1', '0', '0', '0', '0', 0x0D, 0x0D})},
      {"bluetooth serial",
       [](auto& b) { return b.addSetBluetoothSerialNumber("123456789012345"); },
       frame(0, {0x17, '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '1', '2', '3', '4', '5'})},
      {"auto connection", [](auto& b) { return b.addSetBluetoothAutoConnection(true); }, frame(0, {0x59, 1})},
      {"MAC with colons", [](auto& b) { return b.addSetLanMacAddress("00:1a:2b:3c:4d:5e"); },
       frame(0, {0x26, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E})},
      {"MAC with dashes", [](auto& b) { return b.addSetLanMacAddress("00-1a-2b-3c-4d-5e"); },
       frame(0, {0x26, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E})},
      {"LAN from texts",
       [](auto& b) {
         // The record after 25 00 is the MAC (6 bytes), four addresses in argument order (16), the
         // flag as one byte and seven zero bytes. That makes 30 bytes with the flag at offset 22,
         // the same place the LAN reply test sets it.
         return b.addSetLanConfigurationWithMacAddress("00:1a:2b:3c:4d:5e", "192.168.1.30",
                                                       "255.255.255.0", "192.168.1.1", "8.8.4.4", true);
       },
       frame(0, {0x25, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 192, 168, 1, 30, 255, 255, 255, 0, 192, 168,
                 1, 1, 8, 8, 4, 4, 0x01, 0, 0, 0, 0, 0, 0, 0})},
      {"custom device append", [](auto& b) { return b.addAppendCustomDeviceWithDeviceType(3, "1a2B", "12zz"); },
       frame(0, {0x41, 3, 0x1A, 0x2B, 0x00, 0x12})},
      {"custom device delete", [](auto& b) { return b.addDelCustomDeviceWithDeviceType(9, "0x12", "ffff"); },
       frame(0, {0x42, 9, 0x00, 0x12, 0xFF, 0xFF})},
      {"custom list", [](auto& b) { return b.addGetCustomDeviceListWithDeviceType(0); }, frame(0, {0x40, 0})},
      {"wait", [](auto& b) { return b.addWaitForResponseWithDeviceID(7, 30, KvlBytes{1, 2}); },
       frame(0, {0x73, 7, 30, 1, 2})},
      {"wait no data", [](auto& b) { return b.addWaitForResponseWithDeviceID(7, 30, std::nullopt); },
       frame(0, {0x73, 7, 30})},
      {"telnet", [](auto& b) { return b.addSetTelnet(true); }, frame(0, {0xD1, 1})},
      {"community", [](auto& b) { return b.addSetSnmpCommunity("public"); },
       frame(0, {0xD5, 'p', 'u', 'b', 'l', 'i', 'c'})},
      {"auth password", [](auto& b) { return b.addSetSNMPv3AuthPasswordString("12345678"); },
       frame(0, {0xDB, '1', '2', '3', '4', '5', '6', '7', '8'})},
      {"privacy protocol", [](auto& b) { return b.addSetSNMPv3PrivacyProtocol(1); }, frame(0, {0xE1, 1})},
  };
  for (const auto& c : cases) {
    // A fresh builder for each row keeps the result flag and error text of one request from
    // showing up in the next.
    KvlCommandYHV builder;
    EXPECT_TRUE(c.add(builder)) << c.name;
    EXPECT_TRUE(builder.lastResult()) << c.name;
    // Success must leave no error text at all; an empty one would fail here.
    EXPECT_FALSE(builder.lastErrorMsg().has_value()) << c.name;
    EXPECT_EQ(builder.getBuffer(), c.wire) << c.name;
  }
}

// Some rows break several rules at once to fix the order of the checks. The first has device ID 0
// and four settings of 9, and the device ID must be named. Baud rate 8 with parity 3 must name the
// baud rate, and an upper-case MAC with four unusable addresses must name the MAC.
TEST(HubCommand, RefusalsAppendNothingAndNameTheFirstFailingCheck) {
  // Many rows sit one step past a limit: device ID 0 and 255, baud rate -1 and 8, device type -1
  // and 10, key data of 293 and 295 bytes around the required 294. Hex ids must have four
  // characters, so "123" fails on range, while "zz12" has the length but no leading hex digit and
  // gets the other message. In the last row three bytes precede the data, so 65533 makes 65536,
  // one more than the length field can express.
  const std::pair<std::function<bool(KvlCommandYHV&)>, const char*> cases[] = {
      {[](auto& b) { return b.addSetSerialCommConfigWithDeviceID(0, 9, 9, 9, 9); },
       "deviceID value range is from 1 to 254"},
      {[](auto& b) { return b.addSetSerialCommConfigWithDeviceID(255, 0, 0, 0, 0); },
       "deviceID value range is from 1 to 254"},
      {[](auto& b) { return b.addSetSerialCommConfigWithDeviceID(1, 8, 0, 0, 3); }, "Invalid baudrate value."},
      {[](auto& b) { return b.addSetSerialCommConfigWithDeviceID(1, -1, 0, 0, 0); }, "Invalid baudrate value."},
      {[](auto& b) { return b.addSetSerialCommConfigWithDeviceID(1, 0, 2, 0, 0); }, "Invalid dataBit value."},
      {[](auto& b) { return b.addSetSerialCommConfigWithDeviceID(1, 0, 0, 2, 0); }, "Invalid stopBit value."},
      {[](auto& b) { return b.addSetSerialCommConfigWithDeviceID(1, 0, 0, 0, 3); }, "Invalid parityBit value."},
      {[](auto& b) { return b.addSetSerialCommConfigAddFlowControlWithDeviceID(1, 0, 0, 0, 0, 2); },
       "Invalid flowControl value."},
      {[](auto& b) { return b.addSetBluetoothWithName("x", "12", true, 3); }, "Not support value."},
      {[](auto& b) { return b.addSetBluetoothWithName("x", "123", true, 0); }, "pinCode is 4 bytes of Number."},
      {[](auto& b) { return b.addSetBluetoothWithName("x", std::nullopt, true, 0); }, "pinCode is 4 bytes of Number."},
      {[](auto& b) { return b.addSetBluetoothSerialNumber("12345678901234"); }, "serialNumber is 15 bytes of Number."},
      {[](auto& b) { return b.addSetBluetoothSerialNumber("1234567890123456"); },
       "serialNumber is 15 bytes of Number."},
      {[](auto& b) { return b.addSetBluetoothSerialNumber("12345678901234a"); }, "serialNumber is 15 bytes of Number."},
      {[](auto& b) { return b.addSetBluetoothSerialNumber(std::nullopt); }, "serialNumber is 15 bytes of Number."},
      {[](auto& b) { return b.addSetLanMacAddress("00:1A:2B:3C:4D:5E"); }, "Invalidate macAddress"},
      {[](auto& b) { return b.addSetLanMacAddress(std::nullopt); }, "Invalidate macAddress"},
      {[](auto& b) { return b.addSetLanConfigurationWithMacAddress("00:1A:2B:3C:4D:5E", "x", "x", "x", "x", false); },
       "Invalidate macAddress"},
      {[](auto& b) {
         // The MAC is valid here, so the check moves on to the first address. 300 does not fit a
         // byte, and the unusable texts behind it must not be the ones reported.
         return b.addSetLanConfigurationWithMacAddress("00:1a:2b:3c:4d:5e", "192.168.1.300", "x", "x", "x", false);
       },
       "Invalidate ip"},
      {[](auto& b) {
         // Three valid addresses let the check reach the last one, where a missing text counts as
         // invalid.
         return b.addSetLanConfigurationWithMacAddress("00:1a:2b:3c:4d:5e", "1.2.3.4", "1.2.3.4", "1.2.3.4",
                                                       std::nullopt, false);
       },
       "Invalidate dns"},
      {[](auto& b) { return b.addGetCustomDeviceListWithDeviceType(10); }, "Invalid deviceType value."},
      {[](auto& b) { return b.addAppendCustomDeviceWithDeviceType(-1, "0000", "0000"); }, "Invalid deviceType value."},
      {[](auto& b) { return b.addAppendCustomDeviceWithDeviceType(1, "123", "0000"); },
       "hexStrVid value range is from 0000 to ffff"},
      {[](auto& b) { return b.addDelCustomDeviceWithDeviceType(1, "0123", std::nullopt); },
       "hexStrPid value range is from 0000 to ffff"},
      {[](auto& b) { return b.addAppendCustomDeviceWithDeviceType(1, "zz12", "0000"); }, "Invalidate hexStrVid"},
      {[](auto& b) { return b.addAppendCustomDeviceWithDeviceType(1, "0000", " 0xg"); }, "Invalidate hexStrPid"},
      {[](auto& b) { return b.addReInitCustomDeviceWithDeviceType(10); }, "Invalid deviceType value."},
      {[](auto& b) { return b.addSetDeviceInfoReadWithDeviceID(1, 3); }, "Invalidate type value."},
      {[](auto& b) { return b.addSetQylPublicKeyWithKeyData(KvlBytes(293)); }, "keyData length is 294"},
      {[](auto& b) { return b.addSetQylPublicKeyWithKeyData(KvlBytes(295)); }, "keyData length is 294"},
      {[](auto& b) { return b.addSetSnmpCommunity(std::string(65, 'a')); },
       "community is 1~64 bytes of ascii character."},
      {[](auto& b) { return b.addSetSnmpCommunity(""); }, "community is 1~64 bytes of ascii character."},
      {[](auto& b) { return b.addSetSnmpReadWriteCommunity("caf\xC3\xA9"); },
       "readWriteCommunity is 1~64 bytes of ascii character."},
      {[](auto& b) { return b.addSetSNMPv3CommunityName(std::nullopt); },
       "communityName is 1~64 bytes of ascii character."},
      {[](auto& b) { return b.addSetSNMPv3AuthPasswordData(KvlBytes(7, 'a')); }, "Invalidate authPassword."},
      {[](auto& b) { return b.addSetSNMPv3AuthPasswordString("p\xC3\xA4sswort"); }, "Invalidate authPassword."},
      {[](auto& b) { return b.addSetSNMPv3PrivacyPasswordData(KvlBytes(65, 'a')); }, "Invalidate privacyPassword."},
      {[](auto& b) { return b.addSetSNMPv3AuthProtocol(2); }, "Invalidate protocol value."},
      {[](auto& b) { return b.addSetSNMPv3PrivacyProtocol(-1); }, "Invalidate protocol value."},
      {[](auto& b) { return b.addTestSoundWithType(1); }, "Not Support"},
      {[](auto& b) { return b.addDownloadSoundWithType(1, KvlBytes{1}); }, "Not Support"},
      {[](auto& b) { return b.addDownloadSoundWithTypeUrl(1, "file:///dev/null"); }, "Not Support"},
      // The 16-bit length field cannot hold it: refused, never cut into frames.
      {[](auto& b) { return b.addWaitForResponseWithDeviceID(1, 1, KvlBytes(65533)); }, "data max length is 65535"},
  };
  for (const auto& [add, message] : cases) {
    KvlCommandYHV builder;
    // Puts one accepted frame into the buffer first. With an empty buffer the last check could not
    // tell a refusal that appends nothing from one that throws away earlier requests.
    ASSERT_TRUE(builder.addGetVersion());
    EXPECT_FALSE(add(builder)) << message;
    EXPECT_FALSE(builder.lastResult());
    // Wrapping the literal in an optional string compares text, not pointers, and also fails if no
    // message was set.
    EXPECT_EQ(builder.lastErrorMsg(), std::optional<std::string>(message));
    EXPECT_EQ(builder.getBuffer(), frame(0, {0x51})) << message;
  }
}

TEST(HubCommand, BoundariesThatPass) {
  // One builder takes all four requests, so the buffer must hold their frames back to back.
  KvlCommandYHV builder;
  EXPECT_TRUE(builder.addSetSnmpCommunity(std::string(64, 'c')));
  EXPECT_TRUE(builder.addSetSNMPv3PrivacyPasswordData(KvlBytes(8, 'p')));
  EXPECT_TRUE(builder.addSetQylPublicKeyWithKeyData(KvlBytes(294, 0x4B)));
  // Three bytes precede the data in this request, so 65532 bytes fill the payload to 65535, the
  // most a 16-bit length can say.
  EXPECT_TRUE(builder.addWaitForResponseWithDeviceID(1, 1, KvlBytes(65532)));
  // Six header bytes plus an opcode make the 7 in the sum below; the last term counts its opcode
  // within the 65535.
  const KvlBytes wire = builder.getBuffer();
  // Four frames, the last exactly 65535 bytes long.
  EXPECT_EQ(wire.size(), (7 + 64) + (7 + 8) + (7 + 294) + (6 + 65535));
  // The last payload starts 65535 bytes before the end, so the two bytes just ahead of it are its
  // length field, FF FF.
  EXPECT_EQ(wire[wire.size() - 65535 - 2], 0xFF);
  EXPECT_EQ(wire[wire.size() - 65535 - 1], 0xFF);
}

TEST(HubCommand, WlanRecordGoesBehindItsHeader) {
  KvlYhvWlanSetting setting;
  // 9100 is 0x238C. Its two bytes differ, so the checks below catch a swapped byte order as well
  // as a wrong offset.
  setting.port = 9100;
  KvlCommandYHV builder("KAVELOR_YH100");
  ASSERT_TRUE(builder.addSetWLanConfiguration(&setting));
  const KvlBytes wire = builder.getBuffer();
  // Six header bytes and 21 00 come before the 574-byte record. The length field counts the record
  // and those two bytes: 576, or 02 40. ASSERT is needed because the next lines index into the
  // buffer.
  ASSERT_EQ(wire.size(), 8u + 574u);
  EXPECT_EQ(KvlBytes(wire.begin(), wire.begin() + 8), (KvlBytes{0x4B, 0x56, 0x4C, 0x00, 0x02, 0x40, 0x21, 0x00}));
  // Record byte 397 is data byte 379.
  EXPECT_EQ(wire[8 + 379], 0x23);
  // The record in a WLAN reply has 592 bytes with the port at 397. The one sent here is 18 bytes
  // shorter, and its port lies 18 bytes earlier.
  EXPECT_EQ(wire[8 + 380], 0x8C);

  // A null setting is accepted and sends 21 00 with no record. The expected buffer holds this
  // frame alone, so the WLAN frame read above must be gone by then.
  ASSERT_TRUE(builder.addSetWLanConfiguration(nullptr));
  EXPECT_EQ(builder.getBuffer(), frame(0, {0x21, 0x00}));
  ASSERT_TRUE(builder.getDevice().has_value());
}

}  // namespace
}  // namespace tarn
