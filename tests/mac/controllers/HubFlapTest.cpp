// The printer behind the hub, whose list drops the printer and lists it
// again: what was answered before the flap keeps its due, what was lost with
// it ends unanswered.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <utility>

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
      // The hub counts a flap before its lists reach the port: the next job
      // goes once the controller has handled them, else it may go out before
      // the port reads them and end unanswered with them.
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

// The port has read the hub's lists that drop the printer and list it again,
// and its parser has not handed them on yet, when a job is written: the job
// went to the printer listed again, so the lists, handled after it, leave
// it, and its answer ends it with its event (it is no lost job's answer).
TEST_F(HubFlap, JobWrittenAfterTheRelistingWasReadIsAnswered) {
  openReceipt(1, true);
  ASSERT_FALSE(HasFatalFailure());
  const auto port = receipt_->devCommPort();
  test::DataEvents data;
  test::Events done(kOutputCompletedEvent);
  // What the port reads, as it reads it.
  std::mutex readMutex;
  std::string read;
  const std::string key = port->notificationKey();
  auto& center = platform::NotificationCenter::defaultCenter();
  const platform::ObserverRegistration reads(
      center, center.addObserver(dataInputNotification, [&](const platform::Notification& n) {
        if (const auto* bytes = n.value<Bytes>(key)) {
          std::lock_guard lock(readMutex);
          read.append(bytes->begin(), bytes->end());
        }
      }));
  Bytes relisting;
  ASSERT_TRUE(hubframe::appendFrame(relisting, hubframe::kAllDevicesId, Bytes{test::ScriptedPrinter::kHubId, 40}));
  // The parser waits until the job is written (or the test ends).
  struct Gate {
    std::promise<void> opened;
    bool open = false;
    void release() {
      if (!std::exchange(open, true)) opened.set_value();
    }
    ~Gate() { release(); }
  } gate;
  port->parserDispatchQueue().async([held = gate.opened.get_future().share()] { held.wait(); });
  device_->flapNow();
  ASSERT_TRUE(test::eventually([&] {
    std::lock_guard lock(readMutex);
    return read.find(std::string(relisting.begin(), relisting.end())) != std::string::npos;
  }));
  receiptJob();
  ASSERT_FALSE(HasFatalFailure());
  gate.release();
  ASSERT_TRUE(sync(*device_, data));
  EXPECT_EQ(delivered(data), kSyncMark);
  EXPECT_TRUE(test::eventually([&] { return done.count() == 1; })) << done.count() << " events";
}

}  // namespace
}  // namespace tarn::hub_flap_test
