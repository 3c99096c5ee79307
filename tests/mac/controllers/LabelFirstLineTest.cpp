// The label printer's first job line, before its text is known on this open.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ControllerTestSupport.h"
#include "ScriptedPrinter.h"
#include "TarnPeripheralControllers.h"

namespace tarn::label_first_line_test {
namespace {

using Request = test::ScriptedPrinter::Request;

class LabelFirstLine : public test::ScriptedLoopback {};

// Behind the hub (the link outlives the close) the first job after the open,
// whose line was never heard, prints past its wait; closed and opened again
// at once, its line "FW1.23" comes first: it is taken silently, the line
// behind it is the open's model, and neither is the application's.
TEST_F(LabelFirstLine, FirstJobsLineIsNotTheReopensModel) {
  device_ = std::make_unique<test::ScriptedPrinter>(test::ScriptedPrinter::Kind::label, 1, true);
  device_->setModel("KAVELOR_LE202");
  label_ = std::make_unique<TarnControllerLabelPrinter>();
  ASSERT_EQ(label_->selectInterface(TARN_INTERFACE_WIRED_LAN, device_->address()), TARN_SUCCESS);
  ASSERT_EQ(label_->selectCommandMode(0), TARN_SUCCESS);
  const auto open = [&] {
    const test::RealTime real(*speed_);
    return label_->openService(test::ScriptedPrinter::kHubId, 30);
  };
  // A second device on the hub keeps the link up across the close.
  TarnControllerScanner scanner;
  ASSERT_EQ(scanner.selectInterface(TARN_INTERFACE_WIRED_LAN, device_->address()), TARN_SUCCESS);
  ASSERT_EQ(scanner.selectCommandMode(0), TARN_SUCCESS);
  ASSERT_EQ(open(), TARN_SUCCESS);
  ASSERT_EQ(scanner.openService(), TARN_SUCCESS);
  ASSERT_TRUE(test::eventually([&] { return device_->idle(); }));
  device_->holdAnswer(Request::firmware, 1, test::ScriptedPrinter::kUntilReleased);
  ASSERT_EQ(label_->setTransaction(1), TARN_SUCCESS);
  {
    const test::ClockSpeed fast(*speed_, 200);
    EXPECT_EQ(label_->setTransaction(0), TARN_SUCCESS);
  }
  const size_t connections = device_->connections();
  ASSERT_EQ(label_->closeService(0), TARN_SUCCESS);
  test::DataEvents data;
  device_->releaseOn(Request::model);
  EXPECT_EQ(open(), TARN_SUCCESS);
  EXPECT_EQ(label_->modelName(), "KAVELOR_LE202");
  EXPECT_EQ(device_->connections(), connections) << "the link went with the close";
  EXPECT_EQ(label_->getFirmwareVersion(), "FW1.23");
  EXPECT_EQ(delivered(data), "");
  scanner.closeService(0);
}

}  // namespace
}  // namespace tarn::label_first_line_test
