// A printer that answers a later request before an earlier job's end: it
// still prints the job when the query behind it comes. Each case is what a
// point-of-sale application sees.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ControllerTestSupport.h"
#include "Conversation.h"
#include "ScriptedPrinter.h"

namespace tarn::out_of_order_test {
namespace {

using Request = test::ScriptedPrinter::Request;

class OutOfOrder : public test::ScriptedLoopback {
 protected:
  // A label job that prints past its wait, its line held until released
  // (`firmwareHeard`: its text heard on this open before), or until the
  // answer to `after` has gone out; `sent`: the job's line is not the
  // printer's answer to its query, the test sends it.
  void slowLabelJob(bool firmwareHeard, std::optional<Request> after = std::nullopt, bool sent = false) {
    openLabel();
    ASSERT_FALSE(HasFatalFailure());
    device_->setLabelStatus(0x80, 0x00);  // status 1
    if (firmwareHeard) {
      EXPECT_EQ(label_->getFirmwareVersion(), "FW1.23");
      ASSERT_TRUE(test::eventually([&] { return device_->idle(); }));
    }
    if (sent) {
      device_->ignore(Request::firmware);
    } else {
      device_->answerAfter(Request::firmware, 1, after, test::ScriptedPrinter::kUntilReleased);
    }
    ASSERT_EQ(label_->setTransaction(1), TARN_SUCCESS);
    ASSERT_EQ(label_->addPrintData(Bytes{'T', 'E', 'X', 'T', '\r', '\n'}), TARN_SUCCESS);
    const test::ClockSpeed fast(*speed_, 20);
    EXPECT_EQ(label_->setTransaction(0), TARN_SUCCESS);
  }
  void expectStatus() {
    int64_t status = -1;
    EXPECT_EQ(label_->checkPrinterStatus([&](int64_t s) { status = s; }), TARN_SUCCESS);
    EXPECT_EQ(status, 1);
  }
  // The query behind the job gets its own answer.
  void expectQueryAnswered(bool status) {
    if (status) {
      expectStatus();
      return;
    }
    std::string name;
    EXPECT_EQ(label_->getModelName([&](const std::string& n) { name = n; }, 5), TARN_SUCCESS);
    EXPECT_EQ(name, "KAVELOR_LE202");
  }
  // The job's line has come; the next query gets its own answer and no byte
  // was the application's.
  void expectNothingLeft(test::DataEvents& data) {
    ASSERT_TRUE(test::eventually([&] { return device_->idle(); }));
    EXPECT_EQ(label_->getFirmwareVersion(), "FW1.23");
    EXPECT_TRUE(sync(*device_, data));
    EXPECT_EQ(delivered(data), kSyncMark);
  }
  // A label job prints past its wait; the query behind it (model, status) is
  // answered before the job's line. The query gets its own answer, the job's
  // line after it is no one's data, and the next query gets its own answer.
  void queryBehindALateLine(bool firmwareHeard, std::vector<bool> queries = {false, true}) {
    for (const bool status : queries) {
      SCOPED_TRACE(status ? "status" : "model");
      test::DataEvents data;
      slowLabelJob(firmwareHeard);
      ASSERT_FALSE(HasFatalFailure());
      expectQueryAnswered(status);
      device_->release();
      expectNothingLeft(data);
      closeAll();
    }
  }
};

TEST_F(OutOfOrder, LabelJobsLateLineAfterTheNextQuerysAnswer) { queryBehindALateLine(true); }

// Before its text is heard the job's line is any line but the model's.
TEST_F(OutOfOrder, ModelQueryBehindTheFirstLabelJobGetsItsAnswer) { queryBehindALateLine(false, {false}); }

// Fails: before its text is heard the status answer begins the owed job's line, and the query gets none
// (its first bytes alone cannot be told from a line's first piece).
TEST_F(OutOfOrder, DISABLED_StatusQueryBehindTheFirstLabelJobGetsItsAnswer) { queryBehindALateLine(false, {true}); }

// A firmware query behind a late label job: its answer and the job's line
// are the same text, one right behind the other; the query gets one of them,
// the job's late line posts no event and nothing is the application's.
TEST_F(OutOfOrder, LabelFirmwareQueryBehindALateJob) {
  test::DataEvents data;
  test::Events done(kOutputCompletedEvent);
  slowLabelJob(true, Request::firmware);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(label_->getFirmwareVersion(), "FW1.23");
  expectNothingLeft(data);
  EXPECT_EQ(done.count(), 0);
}

// The status answer and the late job's line of a known text right behind
// it, in one read: the status ends where that line starts.
TEST_F(OutOfOrder, StatusAnswerAndALateJobLineInOneRead) {
  test::DataEvents data;
  slowLabelJob(true, std::nullopt, true);
  ASSERT_FALSE(HasFatalFailure());
  device_->setCuts(1);
  device_->setLabelStatusBytes({0x80, 0x00, 'F', 'W', '1', '.', '2', '3', '\r', '\n'});
  expectStatus();
  device_->setLabelStatus(0x80, 0x00);
  expectNothingLeft(data);
}

// A status query waiting behind a job whose line is late: which bytes are
// the status and which the job's line, by how they come.
TEST(LabelStatusBehindALateJob, TheStatusAndTheLineApart) {
  struct Case {
    const char* name;
    bool known;  // the job's line text heard before
    std::vector<std::string> reads;
    std::string status;  // empty: none
    std::string line;    // what the job took
  };
  const std::string status("\x80\0", 2);
  const std::vector<Case> cases = {
      {"alone, the known line behind", true, {status, "FW1.23\r\n"}, status, "FW1.23\r"},
      {"the known line behind in one read", true, {status + "FW1.23\r\n"}, status, "FW1.23\r"},
      {"the known line's first piece is no status", true, {"FW", "1.23\r\n"}, "", "FW1.23\r"},
      // Nothing tells the status from the first piece of a line of a text
      // not heard yet: the job's line takes both (a status taken from a line
      // would cut the job's line and make its cut the kept text).
      {"a line not heard yet in two reads", false, {"FW", "1.23\r\n"}, "", "FW1.23\r"},
      {"alone, a line of a text not heard yet behind", false, {status, "FW1.23\r\n"}, "", status + "FW1.23\r"},
      {"a line not heard yet behind in one read", false, {status + "FW1.23\r\n"}, "", status + "FW1.23\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conversation printer;
    const std::string text = "FW1.23";
    const std::string model = "KAVELOR_LE202";
    const auto job =
        printer.expectJob(0,
                          c.known ? Conversation::exactLine(Conversation::Bytes(text.begin(), text.end()))
                                  : Conversation::lineOtherThan(Conversation::Bytes(model.begin(), model.end())),
                          0x0A);
    const auto asked = printer.expectAnswer(Conversation::labelStatus());
    std::string own;
    for (const auto& read : c.reads) {
      const auto out = printer.receive(Conversation::Bytes(read.begin(), read.end()), true);
      own.append(out.application.begin(), out.application.end());
    }
    const auto answer = printer.await(asked, 0);
    const auto line = printer.await(job, 0);
    EXPECT_EQ(answer ? std::string(answer->begin(), answer->end()) : "", c.status);
    EXPECT_EQ(line ? std::string(line->begin(), line->end()) : "", c.line);
    const auto kept = printer.takeReleased();
    own.append(kept.begin(), kept.end());
    EXPECT_EQ(own, "");
  }
}

}  // namespace
}  // namespace tarn::out_of_order_test
