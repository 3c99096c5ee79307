/*
 * Checks two directions of receipt printer traffic: the command bytes that builder calls produce,
 * and the values that the KvlCommandPOS parsers read from reply bytes. Builder calls run as rows
 * of one table. The parsers accept a buffer with unrelated bytes around the reply, cut the reply
 * out and hand back what remains. The information, interface type and battery parsers return false
 * and leave the out variables alone when they find no complete reply, while the status block
 * parser returns true and reports defaults. Sentinel values in the out variables tell these
 * outcomes apart.
 */
#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "ReceiptFixtures.h"

namespace tarn {
namespace {

using namespace tarn::testing;

// Refused values sit next to accepted ones, so a shifted limit shows up: status 1 and 4 pass while
// 0 and 5 fail. Rows with several bad arguments pin the order of the checks. Pin 2 with times 300
// and 300 must report the pin, and on time 256 with off time 300 must report the on time. The
// real-time switch ends in 0x00 for on and 0x01 for off, the opposite sense to automatic status
// back, which sends 0xFF for on and 0x00 for off.
TEST(ReceiptStatusCommands, BytesAndRefusals) {
  const std::string u = unknownModel();
  // A row holds its name, the printer model, the builder call, the expected bytes and the expected
  // error text, with nullptr where no error is expected. Refusals pair the text with empty bytes.
  // Ids are passed in decimal but expected in hex, so 66 appears as 0x42, and the real-time form
  // puts 0x10 in front. The battery query depends on the model: an unknown model is accepted, the
  // stationary one refused.
  runBuilderRows({
      {"DLE EOT 1", u, [](auto& b) { return b.addCheckRealTimePrinterWithStatus(1); }, {0x10, 0x04, 0x01}, nullptr},
      {"DLE EOT 4", u, [](auto& b) { return b.addCheckRealTimePrinterWithStatus(4); }, {0x10, 0x04, 0x04}, nullptr},
      {"DLE EOT 0", u, [](auto& b) { return b.addCheckRealTimePrinterWithStatus(0); }, {}, "Invalid status value."},
      {"DLE EOT 5", u, [](auto& b) { return b.addCheckRealTimePrinterWithStatus(5); }, {}, "Invalid status value."},
      {"real-time commands on",
       u,
       [](auto& b) { return b.addSetRealTimeCommandStatus(true); },
       {0x10, 0x08, 0x72, 0x03, 0x06, 0x02, 0x05, 0x00},
       nullptr},
      {"real-time commands off",
       u,
       [](auto& b) { return b.addSetRealTimeCommandStatus(false); },
       {0x10, 0x08, 0x72, 0x03, 0x06, 0x02, 0x05, 0x01},
       nullptr},
      {"GS I 4", u, [](auto& b) { return b.addCheckPrinterStatusWithTransmitsId(4); }, {0x1D, 0x49, 0x04}, nullptr},
      {"GS I 66 real-time",
       u,
       [](auto& b) { return b.addCheckPrinterStatusWithTransmitsId(66, true); },
       {0x10, 0x1D, 0x49, 0x42},
       nullptr},
      {"GS I 69",
       u,
       [](auto& b) { return b.addCheckPrinterStatusWithTransmitsId(69, false); },
       {0x1D, 0x49, 0x45},
       nullptr},
      {"GS I 64",
       u,
       [](auto& b) { return b.addCheckPrinterStatusWithTransmitsId(64, true); },
       {},
       "Invalid transmitsID value."},
      {"GS I 6",
       u,
       [](auto& b) { return b.addCheckPrinterStatusWithTransmitsId(6); },
       {},
       "Invalid transmitsID value."},
      {"battery, unknown model", u, [](auto& b) { return b.addCheckBatteryStatus(); }, {0x1D, 0x49, 0x62}, nullptr},
      {"battery, mobile model",
       mobileModel(),
       [](auto& b) { return b.addCheckBatteryStatus(); },
       {0x1D, 0x49, 0x62},
       nullptr},
      {"battery, stationary model",
       thermalModel(),
       [](auto& b) { return b.addCheckBatteryStatus(); },
       {},
       "Not support."},
      {"drawer", u, [](auto& b) { return b.addOpenDrawerWithPin(1, 255, 0); }, {0x1B, 0x70, 0x01, 0xFF, 0x00}, nullptr},
      {"drawer pin 2", u, [](auto& b) { return b.addOpenDrawerWithPin(2, 300, 300); }, {}, "Invalid pin value."},
      {"drawer on time 256",
       u,
       [](auto& b) { return b.addOpenDrawerWithPin(0, 256, 300); },
       {},
       "pulseOnTime value range from 0 to 255"},
      {"drawer off time 256",
       u,
       [](auto& b) { return b.addOpenDrawerWithPin(0, 0, 256); },
       {},
       "pulseOffTime value range from 0 to 255"},
      {"real-time drawer",
       u,
       [](auto& b) { return b.addRealTimeOpenDrawerWithPin(0, 8); },
       {0x10, 0x14, 0x01, 0x00, 0x08},
       nullptr},
      {"real-time drawer pin 2",
       u,
       [](auto& b) { return b.addRealTimeOpenDrawerWithPin(2, 0); },
       {},
       "Invalid pin value."},
      {"real-time drawer time 0",
       u,
       [](auto& b) { return b.addRealTimeOpenDrawerWithPin(1, 0); },
       {},
       "pulseTime value range from 1 to 8"},
      {"real-time drawer time 9",
       u,
       [](auto& b) { return b.addRealTimeOpenDrawerWithPin(1, 9); },
       {},
       "pulseTime value range from 1 to 8"},
      {"automatic status back on", u, [](auto& b) { return b.addAsbWithEnable(true); }, {0x1D, 0x61, 0xFF}, nullptr},
      {"automatic status back off", u, [](auto& b) { return b.addAsbWithEnable(false); }, {0x1D, 0x61, 0x00}, nullptr},
  });
}

// The text lies between 0x5F and 0x00, and both markers are removed with it. In the first input,
// 0x41 before the start and 0x43 after the end are joined to form the remainder.
TEST(ReceiptReplies, InformationText) {
  // The old 0xEE must be gone after a successful parse, which shows that the remainder replaces
  // the contents instead of being appended.
  Bytes rest{0xEE};
  std::string text = "untouched";
  EXPECT_TRUE(KvlCommandPOS::parsePrinterInformationResult(Bytes{0x41, 0x5F, 0x41, 0x42, 0x00, 0x43}, &rest, &text));
  EXPECT_EQ(text, "AB");
  EXPECT_EQ(rest, (Bytes{0x41, 0x43}));
  // A start directly followed by the terminator is a valid reply with empty text, not a refusal.
  EXPECT_TRUE(KvlCommandPOS::parsePrinterInformationResult(Bytes{0x5F, 0x00}, &rest, &text));
  EXPECT_EQ(text, "");
  EXPECT_EQ(rest, Bytes{});
  // Bytes outside ASCII never make invalid UTF-8.
  EXPECT_TRUE(KvlCommandPOS::parsePrinterInformationResult(Bytes{0x5F, 0x41, 0xE9, 0x00}, &rest, &text));
  EXPECT_EQ(text, "A?");
  // Both sentinels are set again because the successful calls above overwrote them. The two
  // refusals that follow lack a terminator and a start byte respectively.
  text = "untouched";
  rest = {0xEE};
  EXPECT_FALSE(KvlCommandPOS::parsePrinterInformationResult(Bytes{0x5F, 0x41, 0x42}, &rest, &text));
  EXPECT_FALSE(KvlCommandPOS::parsePrinterInformationResult(Bytes{0x00, 0x41}, &rest, &text));
  EXPECT_EQ(text, "untouched");
  EXPECT_EQ(rest, Bytes{0xEE});
  // The out pointers may be left out when only recognition matters.
  EXPECT_TRUE(KvlCommandPOS::parsePrinterInformationResult(Bytes{0x5F, 0x00}));
}

// A parser with one integer value; a refusal must leave both out places alone.
struct ValueReplyCase {
  const char* name;
  Bytes in;
  bool found;
  // Compared only when found is true, as is rest; refusal rows can hold any filler here.
  int64_t value;
  Bytes rest;
};

void runValueReplyCases(const std::vector<ValueReplyCase>& cases,
                        bool (*parse)(std::span<const uint8_t>, KvlBytes*, int64_t*)) {
  for (const ValueReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes rest{0xEE};
    // No row expects -7, so a parser that writes on refusal, even a zero, is caught.
    int64_t value = -7;
    EXPECT_EQ(parse(c.in, &rest, &value), c.found);
    EXPECT_EQ(value, c.found ? c.value : -7);
    EXPECT_EQ(rest, c.found ? c.rest : Bytes{0xEE});
  }
}

// The value is four bytes, high byte first, between 0x5F and 0x00: 00 00 10 00 gives 4096. It is
// read as signed 32 bits before widening, so 80 00 00 00 gives INT32_MIN. A lone 0x00 counts as
// type 0 yet stays in the remainder. When several 0x00 bytes follow, the reply runs to the last
// one, so 0x43 is dropped and only 0x44 remains.
TEST(ReceiptReplies, InterfaceType) {
  runValueReplyCases(
      {
          {"type 4096", {0x5F, 0x00, 0x00, 0x10, 0x00, 0x00}, true, 4096, {}},
          {"negative type", {0x5F, 0x80, 0x00, 0x00, 0x00, 0x00}, true, INT32_MIN, {}},
          {"single 00", {0x00}, true, 0, {0x00}},
          {"bytes around", {0x41, 0x5F, 0x01, 0x02, 0x03, 0x04, 0x00, 0x42}, true, 0x01020304, {0x41, 0x42}},
          {"last 00 ends the reply", {0x5F, 0x01, 0x02, 0x03, 0x04, 0x00, 0x43, 0x00, 0x44}, true, 0x01020304, {0x44}},
          {"empty", {}, false, 0, {}},
          {"short", {0x5F, 0x01}, false, 0, {}},
          {"no start", {0x01, 0x02, 0x03, 0x04, 0x05, 0x00}, false, 0, {}},
          {"three value bytes and 00", {0x5F, 0x00, 0x00, 0x10, 0x00}, false, 0, {}},
          {"no terminator", {0x5F, 0x01, 0x02, 0x03, 0x04, 0x05}, false, 0, {}},
      },
      &KvlCommandPOS::parsePrinterInterfaceTypeResult);
}

// The result is the raw byte after 0x37 0x45, so state 2 is reported as 0x32. A missing or out of
// range state still counts as a found reply, with value 0. Extra bytes before the terminator are
// swallowed: 0x30 0x31 gives 0x30, and 0x31 does not reach the remainder.
TEST(ReceiptReplies, BatteryState) {
  runValueReplyCases(
      {
          {"state 2", {0x37, 0x45, 0x32, 0x00}, true, 0x32, {}},
          {"state out of range", {0x37, 0x45, 0x39, 0x00}, true, 0, {}},
          {"no state", {0x37, 0x45, 0x00}, true, 0, {}},
          {"bytes around", {0x01, 0x37, 0x45, 0x30, 0x31, 0x00, 0x02}, true, 0x30, {0x01, 0x02}},
          {"no terminator", {0x37, 0x45, 0x32}, false, 0, {}},
          {"no start", {0x37, 0x32, 0x00}, false, 0, {}},
      },
      &KvlCommandPOS::parsePrinterBatteryStatus);
}

// Blocks are four bytes long and may sit anywhere in the input. Each one found is removed, and the
// last decides the values, while fewer than four leftover bytes are passed through. Bit 2 of the
// first byte moves dk from 1 to 2, as 0x10 and 0x14 show. Without a block the results are status
// 1, dk 0 and battery 2.
TEST(ReceiptReplies, AutomaticStatusBlocks) {
  struct Case {
    const char* name;
    Bytes in;
    int64_t status, dk, battery;
    Bytes rest;
  };
  const Case cases[] = {
      {"drawer open", {0x14, 0x00, 0x00, 0x0F}, 2, 2, 1, {}},
      {"bit 5 of b0", {0x30, 0x00, 0x00, 0x0F}, 5, 1, 1, {}},
      {"every status bit", {0x30, 0x01, 0x8F, 0x0F}, 61, 1, 2, {}},
      {"stops with three bytes left", {0x10, 0x00, 0x00, 0x0F, 0x41, 0x42, 0x43}, 2, 1, 1, {0x41, 0x42, 0x43}},
      {"later block wins",
       {0x01, 0x14, 0x00, 0x00, 0x0F, 0x30, 0x00, 0x00, 0x0F, 0x02, 0x03},
       5,
       1,
       1,
       {0x01, 0x02, 0x03}},
      {"three bytes are not scanned", {0x14, 0x00, 0x00}, 1, 0, 2, {0x14, 0x00, 0x00}},
      {"no block", {0x14, 0x00, 0x00, 0x0E, 0x01}, 1, 0, 2, {0x14, 0x00, 0x00, 0x0E, 0x01}},
      {"empty", {}, 1, 0, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes rest;
    // Zero differs from the no-block status 1 and battery 2, so those defaults must really be
    // written by the parser.
    int64_t status = 0, dk = 0, battery = 0;
    EXPECT_TRUE(KvlCommandPOS::parsePrinterStatusResponseWithData(c.in, &rest, &status, &dk, &battery));
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(dk, c.dk);
    EXPECT_EQ(battery, c.battery);
    EXPECT_EQ(rest, c.rest);
  }
  EXPECT_TRUE(KvlCommandPOS::parsePrinterStatusResponseWithData(Bytes{0x14, 0x00, 0x00, 0x0F}));
}

// Every proper prefix of a reply, each in a buffer of exactly its size so
// that the sanitizers see any read past it, is not recognised.
TEST(ReceiptReplies, PrefixesAreNotRecognised) {
  using Parser = std::function<bool(const Bytes&, Bytes*)>;
  // Wraps parsers with different value types behind one signature, so the loop below can treat
  // them alike.
  struct Reply {
    const char* name;
    Bytes full;
    Parser parse;
  };
  const Reply replies[] = {
      {"information",
       {0x5F, 0x41, 0x42, 0x00},
       [](const Bytes& d, Bytes* r) {
         std::string s;
         return KvlCommandPOS::parsePrinterInformationResult(d, r, &s);
       }},
      {"interface type",
       {0x5F, 0x00, 0x00, 0x10, 0x00, 0x00},
       [](const Bytes& d, Bytes* r) {
         int64_t t;
         return KvlCommandPOS::parsePrinterInterfaceTypeResult(d, r, &t);
       }},
      {"battery",
       {0x37, 0x45, 0x32, 0x00},
       [](const Bytes& d, Bytes* r) {
         int64_t s;
         return KvlCommandPOS::parsePrinterBatteryStatus(d, r, &s);
       }},
  };
  for (const Reply& reply : replies) {
    SCOPED_TRACE(reply.name);
    Bytes rest;
    EXPECT_TRUE(reply.parse(reply.full, &rest));
    EXPECT_TRUE(rest.empty());
    // Stops one short of the full size, because the complete reply was already accepted above; n =
    // 0 covers the empty buffer.
    for (size_t n = 0; n < reply.full.size(); ++n) {
      SCOPED_TRACE(n);
      const Bytes prefix(reply.full.begin(), reply.full.begin() + static_cast<std::ptrdiff_t>(n));
      Bytes untouched{0xEE};
      EXPECT_FALSE(reply.parse(prefix, &untouched));
      EXPECT_EQ(untouched, Bytes{0xEE});
    }
  }
  // Status blocks need their own loop because an incomplete block still returns true; the evidence
  // is the default dk and a remainder equal to the input.
  const Bytes block{0x14, 0x00, 0x00, 0x0F};
  for (size_t n = 0; n < block.size(); ++n) {
    SCOPED_TRACE(n);
    const Bytes prefix(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
    Bytes rest;
    // Starting dk at 7 proves that the parser itself stores the 0 checked below.
    int64_t status = 0, dk = 7;
    EXPECT_TRUE(KvlCommandPOS::parsePrinterStatusResponseWithData(prefix, &rest, &status, &dk));
    EXPECT_EQ(dk, 0);  // no block found
    EXPECT_EQ(rest, prefix);
  }
}

}  // namespace
}  // namespace tarn
