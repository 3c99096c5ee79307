// The receipt printer's end-of-job answer end to end: it ends the job and is
// never the application's data, whatever the order of the threads that see
// it; an identical answer to another request is that request's.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "ControllerTestSupport.h"
#include "PrinterLoopback.h"
#include "WithoutThreads.h"

namespace tarn {
namespace {

using Bytes = std::vector<uint8_t>;
using test::eventually;
using test::Events;

const Bytes kMarker = {0x5F, 'K', 'A', 'V', 'E', 'L', 'O', 'R', 0x00};

class EndOfJobLoopback : public test::PrinterLoopback {
 protected:
  void openRoute() {
    startRoute();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(open(), TARN_SUCCESS);
    settleOpen(GetParam().hub);
  }
  uint8_t id() const { return GetParam().hub ? 10 : 0; }
  void job() {
    ASSERT_EQ(printer_->setTransaction(1), TARN_SUCCESS);
    ASSERT_EQ(printer_->directIO({'j', 'o', 'b', '\n'}), TARN_SUCCESS);
    ASSERT_EQ(printer_->setTransaction(0), TARN_SUCCESS);
  }
};

INSTANTIATE_TEST_SUITE_P(Routes, EndOfJobLoopback, ::testing::ValuesIn(test::kPrinterRoutes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(EndOfJobLoopback, AnswerNeverReachesTheApplication) {
  openRoute();
  test::DataEvents data;
  Events done(kOutputCompletedEvent);
  constexpr int kJobs = 200;
  // A printer that answers at once: each job waits for its event.
  for (int i = 0; i < kJobs; ++i) {
    job();
    ASSERT_TRUE(eventually([&] { return done.count() == i + 1; })) << "job " << i;
  }
  // One that answers late: the next jobs, and their raw writes, go out
  // before the earlier answers are back.
  emu_->setReplyDelay(std::chrono::milliseconds(20));
  for (int i = 0; i < kJobs; ++i) job();
  ASSERT_TRUE(eventually([&] { return done.count() == 2 * kJobs; }, std::chrono::seconds(60))) << done.count();
  emu_->setReplyDelay(std::chrono::milliseconds(0));

  // Data after the last answer are the application's again.
  emu_->pushData(id(), {'z'});
  ASSERT_TRUE(eventually([&] { return data.count() >= 1; }));
  const auto events = data.events();
  const auto withMarker = std::count_if(events.begin(), events.end(), [](const auto& event) {
    return std::search(event.bytes.begin(), event.bytes.end(), kMarker.begin() + 1, kMarker.end() - 1) !=
           event.bytes.end();
  });
  EXPECT_EQ(withMarker, 0) << "of " << events.size() << " data events";
  EXPECT_EQ(events.back().bytes, Bytes{'z'});
  EXPECT_EQ(done.count(), 2 * kJobs);
}

TEST_P(EndOfJobLoopback, KavelorAnswerToTheModelNameKeepsTheName) {
  openRoute();
  Events done(kOutputCompletedEvent);
  emu_->answerRaw(id(), {0x1D, 0x49, 0x43}, kMarker);
  std::vector<std::string> names;
  EXPECT_EQ(printer_->getModelName([&](const std::string& name) { names.push_back(name); }, 2), TARN_SUCCESS);
  EXPECT_EQ(names, std::vector<std::string>{"KAVELOR_RP82"});
  EXPECT_EQ(printer_->getModelName(), "KAVELOR_RP82");
  // A job's own answer still ends it.
  job();
  ASSERT_TRUE(eventually([&] { return done.count() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(done.count(), 1);
}

// The forwarding printer opened as itself (no peripheral id): a job ends
// without an end-of-job request, so nothing is awaited and the printer's
// data are the application's again at once.
using ForwardingEndOfJob = test::PrinterLoopback;

TEST_F(ForwardingEndOfJob, JobWithoutRequestHoldsNoDataBack) {
  startForwarding({});
  ASSERT_FALSE(HasFatalFailure());
  {
    // The probe's answer must come within its one-second wait.
    const test::RealTime real(*speed_);
    ASSERT_EQ(printer_->openService(-1), TARN_SUCCESS);
  }
  ASSERT_TRUE(printer_->devCommPort()->getEnableUsbControl());
  ASSERT_LT(printer_->deviceId(), 1);
  test::DataEvents data;
  Events done(kOutputCompletedEvent);
  ASSERT_EQ(printer_->setTransaction(1), TARN_SUCCESS);
  ASSERT_EQ(printer_->printText(u"job"), TARN_SUCCESS);
  ASSERT_EQ(printer_->setTransaction(0), TARN_SUCCESS);
  EXPECT_FALSE(internal());
  emu_->pushData(0, {'z'});
  ASSERT_TRUE(eventually([&] { return data.count() >= 1; }));
  EXPECT_EQ(data.events().back().bytes, Bytes{'z'});
  // The printer's own end-of-job answer, asked for by the application, is
  // its data too: no job awaited it.
  ASSERT_EQ(printer_->directIO({0x1D, 0x49, 0x42}), TARN_SUCCESS);
  ASSERT_TRUE(eventually([&] { return data.count() >= 2; }));
  EXPECT_EQ(data.events().back().bytes, kMarker);
  EXPECT_EQ(done.count(), 0);
}

// At the thread limit there is no waiter to end a wait whose answer never
// comes: the job goes out without its request, and data after it are still
// the application's.
TEST_P(EndOfJobLoopback, WithoutAWaiterThreadTheJobGoesOutUnawaited) {
  openRoute();
  test::DataEvents data;
  test::expectFailsCleanlyWithoutThreads([&] {
    const Bytes job = {'j', 'o', 'b', '\n'};
    if (printer_->setTransaction(1) != TARN_SUCCESS || printer_->directIO(job) != TARN_SUCCESS ||
        printer_->setTransaction(0) != TARN_SUCCESS)
      return false;
    const bool sent = eventually([&] {
      const Bytes got = emu_->receivedBytes();
      return std::search(got.begin(), got.end(), job.begin(), job.end()) != got.end();
    });
    emu_->pushData(id(), {'z'});
    return sent && eventually([&] { return data.count() >= 1; }) && data.events().back().bytes == Bytes{'z'};
  });
}

}  // namespace
}  // namespace tarn
