// Receipt builder: forwarding to USB peripherals behind the printer, and the
// printer's replies.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ReceiptFixtures.h"

namespace tarn {
namespace {

using testing::BuilderRow;
using testing::Bytes;
using testing::runBuilderRows;
using testing::thermalModel;

// Besides the bytes, the rows fix the order of the checks. A call with several bad arguments must
// name the first one: the device id comes before the data and before the serial fields, and the
// vid before the pid. Ids 1 to 139 are valid, and rows for 0, 139 and 140 stand at the edges.
TEST(ReceiptForward, CommandBytesAndRefusals) {
  const std::string m = thermalModel();
  using B = KvlCommandPOS;
  // Serial settings do not go out as they are given. Parity 1 is sent as 02 and parity 2 as 01,
  // and flow control is inverted, 0 as 01 and 1 as 00. A vid or pid must have four characters,
  // counted as characters and not as bytes, and is sent high byte first. Reading stops at the
  // first non-digit, so "12zz" gives 00 12 and "0x1A" gives 00 1A. A text of the right length
  // without leading digits gets a different message from one of the wrong length.
  runBuilderRows({
      {"presence on", m, [](B& b) { return b.addSetPnP(true); }, {0x08, 0x7E, 0x50, 0x01}, nullptr},
      {"presence off", m, [](B& b) { return b.addSetPnP(false); }, {0x08, 0x7E, 0x50, 0x00}, nullptr},
      {"send data to 139",
       m,
       [](B& b) {
         // The data length takes four bytes, low byte first, so three bytes of data give 03 00 00
         // 00 after the id 8B, which is 139.
         return b.addSendDataToUsbPeripheralDevice(Bytes{1, 2, 3}, 139);
       },
       {0x08, 0x7E, 0x64, 0x8B, 0x03, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03},
       nullptr},
      {"send data, id 0",
       m,
       [](B& b) { return b.addSendDataToUsbPeripheralDevice(Bytes{1}, 0); },
       {},
       "deviceID value range is from 1 to 139"},
      {"send data, id 140",
       m,
       [](B& b) { return b.addSendDataToUsbPeripheralDevice(Bytes{1}, 140); },
       {},
       "deviceID value range is from 1 to 139"},
      {"send data, id checked before the data",
       m,
       [](B& b) { return b.addSendDataToUsbPeripheralDevice(std::nullopt, 0); },
       {},
       "deviceID value range is from 1 to 139"},
      {"send data, empty",
       m,
       [](B& b) { return b.addSendDataToUsbPeripheralDevice(Bytes{}, 5); },
       {},
       "data is nil or data length is 0"},
      {"send data, none",
       m,
       [](B& b) { return b.addSendDataToUsbPeripheralDevice(std::nullopt, 5); },
       {},
       "data is nil or data length is 0"},
      {"delivery on",
       m,
       [](B& b) { return b.addSetReceiveDataFromUsbPeriperalDeviceWithDeviceID(7, true); },
       {0x08, 0x7E, 0x52, 0x07, 0x01},
       nullptr},
      {"delivery, id 0",
       m,
       [](B& b) { return b.addSetReceiveDataFromUsbPeriperalDeviceWithDeviceID(0, true); },
       {},
       "deviceID value range is from 1 to 139"},
      {"read mode 1 switches delivery on",
       m,
       [](B& b) { return b.addSetDeviceInfoReadWithDeviceID(9, 1); },
       {0x08, 0x7E, 0x52, 0x09, 0x01},
       nullptr},
      {"read mode 2 switches it off",
       m,
       [](B& b) { return b.addSetDeviceInfoReadWithDeviceID(9, 2); },
       {0x08, 0x7E, 0x52, 0x09, 0x00},
       nullptr},
      {"read mode 3", m, [](B& b) { return b.addSetDeviceInfoReadWithDeviceID(9, 3); }, {}, "Invalidate type value."},
      {"read mode -1 is large",
       m,
       [](B& b) { return b.addSetDeviceInfoReadWithDeviceID(9, -1); },
       {},
       "Invalidate type value."},
      {"read mode, id 200",
       m,
       [](B& b) { return b.addSetDeviceInfoReadWithDeviceID(200, 0); },
       {},
       "deviceID value range is from 1 to 139"},
      {"serial settings",
       m,
       [](B& b) { return b.addSetSerialCommConfigWithDeviceID(5, 3, 1, 0, 1, 0); },
       {0x08, 0x7E, 0x53, 0x05, 0x03, 0x01, 0x00, 0x02, 0x01},
       nullptr},
      {"serial settings, parity 2, flow 1",
       m,
       [](B& b) { return b.addSetSerialCommConfigWithDeviceID(5, 7, 0, 1, 2, 1); },
       {0x08, 0x7E, 0x53, 0x05, 0x07, 0x00, 0x01, 0x01, 0x00},
       nullptr},
      {"serial, negative baud",
       m,
       [](B& b) { return b.addSetSerialCommConfigWithDeviceID(5, -1, 0, 0, 0, 0); },
       {},
       "Invalid baudrate value."},
      {"serial, baud 8",
       m,
       [](B& b) { return b.addSetSerialCommConfigWithDeviceID(5, 8, 0, 0, 0, 0); },
       {},
       "Invalid baudrate value."},
      {"serial, data bit",
       m,
       [](B& b) { return b.addSetSerialCommConfigWithDeviceID(5, 0, 2, 0, 0, 0); },
       {},
       "Invalid dataBit value."},
      {"serial, stop bit",
       m,
       [](B& b) { return b.addSetSerialCommConfigWithDeviceID(5, 0, 0, -1, 0, 0); },
       {},
       "Invalid stopBit value."},
      {"serial, parity",
       m,
       [](B& b) { return b.addSetSerialCommConfigWithDeviceID(5, 0, 0, 0, 3, 0); },
       {},
       "Invalid parityBit value."},
      {"serial, flow",
       m,
       [](B& b) { return b.addSetSerialCommConfigWithDeviceID(5, 0, 0, 0, 0, 2); },
       {},
       "Invalid flowControl value."},
      {"serial, id first",
       m,
       [](B& b) { return b.addSetSerialCommConfigWithDeviceID(0, 9, 9, 9, 9, 9); },
       {},
       "deviceID value range is from 1 to 139"},
      {"serial query",
       m,
       [](B& b) { return b.addGetSerialCommConfigWithDeviceID(12); },
       {0x08, 0x7E, 0x73, 0x0C},
       nullptr},
      {"custom list",
       m,
       [](B& b) { return b.addGetCustomDeviceListWithDeviceType(0); },
       {0x08, 0x7E, 0x43, 0x47, 0x00},
       nullptr},
      {"custom list, type 10",
       m,
       [](B& b) { return b.addGetCustomDeviceListWithDeviceType(10); },
       {},
       "Invalid deviceType value."},
      {"append custom",
       m,
       [](B& b) { return b.addAppendCustomDeviceWithDeviceType(3, "1a2b", "3c4d"); },
       {0x08, 0x7E, 0x43, 0x41, 0x03, 0x1A, 0x2B, 0x3C, 0x4D},
       nullptr},
      {"append custom, scanner stops at a non-digit",
       m,
       [](B& b) { return b.addAppendCustomDeviceWithDeviceType(9, "12zz", "0x1A"); },
       {0x08, 0x7E, 0x43, 0x41, 0x09, 0x00, 0x12, 0x00, 0x1A},
       nullptr},
      {"append custom, type 10",
       m,
       [](B& b) { return b.addAppendCustomDeviceWithDeviceType(10, "1a2b", "3c4d"); },
       {},
       "Invalid deviceType value."},
      {"append custom, vid of 3 before a bad pid",
       m,
       [](B& b) { return b.addAppendCustomDeviceWithDeviceType(1, "1a2", "x"); },
       {},
       "hexStrVid value range is from 0000 to ffff"},
      {"append custom, no pid",
       m,
       [](B& b) { return b.addAppendCustomDeviceWithDeviceType(1, "1a2b", std::nullopt); },
       {},
       "hexStrPid value range is from 0000 to ffff"},
      {"append custom, vid counted in characters (2 in 4 bytes)",
       m,
       [](B& b) { return b.addAppendCustomDeviceWithDeviceType(1, "\u00e912", "3c4d"); },
       {},
       "hexStrVid value range is from 0000 to ffff"},
      {"append custom, pid of 4 characters in 5 bytes",
       m,
       [](B& b) { return b.addAppendCustomDeviceWithDeviceType(1, "1a2b", "\u00e9123"); },
       {},
       "Invalidate hexStrPid"},
      {"append custom, vid without digits",
       m,
       [](B& b) { return b.addAppendCustomDeviceWithDeviceType(1, "zzzz", "3c4d"); },
       {},
       "Invalidate hexStrVid"},
      {"delete custom, pid without digits",
       m,
       [](B& b) { return b.addDelCustomDeviceWithDeviceType(1, "1a2b", " 0xg"); },
       {},
       "Invalidate hexStrPid"},
      {"delete custom",
       m,
       [](B& b) { return b.addDelCustomDeviceWithDeviceType(2, "ffff", "0001"); },
       {0x08, 0x7E, 0x43, 0x44, 0x02, 0xFF, 0xFF, 0x00, 0x01},
       nullptr},
      {"re-init custom",
       m,
       [](B& b) { return b.addReInitCustomDeviceWithDeviceType(4); },
       {0x08, 0x7E, 0x43, 0x49, 0x04},
       nullptr},
      {"find match", m, [](B& b) { return b.addFindMatchDeviceWithID(1); }, {0x08, 0x7E, 0x49, 0x01}, nullptr},
      {"find match, id 140",
       m,
       [](B& b) { return b.addFindMatchDeviceWithID(140); },
       {},
       "deviceID value range is from 1 to 139"},
      {"serial number", m, [](B& b) { return b.addFindMatchUsbSnWithID(139); }, {0x08, 0x7E, 0x4E, 0x8B}, nullptr},
  });
}

TEST(ReceiptForward, WaitForResponseAppendsNothing) {
  // The recognition sequence is off, so an empty buffer proves that the call added nothing,
  // although it answers true.
  KvlCommandPOS builder(thermalModel(), 0, false);
  EXPECT_TRUE(builder.addWaitForResponseWithDeviceID(5, 3, Bytes{1}));
  EXPECT_TRUE(builder.getBuffer().empty());
}

TEST(ReceiptForwardReplies, SerialSettings) {
  uint8_t id = 0;
  int64_t baud = -1, dataBit = -1, stopBit = -1, parity = -1;
  uint8_t flow = 9;
  // After 08 7E 73 come the id, a status, then baud rate, data bit, stop bit, parity and flow
  // control, one byte each. The values are codes and not real rates or bit counts.
  const Bytes reply{0x08, 0x7E, 0x73, 0x05, 0x00, 0x03, 0x01, 0x00, 0x01, 0x00};
  ASSERT_TRUE(KvlCommandPOS::parseGetSerialCommConfigWithData(reply, &id, &baud, &dataBit, &stopBit, &parity, &flow));
  EXPECT_EQ(id, 5);
  EXPECT_EQ(baud, 3);
  EXPECT_EQ(dataBit, 1);
  EXPECT_EQ(stopBit, 0);
  // The wire byte is 01. The parser applies the builder's exchange of 1 and 2 backwards, so
  // settings that are read can be passed to the setter again unchanged.
  EXPECT_EQ(parity, 2);
  // The wire byte 00 reads as 1, which undoes the inversion made by the builder.
  EXPECT_EQ(flow, 1);

  // Parity 02 reads back as 1, flow 01 as 0.
  const Bytes other{0x08, 0x7E, 0x73, 0x06, 0x00, 0x07, 0x00, 0x01, 0x02, 0x01};
  ASSERT_TRUE(
      KvlCommandPOS::parseGetSerialCommConfigWithData(other, nullptr, nullptr, nullptr, nullptr, &parity, &flow));
  EXPECT_EQ(parity, 1);
  EXPECT_EQ(flow, 0);

  // A refused status or a field out of range writes nothing.
  for (const auto& [at, value] :
       std::vector<std::pair<size_t, uint8_t>>{{4, 0x01}, {5, 0x08}, {6, 0x02}, {7, 0x02}, {8, 0x03}, {9, 0x02}}) {
    // One byte of a good reply is changed at a time, so the refusal can be traced to that byte.
    // Offset 4 is the status, and offsets 5 to 9 each get the first value past their range, such
    // as 08 for the baud rate, whose highest code is 07.
    Bytes bad = reply;
    bad[at] = value;
    // The good replies above have already filled these variables. Without the reset, a parser that
    // wrote its outputs too early could not be noticed.
    id = 0;
    baud = -1;
    EXPECT_FALSE(KvlCommandPOS::parseGetSerialCommConfigWithData(bad, &id, &baud, &dataBit, &stopBit, &parity, &flow))
        << at;
    // The id byte 05 is intact in each bad reply. That id still reads 0 shows that the parser
    // checks the whole reply before it writes its first output.
    EXPECT_EQ(id, 0);
    EXPECT_EQ(baud, -1);
  }

  bool result = false;
  ASSERT_TRUE(KvlCommandPOS::parseSetSerialCommConfigWithData(Bytes{0x08, 0x7E, 0x53, 0x05, 0x00}, &id, &result));
  EXPECT_EQ(id, 5);
  EXPECT_TRUE(result);
  // The reply is recognised, so the call returns true, and the refusal by the printer shows in
  // result alone. Callers have to look at both.
  ASSERT_TRUE(KvlCommandPOS::parseSetSerialCommConfigWithData(Bytes{0x08, 0x7E, 0x53, 0x05, 0x01}, &id, &result));
  EXPECT_FALSE(result);
  // Here the status byte is absent. The four-byte reply is still recognised and counts as success,
  // and result has to change back from the false of the call before.
  ASSERT_TRUE(KvlCommandPOS::parseSetSerialCommConfigWithData(Bytes{0x08, 0x7E, 0x53, 0x05}, &id, &result));
  EXPECT_TRUE(result);
}

TEST(ReceiptForwardReplies, PresenceDeliveryAndCustomDevices) {
  // The entry that is already there shows that the parser appends to the list and does not clear
  // it, so a caller who wants just the new ids must pass an empty vector.
  std::vector<int64_t> ids{1};
  // The byte after the status is a count: 02 announces two ids, 0A and 14, which are read as 10
  // and 20.
  EXPECT_TRUE(KvlCommandPOS::parseSetPnPWithData(Bytes{0x08, 0x7E, 0x50, 0x00, 0x02, 0x0A, 0x14}, &ids));
  EXPECT_EQ(ids, (std::vector<int64_t>{1, 10, 20}));
  // Two ids are announced and one has arrived. The reply is recognised, yet the incomplete list
  // adds nothing, not even the id that is present.
  EXPECT_TRUE(KvlCommandPOS::parseSetPnPWithData(Bytes{0x08, 0x7E, 0x50, 0x00, 0x02, 0x0A}, &ids));
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_TRUE(KvlCommandPOS::parseSetPnPWithData(Bytes{0x08, 0x7E, 0x50, 0x00, 0x00}, nullptr));

  uint8_t id = 0;
  Bytes received{9};
  // The length 02 00 00 00 limits the data to AA BB, and CC behind it is left out. The output is
  // replaced and not extended, so the 9 from before is gone.
  ASSERT_TRUE(KvlCommandPOS::receiveDataFromUsbPeripheralDevice(
      Bytes{0x08, 0x7E, 0x44, 0x21, 0x02, 0x00, 0x00, 0x00, 0xAA, 0xBB, 0xCC}, &id, &received));
  EXPECT_EQ(id, 0x21);
  EXPECT_EQ(received, (Bytes{0xAA, 0xBB}));

  // Set to true so that the false expected below must have been written by the parser.
  bool result = true;
  ASSERT_TRUE(KvlCommandPOS::parseSetReceiveDataFromUsbPeriperalDeviceWithData(
      Bytes{0x08, 0x7E, 0x52, 0x07, 0x00, 0x03}, &id, &result));
  EXPECT_EQ(id, 7);
  EXPECT_FALSE(result);

  int64_t type = -1;
  std::vector<KvlCustomDevice> list;
  // The type is at offset 4 and the entries start at offset 7, four bytes each: vid and pid, high
  // byte first. Fifteen bytes are 7 + 2 * 4, hence two devices.
  Bytes listReply{0x08, 0x7E, 0x43, 0x47, 0x02, 0x00, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x00, 0x01, 0xFF, 0xFE};
  ASSERT_TRUE(KvlCommandPOS::parseGetCustomDeviceList(listReply, &type, &list));
  EXPECT_EQ(type, 2);
  ASSERT_EQ(list.size(), 2u);
  // The ids come back as four lower-case hex digits with leading zeros, the same form that the
  // append and delete commands accept as input.
  EXPECT_EQ(list[0].at(kCustomDeviceVID), "1a2b");
  EXPECT_EQ(list[0].at(kCustomDevicePID), "3c4d");
  EXPECT_EQ(list[1].at(kCustomDeviceVID), "0001");
  EXPECT_EQ(list[1].at(kCustomDevicePID), "fffe");
  // Thirteen bytes leave the second entry with two of its four bytes. The parser drops the
  // incomplete entry and keeps the first one.
  listReply.resize(13);
  ASSERT_TRUE(KvlCommandPOS::parseGetCustomDeviceList(listReply, &type, &list));
  // The list held two devices before this call. Unlike the presence parser, this one starts the
  // list afresh.
  EXPECT_EQ(list.size(), 1u);
  // Seven bytes end right before the first entry, which is a valid answer with no devices and not
  // an error.
  listReply.resize(7);
  ASSERT_TRUE(KvlCommandPOS::parseGetCustomDeviceList(listReply, &type, &list));
  EXPECT_TRUE(list.empty());

  int64_t outcome = -1;
  // The append and delete replies carry the outcome at offset 9, four bytes after the type. The
  // re-init reply further down has it directly behind the type, at offset 5.
  ASSERT_TRUE(KvlCommandPOS::parseAppendCustomDeviceResult(Bytes{0x08, 0x7E, 0x43, 0x41, 0x03, 0, 0, 0, 0, 0x01}, &type,
                                                           &outcome));
  EXPECT_EQ(type, 3);
  EXPECT_EQ(outcome, 1);
  ASSERT_TRUE(KvlCommandPOS::parseDelCustomDeviceResult(Bytes{0x08, 0x7E, 0x43, 0x44, 0x0C, 0, 0, 0, 0, 0x00}, &type,
                                                        &outcome));
  EXPECT_EQ(type, 0);  // an unknown type byte reads as 0
  EXPECT_EQ(outcome, 0);
  // Type 9 is the highest that the builder accepts and must come through as it is, in contrast to
  // 0C above, which is out of range and reads as 0.
  ASSERT_TRUE(KvlCommandPOS::parseReInitCustomDeviceResult(Bytes{0x08, 0x7E, 0x43, 0x49, 0x09, 0x02}, &type, &outcome));
  EXPECT_EQ(type, 9);
  EXPECT_EQ(outcome, 2);
  // The letters must match: a delete reply is no append reply.
  EXPECT_FALSE(KvlCommandPOS::parseAppendCustomDeviceResult(Bytes{0x08, 0x7E, 0x43, 0x44, 0x03, 0, 0, 0, 0, 0x01},
                                                            &type, &outcome));
}

TEST(ReceiptForwardReplies, VendorProductAndSerialNumber) {
  // The id is followed by a flag byte, then vid and pid with the high byte first.
  const Bytes reply{0x08, 0x7E, 0x49, 0x11, 0x01, 0x1A, 0x2B, 0x3C, 0x4D};
  uint8_t id = 0;
  std::string vid, pid;
  // Starts as true because the flag 01 in this reply must turn it to false.
  bool found = true;
  ASSERT_TRUE(KvlCommandPOS::parseFindMatchDeviceResult(reply, &id, &vid, &pid, &found));
  EXPECT_EQ(id, 0x11);
  EXPECT_FALSE(found);
  EXPECT_EQ(vid, "1a2b");
  EXPECT_EQ(pid, "3c4d");
  // Outputs may be left out, each on its own.
  EXPECT_TRUE(KvlCommandPOS::parseFindMatchDeviceResult(reply, nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(KvlCommandPOS::parseFindMatchDeviceResult(reply, nullptr, &vid, nullptr, nullptr));

  std::string serial = "old";
  // A length of 00 is a valid answer for a device without a serial number. The old text must be
  // cleared, so an empty string together with true differs from a refused reply.
  ASSERT_TRUE(KvlCommandPOS::parseFindMatchUsbSnResult(Bytes{0x08, 0x7E, 0x4E, 0x03, 0x00}, &id, &serial));
  EXPECT_EQ(serial, "");
  // The length byte says two characters, so the x behind them is not part of the serial number.
  ASSERT_TRUE(
      KvlCommandPOS::parseFindMatchUsbSnResult(Bytes{0x08, 0x7E, 0x4E, 0x03, 0x02, 'A', '7', 'x'}, &id, &serial));
  EXPECT_EQ(serial, "A7");
  serial = "old";
  // FF cannot be turned into text. The reply is refused although its length is right, and the
  // earlier serial number stays.
  EXPECT_FALSE(KvlCommandPOS::parseFindMatchUsbSnResult(Bytes{0x08, 0x7E, 0x4E, 0x03, 0x01, 0xFF}, &id, &serial));
  EXPECT_EQ(serial, "old");
}

// Every parser on every proper prefix of its reply, each prefix in a buffer
// of exactly its size: refused below the reply's least length, and never a
// read past the prefix (AddressSanitizer build).
TEST(ReceiptForwardReplies, EveryPrefixBelowTheLeastLengthIsRefused) {
  using Span = std::span<const uint8_t>;
  struct Row {
    const char* name;
    Bytes reply;
    size_t shortest;  // least length that is recognised
    std::function<bool(Span)> parse;
  };
  // Three rows have a least length below the size of their reply. Presence is recognised from 5 of
  // 7 bytes, since a short id list is tolerated; the serial write reply from 4 of 5, since its
  // status may be absent; and the custom list from 5 of 11, since entries are optional. In the
  // other rows the least length is the full reply.
  const std::vector<Row> rows = {
      {"presence",
       {0x08, 0x7E, 0x50, 0x00, 0x02, 0x0A, 0x14},
       5,
       [](Span d) {
         std::vector<int64_t> ids;
         return KvlCommandPOS::parseSetPnPWithData(d, &ids);
       }},
      {"delivery",
       {0x08, 0x7E, 0x44, 0x05, 0x02, 0x00, 0x00, 0x00, 0xAA, 0xBB},
       10,
       [](Span d) {
         uint8_t id;
         Bytes b;
         return KvlCommandPOS::receiveDataFromUsbPeripheralDevice(d, &id, &b);
       }},
      {"delivery switched",
       {0x08, 0x7E, 0x52, 0x05, 0x00, 0x00},
       6,
       [](Span d) {
         uint8_t id;
         bool r;
         return KvlCommandPOS::parseSetReceiveDataFromUsbPeriperalDeviceWithData(d, &id, &r);
       }},
      {"serial written",
       {0x08, 0x7E, 0x53, 0x05, 0x00},
       4,
       [](Span d) {
         uint8_t id;
         bool r;
         return KvlCommandPOS::parseSetSerialCommConfigWithData(d, &id, &r);
       }},
      {"serial read",
       {0x08, 0x7E, 0x73, 0x05, 0x00, 0x03, 0x01, 0x00, 0x01, 0x00},
       10,
       [](Span d) {
         uint8_t id, flow;
         int64_t a, b, c, e;
         return KvlCommandPOS::parseGetSerialCommConfigWithData(d, &id, &a, &b, &c, &e, &flow);
       }},
      {"custom list",
       {0x08, 0x7E, 0x43, 0x47, 0x02, 0x00, 0x00, 0x1A, 0x2B, 0x3C, 0x4D},
       5,
       [](Span d) {
         int64_t t;
         std::vector<KvlCustomDevice> l;
         return KvlCommandPOS::parseGetCustomDeviceList(d, &t, &l);
       }},
      {"custom append",
       {0x08, 0x7E, 0x43, 0x41, 0x03, 0, 0, 0, 0, 0x00},
       10,
       [](Span d) {
         int64_t t, r;
         return KvlCommandPOS::parseAppendCustomDeviceResult(d, &t, &r);
       }},
      {"custom delete",
       {0x08, 0x7E, 0x43, 0x44, 0x03, 0, 0, 0, 0, 0x00},
       10,
       [](Span d) {
         int64_t t, r;
         return KvlCommandPOS::parseDelCustomDeviceResult(d, &t, &r);
       }},
      {"custom re-init",
       {0x08, 0x7E, 0x43, 0x49, 0x03, 0x00},
       6,
       [](Span d) {
         int64_t t, r;
         return KvlCommandPOS::parseReInitCustomDeviceResult(d, &t, &r);
       }},
      {"vid and pid",
       {0x08, 0x7E, 0x49, 0x11, 0x00, 0x1A, 0x2B, 0x3C, 0x4D},
       9,
       [](Span d) {
         uint8_t id;
         std::string v, p;
         bool r;
         return KvlCommandPOS::parseFindMatchDeviceResult(d, &id, &v, &p, &r);
       }},
      {"serial number",
       {0x08, 0x7E, 0x4E, 0x03, 0x03, 'S', 'N', '1'},
       8,
       [](Span d) {
         uint8_t id;
         std::string sn;
         return KvlCommandPOS::parseFindMatchUsbSnResult(d, &id, &sn);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Checks the row itself first, because a reply with a wrong header would be refused at each
    // length and the prefix loop would pass for the wrong reason.
    EXPECT_TRUE(row.parse(row.reply));
    for (size_t n = 0; n < row.reply.size(); ++n) {
      // Each prefix gets its own allocation. A prefix viewed inside the full reply would have
      // readable bytes behind it and would hide a read past its end.
      auto exact = std::make_unique<uint8_t[]>(n);
      std::copy(row.reply.begin(), row.reply.begin() + static_cast<ptrdiff_t>(n), exact.get());
      const bool accepted = row.parse(Span(exact.get(), n));
      // Longer prefixes may be accepted, so their result is not checked. They are still parsed,
      // because the check on reads applies to them as well.
      if (n < row.shortest) {
        EXPECT_FALSE(accepted) << "prefix of " << n;
      }
    }
  }
}

// A delivery length near 2^32 must not wrap the length check.
TEST(ReceiptForwardReplies, DeliveryLengthPastTheReplyIsRefused) {
  // The reply has an eight-byte header and three data bytes. Added to 8 in 32 bits, FFFFFFFF wraps
  // to 7 and FFFFFFF9 to 1, and both would seem to fit into 11 bytes. 80000000 turns negative if
  // it is read as a signed number. 4 is the plain case, one byte more than there is.
  for (const uint32_t length : {0xFFFFFFFFu, 0xFFFFFFF9u, 0x80000000u, 4u}) {
    Bytes reply{0x08,
                0x7E,
                0x44,
                0x05,
                static_cast<uint8_t>(length),
                static_cast<uint8_t>(length >> 8),
                static_cast<uint8_t>(length >> 16),
                static_cast<uint8_t>(length >> 24),
                0xAA,
                0xBB,
                0xCC};
    // The buffer ends with the reply, so a length that slipped through the check would show as a
    // read past the allocation.
    auto exact = std::make_unique<uint8_t[]>(reply.size());
    std::copy(reply.begin(), reply.end(), exact.get());
    uint8_t id = 0;
    Bytes data{1};
    EXPECT_FALSE(KvlCommandPOS::receiveDataFromUsbPeripheralDevice({exact.get(), reply.size()}, &id, &data)) << length;
    // The id byte 05 can be read without trouble, yet it is not handed out, because the length is
    // checked before the outputs are written.
    EXPECT_EQ(id, 0);
    EXPECT_EQ(data, Bytes{1});
  }
}

// The three stand-ins answer true and write nothing.
TEST(ReceiptForwardReplies, StandInsWriteNothing) {
  // The values differ from those of a fresh variable, so a parser that cleared its outputs would
  // be caught as surely as one that filled them.
  uint8_t id = 7;
  Bytes bytes{1};
  int64_t status = 3;
  KvlHubResponses responses{{"x", {}}};
  // Even empty data is answered with true here, so the return value says nothing about whether a
  // response has arrived.
  EXPECT_TRUE(KvlCommandPOS::parseWaitForResponse(Bytes{}, &id, &bytes));
  EXPECT_TRUE(KvlCommandPOS::parseDeviceWritingAlarm(Bytes{0x7E, 1, 2}, &id, &status));
  EXPECT_TRUE(KvlCommandPOS::parsedResponseWithData(Bytes{1, 2}, &bytes, &responses));
  EXPECT_EQ(id, 7);
  EXPECT_EQ(bytes, Bytes{1});
  EXPECT_EQ(status, 3);
  // The single entry put in above must still be the only one, neither removed nor joined by
  // another.
  EXPECT_EQ(responses.size(), 1u);
}

}  // namespace
}  // namespace tarn
