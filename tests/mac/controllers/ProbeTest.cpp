// The forwarding-printer probe and the USB-peripheral control mode it selects,
// on the fake port.

#include <gtest/gtest.h>

#include "FakePortFixture.h"
#include "TarnPeripheralControllers.h"

namespace tarn {
namespace {

using test::hex;
using test::hexText;

const std::vector<uint8_t> kProbe = hex("1D4904");
const std::vector<uint8_t> kForwardingPnpOn = hex("087E5001");

using Probe = test::FakePortTest;

TEST_F(Probe, AnswersDecideTheModeAndTheWait) {
  struct Case {
    const char* name;
    std::optional<std::vector<uint8_t>> reply;
    int64_t interfaceType;
    bool forwarding;
    double minSeconds, maxSeconds;  // the probe's time on the test clock
  } cases[] = {
      {"forwarding bit", hex("5F0000100000"), TARN_INTERFACE_WIRED_LAN, true, 0.2, 1.0},
      {"printer without it", hex("5F0000000000"), TARN_INTERFACE_WIRED_LAN, false, 0.2, 1.0},
      {"a single zero", hex("00"), TARN_INTERFACE_WIRED_LAN, false, 0.2, 1.0},
      {"bytes before the answer",
       hex("4142"
           "5F0000100000"),
       TARN_INTERFACE_WIRED_LAN, true, 0.2, 1.0},
      {"no answer", std::nullopt, TARN_INTERFACE_WIRED_LAN, false, 1.2, 2.2},
      {"no answer over Bluetooth", std::nullopt, TARN_INTERFACE_BLUETOOTH, false, 0.7, 1.2},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    test::DataEvents events;
    answer(kProbe, k.reply);
    TarnControllerScanner c;
    ASSERT_EQ(c.selectInterface(k.interfaceType, test::uniqueAddress()), TARN_SUCCESS);
    ASSERT_EQ(c.selectCommandMode(1), TARN_SUCCESS);
    ASSERT_EQ(c.openService(), TARN_SUCCESS);  // the open runs the probe once
    ASSERT_TRUE(port());
    EXPECT_EQ(c.enableUsbPeripheralControlWithoutYhive(), k.forwarding);
    EXPECT_EQ(port()->getEnableUsbControl(), k.forwarding);
    EXPECT_EQ(c.commandMode(), k.forwarding ? 0 : 1);
    EXPECT_EQ(port()->getDataParserType(), k.forwarding ? DEV_PARSER_ASB : DEV_PARSER_NONE);
    EXPECT_FALSE(port()->isInternalCommunication());

    // Asked again on the open controller, with the clock read around it.
    port()->clearWritten();
    const auto start = platform::steadyNow();
    EXPECT_EQ(c.isUSBPeripheralPrinter(), k.forwarding);
    const double took = test::seconds(start, platform::steadyNow());
    EXPECT_GE(took, k.minSeconds);
    EXPECT_LT(took, k.maxSeconds);
    EXPECT_EQ(hexText(port()->written()), "1D4904");
    EXPECT_TRUE(c.dataQueue().empty());
    EXPECT_FALSE(port()->isInternalCommunication());
    EXPECT_EQ(events.count(), 0u);  // what the device said during the probe stays inside
    c.closeService(0);
  }
}

// The probe's answer is the device's own: one that comes after the probe
// gave up is taken silently, not handed to the application, and what the
// device sends after it is the application's again.
TEST_F(Probe, ALateAnswerIsNoData) {
  test::DataEvents events;
  TarnControllerScanner c;
  ASSERT_EQ(c.selectInterface(TARN_INTERFACE_WIRED_LAN, test::uniqueAddress()), TARN_SUCCESS);
  ASSERT_EQ(c.selectCommandMode(1), TARN_SUCCESS);
  {
    // Neither the open's probe nor the second one is answered in time.
    const test::ClockSpeed fast(*speed_, 20);
    ASSERT_EQ(c.openService(), TARN_SUCCESS);
    EXPECT_FALSE(c.isUSBPeripheralPrinter());
  }
  receive(hex("5F0000100000"));
  receive(hex("5F0000000000"));
  EXPECT_EQ(events.count(), 0u);
  EXPECT_FALSE(port()->isInternalCommunication());
  receive(hex("41"));
  ASSERT_EQ(events.count(), 1u);
  EXPECT_EQ(hexText(events.events()[0].bytes), "41");
  c.closeService(0);
}

TEST_F(Probe, AClosedControllerAnswersAtOnceWithoutWriting) {
  TarnControllerNFC c;
  const auto start = platform::steadyNow();
  EXPECT_FALSE(c.isUSBPeripheralPrinter());
  EXPECT_LT(test::seconds(start, platform::steadyNow()), 0.1);
  EXPECT_FALSE(TarnControllerDevices().isUSBPeripheralPrinter());
}

// Behind a forwarding printer: the printer's presence list, its forwarding
// commands and the id-less open.
class Forwarding : public test::FakePortTest {
 protected:
  void SetUp() override { answer(kProbe, hex("5F0000100000")); }
  template <class Controller>
  void openBehindPrinter(Controller& c, int64_t id = -1) {
    ASSERT_EQ(c.selectInterface(TARN_INTERFACE_WIRED_LAN, address_), TARN_SUCCESS);
    ASSERT_EQ(c.selectCommandMode(1), TARN_SUCCESS);
    ASSERT_EQ(c.openService(id), TARN_SUCCESS);
    ASSERT_EQ(c.commandMode(), 0);
  }
};

TEST_F(Forwarding, OpensOnTheReportedIdsAndFramesWritesForThem) {
  answer(kForwardingPnpOn, hex("087E5000022829"));  // ids 40 and 41
  TarnControllerHID hid;
  openBehindPrinter(hid, 40);
  EXPECT_EQ(hid.getDeviceId(), 40);
  // Read mode for 40 through the printer.
  EXPECT_NE(hexText(port()->written()).find("087E522801"), std::string::npos);
  port()->clearWritten();
  EXPECT_EQ(hid.directIO(hex("41")), TARN_SUCCESS);
  EXPECT_EQ(hexText(port()->written()), "087E64280100000041");  // no hub pages behind a printer
  EXPECT_EQ(hid.setTransaction(1), TARN_SUCCESS);
  EXPECT_EQ(hid.directIO(hex("42")), TARN_SUCCESS);
  EXPECT_EQ(hid.setTransaction(0), TARN_SUCCESS);
  EXPECT_EQ(hexText(port()->written()),
            "087E64280100000041"
            "087E64280100000042");

  // A second controller shares the port and needs no id of its own.
  TarnControllerScanner scanner;
  openBehindPrinter(scanner);
  EXPECT_EQ(scanner.getDeviceId(), -1);
  port()->clearWritten();
  EXPECT_EQ(scanner.directIO(hex("41")), TARN_SUCCESS);
  EXPECT_EQ(hexText(port()->written()), "41");  // positive ids only: raw for -1
  scanner.closeService(0);
  hid.closeService(0);
}

TEST_F(Forwarding, AnIdTheWrapperCannotCarryFailsTheWrite) {
  answer(kForwardingPnpOn, hex("087E5000012A"));
  TarnControllerHID hid;
  openBehindPrinter(hid);  // -1: any report will do
  EXPECT_EQ(hid.getDeviceId(), -1);
  port()->clearWritten();
  EXPECT_EQ(hid.directIO(hex("41")), TARN_FAIL);
  EXPECT_TRUE(port()->written().empty());
  hid.closeService(0);
}

TEST_F(Forwarding, APrinterThatReportsNothingStillOpensAfterASecond) {
  TarnControllerMSR msr;
  ASSERT_EQ(msr.selectInterface(TARN_INTERFACE_WIRED_LAN, address_), TARN_SUCCESS);
  ASSERT_EQ(msr.selectCommandMode(1), TARN_SUCCESS);
  const auto start = platform::steadyNow();
  // A time-out far above the open's own waits: a fault would wait it out,
  // and a busy machine still has ten times the expected time below it.
  ASSERT_EQ(msr.openService(-1, 30), TARN_SUCCESS);
  const double took = test::seconds(start, platform::steadyNow());
  EXPECT_EQ(msr.commandMode(), 0);
  EXPECT_GE(took, 1.0 + 0.2);  // the probe's pause and the one-second wait for ids
  EXPECT_LT(took, 12.0);
  EXPECT_TRUE(msr.isOpen());
  EXPECT_EQ(msr.getDeviceId(), -1);
  EXPECT_EQ(port()->getRegisteredDeviceCount(), 0);
  msr.closeService(0);
}

}  // namespace
}  // namespace tarn
