// The customer display, the magnetic stripe reader and the smart card reader
// reached through a receipt printer, end to end: a real network port on
// loopback against the emulated printer, bare and behind the hub.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "ControllerTestSupport.h"
#include "Picture.h"
#include "PrinterLoopback.h"

namespace tarn {
namespace {

using test::eventually;
using Bytes = std::vector<uint8_t>;

// Joins byte lists in the order given, so an expected stream can be written as its separate
// commands; an empty part adds nothing.
Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One byte for each character and no closing NUL. Answers that end in NUL have to add it
// themselves, as memorySwitchAnswer does.
Bytes ascii(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The display shares the printer's line. Each display command is expected to start with the first
// selection and end with the second, so that what follows goes to the printer again. They differ
// in their last byte only.
const Bytes kToDisplay = {0x1B, 0x3D, 0x20};
const Bytes kToPrinter = {0x1B, 0x3D, 0x30};
const Bytes kEndOfJob = {0x5F, 'K', 'A', 'V', 'E', 'L', 'O', 'R', 0x00};

// Fixture for a printer on loopback that is opened and then watched through the emulator's
// records. TEST_P cases run once for each route. TEST_F cases use the bare link unless they ask
// for the hub, and must not call GetParam, which has no value there.
class AccessoryLoopback : public test::PrinterLoopback {
 protected:
  // Opens `model`, bare or at hub id 10, and forgets the open's traffic.
  void openPrinter(const std::string& model, bool hub = false) {
    start(model, hub);
    // An ASSERT inside start only returns from start, so its failure has to be looked for here
    // before the open is tried.
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(open(), TARN_SUCCESS);
    settleOpen(hub);
    // Time for the controller to take the status block the open switched on,
    // which comes in a send of its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  // What the printer got after the open: the bare stream, or the payloads to id 10.
  Bytes sent(bool hub = false) {
    if (!hub) return emu_->receivedBytes();
    Bytes all;
    // Payloads are strung together in arrival order, so the result can be compared with the bare
    // stream. Frame limits are lost here; a test that cares about them has to count the payloads
    // itself.
    for (const auto& p : emu_->payloads(10)) all.insert(all.end(), p.data.begin(), p.data.end());
    return all;
  }
  // Compares everything recorded since the last clearRecords, so one extra byte fails as surely as
  // a missing one. It waits because the bytes may reach the emulator after the call has returned.
  // Clear the records before each further command.
  bool sentEquals(const Bytes& expected, bool hub = false) {
    return emu_->waitFor([&] { return sent(hub) == expected; });
  }
};

// ---- Customer display ----

INSTANTIATE_TEST_SUITE_P(Routes, AccessoryLoopback, ::testing::ValuesIn(test::kPrinterRoutes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(AccessoryLoopback, DisplayCommandsGoBetweenThePeripheralSelections) {
  const bool hub = GetParam().hub;
  openPrinter("KAVELOR_RP82", hub);
  ASSERT_EQ(printer_->clearScreen(), TARN_SUCCESS);
  ASSERT_TRUE(sentEquals(join({kToDisplay, {0x0C}, kToPrinter}), hub)) << ::testing::PrintToString(sent(hub));
  // Without this the next comparison would still see the clear-screen bytes in front of the cursor
  // command.
  emu_->clearRecords();
  ASSERT_EQ(printer_->showCursor(1), TARN_SUCCESS);
  ASSERT_TRUE(sentEquals(join({kToDisplay, {0x1F, 0x43, 0x01}, kToPrinter}), hub));
  // sentEquals cannot tell one frame from three, since it joins the payloads. The count shows that
  // both selections and the command travelled together, and only showCursor has written since the
  // records were cleared.
  if (hub) {
    // One hub frame for the printer's id.
    ASSERT_EQ(emu_->payloads(10).size(), 1u);
  }
}

TEST_F(AccessoryLoopback, DisplayStringSendsTheWholeLine) {
  openPrinter("KAVELOR_RP82");
  ASSERT_EQ(printer_->displayString(u"AB", 22, 0, 1), TARN_SUCCESS);
  // Page index 22 is sent as table byte 27, which is 0x1B. In `0x74, 0x1B, 0x1B, 0x52` the first
  // 0x1B is therefore that table byte and the second one begins the next command. The line number
  // shows up as 0x01 in the cursor items and as 0x41 before the text.
  const Bytes line1 = join({kToDisplay,
                            {0x1F, 0x24, 0x01, 0x01, 0x18, 0x1B, 0x74, 0x1B, 0x1B, 0x52, 0x00},
                            {0x1F, 0x24, 0x01, 0x01, 0x18, 0x1B, 0x51, 0x41, 0x0D, 'A', 'B'},
                            kToPrinter});
  EXPECT_TRUE(sentEquals(line1)) << ::testing::PrintToString(sent());

  // A line the display lacks loses its cursor and text items only.
  emu_->clearRecords();
  ASSERT_EQ(printer_->displayString(u"AB", 22, 0, 3), TARN_SUCCESS);
  EXPECT_TRUE(sentEquals(join({kToDisplay, {0x18, 0x1B, 0x74, 0x1B, 0x1B, 0x52, 0x00}, kToPrinter})));

  // The six code pages, each with its table byte; others and bad sets are refused.
  const std::pair<int64_t, uint8_t> pages[] = {{0, 0}, {17, 17}, {18, 18}, {22, 27}, {27, 20}, {37, 31}};
  for (const auto& [index, table] : pages) {
    emu_->clearRecords();
    ASSERT_EQ(printer_->displayString(u"A", index, 0, 2), TARN_SUCCESS) << index;
    const Bytes expected = join({kToDisplay,
                                 {0x1F, 0x24, 0x01, 0x02, 0x18, 0x1B, 0x74, table, 0x1B, 0x52, 0x00},
                                 {0x1F, 0x24, 0x01, 0x02, 0x18, 0x1B, 0x51, 0x42, 0x0D, 'A'},
                                 kToPrinter});
    EXPECT_TRUE(sentEquals(expected)) << index;
  }
  emu_->clearRecords();
  // Index 16 is not among the six pages although its neighbour 17 is. In the next two calls the
  // page is good and the character set lies just outside its range on either side.
  EXPECT_EQ(printer_->displayString(u"A", 16, 0, 1), TARN_FAIL_INVALID_PARAMETER);
  EXPECT_EQ(printer_->displayString(u"A", 0, 16, 1), TARN_FAIL_INVALID_PARAMETER);
  EXPECT_EQ(printer_->displayString(u"A", 0, -1, 1), TARN_FAIL_INVALID_PARAMETER);
  EXPECT_EQ(printer_->showCursor(3), TARN_FAIL_INVALID_PARAMETER);
  // Nothing is expected, so there is nothing to wait for. The pause gives bytes sent by mistake
  // time to arrive; an immediate check could pass before they do.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_TRUE(sent().empty());
}

TEST_F(AccessoryLoopback, DisplayImages) {
  openPrinter("KAVELOR_RP82");
  // The largest position accepted: 159 goes out as 0x9F and 31 as 0x1F, with the slot as the last
  // byte.
  ASSERT_EQ(printer_->displayImage(1, 159, 31), TARN_SUCCESS);
  EXPECT_TRUE(sentEquals(join({kToDisplay, {0x1B, 0x49, 0x03, 0x9F, 0x1F, 0x01}, kToPrinter})));
  emu_->clearRecords();
  // Each row breaks a single limit: x must be 0 to 159, y 0 to 31 and the slot 1 to 5. The other
  // values in a row are valid, so a wrong success points at one check.
  const struct {
    int64_t slot, x, y;
  } refused[] = {{1, 160, 0}, {1, 0, 32}, {1, -1, 0}, {1, 0, -1}, {0, 0, 0}, {6, 0, 0}};
  for (const auto& r : refused)
    EXPECT_EQ(printer_->displayImage(r.slot, r.x, r.y), TARN_FAIL_INVALID_PARAMETER)
        << r.slot << " " << r.x << " " << r.y;
  EXPECT_EQ(printer_->clearImage(6), TARN_FAIL_INVALID_PARAMETER);
  EXPECT_EQ(printer_->storeImage(nullptr, 16, 1), TARN_FAIL_INVALID_PARAMETER);
  // A valid picture of 16 x 8 pixels at four bytes each, so that slot 0 is the only reason left to
  // refuse the call below.
  const auto black = platform::Picture::fromRgba(Bytes(16 * 8 * 4, 0xFF), 16, 8);
  ASSERT_TRUE(black);
  EXPECT_EQ(printer_->storeImage(black, 16, 0), TARN_FAIL_INVALID_PARAMETER);
  EXPECT_EQ(printer_->storeBase64Image("not a picture", 16, 1), TARN_FAIL_INVALID_PARAMETER);
  // A name that climbs out of its directory gets the same result as a name that does not exist.
  EXPECT_EQ(printer_->storeImageFile("../etc/passwd", 16, 1), TARN_FAIL_NO_FILE);
  EXPECT_EQ(printer_->storeImageFile("no-such-picture", 16, 1), TARN_FAIL_NO_FILE);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_TRUE(sent().empty());

  ASSERT_EQ(printer_->clearImage(5), TARN_SUCCESS);
  EXPECT_TRUE(sentEquals(join({kToDisplay, {0x1B, 0x49, 0x01, 0x05}, kToPrinter})));

  // A picture from Base64 and one from the application's resources: 16 x 8 dots, all dark.
  const Bytes white(2 * 8, 0x00);
  // Two bytes a row for eight rows. The zero bits are the dark dots in the PNG, and the display
  // wants dark dots as set bits, so these 16 zero bytes are expected on the wire as 16 bytes of
  // 0xFF.
  const auto png = platform::encodeOneBitPng(white.data(), 16, 8, 2);
  ASSERT_TRUE(png);
  // The two 0x02 bytes are slot 2 and the width in bytes (16 dots / 8); 0x08 is the height. Width
  // times height gives the 16 data bytes.
  const Bytes stored = join({kToDisplay, {0x1B, 0x49, 0x00, 0x02, 0x02, 0x08}, Bytes(16, 0xFF), kToPrinter});
  emu_->clearRecords();
  ASSERT_EQ(printer_->storeBase64Image(platform::base64Encode(*png), 16, 2), TARN_SUCCESS);
  EXPECT_TRUE(sentEquals(stored)) << ::testing::PrintToString(sent());

  // The process id keeps test runs that go on at the same time from using each other's file.
  const std::string name = "accessory-test-" + std::to_string(::getpid());
  // The file is written with its extension but asked for without it, so the lookup has to find the
  // .png by itself.
  const test::ResourceFile file(name + ".png", *png);
  emu_->clearRecords();
  ASSERT_EQ(printer_->storeImageFile(name, 16, 2), TARN_SUCCESS);
  EXPECT_TRUE(sentEquals(stored));
}

// The controller is never opened. The open check comes before the argument check in storeImage: a
// null picture gives TARN_FAIL_NO_OPEN here, but TARN_FAIL_INVALID_PARAMETER on an open printer.
TEST(PrinterAccessoryClosed, RefusedBeforeAnythingIsSent) {
  TarnControllerPrinter printer;
  EXPECT_EQ(printer.clearScreen(), TARN_FAIL_NO_OPEN);
  EXPECT_EQ(printer.displayString(u"A", 0, 0, 1), TARN_FAIL_NO_OPEN);
  EXPECT_EQ(printer.displayImage(1, 0, 0), TARN_FAIL_NO_OPEN);
  EXPECT_EQ(printer.storeImage(nullptr, 1, 1), TARN_FAIL_NO_OPEN);
  // The Base64 text is looked at first.
  EXPECT_EQ(printer.storeBase64Image("????", 1, 1), TARN_FAIL_INVALID_PARAMETER);
  EXPECT_EQ(printer.msrReady(), TARN_FAIL_NO_OPEN);
  EXPECT_EQ(printer.checkMsrSentinelCharacters('1'), TARN_FAIL_NO_OPEN);
  // An empty string means that no card has been read. A track missing from a card that was read
  // gives nullopt instead, so callers can tell the two apart.
  EXPECT_EQ(printer.getTrack1Data(), std::optional<std::string>(""));
  // The model name is empty when closed, and powerUpSCR checks it first.
  EXPECT_EQ(printer.powerUpSCR(nullptr), TARN_FAIL_NOT_SUPPORTED);
  EXPECT_EQ(printer.powerDownSCR(), TARN_FAIL_NO_OPEN);
  EXPECT_EQ(printer.exchangeSCRData({0x00}, nullptr), TARN_FAIL_NO_OPEN);
  EXPECT_EQ(printer.sentinelType(), 3);
}

// ---- Magnetic stripe reader ----

const Bytes kMemorySwitch8 = {0x1D, 0x28, 0x45, 0x02, 0x00, 0x04, 0x08};

// Two header bytes, the switches as '0' and '1' characters, and a NUL that ends the answer.
Bytes memorySwitchAnswer(const std::string& switches) { return join({{0x37, 0x21}, ascii(switches), {0x00}}); }

// The track is the character '1' to '3', not the number, so track 1 goes out as 0x31.
Bytes sentinelRequest(uint8_t track) { return {0x08, 0x4D, 0x53, 0x02, 0x00, 0x34, track}; }

// 0x1F separates the start sentinel from the end sentinel and a NUL closes the answer, so each may
// be longer than one character.
Bytes sentinelAnswer(uint8_t track, const std::string& start, const std::string& end) {
  return join({{0x37, 0x81, track}, ascii(start), {0x1F}, ascii(end), {0x00}});
}

TEST_F(AccessoryLoopback, ReadModeFromMemorySwitch8) {
  openPrinter("KAVELOR_MR52");
  struct Case {
    const char* name;
    Bytes answer;
    int64_t result;
    int64_t sentinelType;
    bool encrypted;
  };
  // The first switch character gives encryption and the next two the sentinel type: 00 is 0, 01 is
  // 1, 10 is 2 and 11 is 3. For "10100000" that is '1' for encrypted, then "01" for type 1. Type 3
  // also stands for "not known", which is what a failed read leaves.
  const Case cases[] = {
      {"multi-byte sentinels", memorySwitchAnswer("01000000"), TARN_SUCCESS, 2, false},
      {"single-byte mode 1, encrypted", memorySwitchAnswer("10100000"), TARN_SUCCESS, 1, true},
      {"unknown pair", memorySwitchAnswer("01100000"), TARN_SUCCESS, 3, false},
      // The NUL comes before the three switch characters: no answer at all.
      {"cut short", join({{0x37, 0x21, '0', '1', 0x00}, ascii("xxxxxxxx")}), TARN_FAIL, 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag outlives a case. Without the reset, the encrypted second case could make the third
    // look encrypted too.
    printer_->setMsrDataEncription(false);
    emu_->answerRaw(0, kMemorySwitch8, c.answer);
    emu_->answerRaw(0, sentinelRequest('1'), sentinelAnswer('1', "%", "?"));
    EXPECT_EQ(printer_->msrReady(), c.result);
    EXPECT_EQ(printer_->sentinelType(), c.sentinelType);
    EXPECT_EQ(printer_->msrDataEncription(), c.encrypted);
    EXPECT_FALSE(internal());
    if (c.sentinelType == 3) {
      EXPECT_EQ(printer_->getTrack1Data(), std::optional<std::string>(""));
    }
  }
  // The request went out with the identification request 'E' after it.
  const Bytes stream = emu_->receivedBytes();
  // Looked for as one run of bytes, so the identification request has to follow the switch request
  // directly, with nothing between them.
  const Bytes both = join({kMemorySwitch8, {0x1D, 0x49, 0x45}});
  EXPECT_NE(std::search(stream.begin(), stream.end(), both.begin(), both.end()), stream.end());
}

TEST_F(AccessoryLoopback, SentinelsOfTheThreeTracks) {
  openPrinter("KAVELOR_MR52");
  emu_->answerRaw(0, kMemorySwitch8, memorySwitchAnswer("01000000"));
  emu_->answerRaw(0, sentinelRequest('1'), sentinelAnswer('1', "%", "?"));
  emu_->answerRaw(0, sentinelRequest('2'), sentinelAnswer('2', ";", "?"));
  // Track 3 does not answer: its sentinels stay empty and the result is still 0.
  emu_->answerRaw(0, sentinelRequest('3'), {});
  ASSERT_EQ(printer_->msrReady(), TARN_SUCCESS);
  EXPECT_EQ(printer_->msrSentinelCharacter(1, true), "%");
  EXPECT_EQ(printer_->msrSentinelCharacter(1, false), "?");
  EXPECT_EQ(printer_->msrSentinelCharacter(2, true), ";");
  EXPECT_EQ(printer_->msrSentinelCharacter(3, true), "");
  EXPECT_FALSE(internal());
  // Closing forgets the reader.
  EXPECT_EQ(printer_->closeService(0), TARN_SUCCESS);
  EXPECT_EQ(printer_->sentinelType(), 3);
  EXPECT_EQ(printer_->msrSentinelCharacter(1, true), "");
}

// An open printer of a model without the stripe reader gives plain TARN_FAIL, unlike the smart
// card calls, which give TARN_FAIL_NOT_SUPPORTED on a model without that reader.
TEST_F(AccessoryLoopback, NotAnMsrPrinter) {
  openPrinter("KAVELOR_RP82");
  EXPECT_EQ(printer_->msrReady(), TARN_FAIL);
  EXPECT_EQ(printer_->checkMsrReadMode(), TARN_FAIL);
  EXPECT_EQ(printer_->getTrack2Data(), std::optional<std::string>(""));
}

TEST_F(AccessoryLoopback, SingleByteSentinelRecords) {
  openPrinter("KAVELOR_MR52");
  emu_->answerRaw(0, kMemorySwitch8, memorySwitchAnswer("00000000"));
  ASSERT_EQ(printer_->msrReady(), TARN_SUCCESS);
  ASSERT_EQ(printer_->sentinelType(), 0);

  // The letter after 0x02 says which tracks the record holds; 'A' is track 1 alone. The text
  // starts after 0x1C and loses one sentinel character at each end, so "%B123?" is read as "B123".
  // The tracks it does not hold become nullopt.
  emu_->pushData(0, join({{0x02, 'A', '1', '1', 0x1C}, ascii("%B123?"), {0x03, 0x0D, 0x0A}}));
  ASSERT_TRUE(eventually([&] { return printer_->getTrack1Data() == std::optional<std::string>("B123"); }));
  EXPECT_EQ(printer_->getTrack2Data(), std::nullopt);
  EXPECT_EQ(printer_->getTrack3Data(), std::nullopt);
  // A record that was understood is taken out of the queue. This waits because the track may be
  // readable before its bytes are gone.
  EXPECT_TRUE(eventually([&] { return printer_->dataQueue().empty(); }));

  // Three tracks, with an end-of-job answer in the same read.
  test::Events done(kOutputCompletedEvent);
  endJobUnanswered();
  // 'F' carries all three tracks with 0x1C between them, and has one more 0x1C ahead of track 1
  // than the single-track record. The end-of-job answer follows directly, so the record must be
  // cut at its own end and must not swallow it.
  emu_->pushData(0, join({{0x02, 'F', '1', '1', 0x1C, 0x1C},
                          ascii("%T1?"),
                          {0x1C},
                          ascii(";T2?"),
                          {0x1C},
                          ascii(";T3?"),
                          {0x03, 0x0D, 0x0A},
                          kEndOfJob}));
  ASSERT_TRUE(eventually([&] { return printer_->getTrack3Data() == std::optional<std::string>("T3"); }));
  EXPECT_EQ(printer_->getTrack1Data(), std::optional<std::string>("T1"));
  EXPECT_EQ(printer_->getTrack2Data(), std::optional<std::string>("T2"));
  EXPECT_TRUE(eventually([&] { return done.count() == 1; }));

  // A record with an unknown track letter stays where it is.
  const Bytes unknown = join({{0x02, 'G', '1', '1', 0x1C}, ascii("x"), {0x03, 0x0D, 0x0A}});
  emu_->pushData(0, unknown);
  // The queue must match byte for byte, and the tracks of the card before stay readable: a record
  // that is not understood changes nothing.
  EXPECT_TRUE(eventually([&] { return printer_->dataQueue() == unknown; }));
  EXPECT_EQ(printer_->getTrack1Data(), std::optional<std::string>("T1"));
}

TEST_F(AccessoryLoopback, MultiByteSentinelRecordWithEndOfJob) {
  openPrinter("KAVELOR_MR52");
  emu_->answerRaw(0, kMemorySwitch8, memorySwitchAnswer("01000000"));
  emu_->answerRaw(0, sentinelRequest('1'), sentinelAnswer('1', "%%", "??"));
  emu_->answerRaw(0, sentinelRequest('2'), sentinelAnswer('2', ";", "?"));
  emu_->answerRaw(0, sentinelRequest('3'), sentinelAnswer('3', "+", "?"));
  ASSERT_EQ(printer_->msrReady(), TARN_SUCCESS);
  test::Events done(kOutputCompletedEvent);

  // Two tracks in: nothing happens until the third CR LF.
  const Bytes twoTracks = join({ascii("%%4111??\r\n;22?\r\n")});
  emu_->pushData(0, twoTracks);
  // The bytes have to be in the queue before the pause starts; otherwise the empty track below
  // could just mean that they had not arrived yet.
  ASSERT_TRUE(eventually([&] { return printer_->dataQueue() == twoTracks; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(printer_->getTrack1Data(), std::optional<std::string>(""));

  // The third track and the end-of-job answer in one read: both are taken.
  endJobUnanswered();
  emu_->pushData(0, join({ascii("+33?\r\n"), kEndOfJob}));
  ASSERT_TRUE(eventually([&] { return done.count() == 1; }));
  // These checks do not wait. They rely on the completed event being raised after the card record
  // in the same read has been taken.
  EXPECT_EQ(printer_->getTrack1Data(), std::optional<std::string>("4111"));
  EXPECT_EQ(printer_->getTrack2Data(), std::optional<std::string>("22"));
  EXPECT_EQ(printer_->getTrack3Data(), std::optional<std::string>("33"));
  EXPECT_TRUE(printer_->dataQueue().empty());
}

// The emulated printer's own reader, set up by its memory switch and
// sentinels, on both routes.
TEST_P(AccessoryLoopback, ReaderOfTheEmulatedPrinter) {
  const bool hub = GetParam().hub;
  openPrinter("KAVELOR_MR52", hub);
  const uint8_t id = hub ? 10 : 0;
  // The switch and the sentinels must be set before msrReady, which reads them from the printer. A
  // later change counts only after another msrReady, as further down.
  emu_->setReceiptMemorySwitch(8, "01000000");
  emu_->setReceiptSentinels(1, "%B", "?E");
  ASSERT_EQ(printer_->msrReady(), TARN_SUCCESS);
  EXPECT_EQ(printer_->sentinelType(), 2);
  EXPECT_EQ(printer_->msrSentinelCharacter(1, true), "%B");
  // Only track 1 was given sentinels here, so this is the one the emulated printer has for track 3
  // from the start.
  EXPECT_EQ(printer_->msrSentinelCharacter(3, false), "?");
  test::Events done(kOutputCompletedEvent);
  endJobUnanswered();
  emu_->pushData(id, join({emu_->receiptCardRecord("4111", "22=33", "9"), kEndOfJob}));
  ASSERT_TRUE(eventually([&] { return done.count() == 1; }));
  EXPECT_EQ(printer_->getTrack1Data(), std::optional<std::string>("4111"));
  EXPECT_EQ(printer_->getTrack2Data(), std::optional<std::string>("22=33"));
  EXPECT_EQ(printer_->getTrack3Data(), std::optional<std::string>("9"));

  emu_->setReceiptMemorySwitch(8, "00100000");
  ASSERT_EQ(printer_->msrReady(), TARN_SUCCESS);
  EXPECT_EQ(printer_->sentinelType(), 1);
  // No track 1 on this card. The "4111" of the card before must give way to nullopt, so a new
  // record replaces all three tracks and not just those it holds.
  emu_->swipeCard(id, std::nullopt, "5500", "77");
  ASSERT_TRUE(eventually([&] { return printer_->getTrack3Data() == std::optional<std::string>("77"); }));
  EXPECT_EQ(printer_->getTrack1Data(), std::nullopt);
  EXPECT_EQ(printer_->getTrack2Data(), std::optional<std::string>("5500"));

  // The built-in smart card.
  Bytes atr, response, status;
  EXPECT_EQ(printer_->powerUpSCR(&atr), TARN_SUCCESS);
  EXPECT_EQ(atr, (Bytes{0x3B, 0x02, 0x14, 0x50}));
  EXPECT_EQ(printer_->exchangeSCRData({0x00, 0xA4, 0x04, 0x00}, &response), TARN_SUCCESS);
  EXPECT_EQ(response, (Bytes{0x90, 0x00}));
  EXPECT_EQ(printer_->getSCRCardStatus(&status), TARN_SUCCESS);
  EXPECT_EQ(status, Bytes{0x0C});
  EXPECT_EQ(printer_->setSCRCardType('2'), TARN_SUCCESS);
  EXPECT_EQ(printer_->powerDownSCR(), TARN_SUCCESS);
  // A card answer holding FF comes whole.
  emu_->answerSmartCard([](const Bytes& request) -> std::optional<Bytes> {
    // Byte 2 of a request is its command, and 0x15 is the data exchange; the size test keeps the
    // index in range. The leading 0x00 of the answer is the status, which the caller does not get
    // back.
    if (request.size() > 2 && request[2] == 0x15) return Bytes{0x00, 0xFF, 0x01, 0x90, 0x00};
    return std::nullopt;
  });
  EXPECT_EQ(printer_->exchangeSCRData({0x00, 0xB0, 0x00, 0x00, 0x03}, &response), TARN_SUCCESS);
  EXPECT_EQ(response, (Bytes{0xFF, 0x01, 0x90, 0x00}));
}

// ---- Smart card reader ----

class SmartCard : public AccessoryLoopback {
 protected:
  // The bytes a request wrote, seen on the wire after the call returned.
  bool wrote(const Bytes& request) {
    // Searches instead of comparing, since the record also holds the requests of earlier calls.
    return emu_->waitFor([&] {
      const Bytes all = emu_->receivedBytes();
      return std::search(all.begin(), all.end(), request.begin(), request.end()) != all.end();
    });
  }
};

TEST_F(SmartCard, RequestsAndReplies) {
  openPrinter("KAVELOR_MR52");
  Bytes out;
  // A reply is 02 80, a length, a status, the body and a closing FF. The length counts status and
  // body: 03 covers 00 90 00, and only 90 00 reaches the caller. The request likewise carries the
  // APDU's length, 04, before its bytes.
  emu_->answerRaw(0, {0x1F, 0x53, 0x15, 0x04, 0x00, 0xA4, 0x04, 0x00}, {0x02, 0x80, 0x03, 0x00, 0x90, 0x00, 0xFF});
  EXPECT_EQ(printer_->exchangeSCRData({0x00, 0xA4, 0x04, 0x00}, &out), TARN_SUCCESS);
  EXPECT_EQ(out, (Bytes{0x90, 0x00}));

  // A body holding FF is read to the end its length byte gives.
  out.clear();
  // Length 05 covers 00 3B FF 11 FF, and the FF after that is the end. Stopping at the first FF
  // would return 3B alone.
  emu_->answerRaw(0, {0x1F, 0x53, 0x12}, {0x02, 0x80, 0x05, 0x00, 0x3B, 0xFF, 0x11, 0xFF, 0xFF});
  EXPECT_EQ(printer_->powerUpSCR(&out), TARN_SUCCESS);
  EXPECT_EQ(out, (Bytes{0x3B, 0xFF, 0x11, 0xFF}));

  out.clear();
  emu_->answerRaw(0, {0x1F, 0x53, 0x17}, {0x02, 0x80, 0x02, 0x00, 0x0C, 0xFF});
  EXPECT_EQ(printer_->getSCRCardStatus(&out), TARN_SUCCESS);
  EXPECT_EQ(out, (Bytes{0x0C}));

  struct Case {
    const char* name;
    std::function<int64_t()> call;
    Bytes request;
    Bytes reply;
    int64_t result;
  };
  // For most requests the byte after the length is a status, where 00 is success and 05 a refusal.
  // For the card type it is the type the reader now has, and it must equal the one asked for: 49
  // is 0x31, so a reply of 0x30 fails.
  const Case cases[] = {
      {"power down",
       [&] { return printer_->powerDownSCR(); },
       {0x1F, 0x53, 0x11},
       {0x02, 0x80, 0x01, 0x00, 0xFF},
       TARN_SUCCESS},
      {"power down refused",
       [&] { return printer_->powerDownSCR(); },
       {0x1F, 0x53, 0x11},
       {0x02, 0x80, 0x01, 0x05, 0xFF},
       TARN_FAIL},
      {"operating mode",
       [&] { return printer_->setSCROperationMode(1); },
       {0x1F, 0x53, 0x16, 0x01},
       {0x02, 0x80, 0x01, 0x00, 0xFF},
       TARN_SUCCESS},
      {"type reported",
       [&] { return printer_->setSCRCardType(49); },
       {0x1F, 0x53, 0x20, 0x31},
       {0x02, 0x80, 0x01, 0x31, 0xFF},
       TARN_SUCCESS},
      {"another type reported",
       [&] { return printer_->setSCRCardType(49); },
       {0x1F, 0x53, 0x20, 0x31},
       {0x02, 0x80, 0x01, 0x30, 0xFF},
       TARN_FAIL},
      // No FF where the length byte says the reply ends.
      {"frame without its end",
       [&] { return printer_->powerDownSCR(); },
       {0x1F, 0x53, 0x11},
       {0x02, 0x80, 0x01, 0x00, 0x00},
       TARN_FAIL},
      // A status reply without its status byte.
      {"status without a byte",
       [&] { return printer_->getSCRCardStatus(nullptr); },
       {0x1F, 0x53, 0x17},
       {0x02, 0x80, 0x01, 0x00, 0xFF},
       TARN_FAIL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Several cases send the same request with different replies, so the reply scripted last has
    // to be the one that is used.
    emu_->answerRaw(0, c.request, c.reply);
    EXPECT_EQ(c.call(), c.result);
    EXPECT_TRUE(wrote(c.request));
    EXPECT_FALSE(internal());
  }

  emu_->clearRecords();
  EXPECT_EQ(printer_->setSCRCardType(51), TARN_FAIL_INVALID_PARAMETER);
  EXPECT_EQ(printer_->setSCROperationMode(2), TARN_FAIL_INVALID_PARAMETER);
  EXPECT_EQ(printer_->exchangeSCRData({}, nullptr), TARN_FAIL_INVALID_PARAMETER);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_TRUE(emu_->receivedBytes().empty());
}

TEST_F(SmartCard, BytesAroundTheReply) {
  openPrinter("KAVELOR_MR52");
  // Bytes before the reply go with it; the bytes after it stay.
  emu_->answerRaw(0, {0x1F, 0x53, 0x11}, {'x', 0x02, 0x80, 0x01, 0x00, 0xFF, 'y'});
  EXPECT_EQ(printer_->powerDownSCR(), TARN_SUCCESS);
  // Reading stops at the reply's own end, so bytes that belong to something else are kept for
  // whoever they are meant for.
  EXPECT_EQ(printer_->dataQueue(), Bytes{'y'});

  // No reply: 1000 after the wait, the flag off and the buffer as it was.
  platform::ScopedClock fast(std::make_shared<test::ScaledClock>(200));
  emu_->pushData(0, Bytes{0x02, 0x80, 0x03, 0x00});
  // The 'y' left from before plus these four bytes makes five. The length byte promises three
  // bytes and only one has come, so the reply is never complete.
  ASSERT_TRUE(eventually([&] { return printer_->dataQueue().size() == 5; }));
  EXPECT_EQ(printer_->getScrResult(0.5, 0x11, nullptr), TARN_FAIL);
  EXPECT_EQ(printer_->dataQueue().size(), 5u);
  EXPECT_FALSE(internal());
}

// A reply that comes after the reader's wait is that request's: not the next
// request's reply, not the model name, never the application's data.
TEST_F(SmartCard, ReplyAfterTheWaitIsTheRequestsOwn) {
  openPrinter("KAVELOR_MR52");
  test::DataEvents data;
  const Bytes late = {0x02, 0x80, 0x02, 0x00, 0x0C, 0xFF};
  emu_->answerRaw(0, {0x1F, 0x53, 0x17}, late);
  // The delay is in real time and far longer than the shortened wait below, so the reply is sure
  // to miss it.
  emu_->setReplyDelay(std::chrono::milliseconds(1000));
  {
    // The reader's 2 s run out in 50 ms.
    const test::ClockSpeed fast(*speed_, 40);
    EXPECT_EQ(printer_->getSCRCardStatus(nullptr), TARN_FAIL);
  }
  emu_->setReplyDelay(std::chrono::milliseconds(0));
  // The late reply comes before the model name's answer.
  ASSERT_TRUE(eventually([&] {
    // The late bytes have to lie in the queue before the name is asked for. Otherwise the name
    // could be answered first and the case under test would not arise.
    const Bytes queue = printer_->dataQueue();
    return std::search(queue.begin(), queue.end(), late.begin(), late.end()) != queue.end();
  }));
  std::string name;
  EXPECT_EQ(printer_->getModelName([&](const std::string& n) { name = n; }, 10), TARN_SUCCESS);
  EXPECT_EQ(name, "KAVELOR_MR52");
  // 0x0D differs from the late reply's 0x0C, so the status shows which of the two replies was
  // taken.
  emu_->answerRaw(0, {0x1F, 0x53, 0x17}, {0x02, 0x80, 0x02, 0x00, 0x0D, 0xFF});
  Bytes status;
  EXPECT_EQ(printer_->getSCRCardStatus(&status), TARN_SUCCESS);
  EXPECT_EQ(status, Bytes{0x0D});
  emu_->pushData(0, Bytes{'x', 'y'});
  ASSERT_TRUE(eventually([&] { return !data.events().empty(); }));
  // Had the late reply been handed to the application, one of the events would hold other bytes
  // than these two.
  for (const auto& e : data.events()) EXPECT_EQ(e.bytes, (Bytes{'x', 'y'}));
}

TEST_F(SmartCard, OnlyTheSmartCardModel) {
  openPrinter("KAVELOR_MR50");
  EXPECT_EQ(printer_->powerUpSCR(nullptr), TARN_FAIL_NOT_SUPPORTED);
  EXPECT_EQ(printer_->powerDownSCR(), TARN_FAIL_NOT_SUPPORTED);
  EXPECT_EQ(printer_->setSCRCardType(48), TARN_FAIL_NOT_SUPPORTED);
  EXPECT_EQ(printer_->exchangeSCRData({0x00}, nullptr), TARN_FAIL_NOT_SUPPORTED);
  // The model check also covers waiting for a reply directly, so this returns without using up its
  // second.
  EXPECT_EQ(printer_->getScrResult(1, 0x11, nullptr), TARN_FAIL_NOT_SUPPORTED);
}

TEST_F(SmartCard, BehindTheHubReadModeFirst) {
  openPrinter("KAVELOR_MR52", true);
  emu_->answerRaw(10, {0x1F, 0x53, 0x17}, {0x02, 0x80, 0x02, 0x00, 0x04, 0xFF});
  Bytes status;
  EXPECT_EQ(printer_->getSCRCardStatus(&status), TARN_SUCCESS);
  EXPECT_EQ(status, Bytes{0x04});
  bool readMode = false;
  for (const auto& c : emu_->hubCommands())
    if (c.opcode == 0x72 && c.args == Bytes{10, 1}) readMode = true;
  EXPECT_TRUE(readMode);
}

// With every log level on, card tracks, APDUs and the card's answers show in
// the log by their length only.
TEST_F(SmartCard, LogsShowLengthsNotCardData) {
  openPrinter("KAVELOR_MR52");
  emu_->answerRaw(0, kMemorySwitch8, memorySwitchAnswer("00000000"));
  ASSERT_EQ(printer_->msrReady(), TARN_SUCCESS);
  const std::string pan = "4111111111111111";
  const Bytes apdu = {0x00, 0x20, 0x00, 0x80, 0x04, 0x24, 0x12, 0x34, 0x56};
  const Bytes answer = {0x6A, 0x82, 0x13, 0x57, 0x9B};
  // 0x09 is the length of the APDU. The reply's 0x06 is the status byte and the five bytes of
  // `answer`.
  emu_->answerRaw(0, join({{0x1F, 0x53, 0x15, 0x09}, apdu}), join({{0x02, 0x80, 0x06, 0x00}, answer, {0xFF}}));

  test::CapturedOutput output;
  TarnControllerDevices::setEnableLog(true, false, false);
  emu_->pushData(0, join({{0x02, 'B', '1', '1', 0x1C}, ascii(";" + pan + "=2512?"), {0x03, 0x0D, 0x0A}}));
  // The outcome is kept and asserted later: an ASSERT failing here would leave the test with
  // logging still switched on.
  const bool read = eventually([&] { return printer_->getTrack2Data() == std::optional<std::string>(pan + "=2512"); });
  Bytes response;
  const int64_t exchanged = printer_->exchangeSCRData(apdu, &response);
  TarnControllerDevices::setEnableLog(false, false, false);
  const std::string log = output.finish();
  ASSERT_TRUE(read);
  ASSERT_EQ(exchanged, TARN_SUCCESS);
  EXPECT_EQ(response, answer);
  // Shows that the exchange really was logged. Without it, an empty log would pass all the
  // searches below.
  EXPECT_NE(log.find("apdu length = 9"), std::string::npos) << log;
  std::string flat;  // without blanks, in upper case, for hex dumps
  for (const char ch : log) {
    if (ch != ' ') flat.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(ch))));
  }
  // The first eight digits are enough to catch a card number that is logged in part.
  EXPECT_EQ(log.find(pan.substr(0, 8)), std::string::npos);
  // Hex dumps may use either case and put blanks between bytes, so "6a 82" and "6A82" must both be
  // found; `flat` makes them the same.
  for (const Bytes& secret : {ascii(pan.substr(0, 6)), apdu, answer}) {
    EXPECT_EQ(flat.find(test::hexText(secret)), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace tarn
