/*
 * Drives an emulated receipt printer over a real loopback connection and compares its replies,
 * command log and stacked picture byte for byte. The route tests repeat the same requests for each
 * entry of kRoutes, wrapping what is sent with out and what is expected with back. The fixture
 * tests further down use the bare connection, and the last group feeds the command reader
 * directly, with no socket. Sending returns before the emulator need have handled the bytes, so
 * where no reply marks the moment, a test waits for the command count before it goes on.
 */
#include "tarn/emulator/Emulator.h"

#include "LoopbackPeer.h"
#include "LzmaAlone.h"
#include "ReceiptFrames.h"
#include "ReceiptRoutes.h"
#include "ReceiptStream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tarn::emu::test {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

const Bytes kAsbOn = bytes({0x1D, 0x61, 0xFF});
const Bytes kAsbOff = bytes({0x1D, 0x61, 0x00});
// Two requests in one send, so a reply is two bytes, one per request and in their order.
const Bytes kRealtime = bytes({0x10, 0x04, 0x02, 0x10, 0x04, 0x04});

TEST_P(ReceiptPrinterRoutes, OpenSequenceStatusAndEndOfJob) {
  // The realtime check: status back off, both answers in one reply.
  peer->send(GetParam().out(kAsbOff));
  expectReply(kRealtime, bytes({0x12, 0x12}));
  // Identification, then status back on sends the first block.
  expectReply(bytes({0x1B, 0x40, 0x1D, 0x49, 0x43}), info("KAVELOR_RP82"));
  expectReply(kAsbOn, bytes({0x10, 0x00, 0x00, 0x0F}));
  // Changes of state are reported while status back is on.
  emu->setReceiptCover(true);
  // The open cover adds 20 to the first byte: 10 becomes 30. The block has to be read here, or it
  // would stand in front of the next expected reply.
  Bytes cover = GetParam().back(bytes({0x30, 0x00, 0x00, 0x0F}));
  EXPECT_EQ(peer->read(cover.size()), cover);
  emu->setReceiptCover(false);
  emu->setReceiptPaper(true);
  Bytes closed = GetParam().back(bytes({0x10, 0x00, 0x00, 0x0F}));
  Bytes paper = GetParam().back(bytes({0x10, 0x00, 0x0C, 0x0F}));
  // Both changes are made before anything is read, so this also checks their order: the cover's
  // block first, then the one with 0C for paper in its third byte. Each is wrapped as a reply of
  // its own.
  EXPECT_EQ(peer->read(closed.size() + paper.size()), closed + paper);
  expectReply(kRealtime, bytes({0x32, 0x72}));
  // A job ends with the end-of-job marker.
  expectReply(text("Hello\n") + kEndOfJob, info("KAVELOR"));
  ASSERT_TRUE(emu->waitFor([&] { return emu->receiptCommands().size() == 11; }));
  std::vector<std::string> names;
  for (const auto& c : emu->receiptCommands()) names.push_back(c.name);
  EXPECT_THAT(names, ElementsAre("GS a", "DLE EOT", "DLE EOT", "ESC @", "GS I", "GS a", "DLE EOT", "DLE EOT", "text",
                                 "LF", "GS I"));
}

// GS I 1 asks for the model id byte: one byte, no "_" and no 00. Out of
// paper it waits behind the job like the other end-of-job request.
TEST_P(ReceiptPrinterRoutes, AnswersGsI1WithTheModelIdByte) {
  const Bytes modelId = bytes({0x1D, 0x49, 0x01});
  expectReply(modelId, bytes({0x82}));
  // From here neither end-of-job request may answer. If one did, its bytes would come ahead of the
  // 12 12 expected below and fail that comparison.
  emu->setHoldEndOfJob(true);
  peer->send(GetParam().out(text("job\n") + modelId + kEndOfJob));
  expectReply(kRealtime, bytes({0x12, 0x12}));  // real-time requests pass the held ones
  emu->setHoldEndOfJob(false);
  // Two replies, each in its own wrapping and in the order of the requests. Wrapping the joined
  // bytes once would give a different frame on the hub and forwarded routes.
  const Bytes held = GetParam().back(bytes({0x82})) + GetParam().back(info("KAVELOR"));
  EXPECT_EQ(peer->read(held.size()), held);
}

TEST_P(ReceiptPrinterRoutes, StacksThePicturesItPrints) {
  // Only the last byte, the checksum, is changed, so the block itself still unpacks and the frame
  // is refused for its CRC alone.
  const Bytes bad = [] {
    Bytes f = lz4Frame(kLz4Block, 30);
    f.back() ^= 0x01;
    return f;
  }();
  // Five good pictures with the damaged frame in the middle: the ones after it must still be
  // printed. The final ESC * is a band of two columns, FF and 00.
  peer->send(GetParam().out(gsV0(2, 2, bytes({0xF0, 0x0F, 0x0F, 0xF0})) + lz4Frame(kLz4Block, 30) + rleFrame(kRleCode) +
                            bad + lzmaFrame(lzmaAlone(gsV0(2, 3, kRleRaster))) +
                            bytes({0x1B, 0x2A, 0x01, 0x02, 0x00, 0xFF, 0x00})));
  // The refused frame is logged as a command too, hence six commands but five strips.
  ASSERT_TRUE(emu->waitFor([&] { return emu->receiptCommands().size() == 6; }));
  const ReceiptPicture p = emu->receiptPicture(GetParam().id);
  EXPECT_EQ(p.width, 16);
  // In the order sent: raster 2, LZ4 6, RLE 3, LZMA 3 and the band 8, which makes 22 lines. The
  // refused frame adds none.
  EXPECT_EQ(p.height, 2 + 6 + 3 + 3 + 8);
  EXPECT_EQ(p.strips, 5);
  EXPECT_EQ(p.badFrames, 1);
  // The LZ4 strip and the band are narrower: padded white.
  Bytes want = bytes({0xF0, 0x0F, 0x0F, 0xF0});
  // Each LZ4 line is 8 dots, one byte, and the picture is 16 dots wide, so a 00 fills the row.
  for (uint8_t b : kLz4Raster) want = want + bytes({b, 0x00});
  want = want + kRleRaster + kRleRaster;
  // Column FF sets the leftmost dot in all eight lines and column 00 sets nothing, so each line is
  // 80 before padding.
  for (int line = 0; line < 8; ++line) want = want + bytes({0x80, 0x00});
  EXPECT_EQ(p.rows, want);
  EXPECT_TRUE(p.black(0, 0));
  EXPECT_FALSE(p.black(0, 1));
  EXPECT_FALSE(p.black(16, 0));
  EXPECT_EQ(emu->receiptPicture().rows, want);
  // Pictures are kept per route, and a route that printed nothing gives an empty one.
  EXPECT_EQ(emu->receiptPicture(GetParam().id + 1).height, 0);
  emu->clearReceiptPicture();
  EXPECT_EQ(emu->receiptPicture(GetParam().id).height, 0);
  EXPECT_EQ(emu->receiptPicture(GetParam().id).badFrames, 0);
  // Clearing drops the picture and its count of bad frames but leaves the command log alone.
  EXPECT_EQ(emu->receiptCommands().size(), 6u);
}

// The route's name becomes the end of the test name, so it must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Routes, ReceiptPrinterRoutes, ::testing::ValuesIn(kRoutes),
                         [](const auto& info) { return std::string(info.param.name); });

// Connects without any route wrapping. start() is separate from SetUp so that a test can choose
// its options first, and it must run before ask() or any use of emu and peer.
class ReceiptPrinterTest : public ::testing::Test {
 protected:
  void start(Options o = {}) {
    o.receiptPrinter = true;
    o.hubMode = false;
    emu = std::make_unique<Emulator>(std::move(o));
    emu->start();
    peer = std::make_unique<LoopbackPeer>(emu->port());
    ASSERT_TRUE(emu->waitFor([&] { return emu->connected(); }));
  }
  // Gives fewer than n bytes if the answer is short or late, so a missing answer shows up as a
  // failed comparison and not as a hang.
  Bytes ask(const Bytes& request, size_t n) {
    peer->send(request);
    return peer->read(n);
  }

  std::unique_ptr<Emulator> emu;
  std::unique_ptr<LoopbackPeer> peer;
};

TEST_F(ReceiptPrinterTest, AnswersItsQueries) {
  Options o;
  o.receiptFirmware = "V2.31";
  start(o);
  emu->setReceiptStatistic(3, "12.3");
  emu->setReceiptBattery('2');
  emu->setReceiptPrintBuffer(1024);
  EXPECT_EQ(ask(bytes({0x1D, 0x49, 0x41}), 7), info("V2.31"));
  EXPECT_EQ(ask(bytes({0x08, 0x0E, 0x53, 0x23, 0x1E, 0x02, 0x68}), 6), info("12.3"));
  // This statistic was not set above, and an unset one answers "0".
  EXPECT_EQ(ask(bytes({0x08, 0x0E, 0x53, 0x23, 0x1E, 0x01, 0x66}), 3), info("0"));
  // The third byte, 32, is the '2' given to setReceiptBattery.
  EXPECT_EQ(ask(bytes({0x1D, 0x49, 0x62}), 4), bytes({0x37, 0x45, 0x32, 0x00}));
  // Two answers of nine bytes each: 37 02, the buffer size padded to six digits and 00, then
  // "_KAVELOR" and 00.
  EXPECT_EQ(ask(bytes({0x10, 0x1D, 0x7F, 0x02}) + kEndOfJob, 9 + 9),
            bytes({0x37, 0x02}) + text("001024") + bytes({0x00}) + info("KAVELOR"));
  EXPECT_EQ(ask(bytes({0x10, 0x1D, 0x7F, 0x01}), 4), bytes({0x37, 0x01, 0x31, 0x00}));
  EXPECT_EQ(ask(bytes({0x1D, 0x49, 0x04}), 1), bytes({0x00}));  // no forwarding function
  emu->setReceiptCover(true);
  // The open cover changes only the second answer, from 12 to 16. Status back was not switched on
  // in this test, so no block comes in between.
  EXPECT_EQ(ask(bytes({0x10, 0x04, 0x01, 0x10, 0x04, 0x02}), 2), bytes({0x12, 0x16}));
}

TEST_F(ReceiptPrinterTest, StatusBackOffSendsNoBlocksAndASetBlockGoesOutAsIs) {
  start();
  EXPECT_EQ(ask(kAsbOn, 4), bytes({0x10, 0x00, 0x00, 0x0F}));
  // Replaces the computed block 10 00 00 0F and is sent at once, because status back is on.
  emu->setReceiptStatusBlock(std::array<uint8_t, 4>{0x14, 0x01, 0x00, 0x0F});
  EXPECT_EQ(peer->read(4), bytes({0x14, 0x01, 0x00, 0x0F}));
  peer->send(kAsbOff);
  // The switch-off has no reply to wait for. Without this wait the cover could open while status
  // back is still on, and a block would go out.
  ASSERT_TRUE(emu->waitFor([&] { return emu->receiptCommands().size() == 2; }));
  emu->setReceiptCover(true);
  EXPECT_EQ(ask(kEndOfJob, 9), info("KAVELOR"));  // no block came before the answer
}

TEST_F(ReceiptPrinterTest, RegisteredAnswersWinAndSilenceAnswersNothing) {
  start();
  // Registered for route 0 and these exact request bytes; it takes the place of the built-in
  // "_KAVELOR" answer.
  emu->answerRaw(0, kEndOfJob, text("_abc") + bytes({0}));
  EXPECT_EQ(ask(kEndOfJob, 5), text("_abc") + bytes({0}));
  emu->setSilent(true);
  peer->send(bytes({0x1D, 0x49, 0x43}));
  // Silent requests are still logged, which shows that this one was handled. Ending the silence
  // earlier could let it be answered.
  ASSERT_TRUE(emu->waitFor([&] { return emu->receiptCommands().size() == 2; }));
  emu->setSilent(false);
  // Had the silent request been answered, its bytes would be read here first. V1.00 is the
  // firmware text when the options set none.
  EXPECT_EQ(ask(bytes({0x1D, 0x49, 0x41}), 7), info("V1.00"));
}

// ---- the command reader alone ----

TEST(ReceiptStream, CutsCommandsByTheirLayoutsInAnyChunking) {
  const Bytes raster = bytes({0x1D, 0x76, 0x30, 0x00, 0x02, 0x00, 0x02, 0x00, 1, 2, 3, 4});
  const Bytes rle = bytes({0x08, 0x43, 0x52, 0,    0,    0,    0,    0,    0x10, 0x00,
                           0x02, 0x00, 0x00, 0x03, 0x41, 0x08, 0x43, 0x52, 0xFF, 0x00});  // 16 dots x 2 lines: 00x3, 41
  const Bytes lzma = bytes({0x08, 0x43, 0x4C, 0, 0, 0x03, 0, 0, 9, 9, 9, 0x08, 0x43, 0x4C, 0xFF});
  // Neither this payload nor the LZMA one unpacks to a picture: the reader cuts by the length
  // fields and leaves the content to the decoder.
  const Bytes lz4 = bytes({0x1D, 0x28, 0x7D, 0xFC, 0x01, 0x00, 0x02, 0x00, 0x0A, 7, 7, 0x5A});
  const Bytes qr = bytes({0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x43, 0x05});
  // Two forms of GS k: type 04 runs up to a 00, while type 45 states its length, here 02.
  const Bytes barcode = bytes({0x1D, 0x6B, 0x04}) + text("A12") + bytes({0x00});
  const Bytes barcodeB = bytes({0x1D, 0x6B, 0x45, 0x02, 0x31, 0x32});
  const Bytes prefixed = bytes({0x10, 0x1D, 0x49, 0x42});
  // Several joins are deliberate tests: "Ab" and "cd" must merge into one text, the 07 after GS V
  // stands alone, FS D with an unlisted letter ends after two bytes, and a US S command carries 1F
  // 53, its own opening bytes, as data.
  const Bytes stream =
      bytes({0x1B, 0x40}) + text("Ab") + text("cd") + bytes({0x0A}) + raster + rle + lzma + lz4 + qr + barcode +
      barcodeB + prefixed + bytes({0x1B, 0x2A, 0x21, 0x01, 0x00, 1, 2, 3}) + bytes({0x1D, 0x56, 0x42, 0x00, 0x07}) +
      bytes({0x1C, 0x44, 0x4C, 0x49, 0x4E, 0x45, 0x2C, 0x01, 2, 0, 3, 0, 4, 0, 16}) +
      bytes({0x1C, 0x44, 0x42, 0x4F, 0x58, 1, 0, 2, 0, 3, 0, 4, 0, 5}) + bytes({0x1C, 0x44, 0x41}) +
      bytes({0x08, 0x4D, 0x53, 0x02, 0x00, 0x35}) + bytes({0x08, 0x4D, 0x53, 0x03, 0x00, 0x32, 0x31, 0x25}) +
      bytes({0x1F, 0x53, 0x15, 0x02, 0x1F, 0x53}) + bytes({0x1F, 0x53, 0x20, 0x31});
  // Single bytes break the stream at every position, threes break it at shifting ones, and the
  // whole stream puts all commands in one call.
  for (size_t chunk : {size_t(1), size_t(3), stream.size()}) {
    SCOPED_TRACE(chunk);
    std::vector<std::pair<std::string, Bytes>> got;
    detail::ReceiptStream r;
    for (size_t off = 0; off < stream.size(); off += chunk)
      r.feed(stream.data() + off, std::min(chunk, stream.size() - off),
             [&](const std::string& name, const Bytes& b, bool more) {
               // A set flag means more bytes of the command reported last, so they are joined to
               // it. That makes the result the same for each chunk size.
               if (more)
                 got.back().second.insert(got.back().second.end(), b.begin(), b.end());
               else
                 got.emplace_back(name, b);
             });
    EXPECT_THAT(
        got,
        ElementsAre(Pair("ESC @", bytes({0x1B, 0x40})), Pair("text", text("Abcd")), Pair("LF", bytes({0x0A})),
                    Pair("GS v 0", raster), Pair("RLE frame", rle), Pair("LZMA frame", lzma), Pair("LZ4 frame", lz4),
                    Pair("GS ( k", qr), Pair("GS k", barcode), Pair("GS k", barcodeB), Pair("GS I", prefixed),
                    Pair("ESC *", bytes({0x1B, 0x2A, 0x21, 0x01, 0x00, 1, 2, 3})),
                    Pair("GS V", bytes({0x1D, 0x56, 0x42, 0x00})), Pair("0x07", bytes({0x07})),
                    Pair("FS DLINE", bytes({0x1C, 0x44, 0x4C, 0x49, 0x4E, 0x45, 0x2C, 0x01, 2, 0, 3, 0, 4, 0, 16})),
                    Pair("FS DBOX", bytes({0x1C, 0x44, 0x42, 0x4F, 0x58, 1, 0, 2, 0, 3, 0, 4, 0, 5})),
                    Pair("FS D", bytes({0x1C, 0x44})), Pair("text", text("A")),
                    Pair("BS M S", bytes({0x08, 0x4D, 0x53, 0x02, 0x00, 0x35})),
                    Pair("BS M S", bytes({0x08, 0x4D, 0x53, 0x03, 0x00, 0x32, 0x31, 0x25})),
                    Pair("US S", bytes({0x1F, 0x53, 0x15, 0x02, 0x1F, 0x53})),
                    Pair("US S", bytes({0x1F, 0x53, 0x20, 0x31}))));
    // Nothing may stay buffered once the last command is complete.
    EXPECT_EQ(r.pending(), 0u);
  }
}

// The driver's recognition sequence carries random bytes: read by its
// length, they never pass for commands of their own.
TEST(ReceiptStream, MakersCommandsAreReadWhole) {
  // The bytes carried include 1D 49 42, which alone is the end-of-job request, and 0A, which alone
  // is a line feed.
  const Bytes recognition = bytes({0x08, 0x53, 0x53, 0x04, 0x1D, 0x49, 0x42, 0x0A, 0xEF});
  const Bytes shortRecognition = bytes({0x08, 0x53, 0x43, 0x1B, 0xBE});
  const Bytes feedCut = bytes({0x08, 0x56, 'B', 0x03});
  const Bytes cut = bytes({0x08, 0x56, '0'});
  const Bytes font = bytes({0x08, 0x4D, 0x00, 0x01});
  const Bytes stream = recognition + shortRecognition + feedCut + cut + font;
  for (size_t chunk : {size_t(1), stream.size()}) {
    std::vector<std::pair<std::string, Bytes>> got;
    detail::ReceiptStream r;
    // The third argument is ignored here, so a command delivered in pieces would give extra
    // entries: these must arrive whole even when fed byte by byte.
    for (size_t off = 0; off < stream.size(); off += chunk)
      r.feed(stream.data() + off, std::min(chunk, stream.size() - off),
             [&](const std::string& name, const Bytes& b, bool) { got.emplace_back(name, b); });
    EXPECT_THAT(got, ElementsAre(Pair("recognition", recognition), Pair("recognition", shortRecognition),
                                 Pair("cut", feedCut), Pair("cut", cut), Pair("font", font)));
  }
}

// The length field claims 4294967295 bytes. Waiting for them would swallow every later command, so
// the reader must give up and still find the ESC @ behind it.
TEST(ReceiptStream, AnAbsurdLengthIsJunkNotAWait) {
  std::vector<std::string> names;
  detail::ReceiptStream r;
  Bytes b = bytes({0x1D, 0x38, 0x4C, 0xFF, 0xFF, 0xFF, 0xFF}) + bytes({0x1B, 0x40});
  r.feed(b.data(), b.size(), [&](const std::string& n, const Bytes&, bool) { names.push_back(n); });
  EXPECT_EQ(names.front(), "junk");
  EXPECT_EQ(names.back(), "ESC @");
}

}  // namespace
}  // namespace tarn::emu::test
