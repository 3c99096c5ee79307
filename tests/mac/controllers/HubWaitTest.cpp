// Several controllers on one hub link: while one of them waits for its own
// answer, the other devices' data keeps reaching the application, each
// piece once and in order, and the hub's own replies never pass for a
// device's data. Real loopback sockets against the emulated hub, with a
// scanner sending numbered lines all the while.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ControllerTestSupport.h"
#include "QuietLoopback.h"
#include "TarnControllerConfig.h"
#include "TarnControllerPrinter.h"
#include "TarnPeripheralControllers.h"
#include "tarn/emulator/Emulator.h"

namespace tarn {
namespace {

using test::eventually;

constexpr uint8_t kScanner = 40;

std::string line(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "L%05d\r", n);
  return text;
}

class HubWait : public ::testing::Test {
 protected:
  void startHub(std::vector<uint8_t> attached, bool receiptPrinter = false) {
    emu::Options options;
    options.attached = std::move(attached);
    options.receiptPrinter = receiptPrinter;
    hub_ = std::make_unique<emu::Emulator>(options);
    hub_->start();
  }
  template <class Controller>
  int64_t open(Controller& c, int64_t id = -1) {
    EXPECT_EQ(c.selectInterface(TARN_INTERFACE_WIRED_LAN, hub_->address()), TARN_SUCCESS);
    EXPECT_EQ(c.setTimeout(10), TARN_SUCCESS);
    // The opens wait for the hub's answers at real time: a busy machine's
    // delays must not count five times over.
    const test::RealTime real(*speed_);
    return c.openService(id);
  }

  // Runs `operation` while the scanner sends numbered lines, one about
  // every millisecond, from before it starts until after it ends; then
  // waits until every line of this run has arrived. The failure message
  // counts what was lost and what came that is no line of this run.
  ::testing::AssertionResult whileScanning(const char* what, const std::function<void()>& operation) {
    const int from = sent_;
    const size_t eventsFrom = events_.count();
    std::atomic<bool> stop{false}, running{false};
    std::atomic<int> duringOperation{0};
    std::thread scanner([&] {
      while (!stop) {
        hub_->pushData(kScanner, bytes(line(sent_)));
        ++sent_;
        if (running) ++duringOperation;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    eventually([&] { return sent_ > from + 5; });
    running = true;
    operation();
    running = false;
    const int target = sent_ + 5;
    eventually([&] { return sent_ > target; });
    stop = true;
    scanner.join();
    std::string expected;
    for (int n = from; n < sent_; ++n) expected += line(n);
    eventually([&] { return scanned(eventsFrom) == expected; }, std::chrono::seconds(60));
    const std::string got = scanned(eventsFrom);
    if (got == expected) {
      if (duringOperation == 0) return ::testing::AssertionFailure() << what << ": no line was sent meanwhile";
      return ::testing::AssertionSuccess();
    }
    int lost = 0;
    for (int n = from; n < sent_; ++n)
      if (got.find(line(n)) == std::string::npos) ++lost;
    return ::testing::AssertionFailure() << what << ": " << lost << " of " << sent_ - from << " lines lost ("
                                         << duringOperation << " sent during it), " << got.size() << " bytes for "
                                         << expected.size() << "; got " << got.substr(0, 160);
  }

  // Everything posted as the scanner's data, in order.
  std::string scanned(size_t fromEvent) {
    std::string text;
    const auto events = events_.events();
    for (size_t i = fromEvent; i < events.size(); ++i)
      if (events[i].deviceId == kScanner) text.append(events[i].bytes.begin(), events[i].bytes.end());
    return text;
  }
  static std::vector<uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

  test::QuietLoopback quiet_;
  std::shared_ptr<test::ScaledClock> speed_ = std::make_shared<test::ScaledClock>(5);
  platform::ScopedClock clock_{speed_};
  std::unique_ptr<emu::Emulator> hub_;
  test::DataEvents events_;
  std::atomic<int> sent_{0};
};

TEST_F(HubWait, TheConfigurationControllerTakesNoLinesOfTheScanner) {
  startHub({kScanner, 33});
  hub_->setUsbDevice(33, 0x1234, 0x5678);
  hub_->setHubSerial("YH100001234567");
  TarnControllerScanner scanner;
  ASSERT_EQ(open(scanner), TARN_SUCCESS);
  ASSERT_EQ(scanner.getDeviceId(), kScanner);
  EXPECT_TRUE(whileScanning("idle", [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }));

  TarnControllerConfig config;
  int64_t opened = -1;
  // The open takes the hub's list as soon as it comes: the hub answers late
  // here, so that the scanner's lines pass during the open.
  hub_->setReplyDelay(std::chrono::milliseconds(100));
  EXPECT_TRUE(whileScanning("config open", [&] { opened = open(config, 0); }));
  hub_->setReplyDelay(std::chrono::milliseconds(0));
  ASSERT_EQ(opened, TARN_SUCCESS);

  // Each request still gets its own answer.
  std::string serial, usb;
  std::vector<int64_t> ids;
  int64_t results[3] = {-1, -1, -1};
  EXPECT_TRUE(whileScanning("config queries", [&] {
    results[0] = config.getYhiveSerialNumber([&](const std::string& s) { serial = s; }, 2);
    results[1] = config.getUSBDevice(33, [&](const std::string& s) { usb = s; });
    results[2] = config.searchDevices([&](const std::vector<int64_t>& found) { ids = found; });
  }));
  EXPECT_EQ(results[0], TARN_SUCCESS);
  EXPECT_EQ(serial, "YH100001234567");
  EXPECT_EQ(results[1], TARN_SUCCESS);
  EXPECT_EQ(usb, "1234&5678");
  EXPECT_EQ(results[2], TARN_SUCCESS);
  EXPECT_EQ(ids, (std::vector<int64_t>{33, kScanner}));
  // The hub's reply after the request's deadline is no scanned data either.
  hub_->setReplyDelay(std::chrono::milliseconds(600));
  EXPECT_TRUE(whileScanning("late config reply", [&] {
    EXPECT_EQ(config.getUSBDevice(33), "");
    // The reply comes while the scanner still streams.
    EXPECT_TRUE(eventually([&] { return !config.dataQueue().empty(); }, std::chrono::seconds(60)));
  }));
  hub_->setReplyDelay(std::chrono::milliseconds(0));
  // A request the hub leaves unanswered waits its whole deadline.
  hub_->setConfigFault(0x45, emu::ConfigFault::NoReply);
  EXPECT_TRUE(whileScanning("unanswered config query", [&] { EXPECT_EQ(config.getUSBDevice(33), ""); }));

  EXPECT_TRUE(whileScanning("config close", [&] { EXPECT_EQ(config.closeService(2), TARN_SUCCESS); }));
  EXPECT_TRUE(scanner.isOpen());
  EXPECT_TRUE(whileScanning("idle again", [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }));
  for (const auto& event : events_.events()) EXPECT_EQ(event.deviceId, kScanner);
  scanner.closeService(0);
}

// The receipt printer's requests wait for its answers: the scanner's lines
// pass meanwhile, and the printer's answers stay its own.
TEST_F(HubWait, APrinterWaitingForItsAnswerTakesNoLinesOfTheScanner) {
  startHub({kScanner, 10}, true);
  TarnControllerScanner scanner;
  TarnControllerPrinter printer;
  ASSERT_EQ(open(scanner), TARN_SUCCESS);
  ASSERT_EQ(open(printer, 10), TARN_SUCCESS);
  std::string firmware, model;
  EXPECT_TRUE(whileScanning("printer queries", [&] {
    for (int i = 0; i < 5; ++i) {
      firmware = printer.getFirmwareVersion();
      model = printer.getModelName();
    }
  }));
  EXPECT_EQ(firmware, "V1.00");
  EXPECT_EQ(model, "KAVELOR_RP82");
  for (const auto& event : events_.events()) EXPECT_EQ(event.deviceId, kScanner);
  printer.closeService(0);
  scanner.closeService(0);
}

// The hub's own frames (id 0: its replies and alarms) are no data of the
// receipt printer behind it: no "DataEvent" carries them, and a query that
// waits while one arrives still reads the printer's own answer.
TEST_F(HubWait, TheHubsOwnFramesAreNoDataOfThePrinter) {
  startHub({10}, true);
  TarnControllerPrinter printer;
  ASSERT_EQ(open(printer, 10), TARN_SUCCESS);
  const size_t from = events_.count();
  hub_->pushData(0, {0x18, 'Y', 'H', '1', '0', '0'});
  hub_->pushData(0, {'_', 'H', 'U', 'B', 0x00});
  hub_->pushWritingAlarm(10, 2);
  hub_->pushData(10, bytes("own"));
  eventually([&] { return events_.count() > from; });
  const auto posted = [&] {
    std::string text;
    const auto events = events_.events();
    for (size_t i = from; i < events.size(); ++i) {
      EXPECT_EQ(events[i].deviceId, 10);
      text.append(events[i].bytes.begin(), events[i].bytes.end());
    }
    return text;
  };
  EXPECT_EQ(posted(), "own");

  // The printer's answer comes late; a hub reply that looks like one comes first.
  hub_->setReplyDelay(std::chrono::milliseconds(300));
  hub_->clearRecords();
  const test::RealTime real(*speed_);
  int64_t result = -1;
  std::string model;
  std::thread query([&] { result = printer.getModelName([&](const std::string& s) { model = s; }, 5); });
  const uint8_t request[] = {0x1D, 0x49, 0x43};
  EXPECT_TRUE(hub_->waitFor([&] {
    for (const auto& p : hub_->payloads(10))
      if (std::search(p.data.begin(), p.data.end(), std::begin(request), std::end(request)) != p.data.end())
        return true;
    return false;
  }));
  hub_->pushData(0, {'_', 'H', 'U', 'B', 0x00});
  query.join();
  hub_->setReplyDelay(std::chrono::milliseconds(0));
  EXPECT_EQ(result, TARN_SUCCESS);
  EXPECT_EQ(model, "KAVELOR_RP82");
  EXPECT_EQ(posted(), "own");
  printer.closeService(0);
}

// Opens of controllers that never had a port, inside the scanner's
// "DataEvent": the one that would use the hub link whose notification runs
// answers 1000 at once, writes nothing and leaves the link as it was; the
// same open from the main thread works afterwards. An open on another link
// works from there.
class OpenInsideScannerEvent : public HubWait {
 protected:
  struct Outcome {
    int64_t result = -1;
    double took = -1;  // real seconds
    uint64_t written = 0;
  };
  // Opens `controller` (made inside the event) at `address`, time-out 30.
  template <class Controller>
  Outcome openInside(const std::string& address, int64_t id) {
    const test::RealTime real(*speed_);
    std::atomic<bool> done{false}, first{true};
    Outcome outcome;
    auto& center = platform::NotificationCenter::defaultCenter();
    platform::ObserverRegistration observer(center, center.addObserver("DataEvent", [&](const platform::Notification&) {
      if (!first.exchange(false)) return;
      Controller controller;
      controller.selectInterface(TARN_INTERFACE_WIRED_LAN, address);
      controller.setTimeout(30);
      hub_->clearRecords();
      const auto from = std::chrono::steady_clock::now();
      outcome.result = controller.openService(id);
      outcome.took = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
      outcome.written = hub_->receivedCount();
      if (outcome.result == TARN_SUCCESS) controller.closeService(0);
      done = true;
    }));
    hub_->pushData(kScanner, bytes("scan"));
    EXPECT_TRUE(eventually([&] { return done.load(); }, std::chrono::seconds(120)));
    return outcome;
  }
  TarnControllerScanner scanner_;
};

TEST_F(OpenInsideScannerEvent, OnTheSameLinkFailsAtOnceAndLeavesTheLinkAsItWas) {
  startHub({kScanner, 10, 130}, true);
  ASSERT_EQ(open(scanner_), TARN_SUCCESS);
  // The plug-and-play switch and read mode that the scanner's open-completed
  // handling writes beside the open's own reach the hub before the records
  // go: they are no write of the opens tried below.
  ASSERT_TRUE(hub_->waitFor([&] {
    size_t switches = 0, readModes = 0;
    for (const auto& p : hub_->payloads(255)) switches += p.data == bytes("\x01");
    for (const auto& p : hub_->payloads(0)) readModes += !p.data.empty() && p.data[0] == 0x72;
    for (const auto& c : hub_->hubCommands()) readModes += c.opcode == 0x72;
    return switches >= 2 && readModes >= 2;
  }));
  const auto printer = openInside<TarnControllerPrinter>(hub_->address(), 10);
  EXPECT_EQ(printer.result, TARN_FAIL);
  EXPECT_LT(printer.took, 10.0);
  EXPECT_EQ(printer.written, 0u);
  const auto scale = openInside<TarnControllerScale>(hub_->address(), 130);
  EXPECT_EQ(scale.result, TARN_FAIL);
  EXPECT_LT(scale.took, 10.0);
  EXPECT_EQ(scale.written, 0u);
  std::printf("inside the scanner's DataEvent: printer %ld after %.2f s, scale %ld after %.2f s\n",
              long(printer.result), printer.took, long(scale.result), scale.took);

  // The scanner's data still reach it, once each, and both open from here.
  EXPECT_TRUE(whileScanning("after the opens", [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }));
  TarnControllerPrinter receipt;
  TarnControllerScale weigher;
  EXPECT_EQ(open(receipt, 10), TARN_SUCCESS);
  EXPECT_EQ(open(weigher, 130), TARN_SUCCESS);
  EXPECT_EQ(weigher.getDeviceId(), 130);
  EXPECT_EQ(receipt.getModelName(), "KAVELOR_RP82");
  weigher.closeService(0);
  receipt.closeService(0);
  scanner_.closeService(0);
}

TEST_F(OpenInsideScannerEvent, OnAnotherLinkWorks) {
  startHub({kScanner});
  emu::Options options;
  options.attached = {10, 130};
  options.receiptPrinter = true;
  emu::Emulator other(options);
  other.start();
  ASSERT_EQ(open(scanner_), TARN_SUCCESS);
  EXPECT_EQ(openInside<TarnControllerScale>(other.address(), 130).result, TARN_SUCCESS);
  EXPECT_EQ(openInside<TarnControllerPrinter>(other.address(), 10).result, TARN_SUCCESS);
  scanner_.closeService(0);
}

// The realtime check asked for inside the printer's own "DataEvent": no
// answer could reach it there, so it fails at once and asks nothing.
TEST_F(HubWait, ARealtimeCheckInsideThePrintersEventFailsAtOnce) {
  startHub({10}, true);
  TarnControllerPrinter printer;
  ASSERT_EQ(open(printer, 10), TARN_SUCCESS);
  std::atomic<bool> first{true}, done{false};
  int64_t result = -1;
  double took = -1;
  size_t asked = 0;
  const auto realtimeRequests = [&] {
    const auto all = hub_->receiptCommands();
    return static_cast<size_t>(
        std::count_if(all.begin(), all.end(), [](const auto& c) { return c.name == "DLE EOT"; }));
  };
  auto& center = platform::NotificationCenter::defaultCenter();
  platform::ObserverRegistration observer(center, center.addObserver("DataEvent", [&](const platform::Notification&) {
    if (!first.exchange(false)) return;
    asked = realtimeRequests();
    const auto from = platform::steadyNow();
    result = printer.checkRealtimePrinterStatus(5);
    took = test::seconds(from, platform::steadyNow());
    done = true;
  }));
  hub_->pushData(10, bytes("own"));
  ASSERT_TRUE(eventually([&] { return done.load(); }, std::chrono::seconds(60)));
  observer = {};
  std::printf("realtime check inside DataEvent: %ld after %.2f s\n", long(result), took);
  EXPECT_EQ(result, TARN_FAIL);
  EXPECT_LT(took, 5.0);  // its 0.2 s pause and 5 s time-out would be 5.2 s
  EXPECT_EQ(realtimeRequests(), asked);
  EXPECT_TRUE(printer.isOpen());
  printer.closeService(0);
}

}  // namespace
}  // namespace tarn
