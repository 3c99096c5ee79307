// Answers that come after their request gave up, and after the next job's
// settle ran out too (stale), in pieces: still their own requests', never the
// application's data.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "ControllerTestSupport.h"
#include "ScriptedPrinter.h"

namespace tarn::late_card_reply_test {
namespace {

using Request = test::ScriptedPrinter::Request;

// A stale answer that comes in pieces was once let through piece by piece as
// "DataEvent"s (in one piece it was taken). The requests give up at twice
// real time; the rest runs at real time: the pieces' gaps must stay well
// inside the half second of quiet after which a begun answer nobody waits
// for is let go, and a busy machine's pause in the printer's sending counts
// as quiet at the clock's speed.
class LateCardReply : public test::ScriptedLoopback {
 protected:
  void SetUp() override { speed_->setSpeed(1); }
};

TEST_F(LateCardReply, StaleAnswerInPiecesIsNoDataEvent) {
  struct Case {
    const char* name;
    Request kind;
    std::function<void(TarnControllerPrinter&)> ask;  // gives up before the reply
  };
  const std::vector<Case> cases = {
      {"memory switch", Request::msrSwitch,
       [](TarnControllerPrinter& p) { EXPECT_EQ(p.checkMsrReadMode(), TARN_FAIL); }},
      {"smart card", Request::smartCard,
       [](TarnControllerPrinter& p) { EXPECT_EQ(p.getSCRCardStatus(nullptr), TARN_FAIL); }},
      {"firmware", Request::firmware,
       [](TarnControllerPrinter& p) { EXPECT_EQ(p.getFirmwareVersion(nullptr, 1), TARN_FAIL); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    openReceipt(7, false, "KAVELOR_MR52");
    ASSERT_FALSE(HasFatalFailure());
    test::DataEvents data;
    test::Events done(kOutputCompletedEvent);
    device_->setCuts(4, 0.05, 0.1);
    for (int round = 1; round <= 3; ++round) {
      const size_t asked = device_->count(c.kind);
      // Later than the next job's settle.
      device_->scriptDelays({4.0});
      {
        const test::ClockSpeed fast(*speed_, 2);
        c.ask(*receipt_);
      }
      EXPECT_TRUE(test::eventually([&] { return device_->count(c.kind) > asked; }));
      receiptJob();
      EXPECT_TRUE(test::eventually([&] { return done.count() >= round; }, std::chrono::seconds(30)));
    }
    ASSERT_TRUE(sync(*device_, data));
    EXPECT_EQ(device_->withoutStalled(delivered(data)), kSyncMark);
    closeAll();
  }
}

}  // namespace
}  // namespace tarn::late_card_reply_test
