// What a printer owes is owed for a bounded time and only while the link
// lasts: an unanswered request costs the next job or request at most the
// settle bound, a lost link forgets what the old connection owed, and bytes
// the printer sends while its data are held back reach the application when
// the hold ends. Also the forms of the answers (the label status, the
// unanswered realtime check) and blocks that throw.

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include "Conversation.h"
#include "ControllerTestSupport.h"
#include "ScriptedPrinter.h"
#include "tarn/emulator/Emulator.h"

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
    {
      const test::ClockSpeed fast(*speed_, 20);
      c.unanswered(*receipt_, *device_);
    }
    // What the job waited for in vain: the settle bound, never the job's 60 s.
    const double lost = test::ranOutIn([&] { receiptJob(); });
    EXPECT_LE(lost, Conversation::kSettleBound);
    ASSERT_TRUE(test::eventually([&] { return done.count() >= 1; }, std::chrono::seconds(30)));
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
  const double lost = test::ranOutIn([&] { EXPECT_EQ(label_->setTransaction(0), TARN_SUCCESS); });
  EXPECT_LE(lost, Conversation::kSettleBound);  // 5.0 s once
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
  const double lost = test::ranOutIn([&] { result = receipt_->getFirmwareVersion(nullptr, 60); });
  drop.join();
  EXPECT_EQ(result, TARN_FAIL);
  EXPECT_LT(lost, 30.0);  // not its 60 s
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
  nextJobEndsWithItsAnswer(done, data);
}

// The printer's own bytes that come while a job holds its data back reach
// the application when the hold ends, in order and none lost: with the job's
// answer, or when its 60 s run out with nothing more from the printer (no
// read or call after it).
TEST_F(AnswerBound, BytesDuringAHoldReachTheApplicationWhenItEnds) {
  for (const bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "the job's answer" : "its time");
    openReceipt();
    ASSERT_FALSE(HasFatalFailure());
    test::DataEvents data;
    test::Events done(kOutputCompletedEvent);
    device_->holdEndOfJob(1, test::ScriptedPrinter::kUntilReleased);
    receiptJob();
    ASSERT_TRUE(test::eventually([&] { return device_->count(Request::endOfJob) == 1; }));
    device_->pushNow("CARD123\r\n");
    // Kept while the job waits (a short look: nothing must come).
    EXPECT_FALSE(test::eventually([&] { return !delivered(data).empty(); }, std::chrono::milliseconds(300)));
    if (answered) {
      device_->release();
      ASSERT_TRUE(test::eventually([&] { return done.count() >= 1; }, std::chrono::seconds(30)));
      ASSERT_TRUE(sync(*device_, data));
      EXPECT_EQ(delivered(data), std::string("CARD123\r\n") + kSyncMark);
    } else {
      const test::ClockSpeed fast(*speed_, 200);
      EXPECT_TRUE(test::eventually([&] { return delivered(data) == "CARD123\r\n"; })) << delivered(data);
      EXPECT_EQ(done.count(), 0);
    }
    closeAll();
  }
}

// The port reports that it lost the link and connected again (here posted
// by the test, as the port posts them) and the re-open handling waits for the first status
// report while a job begins: the handling's end leaves the job's hold, which
// keeps the printer's bytes back until the job's answer.
TEST_F(AnswerBound, ReopenLeavesTheJobsHold) {
  openReceipt();
  ASSERT_FALSE(HasFatalFailure());
  test::DataEvents data;
  test::Events done(kOutputCompletedEvent);
  const test::RealTime real(*speed_);
  // The open's own re-open handling has written (the open's status back on,
  // then the handling's).
  ASSERT_TRUE(test::eventually([&] { return device_->count(Request::statusBackOn) >= 2; }));
  // The re-open waits for a report the test sends.
  device_->setReports(false);
  device_->holdEndOfJob(1, test::ScriptedPrinter::kUntilReleased);
  const size_t statusBackOn = device_->count(Request::statusBackOn);
  const std::string key = receipt_->devCommPort()->notificationKey();
  std::thread reopen([&] {
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post(disconnectedNotification, std::any(), platform::UserInfo{{key, std::string("disconnected")}});
    center.post(openCompletedNotification, std::any(), platform::UserInfo{{key, true}});
  });
  ASSERT_TRUE(test::eventually([&] { return device_->count(Request::statusBackOn) > statusBackOn; }));
  receiptJob();
  ASSERT_TRUE(test::eventually([&] { return device_->count(Request::endOfJob) == 1; }));
  device_->pushNow("CARD123\r\n");
  device_->pushNow(Bytes{0x10, 0x00, 0x00, 0x0F});
  reopen.join();
  // Held while the job waits (a short look: nothing must come).
  EXPECT_FALSE(test::eventually([&] { return !delivered(data).empty(); }, std::chrono::milliseconds(500)));
  device_->release();
  ASSERT_TRUE(test::eventually([&] { return done.count() == 1; }, std::chrono::seconds(30)));
  ASSERT_TRUE(sync(*device_, data));
  EXPECT_EQ(delivered(data), std::string("CARD123\r\n") + kSyncMark);
}

// The public readers take the answer to the application's own request as
// an expected answer: it is no "DataEvent", and it counts when it came
// before the reader asked.
TEST_F(AnswerBound, ReadersTakeTheApplicationsAnswer) {
  struct Case {
    const char* name;
    bool label;
    std::string request;
    char last;  // the answer's last byte
    std::function<void()> read;
  };
  const std::vector<Case> cases = {
      {"identification", false,
       "\x1dI"
       "A",
       '\0',
       [this] {
         std::string text;
         EXPECT_EQ(receipt_->getGSIResultString(10, [&](const std::string& s) { text = s; }), TARN_SUCCESS);
         EXPECT_EQ(text, "FW1.23");
       }},
      {"label line", true, "^PI2\r\n", '\n',
       [this] {
         std::string text;
         EXPECT_EQ(label_->getPICmdResultString(10, [&](const std::string& s) { text = s; }), TARN_SUCCESS);
         EXPECT_EQ(text, "FW1.23");
       }},
      {"label status", true, "^cp\r\n", '\0',
       [this] {
         int64_t status = -1;
         EXPECT_EQ(label_->getPrinterStatus(10, [&](int64_t s) { status = s; }), TARN_SUCCESS);
         EXPECT_EQ(status, 2048);
       }},
  };
  for (const bool before : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (before ? ", answered before the reader" : ", answered while it waits"));
      if (c.label) {
        openLabel();
        device_->setLabelStatusBytes({0x02, 0x00});
      } else {
        openReceipt();
      }
      ASSERT_FALSE(HasFatalFailure());
      TarnControllerDevices& controller = c.label ? static_cast<TarnControllerDevices&>(*label_) : *receipt_;
      test::DataEvents data;
      const Request kind = c.label && c.request == "^cp\r\n" ? Request::labelStatus : Request::firmware;
      const size_t sent = device_->sent();
      const size_t asked = device_->count(kind);
      if (!before) device_->holdAnswer(kind, 1, test::ScriptedPrinter::kUntilReleased);
      ASSERT_EQ(controller.directIO(Bytes(c.request.begin(), c.request.end())), TARN_SUCCESS);
      std::thread release;
      if (before) {
        // Handed out already, all of it (a line's LF may come in a read of
        // its own): it came before the reader asked.
        ASSERT_TRUE(test::eventually([&] {
          const std::string got = delivered(data);
          return device_->sent() > sent && !got.empty() && got.back() == c.last;
        }));
      } else {
        // Once the printer holds the answer and the reader waits.
        release = std::thread([&] {
          test::eventually(
              [&] { return device_->count(kind) > asked && controller.devCommPort()->isInternalCommunication(); });
          device_->release();
        });
      }
      const std::string early = delivered(data);
      c.read();
      if (release.joinable()) release.join();
      ASSERT_TRUE(sync(*device_, data));
      EXPECT_EQ(delivered(data), early + kSyncMark);
      if (!before) {
        EXPECT_EQ(early, "");
      }
      closeAll();
    }
  }
}

// A reader waiting for the application's answer ends when the link drops.
TEST_F(AnswerBound, ReaderEndsWhenTheLinkDrops) {
  openReceipt();
  ASSERT_FALSE(HasFatalFailure());
  std::thread drop([&] {
    if (test::eventually([&] { return receipt_->devCommPort()->isInternalCommunication(); })) device_->dropLink();
  });
  int64_t result = -1;
  const double took = test::clockSeconds([&] { result = receipt_->getGSIResultString(60, nullptr); });
  drop.join();
  EXPECT_EQ(result, TARN_FAIL);
  EXPECT_LT(took, 30.0);  // not its 60 s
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

// Behind the hub the link outlives a close: a job's answer still owed when
// the printer is closed and opened again at once is not the open's model.
class ReadModeHook : public TarnControllerPrinter {
 public:
  ~ReadModeHook() override { stopObserving(); }
  bool writeReadModeCommand() override {
    const bool written = TarnControllerPrinter::writeReadModeCommand();
    if (onReadMode) onReadMode();
    return written;
  }
  std::function<void()> onReadMode;
};

TEST(AnswerBoundHub, OldJobsAnswerIsNotTheReopensModel) {
  test::QuietLoopback quiet;
  emu::Options options;
  options.receiptPrinter = true;
  options.receiptModel = "KAVELOR_RP82";
  options.attached = {10};
  emu::Emulator emulator(options);
  emulator.start();
  ReadModeHook printer;
  ASSERT_EQ(printer.selectInterface(TARN_INTERFACE_WIRED_LAN, emulator.address()), TARN_SUCCESS);
  ASSERT_EQ(printer.selectCommandMode(0), TARN_SUCCESS);
  ASSERT_EQ(printer.openService(10, 10), TARN_SUCCESS);
  const auto modelRequests = [&] {
    static const Bytes kModel = {0x1D, 0x49, 0x43};
    size_t n = 0;
    for (const auto& p : emulator.payloads(10))
      if (std::search(p.data.begin(), p.data.end(), kModel.begin(), kModel.end()) != p.data.end()) ++n;
    return n;
  };
  emulator.setHoldEndOfJob(true);
  ASSERT_EQ(printer.setTransaction(1), TARN_SUCCESS);
  ASSERT_EQ(printer.directIO({'j', 'o', 'b', '\n'}), TARN_SUCCESS);
  ASSERT_EQ(printer.setTransaction(0), TARN_SUCCESS);
  ASSERT_TRUE(emulator.waitFor([&] {
    static const Bytes kEnd = {0x1D, 0x49, 0x42};
    for (const auto& p : emulator.payloads(10))
      if (std::search(p.data.begin(), p.data.end(), kEnd.begin(), kEnd.end()) != p.data.end()) return true;
    return false;
  }));
  ASSERT_EQ(printer.closeService(0), TARN_SUCCESS);
  // The open's model request is answered a moment late, the old job's
  // answer as soon as the request is there: the answer comes first.
  const size_t before = modelRequests();
  std::thread answer;
  std::atomic<bool> armed{true};
  printer.onReadMode = [&] {
    if (!armed.exchange(false)) return;
    emulator.setReplyDelay(std::chrono::milliseconds(500));
    answer = std::thread([&] {
      emulator.waitFor([&] { return modelRequests() > before; });
      emulator.setHoldEndOfJob(false);
    });
  };
  EXPECT_EQ(printer.openService(10, 10), TARN_SUCCESS);
  if (answer.joinable()) answer.join();
  EXPECT_EQ(printer.modelName(), "KAVELOR_RP82");
  printer.closeService(0);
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
  // A clock that moves only when a wait runs out: a stalled thread cannot
  // shrink or stretch what the settle cost.
  platform::ScopedClock manual(std::make_shared<platform::ManualClock>());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Conversation conversation;
    c.owe(conversation);
    const double lost = test::clockSeconds([&] { conversation.settle(10); });
    EXPECT_GE(lost, Conversation::kSettleBound * 0.5);
    EXPECT_LE(lost, Conversation::kSettleBound);  // 5 s (half of the limit) once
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

// A reader's answer may have begun, or come whole, before it asked: what
// came is searched first, the rest is awaited, and a job waiting beside it
// never takes the part that came before.
TEST_F(ConversationBound, ReaderTakesAnAnswerBegunBeforeIt) {
  struct Case {
    const char* name;
    std::string before;  // received before the reader asks
    std::string after;
    std::string answer;
  };
  const std::string z(1, '\0');
  const std::vector<Case> cases = {
      {"whole before", "x_FW1" + z, "", "_FW1" + z},
      {"begun before", "x_KAVEL", "OR" + z, "_KAVELOR" + z},
      {"all after", "x", "_FW1" + z, "_FW1" + z},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Conversation conversation;
    Bytes buffer;
    const auto receive = [&](const std::string& text) {
      const Bytes data = bytes(text);
      return conversation.receive(data, true, [&] { buffer.insert(buffer.end(), data.begin(), data.end()); });
    };
    EXPECT_EQ(receive(c.before).application, bytes(c.before));
    const auto job = conversation.expectJob(60);
    const auto reader = conversation.expectAnswerSince(Conversation::identification(), [&] { return buffer; });
    const auto delivery = receive(c.after);
    EXPECT_EQ(delivery.jobsEnded, 0);
    EXPECT_TRUE(delivery.application.empty());
    const auto answer = conversation.await(reader, 1);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, bytes(c.answer));
  }
}

}  // namespace
}  // namespace tarn::answer_bound_test
