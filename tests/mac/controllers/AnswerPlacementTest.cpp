// Where an answer goes when no request waits for it as it comes: an answer
// that came before its reader asked, an empty identification answer, an
// end-of-job marker no job takes, a reply that holds the marker's bytes,
// the owed answer of a request whose write the port cut inside its frame.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ControllerTestSupport.h"
#include "Conversation.h"
#include "CutHubWrite.h"
#include "FakePortFixture.h"
#include "ScriptedPrinter.h"
#include "TarnControllerVDS.h"
#include "tarn/emulator/Emulator.h"

namespace tarn::answer_placement_test {
namespace {

using Bytes = std::vector<uint8_t>;
using Request = test::ScriptedPrinter::Request;
using test::hex;

constexpr uint8_t kDisplayId = 110;
const Bytes kModelRequest = {0x1D, 0x49, 0x43};

// A customer display behind the emulated hub that sends only the answers a
// test registers; the clock at real time.
class DisplayAnswer : public ::testing::Test {
 protected:
  void TearDown() override { close(); }
  void close() {
    if (display_) display_->closeService(1);
    display_.reset();
    emulator_.reset();
  }
  // A new display; `model`: it answers the open's model request and the
  // model is read.
  void open(bool model) {
    emu::Options options;
    options.attached = {kDisplayId};
    options.customerDisplay = false;
    emulator_ = std::make_unique<emu::Emulator>(options);
    emulator_->start();
    display_ = std::make_unique<TarnControllerVDS>();
    TarnControllerVDS& display = *display_;
    ASSERT_EQ(display.selectInterface(TARN_INTERFACE_WIRED_LAN, emulator_->address()), TARN_SUCCESS);
    ASSERT_EQ(display.setTimeout(10), TARN_SUCCESS);
    if (model) emulator_->answerQuery(kDisplayId, kModelRequest, "OPEN");
    ASSERT_EQ(display.openService(), TARN_SUCCESS);
    if (model) {
      ASSERT_EQ(display.getModelName(nullptr, 3), TARN_SUCCESS);
      ASSERT_EQ(display.modelName(), "OPEN");
    }
  }
  // The display's own byte behind everything it sent so far has reached
  // the application: what came before it has been handled.
  bool synced(test::DataEvents& events) {
    emulator_->pushData(kDisplayId, {'~'});
    return test::eventually([&] {
      const auto all = events.events();
      return !all.empty() && !all.back().bytes.empty() && all.back().bytes.back() == '~';
    });
  }

  std::shared_ptr<test::ScaledClock> speed_ = std::make_shared<test::ScaledClock>(1);
  platform::ScopedClock clock_{speed_};
  std::unique_ptr<emu::Emulator> emulator_;
  std::unique_ptr<TarnControllerVDS> display_;
};

// Fails: the display's reader only takes an answer that comes while it waits (the receipt printer's searches what came).
TEST_F(DisplayAnswer, DISABLED_TheReaderTakesAnAnswerThatCameBeforeItAsked) {
  for (const bool model : {true, false}) {
    SCOPED_TRACE(model ? "the open's model request answered" : "the open's model request unanswered");
    open(model);
    ASSERT_FALSE(HasFatalFailure());
    test::DataEvents events;
    const Bytes request = {0x1D, 0x49, 0x45};
    emulator_->answerRaw(kDisplayId, request, hex("5F 4150502D414E53574552 00"));  // "_APP-ANSWER" 00
    ASSERT_EQ(display_->directIO(request), TARN_SUCCESS);
    ASSERT_TRUE(emulator_->waitFor([&] {
      const auto all = emulator_->receivedBytes();
      return std::search(all.begin(), all.end(), request.begin(), request.end()) != all.end();
    }));
    ASSERT_TRUE(synced(events));
    std::string text;
    EXPECT_EQ(display_->getGSIResultString(2.0, [&](const std::string& t) { text = t; }), TARN_SUCCESS);
    EXPECT_EQ(text, "APP-ANSWER");
    close();
  }
}

// An empty answer ("_" 00) ends the model request at once, with no name.
TEST_F(DisplayAnswer, AnEmptyModelAnswerEndsTheRequestAtOnce) {
  open(true);
  ASSERT_FALSE(HasFatalFailure());
  emulator_->answerRaw(kDisplayId, kModelRequest, hex("5F 00"));
  std::string told = "none";
  int64_t result = TARN_SUCCESS;
  const double took =
      test::clockSeconds([&] { result = display_->getModelName([&](const std::string& name) { told = name; }, 30); });
  EXPECT_EQ(result, TARN_FAIL);
  // Far below the time-out, so that a loaded machine's delay cannot pass for it.
  EXPECT_LT(took, 20) << "the time-out is 30 s";
  EXPECT_EQ(told, "none");
  EXPECT_EQ(display_->modelName(), "OPEN");
  // The buffer was emptied: the next request gets its own answer.
  emulator_->answerQuery(kDisplayId, kModelRequest, "NEXT");
  EXPECT_EQ(display_->getModelName(nullptr, 3), TARN_SUCCESS);
  EXPECT_EQ(display_->modelName(), "NEXT");
}

class MarkerPlacement : public test::ScriptedLoopback {
 protected:
  static std::string marker() { return std::string("_KAVELOR") + '\0'; }
};

// Fails: a marker that no waiting job takes raises no event (the second answer of a job reaches the application).
TEST_F(MarkerPlacement, DISABLED_EveryMarkerNoJobTookRaisesItsEventAndIsNoData) {
  struct Case {
    const char* name;
    bool hub;
    std::function<void(test::Events&)> run;  // sends one marker no waiting job takes
  };
  const std::vector<Case> cases = {
      {"a job answered twice", false,
       [&](test::Events& done) {
         receiptJob();
         ASSERT_TRUE(test::eventually([&] { return done.count() == 1; }, std::chrono::seconds(30)));
         device_->push(marker());
       }},
      {"a job's answer after a presence flap", true,
       [&](test::Events&) {
         device_->holdEndOfJob(1, test::ScriptedPrinter::kUntilReleased);
         receiptJob();
         ASSERT_TRUE(test::eventually([&] { return device_->count(Request::endOfJob) == 1; }));
         const test::RealTime real(*speed_);
         device_->flapNow();
         device_->push(marker());
       }},
      {"the application's own end-of-job request", false,
       [&](test::Events&) {
         ASSERT_EQ(receipt_->directIO(Bytes{0x1D, 0x49, 0x42}), TARN_SUCCESS);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    openReceipt(1, c.hub);
    ASSERT_FALSE(HasFatalFailure());
    test::DataEvents data;
    test::Events done(kOutputCompletedEvent);
    c.run(done);
    ASSERT_FALSE(HasFatalFailure());
    const int expected = std::string(c.name) == "a job answered twice" ? 2 : 1;
    EXPECT_TRUE(test::eventually([&] { return done.count() >= expected; }, std::chrono::seconds(30)));
    ASSERT_TRUE(sync(*device_, data));
    EXPECT_EQ(done.count(), expected);
    EXPECT_EQ(delivered(data), kSyncMark);
    closeAll();
  }
}

// Fails: the rest of a marker begun before a presence flap reaches the application.
TEST_F(MarkerPlacement, DISABLED_AMarkersRestAfterAPresenceFlapIsNoData) {
  openReceipt(1, true);
  ASSERT_FALSE(HasFatalFailure());
  test::DataEvents data;
  test::Events done(kOutputCompletedEvent);
  const size_t flaps = device_->flaps();
  device_->setCuts(1);
  device_->flapIn(Request::endOfJob, 5);  // "_KAVE", then the flap
  receiptJob();
  ASSERT_TRUE(test::eventually([&] { return device_->flaps() > flaps; }, std::chrono::seconds(30)));
  device_->push(std::string("LOR") + '\0');
  EXPECT_TRUE(test::eventually([&] { return done.count() >= 1; }, std::chrono::seconds(30)));
  ASSERT_TRUE(sync(*device_, data));
  EXPECT_EQ(delivered(data), kSyncMark);
  EXPECT_EQ(done.count(), 1);
}

// Fails: the marker's bytes inside a stale smart-card reply end the waiting job and the card's rest is data.
TEST_F(MarkerPlacement, DISABLED_ACardReplyHoldingTheMarkersBytesIsTheCardsWhole) {
  openReceipt(7, false, "KAVELOR_MR52");
  ASSERT_FALSE(HasFatalFailure());
  test::DataEvents data;
  test::Events done(kOutputCompletedEvent);
  device_->setCuts(1);
  // An APDU whose response (the APDU and 90 00) holds "_KAVELOR" 00, well
  // after its request's owed bound; the job's own marker right behind it.
  const std::string inner = marker();
  Bytes apdu = {0x00};
  apdu.insert(apdu.end(), inner.begin(), inner.end());
  device_->scriptDelays({14.0});
  {
    const test::ClockSpeed fast(*speed_, 20);
    Bytes response;
    EXPECT_EQ(receipt_->exchangeSCRData(apdu, &response), TARN_FAIL);
  }
  receiptJob();
  {
    const test::ClockSpeed fast(*speed_, 20);
    EXPECT_TRUE(test::eventually([&] { return device_->idle(); }, std::chrono::seconds(30)));
  }
  ASSERT_TRUE(sync(*device_, data));
  EXPECT_EQ(done.count(), 1);
  EXPECT_EQ(delivered(data), kSyncMark) << test::hexText(Bytes(delivered(data).begin(), delivered(data).end()));
}

class CutRequestBound : public test::CutHubWrite {};

// Fails: the owed answer of a request cut inside its frame expires 10 s after the give-up, before its rest went out.
TEST_F(CutRequestBound, DISABLED_TheOwedBoundCountsFromTheRequestsLastByte) {
  firmwareNumbered_ = true;
  for (const test::FirmwareRequest& kind : test::firmwareRequests()) {
    SCOPED_TRACE(kind.name);
    const auto printer = openPrinter(kind);
    test::DataEvents data;
    askCut(*printer, kind);
    {
      // Past the owed bound from the give-up, with nothing written: the
      // request's rest has not gone out yet.
      const test::ClockSpeed fast(*speed_, 20);
      ASSERT_TRUE(test::clockPasses(12));
    }
    nextQueryGetsItsOwnAnswer(*printer, kind, data);
  }
}

class ProbeLateAnswer : public test::FakePortTest {};

// The probe's lone 00 that comes after it gave up is its answer, no data.
TEST_F(ProbeLateAnswer, TheProbesLateAnswerIsNoData) {
  TarnControllerVDS display;
  ASSERT_EQ(display.selectInterface(TARN_INTERFACE_WIRED_LAN, address_), TARN_SUCCESS);
  ASSERT_EQ(display.selectCommandMode(1), TARN_SUCCESS);
  {
    // Nothing answers the probe nor the model request.
    const test::ClockSpeed fast(*speed_, 20);
    ASSERT_EQ(display.openService(), TARN_SUCCESS);
  }
  test::DataEvents data;
  receive(hex("00"));  // the probe's answer (no forwarding printer), late
  {
    const test::ClockSpeed fast(*speed_, 20);
    ASSERT_TRUE(test::clockPasses(Conversation::kStaleBound + 1));
  }
  const std::string mark = "~mark~";
  receive(Bytes(mark.begin(), mark.end()));
  std::string all;
  EXPECT_TRUE(test::eventually([&] {
    all.clear();
    for (const auto& e : data.events()) all.append(e.bytes.begin(), e.bytes.end());
    return all.size() >= mark.size() && all.compare(all.size() - mark.size(), mark.size(), mark) == 0;
  })) << test::hexText(Bytes(all.begin(), all.end()));
  EXPECT_EQ(all, mark) << test::hexText(Bytes(all.begin(), all.end()));
  display.closeService(0);
}

}  // namespace
}  // namespace tarn::answer_placement_test
