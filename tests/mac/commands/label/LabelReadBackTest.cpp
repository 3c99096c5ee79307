// A whole label from the builder, read back by the emulated label printer,
// and the lines that the C-export label builder writes the same way.
#include <gtest/gtest.h>

#include "LabelFixtures.h"
#include "emulator/LoopbackPeer.h"
#include "tarn/emulator/Emulator.h"
#include "tarn/labelprinter/CLabelPrinterImpl.h"

namespace tarn::testing {
namespace {

// Compares the builder with two independent parties: the emulated printer, which must read back
// the lines that were sent, and the C-export builder, which must write the same bytes for matching
// calls. For the first, a whole label is built in one buffer, cut into lines here, sent to device
// 1 behind the hub and compared line by line. For the second, a table pairs calls, and winLine and
// macLine run each on a fresh object. A lone CR or LF stays inside its line, and leftover text
// without a line end fails the test.
std::vector<std::string> splitLines(const Bytes& bytes) {
  std::vector<std::string> lines;
  std::string current;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The bound is checked before the next byte is read, so a CR at the very end of the buffer is
    // kept as text.
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      lines.push_back(current);
      current.clear();
      // Steps over the LF; the loop's own increment has then passed the whole pair.
      ++i;
    } else {
      current.push_back(static_cast<char>(bytes[i]));
    }
  }
  EXPECT_TRUE(current.empty()) << "unterminated line " << current;
  return lines;
}

// Some values are chosen so that the line differs from the argument: length 40000 is cut to the
// model's limit, code page 7 is sent as 6, and speed 6 becomes code 3. Text and QR data hold
// apostrophes and commas, which must come through unchanged.
TEST(LabelReadBack, WholeLabelThroughTheHub) {
  emu::Options options;
  options.labelPrinter = true;
  // Device 1 has to be attached, because the label is addressed to that ID below.
  options.attached = {1};
  emu::Emulator emulator(options);
  emulator.start();

  KvlCommandKLAN builder(options.labelModel);
  ASSERT_TRUE(builder.getDevice().isSupportModel());
  ASSERT_TRUE(builder.addClearPrinterBuffer());
  ASSERT_TRUE(builder.addSetICS(3, 7));
  ASSERT_TRUE(builder.addSetLength(40000, 24));
  ASSERT_TRUE(builder.addSetWidth(432));
  ASSERT_TRUE(builder.addSetSpeed(6));
  ASSERT_TRUE(builder.addSetDensity(12));
  ASSERT_TRUE(builder.addSetOrientation(1));
  ASSERT_TRUE(builder.addDeviceFontWithText(u"AB'C", 10, 20, '3', 1, 1, 0, false, false, 0, 'F'));
  ASSERT_TRUE(builder.addVectorFontWithText(u"Tarn", 10, 60, 'U', 30, 30, 0, true, false, false, false, 0, 'L'));
  ASSERT_TRUE(builder.addBarcodeWithData("0123456789", 10, 100, 2, 6, 80, 1, 0, 1));
  ASSERT_TRUE(builder.addQRCodeWithData("https://example.test/?a=1,b='2'", 300, 100, 4, 2, 'M', 0));
  ASSERT_TRUE(builder.addPDF417WithData("PDF", 10, 250, 3, 5, 2, 10, true, 2, 0, 0, 0));
  ASSERT_TRUE(builder.addBlockWithStartPosX(5, 5, 420, 400, 'B', 3));
  ASSERT_TRUE(builder.addCircleWithPosX(200, 200, 2, 3));
  ASSERT_TRUE(builder.addPrintWithSets(2, 3));
  // A refused call in the middle leaves the label as it was.
  ASSERT_FALSE(builder.addDeviceFontWithText(u"x\r\n@", 0, 0, '3', 1, 1, 0, false, false, 0, 'F'));

  // Passing false keeps the buffer, which is needed again below when the same label is sent with
  // its device ID.
  const Bytes payload = builder.getBufferWithClear(false);
  const std::vector<std::string> expected = splitLines(payload);
  // Each of the 15 accepted calls gives one line, so a line from the refused call would change the
  // count. It is fatal because the checks below index into the list.
  ASSERT_EQ(expected.size(), 15u);
  EXPECT_EQ(expected[1], "CS3,6");
  EXPECT_EQ(expected[2], "SL16000,24,G,0");  // the model's length is 16000
  EXPECT_EQ(expected[4], "SS3");

  emu::test::LoopbackPeer peer(emulator.port());
  peer.send(builder.getBufferWithDeviceID(1));
  // Data arrives on the emulator's side with a delay, so the test waits for the full number of
  // lines before it compares.
  ASSERT_TRUE(emulator.waitFor([&] { return emulator.labelLines().size() >= expected.size(); }));
  std::vector<std::string> read;
  for (const emu::LabelLine& line : emulator.labelLines()) {
    // The lines must carry the ID they were addressed to, while their text must equal the payload
    // built without one.
    EXPECT_EQ(line.id, 1);
    read.push_back(line.text);
  }
  EXPECT_EQ(read, expected);
  emulator.stop();
}

// Returns a copy, because the command buffer belongs to the local object and is gone when the
// function ends. Success is 0 here, not true as in the other builder.
Bytes winLine(const std::function<int32_t(CLabelPrinterImpl&)>& call) {
  CLabelPrinterImpl impl;
  EXPECT_EQ(call(impl), 0);
  return Bytes(impl.commandBuffer.data, impl.commandBuffer.data + impl.commandBuffer.length);
}

// Uses a builder without a model, so the compared calls must not depend on one.
Bytes macLine(const std::function<bool(KvlCommandKLAN&)>& call) {
  KvlCommandKLAN builder;
  EXPECT_TRUE(call(builder));
  return builder.getBuffer();
}

// Lines that both families' commands write alike.
TEST(LabelReadBack, AgreesWithTheCExportBuilder) {
  using K = KvlCommandKLAN;
  using W = CLabelPrinterImpl;
  // The two builders take the same values in different orders, so a new row must map them by
  // meaning, not by position. For the circle, (1, 2, 3, 4) has the multiplier before the size and
  // (1, 2, 4, 3) the size first; both give CD1,2,4,3. Different numbers within a row make a
  // swapped pair visible.
  struct Pair {
    const char* name;
    std::function<bool(K&)> mac;
    std::function<int32_t(W&)> win;
  } pairs[] = {
      {"B1", [](K& b) { return b.addBarcodeWithData("12'3", 1, 2, 3, 4, 5, 6, 1, 2, 7); },
       [](W& w) { return w.drawBarcode1D(u"12'3", 1, 2, 6, 3, 4, 5, 2, 7, 1); }},
      {"maxi", [](K& b) { return b.addMaxiCodeWithData("M", 1, 2, 3); },
       [](W& w) { return w.drawBarcodeMaxiCode(u"M", 1, 2, 3); }},
      {"pdf417", [](K& b) { return b.addPDF417WithData("P", 1, 2, 3, 4, 5, 6, true, 7, 1, 1, 2); },
       [](W& w) { return w.drawBarcodePDF417(u"P", 1, 2, 3, 4, 7, 1, 1, 1, 5, 6, 2); }},
      {"datamatrix", [](K& b) { return b.addDataMatrixWithData("D", 1, 2, 3, true, 1); },
       [](W& w) { return w.drawBarcodeDataMatrix(u"D", 1, 2, 3, 1, 1); }},
      {"code49", [](K& b) { return b.addCode49WithData("C", 1, 2, 3, 4, 5, 1, 2, 3); },
       [](W& w) { return w.drawBarcodeCode49(u"C", 1, 2, 3, 4, 5, 1, 2, 3); }},
      {"micropdf", [](K& b) { return b.addMicroPDF417WithData("m", 1, 2, 3, 4, 5, 1); },
       [](W& w) { return w.drawBarcodeMicroPDF(u"m", 1, 2, 3, 4, 5, 1); }},
      {"intelligent mail", [](K& b) { return b.addInteligentMailBarcodeWithData("1", 1, 2, true, 3); },
       [](W& w) { return w.drawBarcodeIMB(u"1", 1, 2, 1, 3); }},
      {"msi", [](K& b) { return b.addMsiBarcodeWithData("9", 1, 2, 3, 4, 5, true, 2, 1, 3); },
       [](W& w) { return w.drawBarcodeMSI(u"9", 1, 2, 3, 4, 5, 2, 1, 1, 3); }},
      {"plessey", [](K& b) { return b.addPlesseyBarcodeWithData("9", 1, 2, 3, 4, 5, true, 2, 1); },
       [](W& w) { return w.drawBarcodePlessey(u"9", 1, 2, 3, 4, 5, 1, 2, 1); }},
      {"tlc39", [](K& b) { return b.addTLC39BarcodeWithData("T", 1, 2, 3, 4, 5, 6, 7, 1); },
       [](W& w) { return w.drawBarcodeTLC39(u"T", 1, 2, 3, 4, 5, 6, 7, 1); }},
      {"rss", [](K& b) { return b.addRssBarcodeWithData("0", 1, 2, 3, 2, 5, 6, 4, 1); },
       [](W& w) { return w.drawBarcodeRSS(u"0", 1, 2, 4, 3, 2, 5, 6, 1); }},
      {"block", [](K& b) { return b.addBlockWithStartPosX(1, 2, 3, 4, 'B', 5); },
       [](W& w) { return w.drawBlock(1, 2, 3, 4, u"B", 5); }},
      {"circle", [](K& b) { return b.addCircleWithPosX(1, 2, 3, 4); }, [](W& w) { return w.drawCircle(1, 2, 4, 3); }},
      {"rfid setup", [](K& b) { return b.addSetupRf(2, 3, 4, 5); }, [](W& w) { return w.setupRFID(2, 3, 4, 5); }},
      {"rfid position", [](K& b) { return b.addSetRfTransPosition(-30); }, [](W& w) { return w.setRFIDPosition(-30); }},
      {"rfid password",
       [](K& b) { return b.addSetRfPasswordWithOldAccessPassword("11111111", "22222222", "33333333", "44444444"); },
       [](W& w) { return w.setRFIDPassword(u"11111111", u"22222222", u"33333333", u"44444444"); }},
      {"rfid lock", [](K& b) { return b.addSetRfLock(); }, [](W& w) { return w.lockRFID(); }},
      {"rfid calibration", [](K& b) { return b.addCalibrationRfTransponderPosition(false); },
       [](W& w) { return w.calibrateRFID(); }},
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.name);
    const Bytes mac = macLine(p.mac);
    // Two empty buffers would compare equal, so a call that writes nothing has to fail here.
    EXPECT_FALSE(mac.empty());
    EXPECT_EQ(mac, winLine(p.win));
  }
}

}  // namespace
}  // namespace tarn::testing
