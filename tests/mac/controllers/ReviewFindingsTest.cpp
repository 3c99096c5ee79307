// A label printer against its conversation: a job's end line it never
// sends, a line of its own while a job waits. Each case is what a
// point-of-sale application sees.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ControllerTestSupport.h"
#include "ScriptedPrinter.h"

namespace tarn::review_findings_test {
namespace {

using Request = test::ScriptedPrinter::Request;

class ReviewFindings : public test::ScriptedLoopback {
 protected:
  // A label job whose end-of-job query the printer never answers; its wait
  // runs out on a fast clock.
  void unansweredLabelJob() {
    device_->ignore(Request::firmware);
    ASSERT_EQ(label_->setTransaction(1), TARN_SUCCESS);
    const test::ClockSpeed fast(*speed_, 200);
    EXPECT_EQ(label_->setTransaction(0), TARN_SUCCESS);
  }
};

// The printer's own line after a job or query it never answered is the
// application's: the job's answer is the firmware's text and the query's
// the model's, which this is neither. Fails: the owed job, or the query
// that gave up, takes it silently.
TEST_F(ReviewFindings, DISABLED_LineAfterAnUnansweredLabelRequestReachesTheApplication) {
  struct Case {
    const char* name;
    std::function<void()> unanswered;
  };
  const std::vector<Case> cases = {
      {"job", [this] { unansweredLabelJob(); }},
      {"model query",
       [this] {
         device_->ignore(Request::model);
         const test::ClockSpeed fast(*speed_, 20);
         EXPECT_EQ(label_->getModelName(nullptr, 1), TARN_FAIL);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    openLabel();
    ASSERT_FALSE(HasFatalFailure());
    test::DataEvents data;
    c.unanswered();
    device_->push("SCAN1\r\n");
    ASSERT_TRUE(sync(*device_, data));
    EXPECT_EQ(delivered(data), std::string("SCAN1\r\n") + kSyncMark);
    closeAll();
  }
}

// A query after a label job the printer never answered gets its own answer,
// which is not the job's (the model's text, not the firmware's). Fails: the
// job's owed line takes it and the query waits out its time-out (1000).
TEST_F(ReviewFindings, DISABLED_QueryAfterAnUnansweredLabelJobGetsItsAnswer) {
  openLabel();
  ASSERT_FALSE(HasFatalFailure());
  unansweredLabelJob();
  std::string name;
  EXPECT_EQ(label_->getModelName([&](const std::string& n) { name = n; }, 5), TARN_SUCCESS);
  EXPECT_EQ(name, "KAVELOR_LE202");
}

// A line of the printer's own while a label job waits for its end: the
// job ends with its own line (the firmware's text) and the other line is
// the application's. Fails: the job takes "SCAN1" as its end, and its own
// line "FW1.23" reaches the application as a "DataEvent".
TEST_F(ReviewFindings, DISABLED_LabelPrintersLineDuringAJobIsNoJobAnswer) {
  openLabel();
  ASSERT_FALSE(HasFatalFailure());
  test::DataEvents data;
  test::Events done(kOutputCompletedEvent);
  device_->holdAnswer(Request::firmware, 1, test::ScriptedPrinter::kUntilReleased);
  ASSERT_EQ(label_->setTransaction(1), TARN_SUCCESS);
  std::thread printer([&] {
    if (!test::eventually([&] { return device_->count(Request::firmware) >= 1; })) return;
    device_->pushNow("SCAN1\r\n");
    device_->release();
  });
  EXPECT_EQ(label_->setTransaction(0), TARN_SUCCESS);
  printer.join();
  ASSERT_TRUE(sync(*device_, data));
  EXPECT_EQ(delivered(data), std::string("SCAN1\r\n") + kSyncMark);
  EXPECT_EQ(done.count(), 1);
}

}  // namespace
}  // namespace tarn::review_findings_test
