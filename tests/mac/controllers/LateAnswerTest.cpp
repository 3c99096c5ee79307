// A printer that answers slowly, one byte at a time: a query that gives up
// leaves nothing behind, so the next query gets its own answer, never the
// late one or its tail. The model names end in a tail that, read as the next
// query's answer, would pass for one ("_2.07" a counter, "7" a block).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "LabelPrinterFixture.h"
#include "PortReads.h"
#include "PrinterLoopback.h"

namespace tarn::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// One byte every 40 ms of real time. A query meant to give up waits on a
// clock twice as fast, so its 1-second wait ends after 0.5 s while the model
// name takes well over a second to drip in; every other query waits at real
// time, many times longer than its answer takes.
constexpr auto kDrip = 40ms;
constexpr int64_t kClockSpeed = 2;
const std::string kReceiptModel = "KAVELOR_RP83V_SLOWANSWER2_2.07";
const std::string kBufferModel = "KAVELOR_MR21SLOWANSWER2_2.07";

bool carries(const std::vector<DataEvents::Event>& events, const std::string& text) {
  return std::any_of(events.begin(), events.end(), [&](const DataEvents::Event& e) {
    return std::search(e.bytes.begin(), e.bytes.end(), text.begin(), text.end()) != e.bytes.end();
  });
}

class ReceiptLateAnswers : public PrinterLoopback {
 protected:
  void openSlow(const std::string& model) {
    start(model);
    ASSERT_EQ(open(), TARN_SUCCESS);
    settleOpen(false);
    emu_->setReplyDrip(kDrip);
    speed_->setSpeed(1);
  }
  // The model-name query gives up while its answer is dripping in. The next
  // query waits for the rest within its own wait; before a query whose wait
  // is fixed (2 s) the test lets the rest arrive first, as a busy machine
  // may drip it longer than that.
  void modelNameTimesOut(bool letItArrive = false) {
    std::string name;
    {
      const ClockSpeed fast(*speed_, kClockSpeed);
      ASSERT_EQ(printer_->getModelName([&](const std::string& n) { name = n; }, 1), TARN_FAIL);
    }
    EXPECT_EQ(name, "");
    if (!letItArrive) return;
    ASSERT_TRUE(eventually(
        [&] {
          const Bytes queue = printer_->dataQueue();
          return !queue.empty() && queue.back() == 0x00;
        },
        std::chrono::seconds(60)));
  }
};

TEST_F(ReceiptLateAnswers, NextQueryGetsItsOwnAnswer) {
  openSlow(kReceiptModel);
  DataEvents events;

  modelNameTimesOut();
  std::string firmware;
  EXPECT_EQ(printer_->getFirmwareVersion([&](const std::string& v) { firmware = v; }, 10), TARN_SUCCESS);
  EXPECT_EQ(firmware, "V1.00");

  modelNameTimesOut(true);
  emu_->setReceiptStatistic(2, "12.3");
  EXPECT_EQ(printer_->getStatisticsData(2), "12.3");

  modelNameTimesOut();
  int64_t level = -1;
  emu_->setReceiptBattery('2');
  EXPECT_EQ(printer_->checkBattStatus([&](int64_t l) { level = l; }), TARN_SUCCESS);
  EXPECT_EQ(level, 32);

  // With room for the answer, the model-name query gets it whole.
  modelNameTimesOut();
  std::string name;
  EXPECT_EQ(printer_->getModelName([&](const std::string& n) { name = n; }, 10), TARN_SUCCESS);
  EXPECT_EQ(name, kReceiptModel);

  // Nothing of the answers the queries took reached the application, and its
  // own data reach it again once the queries are done.
  EXPECT_FALSE(carries(events.events(), "V1.00"));
  EXPECT_FALSE(carries(events.events(), "12.3"));
  emu_->setReplyDrip(0ms);
  emu_->pushData(0, Bytes{'x', 'y'});
  EXPECT_TRUE(eventually([&] { return carries(events.events(), "xy"); }));
}

TEST_F(ReceiptLateAnswers, RealtimeStatusIsReadFromTheStatusBytes) {
  openSlow(kReceiptModel);
  modelNameTimesOut();
  EXPECT_EQ(printer_->checkRealtimePrinterStatus(10), TARN_SUCCESS);
  // Its answer came after the printer read both requests, and says the
  // printer is fine: it is as open as before.
  EXPECT_EQ(commandCount("DLE EOT"), 2u);
  EXPECT_EQ(printer_->lastPrinterStatus() & 0xFF, 0);
  EXPECT_TRUE(printer_->isOpen());

  // Bytes that are no status bytes are no answer.
  emu_->setReplyDrip(0ms);
  emu_->answerRaw(0, {0x10, 0x04, 0x02, 0x10, 0x04, 0x04}, {'A', 'B'});
  EXPECT_EQ(printer_->checkRealtimePrinterStatus(1), TARN_FAIL_TIMEOUT);
}

TEST_F(ReceiptLateAnswers, PrintBufferBlocksAreTheirRequests) {
  openSlow(kBufferModel);
  modelNameTimesOut(true);
  emu_->setReceiptPrintBuffer(1024);
  int64_t size = 0;
  EXPECT_EQ(printer_->getPrintBufferSize([&](int64_t s) { size = s; }), TARN_SUCCESS);
  EXPECT_EQ(size, 1024);
  // The answer to the fetch request (GS I 'B') comes behind the block.
  ASSERT_TRUE(eventually([&] {
    const Bytes queue = printer_->dataQueue();
    return !queue.empty() && queue.back() == 0x00;
  }));

  modelNameTimesOut(true);
  int64_t cleared = 0;
  EXPECT_EQ(printer_->clearPrintBuffer([&](int64_t v) { cleared = v; }), TARN_SUCCESS);
  EXPECT_EQ(cleared, '1');
}

// A query whose answer never comes costs the next query its wait for it,
// no more: the printer that stays silent owes nothing.
TEST_F(ReceiptLateAnswers, AnAnswerThatNeverComesIsForgotten) {
  openSlow(kReceiptModel);
  emu_->setReplyDrip(0ms);
  emu_->setSilent(true);
  EXPECT_EQ(printer_->getFirmwareVersion(nullptr, 1), TARN_FAIL);
  emu_->setSilent(false);
  std::string name;
  EXPECT_EQ(printer_->getModelName([&](const std::string& n) { name = n; }, 1), TARN_SUCCESS);
  EXPECT_EQ(name, kReceiptModel);
  std::string firmware;
  EXPECT_EQ(printer_->getFirmwareVersion([&](const std::string& v) { firmware = v; }, 1), TARN_SUCCESS);
  EXPECT_EQ(firmware, "V1.00");
}

class LabelLateAnswers : public LabelLoopback<TarnControllerLabelPrinter> {
 protected:
  static constexpr const char* kModel = "KAVELOR_LE202SLOWANSWERR";
  void openSlow() {
    open(kModel, false);
    emulator_->setReplyDrip(kDrip);
  }
  // As the receipt printer's: the line's rest arrives first where asked.
  void modelNameTimesOut(bool letItArrive = false) {
    std::string name;
    {
      const ClockSpeed fast(*speed_, kClockSpeed);
      ASSERT_EQ(printer_.getModelName([&](const std::string& n) { name = n; }, 1), TARN_FAIL);
    }
    EXPECT_EQ(name, "");
    if (!letItArrive) return;
    ASSERT_TRUE(eventually(
        [&] {
          const Bytes queue = printer_.dataQueue();
          return !queue.empty() && queue.back() == 0x0A;
        },
        std::chrono::seconds(60)));
  }
};

TEST_F(LabelLateAnswers, NextQueryGetsItsOwnAnswer) {
  openSlow();
  DataEvents events;

  modelNameTimesOut();
  std::string firmware;
  EXPECT_EQ(printer_.getFirmwareVersion([&](const std::string& v) { firmware = v; }, 10), TARN_SUCCESS);
  EXPECT_EQ(firmware, "V1.00");

  modelNameTimesOut(true);
  const std::string statistics = printer_.getStatisticsData(5);
  EXPECT_EQ(statistics.rfind("2,1,", 0), 0u) << statistics;

  modelNameTimesOut();
  emulator_->answerRaw(0, bytesOf("^PI4,1"), bytesOf("INFO1\r\n"));
  std::string info;
  EXPECT_EQ(printer_.getPrinterInforation(
                1, [&](const std::string& t) { info = t; }, 10),
            TARN_SUCCESS);
  EXPECT_EQ(info, "INFO1");

  modelNameTimesOut(true);
  emulator_->setLabelStatus(0x80, 0x00);
  int64_t status = -1;
  EXPECT_EQ(printer_.checkPrinterStatus([&](int64_t s) { status = s; }), TARN_SUCCESS);
  EXPECT_EQ(status, 1);

  EXPECT_FALSE(carries(events.events(), "V1.00"));
  EXPECT_FALSE(carries(events.events(), "INFO1"));
}

// The status query that gives up owes two bytes: they are not the next
// query's line.
TEST_F(LabelLateAnswers, StatusBytesThatComeLateAreDropped) {
  openSlow();
  emulator_->setLabelStatus(0x41, 0x42);  // 'A' 'B'
  emulator_->setReplyDelay(1500ms);
  const PortReads reads(*printer_.devCommPort());
  int64_t status = -1;
  {
    const ClockSpeed fast(*speed_, kClockSpeed);
    EXPECT_EQ(printer_.checkPrinterStatus([&](int64_t s) { status = s; }), TARN_SUCCESS);
  }
  EXPECT_EQ(status, 0);  // no answer: the kept status
  emulator_->setReplyDelay(0ms);
  // A printer sends its status in one piece, the emulator drips it: its
  // last byte and the next query's line in one read would be one line.
  ASSERT_TRUE(reads.handedOn("AB"));
  std::string firmware;
  EXPECT_EQ(printer_.getFirmwareVersion([&](const std::string& v) { firmware = v; }, 10), TARN_SUCCESS);
  EXPECT_EQ(firmware, "V1.00");
}

}  // namespace
}  // namespace tarn::test
