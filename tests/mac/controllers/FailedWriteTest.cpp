// A request or job of which nothing went out expects nothing: it fails at
// once, and the answer to the next one is that one's. One cut part-way may
// still be answered and is waited for. Also: a controller that goes while its
// conversation still has a timed hold to end calls into nothing.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Conversation.h"
#include "ControllerTestSupport.h"
#include "FakePortFixture.h"
#include "TarnControllerLabelPrinter.h"
#include "TarnControllerPrinter.h"
#include "TarnControllerVDS.h"

namespace tarn {
namespace {

using Bytes = std::vector<uint8_t>;
using test::hex;

Bytes ascii(const std::string& s) { return Bytes(s.begin(), s.end()); }

const std::string kModel = "KAVELOR_LE202";

class FailedWrite : public test::FakePortTest {
 protected:
  void SetUp() override {
    answer(ascii("^PI0\r\n"), ascii(kModel + "\r\n"));
    answer(ascii("^PI2\r\n"), ascii("FW1.00\r\n"));
    answer(ascii("^PI3,0,0\r\n"), ascii("123\r\n"));
    answer(ascii("^cp\r\n"), hex("0000"));
  }
  void openLabel() {
    ASSERT_EQ(label_.selectInterface(TARN_INTERFACE_WIRED_LAN, address_), TARN_SUCCESS);
    ASSERT_EQ(label_.selectCommandMode(1), TARN_SUCCESS);
    ASSERT_EQ(label_.openService(), TARN_SUCCESS);
  }
  // Clock seconds `call` spent in waits that ran out, on a fast clock (the
  // unchanged behaviour waits out its whole time-out).
  double ranOutFast(const std::function<void()>& call) {
    const test::ClockSpeed fast(*speed_, 50);
    return test::ranOutIn(call);
  }
  void TearDown() override { label_.closeService(0); }

  TarnControllerLabelPrinter label_;
};

TEST_F(FailedWrite, ALabelJobNotWrittenFailsAtOnceAndTakesNoLaterLine) {
  openLabel();
  test::Events completed(kOutputCompletedEvent);
  ASSERT_EQ(label_.setTransaction(1), TARN_SUCCESS);
  port()->setWriteLimit(0);
  EXPECT_EQ(ranOutFast([&] { EXPECT_EQ(label_.setTransaction(0), TARN_FAIL); }), 0.0);
  port()->setWriteLimit(std::nullopt);
  // The next query's line is its own, not the failed job's.
  std::string name;
  EXPECT_EQ(label_.getModelName([&](const std::string& text) { name = text; }, 3), TARN_SUCCESS);
  EXPECT_EQ(name, kModel);
  EXPECT_EQ(label_.setTransaction(0), TARN_SUCCESS);
  EXPECT_EQ(completed.count(), 1);
}

TEST_F(FailedWrite, LabelQueriesNotWrittenFailAtOnce) {
  openLabel();
  const struct {
    const char* name;
    std::function<bool()> call;  // whether it answered
  } cases[] = {
      {"model", [&] { return label_.getModelName(nullptr, 3) == TARN_SUCCESS; }},
      {"firmware", [&] { return label_.getFirmwareVersion(nullptr, 3) == TARN_SUCCESS; }},
      {"statistics", [&] { return !label_.getStatisticsData(0).empty(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    port()->setWriteLimit(0);
    EXPECT_EQ(ranOutFast([&] { EXPECT_FALSE(c.call()); }), 0.0);
    port()->setWriteLimit(std::nullopt);
    EXPECT_TRUE(c.call());
  }
  // The status query answers the last known status, without waiting.
  port()->setWriteLimit(0);
  int64_t status = -1;
  EXPECT_EQ(ranOutFast([&] { EXPECT_EQ(label_.checkPrinterStatus([&](int64_t s) { status = s; }), TARN_SUCCESS); }),
            0.0);
  EXPECT_NE(status, -1);
}

TEST_F(FailedWrite, AQueryCutPartWayStillTakesItsAnswer) {
  openLabel();
  // The printer answers what reached it.
  answer(ascii("^PI"), ascii(kModel + "\r\n"));
  port()->setWriteLimit(3);
  std::string name;
  EXPECT_EQ(label_.getModelName([&](const std::string& text) { name = text; }, 3), TARN_SUCCESS);
  EXPECT_EQ(name, kModel);
}

TEST_F(FailedWrite, ADisplayRequestNotWrittenFailsAtOnce) {
  answer(hex("1D4904"), hex("5F00001000 00"));  // a forwarding printer
  TarnControllerVDS display;
  ASSERT_EQ(display.selectInterface(TARN_INTERFACE_WIRED_LAN, address_), TARN_SUCCESS);
  ASSERT_EQ(display.selectCommandMode(1), TARN_SUCCESS);
  ASSERT_EQ(display.openService(), TARN_SUCCESS);
  port()->setWriteLimit(0);
  // The open's own model request, never answered here, may cost the settle.
  EXPECT_LE(ranOutFast([&] { EXPECT_EQ(display.getModelName(nullptr, 5), TARN_FAIL); }),
            Conversation::kSettleBound + 0.01);
  port()->setWriteLimit(std::nullopt);
  display.closeService(0);
}

// The receipt printer's statistics and stripe-reader requests: their
// results without an answer at once, and the next request's answer is its
// own; one cut part-way went out and takes its answer.
TEST_F(FailedWrite, ReceiptRequestsNotWrittenEndAtOnce) {
  TarnControllerPrinter printer;
  openReceipt(printer, "KAVELOR_MR52");
  ASSERT_FALSE(HasFatalFailure());
  for (const auto& c : test::statisticsAndStripeRequests()) {
    SCOPED_TRACE(c.name);
    answer(c.request, c.reply);
    port()->setWriteLimit(0);
    EXPECT_EQ(ranOutFast([&] { EXPECT_EQ(c.call(printer), c.unanswered); }), 0.0);
    port()->setWriteLimit(std::nullopt);
    EXPECT_EQ(c.call(printer), c.answered);
    // The printer answers what reached it.
    answer(Bytes(c.request.begin(), c.request.begin() + 3), c.reply);
    port()->setWriteLimit(3);
    EXPECT_EQ(c.call(printer), c.answered);
    port()->setWriteLimit(std::nullopt);
  }
  printer.closeService(0);
}

// The print buffer's two writes: the request, then the fetch that the block
// and the maker's name answer. A fetch of which nothing went out expects
// neither: the call fails at once, and a later "_KAVELOR" 00 the printer
// sends on its own is the application's data.
TEST_F(FailedWrite, APrintBufferFetchNotWrittenExpectsNoMarker) {
  TarnControllerPrinter printer;
  openReceipt(printer, "KAVELOR_MR21");
  ASSERT_FALSE(HasFatalFailure());
  const auto fake = port();
  const std::function<int64_t()> calls[] = {
      [&] { return printer.getPrintBufferSize(nullptr); },
      [&] { return printer.clearPrintBuffer(nullptr); },
  };
  for (const auto& call : calls) {
    // The request goes out; nothing of the fetch behind it does.
    fake->beforeNextWrite([fake] { fake->beforeNextWrite([fake] { fake->setWriteLimit(0); }); });
    EXPECT_EQ(ranOutFast([&] { EXPECT_EQ(call(), TARN_FAIL); }), 0.0);
    fake->setWriteLimit(std::nullopt);
    test::DataEvents data;
    receive(hex("5F4B4156454C4F5200 41"));
    EXPECT_TRUE(test::eventually([&] { return !data.events().empty(); }));
    Bytes all;
    for (const auto& e : data.events()) all.insert(all.end(), e.bytes.begin(), e.bytes.end());
    EXPECT_EQ(test::hexText(all), "5F4B4156454C4F520041");
  }
  printer.closeService(0);
}

// The display's conversation, as another holder (a release on its way to
// the port's queue) keeps it.
class KeptDisplay : public TarnControllerVDS {
 public:
  using TarnControllerVDS::deviceConversation;
};

TEST(ControllerGoing, ATimedHoldThatEndsLaterCallsIntoNothing) {
  const auto speed = std::make_shared<test::ScaledClock>(1);
  const platform::ScopedClock clock(speed);
  std::shared_ptr<Conversation> kept;
  auto display = std::make_unique<KeptDisplay>();
  kept = display->deviceConversation();
  // Bytes kept back by a hold that runs out later: a thread of the
  // conversation ends it and tells the controller.
  kept->hold(true, 0.2);
  kept->receive(ascii("scan"), true);
  display.reset();
  // Past the hold's end: its thread, had it gone on, would have called the
  // display (the address sanitizer sees it).
  ASSERT_TRUE(test::clockPasses(0.5));
  kept.reset();
}

}  // namespace
}  // namespace tarn
