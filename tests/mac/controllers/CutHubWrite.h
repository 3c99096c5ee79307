#pragma once
// A hub on a fake port whose writes keep a hub frame their limit cut.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ControllerTestSupport.h"
#include "FakePortFixture.h"
#include "TarnControllerLabelPrinter.h"
#include "TarnControllerPrinter.h"
#include "tarn/hubframe/HubFrame.h"

namespace tarn::test {

// The receipt and label printers' firmware queries, each asking with a
// time-out of 2 s: the request's bytes and the call.
struct FirmwareRequest {
  const char* name;
  uint8_t id;
  std::function<std::unique_ptr<TarnControllerDevices>()> make;
  std::string request;
  std::function<int64_t(TarnControllerDevices&, std::string&)> ask;
};
// A receipt printer at id 10 and a label printer at id 2 behind a hub on a
// fake port whose writes keep a cut hub frame as the network port's do. The
// hub answers by frame, over writes: a frame cut by a write's limit is
// answered once its rest came.
class CutHubWrite : public ::testing::Test {
 public:
  static constexpr uint8_t kReceiptId = 10;
  static constexpr uint8_t kLabelId = 2;

 protected:
  using Bytes = std::vector<uint8_t>;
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
  std::shared_ptr<FakePort> port() {
    std::lock_guard lock(mutex_);
    return port_;
  }
  // A printer of `kind` opened behind the hub.
  std::unique_ptr<TarnControllerDevices> openPrinter(const FirmwareRequest& kind) {
    firmwareAnswers_ = 0;
    auto printer = kind.make();
    EXPECT_EQ(printer->selectInterface(TARN_INTERFACE_WIRED_LAN, uniqueAddress()), TARN_SUCCESS);
    EXPECT_EQ(printer->selectCommandMode(0), TARN_SUCCESS);
    EXPECT_EQ(printer->openService(kind.id, 10), TARN_SUCCESS);
    return printer;
  }
  // Its query asked with the write cut one byte into the request, so that
  // the port keeps the rest of its frame: it gives up, at a fast clock.
  void askCut(TarnControllerDevices& printer, const FirmwareRequest& kind) {
    port()->setWriteCut([&](const Bytes& w) -> std::optional<size_t> {
      const auto at = std::search(w.begin(), w.end(), kind.request.begin(), kind.request.end());
      if (at == w.end()) return std::nullopt;
      return static_cast<size_t>(at - w.begin()) + 1;
    });
    std::string got;
    {
      const ClockSpeed fast(*speed_, 20);  // it waits out its time-out
      EXPECT_NE(kind.ask(printer, got), TARN_SUCCESS);
    }
    port()->setWriteCut(nullptr);
    EXPECT_EQ(got, "");
    EXPECT_EQ(firmwareAnswers_, 0);
  }
  // The next query sends the cut one's rest first: the cut request's answer
  // comes, then its own; it gets its own and no answer is the application's.
  void nextQueryGetsItsOwnAnswer(TarnControllerDevices& printer, const FirmwareRequest& kind, DataEvents& data) {
    std::string got;
    EXPECT_EQ(kind.ask(printer, got), TARN_SUCCESS);
    EXPECT_EQ(firmwareAnswers_, 2);
    EXPECT_EQ(got, "FW1.02");
    port()->drainParser();
    EXPECT_EQ(data.count(), 0u) << "an answer as data";
    printer.closeService(0);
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

  std::shared_ptr<ScaledClock> speed_ = std::make_shared<ScaledClock>(1);
  platform::ScopedClock clock_{speed_};
  std::mutex mutex_;
  std::shared_ptr<FakePort> port_;
  hubframe::Cutter cutter_;  // the responder's: writes come one at a time
  // The firmware answers are numbered (the receipt printer's always): which
  // request an answer went to shows.
  bool firmwareNumbered_ = false;
  int firmwareAnswers_ = 0;
  FakePort::Install install_{{DEV_TYPE_NETWORK}, [this](const std::shared_ptr<FakePort>& p) {
                               {
                                 std::lock_guard lock(mutex_);
                                 port_ = p;
                               }
                               p->setKeepsFrames(true);
                               p->setResponder([this](const Bytes& w) { return reply(w); });
                             }};
};

inline std::vector<FirmwareRequest> firmwareRequests() {
  return {
      {"receipt printer's firmware", CutHubWrite::kReceiptId, [] { return std::make_unique<TarnControllerPrinter>(); },
       "\x1D\x49\x41",
       [](TarnControllerDevices& d, std::string& got) {
         return static_cast<TarnControllerPrinter&>(d).getFirmwareVersion([&](const std::string& s) { got = s; }, 2);
       }},
      {"label printer's firmware", CutHubWrite::kLabelId, [] { return std::make_unique<TarnControllerLabelPrinter>(); },
       "^PI2\r\n",
       [](TarnControllerDevices& d, std::string& got) {
         return static_cast<TarnControllerLabelPrinter&>(d).getFirmwareVersion([&](const std::string& s) { got = s; },
                                                                               2);
       }},
  };
}

}  // namespace tarn::test
