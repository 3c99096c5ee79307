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

// Behind the hub (the link outlives the close) a label job printing past its
// wait, closed and opened again at once: the old job's line "FW1.23" comes
// first, taken silently, and the line behind it is the open's model; neither
// is the application's, and the printer answers on. Its text heard before
// (the firmware query) or not heard yet on that open (the first job).
TEST_F(LabelFirstLine, OldJobsLineIsNotTheReopensModel) {
  for (const bool heard : {true, false}) {
    SCOPED_TRACE(heard ? "its text heard" : "the first job, its text not heard");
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
    if (heard) {
      ASSERT_EQ(label_->getFirmwareVersion(), "FW1.23");
    }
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
    closeAll();
  }
}

}  // namespace
}  // namespace tarn::label_first_line_test
