// The receipt printer keeps one conversation with its device: every answer
// goes to what asked for it, in the order the printer answers, whatever
// arrives in between. A job's end-of-job answer ends its job even when it
// comes late and never stands in for a query's answer; the realtime check
// leaves the printer as open as it was; a query from inside the printer's own
// event fails at once.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "ControllerTestSupport.h"
#include "ScriptedPrinter.h"

namespace tarn::conversation_test {
namespace {

using Request = test::ScriptedPrinter::Request;

using PrinterConversation = test::ScriptedLoopback;

// The job's end-of-job answer comes while a firmware query waits for its own:
// the query waits on for the firmware, the job ends once, and neither answer
// is the application's.
TEST_F(PrinterConversation, JobAnswerDuringAQueryEndsTheJobOnly) {
  openReceipt();
  ASSERT_FALSE(HasFatalFailure());
  test::DataEvents data;
  test::Events done(kOutputCompletedEvent);
  device_->scriptDelays({0.3, 0.8});  // the job's answer, then the firmware's
  receiptJob();
  std::string firmware;
  EXPECT_EQ(receipt_->getFirmwareVersion([&](const std::string& v) { firmware = v; }, 3), TARN_SUCCESS);
  EXPECT_EQ(firmware, "FW1.23");
  EXPECT_TRUE(test::eventually([&] { return done.count() >= 1; }, std::chrono::seconds(30)));
  ASSERT_TRUE(sync(*device_, data));
  EXPECT_EQ(done.count(), 1);
  EXPECT_EQ(delivered(data), kSyncMark);  // neither "_FW1.23" 00 nor the marker
}

// A job whose end-of-job answer comes after its 60 s wait, then a model-name
// query; the printer answers in order: the late marker, then the model. The
// marker still ends its job and the query gets the model.
TEST_F(PrinterConversation, LateJobAnswerEndsItsJobAndTheQueryGetsItsOwn) {
  openReceipt();
  ASSERT_FALSE(HasFatalFailure());
  test::DataEvents data;
  test::Events done(kOutputCompletedEvent);
  device_->holdEndOfJob(1, test::ScriptedPrinter::kUntilReleased);
  {
    // The job's wait runs out at once.
    speed_->setSpeed(2000);
    receiptJob();
    const auto end = platform::steadyNow();
    const bool passed = test::eventually(
        [&] { return device_->count(Request::endOfJob) == 1 && test::seconds(end, platform::steadyNow()) > 61.0; });
    speed_->setSpeed(5);
    ASSERT_TRUE(passed);
  }
  // The marker goes once the model's request has come; the model 0.3 s later.
  device_->releaseOn(Request::model);
  device_->scriptDelays({0.3});
  std::vector<std::string> names;
  int64_t result = -1;
  const double took = test::clockSeconds(
      [&] { result = receipt_->getModelName([&](const std::string& n) { names.push_back(n); }, 5); });
  std::printf("model name behind a late job: %ld after %.2f s\n", long(result), took);
  EXPECT_EQ(result, TARN_SUCCESS);
  EXPECT_EQ(names, std::vector<std::string>{"KAVELOR_R200"});
  EXPECT_TRUE(test::eventually([&] { return done.count() >= 1; }, std::chrono::seconds(30)));
  ASSERT_TRUE(sync(*device_, data));
  EXPECT_EQ(done.count(), 1);
  EXPECT_EQ(delivered(data), kSyncMark);  // neither the marker nor the model
}

// The application checks the realtime status of a printer that sends no
// automatic status reports: the check takes its pause and the printer's
// answer, no wait for a report, and the printer stays open.
TEST_F(PrinterConversation, RealtimeCheckWithoutReportsLeavesThePrinterOpen) {
  openReceipt();
  ASSERT_FALSE(HasFatalFailure());
  device_->setReports(false);
  test::DataEvents data;
  int64_t result = -1;
  double took = 0;
  {
    // Real time: the bound stands well apart from the 0.2 s the check takes.
    const test::RealTime real(*speed_);
    took = test::clockSeconds([&] { result = receipt_->checkRealtimePrinterStatus(5); });
  }
  std::printf("realtime check without reports: %ld after %.2f s\n", long(result), took);
  EXPECT_EQ(result, TARN_SUCCESS);
  EXPECT_LT(took, 2.0);  // 0.2 s and the answer; 2.21 s when it waited for a report
  EXPECT_TRUE(receipt_->isOpen()) << "status " << receipt_->lastPrinterStatus();
  EXPECT_EQ(device_->count(Request::realtime), 2u);
  // For good: the next query finds it open too.
  std::string firmware;
  EXPECT_EQ(receipt_->getFirmwareVersion([&](const std::string& v) { firmware = v; }, 5), TARN_SUCCESS);
  EXPECT_EQ(firmware, "FW1.23");
  EXPECT_TRUE(receipt_->isOpen()) << "status " << receipt_->lastPrinterStatus();
  ASSERT_TRUE(sync(*device_, data));
  EXPECT_EQ(delivered(data), kSyncMark);  // no status byte
}

// Queries made inside the printer's own "DataEvent" could never get their
// answer there: they fail at once and ask the printer nothing.
TEST_F(PrinterConversation, QueryInsideThePrintersOwnEventFailsAtOnce) {
  openReceipt();
  ASSERT_FALSE(HasFatalFailure());
  const size_t modelRequests = device_->count(Request::model);
  const size_t receivedBefore = device_->received().size();
  std::atomic<bool> fired{false};
  std::atomic<bool> finished{false};
  int64_t model = -1;
  double modelTook = -1;
  std::string statistics = "unset";
  double statisticsTook = -1;
  test::DataEvents data([&](const platform::Notification&) {
    if (fired.exchange(true)) return;
    modelTook = test::clockSeconds([&] { model = receipt_->getModelName(nullptr, 10); });
    statisticsTook = test::clockSeconds([&] { statistics = receipt_->getStatisticsData(0); });
    finished = true;
  });
  {
    // Real time: "at once" stands well apart from the waits (10 s, 4 s).
    const test::RealTime real(*speed_);
    device_->push("hello");
    ASSERT_TRUE(test::eventually([&] { return finished.load(); }, std::chrono::seconds(60)));
  }
  std::printf("inside the printer's DataEvent: model name %ld after %.2f s, statistics \"%s\" after %.2f s\n",
              long(model), modelTook, statistics.c_str(), statisticsTook);
  EXPECT_EQ(model, TARN_FAIL);
  EXPECT_LT(modelTook, 5.0);  // of its 10 s
  EXPECT_EQ(statistics, "");
  EXPECT_LT(statisticsTook, 2.0);  // of its two reads of 2 s each
  // A request from the test's thread follows whatever the event wrote.
  std::string firmware;
  EXPECT_EQ(receipt_->getFirmwareVersion([&](const std::string& v) { firmware = v; }, 10), TARN_SUCCESS);
  EXPECT_EQ(firmware, "FW1.23");
  EXPECT_EQ(device_->count(Request::model), modelRequests);
  const Bytes received = device_->received();
  const Bytes statisticsRequest = {0x08, 0x0E, 0x53, 0x23, 0x1E};
  EXPECT_EQ(std::search(received.begin() + static_cast<std::ptrdiff_t>(receivedBefore), received.end(),
                        statisticsRequest.begin(), statisticsRequest.end()),
            received.end());
}

}  // namespace
}  // namespace tarn::conversation_test
