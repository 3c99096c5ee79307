// Answers that reach the library in pieces or late: each query takes its own
// answer whole (a line up to CR LF, the status's two bytes), and nothing of
// one answer becomes another query's.
#include <gmock/gmock.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "LabelPrinterFixture.h"
#include "ScriptedLabelPrinter.h"
#include "tarn/emulator/PtyLink.h"

namespace lptest {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using Answer = ScriptedLabelPrinter::Answer;

constexpr int32_t kNetwork = 2;
constexpr int32_t kSerial = 32;
// Far inside the queries' 1500 ms wait.
constexpr auto kGap = 60ms;

const Bytes kModel = bytes("LP-MODEL-420X\r\n");
const Bytes kFirmware = bytes("V9.87\r\n");

std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }
std::u16string u16(const Bytes& b) { return std::u16string(b.begin(), b.end()); }

std::u16string text(const char16_t* t) { return t != nullptr ? std::u16string(t) : u"(null)"; }

// Opens a bare label printer at `address`.
int32_t openBypass(int32_t interfaceType, const std::u16string& address) {
  const int32_t key = selectInterface(interfaceType, address.c_str());
  EXPECT_GT(key, 0);
  EXPECT_EQ(selectCommandMode(key, TARN_COMMAND_MODE_BYPASS), 0);
  EXPECT_EQ(openService(key), 0);
  return key;
}

// Two rounds of model, firmware and status: every answer whole, the status
// 00 00 reaching the callback once as 0.
void expectWholeAnswers(int32_t key, const std::u16string& model, const std::u16string& firmware) {
  ASSERT_EQ(setStatusUpdateEvent(key, StatusLog::onStatus), 0);
  StatusLog::get().take();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_EQ(text(getModelName(key)), model);
    EXPECT_EQ(text(getFirmwareVersion(key)), firmware);
    EXPECT_EQ(checkPrinterStatus(key), 0);
    EXPECT_THAT(StatusLog::get().take(), ElementsAre(0));
  }
  EXPECT_EQ(setStatusUpdateEvent(key, nullptr), 0);
}

TEST(LabelPrinterSplitAnswers, NetworkPrinterSendingEachAnswerInTwoSegments) {
  ScriptedLabelPrinter printer;
  printer.script("^PI0", {ScriptedLabelPrinter::cut(kModel, kGap)});
  printer.script("^PI2", {ScriptedLabelPrinter::cut(kFirmware, kGap)});
  printer.script("^cp", {ScriptedLabelPrinter::cut({0x00, 0x00}, kGap)});
  const int32_t key = openBypass(kNetwork, printer.address());
  expectWholeAnswers(key, u16(kModel), u16(kFirmware));
  EXPECT_EQ(closeService(key, 0), 0);
}

TEST_F(LabelPrinterTest, BehindTheHubEachAnswerInTwoFrames) {
  open();
  emu->setLabelReplyCut(kGap);
  expectWholeAnswers(key, u"KAVELOR_LE202\r\n", u"V1.00\r\n");
}

TEST(LabelPrinterSplitAnswers, SerialPrinterSendingOneByteEveryFewMilliseconds) {
  tarn::emu::Options options;
  options.hubMode = false;
  options.labelPrinter = true;
  tarn::emu::Emulator printer(options);
  printer.start();
  const tarn::emu::PtyLink line(printer);
  printer.setReplyDrip(7ms);
  const int32_t key = openBypass(kSerial, u16(line.devicePath()));
  expectWholeAnswers(key, u"KAVELOR_LE202\r\n", u"V1.00\r\n");
  EXPECT_EQ(closeService(key, 0), 0);
}

// The printer answers in order but some answers come after the query gave
// up, and one never comes: the late ones are no later query's answer, and
// the lost one does not cost the next query its own.
TEST(LabelPrinterLateAnswers, NoQueryTakesAnotherQuerysAnswer) {
  // Sent well after the 1500 ms the query waits, and well before the next
  // query, which starts then, gives up on it (silent for half its wait): the
  // printer reads the next request only once it has sent this.
  constexpr auto kLate = 1850ms;
  ScriptedLabelPrinter printer;
  printer.script("^PI0", {ScriptedLabelPrinter::whole(kModel),
                          {{0ms, bytes("LP-MO")}, {kLate, bytes("DEL-420X\r\n")}},
                          ScriptedLabelPrinter::whole(kModel)});
  printer.script("^PI2", {ScriptedLabelPrinter::whole(kFirmware)});
  printer.script("^cp", {{{0ms, {0x00}}, {kLate, {0x00}}}, ScriptedLabelPrinter::whole({0x20, 0x00})});
  printer.script("^PI3,0,1", {});
  const int32_t key = openBypass(kNetwork, printer.address());
  ASSERT_EQ(setStatusUpdateEvent(key, StatusLog::onStatus), 0);
  StatusLog::get().take();

  EXPECT_EQ(text(getModelName(key)), u"(null)") << "half a line is no answer";
  EXPECT_EQ(text(getFirmwareVersion(key)), u16(kFirmware));

  EXPECT_EQ(checkPrinterStatus(key), TARN_RESULT_FAILURE) << "one status byte of two";
  EXPECT_TRUE(StatusLog::get().take().empty());
  EXPECT_EQ(checkPrinterStatus(key), 4);
  EXPECT_THAT(StatusLog::get().take(), ElementsAre(4));

  EXPECT_EQ(getStatisticsData(key, 1), nullptr);
  EXPECT_EQ(text(getModelName(key)), u16(kModel));

  EXPECT_EQ(setStatusUpdateEvent(key, nullptr), 0);
  EXPECT_EQ(closeService(key, 0), 0);
}

TEST(LabelPrinterLateAnswers, AnOverlongLineIsCutAndItsRestIsNoLaterAnswer) {
  const std::string longLine(10000, 'A');
  ScriptedLabelPrinter printer;
  printer.script("^PI0", {ScriptedLabelPrinter::whole(kModel), ScriptedLabelPrinter::whole(bytes(longLine + "\r\n"))});
  printer.script("^PI2", {ScriptedLabelPrinter::whole(kFirmware)});
  const int32_t key = openBypass(kNetwork, printer.address());
  EXPECT_EQ(text(getModelName(key)), u16(longLine.substr(0, 4096)));
  EXPECT_EQ(text(getFirmwareVersion(key)), u16(kFirmware));
  EXPECT_EQ(closeService(key, 0), 0);
}

}  // namespace
}  // namespace lptest
