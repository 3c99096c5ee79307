// Devices that keep talking while the kit asks them: every request is
// bounded by its own time-out whatever arrives meanwhile, an answer owed by
// an earlier request never stands in for a later one and is forgotten with
// the connection, a request's own answer never reaches the application, and
// an open from inside an event the library posts works or fails at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ControllerTestSupport.h"
#include "LabelPrinterFixture.h"
#include "PrinterLoopback.h"

namespace tarn::talking {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using test::eventually;

const Bytes kMarker = {0x5F, 'K', 'A', 'V', 'E', 'L', 'O', 'R', 0x00};

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

bool carries(const std::vector<test::DataEvents::Event>& events, const Bytes& part) {
  return std::any_of(events.begin(), events.end(), [&](const auto& e) {
    return std::search(e.bytes.begin(), e.bytes.end(), part.begin(), part.end()) != e.bytes.end();
  });
}

// Sends `bytes` as they are every `gap` of real time while it lives.
class Chatter {
 public:
  Chatter(emu::Emulator& emu, Bytes bytes, std::chrono::milliseconds gap)
      : thread_([this, &emu, bytes = std::move(bytes), gap] {
          while (!stop_) {
            emu.pushRaw(bytes);
            std::this_thread::sleep_for(gap);
          }
        }) {}
  ~Chatter() {
    stop_ = true;
    thread_.join();
  }
  Chatter(const Chatter&) = delete;
  Chatter& operator=(const Chatter&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class TalkingPrinter : public test::PrinterLoopback {
 protected:
  void openBare() {
    start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(open(), TARN_SUCCESS);
    settleOpen(false);
  }
};

// A request that gave up owes an answer that never comes; lines keep
// arriving meanwhile. The next request waits for the owed answer at most its
// own time-out, not as long as bytes keep coming (the owed answer may take
// all of it, and the request then fails); the one after it gets its answer.
TEST_F(TalkingPrinter, OwedAnswerWaitIsNotExtendedByData) {
  openBare();
  emu_->setSilent(true);
  EXPECT_EQ(printer_->getFirmwareVersion(nullptr, 1), TARN_FAIL);
  emu_->setSilent(false);
  const Chatter lines(*emu_, bytesOf("line\r\n"), 20ms);
  std::string name;
  const double took = test::clockSeconds([&] { printer_->getModelName([&](const std::string& n) { name = n; }, 2); });
  EXPECT_LT(took, 25.0);  // 2.2 s; a stream of lines stretched it to 30 s
  name.clear();
  EXPECT_EQ(printer_->getModelName([&](const std::string& n) { name = n; }, 2), TARN_SUCCESS);
  EXPECT_EQ(name, "KAVELOR_RP82");
}

// An owed answer that never comes, and a printer that answers the next
// request late: the owed answer costs the request at most the settle bound
// (0.5 s), the rest of its own time-out is its answer's.
TEST_F(TalkingPrinter, OwedAnswerWaitIsTakenFromTheRequestsOwnTimeout) {
  openBare();
  // Slower than the fixture's clock: the bound below stands well apart from
  // both 10.2 s and the 19.2 s it took once, on a busy machine too.
  speed_->setSpeed(2);
  emu_->setSilent(true);
  EXPECT_EQ(printer_->getFirmwareVersion(nullptr, 1), TARN_FAIL);
  const auto modelRequests = [&] {
    const auto all = emu_->receiptCommands();
    return std::count_if(all.begin(), all.end(),
                         [](const auto& c) { return c.name == "GS I" && !c.bytes.empty() && c.bytes.back() == 'C'; });
  };
  const auto before = modelRequests();
  std::thread printer([&] {
    if (!emu_->waitFor([&] { return modelRequests() > before; })) return;
    platform::sleepSeconds(8.0);  // of its 10 s
    emu_->pushRaw(bytesOf(std::string("_KAVELOR_RP82") + '\0'));
  });
  int64_t result = -1;
  std::string name;
  const double took =
      test::clockSeconds([&] { result = printer_->getModelName([&](const std::string& n) { name = n; }, 10); });
  printer.join();
  emu_->setSilent(false);
  // The owed answer's wait took no more than the bound of the request's
  // 10 s (half of them, 5 s, once), so the answer 8 s after the request
  // came in time.
  EXPECT_EQ(result, TARN_SUCCESS);
  EXPECT_EQ(name, "KAVELOR_RP82");
  EXPECT_LT(took, 17.0);
}

// A printer that floods and answers nothing: the open fails within its
// time-out, and asks no further question of it.
TEST_F(TalkingPrinter, FloodingPrinterFailsTheOpenInTime) {
  start();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(printer_->setTimeout(2), TARN_SUCCESS);
  emu_->setSilent(true);
  const Chatter flood(*emu_, Bytes(64, 'x'), 1ms);
  int64_t result = 0;
  const double took = test::clockSeconds([&] { result = printer_->openService(); });
  EXPECT_EQ(result, TARN_FAIL_TIMEOUT);
  EXPECT_LT(took, 10.0);
  // The open's model-name request only.
  const auto all = emu_->receiptCommands();
  EXPECT_EQ(std::count_if(all.begin(), all.end(),
                          [](const auto& c) { return c.name == "GS I" && !c.bytes.empty() && c.bytes.back() == 'C'; }),
            1);
}

// A job whose end-of-job answer comes only after its wait ran out: the
// answer still ends that job, and a later "KAVELOR" answer of the model-name
// request, with no job left, is the request's (the old name is kept);
// nothing is left owed for the next open.
TEST_F(TalkingPrinter, ALateEndOfJobAnswerIsItsJobsAndAKavelorAnswerTheRequests) {
  openBare();
  test::Events done(kOutputCompletedEvent);
  test::DataEvents data;
  emu_->setHoldEndOfJob(true);
  {
    // The job's wait runs out at once.
    speed_->setSpeed(2000);
    ASSERT_EQ(printer_->setTransaction(1), TARN_SUCCESS);
    ASSERT_EQ(printer_->directIO(bytesOf("job\n")), TARN_SUCCESS);
    ASSERT_EQ(printer_->setTransaction(0), TARN_SUCCESS);
    const bool gaveUp = test::clockPasses(TarnControllerPrinter::kEndOfJobWait);
    speed_->setSpeed(5);
    ASSERT_TRUE(gaveUp);
  }
  emu_->setHoldEndOfJob(false);
  ASSERT_TRUE(eventually([&] { return done.count() == 1; }));

  emu_->answerRaw(0, {0x1D, 0x49, 0x43}, kMarker);
  std::vector<std::string> names;
  EXPECT_EQ(printer_->getModelName([&](const std::string& n) { names.push_back(n); }, 2), TARN_SUCCESS);
  EXPECT_EQ(names, std::vector<std::string>{"KAVELOR_RP82"});
  EXPECT_EQ(done.count(), 1u);
  EXPECT_FALSE(carries(data.events(), kMarker));

  emu_->answerRaw(0, {0x1D, 0x49, 0x43}, bytesOf(std::string("_KAVELOR_RP82") + '\0'));
  EXPECT_EQ(printer_->closeService(1), TARN_SUCCESS);
  EXPECT_EQ(open(), TARN_SUCCESS);
  EXPECT_EQ(printer_->modelName(), "KAVELOR_RP82");
}

// A dot printer behind the hub fails to open without an id; the question its
// close asked goes unanswered, and is not owed to the next open.
TEST_F(TalkingPrinter, FailedOpenLeavesNothingOwed) {
  emu::Options o;
  o.receiptPrinter = true;
  o.attached = {10};
  emu_ = std::make_unique<emu::Emulator>(o);
  emu_->start();
  TarnControllerDotPrinter dot;
  ASSERT_EQ(dot.selectInterface(TARN_INTERFACE_WIRED_LAN, emu_->address()), TARN_SUCCESS);
  ASSERT_EQ(dot.selectCommandMode(0), TARN_SUCCESS);
  {
    const test::RealTime real(*speed_);
    EXPECT_EQ(dot.openService(-1), TARN_FAIL);
    EXPECT_EQ(dot.openService(10), TARN_SUCCESS);
  }
  EXPECT_EQ(dot.modelName(), "KAVELOR_RP82");
  dot.closeService(0);
}

// getStatisticsData reads a second answer when the first is no number: the
// second is the request's too, never the application's data.
TEST_F(TalkingPrinter, SecondStatisticsAnswerIsNoData) {
  openBare();
  test::DataEvents data;
  emu_->setSilent(true);
  std::thread printer([&] {
    if (!emu_->waitFor([&] { return commandCount("statistics") >= 1; })) return;
    // Both answers at once: the second is the request's all the same.
    emu_->pushRaw(bytesOf(std::string("_abc") + '\0'));
    emu_->pushRaw(bytesOf(std::string("_7.10") + '\0'));
  });
  EXPECT_EQ(printer_->getStatisticsData(2), "7.10");
  printer.join();
  emu_->setSilent(false);
  emu_->pushData(0, {'z'});
  ASSERT_TRUE(eventually([&] { return carries(data.events(), {'z'}); }));
  EXPECT_FALSE(carries(data.events(), bytesOf("7.10")));
}

// The realtime check's answer is the check's; afterwards the printer reports
// its status again, so it counts as open.
TEST_F(TalkingPrinter, RealtimeCheckAnswerIsNoDataAndThePrinterStaysOpen) {
  openBare();
  test::DataEvents data;
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(printer_->checkRealtimePrinterStatus(10), TARN_SUCCESS);
    EXPECT_TRUE(eventually([&] { return printer_->isOpen(); })) << "check " << i;
  }
  EXPECT_EQ(printer_->lastPrinterStatus() & TARN_STATUS_PRINTER_OFFLINE, 0);
  EXPECT_EQ(printer_->printText(u"after\n"), TARN_SUCCESS);
  emu_->pushData(0, {'z'});
  ASSERT_TRUE(eventually([&] { return carries(data.events(), {'z'}); }));
  EXPECT_FALSE(carries(data.events(), {0x12})) << data.count() << " data events";
}

// The application closes and opens the printer from inside an event the
// library posts on its own thread: the open works there or fails at once,
// and the next open from the application's thread works.
class ReopenInsideEvent : public TalkingPrinter {
 protected:
  // `disconnect`: the event comes with a lost link, else with a status change.
  void reopenInside(bool disconnect) {
    openBare();
    ASSERT_EQ(printer_->asbEnable(true), TARN_SUCCESS);
    std::atomic<bool> done{false};
    std::atomic<int64_t> result{-1};
    std::atomic<double> took{-1};
    auto& center = platform::NotificationCenter::defaultCenter();
    const auto self = std::this_thread::get_id();
    platform::ObserverRegistration observer(center, center.addObserver(kStatusUpdateEvent, [&](const auto&) {
      if (std::this_thread::get_id() == self || done.exchange(true)) return;
      printer_->closeService(1);
      int64_t r = -1;
      took = test::clockSeconds([&] { r = printer_->openService(); });
      result = r;
    }));
    {
      // At real time, so that failing at once stands well apart from
      // waiting out the open's time-out (3 s and more).
      const test::RealTime real(*speed_);
      if (disconnect)
        emu_->disconnect();
      else
        emu_->setReceiptCover(true);
      ASSERT_TRUE(eventually([&] { return result != -1; }, 60s));
    }
    observer = {};
    EXPECT_TRUE(result == TARN_SUCCESS || took < 2.0) << result << " after " << took << " s";
    emu_->setReceiptCover(false);
    EXPECT_EQ(printer_->closeService(1), TARN_SUCCESS);
    int64_t again = -1;
    const double next = test::clockSeconds([&] { again = open(); });
    EXPECT_EQ(again, TARN_SUCCESS) << "after " << next << " s";
  }
};

TEST_F(ReopenInsideEvent, StatusChange) { reopenInside(false); }
TEST_F(ReopenInsideEvent, Disconnect) { reopenInside(true); }

// A label printer that does not answer at open: the open fails after its
// time-out and asks the printer nothing more.
class SilentLabel : public test::LabelLoopback<TarnControllerLabelPrinter> {};

TEST_F(SilentLabel, FailedOpenEndsWithinItsTimeout) {
  start("KAVELOR_LE202", false);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(printer_.setTimeout(2), TARN_SUCCESS);
  speed_->setSpeed(2);
  int64_t result = 0;
  const double took = test::clockSeconds([&] { result = printer_.openService(); });
  EXPECT_EQ(result, TARN_FAIL_TIMEOUT);
  // The one query below is the check; the time only catches a wait far
  // past the time-out.
  EXPECT_LT(took, 10.0);
  const Bytes query = bytesOf("^PI0");
  const auto payloads = emulator_->payloads(test::kLabelId);
  EXPECT_EQ(std::count_if(payloads.begin(), payloads.end(),
                          [&](const auto& p) {
                            return std::search(p.data.begin(), p.data.end(), query.begin(), query.end()) !=
                                   p.data.end();
                          }),
            1);
}

}  // namespace
}  // namespace tarn::talking
