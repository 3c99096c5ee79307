// The hub configuration controller behind a receipt printer that forwards to
// its USB peripherals: every request goes out as the printer's 08 7E command
// and is read back from the emulated printer over loopback.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "Conversation.h"
#include "ControllerTestSupport.h"
#include "QuietLoopback.h"
#include "TarnControllerConfig.h"
#include "TarnControllerVDS.h"
#include "tarn/emulator/Emulator.h"

namespace tarn {
namespace {

using test::hex;
using test::hexText;

class ConfigForwarding : public ::testing::Test {
 protected:
  void SetUp() override {
    emu::Options options;
    options.forwardingPrinter = true;
    options.attached = {33, 40, 101};
    printer_ = std::make_unique<emu::Emulator>(options);
    printer_->start();
    ASSERT_EQ(config_.selectInterface(TARN_INTERFACE_WIRED_LAN, printer_->address()), TARN_SUCCESS);
    ASSERT_EQ(config_.setTimeout(10), TARN_SUCCESS);
    openAtRealTime();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(config_.devCommPort()->getEnableUsbControl());
  }
  // The open waits a second each for the printer's answers (the probe, the
  // device list): at real time, so that a busy machine's delays do not
  // count five times over.
  void openAtRealTime() {
    const test::RealTime real(*speed_);
    ASSERT_EQ(config_.openService(), TARN_SUCCESS);
  }
  void TearDown() override {
    if (config_.isOpen()) config_.closeService(0);
  }

  // Arguments of every forwarding command with this letter, as hex text.
  std::vector<std::string> sent(uint8_t letter) {
    std::vector<std::string> args;
    for (const auto& c : printer_->forwardingCommands())
      if (c.opcode == letter) args.push_back(hexText(c.args));
    return args;
  }
  bool hubFrameSent() {
    const auto bytes = printer_->receivedBytes();
    const std::string kvl = "KVL";
    return std::search(bytes.begin(), bytes.end(), kvl.begin(), kvl.end()) != bytes.end();
  }
  // The request has reached the printer by the time its answer is read, but
  // a request that goes unanswered may still be on its way.
  bool eventuallySent(uint8_t letter, const std::string& args) {
    return printer_->waitFor([&] {
      for (const auto& a : sent(letter))
        if (a == args) return true;
      return false;
    });
  }

  test::QuietLoopback quiet_;
  std::shared_ptr<test::ScaledClock> speed_ = std::make_shared<test::ScaledClock>(5);
  platform::ScopedClock clock_{speed_};
  std::unique_ptr<emu::Emulator> printer_;
  TarnControllerConfig config_;
};

TEST_F(ConfigForwarding, SearchAndDirectIO) {
  EXPECT_EQ(config_.searchDevices(), (std::vector<int64_t>{33, 40, 101}));
  printer_->attach(41);
  EXPECT_TRUE(test::eventually([&] { return config_.checkDeviceIdExist(41); }));
  EXPECT_EQ(config_.searchDevices(), (std::vector<int64_t>{33, 40, 41, 101}));

  // Device id 0 is the printer itself: the bytes go out unwrapped. A search
  // may end on the list reported before its switch reached the printer: all
  // four switches (the open's two, the searches') are in before the records go.
  ASSERT_TRUE(printer_->waitFor([&] { return sent(0x50).size() == 4; }));
  printer_->clearRecords();
  ASSERT_EQ(config_.directIO(hex("1B40")), TARN_SUCCESS);
  EXPECT_TRUE(printer_->waitFor([&] { return hexText(printer_->receivedBytes()) == "1B40"; }));
  EXPECT_TRUE(printer_->forwardingCommands().empty());
}

// Custom lists live in the printer as in the hub: added, listed, deleted and
// re-initialised through the 08 7E 43 commands.
TEST_F(ConfigForwarding, CustomDevicesRoundTrip) {
  EXPECT_EQ(config_.getCustomDevices(20, [](const std::vector<std::string>&) {}), TARN_FAIL_INVALID_PARAMETER);
  EXPECT_EQ(config_.addCustomDevice(40, "123", "5678"), TARN_FAIL_INVALID_PARAMETER);
  EXPECT_EQ(config_.deleteCustomDevice(100, "1234", "5678"), TARN_FAIL_INVALID_PARAMETER);
  EXPECT_EQ(config_.reInitCustomDeviceType(20), TARN_FAIL_INVALID_PARAMETER);
  EXPECT_TRUE(sent(0x43).empty());

  // Answered requests at real time, refused ones at the fast clock: a busy
  // machine's delays must not count five times over against a reply.
  {
    const test::RealTime real(*speed_);
    ASSERT_EQ(config_.addCustomDevice(40, "1234", "5678"), TARN_SUCCESS);
    ASSERT_EQ(config_.addCustomDevice(40, "abcd", "00ef"), TARN_SUCCESS);
    EXPECT_EQ(sent(0x43), (std::vector<std::string>{"410312345678", "4103ABCD00EF"}));
    EXPECT_EQ(hexText(printer_->customDevices(3)), "12345678ABCD00EF");
    std::vector<std::string> listed;
    EXPECT_EQ(config_.getCustomDevices(40, [&](const std::vector<std::string>& l) { listed = l; }), TARN_SUCCESS);
    EXPECT_EQ(listed, (std::vector<std::string>{"1234&5678", "ABCD&00EF"}));
    EXPECT_EQ(sent(0x43).back(), "4703");
  }

  // The printer refuses a listed entry again and an unlisted one's deletion;
  // a refusal is no answer, so the request runs into its deadline.
  const auto start = platform::steadyNow();
  EXPECT_EQ(config_.addCustomDevice(40, "1234", "5678"), TARN_FAIL);
  EXPECT_GE(test::seconds(start, platform::steadyNow()), 1.5);
  EXPECT_EQ(config_.deleteCustomDevice(40, "9999", "8888"), TARN_FAIL);
  {
    const test::RealTime real(*speed_);
    EXPECT_EQ(config_.deleteCustomDevice(40, "1234", "5678"), TARN_SUCCESS);
    EXPECT_EQ(sent(0x43).back(), "440312345678");
    EXPECT_EQ(config_.getCustomDevices(40), std::vector<std::string>{"ABCD&00EF"});

    // Class 10 is device type 0; its table is apart from class 40's.
    ASSERT_EQ(config_.addCustomDevice(10, "0001", "0002"), TARN_SUCCESS);
    EXPECT_EQ(config_.getCustomDevices(10), std::vector<std::string>{"0001&0002"});
    ASSERT_EQ(config_.reInitCustomDeviceType(40), TARN_SUCCESS);
    EXPECT_EQ(sent(0x43).back(), "4903");
  }
  EXPECT_TRUE(printer_->customDevices(3).empty());
  EXPECT_EQ(hexText(printer_->customDevices(0)), "00010002");
  // An empty table is no answer.
  EXPECT_EQ(config_.getCustomDevices(40, [](const std::vector<std::string>&) { ADD_FAILURE(); }), TARN_FAIL);

  // Four characters without a hexadecimal digit: the builder refuses, nothing goes out.
  const size_t before = sent(0x43).size();
  EXPECT_EQ(config_.addCustomDevice(40, "wxyz", "5678"), TARN_FAIL);
  EXPECT_EQ(sent(0x43).size(), before);
}

TEST_F(ConfigForwarding, UsbIdentityAtAnId) {
  printer_->setUsbDevice(33, 0x12AB, 0x5678);
  std::string text;
  EXPECT_EQ(config_.getUSBDevice(33, [&](const std::string& t) { text = t; }), TARN_SUCCESS);
  EXPECT_EQ(text, "12AB&5678");  // the parser's lower-case digits, upper-cased
  EXPECT_EQ(sent(0x49), std::vector<std::string>{"21"});
  // No USB ids at 40: the printer answers with a failure status.
  EXPECT_EQ(config_.getUSBDevice(40, [](const std::string&) { ADD_FAILURE(); }), TARN_FAIL);
  EXPECT_TRUE(eventuallySent(0x49, "28"));
  // Not present: nothing is asked.
  EXPECT_EQ(config_.getUSBDevice(34), "");
  EXPECT_EQ(sent(0x49).size(), 2u);
}

// A list of present ids that the printer reports while a request waits (a
// peripheral plugged in) is the port's, not the start of the request's reply.
TEST_F(ConfigForwarding, AListDuringARequestIsNoPartOfItsReply) {
  printer_->setUsbDevice(33, 0x12AB, 0x5678);
  // Room for a busy machine to plug the peripheral in before the reply, and
  // for the reply within the request's 1.5 s.
  printer_->setReplyDelay(std::chrono::milliseconds(400));
  std::thread plug([&] {
    if (eventuallySent(0x49, "21")) printer_->attach(41);
  });
  std::string text;
  {
    // The reply's delay stays well inside the request's deadline.
    const test::RealTime real(*speed_);
    EXPECT_EQ(config_.getUSBDevice(33, [&](const std::string& t) { text = t; }), TARN_SUCCESS);
  }
  plug.join();
  EXPECT_EQ(text, "12AB&5678");
  // The list went out when the peripheral was plugged in; the port may not
  // have read it yet.
  EXPECT_TRUE(test::eventually([&] { return config_.checkDeviceIdExist(41); }));
}

// A peripheral's data forwarded under its own id while a request waits is
// no part of the request's reply (it was taken as its start and the request
// failed).
TEST_F(ConfigForwarding, APeripheralsDataDuringARequestIsNoPartOfItsReply) {
  printer_->setUsbDevice(33, 0x12AB, 0x5678);
  printer_->setReplyDelay(std::chrono::milliseconds(100));
  std::thread scan([&] {
    if (eventuallySent(0x49, "21")) printer_->pushData(40, {'S', 'C', 'A', 'N', '\r'});
  });
  std::string text;
  {
    const test::RealTime real(*speed_);
    EXPECT_EQ(config_.getUSBDevice(33, [&](const std::string& t) { text = t; }), TARN_SUCCESS);
  }
  scan.join();
  EXPECT_EQ(text, "12AB&5678");
}

TEST_F(ConfigForwarding, SerialSettingsRoundTrip) {
  // The printer's settings at start: flow control on the wire 01 is "off".
  EXPECT_EQ(config_.getSerialConfig(101), (std::vector<int64_t>{0, 0, 0, 0, 0}));
  EXPECT_EQ(sent(0x73), std::vector<std::string>{"65"});

  struct Case {
    int64_t baud, data, stop, parity, flow;
    const char* wire;  // as the printer stores it
  } cases[] = {
      {4, 1, 0, 1, 1, "0401000200"},  // parity 1 travels as 2, flow control inverted
      {7, 0, 1, 2, 0, "0700010101"},
      {0, 0, 0, 0, 1, "0000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire);
    ASSERT_EQ(config_.setSerialConfiguration(101, c.baud, c.data, c.stop, c.parity, c.flow), TARN_SUCCESS);
    EXPECT_EQ(sent(0x53).back(), "65" + std::string(c.wire));
    const auto stored = printer_->printerSerialSettings(101);
    EXPECT_EQ(hexText(std::vector<uint8_t>(stored.begin(), stored.end())), c.wire);
    const std::vector<int64_t> expected{c.baud, c.data, c.stop, c.parity, c.flow};
    EXPECT_EQ(config_.getSerialConfig(101), expected);
    // With flow control it is the same request: 08 7E 73, not the hub's 0D.
    EXPECT_EQ(config_.getSerialConfiguration(101), expected);
  }
  EXPECT_FALSE(hubFrameSent());
  // The hub's own settings are apart from the printer's.
  const auto hubSettings = printer_->serialSettings(101);
  EXPECT_EQ(hubSettings, (std::array<uint8_t, 5>{}));

  // Out of range, or not present: refused before anything is sent.
  const size_t before = sent(0x53).size();
  struct Bad {
    int64_t baud, data, stop, parity, flow;
  } bad[] = {{8, 0, 0, 0, 0}, {0, 2, 0, 0, 0}, {0, 0, 2, 0, 0}, {0, 0, 0, 3, 0}, {0, 0, 0, -1, 0}, {0, 0, 0, 0, 2}};
  for (const auto& b : bad)
    EXPECT_EQ(config_.setSerialConfiguration(101, b.baud, b.data, b.stop, b.parity, b.flow),
              TARN_FAIL_INVALID_PARAMETER);
  EXPECT_EQ(config_.setSerialConfiguration(55, 4, 1, 0, 1, 1), TARN_FAIL);
  EXPECT_EQ(config_.getSerialConfig(55), std::vector<int64_t>{});
  EXPECT_EQ(sent(0x53).size(), before);
}

// The plain write has no printer form: 1003 before its range and presence
// checks, and nothing goes out.
TEST_F(ConfigForwarding, PlainSerialWriteIsNotSupported) {
  const struct {
    int64_t id, baud, data, stop, parity;
  } cases[] = {{101, 4, 1, 0, 1}, {101, 8, 0, 0, 0}, {101, 0, 0, 0, -1}, {55, 4, 1, 0, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(config_.setSerialConfig(c.id, c.baud, c.data, c.stop, c.parity), TARN_FAIL_NOT_SUPPORTED);
  EXPECT_TRUE(sent(0x53).empty());
  EXPECT_FALSE(hubFrameSent());
}

TEST_F(ConfigForwarding, UsbSerialNumber) {
  printer_->setUsbSerial(40, "SN0040");
  printer_->setUsbSerial(120, "\xD0\x96-120");  // UTF-8
  struct Case {
    int64_t id;
    int64_t result;
    const char* text;
  } cases[] = {
      {40, TARN_SUCCESS, "SN0040"},
      {120, TARN_SUCCESS, "\xD0\x96-120"},  // not in the id list: asked all the same
      {33, TARN_SUCCESS, ""},               // present without a serial number
  };
  for (const auto& c : cases) {
    int calls = 0;
    std::string text = "unset";
    EXPECT_EQ(config_.getSerialNumber(
                  [&](const std::string& t) {
                    ++calls;
                    text = t;
                  },
                  c.id, 5),
              c.result);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(text, c.text);
  }
  EXPECT_EQ(sent(0x4E), (std::vector<std::string>{"28", "78", "21"}));
  EXPECT_EQ(config_.getSerialNumber(40), "SN0040");

  // An id the one-byte command cannot carry is refused outright.
  int calls = 0;
  EXPECT_EQ(config_.getSerialNumber([&](const std::string&) { ++calls; }, 256 + 40, 1), TARN_FAIL_INVALID_PARAMETER);
  EXPECT_EQ(config_.getSerialNumber([&](const std::string&) { ++calls; }, -1, 1), TARN_FAIL_INVALID_PARAMETER);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(sent(0x4E).size(), 4u);

  // No answer: 1000 at the deadline, and the block still hears an empty text.
  printer_->setSilent(true);
  std::string text = "unset";
  const auto start = platform::steadyNow();
  EXPECT_EQ(config_.getSerialNumber(
                [&](const std::string& t) {
                  ++calls;
                  text = t;
                },
                40, 1),
            TARN_FAIL);
  EXPECT_GE(test::seconds(start, platform::steadyNow()), 1.0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(text, "");
  EXPECT_TRUE(printer_->waitFor([&] { return sent(0x4E).size() == 5; }));
}

// The hub's serial-number query has no printer form: it goes out as the
// hub's frame in this mode too.
TEST_F(ConfigForwarding, UsbSerialNumberWithoutABlockKeepsItsResult) {
  printer_->setUsbSerial(40, "SN0040");
  int64_t result = -1;
  EXPECT_NO_THROW(result = config_.getSerialNumber(TarnControllerConfig::TextBlock(), 40, 5));
  EXPECT_EQ(result, TARN_SUCCESS);
}

TEST_F(ConfigForwarding, HubSerialNumberKeepsTheHubQuery) {
  EXPECT_EQ(config_.getYhiveSerialNumber([](const std::string&) { ADD_FAILURE(); }, 1), TARN_FAIL);
  EXPECT_TRUE(printer_->waitFor([&] { return hubFrameSent(); }));
  printer_->answerRaw(0, hex("4B564C00000118"),
                      hex("1800"
                          "5948313030303031323334353637"));
  EXPECT_EQ(config_.getYhiveSerialNumber(), "YH100001234567");
}

// The close asks the printer for its model (GS I 67) instead of the hub's
// serial number, and ends as soon as the answer is in.
TEST_F(ConfigForwarding, CloseAsksThePrinterForItsModel) {
  auto modelRequests = [&] {
    size_t n = 0;
    for (const auto& c : printer_->receiptCommands())
      if (c.name == "GS I" && hexText(c.bytes) == "1D4943") ++n;
    return n;
  };
  const auto start = platform::steadyNow();
  EXPECT_EQ(config_.closeService(5), TARN_SUCCESS);
  EXPECT_LT(test::seconds(start, platform::steadyNow()), 5.0);
  EXPECT_FALSE(config_.isOpen());
  EXPECT_EQ(modelRequests(), 1u);
  EXPECT_FALSE(hubFrameSent());

  openAtRealTime();
  EXPECT_EQ(config_.closeService(0), TARN_SUCCESS);
  EXPECT_EQ(modelRequests(), 1u);

  // Unanswered, a negative time-out waits the full 30 s.
  openAtRealTime();
  printer_->setSilent(true);
  platform::ScopedClock manual(std::make_shared<platform::ManualClock>());
  const auto from = platform::steadyNow();
  EXPECT_EQ(config_.closeService(-5), TARN_SUCCESS);
  EXPECT_GE(test::seconds(from, platform::steadyNow()), 30.0);
  EXPECT_FALSE(config_.isOpen());
}

// The close's query is an entry of the printer's conversation: a link lost
// while it waits ends the wait at once.
TEST_F(ConfigForwarding, ALostLinkEndsTheClosesQueryAtOnce) {
  printer_->setSilent(true);
  std::thread drop([&] {
    printer_->waitFor([&] {
      for (const auto& c : printer_->receiptCommands())
        if (hexText(c.bytes) == "1D4943") return true;
      return false;
    });
    printer_->disconnect();
  });
  const auto from = platform::steadyNow();
  EXPECT_EQ(config_.closeService(-5), TARN_SUCCESS);
  drop.join();
  EXPECT_LT(test::seconds(from, platform::steadyNow()), 30.0);
  EXPECT_FALSE(config_.isOpen());
}

// The close's model query gives up; its empty answer comes while the next
// open runs, on the link that a customer display keeps up meanwhile. The
// open, a request and the next close get their own answers.
TEST_F(ConfigForwarding, EmptyAnswerAfterTheClosesQueryGaveUpIsNotTheNextOnes) {
  TarnControllerVDS display;
  ASSERT_EQ(display.selectInterface(TARN_INTERFACE_WIRED_LAN, printer_->address()), TARN_SUCCESS);
  ASSERT_EQ(display.selectCommandMode(1), TARN_SUCCESS);
  {
    const test::RealTime real(*speed_);
    ASSERT_EQ(display.openService(-1), TARN_SUCCESS);
  }
  const size_t connections = printer_->connections();
  const auto modelRequest = hex("1D4943");
  const auto modelRequests = [&] {
    size_t n = 0;
    for (const auto& c : printer_->receiptCommands())
      if (hexText(c.bytes) == "1D4943") ++n;
    return n;
  };
  // The display's open asks for the model without waiting: its request is
  // answered by the printer before the late answer is set up.
  ASSERT_TRUE(printer_->waitFor([&] { return modelRequests() == 1; }));
  printer_->answerRaw(0, modelRequest, hex("5F 00"));
  // The printer answers 0.6 s (real) after the query, reading nothing
  // meanwhile: the open's first request is read and answered behind it.
  printer_->setReplyDelay(std::chrono::milliseconds(600));
  EXPECT_EQ(config_.closeService(1), TARN_SUCCESS);
  ASSERT_TRUE(printer_->waitFor([&] { return modelRequests() == 2; }));
  printer_->setReplyDelay(std::chrono::milliseconds(0));
  printer_->answerRaw(0, modelRequest, hex("5F 4B4156454C4F525F5232 00"));
  openAtRealTime();
  ASSERT_TRUE(config_.devCommPort()->getEnableUsbControl());
  {
    const test::RealTime real(*speed_);
    EXPECT_EQ(config_.searchDevices(), (std::vector<int64_t>{33, 40, 101}));
    // The close ends with its own answer: none of its wait runs out but
    // what it settles first.
    EXPECT_LE(test::ranOutIn([&] { EXPECT_EQ(config_.closeService(5), TARN_SUCCESS); }),
              Conversation::kSettleBound + 1e-6);
  }
  EXPECT_FALSE(config_.isOpen());
  EXPECT_EQ(printer_->connections(), connections);
  display.closeService(0);
}

}  // namespace
}  // namespace tarn
