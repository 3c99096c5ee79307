// The receipt printer keeps one conversation with its device: every answer
// goes to what asked for it, in the order the printer answers, whatever
// arrives in between. A job's end-of-job answer ends its job even when it
// comes late and never stands in for a query's answer; the realtime check
// leaves the printer as open as it was; a query from inside the printer's own
// event fails at once. An answer nobody waits for any more is taken whole
// or let go once the device stops sending it, and what a reader takes is
// never the application's as well.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ControllerRoutes.h"
#include "ControllerTestSupport.h"
#include "Conversation.h"
#include "ScriptedPrinter.h"

namespace tarn::conversation_test {
namespace {

using Request = test::ScriptedPrinter::Request;
using Bytes = Conversation::Bytes;

using PrinterConversation = test::ScriptedLoopback;

// The job's end-of-job answer comes while a firmware query waits for its own:
// the query waits on for the firmware, the job ends once, and neither answer
// is the application's.
TEST_F(PrinterConversation, JobAnswerDuringAQueryEndsTheJobOnly) {
  openReceipt();
  ASSERT_FALSE(HasFatalFailure());
  test::DataEvents data;
  test::Events done(kOutputCompletedEvent);
  device_->scriptDelays({0.3, 0.8});  // the job's answer, then the firmware's
  receiptJob();
  std::string firmware;
  EXPECT_EQ(receipt_->getFirmwareVersion([&](const std::string& v) { firmware = v; }, 3), TARN_SUCCESS);
  EXPECT_EQ(firmware, "FW1.23");
  EXPECT_TRUE(test::eventually([&] { return done.count() >= 1; }, std::chrono::seconds(30)));
  ASSERT_TRUE(sync(*device_, data));
  EXPECT_EQ(done.count(), 1);
  EXPECT_EQ(delivered(data), kSyncMark);  // neither "_FW1.23" 00 nor the marker
}

// A job whose end-of-job answer comes after its 60 s wait, then a model-name
// query; the printer answers in order: the late marker, then the model. The
// marker still ends its job and the query gets the model.
TEST_F(PrinterConversation, LateJobAnswerEndsItsJobAndTheQueryGetsItsOwn) {
  openReceipt();
  ASSERT_FALSE(HasFatalFailure());
  test::DataEvents data;
  test::Events done(kOutputCompletedEvent);
  device_->holdEndOfJob(1, test::ScriptedPrinter::kUntilReleased);
  {
    // The job's wait runs out at once.
    speed_->setSpeed(2000);
    receiptJob();
    const auto end = platform::steadyNow();
    const bool passed = test::eventually(
        [&] { return device_->count(Request::endOfJob) == 1 && test::seconds(end, platform::steadyNow()) > 61.0; });
    speed_->setSpeed(5);
    ASSERT_TRUE(passed);
  }
  // The marker goes once the model's request has come; the model 0.3 s later.
  device_->releaseOn(Request::model);
  device_->scriptDelays({0.3});
  std::vector<std::string> names;
  int64_t result = -1;
  const double took = test::clockSeconds(
      [&] { result = receipt_->getModelName([&](const std::string& n) { names.push_back(n); }, 5); });
  std::printf("model name behind a late job: %ld after %.2f s\n", long(result), took);
  EXPECT_EQ(result, TARN_SUCCESS);
  EXPECT_EQ(names, std::vector<std::string>{"KAVELOR_R200"});
  EXPECT_TRUE(test::eventually([&] { return done.count() >= 1; }, std::chrono::seconds(30)));
  ASSERT_TRUE(sync(*device_, data));
  EXPECT_EQ(done.count(), 1);
  EXPECT_EQ(delivered(data), kSyncMark);  // neither the marker nor the model
}

// The application checks the realtime status of a printer that sends no
// automatic status reports: the check takes its pause and the printer's
// answer, no wait for a report, and the printer stays open.
TEST_F(PrinterConversation, RealtimeCheckWithoutReportsLeavesThePrinterOpen) {
  openReceipt();
  ASSERT_FALSE(HasFatalFailure());
  device_->setReports(false);
  test::DataEvents data;
  int64_t result = -1;
  double took = 0;
  {
    // Real time: the bound stands well apart from the 0.2 s the check takes.
    const test::RealTime real(*speed_);
    took = test::clockSeconds([&] { result = receipt_->checkRealtimePrinterStatus(5); });
  }
  std::printf("realtime check without reports: %ld after %.2f s\n", long(result), took);
  EXPECT_EQ(result, TARN_SUCCESS);
  EXPECT_LT(took, 2.0);  // 0.2 s and the answer; 2.21 s when it waited for a report
  EXPECT_TRUE(receipt_->isOpen()) << "status " << receipt_->lastPrinterStatus();
  EXPECT_EQ(device_->count(Request::realtime), 2u);
  // For good: the next query finds it open too.
  std::string firmware;
  EXPECT_EQ(receipt_->getFirmwareVersion([&](const std::string& v) { firmware = v; }, 5), TARN_SUCCESS);
  EXPECT_EQ(firmware, "FW1.23");
  EXPECT_TRUE(receipt_->isOpen()) << "status " << receipt_->lastPrinterStatus();
  ASSERT_TRUE(sync(*device_, data));
  EXPECT_EQ(delivered(data), kSyncMark);  // no status byte
}

// Queries made inside the printer's own "DataEvent" could never get their
// answer there: they fail at once and ask the printer nothing.
TEST_F(PrinterConversation, QueryInsideThePrintersOwnEventFailsAtOnce) {
  openReceipt();
  ASSERT_FALSE(HasFatalFailure());
  const size_t modelRequests = device_->count(Request::model);
  const size_t receivedBefore = device_->received().size();
  std::atomic<bool> fired{false};
  std::atomic<bool> finished{false};
  int64_t model = -1;
  double modelTook = -1;
  std::string statistics = "unset";
  double statisticsTook = -1;
  test::DataEvents data([&](const platform::Notification&) {
    if (fired.exchange(true)) return;
    modelTook = test::clockSeconds([&] { model = receipt_->getModelName(nullptr, 10); });
    statisticsTook = test::clockSeconds([&] { statistics = receipt_->getStatisticsData(0); });
    finished = true;
  });
  {
    // Real time: "at once" stands well apart from the waits (10 s, 4 s).
    const test::RealTime real(*speed_);
    device_->push("hello");
    ASSERT_TRUE(test::eventually([&] { return finished.load(); }, std::chrono::seconds(60)));
  }
  std::printf("inside the printer's DataEvent: model name %ld after %.2f s, statistics \"%s\" after %.2f s\n",
              long(model), modelTook, statistics.c_str(), statisticsTook);
  EXPECT_EQ(model, TARN_FAIL);
  EXPECT_LT(modelTook, 5.0);  // of its 10 s
  EXPECT_EQ(statistics, "");
  EXPECT_LT(statisticsTook, 2.0);  // of its two reads of 2 s each
  // A request from the test's thread follows whatever the event wrote.
  std::string firmware;
  EXPECT_EQ(receipt_->getFirmwareVersion([&](const std::string& v) { firmware = v; }, 10), TARN_SUCCESS);
  EXPECT_EQ(firmware, "FW1.23");
  EXPECT_EQ(device_->count(Request::model), modelRequests);
  const Bytes received = device_->received();
  const Bytes statisticsRequest = {0x08, 0x0E, 0x53, 0x23, 0x1E};
  EXPECT_EQ(std::search(received.begin() + static_cast<std::ptrdiff_t>(receivedBefore), received.end(),
                        statisticsRequest.begin(), statisticsRequest.end()),
            received.end());
}

// The application's own firmware request, answered late, while the next
// job holds the printer's data back: the public reader takes the answer,
// and when the job ends only the printer's other bytes are posted.
TEST_F(PrinterConversation, OwnAnswerReadDuringAJobIsNoDataAfterIt) {
  openReceipt();
  ASSERT_FALSE(HasFatalFailure());
  test::DataEvents data;
  test::Events done(kOutputCompletedEvent);
  const auto queueEndsWith = [&](const std::string& text) {
    return test::eventually([&] {
      const Bytes queue = receipt_->dataQueue();
      return queue.size() >= text.size() && std::equal(text.rbegin(), text.rend(), queue.rbegin());
    });
  };
  device_->holdAnswer(Request::firmware, 1, test::ScriptedPrinter::kUntilReleased);
  device_->ignore(Request::endOfJob);  // the test sends the job's answer itself
  static const Bytes kFirmware = {0x1D, 0x49, 0x41};
  ASSERT_EQ(receipt_->directIO(kFirmware), TARN_SUCCESS);
  receiptJob();
  ASSERT_TRUE(test::eventually([&] { return device_->count(Request::endOfJob) == 1; }));
  device_->pushNow("CARD1");
  ASSERT_TRUE(queueEndsWith("CARD1"));
  device_->release();
  ASSERT_TRUE(queueEndsWith(std::string("_FW1.23") + '\0'));
  device_->pushNow("CARD2");
  ASSERT_TRUE(queueEndsWith("CARD2"));
  std::string firmware;
  EXPECT_EQ(receipt_->getGSIResultString(10, [&](const std::string& v) { firmware = v; }), TARN_SUCCESS);
  EXPECT_EQ(firmware, "FW1.23");
  device_->pushNow(std::string("_KAVELOR") + '\0');
  EXPECT_TRUE(test::eventually([&] { return done.count() >= 1; }, std::chrono::seconds(30)));
  ASSERT_TRUE(sync(*device_, data));
  EXPECT_EQ(done.count(), 1);
  EXPECT_EQ(delivered(data), std::string("CARD1CARD2") + kSyncMark);  // not "_FW1.23" 00
}

// A model query the printer never answered, then the application's own
// firmware request: its answer, come before the reader asks, is the
// reader's (not the given-up query's) and no data.
TEST_F(PrinterConversation, OwnAnswerAfterAnUnansweredQueryIsTheReaders) {
  openReceipt();
  ASSERT_FALSE(HasFatalFailure());
  test::DataEvents data;
  device_->ignore(Request::model);
  {
    const test::ClockSpeed fast(*speed_, 50);
    EXPECT_EQ(receipt_->getModelName(nullptr, 1), TARN_FAIL);
  }
  static const Bytes kFirmware = {0x1D, 0x49, 0x41};
  ASSERT_EQ(receipt_->directIO(kFirmware), TARN_SUCCESS);
  ASSERT_TRUE(test::eventually([&] { return device_->idle() && device_->count(Request::firmware) == 1; }));
  ASSERT_TRUE(sync(*device_, data));
  std::string firmware;
  EXPECT_EQ(receipt_->getGSIResultString(10, [&](const std::string& v) { firmware = v; }), TARN_SUCCESS);
  EXPECT_EQ(firmware, "FW1.23");
  EXPECT_EQ(delivered(data), kSyncMark);
}

// The same on the label printer: its firmware line, asked by the
// application after a model query that went unanswered. The given-up query
// takes only the model's line, so the firmware line is handed on as any
// answer that came before its reader asked (and the reader's all the same).
TEST_F(PrinterConversation, LabelsOwnAnswerAfterAnUnansweredQueryIsTheReaders) {
  openLabel();
  ASSERT_FALSE(HasFatalFailure());
  test::DataEvents data;
  device_->ignore(Request::model);
  {
    const test::ClockSpeed fast(*speed_, 50);
    EXPECT_EQ(label_->getModelName(nullptr, 1), TARN_FAIL);
  }
  ASSERT_EQ(label_->directIO(Bytes{'^', 'P', 'I', '2', '\r', '\n'}), TARN_SUCCESS);
  ASSERT_TRUE(test::eventually([&] { return device_->idle() && device_->count(Request::firmware) == 1; }));
  ASSERT_TRUE(sync(*device_, data));
  std::string firmware;
  EXPECT_EQ(label_->getPICmdResultString(10, [&](const std::string& v) { firmware = v; }), TARN_SUCCESS);
  EXPECT_EQ(firmware, "FW1.23");
  EXPECT_EQ(delivered(data), std::string("FW1.23\r\n") + kSyncMark);
}

// A query that gave up after an empty answer ("_" 00) owes nothing more:
// the next query gets its own answer, and the empty one is no data.
TEST_F(PrinterConversation, EmptyAnswerAfterAGiveUpIsNotTheNextQuerys) {
  openReceipt();
  ASSERT_FALSE(HasFatalFailure());
  test::DataEvents data;
  device_->setFirmware("");
  EXPECT_EQ(receipt_->getFirmwareVersion(nullptr, 1), TARN_FAIL);
  ASSERT_TRUE(test::eventually([&] { return device_->idle(); }));
  device_->setFirmware("FW1.23");
  std::vector<std::string> names;
  EXPECT_EQ(receipt_->getModelName([&](const std::string& n) { names.push_back(n); }, 10), TARN_SUCCESS);
  EXPECT_EQ(names, std::vector<std::string>{"KAVELOR_R200"});
  ASSERT_TRUE(sync(*device_, data));
  EXPECT_EQ(delivered(data), kSyncMark);
}

// A clock that moves only when the test moves it: whether the device has
// been quiet for the bound is the test's to say, however busy the machine.
class SteppedClock : public platform::Clock {
 public:
  platform::SteadyTime steadyNow() override { return platform::SteadyTime(std::chrono::nanoseconds(now_.load())); }
  platform::WallTime wallNow() override { return std::chrono::system_clock::now(); }
  void sleepFor(std::chrono::nanoseconds) override {}
  bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, platform::SteadyTime deadline,
                 const std::function<bool()>& ready) override {
    while (!ready()) {
      if (steadyNow() >= deadline) return false;
      cv.wait_for(lock, std::chrono::milliseconds(1));
    }
    return true;
  }
  void advance(double seconds) { now_ += static_cast<int64_t>(seconds * 1e9); }

 private:
  std::atomic<int64_t> now_{0};
};

// The conversation itself, on a clock the test moves.
class ConversationOwed : public ::testing::Test {
 protected:
  static Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
  // A request that gave up on a line answer, then settled past: stale.
  static void staleLine(Conversation& c) {
    EXPECT_FALSE(c.await(c.expectAnswer(Conversation::line(), kLF), 0));
    c.settle(0);
  }
  static constexpr uint8_t kLF = 0x0A;
  std::shared_ptr<SteppedClock> clock_ = std::make_shared<SteppedClock>();
  platform::ScopedClock scoped_{clock_};
};

// A late line answer is taken by the next query (the price of the bound);
// that query's own answer, coming later in two pieces, is the late one's
// whole answer: none of it is the application's.
TEST_F(ConversationOwed, LateLineInTwoPiecesIsNoData) {
  Conversation c;
  staleLine(c);
  const auto next = c.expectAnswer(Conversation::line(), kLF);
  EXPECT_TRUE(c.receive(bytes("FW1.23\r\n"), true).application.empty());
  EXPECT_TRUE(c.await(next, 1));
  EXPECT_TRUE(c.receive(bytes("FW1.23"), true).application.empty());
  clock_->advance(0.4);  // pieces closer than the bound go on one answer
  EXPECT_TRUE(c.receive(bytes("\r\n"), true).application.empty());
  EXPECT_TRUE(c.takeReleased().empty());
}

// An answer nobody waits for that begins and stops coming is let go once
// the device has been quiet for the bound: every byte reaches the
// application once, in order, whether it comes before the let-go or after.
TEST_F(ConversationOwed, BegunAnswerThatStopsIsLetGoInOrder) {
  struct Case {
    const char* name;
    std::function<void(Conversation&)> owe;
    std::vector<std::string> pieces;  // each piece a read, 0.3 s apart
    std::string after;                // a read once the device was quiet
    std::string application;
  };
  const std::string z(1, '\0');
  const std::vector<Case> cases = {
      {"stale line", staleLine, {"CA", "RD1"}, "CARD2\r\n", "CARD1CARD2\r\n"},
      {"request that gave up during its answer",
       [](Conversation& c) {
         const auto t = c.expectAnswer(Conversation::identification());
         EXPECT_TRUE(c.receive(bytes("x_FW"), true).application.empty());
         EXPECT_FALSE(c.await(t, 0));
       },
       {"1."},
       "y",
       "x_FW1.y"},
      {"owed past a settle, then begun",
       [](Conversation& c) {
         EXPECT_FALSE(c.await(c.expectAnswer(Conversation::identification()), 0));
         c.settle(0);
       },
       {"_FW", "1"},
       "_V2" + z,
       "_FW1_V2" + z},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::atomic<int> releases{0};
    Conversation c(nullptr, [&] { ++releases; });
    k.owe(c);
    std::string application;
    const auto add = [&](const Bytes& b) { application.append(b.begin(), b.end()); };
    for (const std::string& piece : k.pieces) {
      add(c.receive(bytes(piece), true).application);
      clock_->advance(0.3);
    }
    clock_->advance(Conversation::kSettleBound);
    EXPECT_TRUE(test::eventually([&] { return releases.load() > 0; }));
    add(c.takeReleased());
    add(c.receive(bytes(k.after), true).application);
    EXPECT_EQ(application, k.application);
    EXPECT_EQ(c.expected(), 0u);
  }
}

// A request that gave up on an empty answer, or on an answer of which only
// the "_" came, owes nothing the next query's answer could complete.
TEST_F(ConversationOwed, GivenUpIdentificationDoesNotTakeTheNextAnswer) {
  const std::string z(1, '\0');
  struct Case {
    const char* name;
    std::string came;
    std::string application;  // what of it is the application's
  };
  const std::vector<Case> cases = {
      {"empty answer", "_" + z, ""},
      {"no 00", "_", "_"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Conversation c;
    const auto asked =
        c.expectAnswer(Conversation::identification(), std::nullopt, Conversation::identification(true, true));
    std::string application;
    const auto add = [&](const Bytes& b) { application.append(b.begin(), b.end()); };
    add(c.receive(bytes(k.came), true).application);
    clock_->advance(1.0);
    EXPECT_FALSE(c.await(asked, 0));
    c.settle(0);
    const auto next = c.expectAnswer(Conversation::identification());
    add(c.receive(bytes("_FW1.23" + z), true).application);
    const auto answer = c.await(next, 0);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, bytes("_FW1.23" + z));
    add(c.takeReleased());
    EXPECT_EQ(application, k.application);
  }
}

// Bytes a hold kept back keep their places in the stream: what a reader
// then takes as its answer (and the LF behind a line) is let go no more;
// the rest is, in order, when the hold ends.
TEST_F(ConversationOwed, ReaderTakesWhatAHoldKept) {
  const std::string z(1, '\0');
  struct Case {
    const char* name;
    Conversation::Form form;
    std::optional<uint8_t> follower;
    std::string before;  // received during the hold, before the reader asks
    std::string after;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"whole before", Conversation::identification(), std::nullopt, "CARD1_OWN1" + z + "CARD2", "CARD3", "_OWN1" + z},
      {"begun before", Conversation::identification(), std::nullopt, "CARD1_OW", "N1" + z + "CARD2CARD3", "_OWN1" + z},
      {"line and its LF", Conversation::line(), kLF, "OWN1\r\nCARD1CARD2", "CARD3", "OWN1\r"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::atomic<int> releases{0};
    Conversation c(nullptr, [&] { ++releases; });
    Bytes buffer;
    const auto receive = [&](const std::string& text) {
      const Bytes data = bytes(text);
      return c.receive(data, true, [&] { buffer.insert(buffer.end(), data.begin(), data.end()); });
    };
    c.hold(true);
    EXPECT_TRUE(receive(k.before).application.empty());
    const auto reader = c.expectAnswerSince(
        k.form, [&] { return buffer; }, k.follower);
    EXPECT_TRUE(receive(k.after).application.empty());
    const auto answer = c.await(reader, 0);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, bytes(k.answer));
    c.hold(false);
    EXPECT_EQ(releases.load(), 1);
    const Bytes released = c.takeReleased();
    EXPECT_EQ(std::string(released.begin(), released.end()), "CARD1CARD2CARD3");
  }
}

// A hold keeps at most kMaxWithheld bytes: the latest, in order, and a
// reader still finds its answer among them.
TEST_F(ConversationOwed, HoldKeepsTheLatestBytesUpToItsBound) {
  Conversation c;
  Bytes buffer;
  c.hold(true);
  Bytes all;
  for (size_t i = 0; all.size() < Conversation::kMaxWithheld + 3000; ++i) {
    Bytes piece(1000 + i % 7, static_cast<uint8_t>('a' + i % 26));
    all.insert(all.end(), piece.begin(), piece.end());
    c.receive(piece, true, [&] { buffer = piece; });
  }
  const Bytes answer = bytes(std::string("_FW1") + '\0');
  c.receive(answer, true, [&] { buffer = answer; });
  EXPECT_TRUE(c.await(c.expectAnswerSince(Conversation::identification(), [&] { return buffer; }), 0));
  c.hold(false);
  EXPECT_EQ(c.takeReleased(),
            Bytes(all.end() - static_cast<std::ptrdiff_t>(Conversation::kMaxWithheld - answer.size()), all.end()));
}

// A probe's late lone 00 is its answer, but not the first byte of a waiting
// request's answer that begins with 00 (a label status in two pieces), owed
// or stale.
TEST_F(ConversationOwed, AnOwedAnswerLeavesAWaitingAnswersFirstByte) {
  for (const bool stale : {false, true}) {
    SCOPED_TRACE(stale ? "stale" : "owed");
    Conversation c;
    const AnswerShape probe = interfaceTypeAnswer();
    EXPECT_FALSE(c.await(c.expectAnswer(probe.form, std::nullopt, *probe.late), 0));
    if (stale) c.settle(0);
    const auto status = c.expectAnswer(Conversation::labelStatus());
    EXPECT_TRUE(c.receive(Bytes{0x00}, true).application.empty());
    EXPECT_TRUE(c.receive(Bytes{0x00}, true).application.empty());
    EXPECT_EQ(c.await(status, 0), (Bytes{0x00, 0x00}));
    EXPECT_TRUE(c.receive(Bytes{0x00}, true).application.empty());
    EXPECT_TRUE(c.takeReleased().empty());
  }
}

// A stale identification's form can fit bytes inside a begun card reply (an
// APDU byte 5F, then 90 00): the reply keeps them, and its first part is no
// one's data.
TEST_F(ConversationOwed, StaleAnswerDoesNotCutABegunReply) {
  Conversation c;
  EXPECT_FALSE(c.await(
      c.expectAnswer(Conversation::identification(), std::nullopt, Conversation::identification(true, true)), 0));
  c.settle(0);
  EXPECT_FALSE(c.await(c.expectAnswer(Conversation::lengthFramed({0x02, 0x80})), 0));
  const std::string reply("\x02\x80\x08\x00\xCC\xAA\x4B\x5F\x69\x90\x00\xFF", 12);
  EXPECT_TRUE(c.receive(bytes(reply.substr(0, 11)), true).application.empty());
  EXPECT_TRUE(c.receive(bytes(reply.substr(11)), true).application.empty());
  EXPECT_EQ(c.expected(), 0u);
  // The stale entry still takes its own answer when it comes.
  EXPECT_EQ(c.receive(bytes(std::string("_V2") + '\0' + "CARD"), true).application, bytes("CARD"));
  EXPECT_TRUE(c.takeReleased().empty());
}

// An older entry still waiting (a job's marker, a realtime check's two
// bytes) whose form fits bytes inside a newer request's card reply that has
// begun: the reply, cut in two reads, is the newer request's whole, and the
// older entry waits on for its own answer behind it.
TEST_F(ConversationOwed, OlderEntryDoesNotCutANewerBegunReply) {
  const std::string z(1, '\0');
  struct Case {
    const char* name;
    std::function<Conversation::Ticket(Conversation&)> older;
    std::string inReply;  // bytes of the APDU response that fit its form
    std::string own;      // its own answer, after the reply
  };
  const std::vector<Case> cases = {
      {"job", [](Conversation& c) { return c.expectJob(60); }, "_KAVELOR" + z, "_KAVELOR" + z},
      {"realtime check", [](Conversation& c) { return c.expectAnswer(Conversation::realtimeStatus()); }, "\x12\x16",
       "\x12\x12"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Conversation c;
    const auto older = k.older(c);
    const auto reply = c.expectAnswer(Conversation::lengthFramed({0x02, 0x80}));
    // 02 80 L, its status byte, the response, 90 00, FF.
    const std::string body = std::string(1, '\0') + k.inReply + "\x90" + z + "\xFF";
    const std::string whole = std::string("\x02\x80", 2) + static_cast<char>(body.size() - 1) + body;
    const size_t cut = 4 + k.inReply.size();
    const auto first = c.receive(bytes(whole.substr(0, cut)), true);
    EXPECT_TRUE(first.application.empty());
    EXPECT_EQ(first.jobsEnded, 0);
    EXPECT_TRUE(c.receive(bytes(whole.substr(cut)), true).application.empty());
    EXPECT_EQ(c.await(reply, 0), bytes(whole));
    EXPECT_TRUE(c.receive(bytes(k.own), true).application.empty());
    EXPECT_EQ(c.await(older, 0), bytes(k.own));
    EXPECT_EQ(c.expected(), 0u);
  }
}

// A job's end-of-job marker kept behind a begun card reply nobody waits for:
// the let-go (no read after it) ends the job and tells its end once, the
// reply's bytes and those behind the marker reach the application in order,
// and the marker does not.
TEST_F(ConversationOwed, LetGoEndsTheJobWhoseMarkerItKept) {
  std::atomic<int> releases{0};
  Conversation c(nullptr, [&] { ++releases; });
  EXPECT_FALSE(c.await(c.expectAnswer(Conversation::lengthFramed({0x02, 0x80})), 0));
  const auto job = c.expectJob(60);
  c.hold(true, 60);
  const std::string reply("\x02\x80\x20\x01\x02", 5);
  const auto first = c.receive(bytes(reply + "_KAVELOR" + '\0' + "CARD"), true);
  EXPECT_TRUE(first.application.empty());
  EXPECT_EQ(first.jobsEnded, 0);
  EXPECT_TRUE(c.held());
  clock_->advance(Conversation::kSettleBound);
  EXPECT_TRUE(test::eventually([&] { return releases.load() > 0; }));
  EXPECT_TRUE(c.await(job, 0));
  EXPECT_FALSE(c.held());
  EXPECT_EQ(c.takeJobsEnded(), 1);
  const Bytes released = c.takeReleased();
  EXPECT_EQ(std::string(released.begin(), released.end()), reply + "CARD");
  const auto next = c.receive(bytes("X"), true);
  EXPECT_EQ(next.jobsEnded, 0);
  EXPECT_EQ(std::string(next.application.begin(), next.application.end()), "X");
  EXPECT_EQ(c.expected(), 0u);
}

// The application writes a request of its own, then its reader asks. An
// answer that an entry nobody waits for took after that write may be the
// request's: the reader still finds it, unless a later one came too. One
// that came before the write (truly late for the entry's own request) is
// not the reader's.
TEST_F(ConversationOwed, ApplicationsAnswerTakenByAnOwedEntryIsItsReaders) {
  const std::string z(1, '\0');
  struct Case {
    const char* name;
    bool settled;           // the owed answer went stale (a settle ran before the write)
    std::string late;       // what came for the entry before the application wrote
    std::string lateAfter;  // what came for it after the write, before the answer
  };
  const std::vector<Case> cases = {
      {"stale entry", true, "", ""},
      {"owed entry (the display's open)", false, "", ""},
      {"late answer before the write", false, "_OLD1" + z, ""},
      {"late answer after the write", true, "", "_OLD1" + z},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Conversation c;
    Bytes buffer;
    const auto receive = [&](const std::string& text) {
      const Bytes data = bytes(text);
      return c.receive(data, true, [&] { buffer.insert(buffer.end(), data.begin(), data.end()); });
    };
    EXPECT_FALSE(c.await(
        c.expectAnswer(Conversation::identification(), std::nullopt, Conversation::identification(true, true)), 0));
    if (k.settled) c.settle(0);
    if (!k.late.empty()) {
      EXPECT_TRUE(receive(k.late).application.empty());
      EXPECT_FALSE(c.await(
          c.expectAnswer(Conversation::identification(), std::nullopt, Conversation::identification(true, true)), 0));
    }
    c.hold(true);  // the application's flag
    c.applicationWrites();
    EXPECT_TRUE(receive(k.lateAfter + "_OWN1" + z).application.empty());
    const auto answer = c.await(c.expectAnswerSince(Conversation::identification(), [&] { return buffer; }), 0);
    ASSERT_TRUE(answer);
    EXPECT_EQ(std::string(answer->begin(), answer->end()), "_OWN1" + z);
    c.hold(false);
    EXPECT_TRUE(c.takeReleased().empty());
  }
}

// A job whose wait ran out, then a query answered with a line whose LF is
// dropped behind it; the application's own request goes out before the job's
// late line comes. That line is the job's, not the request's: the dropped LF
// begins no line of the request's past.
TEST_F(ConversationOwed, LateJobLineAfterTheApplicationsRequestIsTheJobs) {
  for (const bool lfApart : {false, true}) {
    SCOPED_TRACE(lfApart ? "LF in a read of its own" : "LF in the answer's read");
    Conversation c;
    Bytes buffer;  // the reader's data: all that came
    const auto receive = [&](const std::string& text) {
      const Bytes data = bytes(text);
      return c.receive(data, true, [&] { buffer.insert(buffer.end(), data.begin(), data.end()); });
    };
    const auto job = c.expectJob(0, Conversation::exactLine(bytes("FW1.23")), kLF);
    EXPECT_FALSE(c.await(job, 0));
    const auto query = c.expectAnswer(Conversation::line(), kLF);
    receive(lfApart ? "MODEL\r" : "MODEL\r\n");
    if (lfApart) receive("\n");
    ASSERT_TRUE(c.await(query, 0));
    c.applicationWrites();
    const auto own = c.expectAnswerSince(
        Conversation::line(), [&] { return buffer; }, kLF);
    const auto late = receive("FW1.23\r\n");
    EXPECT_TRUE(late.application.empty());
    EXPECT_EQ(late.jobsEnded, 1);
    EXPECT_TRUE(receive("OWNon\r\n").application.empty());
    const auto answer = c.await(own, 0);
    ASSERT_TRUE(answer);
    EXPECT_EQ(std::string(answer->begin(), answer->end()), "OWNon\r");
  }
}

// The application's own request: its answer begins with what came after its
// write, never with bytes that came before it (the application's data, or
// bytes still undecided then: the first piece of a line a stale entry may
// take, the first byte of a given-up status query's answer).
TEST_F(ConversationOwed, TheApplicationsAnswerBeginsAfterItsWrite) {
  struct Case {
    const char* name;
    std::function<void(Conversation&)> before;
    std::string came;  // before the write
  };
  const std::vector<Case> cases = {
      {"the application's bytes", [](Conversation&) {}, "CARD1"},
      {"a stale line's first piece", staleLine, "CA"},
      {"a given-up status query's first byte",
       [](Conversation& c) { EXPECT_FALSE(c.await(c.expectAnswer(Conversation::labelStatus()), 0)); }, "\x80"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Conversation c;
    Bytes buffer;  // the reader's data: all that came
    std::string application;
    const auto receive = [&](const std::string& text) {
      const Bytes data = bytes(text);
      const auto out = c.receive(data, true, [&] { buffer.insert(buffer.end(), data.begin(), data.end()); });
      application.append(out.application.begin(), out.application.end());
    };
    k.before(c);
    receive(k.came);
    c.settle(0);
    c.applicationWrites();
    const auto own = c.expectAnswerSince(
        Conversation::line(), [&] { return buffer; }, kLF);
    receive("OWN1\r\n");
    const auto answer = c.await(own, 0);
    ASSERT_TRUE(answer);
    EXPECT_EQ(std::string(answer->begin(), answer->end()), "OWN1\r");
    const Bytes released = c.takeReleased();
    application.append(released.begin(), released.end());
    EXPECT_EQ(application, k.came);
  }
}

// A late answer is expected for a bounded time after its request gave up,
// settled past (stale) or with no request since (owed): a late line of its
// form within the bound is taken silently, also when it began within the
// bound and ends past it; past the bound the device's own line of that form
// is the application's.
TEST_F(ConversationOwed, AStaleAnswerIsExpectedForABoundedTime) {
  const auto owedLine = [](Conversation& c) { EXPECT_FALSE(c.await(c.expectAnswer(Conversation::line(), kLF), 0)); };
  struct Case {
    const char* name;
    std::function<void(Conversation&)> gaveUp;
    double first;                     // the first piece comes this long after the request gave up
    std::vector<std::string> pieces;  // 0.3 s apart
    std::string application;
  };
  const double bound = Conversation::kStaleBound;
  const std::vector<Case> cases = {
      {"within the bound", staleLine, bound - 0.1, {"FW1.23\r\n"}, ""},
      {"begun within, ending past it", staleLine, bound - 0.1, {"FW1", ".23\r\n"}, ""},
      {"long past the bound", staleLine, 10 * bound, {"CARD1\r\n"}, "CARD1\r\n"},
      {"owed, within the bound", owedLine, bound - 0.1, {"FW1.23\r\n"}, ""},
      {"owed, begun within, ending past it", owedLine, bound - 0.1, {"FW1", ".23\r\n"}, ""},
      {"owed, long past the bound", owedLine, 10 * bound, {"CARD1\r\n"}, "CARD1\r\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Conversation c;
    k.gaveUp(c);
    clock_->advance(k.first);
    std::string application;
    for (const std::string& piece : k.pieces) {
      const auto out = c.receive(bytes(piece), true);
      application.append(out.application.begin(), out.application.end());
      clock_->advance(0.3);
    }
    const Bytes released = c.takeReleased();
    application.append(released.begin(), released.end());
    EXPECT_EQ(application, k.application);
  }
}

// An answer nobody waits for that began before a job's end-of-job marker and
// ends at its first 00 (a "7" block, a "_" text) would end at the marker's:
// the marker is the job's, and the begun bytes are the application's.
TEST_F(ConversationOwed, BegunAnswerDoesNotTakeTheJobsMarker) {
  const std::string z(1, '\0');
  struct Case {
    const char* name;
    Conversation::Form form;
    std::string begun;
  };
  const std::vector<Case> cases = {
      {"block", Conversation::block(), "7ab"},
      {"identification", Conversation::identification(), "_FW1"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Conversation c;
    std::string application;
    const auto add = [&](const Bytes& b) { application.append(b.begin(), b.end()); };
    const auto asked = c.expectAnswer(k.form);
    add(c.receive(bytes(k.begun), true).application);
    EXPECT_FALSE(c.await(asked, 0));
    c.settle(0);  // begun: still owed
    const auto job = c.expectJob(60);
    const auto ended = c.receive(bytes("_KAVELOR" + z), true);
    add(ended.application);
    EXPECT_EQ(ended.jobsEnded, 1);
    EXPECT_TRUE(c.await(job, 0));
    add(c.receive(bytes("CARD"), true).application);
    EXPECT_EQ(application, k.begun + "CARD");
  }
}

// A card reply is told by its length, not by a 00: one whose last bytes are
// the marker's (the APDU response is the card's data) is the reply's whole,
// in one read or begun in an earlier one, and the job waits for its own
// marker behind it.
TEST_F(ConversationOwed, CardReplyEndingInTheMarkersBytesKeepsThem) {
  const std::string marker = "_KAVELOR" + std::string(1, '\0');
  const std::string reply = std::string("\x02\x80", 2) + static_cast<char>(marker.size() - 1) + marker;
  const std::vector<std::vector<std::string>> reads = {{reply + marker},
                                                       {reply.substr(0, 5), reply.substr(5) + marker}};
  for (const auto& parts : reads) {
    SCOPED_TRACE(parts.size());
    Conversation c;
    const auto job = c.expectJob(60);
    const auto card = c.expectAnswer(Conversation::lengthFramed({0x02, 0x80}));
    int ended = 0;
    for (const auto& part : parts) {
      const auto out = c.receive(bytes(part), true);
      EXPECT_TRUE(out.application.empty()) << test::hexText(out.application);
      ended += out.jobsEnded;
    }
    EXPECT_EQ(c.await(card, 0), bytes(reply));
    EXPECT_EQ(c.await(job, 0), bytes(marker));
    EXPECT_EQ(ended, 1);
  }
}

// A line to learn (a copy of another controller's query for a line of a
// text not known) owed once its lead gave up holds its reader's bytes for the
// settle bound at most, also while that reader's device keeps sending.
TEST_F(ConversationOwed, AnOwedLineToLearnHoldsForTheSettleBoundAtMost) {
  std::atomic<bool> released{false};
  Conversation c(nullptr, [&] { released = true; });
  EXPECT_FALSE(c.await(c.expectAnswer(Conversation::lineToLearn()), 0));
  std::string own;
  for (int i = 0; i < 4; ++i) {
    const auto out = c.receive(bytes("S"), true);
    own.append(out.application.begin(), out.application.end());
    clock_->advance(Conversation::kSettleBound / 2);
  }
  EXPECT_TRUE(test::eventually([&] { return released.load(); }, std::chrono::seconds(30)));
  const auto kept = c.takeReleased();
  own.append(kept.begin(), kept.end());
  EXPECT_EQ(own, "SSSS");
  EXPECT_EQ(c.expected(), 0u);
  c.stop();
}

// A request given up and owed when its controller closes (or goes) is
// decided nowhere any more: its copies in the link's other readers end all
// the same, once.
TEST_F(ConversationOwed, AClosedOrStoppedLeadEndsItsCopies) {
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stop" : "close");
    Conversation c;
    std::atomic<int> ends{0};
    const auto request = c.expectAnswer(Conversation::line(), kLF);
    c.follow(request, [&](const auto&) { ++ends; });
    EXPECT_FALSE(c.await(request, 0));
    stopped ? c.stop() : c.close();
    clock_->advance(Conversation::kSettleBound);
    EXPECT_TRUE(test::eventually([&] { return ends.load() == 1; }, std::chrono::seconds(30)));
    c.stop();
    EXPECT_EQ(ends.load(), 1);
  }
}

// An answer given up and settled past stays so across a close: the next
// open has nothing to wait for, and its question's answer is its own, not
// the old request's; that one still takes a late answer that comes first.
TEST_F(ConversationOwed, ACloseLeavesAStaleAnswerStale) {
  Conversation c;
  staleLine(c);
  c.close();
  EXPECT_EQ(c.expected(), 0u);
  const auto open = c.expectAnswer(Conversation::line(), kLF);
  EXPECT_TRUE(c.receive(bytes("KAVELOR_LE202\r\n"), true).application.empty());
  EXPECT_EQ(c.await(open, 0), bytes("KAVELOR_LE202\r"));
  EXPECT_TRUE(c.receive(bytes("FW1.23\r\n"), true).application.empty());
  EXPECT_EQ(c.receive(bytes("CARD"), true).application, bytes("CARD"));
}

// Jobs lost with the link leave their answers owed, the oldest forgotten
// past the limit: a forgotten one's copies in the link's other readers end
// with it (they would wait for a marker nobody expects), the others' not.
TEST_F(ConversationOwed, ALostAnswerForgottenPastTheLimitEndsItsCopies) {
  Conversation c;
  const size_t jobs = Conversation::kMaxLateJobs + 2;
  std::vector<int> ends(jobs, 0);
  for (size_t i = 0; i < jobs; ++i) c.follow(c.expectJob(60), [&ends, i](const auto&) { ++ends[i]; });
  c.forget();
  const std::vector<int> oldestTwo = {1, 1};
  EXPECT_EQ(std::vector<int>(ends.begin(), ends.begin() + 2), oldestTwo);
  EXPECT_EQ(std::count(ends.begin() + 2, ends.end(), 0), static_cast<long>(Conversation::kMaxLateJobs));
  c.stop();
}

}  // namespace
}  // namespace tarn::conversation_test
