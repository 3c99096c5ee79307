// A card reply given up and begun, then cut off by the printer, with the
// next job's end-of-job marker behind it: once the printer has been quiet
// long enough the begun reply is let go, the job ends once, and every byte
// the printer sent but the marker reaches the application in order.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Conversation.h"
#include "ControllerTestSupport.h"
#include "NotificationCenter.h"
#include "ScriptedPrinter.h"

namespace tarn::let_go_job_end_test {
namespace {

using Request = test::ScriptedPrinter::Request;
using Bytes = std::vector<uint8_t>;

// When (by the clock seam) each "OutputCompletedEvent" came.
class Completions {
 public:
  Completions() {
    auto& center = platform::NotificationCenter::defaultCenter();
    registration_ = platform::ObserverRegistration(
        center, center.addObserver(kOutputCompletedEvent, [this](const platform::Notification&) {
          std::lock_guard lock(mutex_);
          at_.push_back(platform::steadyNow());
        }));
  }
  std::vector<platform::SteadyTime> at() {
    std::lock_guard lock(mutex_);
    return at_;
  }

 private:
  std::mutex mutex_;
  std::vector<platform::SteadyTime> at_;
  platform::ObserverRegistration registration_;
};

// Real time: whether the reply has begun when the job's settle ends must not
// hang on a busy machine's pauses more than it must.
class LetGoJobEnd : public test::ScriptedLoopback {
 protected:
  void SetUp() override { speed_->setSpeed(1); }
};

TEST_F(LetGoJobEnd, BegunCardReplyIsLetGoAndTheJobBehindItEndsOnce) {
  struct Case {
    const char* name;
    std::function<void(test::ScriptedPrinter&)> schedule;  // when the reply's first piece comes
    // The marker came while the reply was begun and owed: the job ends
    // once the printer has been quiet for the bound.
    bool afterQuiet;
  };
  const std::vector<Case> cases = {
      // The printer holds the reply until the job's end-of-job request: the
      // reply, stale since the settle, begins right before the marker.
      {"begun after the settle",
       [](test::ScriptedPrinter& p) {
         p.holdAnswer(Request::smartCard, 1, test::ScriptedPrinter::kUntilReleased);
         p.releaseOn(Request::endOfJob);
       },
       false},
      // A quarter second into the job's settle (the request gives up after
      // 2 s): begun when the settle ends, so still owed.
      {"begun during the settle", [](test::ScriptedPrinter& p) { p.scriptDelays({2.25}); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    openReceipt(7, false, "KAVELOR_MR52");
    ASSERT_FALSE(HasFatalFailure());
    test::DataEvents data;
    Completions done;
    device_->setCuts(1);
    // 02 80 20 (a body of 32 bytes: the marker's 9 and more fit in it), then
    // the body's first three bytes; nothing after them.
    const size_t kept = 6;
    device_->truncate(Request::smartCard, kept);
    c.schedule(*device_);
    Bytes apdu(29);
    for (size_t i = 0; i < apdu.size(); ++i) apdu[i] = static_cast<uint8_t>(0xA0 + i);
    Bytes response;
    EXPECT_EQ(receipt_->exchangeSCRData(apdu, &response), TARN_FAIL);

    // The job pays the settle bound for the reply, no more.
    EXPECT_LE(test::ranOutIn([&] { receiptJob(); }), Conversation::kSettleBound + 1e-6);
    ASSERT_TRUE(test::eventually([&] { return device_->count(Request::endOfJob) == 1; }));
    // The printer's own bytes right behind the marker.
    device_->push("CARD1");
    ASSERT_TRUE(test::eventually([&] { return !done.at().empty(); }, std::chrono::seconds(30)));
    const auto replySent = device_->answeredAt(Request::smartCard);
    const auto markerSent = device_->answeredAt(Request::endOfJob);
    ASSERT_EQ(replySent.size(), 1u);
    ASSERT_EQ(markerSent.size(), 1u);
    // Let go after the quiet, not at the marker (a little slack: the printer
    // stamps its sends after the bytes left). A machine too busy to start
    // the settle before the reply came lets the reply go before the marker.

    if (c.afterQuiet && test::seconds(replySent[0], markerSent[0]) < Conversation::kSettleBound - 0.1) {
      EXPECT_GE(test::seconds(markerSent[0], done.at()[0]), Conversation::kSettleBound - 0.05);
    }

    const Bytes reply = {0x02, 0x80, 0x20, 0x00, 0xA0, 0xA1};
    ASSERT_EQ(reply.size(), kept);
    std::string expected = std::string(reply.begin(), reply.end()) + "CARD1" + kSyncMark;
    ASSERT_TRUE(sync(*device_, data));
    EXPECT_EQ(delivered(data), expected);
    EXPECT_EQ(done.at().size(), 1u);

    // Nothing of it is left over: the next card request and job get their own.
    EXPECT_EQ(receipt_->getSCRCardStatus(nullptr), TARN_SUCCESS);
    receiptJob();
    EXPECT_TRUE(test::eventually([&] { return done.at().size() == 2; }, std::chrono::seconds(30)));
    device_->push("CARD2");
    expected += "CARD2";
    EXPECT_TRUE(test::eventually([&] { return delivered(data) == expected; }, std::chrono::seconds(30)))
        << delivered(data);
    EXPECT_EQ(done.at().size(), 2u);
    closeAll();
  }
}

}  // namespace
}  // namespace tarn::let_go_job_end_test
