// The printer behind the hub, whose list drops the printer and lists it
// again: what was answered before the flap keeps its due, what was lost with
// it ends unanswered.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ControllerTestSupport.h"
#include "ScriptedPrinter.h"

namespace tarn::hub_flap_test {
namespace {

using Request = test::ScriptedPrinter::Request;
using Bytes = std::vector<uint8_t>;

class HubFlap : public test::ScriptedLoopback {};

// The job's answer comes whole and the link ends right after it (the hub
// drops the printer from its list, or the connection drops): the job was
// answered, so its one "OutputCompletedEvent" comes.
TEST_F(HubFlap, JobAnsweredJustBeforeTheLinkEndsKeepsItsEvent) {
  for (const bool hub : {false, true}) {
    SCOPED_TRACE(hub ? "the hub drops the printer" : "the connection drops");
    openReceipt(1, hub);
    ASSERT_FALSE(HasFatalFailure());
    test::Events done(kOutputCompletedEvent);
    for (int job = 1; job <= 3; ++job) {
      SCOPED_TRACE("job " + std::to_string(job));
      const size_t flaps = device_->flaps();
      const size_t connections = device_->connections();
      // "_KAVELOR" 00, all of it.
      if (hub) {
        device_->flapIn(Request::endOfJob, 9);
      } else {
        device_->cutLinkIn(Request::endOfJob, 9);
      }
      receiptJob();
      EXPECT_TRUE(test::eventually(
          [&] { return hub ? device_->flaps() > flaps : device_->connections() > connections && receipt_->isOpen(); },
          std::chrono::seconds(30)));
      // The hub counts a flap before its lists reach the controller: the next
      // job goes once the controller has handled them, else it is written
      // before it hears of the loss and ends unanswered with it.
      if (hub) {
        test::DataEvents data;
        ASSERT_TRUE(sync(*device_, data));
      }
      EXPECT_TRUE(test::eventually([&] { return done.count() >= job; }, std::chrono::seconds(30)))
          << done.count() << " events";
      if (HasFailure()) break;
    }
    closeAll();
  }
}

// The hub drops the printer from its list and lists it again while a job
// waits for its answer: the job ends unanswered (no event), and its
// "_KAVELOR" 00, coming right after the relisting, is no "DataEvent".
TEST_F(HubFlap, LostJobsAnswerAfterTheRelistingIsNoData) {
  openReceipt(1, true);
  ASSERT_FALSE(HasFatalFailure());
  test::DataEvents data;
  test::Events done(kOutputCompletedEvent);
  device_->holdEndOfJob(1, test::ScriptedPrinter::kUntilReleased);
  receiptJob();
  ASSERT_TRUE(test::eventually([&] { return device_->count(Request::endOfJob) == 1; }));
  {
    // The marker within the bound after the relisting, however busy the machine.
    const test::RealTime real(*speed_);
    device_->flapNow();
    device_->push(std::string("_KAVELOR") + '\0');
    ASSERT_TRUE(sync(*device_, data));
  }
  EXPECT_EQ(delivered(data), kSyncMark);
  EXPECT_EQ(done.count(), 0);
}

}  // namespace
}  // namespace tarn::hub_flap_test
