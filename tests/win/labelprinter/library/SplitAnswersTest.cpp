// Answers that reach the library in pieces, in other shapes or late: each
// query takes its own answer whole (a line up to CR LF, the status's two
// bytes, what came before the printer fell quiet), and nothing of one answer
// becomes another query's.
#include <gmock/gmock.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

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

// Answers the printer gives in other shapes than a CR LF line: each is the
// bytes the printer sent, taken once the printer falls quiet (a line at its
// CR), never null once bytes came.
TEST(LabelPrinterAnswerShapes, EveryAnswerIsWhatThePrinterSent) {
  struct Case {
    const char* name;
    Bytes answer;
  };
  const Case cases[] = {
      {"no line end", bytes("V1.23 build 7")},
      {"CR alone", bytes("V1.23\r")},
      {"trailing blanks, no line end", bytes("KAVELOR_LE202   ")},
      {"LF alone", bytes("V1.23\n")},
      {"long answer without line end", Bytes(3000, 'S')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedLabelPrinter printer;
    printer.script("^PI0", {ScriptedLabelPrinter::whole(kModel)});
    printer.script("^PI2", {ScriptedLabelPrinter::whole(c.answer)});
    printer.script("^PI3,0,1", {ScriptedLabelPrinter::whole(c.answer)});
    const int32_t key = openBypass(kNetwork, printer.address());
    EXPECT_EQ(text(getFirmwareVersion(key)), u16(c.answer));
    EXPECT_EQ(text(getStatisticsData(key, 1)), u16(c.answer));
    EXPECT_EQ(text(getModelName(key)), u16(kModel)) << "the next query has its own answer";
    EXPECT_EQ(closeService(key, 0), 0);
  }
}

TEST(LabelPrinterAnswerShapes, AOneByteStatusIsReadZeroAndCostsTheNextQueryNothing) {
  ScriptedLabelPrinter printer;
  printer.script("^PI0", {ScriptedLabelPrinter::whole(kModel)});
  printer.script("^cp", {ScriptedLabelPrinter::whole({0x20})});
  const int32_t key = openBypass(kNetwork, printer.address());
  ASSERT_EQ(setStatusUpdateEvent(key, StatusLog::onStatus), 0);
  StatusLog::get().take();
  EXPECT_EQ(checkPrinterStatus(key), TARN_RESULT_FAILURE);
  EXPECT_TRUE(StatusLog::get().take().empty());
  EXPECT_EQ(text(getModelName(key)), u16(kModel));
  EXPECT_EQ(setStatusUpdateEvent(key, nullptr), 0);
  EXPECT_EQ(closeService(key, 0), 0);
}

// The printer answers in order but some answers come after the query gave
// up, and one never comes: the late ones are no later query's answer, and
// the lost one does not cost the next query its own.
TEST(LabelPrinterLateAnswers, NoQueryTakesAnotherQuerysAnswer) {
  const Answer late = {{ScriptedLabelPrinter::kOnRelease, kModel}};
  ScriptedLabelPrinter printer;
  printer.script("^PI0", {ScriptedLabelPrinter::whole(kModel), late, ScriptedLabelPrinter::whole(kModel)});
  printer.script("^PI2", {ScriptedLabelPrinter::whole(kFirmware)});
  printer.script("^cp",
                 {{{ScriptedLabelPrinter::kOnRelease, {0x00, 0x00}}}, ScriptedLabelPrinter::whole({0x20, 0x00})});
  printer.script("^PI3,0,1", {});
  const int32_t key = openBypass(kNetwork, printer.address());
  ASSERT_EQ(setStatusUpdateEvent(key, StatusLog::onStatus), 0);
  StatusLog::get().take();

  EXPECT_EQ(text(getModelName(key)), u"(null)") << "nothing came within the wait";
  printer.release();
  EXPECT_EQ(text(getFirmwareVersion(key)), u16(kFirmware)) << "the late model name is the model query's";

  EXPECT_EQ(checkPrinterStatus(key), TARN_RESULT_TIMEOUT);
  EXPECT_TRUE(StatusLog::get().take().empty());
  printer.release();
  EXPECT_EQ(checkPrinterStatus(key), 4) << "the late status is the first status query's";
  EXPECT_THAT(StatusLog::get().take(), ElementsAre(4));

  EXPECT_EQ(getStatisticsData(key, 1), nullptr) << "never answered";
  EXPECT_EQ(text(getModelName(key)), u16(kModel));

  EXPECT_EQ(setStatusUpdateEvent(key, nullptr), 0);
  EXPECT_EQ(closeService(key, 0), 0);
}

// A long answer still coming when its query's wait ends: the query has what
// came, and the rest is no later query's.
TEST(LabelPrinterLateAnswers, TheRestOfAnAnswerCutByTheTimeOutIsNoLaterAnswer) {
  const std::string longLine(5000, 'L');
  Answer drip;
  for (size_t at = 0; at < longLine.size(); at += 100)
    drip.push_back({std::chrono::milliseconds(50), bytes(longLine.substr(at, 100))});
  drip.push_back({std::chrono::milliseconds(50), bytes("\r\n")});
  ScriptedLabelPrinter printer;
  printer.script("^PI0", {ScriptedLabelPrinter::whole(kModel), ScriptedLabelPrinter::whole(kModel)});
  printer.script("^PI3,0,1", {drip});
  const int32_t key = openBypass(kNetwork, printer.address());
  const std::u16string part = text(getStatisticsData(key, 1));
  EXPECT_FALSE(part.empty());
  EXPECT_LT(part.size(), longLine.size());
  EXPECT_EQ(part, u16(longLine.substr(0, part.size())));
  // The next query drops the rest while it comes; a rest longer than that
  // query's own wait leaves it unsent (null), never with the rest.
  const std::u16string next = text(getModelName(key));
  EXPECT_TRUE(next == u16(kModel) || next == u"(null)") << std::string(next.begin(), next.end());
  EXPECT_EQ(text(getModelName(key)), u16(kModel));
  EXPECT_EQ(closeService(key, 0), 0);
}

// The printer drops the link inside its model line: what came ("KL-LAB",
// no line end) is no answer, the query fails.
TEST(LabelPrinterLinkEnd, ALineTheLinkCutIsNoAnswer) {
  ScriptedLabelPrinter printer;
  const Answer dropped = {{0ms, bytes("KL-LAB")}, {ScriptedLabelPrinter::kHangUp, {}}};
  printer.script("^PI0", {ScriptedLabelPrinter::whole(kModel), dropped, ScriptedLabelPrinter::whole(kModel)});
  const int32_t key = openBypass(kNetwork, printer.address());
  EXPECT_EQ(text(getModelName(key)), u"(null)");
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

// What the data callback heard, as texts.
struct HeardData {
  static HeardData& get() {
    static HeardData heard;
    return heard;
  }
  static void onData(const char16_t* text) {
    auto& heard = get();
    {
      std::lock_guard lock(heard.mutex);
      heard.texts.emplace_back(text);
    }
    heard.changed.notify_all();
  }
  // Waits (the limit only ends a failing test) until `last` was heard; all
  // of it, in order.
  std::vector<std::u16string> until(const std::u16string& last) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 10s, [&] { return !texts.empty() && texts.back() == last; });
    return std::exchange(texts, {});
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::u16string> texts;
};

// The printer's own data, sent when the test asks (a raw line "OWN n")
// behind whatever it answered before.
void scriptOwnData(ScriptedLabelPrinter& printer, int n) {
  const std::string line = "OWN" + std::to_string(n);
  printer.script(line, {ScriptedLabelPrinter::whole(bytes("scan" + std::to_string(n) + '\0'))});
}
std::u16string askOwnData(int32_t key, int n) {
  const std::string line = "OWN" + std::to_string(n) + "\r\n";
  EXPECT_EQ(printRawData(key, reinterpret_cast<const uint8_t*>(line.data()), int32_t(line.size())), 0);
  return u"scan" + u16(std::to_string(n));
}

// The answers the queries take are theirs alone: the data callback hears the
// printer's own data, whole, in order and once, and no answer, on time, cut in
// two, or late and dropped by the next query.
TEST(LabelPrinterDataCallback, HearsThePrintersOwnDataAndNoAnswer) {
  const Answer late = {{ScriptedLabelPrinter::kOnRelease, kModel}};
  ScriptedLabelPrinter printer;
  printer.script("^PI0", {ScriptedLabelPrinter::whole(kModel), ScriptedLabelPrinter::whole(kModel), late});
  printer.script("^PI2", {ScriptedLabelPrinter::cut(kFirmware, kGap)});
  printer.script("^cp", {ScriptedLabelPrinter::whole({0x00, 0x00})});
  for (int n = 1; n <= 3; ++n) scriptOwnData(printer, n);
  const int32_t key = openBypass(kNetwork, printer.address());
  ASSERT_EQ(setDataEvent(key, &HeardData::onData), 0);
  HeardData::get().texts.clear();

  EXPECT_EQ(text(getModelName(key)), u16(kModel));
  EXPECT_EQ(text(getFirmwareVersion(key)), u16(kFirmware));
  EXPECT_EQ(checkPrinterStatus(key), 0);
  const auto own1 = askOwnData(key, 1);
  EXPECT_THAT(HeardData::get().until(own1), ElementsAre(own1));

  EXPECT_EQ(text(getModelName(key)), u"(null)") << "nothing came within the wait";
  printer.release();
  EXPECT_EQ(text(getFirmwareVersion(key)), u16(kFirmware));
  const auto own2 = askOwnData(key, 2);
  EXPECT_THAT(HeardData::get().until(own2), ElementsAre(own2));

  EXPECT_EQ(setDataEvent(key, nullptr), 0);
  EXPECT_EQ(closeService(key, 0), 0);
}

// A late answer that comes while no query runs is dropped as owed all the
// same: the data callback hears the printer's data behind it, not it.
TEST(LabelPrinterDataCallback, ALateAnswerWithNoQueryBehindItIsDropped) {
  ScriptedLabelPrinter printer;
  printer.script("^PI0", {ScriptedLabelPrinter::whole(kModel), {{ScriptedLabelPrinter::kOnRelease, kModel}}});
  scriptOwnData(printer, 1);
  const int32_t key = openBypass(kNetwork, printer.address());
  ASSERT_EQ(setDataEvent(key, &HeardData::onData), 0);
  HeardData::get().texts.clear();
  EXPECT_EQ(text(getModelName(key)), u"(null)");
  printer.release();
  const auto own1 = askOwnData(key, 1);
  EXPECT_THAT(HeardData::get().until(own1), ElementsAre(own1));
  EXPECT_EQ(setDataEvent(key, nullptr), 0);
  EXPECT_EQ(closeService(key, 0), 0);
}

}  // namespace
}  // namespace lptest
