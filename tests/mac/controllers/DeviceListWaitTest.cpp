// The hub's list of present device ids, which an open behind the hub and the
// configuration controller's device search wait for: the wait ends as soon
// as the list comes (late, cut in pieces, behind other frames), at once with
// the failure code when the link drops, and otherwise at its time-out.
// Real loopback sockets against the emulated hub, kept silent where the test
// sends the list itself.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ControllerTestSupport.h"
#include "FakePortFixture.h"
#include "QuietLoopback.h"
#include "TarnControllerConfig.h"
#include "TarnControllerPrinter.h"
#include "TarnPeripheralControllers.h"
#include "tarn/emulator/Emulator.h"

namespace tarn {
namespace {

using test::hubFrame;

constexpr uint8_t kListedScanner = 40;

class DeviceListWait : public ::testing::Test {
 protected:
  void startHub(std::vector<uint8_t> attached, bool forwarding = false) {
    emu::Options options;
    options.attached = std::move(attached);
    options.forwardingPrinter = forwarding;
    options.receiptPrinter = forwarding;
    hub_ = std::make_unique<emu::Emulator>(options);
    hub_->start();
  }
  void select(TarnControllerDevices& c, int64_t commandMode = 0) {
    ASSERT_EQ(c.selectInterface(TARN_INTERFACE_WIRED_LAN, hub_->address()), TARN_SUCCESS);
    ASSERT_EQ(c.selectCommandMode(commandMode), TARN_SUCCESS);
    ASSERT_EQ(c.setTimeout(10), TARN_SUCCESS);
  }
  // The plug-and-play switches (a frame to id 255 holding 01) the hub has read.
  size_t listRequests() {
    size_t n = 0;
    for (const auto& p : hub_->payloads(255))
      if (p.data == std::vector<uint8_t>{0x01}) ++n;
    return n;
  }

  test::QuietLoopback quiet_;
  std::shared_ptr<test::ScaledClock> speed_ = std::make_shared<test::ScaledClock>(5);
  platform::ScopedClock clock_{speed_};
  std::unique_ptr<emu::Emulator> hub_;
};

// The link drops while the list is awaited: the wait ends at once with the
// failure code, not at its time-out, and no list from the old link is taken.
TEST_F(DeviceListWait, ALostLinkEndsTheWaitAtOnce) {
  struct Case {
    const char* name;
    std::function<int64_t()> wait;
    double runsOutAfter;  // seconds of the clock
  };
  TarnControllerScanner scanner;
  TarnControllerConfig config;
  const Case cases[] = {
      {"open given 60 s", [&] { return scanner.openService(kListedScanner, 60); }, 60.0},
      {"device search", [&] { return config.searchDevices(nullptr); }, 1.2},
  };
  // One drop early in the wait: on a busy machine the drop may come only
  // when the wait has nearly run out, which shows nothing; that try is run
  // again.
  const auto tryOnce = [&](const Case& c) {
    startHub({kListedScanner});
    select(scanner);
    select(config);
    {
      const test::RealTime real(*speed_);
      EXPECT_EQ(config.openService(), TARN_SUCCESS);
    }
    // Every list the hub was asked for has come: none is on its way to pass
    // for the answer to the next question.
    const auto port = config.devCommPort();
    EXPECT_TRUE(test::eventually([&] { return port->markDeviceIdList().reports >= listRequests(); }));
    hub_->setSilent(true);
    const size_t asked = listRequests();
    std::atomic<bool> dropped{false};
    std::atomic<double> droppedAt{0};
    platform::SteadyTime start{};
    int64_t result = -1;
    double took = 0;
    {
      // At real time: a wait that runs to its end takes its whole length.
      const test::RealTime real(*speed_);
      start = platform::steadyNow();
      std::thread drop([&] {
        if (hub_->waitFor([&] { return listRequests() > asked; })) {
          droppedAt = test::seconds(start, platform::steadyNow());
          hub_->disconnect();
          dropped = true;
        }
      });
      took = test::clockSeconds([&] { result = c.wait(); });
      drop.join();
    }
    scanner.closeService(0);
    config.closeService(0);
    hub_.reset();
    if (!dropped || droppedAt.load() >= c.runsOutAfter / 4) return false;
    EXPECT_EQ(result, TARN_FAIL);
    EXPECT_LT(took, c.runsOutAfter / 2);
    return true;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool shown = false;
    for (int i = 0; i < 5 && !shown && !HasFailure(); ++i) shown = tryOnce(c);
    EXPECT_TRUE(shown) << "the hub never dropped the link early in the wait";
  }
}

// The hub answers the plug-and-play switch late, cut in two reads, or behind
// other frames: the open takes the list whole as soon as it has come, and no
// wait runs out.
TEST_F(DeviceListWait, TheListIsTakenWholeWhenItComes) {
  const auto list = hubFrame(255, {0x21, kListedScanner});
  struct Case {
    const char* name;
    std::function<void(emu::Emulator&)> send;
  };
  const Case cases[] = {
      {"late",
       [&](emu::Emulator& hub) {
         test::clockPasses(3.0);
         hub.pushRaw(list);
       }},
      {"in two pieces",
       [&](emu::Emulator& hub) {
         hub.pushRaw({list.begin(), list.begin() + 5});
         test::clockPasses(1.0);
         hub.pushRaw({list.begin() + 5, list.end()});
       }},
      {"behind other frames",
       [&](emu::Emulator& hub) {
         auto bytes = hubFrame(0, {0x06});
         for (const auto& frame : {hubFrame(0x21, {'x'}), list}) bytes.insert(bytes.end(), frame.begin(), frame.end());
         hub.pushRaw(bytes);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startHub({});
    hub_->setSilent(true);
    TarnControllerScanner scanner;
    select(scanner);
    // Both switches of an open are answered, as a hub does: the port's
    // open-completed handling writes one beside the open's own, and on a
    // busy machine its answer can come before the open asks.
    std::thread hub([&] {
      for (size_t n = 1; n <= 2; ++n)
        if (hub_->waitFor([&] { return listRequests() >= n; })) c.send(*hub_);
    });
    int64_t result = -1;
    const double ranOut = test::ranOutIn([&] { result = scanner.openService(kListedScanner, 10); });
    hub.join();
    EXPECT_EQ(result, TARN_SUCCESS);
    EXPECT_EQ(scanner.getDeviceId(), kListedScanner);
    EXPECT_EQ(ranOut, 0.0);
    scanner.closeService(0);
    hub_.reset();
  }
}

// The device search on a printer that forwards to its peripherals, while the
// printer sends bytes of its own all the while: every one of them reaches
// the application, in order, through the controller that reads that stream;
// the search holds none back.
TEST_F(DeviceListWait, TheSearchLosesNoneOfThePrintersBytes) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<TarnControllerDevices>()> make;
  };
  const Case cases[] = {
      {"receipt printer", [] { return std::make_unique<TarnControllerPrinter>(); }},
      {"scanner without an id", [] { return std::make_unique<TarnControllerScanner>(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startHub({kListedScanner}, true);
    const auto reader = c.make();
    TarnControllerConfig config;
    select(*reader, 1);
    select(config);
    {
      const test::RealTime real(*speed_);
      ASSERT_EQ(reader->openService(), TARN_SUCCESS);
      ASSERT_EQ(config.openService(), TARN_SUCCESS);
    }
    ASSERT_TRUE(config.devCommPort()->getEnableUsbControl());
    test::DataEvents events;
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    const auto piece = [](int n) { return std::string{'C', static_cast<char>('0' + n % 10), '\r', '\n'}; };
    std::thread card([&] {
      while (!stop) {
        const std::string text = piece(sent);
        hub_->pushData(0, {text.begin(), text.end()});
        ++sent;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    std::vector<int64_t> ids;
    for (int i = 0; i < 3; ++i) ids = config.searchDevices();
    stop = true;
    card.join();
    EXPECT_EQ(ids, (std::vector<int64_t>{kListedScanner}));
    std::string expected;
    for (int n = 0; n < sent; ++n) expected += piece(n);
    const auto posted = [&] {
      std::string text;
      for (const auto& e : events.events()) text.append(e.bytes.begin(), e.bytes.end());
      return text;
    };
    EXPECT_TRUE(test::eventually([&] { return posted() == expected; }))
        << posted().size() << " of " << expected.size() << " bytes";
    config.closeService(0);
    reader->closeService(0);
    hub_.reset();
  }
}

}  // namespace
}  // namespace tarn
