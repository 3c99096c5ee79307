// What a printer owes is owed for a bounded time and only while the link
// lasts: an unanswered request costs the next job or request at most the
// settle bound, a lost link forgets what the old connection owed, and bytes
// the printer sends while its data are held back reach the application when
// the hold ends. Also the forms of the answers (the label status, the
// unanswered realtime check) and blocks that throw.

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "Conversation.h"
#include "ControllerTestSupport.h"
#include "ScriptedPrinter.h"

namespace tarn::answer_bound_test {
namespace {

using Request = test::ScriptedPrinter::Request;
using Bytes = std::vector<uint8_t>;

class AnswerBound : public test::ScriptedLoopback {
 protected:
  // The port has connected again by itself and switched status back on.
  bool reconnected(size_t connectionsBefore, size_t statusBackOnBefore) {
    return test::eventually(
        [&] {
          return device_->connections() > connectionsBefore &&
                 device_->count(Request::statusBackOn) > statusBackOnBefore && receipt_->isOpen();
        },
        std::chrono::seconds(30));
  }
};

// A request the printer never answers, then a job the printer answers at
// once: the job ends with its one "OutputCompletedEvent", soon.
TEST_F(AnswerBound, UnansweredRequestCostsTheNextJobAtMostTheBound) {
  struct Case {
    const char* name;
    std::function<void(TarnControllerPrinter&, test::ScriptedPrinter&)> unanswered;
  };
  const std::vector<Case> cases = {
      {"model name",
       [](TarnControllerPrinter& p, test::ScriptedPrinter& d) {
         d.ignore(Request::model);
         EXPECT_EQ(p.getModelName(nullptr, 1), TARN_FAIL);
       }},
      // The scripted printer answers no statistics request.
      {"statistics", [](TarnControllerPrinter& p, test::ScriptedPrinter&) { EXPECT_EQ(p.getStatisticsData(1), ""); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    openReceipt();
    ASSERT_FALSE(HasFatalFailure());
    test::DataEvents data;
    test::Events done(kOutputCompletedEvent);
    c.unanswered(*receipt_, *device_);
    const auto start = platform::steadyNow();
    receiptJob();
    ASSERT_TRUE(test::eventually([&] { return done.count() >= 1; }, std::chrono::seconds(30)));
    const double took = test::seconds(start, platform::steadyNow());
    std::printf("%s unanswered, then a job: completed after %.2f s\n", c.name, took);
    // The settle bound and the answer, with room for a busy machine; never
    // the job's 60 s.
    EXPECT_LT(took, 10.0);
    ASSERT_TRUE(sync(*device_, data));
    EXPECT_EQ(done.count(), 1);
    EXPECT_EQ(delivered(data), kSyncMark);
    closeAll();
  }
}

// Behind an unanswered status query the label job's end takes the bound,
// not half of its 10 s wait.
TEST_F(AnswerBound, UnansweredLabelQueryCostsTheNextJobAtMostTheBound) {
  openLabel();
  ASSERT_FALSE(HasFatalFailure());
  device_->ignore(Request::labelStatus);
  {
    const test::ClockSpeed fast(*speed_, 20);
    label_->checkPrinterStatus(nullptr);
  }
  test::Events done(kOutputCompletedEvent);
  ASSERT_EQ(label_->setTransaction(1), TARN_SUCCESS);
  const double took = test::clockSeconds([&] { EXPECT_EQ(label_->setTransaction(0), TARN_SUCCESS); });
  std::printf("label job behind an unanswered status query: %.2f s\n", took);
  EXPECT_LT(took, 2.5);  // the bound (0.5 s) and the answer; 5.0 s once
  EXPECT_TRUE(test::eventually([&] { return done.count() == 1; }));
}

// Half a model answer when the link drops; the port connects again by
// itself: the next query, answered whole on the new link, gets its answer.
TEST_F(AnswerBound, HalfAnAnswerIsForgottenWithTheLink) {
  openReceipt();
  ASSERT_FALSE(HasFatalFailure());
  const size_t connections = device_->connections();
  const size_t statusBackOn = device_->count(Request::statusBackOn);
  device_->cutLinkIn(Request::model, 6);  // "_KAVEL"
  EXPECT_EQ(receipt_->getModelName(nullptr, 5), TARN_FAIL);
  ASSERT_TRUE(reconnected(connections, statusBackOn));
  std::string name;
  EXPECT_EQ(receipt_->getModelName([&](const std::string& n) { name = n; }, 5), TARN_SUCCESS);
  EXPECT_EQ(name, "KAVELOR_R200");
}

// A request waiting when the link drops ends at once with its failure code,
// not after its time-out.
TEST_F(AnswerBound, WaitingRequestEndsWhenTheLinkDrops) {
  openReceipt();
  ASSERT_FALSE(HasFatalFailure());
  device_->ignore(Request::firmware);
  std::thread drop([&] {
    if (test::eventually([&] { return device_->count(Request::firmware) >= 1; })) device_->dropLink();
  });
  int64_t result = -1;
  double took = 0;
  {
    const test::RealTime real(*speed_);
    took = test::clockSeconds([&] { result = receipt_->getFirmwareVersion(nullptr, 60); });
  }
  drop.join();
  EXPECT_EQ(result, TARN_FAIL);
  EXPECT_LT(took, 30.0);  // of its 60 s
}

// A job whose answer was lost with the link ends unanswered; the next job's
// answer ends the next job, whose hold ends with it, and the printer's own
// bytes after it reach the application.
TEST_F(AnswerBound, JobLostWithTheLinkEndsUnanswered) {
  openReceipt();
  ASSERT_FALSE(HasFatalFailure());
  test::DataEvents data;
  test::Events done(kOutputCompletedEvent);
  device_->holdEndOfJob(1, test::ScriptedPrinter::kUntilReleased);
  receiptJob("lost\n");
  const size_t connections = device_->connections();
  const size_t statusBackOn = device_->count(Request::statusBackOn);
  ASSERT_TRUE(test::eventually([&] { return device_->count(Request::endOfJob) == 1; }));
  device_->dropLink();
  ASSERT_TRUE(reconnected(connections, statusBackOn));
  receiptJob("next\n");
  ASSERT_TRUE(test::eventually([&] { return done.count() >= 1; }, std::chrono::seconds(30)));
  device_->push("CARD123\r\n");
  ASSERT_TRUE(sync(*device_, data));
  EXPECT_EQ(done.count(), 1);
  EXPECT_EQ(delivered(data), std::string("CARD123\r\n") + kSyncMark);
}

// The printer's own bytes that come while a job holds its data back are
// the application's once the job's answer has come: in order, none lost.
TEST_F(AnswerBound, BytesDuringAHoldReachTheApplicationAfterIt) {
  openReceipt();
  ASSERT_FALSE(HasFatalFailure());
  test::DataEvents data;
  test::Events done(kOutputCompletedEvent);
  device_->holdEndOfJob(1, test::ScriptedPrinter::kUntilReleased);
  receiptJob();
  ASSERT_TRUE(test::eventually([&] { return device_->count(Request::endOfJob) == 1; }));
  device_->push("CARD123\r\n");
  ASSERT_TRUE(test::eventually([&] { return device_->sent() >= 1; }));
  // Still held: the job waits.
  EXPECT_EQ(delivered(data), "");
  device_->release();
  ASSERT_TRUE(test::eventually([&] { return done.count() >= 1; }, std::chrono::seconds(30)));
  ASSERT_TRUE(sync(*device_, data));
  EXPECT_EQ(delivered(data), std::string("CARD123\r\n") + kSyncMark);
}

// A label job that prints longer than the end-of-transaction wait: its line,
// when it comes, is the job's, not the next query's.
TEST_F(AnswerBound, LabelJobLineAfterItsWaitIsTheJobs) {
  openLabel();
  ASSERT_FALSE(HasFatalFailure());
  test::DataEvents data;
  device_->holdAnswer(Request::firmware, 1, test::ScriptedPrinter::kUntilReleased);
  ASSERT_EQ(label_->setTransaction(1), TARN_SUCCESS);
  {
    // The job's 10 s wait runs out at once.
    const test::ClockSpeed fast(*speed_, 200);
    EXPECT_EQ(label_->setTransaction(0), TARN_SUCCESS);
  }
  // The printer ends the job when the next query comes, then answers it.
  device_->releaseOn(Request::model);
  std::string name;
  EXPECT_EQ(label_->getModelName([&](const std::string& n) { name = n; }, 10), TARN_SUCCESS);
  EXPECT_EQ(name, "KAVELOR_LE202");
  EXPECT_EQ(label_->modelName(), "KAVELOR_LE202");
  int64_t status = -1;
  EXPECT_EQ(label_->checkPrinterStatus([&](int64_t s) { status = s; }), TARN_SUCCESS);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(sync(*device_, data));
  EXPECT_EQ(delivered(data), kSyncMark);
}

// Three status bytes in one read: the status is the last two.
TEST_F(AnswerBound, LabelStatusIsTheLastTwoBytes) {
  openLabel();
  ASSERT_FALSE(HasFatalFailure());
  device_->setCuts(1);
  struct Case {
    Bytes answer;
    int64_t status;
  };
  // Read from the first two they gave 25 and 264.
  const std::vector<Case> cases = {{{0x99, 0x02, 0x08}, 2048 | 4096}, {{0x11, 0x20, 0x00}, 4}};
  for (const Case& c : cases) {
    device_->setLabelStatusBytes(c.answer);
    int64_t status = -1;
    EXPECT_EQ(label_->checkPrinterStatus([&](int64_t s) { status = s; }), TARN_SUCCESS);
    EXPECT_EQ(status, c.status);
  }
}

// A realtime check the printer does not answer: 1005, and the printer shows
// 128 (not known) until its next status report.
TEST_F(AnswerBound, UnansweredRealtimeCheckLeavesTheStatusUnknown) {
  openReceipt();
  ASSERT_FALSE(HasFatalFailure());
  test::DataEvents data;
  // No more reports; those the open asked for have come.
  device_->setReports(false);
  ASSERT_TRUE(sync(*device_, data));
  device_->ignore(Request::realtime, 2);
  {
    const test::ClockSpeed fast(*speed_, 20);
    EXPECT_EQ(receipt_->checkRealtimePrinterStatus(1), TARN_FAIL_TIMEOUT);
  }
  EXPECT_EQ(receipt_->lastPrinterStatus(), TARN_STATUS_PRINTER_OFFLINE);
  EXPECT_FALSE(receipt_->isOpen());
  // The next report sets the word.
  device_->setReports(true);
  EXPECT_EQ(receipt_->checkRealtimePrinterStatus(5), TARN_SUCCESS);
  EXPECT_TRUE(test::eventually([&] { return receipt_->isOpen(); }));
}

// A block run on the caller's thread throws: the exception reaches the
// caller, and the printer goes on answering.
TEST_F(AnswerBound, BlockExceptionReachesTheCaller) {
  openReceipt();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_THROW(receipt_->getModelName([](const std::string&) { throw std::runtime_error("the block's"); }, 5),
               std::runtime_error);
  std::string firmware;
  EXPECT_EQ(receipt_->getFirmwareVersion([&](const std::string& v) { firmware = v; }, 5), TARN_SUCCESS);
  EXPECT_EQ(firmware, "FW1.23");
}

// An application's subclass of the receipt printer, under a name of its
// own, is opened and closed as the receipt printer is: its close of a direct
// link closes the link, and its page ends with its end-of-job answer.
class ShopPrinter : public TarnControllerPrinter {
 public:
  std::string className() const override { return "ShopPrinter"; }
};

TEST_F(AnswerBound, SubclassUnderAnotherNameKeepsThePrintersWays) {
  device_ = std::make_unique<test::ScriptedPrinter>(test::ScriptedPrinter::Kind::receipt);
  ShopPrinter printer;
  ASSERT_EQ(printer.selectInterface(TARN_INTERFACE_WIRED_LAN, device_->address()), TARN_SUCCESS);
  ASSERT_EQ(printer.selectCommandMode(1), TARN_SUCCESS);
  ASSERT_EQ(printer.setTimeout(10), TARN_SUCCESS);
  {
    const test::RealTime real(*speed_);
    ASSERT_EQ(printer.openService(), TARN_SUCCESS);
  }
  test::Events done(kOutputCompletedEvent);
  ASSERT_EQ(printer.setPagemode(1), TARN_SUCCESS);
  ASSERT_EQ(printer.setPagemode(0), TARN_SUCCESS);
  EXPECT_TRUE(test::eventually([&] { return done.count() == 1; }));
  EXPECT_EQ(printer.closeService(0), TARN_SUCCESS);
  EXPECT_TRUE(test::eventually([&] { return !device_->connected(); }));
}

// The conversation itself, on the test's clock.
class ConversationBound : public ::testing::Test {
 protected:
  static Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
  static Bytes marker() {
    Bytes m = bytes("_KAVELOR");
    m.push_back(0);
    return m;
  }
  std::shared_ptr<test::ScaledClock> speed_ = std::make_shared<test::ScaledClock>(5);
  platform::ScopedClock clock_{speed_};
};

// Whatever is owed, and however long the request's own wait, settling takes
// at most the bound when nothing comes.
TEST_F(ConversationBound, SettleEndsWithinTheBound) {
  struct Case {
    const char* name;
    std::function<void(Conversation&)> owe;
  };
  const std::vector<Case> cases = {
      {"a request that gave up",
       [](Conversation& c) {
         const auto t = c.expectAnswer(Conversation::identification());
         c.await(t, 0);
       }},
      {"the print buffer's fetch answer", [](Conversation& c) { c.expectOwed(Conversation::endOfJobMarker()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Conversation conversation;
    c.owe(conversation);
    const double took = test::clockSeconds([&] { conversation.settle(10); });
    EXPECT_GE(took, Conversation::kSettleBound * 0.9);
    EXPECT_LT(took, 2.5);  // 5 s (half of the limit) once
    EXPECT_EQ(conversation.expected(), 0u);
  }
}

// The end-of-job marker goes to the oldest job, even when an owed request
// whose form it fits is older.
TEST_F(ConversationBound, MarkerGoesToTheJobFirst) {
  Conversation conversation;
  const auto request = conversation.expectAnswer(Conversation::identification());
  EXPECT_FALSE(conversation.await(request, 0));
  const auto job = conversation.expectJob(60);
  const auto delivery = conversation.receive(marker(), true);
  EXPECT_EQ(delivery.jobsEnded, 1);
}

// After a close on a link that stays, a late job answer is taken as owed:
// the open's question gets its own answer.
TEST_F(ConversationBound, OpenNeverTakesAnAnswerWrittenBeforeIt) {
  Conversation conversation;
  conversation.expectJob(60);
  conversation.close();
  const auto open = conversation.expectAnswer(Conversation::identification(false));
  Bytes both = marker();
  const Bytes model = bytes(std::string("_KAVELOR_R200") + '\0');
  both.insert(both.end(), model.begin(), model.end());
  const auto delivery = conversation.receive(both, true);
  EXPECT_EQ(delivery.jobsEnded, 0);
  const auto answer = conversation.await(open, 1);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, model);
}

// The link ends: a waiting request ends at once, what was owed and held is
// forgotten, and the bytes a hold kept back are released.
TEST_F(ConversationBound, ForgetEndsWaitsAndReleasesHeldBytes) {
  int releases = 0;
  Conversation conversation(nullptr, [&] { ++releases; });
  conversation.hold(true);
  const auto partial = conversation.expectAnswer(Conversation::identification());
  const auto first = conversation.receive(bytes("CARD1_KAVEL"), true);
  EXPECT_TRUE(first.application.empty());
  std::thread lose([&] { conversation.forget(); });
  EXPECT_FALSE(conversation.await(partial, 60));
  lose.join();
  EXPECT_EQ(conversation.expected(), 0u);
  EXPECT_EQ(releases, 1);
  EXPECT_EQ(conversation.takeReleased(), bytes("CARD1"));
  // The next answer is whole on the new link.
  const auto next = conversation.expectAnswer(Conversation::identification());
  conversation.receive(bytes(std::string("_R200") + '\0'), true);
  const auto answer = conversation.await(next, 1);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, bytes(std::string("_R200") + '\0'));
}

}  // namespace
}  // namespace tarn::answer_bound_test
