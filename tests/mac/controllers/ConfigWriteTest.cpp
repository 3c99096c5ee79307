// The configuration controller's requests of which nothing went out (here:
// a transaction keeps the bytes) expect nothing: they fail at once with
// their failure code and leave nothing owed; one cut part-way may still be
// answered and waits. The emulated hub and forwarding printer on loopback,
// and the fake port where a write is to stop short.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ControllerTestSupport.h"
#include "FakePortFixture.h"
#include "QuietLoopback.h"
#include "TarnControllerConfig.h"
#include "tarn/emulator/Emulator.h"

namespace tarn::config_write_test {
namespace {

class ConfigWrite : public ::testing::Test {
 protected:
  void start(bool forwarding) {
    emu::Options options;
    options.forwardingPrinter = forwarding;
    options.attached = {33};
    device_ = std::make_unique<emu::Emulator>(options);
    device_->start();
    device_->setUsbDevice(33, 0x1234, 0x5678);
    ASSERT_EQ(config_.selectInterface(TARN_INTERFACE_WIRED_LAN, device_->address()), TARN_SUCCESS);
    ASSERT_EQ(config_.setTimeout(10), TARN_SUCCESS);
    const test::RealTime real(*speed_);  // the open's waits for answers that come
    ASSERT_EQ(config_.openService(), TARN_SUCCESS);
    ASSERT_EQ(config_.devCommPort()->getEnableUsbControl(), forwarding);
  }
  void TearDown() override {
    if (config_.isOpen()) config_.closeService(0);
  }

  test::QuietLoopback quiet_;
  std::shared_ptr<test::ScaledClock> speed_ = std::make_shared<test::ScaledClock>(5);
  platform::ScopedClock clock_{speed_};
  std::unique_ptr<emu::Emulator> device_;
  TarnControllerConfig config_;
};

TEST_F(ConfigWrite, ARequestNotWrittenFailsAtOnceAndOwesNothing) {
  for (const bool forwarding : {false, true}) {
    SCOPED_TRACE(forwarding ? "forwarding printer" : "hub");
    start(forwarding);
    ASSERT_FALSE(HasFatalFailure());
    const struct {
      const char* name;
      std::function<int64_t()> call;
    } cases[] = {
        {"USB device", [&] { return config_.getUSBDevice(33, [](const std::string&) { ADD_FAILURE(); }); }},
        {"hub serial number",
         [&] { return config_.getYhiveSerialNumber([](const std::string&) { ADD_FAILURE(); }, 5); }},
        {"custom devices", [&] { return config_.getCustomDevices(1, [](const std::vector<std::string>&) {}); }},
    };
    ASSERT_EQ(config_.setTransaction(1), TARN_SUCCESS);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // Nor does it wait for what an earlier one would have owed.
      EXPECT_EQ(test::ranOutIn([&] { EXPECT_EQ(c.call(), TARN_FAIL); }), 0.0);
    }
    // Kept for the transaction's end, they go out with nothing owed for them.
    ASSERT_EQ(config_.setTransaction(0), TARN_SUCCESS);
    config_.closeService(0);
  }
}

// The close asks a forwarding printer for its model: not written, it waits
// for nothing.
TEST_F(ConfigWrite, TheClosesQueryNotWrittenWaitsForNothing) {
  start(true);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(config_.setTransaction(1), TARN_SUCCESS);
  EXPECT_EQ(test::ranOutIn([&] { EXPECT_EQ(config_.closeService(5), TARN_SUCCESS); }), 0.0);
  EXPECT_FALSE(config_.isOpen());
}

using ConfigPartWrite = test::FakePortTest;

TEST_F(ConfigPartWrite, ARequestCutPartWayStillTakesItsAnswer) {
  answer(test::hex("1D4904"), test::hex("5F0000100000"));    // a forwarding printer
  answer(test::hex("087E5001"), test::hex("087E50000121"));  // listing id 33
  TarnControllerConfig config;
  ASSERT_EQ(config.selectInterface(TARN_INTERFACE_WIRED_LAN, address_), TARN_SUCCESS);
  ASSERT_EQ(config.openService(), TARN_SUCCESS);
  ASSERT_TRUE(port()->getEnableUsbControl());
  // The hub serial-number query as it goes out, not answered yet.
  port()->clearWritten();
  std::string serial;
  const auto keep = [&](const std::string& text) { serial = text; };
  {
    const test::ClockSpeed fast(*speed_, 50);
    EXPECT_EQ(config.getYhiveSerialNumber(keep, 1), TARN_FAIL);
  }
  const auto request = port()->written();
  ASSERT_GT(request.size(), 3u);
  // The device answers what reached it.
  const std::string kSerial = "SN0123456789AB";
  auto reply = test::hex("1800");
  reply.insert(reply.end(), kSerial.begin(), kSerial.end());
  answer(std::vector<uint8_t>(request.begin(), request.begin() + 3), reply);
  port()->setWriteLimit(3);
  EXPECT_EQ(config.getYhiveSerialNumber(keep, 5), TARN_SUCCESS);
  EXPECT_EQ(serial, kSerial);
  port()->setWriteLimit(std::nullopt);
  config.closeService(0);
}

}  // namespace
}  // namespace tarn::config_write_test
