// The controllers end to end: real network ports on loopback against the
// emulated hub.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "ControllerTestSupport.h"
#include "QuietLoopback.h"
#include "DevNetworkPort.h"
#include "Ping.h"
#include "TarnPeripheralControllers.h"
#include "tarn/emulator/Emulator.h"

namespace tarn {
namespace {

using test::eventually;
using test::hex;
using test::hexText;

// Loopback needs no ICMP and no discovery of the device's keep-alive period.
class Loopback : public ::testing::Test {
 protected:
  test::QuietLoopback quiet_;
  void startHub(std::vector<uint8_t> attached) {
    emu::Options options;
    options.attached = std::move(attached);
    hub_ = std::make_unique<emu::Emulator>(options);
    hub_->start();
  }
  // The longest time-out: a slow (sanitizer) build still hears the hub in time.
  void open(TarnControllerDevices& c, int64_t id = -1) {
    ASSERT_EQ(c.selectInterface(TARN_INTERFACE_WIRED_LAN, hub_->address()), TARN_SUCCESS);
    ASSERT_EQ(c.setTimeout(10), TARN_SUCCESS);
    ASSERT_EQ(c.openService(id), TARN_SUCCESS);
  }
  // Waits until one chunk that the hub read holds `bytes` whole (one write of
  // the port; other writes may arrive beside it).
  bool hubReceivedInOneChunk(const std::vector<uint8_t>& bytes) {
    return hub_->waitFor([&] {
      for (const auto& chunk : hub_->received()) {
        if (std::search(chunk.bytes.begin(), chunk.bytes.end(), bytes.begin(), bytes.end()) != chunk.bytes.end())
          return true;
      }
      return false;
    });
  }

  std::shared_ptr<test::ScaledClock> speed_ = std::make_shared<test::ScaledClock>(5);
  platform::ScopedClock clock_{speed_};
  std::unique_ptr<emu::Emulator> hub_;
};

struct HubMember {
  const char* name;
  std::function<std::unique_ptr<TarnControllerPeripheral>()> make;
};
#define TARN_MEMBER(Name, ...) {#Name, [] { return std::make_unique<Name>(); }},
const HubMember kHubMembers[] = {TARN_PERIPHERAL_CONTROLLERS(TARN_MEMBER)};
#undef TARN_MEMBER

uint8_t idOf(const HubMember& m) { return static_cast<uint8_t>(m.make()->deviceIdRange()->first + 2); }

TEST_F(Loopback, EveryPeripheralSharesTheHubLink) {
  std::vector<uint8_t> ids;
  for (const auto& m : kHubMembers) ids.push_back(idOf(m));
  startHub(ids);
  test::DataEvents events;
  std::vector<std::unique_ptr<TarnControllerPeripheral>> controllers;
  for (const auto& m : kHubMembers) {
    SCOPED_TRACE(m.name);
    controllers.push_back(m.make());
    open(*controllers.back());
    EXPECT_EQ(controllers.back()->getDeviceId(), idOf(m));
  }
  EXPECT_EQ(hub_->connections(), 1u);  // one port for all eight
  for (size_t i = 0; i < controllers.size(); ++i) {
    auto& c = *controllers[i];
    SCOPED_TRACE(c.className());
    const uint8_t id = idOf(kHubMembers[i]);
    hub_->pushData(id, {0x30, 0x31, static_cast<uint8_t>(i)});
    ASSERT_TRUE(eventually([&] { return events.count() == i + 1; }));
    EXPECT_EQ(events.events()[i].deviceId, id);
    EXPECT_EQ(events.events()[i].bytes, (std::vector<uint8_t>{0x30, 0x31, static_cast<uint8_t>(i)}));
    EXPECT_EQ(events.events()[i].key, c.getNotificationKey());

    hub_->pushWritingAlarm(id, 5);
    EXPECT_TRUE(eventually([&] { return c.yhiveWritingAlarm() == 5; }));
    for (size_t j = i + 1; j < controllers.size(); ++j) EXPECT_EQ(controllers[j]->yhiveWritingAlarm(), 3);

    hub_->detach(id);  // the hub's new list lacks the id
    EXPECT_TRUE(eventually([&] { return !c.devCommPort()->isDeviceIdAvailable(std::to_string(id)); }));
  }
  EXPECT_EQ(events.count(), controllers.size());
  auto port = controllers.front()->devCommPort();
  for (auto& c : controllers) EXPECT_EQ(c->closeService(1), TARN_SUCCESS);
  EXPECT_FALSE(port->isOpen());
  EXPECT_TRUE(hub_->waitFor([&] { return !hub_->connected(); }));
}

TEST_F(Loopback, HubModeWritesReachTheHubInOneWrite) {
  startHub({20});
  TarnControllerHID hid;
  open(hid);
  ASSERT_EQ(hid.getDeviceId(), 20);
  ASSERT_TRUE(hub_->waitFor([&] { return hub_->hubCommands().size() >= 1; }));
  hub_->clearRecords();
  ASSERT_EQ(hid.directIO(hex("414243")), TARN_SUCCESS);
  ASSERT_TRUE(
      hubReceivedInOneChunk(hex("4B564C0000027014"
                                "4B564C1400034142 43"
                                "4B564C0000027114")));
  ASSERT_TRUE(hub_->waitFor([&] { return hub_->payloads(20).size() == 1; }));
  EXPECT_EQ(hexText(hub_->payloads(20)[0].data), "414243");

  // A transaction left open across a close goes out with the first write after the reopen.
  ASSERT_EQ(hid.setTransaction(1), TARN_SUCCESS);
  ASSERT_EQ(hid.directIO(hex("01")), TARN_SUCCESS);
  ASSERT_EQ(hid.closeService(1), TARN_SUCCESS);
  open(hid);
  hub_->clearRecords();
  ASSERT_EQ(hid.directIO(hex("02")), TARN_SUCCESS);
  EXPECT_TRUE(
      hubReceivedInOneChunk(hex("4B564C0000027014"
                                "4B564C14000101"
                                "4B564C14000102"
                                "4B564C0000027114")));
  hid.closeService(1);
}

TEST_F(Loopback, AHubWithoutTheDeviceFailsTheOpenAfterTheTimeOut) {
  startHub({});
  TarnControllerNFC nfc;
  ASSERT_EQ(nfc.selectInterface(TARN_INTERFACE_WIRED_LAN, hub_->address()), TARN_SUCCESS);
  const auto start = platform::steadyNow();
  EXPECT_EQ(nfc.openService(), TARN_FAIL);
  EXPECT_GE(test::seconds(start, platform::steadyNow()), 3.0);
  EXPECT_FALSE(nfc.isOpen());
  EXPECT_TRUE(hub_->waitFor([&] { return !hub_->connected(); }));  // nothing else held the link
}

TEST_F(Loopback, AnObserverClosesTheControllerFromItsDataEvent) {
  startHub({45});
  TarnControllerScanner scanner;
  open(scanner);
  std::atomic<int> closes{0};
  test::DataEvents events([&](const platform::Notification&) {
    scanner.closeService(1);
    ++closes;
  });
  hub_->pushData(45, hex("3132330D"));
  ASSERT_TRUE(eventually([&] { return closes == 1; }, std::chrono::milliseconds(10000)));
  EXPECT_FALSE(scanner.isOpen());
  // The port's thread is free again: a new open receives data as before.
  open(scanner);
  hub_->pushData(45, hex("34"));
  EXPECT_TRUE(eventually([&] { return closes == 2; }));
  EXPECT_EQ(events.count(), 2u);
  EXPECT_FALSE(scanner.isOpen());
}

// The address text is checked before the shared port is looked up: junk
// after the port opens nothing, the same while a scanner holds the hub's
// port open under the text's leading digits.
TEST_F(Loopback, JunkAfterThePortOpensNothingEvenBesideAnOpenPort) {
  startHub({45, 20});
  const std::string address = hub_->address();  // "127.0.0.1:P"
  const std::string junk[] = {address + "abc", address + ":1", address + std::string("\0x", 2)};
  TarnControllerHID hid;
  for (const bool scannerOpen : {false, true}) {
    SCOPED_TRACE(scannerOpen ? "scanner open" : "no scanner");
    TarnControllerScanner scanner;
    if (scannerOpen) open(scanner);
    for (const std::string& text : junk) {
      ASSERT_EQ(hid.selectInterface(TARN_INTERFACE_WIRED_LAN, text), TARN_SUCCESS);
      EXPECT_EQ(hid.openService(-1, 2), TARN_FAIL) << text;
      EXPECT_FALSE(hid.isOpen());
    }
    EXPECT_EQ(hub_->connections(), scannerOpen ? 1u : 0u);
    if (scannerOpen) {
      EXPECT_EQ(scanner.closeService(1), TARN_SUCCESS);
    }
  }
}

class ForwardingPrinter : public Loopback {
 protected:
  void startPrinter(std::vector<uint8_t> attached, emu::ProbeAnswer answer = emu::ProbeAnswer::Forwarding) {
    emu::Options options;
    options.forwardingPrinter = true;
    options.probeAnswer = answer;
    options.attached = std::move(attached);
    hub_ = std::make_unique<emu::Emulator>(options);
    hub_->start();
  }
  // Controllers reach the printer's link directly and learn from the probe
  // that peripherals sit behind it. The probe's answer must come within its
  // one-second wait: at real time, however busy the machine.
  void openDirect(TarnControllerDevices& c, int64_t id = -1) {
    ASSERT_EQ(c.selectInterface(TARN_INTERFACE_WIRED_LAN, hub_->address()), TARN_SUCCESS);
    ASSERT_EQ(c.selectCommandMode(1), TARN_SUCCESS);
    ASSERT_EQ(c.setTimeout(10), TARN_SUCCESS);
    const test::RealTime real(*speed_);
    ASSERT_EQ(c.openService(id), TARN_SUCCESS);
  }
};

TEST_F(ForwardingPrinter, PeripheralsBehindThePrinterGetItsForwardingCommands) {
  startPrinter({40, 41});
  test::DataEvents events;
  TarnControllerHID hid;
  openDirect(hid, 40);
  EXPECT_TRUE(hid.enableUsbPeripheralControlWithoutYhive());
  EXPECT_EQ(hid.commandMode(), 0);
  EXPECT_EQ(hid.getDeviceId(), 40);
  // Read mode on for 40 through the printer.
  EXPECT_TRUE(hub_->waitFor([&] {
    for (const auto& command : hub_->forwardingCommands()) {
      if (command.opcode == 0x52 && hexText(command.args) == "2801") return true;
    }
    return false;
  }));

  hub_->clearRecords();
  ASSERT_EQ(hid.directIO(hex("41")), TARN_SUCCESS);
  EXPECT_TRUE(hub_->waitFor([&] { return hub_->payloads(40).size() == 1; }));
  EXPECT_EQ(hexText(hub_->receivedBytes()), "087E64280100000041");

  hub_->pushData(40, hex("3132"));
  ASSERT_TRUE(eventually([&] { return events.count() == 1; }));
  EXPECT_EQ(events.events()[0].deviceId, 40);
  EXPECT_EQ(hexText(events.events()[0].bytes), "3132");

  hub_->detach(40);
  EXPECT_TRUE(eventually([&] { return !hid.devCommPort()->isDeviceIdAvailable("40"); }));
  EXPECT_EQ(hid.closeService(1), TARN_SUCCESS);
  EXPECT_TRUE(hub_->waitFor([&] { return !hub_->connected(); }));
}

TEST_F(ForwardingPrinter, APrinterWithoutTheFunctionIsADirectLink) {
  struct Case {
    const char* name;
    emu::ProbeAnswer answer;
    double minSeconds, maxSeconds;  // the open's time on the test clock
  } cases[] = {{"plain printer", emu::ProbeAnswer::Plain, 0.2, 1.2}, {"no answer", emu::ProbeAnswer::None, 1.2, 2.5}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    startPrinter({40}, k.answer);
    TarnControllerScanner scanner;
    // An answered probe ends its wait before its 1.2 s run out: at real time,
    // so that a busy machine's delay is not taken for the wait.
    std::optional<test::RealTime> real;
    if (k.answer == emu::ProbeAnswer::Plain) real.emplace(*speed_);
    const auto start = platform::steadyNow();
    openDirect(scanner);
    const double took = test::seconds(start, platform::steadyNow());
    real.reset();
    EXPECT_GE(took, k.minSeconds);
    EXPECT_LT(took, k.maxSeconds);
    EXPECT_FALSE(scanner.enableUsbPeripheralControlWithoutYhive());
    EXPECT_EQ(scanner.commandMode(), 1);
    hub_->clearRecords();
    ASSERT_EQ(scanner.directIO(hex("1B40")), TARN_SUCCESS);
    EXPECT_TRUE(hub_->waitFor([&] { return hexText(hub_->receivedBytes()) == "1B40"; }));
    scanner.closeService(1);
  }
}

}  // namespace
}  // namespace tarn
