// Review cases; those disabled show a fault still open on the code they were
// found on, for whoever mends it to enable.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ControllerTestSupport.h"
#include "Conversation.h"
#include "CutHubWrite.h"
#include "FakePortFixture.h"
#include "ScriptedPrinter.h"
#include "TarnPeripheralControllers.h"
#include "tarn/hubframe/HubFrame.h"

namespace tarn::review_round3_test {
namespace {

class ReviewRound3 : public test::ScriptedLoopback {};

// A block run on the caller's thread lets what it throws reach the caller,
// std::bad_alloc too (not taken for the operation's own shortage of memory);
// the printer goes on answering.
TEST_F(ReviewRound3, CardReadersBlockExceptionReachesTheCaller) {
  openReceipt(1, false, "KAVELOR_MR52");
  ASSERT_FALSE(HasFatalFailure());
  using Bytes = TarnControllerPrinter::Bytes;
  struct Case {
    const char* name;
    std::function<int64_t(TarnControllerPrinter&, const TarnControllerPrinter::BytesBlock&)> run;
  };
  const Case cases[] = {
      {"requestScrOperation", [](auto& p, const auto& b) { return p.requestScrOperation(0x17, {}, 0, b); }},
      {"getScrResult",
       [](auto& p, const auto& b) {
         // The application's own card status request, its reply read back.
         EXPECT_EQ(p.directIO(Bytes{0x1F, 0x53, 0x17}), TARN_SUCCESS);
         return p.getScrResult(2.0, 0x17, b);
       }},
      {"getModelName",
       [](auto& p, const auto& b) {
         return p.getModelName([b](const std::string& s) { b(Bytes(s.begin(), s.end())); }, 5);
       }},
  };
  const std::function<void()> throws[] = {[] { throw std::bad_alloc(); },
                                          [] { throw std::runtime_error("the block's own"); }};
  for (const auto& c : cases) {
    for (size_t t = 0; t < std::size(throws); ++t) {
      SCOPED_TRACE(std::string(c.name) + (t == 0 ? " bad_alloc" : " runtime_error"));
      bool ran = false;
      const TarnControllerPrinter::BytesBlock throwing = [&](const Bytes&) {
        ran = true;
        throws[t]();
      };
      if (t == 0) {
        EXPECT_THROW(c.run(*receipt_, throwing), std::bad_alloc);
      } else {
        EXPECT_THROW(c.run(*receipt_, throwing), std::runtime_error);
      }
      EXPECT_TRUE(ran);
      Bytes status;
      EXPECT_EQ(receipt_->getSCRCardStatus(&status), TARN_SUCCESS);
      EXPECT_EQ(status, Bytes{0x0C});
    }
  }
}

using test::CutHubWrite;
using test::FirmwareRequest;
using test::firmwareRequests;

// A job's write cut by its limit inside the frame of its end-of-job request
// fails for its caller, but the port keeps the frame's rest and sends it
// first on the next write, so the printer answers the job then. That answer
// ends nothing (no "OutputCompletedEvent": the caller was told the job
// failed) and is neither the next query's answer nor the application's data.
TEST_F(CutHubWrite, AJobCutInsideItsRequestsFrameOwesItsAnswer) {
  struct Kind {
    const char* name;
    uint8_t id;
    std::function<std::unique_ptr<TarnControllerDevices>()> make;
    std::string request;  // the job's last bytes, its end-of-job request
    // The next request: the model name it got.
    std::function<std::string(TarnControllerDevices&)> model;
    std::string expected;
  };
  const Kind kinds[] = {
      {"receipt printer", kReceiptId, [] { return std::make_unique<TarnControllerPrinter>(); }, "\x1D\x49\x42",
       [](TarnControllerDevices& d) {
         auto& printer = static_cast<TarnControllerPrinter&>(d);
         std::string got;
         EXPECT_EQ(printer.getModelName([&](const std::string& s) { got = s; }, 5), TARN_SUCCESS);
         EXPECT_EQ(printer.modelName(), "KAVELOR_RP82");
         return got;
       },
       "KAVELOR_RP82"},
      {"label printer", kLabelId, [] { return std::make_unique<TarnControllerLabelPrinter>(); }, "^PI2\r\n",
       [](TarnControllerDevices& d) {
         std::string got;
         EXPECT_EQ(static_cast<TarnControllerLabelPrinter&>(d).getModelName([&](const std::string& s) { got = s; }, 5),
                   TARN_SUCCESS);
         return got;
       },
       "KAVELOR_LE202"},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const auto printer = kind.make();
    ASSERT_EQ(printer->selectInterface(TARN_INTERFACE_WIRED_LAN, test::uniqueAddress()), TARN_SUCCESS);
    ASSERT_EQ(printer->selectCommandMode(0), TARN_SUCCESS);
    ASSERT_EQ(printer->openService(kind.id, 10), TARN_SUCCESS);
    test::Events completed(kOutputCompletedEvent);
    test::DataEvents data;
    const size_t at = requestAt(*printer, kind.request);
    ASSERT_TRUE(test::eventually([&] { return completed.count() == 1; }));
    ASSERT_GT(at, 0u);

    ASSERT_EQ(printer->setTransaction(1), TARN_SUCCESS);
    ASSERT_EQ(printer->directIO({'j', 'o', 'b', '\n'}), TARN_SUCCESS);
    port()->setWriteLimit(static_cast<int64_t>(at + 1));  // inside the request's frame
    EXPECT_EQ(printer->setTransaction(0), TARN_FAIL);
    port()->setWriteLimit(std::nullopt);

    // The next write sends the rest first: the cut job's answer comes before
    // the query's own.
    EXPECT_EQ(kind.model(*printer), kind.expected);
    ASSERT_EQ(printer->setTransaction(1), TARN_SUCCESS);
    ASSERT_EQ(printer->directIO({'j', 'o', 'b', '\n'}), TARN_SUCCESS);
    ASSERT_EQ(printer->setTransaction(0), TARN_SUCCESS);
    ASSERT_TRUE(test::eventually([&] { return completed.count() >= 2; }));
    port()->drainParser();
    EXPECT_EQ(completed.count(), 2) << "one event per job its caller was told succeeded";
    EXPECT_EQ(data.count(), 0u) << "an answer as data";
    printer->closeService(0);
  }
}

// A request's write cut by its limit inside the request's own frame: the
// port keeps the frame's rest and sends it first on the next write, so the
// printer answers the cut request then, before the next one. The caller of
// the cut request gets its failure code; its answer is taken silently, and
// the next request of the same form gets its own.
TEST_F(CutHubWrite, ARequestCutInsideItsFrameIsAnsweredLaterForNoOne) {
  firmwareNumbered_ = true;
  for (const FirmwareRequest& kind : firmwareRequests()) {
    SCOPED_TRACE(kind.name);
    const auto printer = openPrinter(kind);
    test::DataEvents data;
    askCut(*printer, kind);
    nextQueryGetsItsOwnAnswer(*printer, kind, data);
  }
}

// The entry of a job cut inside its request's frame, out on connection 1:
// it takes the first end-of-job marker ahead of a later job, silently and
// ending nothing; lost with its connection (the new one owes no rest), the
// first marker on the new link is the later job's.
TEST(CutJobEntry, TakesTheFirstMarkerSilentlyUnlessItsLinkEnded) {
  const Conversation::Bytes marker = {0x5F, 'K', 'A', 'V', 'E', 'L', 'O', 'R', 0x00};
  struct Case {
    const char* name;
    bool lost;
    int firstEnds;  // jobs the first marker ends
  };
  for (const Case& c : {Case{"link kept", false, 0}, Case{"link ended", true, 1}}) {
    SCOPED_TRACE(c.name);
    const auto conversation = std::make_shared<Conversation>();
    const auto cut = conversation->expectJob(10);
    conversation->cutWithRestKept(cut, WrittenAt{1, 0});
    if (c.lost) {
      conversation->forget(1);
      conversation->linkBack();
    }
    const auto next = conversation->expectJob(10);
    conversation->written(next, WrittenAt{c.lost ? 2u : 1u, 0});
    const auto first = conversation->receive(marker, true);
    EXPECT_EQ(first.jobsEnded, c.firstEnds);
    EXPECT_TRUE(first.application.empty());
    if (!c.lost) {
      const auto second = conversation->receive(marker, true);
      EXPECT_EQ(second.jobsEnded, 1);
      EXPECT_TRUE(second.application.empty());
      EXPECT_EQ(conversation->expected(), 0u);
    }
    conversation->stop();
  }
}

}  // namespace
}  // namespace tarn::review_round3_test
