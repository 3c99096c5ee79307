// The label printer library through its exports, against the emulator.
#include <gmock/gmock.h>

#include <chrono>
#include <functional>

#include "LabelPrinterFixture.h"

namespace lptest {
namespace {

using ::testing::ElementsAre;

// A key the test never got from selectInterface; the calls below rely on it having no object
// behind it.
constexpr int32_t kDeadKey = 9999;

TEST(LabelPrinterExports, DeadKeyWritesTheFatalLineAndFails) {
  // Has to exist before the first call, since its text is searched for the lines those calls
  // write.
  const FatalLogWatch fatal;
  const char16_t* t = u"x";
  const uint8_t raw[1] = {0};
  struct Case {
    // The name expected between the brackets in the log. It is kept apart from the call because it
    // can differ from the export's name: setLength logs as "set" and setEPCDataStructure as
    // "setEPCDStructure".
    const char16_t* bracket;
    std::function<int32_t()> call;
  };
  // The lambdas run only in the loop below and capture t and raw by reference, so both must
  // outlive this table.
  const Case ints[] = {
      {u"checkPrinterStatus", [] { return checkPrinterStatus(kDeadKey); }},
      {u"printBuffer", [] { return printBuffer(kDeadKey, 1); }},
      {u"printRawData", [&] { return printRawData(kDeadKey, raw, 1); }},
      {u"drawTextDeviceFont", [&] { return drawTextDeviceFont(kDeadKey, t, 0, 0, 'U', 1, 1, 0, 0, 0, 0, 0, 0); }},
      {u"drawTextVectorFont", [&] { return drawTextVectorFont(kDeadKey, t, 0, 0, 'U', 1, 1, 0, 0, 0, 0, 0, 0, 0); }},
      {u"drawBarcode1D", [&] { return drawBarcode1D(kDeadKey, t, 0, 0, 1, 2, 6, 100, 1, 0, 0); }},
      {u"drawBarcodeMaxiCode", [&] { return drawBarcodeMaxiCode(kDeadKey, t, 0, 0, 2); }},
      {u"drawBarcodePDF417", [&] { return drawBarcodePDF417(kDeadKey, t, 0, 0, 1, 1, 1, 0, 0, 0, 2, 10, 0); }},
      {u"drawBarcodeQRCode", [&] { return drawBarcodeQRCode(kDeadKey, t, 0, 0, 5, 2, 1, 0); }},
      {u"drawBarcodeDataMatrix", [&] { return drawBarcodeDataMatrix(kDeadKey, t, 0, 0, 5, 0, 0); }},
      {u"drawBarcodeAztec", [&] { return drawBarcodeAztec(kDeadKey, t, 0, 0, 5, 0, 0, 0, 1, t, 0); }},
      {u"drawBarcodeCode49", [&] { return drawBarcodeCode49(kDeadKey, t, 0, 0, 2, 6, 50, 0, 0, 0); }},
      {u"drawBarcodeCodaBlock", [&] { return drawBarcodeCodaBlock(kDeadKey, t, 0, 0, 2, 6, 50, 0, 4, 'A', 2); }},
      {u"drawBarcodeMicroPDF", [&] { return drawBarcodeMicroPDF(kDeadKey, t, 0, 0, 2, 10, 0, 0); }},
      {u"drawBarcodeIMB", [&] { return drawBarcodeIMB(kDeadKey, t, 0, 0, 1, 0); }},
      {u"drawBarcodeMSI", [&] { return drawBarcodeMSI(kDeadKey, t, 0, 0, 2, 6, 50, 0, 0, 0, 0); }},
      {u"drawBarcodePlessey", [&] { return drawBarcodePlessey(kDeadKey, t, 0, 0, 2, 6, 50, 0, 0, 0); }},
      {u"drawBarcodeTLC39", [&] { return drawBarcodeTLC39(kDeadKey, t, 0, 0, 2, 6, 50, 4, 2, 0); }},
      {u"drawBarcodeRSS", [&] { return drawBarcodeRSS(kDeadKey, t, 0, 0, 1, 2, 1, 50, 2, 0); }},
      {u"drawBlock", [&] { return drawBlock(kDeadKey, 0, 0, 10, 10, u"O", 1); }},
      {u"drawCircle", [] { return drawCircle(kDeadKey, 0, 0, 1, 1); }},
      {u"setCharacterset", [] { return setCharacterset(kDeadKey, 1, 0); }},
      {u"drawImageFile", [&] { return drawImageFile(kDeadKey, t, 0, 0, -2, 128, -2, 0); }},
      {u"drawBase64Image", [&] { return drawBase64Image(kDeadKey, t, 0, 0, -2, 128, -2, 0); }},
      {u"setPrintingType", [] { return setPrintingType(kDeadKey, 'd'); }},
      {u"setMargin", [] { return setMargin(kDeadKey, 0, 0); }},
      {u"setWidth", [] { return setWidth(kDeadKey, 800); }},
      {u"setSpeed", [] { return setSpeed(kDeadKey, 3); }},
      {u"set", [&] { return setLength(kDeadKey, 500, 24, t, 0); }},
      {u"setDensity", [] { return setDensity(kDeadKey, 10); }},
      {u"setOrientation", [] { return setOrientation(kDeadKey, 'T'); }},
      {u"setOffset", [] { return setOffset(kDeadKey, 0); }},
      {u"setCuttingPosition", [] { return setCuttingPosition(kDeadKey, 0); }},
      {u"setAutoCutter", [] { return setAutoCutter(kDeadKey, 1, 2); }},
      {u"setRewinder", [] { return setRewinder(kDeadKey, 1); }},
      {u"setupRFID", [] { return setupRFID(kDeadKey, 0, 1, 1, 10); }},
      {u"setEPCDStructure", [&] { return setEPCDataStructure(kDeadKey, 96, t); }},
      {u"setRFIDPosition", [] { return setRFIDPosition(kDeadKey, 0); }},
      {u"calibrateRFID", [] { return calibrateRFID(kDeadKey); }},
      {u"writeRFID", [&] { return writeRFID(kDeadKey, 0, 0, 1, t); }},
      {u"setRFIDPassword", [&] { return setRFIDPassword(kDeadKey, t, t, t, t); }},
      {u"lockRFID", [] { return lockRFID(kDeadKey); }},
      {u"getPrinterDPI", [] { return getPrinterDPI(kDeadKey); }},
      {u"getMaxWidth", [] { return getMaxWidth(kDeadKey); }},
  };
  for (const auto& c : ints)
    EXPECT_EQ(c.call(), TARN_RESULT_FAILURE)
        << std::string(c.bracket, c.bracket + std::char_traits<char16_t>::length(c.bracket));
  // Exports that return text have no result code to give, so they signal the failure with a null
  // pointer.
  EXPECT_EQ(getSupportedSpeeds(kDeadKey), nullptr);
  EXPECT_EQ(getStatisticsData(kDeadKey, 1), nullptr);
  EXPECT_EQ(getModelName(kDeadKey), nullptr);
  EXPECT_EQ(getFirmwareVersion(kDeadKey), nullptr);

  // Read once, after the last failing call; a call added below this line would not be in the text.
  const std::u16string log = fatal.text();
  std::vector<std::u16string> brackets;
  for (const auto& c : ints) brackets.push_back(c.bracket);
  for (const char16_t* b : {u"getSupportedSpeed", u"getStatisticsData", u"getModelName", u"getFirmwareVersion"})
    brackets.push_back(b);
  // 44 calls with an integer result plus the 4 that return text. A new export in the table needs
  // this number raised too.
  EXPECT_EQ(brackets.size(), 48u);
  for (const auto& b : brackets)
    EXPECT_NE(log.find(u"[" + b + u"] tARN object not created."), std::u16string::npos)
        << std::string(b.begin(), b.end());
  // The closing bracket is part of the search, so "[getSupportedSpeeds]" does not match the
  // expected "[getSupportedSpeed]". These checks pin the logged names against a well-meant
  // correction.
  for (const char16_t* plain : {u"[setLength]", u"[setEPCDataStructure]", u"[getSupportedSpeeds]"})
    EXPECT_EQ(log.find(plain), std::u16string::npos) << "the bracket keeps its short name";
}

TEST_F(LabelPrinterTest, OpenAsksTheModelOnceAndCapabilitiesComeFromTheCatalogue) {
  open();
  // The model query follows the open road in a frame for the printer's id.
  const auto frames = emu->payloads();
  // The frame count stands for "not found". If the presence frame is missing, presenceOn stays at
  // that count and the order check below fails as well, because query is known to be smaller.
  size_t presenceOn = frames.size(), query = frames.size();
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].id == 255 && frames[i].data == Bytes{0x01}) presenceOn = i;
    if (frames[i].id == 1 && frames[i].data == bytes("^PI0\r\n")) query = i;
  }
  ASSERT_LT(query, frames.size());
  EXPECT_GT(query, presenceOn);
  // Exactly one payload went to id 1, so the open sent the printer nothing but the model query.
  EXPECT_EQ(emu->payloads(1).size(), 1u);
  EXPECT_THAT(lines(), ElementsAre("^PI0"));

  const size_t before = emu->receivedCount();
  EXPECT_EQ(openServiceById(key, 1, 3000), 1);
  EXPECT_EQ(emu->receivedCount(), before) << "a second open sends nothing";

  EXPECT_EQ(getPrinterDPI(key), 203);
  EXPECT_EQ(getMaxWidth(key), 432);
  const char16_t* speeds = getSupportedSpeeds(key);
  ASSERT_NE(speeds, nullptr);
  EXPECT_EQ(std::u16string(speeds), u"3 2 1 0");
  // Asks again to show that a repeated call gives the same text. The results are copied into
  // strings at once, so the test does not depend on how long a returned pointer stays valid.
  EXPECT_EQ(std::u16string(getSupportedSpeeds(key)), u"3 2 1 0");

  // The texts come back exactly as the printer sent them.
  EXPECT_EQ(std::u16string(getModelName(key)), u"KAVELOR_LE202\r\n");
  EXPECT_EQ(std::u16string(getFirmwareVersion(key)), u"V1.00\r\n");
  ASSERT_EQ(printBuffer(key, 2), 0);
  const char16_t* statistics = getStatisticsData(key, 2);
  ASSERT_NE(statistics, nullptr);
  EXPECT_EQ(std::u16string(statistics), u"1,0,2\r\n");
  EXPECT_EQ(lines().back(), "^PI3,1,0");
}

// After an open the block's first id reads 0: a second openService must not
// run the open road again for that id, which finds no device and would close
// the working link.
TEST_F(LabelPrinterTest, ASecondOpenServiceAnswersAlreadyOpenAndKeepsTheLink) {
  open();
  // Drops the model query of the first open, so the count below and the later list of lines start
  // from zero.
  emu->clearRecords();
  EXPECT_EQ(openService(key), TARN_RESULT_ALREADY_OPEN);
  EXPECT_EQ(openService(key), TARN_RESULT_ALREADY_OPEN);
  EXPECT_EQ(emu->receivedCount(), 0u) << "a second open sends nothing";
  EXPECT_TRUE(isOpen(key));
  EXPECT_EQ(getDeviceId(key), 1);

  // Printing a whole label proves that the link still carries data, which isOpen alone would not
  // show.
  EXPECT_EQ(drawBlock(key, 0, 0, 40, 30, u"O", 2), 0);
  ASSERT_EQ(printBuffer(key, 1), 0);
  ASSERT_TRUE(waitLines(5));
  EXPECT_THAT(lines(), ElementsAre("SOT", "SL1261,0,G,0", "SM0,0", "BD0,0,40,30,O", "CUTn", "P1"));
  EXPECT_TRUE(emu->connected());
}

TEST_F(LabelPrinterTest, AModelTheCatalogueLacksHasNoCapabilities) {
  // Opening succeeds although the model is unknown; only the capability calls fail. They give the
  // same timeout code as for a printer that does not answer, so a caller cannot tell the two apart
  // by the result.
  open("KAVELOR_XX999");
  EXPECT_EQ(getPrinterDPI(key), TARN_RESULT_TIMEOUT);
  EXPECT_EQ(getMaxWidth(key), TARN_RESULT_TIMEOUT);
  EXPECT_EQ(getSupportedSpeeds(key), nullptr);
}

TEST_F(LabelPrinterTest, StatusFollowsThePriorityOrderAndReachesTheCallback) {
  open();
  ASSERT_EQ(setStatusUpdateEvent(key, StatusLog::onStatus), 0);
  struct Case {
    uint8_t b0, b1;
    int32_t code;
  };
  // Bit 0x40 of the first byte wins over 0x80, so 0xC0 gives 2. Bit 0x80 wins over the whole
  // second byte, so 0x80 with 0xFF gives 1. Bit 0x20 of the second byte alone gives 256, and the
  // low bits in the last case count as no fault.
  const Case cases[] = {{0x40, 0x00, 2}, {0xC0, 0x00, 2}, {0x80, 0xFF, 1}, {0x00, 0x20, 256}, {0x03, 0x1F, 0}};
  for (const auto& c : cases) {
    emu->setLabelStatus(c.b0, c.b1);
    EXPECT_EQ(checkPrinterStatus(key), c.code);
    // Exactly one code per query is expected, so take() also has to empty the log between rounds.
    EXPECT_THAT(StatusLog::get().take(), ElementsAre(c.code));
  }

  // One status byte instead of two is a failure, not a status, and the callback must not hear of
  // it.
  emu->answerRaw(1, bytes("^cp"), Bytes{0x40});
  EXPECT_EQ(checkPrinterStatus(key), TARN_RESULT_FAILURE);
  EXPECT_TRUE(StatusLog::get().take().empty());

  emu->setSilent(true);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(checkPrinterStatus(key), TARN_RESULT_TIMEOUT);
  // Only the lower bound is checked: the call must really wait for an answer before it gives up.
  // The steady clock keeps changes of the system time out of the measurement.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
  EXPECT_TRUE(StatusLog::get().take().empty());
  // The open had already learned the model, yet both calls fail now, so they depend on a fresh
  // answer from the printer.
  EXPECT_EQ(getModelName(key), nullptr);
  EXPECT_EQ(getPrinterDPI(key), TARN_RESULT_TIMEOUT);
}

TEST_F(LabelPrinterTest, ALabelReachesThePrinterAsItsCommandLines) {
  open();
  emu->clearRecords();
  EXPECT_EQ(setLength(key, 500, 24, u"G", 0), 0);
  EXPECT_EQ(setSpeed(key, 3), 0);
  EXPECT_EQ(drawTextDeviceFont(key, u"Tarn", 10, 20, '3', 1, 1, 0, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(drawBarcodeQRCode(key, u"https://example.com", 40, 60, 5, 2, 1, 0), 0);
  EXPECT_EQ(drawBlock(key, 0, 0, 400, 300, u"S", 3), 0);
  // The type letter is case sensitive: "s" is refused where "S" was taken, and the refused block
  // leaves no line in the label below.
  EXPECT_EQ(drawBlock(key, 0, 0, 400, 300, u"s", 3), TARN_RESULT_INVALID_ARGUMENT);
  EXPECT_EQ(printBuffer(key, 1), 0);
  ASSERT_TRUE(waitLines(10));
  // The length appears twice: once in the opening lines, where it replaces the default
  // SL1261,0,G,0, and once where setLength was called. Coordinates follow the command name
  // directly, so B240,60 is B2 at x 40, y 60, and T10,20 is T at x 10, y 20.
  EXPECT_THAT(lines(),
              ElementsAre("SOT", "SL500,24,G,0", "SM0,0", "SL500,24,G,0", "SS3", "T10,20,3,1,1,0,0,N,N,F,'Tarn'",
                          "B240,60,Q,2,1,5,0,'https://example.com'", "BD0,0,400,300,S,3", "CUTn", "P1"));
}

TEST_F(LabelPrinterTest, PrintingOnAClosedControllerFailsAndStillEmptiesTheLabel) {
  open();
  ASSERT_EQ(closeService(key, 0), 0);
  // Selects the same emulator again under a new key but does not open it, which gives a controller
  // that can build a label and cannot send it.
  key = selectInterface(2, emu->address16().c_str());
  ASSERT_GT(key, 0);
  // Succeeds without a connection because it only adds to the label; the failing print is what has
  // to discard it.
  EXPECT_EQ(setSpeed(key, 5), 0);
  EXPECT_EQ(printBuffer(key, 1), TARN_RESULT_FAILURE);
  ASSERT_EQ(openService(key), 0);
  emu->clearRecords();
  EXPECT_EQ(printBuffer(key, 1), 0);
  ASSERT_TRUE(waitLines(5));
  // No SS5 between SM0,0 and CUTn: the speed set before the failed print was dropped and does not
  // leak into the next label.
  EXPECT_THAT(lines(), ElementsAre("SOT", "SL1261,0,G,0", "SM0,0", "CUTn", "P1"));
}

TEST_F(LabelPrinterTest, RawDataBypassesTheLabelAndFilesTakeTheirRoute) {
  open();
  emu->clearRecords();
  // Left waiting in the label on purpose. It must not go out with the raw data or the files, and
  // shows up as SS2 only after the final printBuffer.
  ASSERT_EQ(setSpeed(key, 2), 0);
  const Bytes raw = bytes("SD7\r\n");
  EXPECT_EQ(printRawData(key, raw.data(), int32_t(raw.size())), 0);
  EXPECT_EQ(printRawData(key, raw.data(), -1), TARN_RESULT_INVALID_ARGUMENT);
  ASSERT_TRUE(waitLines(1));
  EXPECT_THAT(lines(), ElementsAre("SD7"));

  // A firmware file, whatever the case of its extension, goes to the
  // firmware download (raw, so the printer does not read it as a label line).
  const fs::path dir = fs::temp_directory_path() / ("lp-files-" + std::to_string(::getpid()));
  // The process id in the directory name keeps test runs at the same time from sharing files.
  fs::create_directories(dir);
  // Both files hold the same text, so the route alone decides what the emulator lists. The second
  // name has .fls in the middle, which must not count as the extension.
  for (const char* name : {"x.FLS", "x.fls.bak"}) {
    std::ofstream(dir / name, std::ios::binary) << "SW800\r\n";
  }
  EXPECT_EQ(sendFile(key, (dir / "x.FLS").u16string().c_str()), 0);
  EXPECT_EQ(sendFile(key, (dir / "x.fls.bak").u16string().c_str()), 0);
  // A missing file is reported as a file error and adds no line to the list checked at the end.
  EXPECT_EQ(sendFile(key, (dir / "missing.fls.bak").u16string().c_str()), TARN_RESULT_FILE_ERROR);
  fs::remove_all(dir);

  // With 0 copies the label is still sent but ends at CUTn, without a P line.
  ASSERT_EQ(printBuffer(key, 0), 0);
  // The download asked the printer for its model first.
  ASSERT_TRUE(waitLines(8));
  // SW800 appears once although two files held it: the line comes from x.fls.bak, sent as plain
  // data, while x.FLS went through the download and left only its ^PI0 query here.
  EXPECT_THAT(lines(), ElementsAre("SD7", "^PI0", "SW800", "SOT", "SL1261,0,G,0", "SM0,0", "SS2", "CUTn"));
}

}  // namespace
}  // namespace lptest
