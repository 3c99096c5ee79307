// The receipt printer controller end to end: a real network port on loopback
// against the emulated receipt printer, bare and behind the hub.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <thread>

#include "ControllerTestSupport.h"
#include "PrinterLoopback.h"

namespace tarn {
namespace {

using test::eventually;
using Bytes = std::vector<uint8_t>;

using test::Events;
using test::PagePrinter;
using test::PrinterLoopback;

INSTANTIATE_TEST_SUITE_P(Routes, PrinterLoopback, ::testing::ValuesIn(test::kPrinterRoutes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(PrinterLoopback, OpenIdentifiesTheModelAndRerunsWhenOpenAlready) {
  startRoute();
  ASSERT_EQ(open(), TARN_SUCCESS);
  EXPECT_TRUE(printer_->isOpen());
  EXPECT_EQ(printer_->getModelName(), "KAVELOR_RP82");
  EXPECT_EQ(printer_->getDeviceId(), GetParam().hub ? 10 : -1);
  EXPECT_EQ(printer_->lastPrinterStatus() & 0xFF, 0);
  // Open again: the whole road once more, never 1.
  EXPECT_EQ(open(), TARN_SUCCESS);
  EXPECT_TRUE(emu_->waitFor([&] { return commandCount("ESC @") == 2; }));
  EXPECT_TRUE(printer_->isOpen());
}

// The open-completed handling of the first open runs before the hub has
// listed the printer: automatic status back goes to the printer's own id,
// never in a frame for 255, which reaches every device on the hub.
TEST_P(PrinterLoopback, FirstOpenSwitchesStatusBackOnForThePrinterOnly) {
  startRoute();
  ASSERT_EQ(open(), TARN_SUCCESS);
  ASSERT_TRUE(emu_->waitFor([&] { return printer_->reopens() >= 1 && commandCount("GS a") >= 1; }));
  for (const auto& p : emu_->payloads(255)) EXPECT_EQ(p.data, Bytes{0x01});
}

TEST_P(PrinterLoopback, OpenWithBlockRefusesAnOpenCover) {
  startRoute();
  emu_->setReceiptCover(true);
  int64_t result = -1, status = -1;
  const test::RealTime real(*speed_);
  EXPECT_EQ(printer_->openServiceWithBlock(-1, 10,
                                           [&](int64_t r, int64_t s) {
                                             result = r;
                                             status = s;
                                           }),
            TARN_FAIL);
  EXPECT_EQ(result, TARN_FAIL);
  EXPECT_TRUE(status & TARN_STATUS_PRINTER_COVEROPEN);
  EXPECT_FALSE(status & TARN_STATUS_PRINTER_OFFLINE);
  EXPECT_FALSE(printer_->deviceOpen());
}

TEST_P(PrinterLoopback, OpenWithoutBlockTakesAnOpenCoverIntoTheStatusWord) {
  startRoute();
  emu_->setReceiptCover(true);
  ASSERT_EQ(open(), TARN_SUCCESS);
  EXPECT_TRUE(eventually([&] { return (printer_->lastPrinterStatus() & TARN_STATUS_PRINTER_COVEROPEN) != 0; }));
}

TEST_P(PrinterLoopback, SilentPrinterTimesOut) {
  startRoute();
  emu_->setSilent(true);
  int64_t status = 0;
  const int64_t result = printer_->openServiceWithBlock(-1, 1, [&](int64_t, int64_t s) { status = s; });
  // Behind the hub a silent hub lists no id; directly the realtime check gets nothing.
  if (GetParam().hub) {
    EXPECT_NE(result, TARN_SUCCESS);
  } else {
    EXPECT_EQ(result, TARN_FAIL_TIMEOUT);
  }
  EXPECT_EQ(status, -1);
  EXPECT_FALSE(printer_->isOpen());
}

TEST_P(PrinterLoopback, ModelOutsideTheFamiliesIsRefused) {
  startRoute("KAVELOR_CD40");
  EXPECT_EQ(open(), TARN_FAIL);
  EXPECT_FALSE(printer_->deviceOpen());
}

TEST_P(PrinterLoopback, CloseWithoutWaitSendsNothing) {
  startRoute();
  ASSERT_EQ(open(), TARN_SUCCESS);
  ASSERT_TRUE(emu_->waitFor([&] { return commandCount("GS a") >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const size_t before = emu_->receiptCommands().size();
  EXPECT_EQ(printer_->closeService(0), TARN_SUCCESS);
  EXPECT_FALSE(printer_->deviceOpen());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(emu_->receiptCommands().size(), before);
  EXPECT_EQ(printer_->timeoutInSecond(), 3);
}

TEST_P(PrinterLoopback, StatusReportsAndDisconnect) {
  startRoute();
  ASSERT_EQ(open(), TARN_SUCCESS);
  Events status(kStatusUpdateEvent);
  printer_->setAsbEnable(true);
  emu_->setReceiptPaper(true);
  ASSERT_TRUE(eventually([&] { return status.count() >= 1; }));
  EXPECT_EQ(status.last(), TARN_STATUS_PRINTER_PAPEREMPTY | 0x200);
  emu_->setReceiptPaper(false);
  ASSERT_TRUE(eventually([&] { return status.last() == 0x200; }));
  emu_->disconnect();
  EXPECT_TRUE(eventually([&] { return !printer_->isOpen(); }));
  EXPECT_TRUE(printer_->deviceOpen());
}

TEST_P(PrinterLoopback, EndOfJobRaisesOutputCompleted) {
  startRoute();
  ASSERT_EQ(open(), TARN_SUCCESS);
  Events done(kOutputCompletedEvent);
  emu_->setSplitReplies(true);  // the marker arrives one byte at a time
  ASSERT_EQ(printer_->setTransaction(1), TARN_SUCCESS);
  ASSERT_EQ(printer_->directIO({'j', 'o', 'b', '\n'}), TARN_SUCCESS);
  ASSERT_EQ(printer_->setTransaction(0), TARN_SUCCESS);
  ASSERT_TRUE(eventually([&] { return done.count() == 1; }));
  EXPECT_EQ(done.last(), 1);
  // The flag falls on the waiting thread, which may run after the event.
  EXPECT_TRUE(eventually([&] { return !internal(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(done.count(), 1);
}

TEST_P(PrinterLoopback, EndOfJobWithoutATransactionGoesOutAtOnce) {
  startRoute();
  ASSERT_EQ(open(), TARN_SUCCESS);
  Events done(kOutputCompletedEvent);
  const size_t requests = endOfJobRequests();
  ASSERT_EQ(printer_->setTransaction(0), TARN_SUCCESS);
  EXPECT_TRUE(emu_->waitFor([&] { return endOfJobRequests() == requests + 1; }));
  ASSERT_TRUE(eventually([&] { return done.count() == 1; }));
  // The answer released the data at once, not the end-of-job wait's time-out.
  EXPECT_TRUE(eventually([&] { return !internal(); }));
}

// A refused transaction mode starts nothing that an answer would end: the
// printer's data keep reaching the application.
TEST_P(PrinterLoopback, RefusedTransactionModeHoldsNoDataBack) {
  startRoute();
  ASSERT_EQ(open(), TARN_SUCCESS);
  settleOpen(GetParam().hub);
  ASSERT_FALSE(internal());
  for (const int64_t mode : {2, -1}) {
    EXPECT_EQ(printer_->setTransaction(mode), TARN_FAIL_INVALID_PARAMETER);
    EXPECT_FALSE(internal()) << mode;
  }
  Events data(kDataEvent);
  emu_->pushData(GetParam().hub ? 10 : 0, Bytes{'x'});
  EXPECT_TRUE(eventually([&] { return data.count() == 1; }));
  // Inside an open transaction a refused mode leaves the holding as it was.
  ASSERT_EQ(printer_->setTransaction(1), TARN_SUCCESS);
  EXPECT_EQ(printer_->setTransaction(2), TARN_FAIL_INVALID_PARAMETER);
  EXPECT_TRUE(internal());
}

TEST_P(PrinterLoopback, QueriesAndTheirRefusals) {
  startRoute();
  EXPECT_EQ(printer_->checkPrinterStatus(), -1);
  EXPECT_EQ(printer_->getStatisticsData(0), "");
  ASSERT_EQ(open(), TARN_SUCCESS);
  {
    // Answered requests at real time: the answer never races a shrunk wait.
    const test::RealTime real(*speed_);
    EXPECT_EQ(printer_->getFirmwareVersion(), "V1.00");
    emu_->setReceiptStatistic(2, "12.3");
    EXPECT_EQ(printer_->getStatisticsData(2), "12.3");
  }
  emu_->setReceiptStatistic(2, "abc");
  EXPECT_EQ(printer_->getStatisticsData(2), "");
  EXPECT_EQ(printer_->getStatisticsData(6), "");
  EXPECT_EQ(printer_->checkBattStatus(nullptr), TARN_FAIL_NOT_SUPPORTED);
  EXPECT_EQ(printer_->getPrintBufferSize(nullptr), TARN_FAIL_NOT_SUPPORTED);
  EXPECT_GE(printer_->checkPrinterStatus(), 0);
}

// As long as one hub frame carries, so it reaches the buffer in one piece:
// checked without recursion or backtracking.
TEST_F(PrinterLoopback, LongStatisticsAnswersAreCheckedInOnePass) {
  start("KAVELOR_RP82", true);
  ASSERT_EQ(open(), TARN_SUCCESS);
  std::string groups = "1";
  while (groups.size() < 60000) groups += ".1";
  emu_->setReceiptStatistic(1, groups);
  {
    const test::RealTime real(*speed_);  // answered: at real time
    EXPECT_EQ(printer_->getStatisticsData(1), groups);
  }
  for (const std::string& bad : {groups + ".", groups + "..1", groups + "x", "." + groups}) {
    emu_->setReceiptStatistic(1, bad);
    EXPECT_EQ(printer_->getStatisticsData(1), "");
  }
}

TEST(PrinterValidateString, MatchesAnywhereIgnoringCaseAndStopsOnHostileInput) {
  EXPECT_TRUE(TarnControllerPrinter::validateString("Serial AB12", "ab[0-9]+$"));
  EXPECT_FALSE(TarnControllerPrinter::validateString("Serial AB", "ab[0-9]+$"));
  EXPECT_FALSE(TarnControllerPrinter::validateString("text", "(unclosed"));
  std::string groups = "1";
  while (groups.size() < 200000) groups += ".1";
  EXPECT_TRUE(TarnControllerPrinter::validateString(groups, R"(^\d+(\.\d+)*$)"));
  // Exponential backtracking is cut off instead of running for ever.
  EXPECT_FALSE(TarnControllerPrinter::validateString(std::string(40, 'a') + "!", "^(a+)+$"));
}

TEST_F(PrinterLoopback, BatteryLevelBecomesTheStatusWord) {
  start("KAVELOR_RP83V");
  ASSERT_EQ(open(), TARN_SUCCESS);
  emu_->setReceiptBattery('2');
  int64_t level = -1;
  const test::RealTime real(*speed_);  // answered: at real time
  EXPECT_EQ(printer_->checkBattStatus([&](int64_t l) { level = l; }), TARN_SUCCESS);
  EXPECT_EQ(level, 32);
  EXPECT_EQ(printer_->lastPrinterStatus(), 32);
}

TEST_F(PrinterLoopback, PrintBufferSizeNeedsSixDigits) {
  start("KAVELOR_MR21");
  ASSERT_EQ(open(), TARN_SUCCESS);
  emu_->setReceiptPrintBuffer(1024);
  int64_t size = 0;
  {
    const test::RealTime real(*speed_);  // answered: at real time
    EXPECT_EQ(printer_->getPrintBufferSize([&](int64_t s) { size = s; }), TARN_SUCCESS);
  }
  EXPECT_EQ(size, 1024);
  // A block whose digits are not all digits is no answer.
  emu_->answerRaw(0, {0x10, 0x1D, 0x7F, 0x02}, {0x37, 0x02, '0', '0', 'A', '0', '2', '4', 0x00});
  EXPECT_EQ(printer_->getPrintBufferSize([&](int64_t s) { size = s; }), TARN_FAIL);
  EXPECT_EQ(size, -1);
}

TEST_F(PrinterLoopback, ResponseBufferIsEmptiedPastItsCap) {
  start();
  ASSERT_EQ(open(), TARN_SUCCESS);
  emu_->pushData(0, Bytes(4096, 'a'));
  ASSERT_TRUE(eventually([&] { return printer_->dataQueue().size() == 4096; }));
  emu_->pushData(0, Bytes{'b'});
  ASSERT_TRUE(eventually([&] { return printer_->dataQueue().size() == 4097; }));
  emu_->pushData(0, Bytes{'c'});
  ASSERT_TRUE(eventually([&] { return printer_->dataQueue() == Bytes{'c'}; }));
}

TEST_F(PrinterLoopback, EndOfJobMarkersOneEventEach) {
  start();
  ASSERT_EQ(open(), TARN_SUCCESS);
  Events done(kOutputCompletedEvent);
  const Bytes marker = {0x5F, 'K', 'A', 'V', 'E', 'L', 'O', 'R', 0x00};
  Bytes two = marker;
  two.insert(two.end(), marker.begin(), marker.end());
  endJobUnanswered();
  endJobUnanswered();
  emu_->pushData(0, two);
  // Two when the link happened to cut the send between the markers.
  ASSERT_TRUE(eventually([&] { return done.count() >= 1; }));
  emu_->pushData(0, Bytes{'x'});
  ASSERT_TRUE(eventually([&] { return done.count() == 2; })) << done.count();
  EXPECT_TRUE(eventually([&] { return printer_->dataQueue() == Bytes{'x'}; }));

  // Page mode holds the event until it ends and data arrive.
  endJobUnanswered();
  printer_->page(true);
  emu_->pushData(0, marker);
  ASSERT_TRUE(eventually([&] { return printer_->dataQueue().size() == 10; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(done.count(), 2);
  printer_->page(false);
  emu_->pushData(0, Bytes{'y'});
  ASSERT_TRUE(eventually([&] { return done.count() == 3; }));
}

// The output-completed event runs on the printer's queue. An application may
// destroy the printer from inside it: the checks that later data arrivals
// queued behind the event then do nothing (the sanitizer builds see any use).
TEST_F(PrinterLoopback, DestroyedFromInsideItsOutputCompletedEvent) {
  start();
  ASSERT_EQ(open(), TARN_SUCCESS);
  endJobUnanswered();
  std::atomic<bool> destroyed{false};
  auto& center = platform::NotificationCenter::defaultCenter();
  const platform::ObserverRegistration registration(
      center, center.addObserver(kOutputCompletedEvent, [&](const platform::Notification&) {
        for (int i = 0; i < 5; ++i) {
          emu_->pushData(0, Bytes{'a'});
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        printer_.reset();
        destroyed = true;
      }));
  emu_->pushData(0, Bytes{0x5F, 'K', 'A', 'V', 'E', 'L', 'O', 'R', 0x00});
  ASSERT_TRUE(eventually([&] { return destroyed.load(); }));
  // Time for the queue's thread to come to the checks behind the event.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

TEST_F(PrinterLoopback, UnansweredEndOfJobStopsHoldingData) {
  start();
  ASSERT_EQ(open(), TARN_SUCCESS);
  emu_->setSilent(true);
  ASSERT_EQ(printer_->setTransaction(1), TARN_SUCCESS);
  ASSERT_EQ(printer_->directIO({'j', 'o', 'b'}), TARN_SUCCESS);
  // The wait for the answer runs out in a few milliseconds.
  platform::ScopedClock fast(std::make_shared<test::ScaledClock>(5000));
  ASSERT_EQ(printer_->setTransaction(0), TARN_SUCCESS);
  EXPECT_TRUE(internal());
  ASSERT_TRUE(test::clockPasses(TarnControllerPrinter::kEndOfJobWait));
  // The printer's data reach the application again; an answer that comes
  // after all still ends the job and is no data.
  test::DataEvents data;
  Events done(kOutputCompletedEvent);
  emu_->pushData(0, Bytes{'d'});
  ASSERT_TRUE(eventually([&] { return data.count() == 1; }));
  EXPECT_FALSE(internal());
  emu_->pushData(0, Bytes{0x5F, 'K', 'A', 'V', 'E', 'L', 'O', 'R', 0x00});
  ASSERT_TRUE(eventually([&] { return done.count() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(data.count(), 1u);
}

TEST_F(PrinterLoopback, StatusArrivesDuringALongWrite) {
  start();
  ASSERT_EQ(open(), TARN_SUCCESS);
  Events status(kStatusUpdateEvent);
  printer_->setAsbEnable(true);
  emu_->setReading(false);  // the write stays in progress
  std::atomic<bool> written{false};
  std::thread writer([&] {
    // Far more than loopback socket buffers hold, so the write really waits.
    printer_->directIO(Bytes(8 << 20, 'w'));
    written = true;
  });
  emu_->setReceiptCover(true);
  const bool delivered = eventually([&] { return status.count() >= 1; });
  const bool stillWriting = !written;
  emu_->setReading(true);
  writer.join();
  EXPECT_TRUE(delivered);
  EXPECT_TRUE(stillWriting);
  EXPECT_TRUE(status.last() & TARN_STATUS_PRINTER_COVEROPEN);
}

// The automatic status block as the status word, by model.
TEST(PrinterStatusBlock, DecodesByModel) {
  struct Case {
    std::array<uint8_t, 4> block;
    const char* model;
    int64_t status;
    bool asb;
  };
  const Case cases[] = {
      {{0x30, 0x00, 0x00, 0x0F}, "KAVELOR_RP82", 0x01 | 0x200, true},  // cover open
      {{0x10, 0x00, 0x0C, 0x0F}, "KAVELOR_RP82", 0x02 | 0x200, true},  // paper empty
      {{0x10, 0x00, 0x00, 0x0F}, "KAVELOR_RP82", 0x200, true},         // normal
      {{0x14, 0x00, 0x00, 0x0F}, "KAVELOR_RP82", 0x100, true},
      {{0x30, 0x00, 0x0C, 0x0F}, "KAVELOR_RP82", 0x01 | 0x200, true},  // paper bits ignored with the cover
      {{0x30, 0x00, 0x00, 0x0F}, "KAVELOR_RP71", 0x03 | 0x200, true},  // cover-and-paper model
      {{0x10, 0x00, 0x00, 0x0F}, "KAVELOR_MR50", 0x00, true},          // mobile: no 0x100 / 0x200
      {{0x14, 0x00, 0x0C, 0x0F}, "kavelor_mr21", 0x02, true},
      {{0x10, 0x21, 0x00, 0x0F}, "KAVELOR_MR50", 0x08 | 0x40, false},
      {{0x10, 0x00, 0x00, 0x0E}, "KAVELOR_RP82", 0x200, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    EXPECT_EQ(TarnControllerPrinter::decodeStatusBlock(c.block.data(), c.model), c.status);
    EXPECT_EQ(TarnControllerPrinter::isAsbData(c.block.data()), c.asb);
  }
}

TEST(PrinterState, InitialValues) {
  TarnControllerPrinter printer;
  EXPECT_EQ(printer.lastPrinterStatus(), 128);
  EXPECT_EQ(printer.timeoutInSecond(), 5);
  EXPECT_EQ(printer.textEncoding(), 16);
  EXPECT_FALSE(printer.isOpen());
  EXPECT_FALSE(printer.writeReadModeCommand(1));
  EXPECT_EQ(printer.checkPrinterStatus(), -1);
  EXPECT_EQ(printer.setTransaction(1), TARN_FAIL_NO_OPEN);
  EXPECT_EQ(printer.directIO({}), TARN_FAIL_INVALID_PARAMETER);
  TarnControllerDotPrinter dot;
  EXPECT_EQ(dot.lastPrinterStatus(), 0);
  EXPECT_EQ(dot.timeoutInSecond(), 3);
}

}  // namespace
}  // namespace tarn
