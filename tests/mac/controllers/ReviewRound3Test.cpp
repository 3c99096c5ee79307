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

// A receipt printer at id 10 and a label printer at id 2 behind a hub on a
// fake port whose writes keep a cut hub frame as the network port's do. The
// hub answers by frame, over writes: a frame cut by a write's limit is
// answered once its rest came.
class CutHubWrite : public ::testing::Test {
 protected:
  using Bytes = std::vector<uint8_t>;
  static constexpr uint8_t kReceiptId = 10;
  static constexpr uint8_t kLabelId = 2;
  static Bytes frame(uint8_t id, const std::string& payload, bool nul = false) {
    Bytes out, body(payload.begin(), payload.end());
    if (nul) body.push_back(0x00);
    hubframe::appendFrame(out, id, body);
    return out;
  }
  static bool has(const uint8_t* p, size_t n, const std::string& what) {
    return std::search(p, p + n, what.begin(), what.end(),
                       [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }) != p + n;
  }
  std::optional<Bytes> reply(const Bytes& written) {
    Bytes out;
    cutter_.feed(written.data(), written.size(), [&](uint8_t id, const uint8_t* p, size_t n) {
      Bytes answer;
      if (id == hubframe::kAllDevicesId && n >= 1 && p[0] == 0x01) {
        hubframe::appendFrame(answer, hubframe::kAllDevicesId, Bytes{kLabelId, kReceiptId});
      } else if (id == kReceiptId) {
        if (has(p, n, "\x1D\x49\x43")) answer = frame(id, "_KAVELOR_RP82", true);
        if (has(p, n, "\x1D\x49\x42")) answer = frame(id, "_KAVELOR", true);
        if (has(p, n, "\x1D\x61\xFF")) hubframe::appendFrame(answer, id, Bytes{0x10, 0x00, 0x00, 0x0F});
        if (has(p, n, "\x1D\x49\x41")) answer = frame(id, "_FW1.0" + std::to_string(++firmwareAnswers_), true);
      } else if (id == kLabelId) {
        if (has(p, n, "^PI0\r\n")) answer = frame(id, "KAVELOR_LE202\r\n");
        if (has(p, n, "^PI2\r\n"))
          answer = frame(id, firmwareNumbered_ ? "FW1.0" + std::to_string(++firmwareAnswers_) + "\r\n" : "FW1.23\r\n");
      }
      out.insert(out.end(), answer.begin(), answer.end());
    });
    if (out.empty()) return std::nullopt;
    return out;
  }
  std::shared_ptr<test::FakePort> port() {
    std::lock_guard lock(mutex_);
    return port_;
  }
  // A job answered whole: where its end-of-job request lies in its one write.
  size_t requestAt(TarnControllerDevices& printer, const std::string& request) {
    port()->clearWritten();
    EXPECT_EQ(printer.setTransaction(1), TARN_SUCCESS);
    EXPECT_EQ(printer.directIO({'j', 'o', 'b', '\n'}), TARN_SUCCESS);
    EXPECT_EQ(printer.setTransaction(0), TARN_SUCCESS);
    for (const auto& c : port()->chunks()) {
      const auto at = std::search(c.begin(), c.end(), request.begin(), request.end());
      if (at != c.end()) return static_cast<size_t>(at - c.begin());
    }
    ADD_FAILURE() << "no end-of-job request";
    return 0;
  }

  std::shared_ptr<test::ScaledClock> speed_ = std::make_shared<test::ScaledClock>(1);
  platform::ScopedClock clock_{speed_};
  std::mutex mutex_;
  std::shared_ptr<test::FakePort> port_;
  hubframe::Cutter cutter_;  // the responder's: writes come one at a time
  // The firmware answers are numbered (the receipt printer's always): which
  // request an answer went to shows.
  bool firmwareNumbered_ = false;
  int firmwareAnswers_ = 0;
  test::FakePort::Install install_{{DEV_TYPE_NETWORK}, [this](const std::shared_ptr<test::FakePort>& p) {
                                     {
                                       std::lock_guard lock(mutex_);
                                       port_ = p;
                                     }
                                     p->setKeepsFrames(true);
                                     p->setResponder([this](const Bytes& w) { return reply(w); });
                                   }};
};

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
  struct Kind {
    const char* name;
    uint8_t id;
    std::function<std::unique_ptr<TarnControllerDevices>()> make;
    std::string request;
    std::function<int64_t(TarnControllerDevices&, std::string&)> ask;
  };
  const Kind kinds[] = {
      {"receipt printer's firmware", kReceiptId, [] { return std::make_unique<TarnControllerPrinter>(); },
       "\x1D\x49\x41",
       [](TarnControllerDevices& d, std::string& got) {
         return static_cast<TarnControllerPrinter&>(d).getFirmwareVersion([&](const std::string& s) { got = s; }, 2);
       }},
      {"label printer's firmware", kLabelId, [] { return std::make_unique<TarnControllerLabelPrinter>(); }, "^PI2\r\n",
       [](TarnControllerDevices& d, std::string& got) {
         return static_cast<TarnControllerLabelPrinter&>(d).getFirmwareVersion([&](const std::string& s) { got = s; },
                                                                               2);
       }},
  };
  firmwareNumbered_ = true;
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    firmwareAnswers_ = 0;
    const auto printer = kind.make();
    ASSERT_EQ(printer->selectInterface(TARN_INTERFACE_WIRED_LAN, test::uniqueAddress()), TARN_SUCCESS);
    ASSERT_EQ(printer->selectCommandMode(0), TARN_SUCCESS);
    ASSERT_EQ(printer->openService(kind.id, 10), TARN_SUCCESS);
    test::DataEvents data;
    // Cut one byte into the request: the rest of its frame is owed.
    port()->setWriteCut([&](const Bytes& w) -> std::optional<size_t> {
      const auto at = std::search(w.begin(), w.end(), kind.request.begin(), kind.request.end());
      if (at == w.end()) return std::nullopt;
      return static_cast<size_t>(at - w.begin()) + 1;
    });
    std::string got;
    {
      const test::ClockSpeed fast(*speed_, 20);  // it waits out its time-out
      EXPECT_NE(kind.ask(*printer, got), TARN_SUCCESS);
    }
    port()->setWriteCut(nullptr);
    EXPECT_EQ(got, "");
    EXPECT_EQ(firmwareAnswers_, 0);

    // The rest goes first: the cut request's answer, then the new one's.
    EXPECT_EQ(kind.ask(*printer, got), TARN_SUCCESS);
    EXPECT_EQ(firmwareAnswers_, 2);
    EXPECT_EQ(got, "FW1.02");
    port()->drainParser();
    EXPECT_EQ(data.count(), 0u) << "an answer as data";
    printer->closeService(0);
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
