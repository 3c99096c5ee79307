// The hub configuration controller end to end: a real network port on
// loopback against the emulated hub.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "ControllerTestSupport.h"
#include "QuietLoopback.h"
#include "DevNetworkPort.h"
#include "Ping.h"
#include "TarnControllerConfig.h"
#include "tarn/emulator/Emulator.h"

namespace tarn {
namespace {

using test::hex;
using test::hexText;

class ConfigHub : public ::testing::Test {
 protected:
  test::QuietLoopback quiet_;
  void startHub(std::vector<uint8_t> attached) {
    emu::Options options;
    options.attached = std::move(attached);
    hub_ = std::make_unique<emu::Emulator>(options);
    hub_->start();
  }
  int64_t open(TarnControllerConfig& c) {
    EXPECT_EQ(c.selectInterface(TARN_INTERFACE_WIRED_LAN, hub_->address()), TARN_SUCCESS);
    EXPECT_EQ(c.setTimeout(10), TARN_SUCCESS);
    // The open waits a second for the hub's answers: at real time, so that
    // a busy machine's delays do not count five times over.
    const test::RealTime real(*speed_);
    return c.openService();
  }
  // Hub commands to id 0 with this opcode.
  size_t hubRequests(uint8_t opcode) {
    size_t n = 0;
    for (const auto& p : hub_->payloads(0))
      if (!p.data.empty() && p.data[0] == opcode) ++n;
    return n;
  }

  std::shared_ptr<test::ScaledClock> speed_ = std::make_shared<test::ScaledClock>(5);
  platform::ScopedClock clock_{speed_};
  std::unique_ptr<emu::Emulator> hub_;
};

// A hub system alarm (id 0, 7F type level) while a request waits is no part
// of the request's reply (it was taken as its start and the request failed).
TEST_F(ConfigHub, ASystemAlarmDuringARequestIsNoPartOfItsReply) {
  startHub({33});
  hub_->setUsbDevice(33, 0x12AB, 0x5678);
  hub_->setReplyDelay(std::chrono::milliseconds(100));
  TarnControllerConfig config;
  ASSERT_EQ(open(config), TARN_SUCCESS);
  std::thread alarm([&] {
    if (hub_->waitFor([&] { return hubRequests(0x45) > 0; })) hub_->pushSystemAlarm(0x01, 0x02);
  });
  std::string text;
  {
    const test::RealTime real(*speed_);
    EXPECT_EQ(config.getUSBDevice(33, [&](const std::string& t) { text = t; }), TARN_SUCCESS);
  }
  alarm.join();
  EXPECT_EQ(text, "12AB&5678");
  config.closeService(0);
}

TEST_F(ConfigHub, OpenSearchesAndReopenSearchesAgain) {
  startHub({40, 101});
  TarnControllerConfig config;
  ASSERT_EQ(open(config), TARN_SUCCESS);
  EXPECT_TRUE(config.isOpen());
  EXPECT_EQ(config.getDeviceId(), 0);
  EXPECT_EQ(config.searchDevices(), (std::vector<int64_t>{40, 101}));
  EXPECT_TRUE(config.checkDeviceIdExist(101));
  EXPECT_FALSE(config.checkDeviceIdExist(10));
  EXPECT_EQ(config.openService(), TARN_SUCCESS);  // not "already open"
  EXPECT_EQ(config.closeService(0), TARN_SUCCESS);
  EXPECT_FALSE(config.isOpen());
  EXPECT_EQ(hubRequests(0x18), 0u);  // close(0) asks nothing
  EXPECT_EQ(config.searchDevices(), std::vector<int64_t>{});
}

// The hub does not answer the open's printer probe: the open settles it, so
// the first request after it waits for nothing that ran out.
TEST_F(ConfigHub, TheFirstRequestAfterTheOpenPaysNothingForTheProbe) {
  startHub({33});
  hub_->setUsbDevice(33, 0x1234, 0x5678);
  TarnControllerConfig config;
  ASSERT_EQ(open(config), TARN_SUCCESS);
  const test::RealTime real(*speed_);
  std::string text;
  const double lost = test::ranOutIn(
      [&] { EXPECT_EQ(config.getUSBDevice(33, [&](const std::string& t) { text = t; }), TARN_SUCCESS); });
  EXPECT_EQ(text, "1234&5678");
  EXPECT_EQ(lost, 0.0);
  config.closeService(0);
}

TEST_F(ConfigHub, OpenWithoutDeviceListFailsAndCloses) {
  startHub({40});
  hub_->setSilent(true);
  TarnControllerConfig config;
  // At twice real time: the waits that run out pass faster.
  platform::ScopedClock slower(std::make_shared<test::ScaledClock>(2));
  // Counted by the waits that ran out, not by the time the open took.
  const double ranOut = test::ranOutIn([&] { EXPECT_EQ(open(config), TARN_FAIL); });
  // The printer probe (about 1.2 s) and the 1-s search; the 3-s open time-out
  // spent on the search would take over 4 s.
  EXPECT_GE(ranOut, 1.0);
  EXPECT_LT(ranOut, 4.0);
  EXPECT_FALSE(config.isOpen());
}

TEST_F(ConfigHub, ClosedControllerRefusesEveryRequest) {
  TarnControllerConfig config;
  bool called = false;
  auto text = [&](const std::string&) { called = true; };
  auto numbers = [&](const std::vector<int64_t>&) { called = true; };
  EXPECT_EQ(config.searchDevices(numbers), TARN_FAIL_NO_OPEN);
  EXPECT_EQ(config.getCustomDevices(40, [&](const std::vector<std::string>&) { called = true; }), TARN_FAIL_NO_OPEN);
  EXPECT_EQ(config.addCustomDevice(40, "1234", "5678"), TARN_FAIL_NO_OPEN);
  EXPECT_EQ(config.getUSBDevice(33, text), TARN_FAIL_NO_OPEN);
  EXPECT_EQ(config.getYhiveSerialNumber(text, 1), TARN_FAIL_NO_OPEN);
  EXPECT_EQ(config.getSerialConfig(101, numbers), TARN_FAIL_NO_OPEN);
  EXPECT_EQ(config.setSerialConfig(101, 8, 0, 0, 0), TARN_FAIL_NO_OPEN);
  EXPECT_EQ(config.getSerialNumber(text, 40, 1), TARN_FAIL_NO_OPEN);
  EXPECT_FALSE(called);
  EXPECT_EQ(config.directIO({}), TARN_FAIL_INVALID_PARAMETER);
}

// A request given no block answers as it would with one: the block is
// only left out.
TEST_F(ConfigHub, RequestsWithoutABlockKeepTheirResult) {
  startHub({33, 40});
  TarnControllerConfig config;
  ASSERT_EQ(open(config), TARN_SUCCESS);
  ASSERT_EQ(config.addCustomDevice(40, "1234", "5678"), TARN_SUCCESS);
  hub_->setUsbDevice(33, 0x1234, 0x5678);
  hub_->setHubSerial("YH100001234567");
  ASSERT_EQ(config.setSerialConfiguration(33, 4, 1, 0, 1, 1), TARN_SUCCESS);
  const TarnControllerConfig::NumberListBlock noNumbers;
  const TarnControllerConfig::TextBlock noText;
  struct Case {
    const char* name;
    std::function<int64_t()> call;
  } cases[] = {
      {"searchDevices", [&] { return config.searchDevices(noNumbers); }},
      {"getCustomDevices", [&] { return config.getCustomDevices(40, TarnControllerConfig::TextListBlock()); }},
      {"getUSBDevice", [&] { return config.getUSBDevice(33, noText); }},
      {"getYhiveSerialNumber", [&] { return config.getYhiveSerialNumber(noText, 2); }},
      {"getSerialConfig", [&] { return config.getSerialConfig(33, noNumbers); }},
      {"getSerialConfiguration", [&] { return config.getSerialConfiguration(33, noNumbers); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t result = -1;
    EXPECT_NO_THROW(result = c.call());
    EXPECT_EQ(result, TARN_SUCCESS);
    // The search's own flag is down again: received data goes on as usual.
    EXPECT_FALSE(config.devCommPort()->isInternalCommunication());
  }
}

TEST_F(ConfigHub, CustomDevicesRoundTrip) {
  startHub({40});
  TarnControllerConfig config;
  ASSERT_EQ(open(config), TARN_SUCCESS);
  EXPECT_EQ(config.getCustomDevices(20, [](const std::vector<std::string>&) {}), TARN_FAIL_INVALID_PARAMETER);
  EXPECT_EQ(config.addCustomDevice(40, "123", "5678"), TARN_FAIL_INVALID_PARAMETER);
  EXPECT_EQ(config.addCustomDevice(100, "1234", "5678"), TARN_FAIL_INVALID_PARAMETER);
  EXPECT_EQ(hubRequests(0x40) + hubRequests(0x41), 0u);

  // Answered requests at real time: the first one settles the open's
  // unanswered probe before it asks, and at the fast clock a busy machine's
  // delays would count five times over against the hub's reply.
  {
    const test::RealTime real(*speed_);
    EXPECT_EQ(config.addCustomDevice(40, "1234", "5678"), TARN_SUCCESS);
    EXPECT_EQ(config.addCustomDevice(40, "abcd", "00ef"), TARN_SUCCESS);
    EXPECT_EQ(hexText(hub_->customDevices(3)), "12345678ABCD00EF");
    EXPECT_EQ(config.getCustomDevices(40), (std::vector<std::string>{"1234&5678", "ABCD&00EF"}));
  }
  // The same entry again: the hub refuses it.
  EXPECT_EQ(config.addCustomDevice(40, "1234", "5678"), TARN_FAIL);
  {
    const test::RealTime real(*speed_);
    EXPECT_EQ(config.deleteCustomDevice(40, "1234", "5678"), TARN_SUCCESS);
    EXPECT_EQ(config.getCustomDevices(40), std::vector<std::string>{"ABCD&00EF"});
    // Class 10 is hub type 0.
    EXPECT_EQ(config.addCustomDevice(10, "0001", "0002"), TARN_SUCCESS);
    EXPECT_EQ(hexText(hub_->customDevices(0)), "00010002");
    EXPECT_EQ(config.reInitCustomDeviceType(40), TARN_SUCCESS);
    EXPECT_EQ(hub_->customDevices(3).size(), 0u);
  }
  // An empty table is no answer.
  EXPECT_EQ(config.getCustomDevices(40, [](const std::vector<std::string>&) {}), TARN_FAIL);
}

TEST_F(ConfigHub, RepliesThatAreRefusedOrCutGiveFailure) {
  startHub({33, 101});
  TarnControllerConfig config;
  ASSERT_EQ(open(config), TARN_SUCCESS);
  ASSERT_EQ(config.addCustomDevice(40, "1234", "5678"), TARN_SUCCESS);

  hub_->setConfigFault(0x41, emu::ConfigFault::ErrorResult);  // 41 03 01
  auto start = platform::steadyNow();
  EXPECT_EQ(config.addCustomDevice(40, "9999", "8888"), TARN_FAIL);
  EXPECT_GE(test::seconds(start, platform::steadyNow()), 1.5);

  // A custom list cut inside its second entry: only whole entries count.
  ASSERT_EQ(config.addCustomDevice(40, "abcd", "ef01"), TARN_FAIL);  // still refused
  hub_->setConfigFault(0x41, emu::ConfigFault::None);
  ASSERT_EQ(config.addCustomDevice(40, "abcd", "ef01"), TARN_SUCCESS);
  hub_->setConfigFault(0x40, emu::ConfigFault::WrongLength, 8);
  EXPECT_EQ(config.getCustomDevices(40), std::vector<std::string>{"1234&5678"});
  hub_->setConfigFault(0x40, emu::ConfigFault::WrongLength, 2);  // 40 03 alone
  EXPECT_EQ(config.getCustomDevices(40), std::vector<std::string>{});

  hub_->setUsbDevice(33, 0x1234, 0x5678);
  hub_->setConfigFault(0x45, emu::ConfigFault::WrongLength, 5);
  EXPECT_EQ(config.getUSBDevice(33), "");
  hub_->setConfigFault(0x45, emu::ConfigFault::WrongEcho);
  EXPECT_EQ(config.getUSBDevice(33), "");
  hub_->setConfigFault(0x45, emu::ConfigFault::None);
  EXPECT_EQ(config.getUSBDevice(33), "1234&5678");
  EXPECT_EQ(config.getUSBDevice(34), "");  // not present: nothing sent
}

TEST_F(ConfigHub, HubSerialNumber) {
  startHub({40});
  TarnControllerConfig config;
  ASSERT_EQ(open(config), TARN_SUCCESS);
  hub_->setHubSerial("YH1000012345678");  // 15 characters: 17 bytes
  EXPECT_EQ(config.getYhiveSerialNumber(), "YH1000012345678");
  hub_->setHubSerial("YH100001234567");  // 14: exactly 16 bytes
  EXPECT_EQ(config.getYhiveSerialNumber(), "YH100001234567");
  hub_->setConfigFault(0x18, emu::ConfigFault::WrongLength, 15);
  EXPECT_EQ(config.getYhiveSerialNumber(), "");
  // Without its zero byte the reply is no answer.
  hub_->setConfigFault(0x18, emu::ConfigFault::None);
  hub_->answerRaw(0, hex("18"),
                  hex("18"
                      "41424344454647484950515253545556"));
  EXPECT_EQ(config.getYhiveSerialNumber(), "");
}

TEST_F(ConfigHub, SerialSettingsRoundTrip) {
  startHub({101});
  TarnControllerConfig config;
  ASSERT_EQ(open(config), TARN_SUCCESS);
  struct Bad {
    int64_t baud, data, stop, parity, flow;
  } bad[] = {{8, 0, 0, 0, 0}, {0, 2, 0, 0, 0}, {0, 0, 2, 0, 0}, {0, 0, 0, 3, 0}, {0, 0, 0, -1, 0}, {0, 0, 0, 0, 2}};
  for (const auto& b : bad) {
    EXPECT_EQ(config.setSerialConfiguration(101, b.baud, b.data, b.stop, b.parity, b.flow),
              TARN_FAIL_INVALID_PARAMETER);
    if (b.flow == 0) {
      EXPECT_EQ(config.setSerialConfig(101, b.baud, b.data, b.stop, b.parity), TARN_FAIL_INVALID_PARAMETER);
    }
  }
  EXPECT_EQ(config.setSerialConfiguration(55, 4, 1, 0, 1, 1), TARN_FAIL);  // not present
  EXPECT_EQ(hubRequests(0x0C), 0u);

  // Parity 1 goes out as 2 and comes back as 1.
  ASSERT_EQ(config.setSerialConfiguration(101, 4, 1, 0, 1, 1), TARN_SUCCESS);
  const auto stored = hub_->serialSettings(101);
  EXPECT_EQ(stored[3], 2);
  EXPECT_EQ(config.getSerialConfiguration(101), (std::vector<int64_t>{4, 1, 0, 1, 1}));
  hub_->setConfigFault(0x0C, emu::ConfigFault::ErrorResult);
  EXPECT_EQ(config.setSerialConfiguration(101, 3, 1, 0, 1, 1), TARN_FAIL);

  // The request without flow control.
  hub_->answerRaw(0, hex("0365"), hex("036504010001"));
  EXPECT_EQ(config.getSerialConfig(101), (std::vector<int64_t>{4, 1, 0, 2}));
  EXPECT_EQ(config.setSerialConfig(101, 4, 1, 0, 2), TARN_SUCCESS);  // no answer awaited
  // Only the forwarding printer knows the USB serial number.
  bool called = false;
  EXPECT_EQ(config.getSerialNumber([&](const std::string&) { called = true; }, 101, 1), TARN_FAIL_NOT_SUPPORTED);
  EXPECT_FALSE(called);
}

TEST_F(ConfigHub, ReceivedDataAndAlarms) {
  startHub({40});
  TarnControllerConfig config;
  ASSERT_EQ(open(config), TARN_SUCCESS);
  hub_->pushWritingAlarm(5, 2);
  hub_->pushWritingAlarm(0, 2);
  ASSERT_TRUE(test::eventually([&] { return config.yhiveWritingAlarm() == 2; }));
  // Acknowledgements and other ids' data never reach a request; a late
  // acknowledgement before the reply would otherwise spoil it.
  hub_->setHubSerial("YH100001234567");
  hub_->answerRaw(0, hex("18"),
                  hex("06"
                      "1800"
                      "5948313030303031323334353637"));
  EXPECT_EQ(config.getYhiveSerialNumber(), "");  // not at the buffer's start
  hub_->answerRaw(0, hex("18"),
                  hex("1800"
                      "5948313030303031323334353637"));
  hub_->pushData(40, hex("06"));
  EXPECT_EQ(config.getYhiveSerialNumber(), "YH100001234567");

  hub_->clearRecords();
  std::vector<uint8_t> data(300, 0x41);
  ASSERT_EQ(config.directIO(data), TARN_SUCCESS);
  // One frame of 300 bytes to id 0 (length field 01 2C).
  EXPECT_TRUE(hub_->waitFor([&] {
    for (const auto& p : hub_->payloads(0))
      if (p.data == data) return true;
    return false;
  }));
}

TEST_F(ConfigHub, CloseWaitsForTheFinalQuery) {
  startHub({40});
  TarnControllerConfig config;
  ASSERT_EQ(open(config), TARN_SUCCESS);
  hub_->setConfigFault(0x18, emu::ConfigFault::NoReply);
  platform::ScopedClock manual(std::make_shared<platform::ManualClock>());
  const auto start = platform::steadyNow();
  EXPECT_EQ(config.closeService(-5), TARN_SUCCESS);
  const double took = test::seconds(start, platform::steadyNow());
  EXPECT_GE(took, 30.0);
  EXPECT_FALSE(config.isOpen());
  // The unanswered wait ends after a moment of real time, which may pass
  // before the hub has read the query: wait for the hub to have it.
  EXPECT_TRUE(hub_->waitFor([&] { return hubRequests(0x18) > 0; }, std::chrono::seconds(60)));
  EXPECT_EQ(hubRequests(0x18), 1u);
}

// Behind a receipt printer that forwards to its USB peripherals the requests
// go out as its 08 7E commands.
TEST_F(ConfigHub, ForwardingPrinterForms) {
  emu::Options options;
  options.forwardingPrinter = true;
  options.attached = {40};
  hub_ = std::make_unique<emu::Emulator>(options);
  hub_->start();
  TarnControllerConfig config;
  ASSERT_EQ(open(config), TARN_SUCCESS);
  EXPECT_TRUE(config.devCommPort()->getEnableUsbControl());
  EXPECT_EQ(config.setSerialConfig(40, 8, 0, 0, 0), TARN_FAIL_NOT_SUPPORTED);  // before the range check

  hub_->setUsbSerial(40, "SN0040");
  std::string text = "x";
  bool called = false;
  auto block = [&](const std::string& t) {
    text = t;
    called = true;
  };
  EXPECT_EQ(config.getSerialNumber(block, 40, 1), TARN_SUCCESS);
  EXPECT_TRUE(called);
  EXPECT_EQ(text, "SN0040");
  EXPECT_TRUE(hub_->waitFor([&] {
    for (const auto& c : hub_->forwardingCommands())
      if (c.opcode == 0x4E && hexText(c.args) == "28") return true;
    return false;
  }));
  EXPECT_EQ(config.closeService(0), TARN_SUCCESS);
}

}  // namespace
}  // namespace tarn
