// The customer display behind a receipt printer that forwards to its USB
// peripherals, on the fake port: every display command goes in the printer's
// 08 7E 64 wrapper for the display's id.

#include <gtest/gtest.h>

#include "TarnControllerVDS.h"
#include "mac/comm/PortTestSupport.h"
#include "mac/controllers/FakePortFixture.h"

namespace tarn {
namespace {

using test::hex;
using test::hexText;

class ForwardedDisplay : public test::FakePortTest {
 protected:
  void open(TarnControllerVDS& display, int64_t id = -1) {
    answer(hex("1D4904"), hex("5F00001000 00"));  // a forwarding printer
    ASSERT_EQ(display.selectInterface(TARN_INTERFACE_WIRED_LAN, address_), TARN_SUCCESS);
    ASSERT_EQ(display.selectCommandMode(1), TARN_SUCCESS);
    ASSERT_EQ(display.openService(id), TARN_SUCCESS);
    ASSERT_EQ(display.commandMode(), 0);
  }
};

TEST_F(ForwardedDisplay, CommandsTravelInTheWrapperForTheDisplaysId) {
  answer(hex("087E5001"), hex("087E5000016E"));  // the printer reports id 110
  TarnControllerVDS display;
  open(display, 110);
  EXPECT_EQ(display.getDeviceId(), 110);
  // The open's model-name request went through the printer.
  EXPECT_NE(hexText(port()->written())
                .find("087E646E0B000000"
                      "1D4943180C1B284943180C"),
            std::string::npos);
  port()->clearWritten();
  EXPECT_EQ(display.setCharacterset(22), TARN_SUCCESS);
  EXPECT_EQ(display.clearScreen(), TARN_SUCCESS);
  EXPECT_EQ(hexText(port()->written()),
            "087E646E030000001B741B"
            "087E646E010000000C");
  display.closeService(0);
}

TEST_F(ForwardedDisplay, WithoutAnIdTheBytesGoAsTheyAre) {
  TarnControllerVDS display;
  open(display);  // any id: the display is the printer's only peripheral
  EXPECT_EQ(display.getDeviceId(), -1);
  port()->clearWritten();
  EXPECT_EQ(display.showCursor(1), TARN_SUCCESS);
  EXPECT_EQ(hexText(port()->written()), "1F4301");
  display.closeService(0);
}

}  // namespace
}  // namespace tarn
