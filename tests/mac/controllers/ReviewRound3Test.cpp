// Review cases; those disabled show a fault still open on the code they were
// found on, for whoever mends it to enable.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ControllerTestSupport.h"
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

// A receipt printer at id 10 behind a hub on a fake port whose writes keep
// a cut hub frame as the network port's do. The hub answers by frame, over
// writes: a frame cut by a write's limit is answered once its rest came.
class CutHubWrite : public ::testing::Test {
 protected:
  using Bytes = std::vector<uint8_t>;
  static Bytes frame(uint8_t id, const std::string& payload, bool nul = false) {
    Bytes out, body(payload.begin(), payload.end());
    if (nul) body.push_back(0x00);
    hubframe::appendFrame(out, id, body);
    return out;
  }
  std::optional<Bytes> reply(const Bytes& written) {
    Bytes out;
    const auto has = [](const uint8_t* p, size_t n, std::initializer_list<uint8_t> what) {
      return std::search(p, p + n, what.begin(), what.end()) != p + n;
    };
    cutter_.feed(written.data(), written.size(), [&](uint8_t id, const uint8_t* p, size_t n) {
      if (id == hubframe::kAllDevicesId && n >= 1 && p[0] == 0x01) {
        hubframe::appendFrame(out, hubframe::kAllDevicesId, Bytes{10});
      } else if (id == 10) {
        Bytes answer;
        if (has(p, n, {0x1D, 0x49, 0x43})) answer = frame(10, "_KAVELOR_RP82", true);
        if (has(p, n, {0x1D, 0x49, 0x42})) answer = frame(10, "_KAVELOR", true);
        if (has(p, n, {0x1D, 0x61, 0xFF})) hubframe::appendFrame(answer, 10, Bytes{0x10, 0x00, 0x00, 0x0F});
        out.insert(out.end(), answer.begin(), answer.end());
      }
    });
    if (out.empty()) return std::nullopt;
    return out;
  }
  std::shared_ptr<test::FakePort> port() {
    std::lock_guard lock(mutex_);
    return port_;
  }
  void open() {
    ASSERT_EQ(printer_.selectInterface(TARN_INTERFACE_WIRED_LAN, test::uniqueAddress()), TARN_SUCCESS);
    ASSERT_EQ(printer_.selectCommandMode(0), TARN_SUCCESS);
    ASSERT_EQ(printer_.openService(10, 10), TARN_SUCCESS);
    ASSERT_EQ(printer_.modelName(), "KAVELOR_RP82");
  }
  // A job answered whole: where its end-of-job request lies in its one write.
  size_t requestAt() {
    port()->clearWritten();
    EXPECT_EQ(printer_.setTransaction(1), TARN_SUCCESS);
    EXPECT_EQ(printer_.directIO({'j', 'o', 'b', '\n'}), TARN_SUCCESS);
    EXPECT_EQ(printer_.setTransaction(0), TARN_SUCCESS);
    const auto chunks = port()->chunks();
    const Bytes request = {0x1D, 0x49, 0x42};
    for (const auto& c : chunks) {
      const auto at = std::search(c.begin(), c.end(), request.begin(), request.end());
      if (at != c.end()) return static_cast<size_t>(at - c.begin());
    }
    ADD_FAILURE() << "no end-of-job request";
    return 0;
  }
  void TearDown() override { printer_.closeService(0); }

  std::shared_ptr<test::ScaledClock> speed_ = std::make_shared<test::ScaledClock>(1);
  platform::ScopedClock clock_{speed_};
  std::mutex mutex_;
  std::shared_ptr<test::FakePort> port_;
  hubframe::Cutter cutter_;  // the responder's: writes come one at a time
  test::FakePort::Install install_{{DEV_TYPE_NETWORK}, [this](const std::shared_ptr<test::FakePort>& p) {
                                     {
                                       std::lock_guard lock(mutex_);
                                       port_ = p;
                                     }
                                     p->setKeepsFrames(true);
                                     p->setResponder([this](const Bytes& w) { return reply(w); });
                                   }};
  TarnControllerPrinter printer_;
};

// Shows: a job's write cut by its limit inside the frame of its end-of-job
// request fails for its caller (1000), and its entry is cancelled as if
// nothing went out; but the port keeps the frame's rest and sends it first
// on the next write, so the printer answers the job. Its marker is then
// taken as the next query's identification answer (getModelName's block
// still shows the kept model name) and the query's real answer becomes a
// "DataEvent". Owing the entry instead is not enough: the query's own entry
// takes the marker before a stale owed one does.
TEST_F(CutHubWrite, DISABLED_AJobCutInsideItsRequestsFrameOwesItsAnswer) {
  open();
  ASSERT_FALSE(HasFatalFailure());
  test::Events completed(kOutputCompletedEvent);
  test::DataEvents data;
  const size_t at = requestAt();
  ASSERT_TRUE(test::eventually([&] { return completed.count() == 1; }));
  ASSERT_GT(at, 0u);

  ASSERT_EQ(printer_.setTransaction(1), TARN_SUCCESS);
  ASSERT_EQ(printer_.directIO({'j', 'o', 'b', '\n'}), TARN_SUCCESS);
  port()->setWriteLimit(static_cast<int64_t>(at + 1));  // inside the request's frame
  EXPECT_EQ(printer_.setTransaction(0), TARN_FAIL);
  port()->setWriteLimit(std::nullopt);

  // The next write sends the rest first: the cut job's answer comes before
  // the query's own.
  EXPECT_EQ(printer_.getModelName(nullptr, 5), TARN_SUCCESS);
  ASSERT_EQ(printer_.setTransaction(1), TARN_SUCCESS);
  ASSERT_EQ(printer_.directIO({'j', 'o', 'b', '\n'}), TARN_SUCCESS);
  ASSERT_EQ(printer_.setTransaction(0), TARN_SUCCESS);
  ASSERT_TRUE(test::eventually([&] { return completed.count() >= 2; }));
  port()->drainParser();
  EXPECT_EQ(completed.count(), 2);
  EXPECT_EQ(data.count(), 0u) << "an answer as data";
}

}  // namespace
}  // namespace tarn::review_round3_test
