// The emulated label printer: its line protocol, its answers, and graphics
// blocks read by their own lengths and decoded back to the raster.
#include "tarn/emulator/Emulator.h"

#include "LoopbackPeer.h"
#include "LzmaAlone.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

namespace tarn::emu::test {
namespace {

using ::testing::ElementsAre;

// Low byte first: 360 becomes 68 01.
Bytes le16(int v) { return bytes({v & 0xFF, (v >> 8) & 0xFF}); }

// The blocks as the printer expects them, built here from the wire layout.
Bytes ldBlock(int x, int y, int bpr, int rows, const Bytes& raster) {
  // LD has no length field; its data ends after bpr * rows bytes.
  Bytes b = text("LD") + le16(x) + le16(y) + le16(bpr) + le16(rows) + raster;
  if (raster.size() == 1) b.push_back(0x00);
  return b;
}

// Just 00 and FF are coded, as the value and a count, and even a single one takes two bytes; other
// values stand for themselves. The count is one byte, so 300 zeros become 00 FF 00 2D, that is 255
// + 45.
Bytes rle(const Bytes& raster) {
  Bytes out;
  for (size_t p = 0; p < raster.size();) {
    const uint8_t b = raster[p];
    if (b != 0x00 && b != 0xFF) {
      out.push_back(b);
      ++p;
      continue;
    }
    size_t k = 0;
    while (p + k < raster.size() && raster[p + k] == b && k < 255) ++k;
    out.push_back(b);
    out.push_back(uint8_t(k));
    p += k;
  }
  return out;
}

Bytes lcrBlock(int x, int y, int bpr, int rows, const Bytes& coded) {
  // No coded length is sent, so the end is found by decoding until bpr * rows bytes have come out.
  return text("LCR") + bytes({0}) + le16(x) + le16(y) + le16(bpr) + le16(rows) + coded;
}

Bytes lclBlock(int x, int y, int bpr, int rows, const Bytes& data) {
  // The 3-byte length, low byte first, counts the compressed data, so the block can be passed over
  // even when it does not decode.
  const size_t n = data.size();
  return text("LCL") + bytes({0}) + le16(x) + le16(y) + le16(bpr) + le16(rows) +
         bytes({int(n & 0xFF), int((n >> 8) & 0xFF), int((n >> 16) & 0xFF)}) + data;
}

const Bytes kCrLf = bytes({0x0D, 0x0A});

// A picture whose raster holds a status query and runs that need coding.
Bytes trickyRaster() {
  // The 300 zeros exceed one run's limit of 255, and the CR LF pairs would end lines if the raster
  // were read as text. The filler brings it to 360 bytes, 3 for each of 120 rows.
  Bytes r = text("^PI0\r\n^cp\r\n") + Bytes(300, 0x00) + bytes({0x12, 0xFF, 0xFF, 0x0D, 0x0A}) + Bytes(20, 0xFF);
  r.resize(3 * 120, 0x5A);
  return r;
}

class LabelPrinterTest : public ::testing::Test {
 protected:
  void start(bool hub) {
    Options o;
    o.hubMode = hub;
    o.labelPrinter = true;
    o.labelModel = "KAVELOR_LE202";
    o.labelFirmware = "V2.15";
    emu = std::make_unique<Emulator>(o);
    emu->start();
    peer = std::make_unique<LoopbackPeer>(emu->port());
    ASSERT_TRUE(emu->waitFor([&] { return emu->connected(); }));
  }
  void sendTo(uint8_t id, const Bytes& b) { peer->send(wrap(id, b)); }
  // Bare mode has no ids, so the id is dropped there.
  Bytes wrap(uint8_t id, const Bytes& b) const { return hub ? frame(id, b) : b; }
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (const auto& l : emu->labelLines()) out.push_back(l.text);
    return out;
  }

  // Read by wrap(). start() does not set it, since its parameter of the same name hides it, so a
  // test for bare mode changes this along with the argument.
  bool hub = true;
  std::unique_ptr<Emulator> emu;
  std::unique_ptr<LoopbackPeer> peer;
};

struct QueryCase {
  const char* request;
  Bytes answer;
};

TEST_F(LabelPrinterTest, AnswersItsQueriesInHubFramesAndBare) {
  const QueryCase cases[] = {
      {"^PI0", text("KAVELOR_LE202\r\n")},
      {"^PI2", text("V2.15\r\n")},
      {"^cp", bytes({0x40, 0x21})},
      {"^PI3,1,0", text("1,0,3\r\n")},  // three labels printed before
  };
  for (bool hubMode : {true, false}) {
    hub = hubMode;
    // This builds a new emulator, so the label count starts afresh in both rounds and P2 and P1
    // make 3.
    start(hubMode);
    emu->setLabelStatus(0x40, 0x21);
    sendTo(3, text("SS3\r\nP2\r\nP1\r\n"));
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.request) + (hubMode ? " hub" : " bare"));
      sendTo(3, text(c.request) + kCrLf);
      const Bytes expected = wrap(3, c.answer);
      EXPECT_EQ(peer->read(expected.size()), expected);
    }
    EXPECT_THAT(lines(), ElementsAre("SS3", "P2", "P1", "^PI0", "^PI2", "^cp", "^PI3,1,0"));
    // A bare line is recorded under id 0.
    EXPECT_EQ(emu->labelLines().front().id, hubMode ? 3 : 0);
  }
}

TEST_F(LabelPrinterTest, OnlyIdsOneToNineAreThePrinterAndRegisteredAnswersWin) {
  start(true);
  emu->answerRaw(2, text("^PI0"), text("OTHER\r\n"));
  sendTo(10, text("^PI0\r\n"));
  sendTo(2, text("^PI0\r\n"));
  const Bytes expected = frame(2, text("OTHER\r\n"));
  // One byte more than expected is asked for, so the read runs to its timeout and would also catch
  // an answer for id 10 or a second one for id 2.
  EXPECT_EQ(peer->read(expected.size() + 1, std::chrono::milliseconds(300)), expected);
  // The line is recorded even though a registered answer replaced the printer's own.
  EXPECT_THAT(lines(), ElementsAre("^PI0"));
}

struct BlockCase {
  const char* name;
  Bytes block;
  GraphicsKind kind;
};

TEST_F(LabelPrinterTest, BlocksAreSkippedByTheirLengthsAndDecodedEvenByteByByte) {
  const Bytes raster = trickyRaster();
  const BlockCase cases[] = {
      {"LD", ldBlock(10, 40, 3, 120, raster), GraphicsKind::LD},
      {"LCR", lcrBlock(10, 40, 3, 120, rle(raster)), GraphicsKind::LCR},
      {"LCL", lclBlock(10, 40, 3, 120, lzmaAlone(raster)), GraphicsKind::LCL},
  };
  for (bool hubMode : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (hubMode ? " hub" : " bare"));
      hub = hubMode;
      start(hubMode);
      const Bytes stream = text("SL500,24,G,0\r\n") + c.block + kCrLf + text("P1\r\n^PI2\r\n");
      // In hub mode every byte travels in its own frame, so a block must be put together across
      // frames.
      for (uint8_t b : stream) sendTo(1, Bytes{b});
      // The raster's own "^PI0" and "^cp" must not be answered: the first
      // answer is the firmware.
      const Bytes expected = wrap(1, text("V2.15\r\n"));
      // This answers the last line of the stream, so the block is finished by now and the lists
      // below can be read without waiting.
      EXPECT_EQ(peer->read(expected.size()), expected);
      EXPECT_THAT(lines(), ElementsAre("SL500,24,G,0", "P1", "^PI2"));
      const auto graphics = emu->labelGraphics();
      ASSERT_EQ(graphics.size(), 1u);
      const LabelGraphic& g = graphics[0];
      EXPECT_EQ(g.kind, c.kind);
      EXPECT_EQ(g.bytesPerRow, 3);
      EXPECT_EQ(g.rows, 120);
      EXPECT_EQ(g.x, 10);
      EXPECT_EQ(g.y, 40);
      EXPECT_TRUE(g.decoded);
      // The CR LF behind the block is taken as its end and does not show up as an empty line
      // above.
      EXPECT_TRUE(g.lineEnd);
      EXPECT_EQ(g.raster, raster);
    }
  }
}

TEST_F(LabelPrinterTest, OddBlocks) {
  hub = false;
  start(false);
  // A one-byte raster carries a pad byte; an empty block has no data; a run
  // that overshoots the picture is reported undecoded and the stream goes on.
  sendTo(0, ldBlock(0, 0, 1, 1, bytes({0x80})) + kCrLf + lcrBlock(0, 0, 0, 0, {}) + kCrLf +
                lcrBlock(0, 0, 1, 2, bytes({0x00, 0x05})) + kCrLf + lclBlock(0, 0, 1, 1, text("garbage-garbage")) +
                kCrLf + text("CUTn\r\n"));
  // CUTn comes after the four blocks, so seeing it means they have been dealt with.
  ASSERT_TRUE(emu->waitFor([&] { return !emu->labelLines().empty(); }));
  EXPECT_THAT(lines(), ElementsAre("CUTn"));
  const auto g = emu->labelGraphics();
  ASSERT_EQ(g.size(), 4u);
  EXPECT_EQ(g[0].raster, bytes({0x80}));
  EXPECT_TRUE(g[0].decoded && g[0].lineEnd);
  EXPECT_TRUE(g[1].decoded && g[1].raster.empty() && g[1].lineEnd);
  EXPECT_FALSE(g[2].decoded);
  // The run gives five zeros for a picture of 1 * 2 bytes; what fits is kept.
  EXPECT_EQ(g[2].raster, bytes({0x00, 0x00}));
  EXPECT_FALSE(g[3].decoded);
  // The length field counted these 15 bytes, which is how CUTn was still found behind data that
  // does not decode.
  EXPECT_EQ(g[3].codedLength, 15u);
}

TEST_F(LabelPrinterTest, NotReadingLeavesBytesUnreadUntilReadingAgain) {
  hub = false;
  start(false);
  emu->setReading(false);
  sendTo(0, text("SS3\r\n"));
  // No event marks bytes left unread, so this wait has to run out its 200 ms.
  EXPECT_FALSE(emu->waitFor([&] { return emu->receivedCount() > 0; }, std::chrono::milliseconds(200)));
  emu->setReading(true);
  // The line sent during the pause was held back, not lost.
  EXPECT_TRUE(emu->waitFor([&] { return emu->labelLines().size() == 1; }));
}

}  // namespace
}  // namespace tarn::emu::test
