// The receipt printer's magnetic stripe and smart card readers, on every
// route a printer is reached by.
#include "tarn/emulator/Emulator.h"

#include "LoopbackPeer.h"
#include "ReceiptRoutes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

namespace tarn::emu::test {
namespace {

// The length 02 00, low byte first, counts the two bytes behind it: the 04 and the group number.
Bytes switchQuery(int group) { return bytes({0x1D, 0x28, 0x45, 0x02, 0x00, 0x04, group}); }
Bytes switchAnswer(const std::string& value) { return bytes({0x37, 0x21}) + text(value) + bytes({0x00}); }
// The two length bytes count the body only, low byte first: the body 31 02 becomes 08 4D 53 02 00
// 31 02.
Bytes msr(const Bytes& body) {
  size_t n = body.size();
  return bytes({0x08, 0x4D, 0x53, int(n & 0xFF), int(n >> 8)}) + body;
}
// Written out by hand because its length says 2 while a single byte, 35, follows; msr() would put
// 01 00 there.
const Bytes kEncryptionQuery = bytes({0x08, 0x4D, 0x53, 0x02, 0x00, 0x35});
const Bytes kIdentifyE = bytes({0x1D, 0x49, 0x45});  // sent after each reader request, never answered
// The one length byte counts the body alone, without the closing FF, so a body can be 255 bytes at
// most.
Bytes card(const Bytes& body) { return bytes({0x02, 0x80, int(body.size())}) + body + bytes({0xFF}); }

class CardReaderRoutes : public ReceiptPrinterRoutes {};

TEST_P(CardReaderRoutes, MemorySwitchesSentinelsAndEncryption) {
  expectReply(switchQuery(8) + kIdentifyE, switchAnswer("00000000"));
  // Sentinel mode 2 shows in group 8; the six-byte encryption query leaves
  // the request behind it whole.
  peer->send(GetParam().out(msr(bytes({0x31, 0x02}))));
  // Mode 2 is the second character from the left set to 1, with the other seven left as they were.
  expectReply(switchQuery(8), switchAnswer("01000000"));
  // The query announces one byte more than it has. A printer that waited for that byte would take
  // it from kEndOfJob, and the KAVELOR answer would not come back.
  expectReply(kEncryptionQuery + kEndOfJob, bytes({0x00}) + info("KAVELOR"));
  // Sentinels set by command, refused when not 1 to 10 printable characters.
  peer->send(GetParam().out(msr(bytes({0x32, '1'}) + text("ST1")) + msr(bytes({0x33, '1'}) + text("E1")) +
                            msr(bytes({0x32, '2'}) + text("ABCDEFGHIJK")) + msr(bytes({0x33, '4'}) + text("x"))));
  expectReply(msr(bytes({0x34, '1'})) + kIdentifyE,
              bytes({0x37, 0x81, '1'}) + text("ST1") + bytes({0x1F}) + text("E1") + bytes({0x00}));
  // Track 2 still has its default sentinels: ABCDEFGHIJK is eleven characters, one over the limit.
  expectReply(msr(bytes({0x34, '2'})), bytes({0x37, 0x81, '2', ';', 0x1F, '?', 0x00}));
  EXPECT_EQ(emu->receiptSentinels(1), (std::array<std::string, 2>{"ST1", "E1"}));
  // A written group reads back; its first character switches encryption on.
  peer->send(GetParam().out(bytes({0x1D, 0x28, 0x45, 0x0A, 0x00, 0x03, 0x08}) + text("11000000")));
  expectReply(kEncryptionQuery, bytes({0x01}));
  EXPECT_EQ(emu->receiptMemorySwitch(8), "11000000");
  // Writing group 8 leaves the other group asked for here at its zeros.
  expectReply(switchQuery(3), switchAnswer("00000000"));
}

TEST_P(CardReaderRoutes, SwipesComeInTheFormOfTheSentinelMode) {
  emu->swipeCard(GetParam().id, "B123", std::nullopt, std::nullopt);
  Bytes want = GetParam().back(bytes({0x02, 'A', '1', '1', 0x1C, '%'}) + text("B123") + bytes({'?', 0x03, 0x0D, 0x0A}));
  EXPECT_EQ(peer->read(want.size()), want);
  emu->setReceiptMemorySwitch(8, "01000000");
  emu->setReceiptSentinels(2, "S2", "E2");
  // A swipe and the end-of-job answer in one send.
  emu->pushData(GetParam().id, emu->receiptCardRecord("1", "22", "") + info("KAVELOR"));
  // In mode 2 each track is start sentinel, data, end sentinel and a line end, so track 2 reads
  // S2, 22, E2. Track 3 was given as an empty string, not as nullopt, and still sends its
  // sentinels.
  want = GetParam().back(text("%1?\r\nS222E2\r\n;?\r\n") + info("KAVELOR"));
  EXPECT_EQ(peer->read(want.size()), want);
}

TEST_P(CardReaderRoutes, SmartCardRepliesAreFramedAroundTheResponderBody) {
  expectReply(bytes({0x1F, 0x53, 0x17}), card(bytes({0x00, 0x08})));
  expectReply(bytes({0x1F, 0x53, 0x12}), card(bytes({0x00, 0x3B, 0x02, 0x14, 0x50})));
  // Two requests in one send must be told apart and answered in order. The first is the same
  // request as at the start of the test, but its answer has changed from 08 to 0C after the 1F 53
  // 12 in between.
  expectReply(bytes({0x1F, 0x53, 0x17, 0x1F, 0x53, 0x20, '1'}), card(bytes({0x00, 0x0C})) + card(bytes({'1'})));

  // Guards the list that the responder fills and the test reads at the end.
  std::mutex mu;
  std::vector<Bytes> asked;
  emu->answerSmartCard([&](const Bytes& request) -> std::optional<Bytes> {
    std::lock_guard<std::mutex> lk(mu);
    asked.push_back(request);
    if (request[2] == 0x11) return std::nullopt;      // the card says nothing
    if (request[2] == 0x16) return Bytes(256, 0x00);  // too long for its length byte
    return bytes({0x00, 0x90, 0xFF, 0x00});           // a body holding FF
  });
  // Neither request gets a reply. Had one been sent, its bytes would come ahead of the answer the
  // next line expects.
  peer->send(GetParam().out(bytes({0x1F, 0x53, 0x11}) + bytes({0x1F, 0x53, 0x16, 0x01})));
  expectReply(bytes({0x1F, 0x53, 0x15, 0x04, 0x00, 0xA4, 0x04, 0x00}), card(bytes({0x00, 0x90, 0xFF, 0x00})));
  std::lock_guard<std::mutex> lk(mu);
  EXPECT_EQ(asked.back(), bytes({0x1F, 0x53, 0x15, 0x04, 0x00, 0xA4, 0x04, 0x00}));
  // The silent and the overlong request reached the responder too; the requests before it was
  // installed are not in the list.
  EXPECT_EQ(asked.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Routes, CardReaderRoutes, ::testing::ValuesIn(kRoutes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CardRecord, LetterNamesTheTracksInModes0And1) {
  Emulator emu;
  for (const char* mode : {"00000000", "00100000"}) {
    emu.setReceiptMemorySwitch(8, mode);
    // The literal is split after \x02 because a hex escape takes in every hex digit behind it, and
    // the letters B to F are hex digits.
    EXPECT_EQ(emu.receiptCardRecord(std::nullopt, "2", std::nullopt), text("\x02"
                                                                           "B11\x1C;2?\x03\r\n"));
    // Each track has a 1C before it, and a record of more than one track has another 1C ahead of
    // the first.
    EXPECT_EQ(emu.receiptCardRecord("1", "2", std::nullopt), text("\x02"
                                                                  "C11\x1C\x1C%1?\x1C;2?\x03\r\n"));
    EXPECT_EQ(emu.receiptCardRecord(std::nullopt, std::nullopt, "3"), text("\x02"
                                                                           "D11\x1C;3?\x03\r\n"));
    EXPECT_EQ(emu.receiptCardRecord(std::nullopt, "2", "3"), text("\x02"
                                                                  "E11\x1C\x1C;2?\x1C;3?\x03\r\n"));
    EXPECT_EQ(emu.receiptCardRecord("1", "2", "3"), text("\x02"
                                                         "F11\x1C\x1C%1?\x1C;2?\x1C;3?\x03\r\n"));
    // Tracks 1 and 3 without track 2 have no letter, and neither has a card without tracks.
    EXPECT_THROW(emu.receiptCardRecord("1", std::nullopt, "3"), std::invalid_argument);
    EXPECT_THROW(emu.receiptCardRecord(std::nullopt, std::nullopt, std::nullopt), std::invalid_argument);
  }
  emu.setReceiptMemorySwitch(8, "01100000");  // no sentinel mode
  EXPECT_THROW(emu.receiptCardRecord("1", "2", "3"), std::invalid_argument);
}

TEST(CardRecord, SettersRefuseWhatThePrinterCannotHold) {
  Emulator emu;
  // A group is eight characters, so four are refused, and the last check shows that the group kept
  // its value.
  EXPECT_THROW(emu.setReceiptMemorySwitch(8, "0100"), std::invalid_argument);
  // Tracks count from 1 to 3: 0 and 4 fall just outside.
  EXPECT_THROW(emu.setReceiptSentinels(0, "a", "b"), std::out_of_range);
  EXPECT_THROW(emu.receiptSentinels(4), std::out_of_range);
  EXPECT_EQ(emu.receiptMemorySwitch(8), "00000000");
}

}  // namespace
}  // namespace tarn::emu::test
