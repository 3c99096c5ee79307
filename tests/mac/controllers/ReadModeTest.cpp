// The read-mode switch behind a forwarding printer holds none of the
// printer's data back: what it sends afterwards reaches the application.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ControllerTestSupport.h"
#include "PrinterLoopback.h"

namespace tarn {
namespace {

using Bytes = std::vector<uint8_t>;

class ReadMode : public test::PrinterLoopback {};

TEST_F(ReadMode, TheForwardingSwitchLeavesTheDataFlowing) {
  startForwarding({10});
  ASSERT_FALSE(HasFatalFailure());
  {
    // The probe's answer must come within its one-second wait.
    const test::RealTime real(*speed_);
    ASSERT_EQ(printer_->openService(10), TARN_SUCCESS);
  }
  ASSERT_TRUE(printer_->devCommPort()->getEnableUsbControl());
  test::DataEvents data;
  std::string expected;
  for (const int64_t mode : {1, 0}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(printer_->setReadMode(mode), TARN_SUCCESS);
    const std::string card = "CARD" + std::to_string(mode) + "\r\n";
    expected += card;
    emu_->pushData(10, Bytes(card.begin(), card.end()));
    EXPECT_TRUE(test::eventually([&] {
      std::string all;
      for (const auto& e : data.events()) all.append(e.bytes.begin(), e.bytes.end());
      return all == expected;
    }));
    EXPECT_FALSE(internal());
  }
}

}  // namespace
}  // namespace tarn
