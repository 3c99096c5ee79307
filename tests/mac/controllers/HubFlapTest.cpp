// The printer behind the hub, whose list drops the printer and lists it
// again: what was answered before the flap keeps its due, what was lost with
// it ends unanswered.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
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

// What the port reads, as it reads it, and its parser held.
class HubLists : public test::ScriptedLoopback {
 protected:
  void TearDown() override {
    releaseParser();
    reads_.reset();
    test::ScriptedLoopback::TearDown();
  }
  // Behind the hub, what the port reads watched and its parser held.
  void openHeld() {
    openReceipt(1, true);
    if (HasFatalFailure()) return;
    watchReads();
    holdParser();
  }
  void watchReads() {
    const std::string key = receipt_->devCommPort()->notificationKey();
    auto& center = platform::NotificationCenter::defaultCenter();
    reads_.emplace(center, center.addObserver(dataInputNotification, [this, key](const platform::Notification& n) {
      if (const auto* bytes = n.value<Bytes>(key)) {
        std::lock_guard lock(readMutex_);
        read_.append(bytes->begin(), bytes->end());
      }
    }));
  }
  // The port has read the hub's list: with the printer, or without it.
  bool listRead(bool listed) {
    Bytes list;
    hubframe::appendFrame(list, hubframe::kAllDevicesId, listed ? Bytes{test::ScriptedPrinter::kHubId, 40} : Bytes{40});
    return test::eventually([&] {
      std::lock_guard lock(readMutex_);
      return read_.find(std::string(list.begin(), list.end())) != std::string::npos;
    });
  }
  // The parser hands nothing on until releaseParser().
  void holdParser() {
    receipt_->devCommPort()->parserDispatchQueue().async([held = parser_.get_future().share()] { held.wait(); });
  }
  void releaseParser() {
    if (!std::exchange(released_, true)) parser_.set_value();
  }
  // Closed, for the next case.
  void restart() {
    releaseParser();
    reads_.reset();
    closeAll();
    parser_ = std::promise<void>();
    released_ = false;
    std::lock_guard lock(readMutex_);
    read_.clear();
  }

 private:
  std::mutex readMutex_;
  std::string read_;
  std::optional<platform::ObserverRegistration> reads_;
  std::promise<void> parser_;
  bool released_ = false;
};

// The port has read the hub's lists that drop the printer and list it again,
// and its parser has not handed them on yet, when a job is written: the job
// went to the printer listed again, so the lists, handled after it, leave
// it, and its answer ends it with its event (it is no lost job's answer).
TEST_F(HubLists, JobWrittenAfterTheRelistingWasReadIsAnswered) {
  test::DataEvents data;
  test::Events done(kOutputCompletedEvent);
  openHeld();
  ASSERT_FALSE(HasFatalFailure());
  device_->flapNow();
  ASSERT_TRUE(listRead(true));
  receiptJob();
  ASSERT_FALSE(HasFatalFailure());
  releaseParser();
  ASSERT_TRUE(sync(*device_, data));
  EXPECT_EQ(delivered(data), kSyncMark);
  EXPECT_TRUE(test::eventually([&] { return done.count() == 1; })) << done.count() << " events";
}

// A job written to the printer the hub dropped went nowhere: it ends
// unanswered (no event, its hold ended) as soon as the port has handed on the
// list without the printer, though the hub never lists it again; written
// between the port reading that list and the controller handling it, or
// after. The printer listed again, the next job ends with its own answer.
TEST_F(HubLists, JobWrittenWhileThePrinterWasGoneEndsOnceTheDropIsHandled) {
  for (const bool handledFirst : {false, true}) {
    SCOPED_TRACE(handledFirst ? "the drop handled before the job" : "the job written before the drop was handled");
    // The job's own hold (60 s) runs out only at real time.
    const test::RealTime real(*speed_);
    test::DataEvents data;
    test::Events done(kOutputCompletedEvent);
    openHeld();
    ASSERT_FALSE(HasFatalFailure());
    device_->dropFromList();
    ASSERT_TRUE(listRead(false));
    if (handledFirst) {
      releaseParser();
      ASSERT_TRUE(test::eventually([&] { return !receipt_->isOpen(); }));  // shown off line
    }
    receiptJob();
    ASSERT_FALSE(HasFatalFailure());
    releaseParser();
    ASSERT_TRUE(test::eventually([&] { return !receipt_->isOpen(); }));
    EXPECT_TRUE(test::eventually([&] { return !receipt_->devCommPort()->isInternalCommunication(); }));
    device_->listAgain();
    ASSERT_TRUE(test::eventually([&] { return receipt_->isOpen(); }));
    EXPECT_EQ(done.count(), 0);
    receiptJob();
    ASSERT_TRUE(test::eventually([&] { return done.count() == 1; })) << done.count() << " events";
    EXPECT_FALSE(receipt_->devCommPort()->isInternalCommunication());
    ASSERT_TRUE(sync(*device_, data));
    EXPECT_EQ(delivered(data), kSyncMark);
    EXPECT_EQ(done.count(), 1);
    restart();
  }
}

}  // namespace
}  // namespace tarn::hub_flap_test
