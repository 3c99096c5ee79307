// Review cases; those disabled show a fault still open on the code they were
// found on, for whoever mends it to enable.

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ControllerTestSupport.h"
#include "ScriptedPrinter.h"
#include "TarnPeripheralControllers.h"

namespace tarn::review_round3_test {
namespace {

using Request = test::ScriptedPrinter::Request;

class ReviewRound3 : public test::ScriptedLoopback {};

// Shows: a block that throws std::bad_alloc is taken for the operation's own
// allocation failure (a result code) instead of reaching the caller.
TEST_F(ReviewRound3, DISABLED_CardReadersBlockExceptionReachesTheCaller) {
  openReceipt(1, false, "KAVELOR_MR52");
  ASSERT_FALSE(HasFatalFailure());
  const auto throwing = [](const TarnControllerPrinter::Bytes&) { throw std::bad_alloc(); };
  EXPECT_THROW(receipt_->requestScrOperation(0x17, {}, 0, throwing), std::bad_alloc);
  // The reader goes on answering.
  TarnControllerPrinter::Bytes status;
  EXPECT_EQ(receipt_->getSCRCardStatus(&status), TARN_SUCCESS);
  EXPECT_EQ(status, TarnControllerPrinter::Bytes{0x0C});
}

// Behind the hub (the link outlives the close) a label job printing past its
// wait, closed and opened again at once: the old job's line "FW1.23" comes
// first, taken silently, and the line behind it is the open's model.
TEST_F(ReviewRound3, OldLabelJobsLineIsNotTheReopensModel) {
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
  ASSERT_EQ(label_->getFirmwareVersion(), "FW1.23");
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
  // Neither answer reaches the application, and the printer answers on.
  EXPECT_EQ(label_->getFirmwareVersion(), "FW1.23");
  EXPECT_EQ(delivered(data), "");
  scanner.closeService(0);
}

}  // namespace
}  // namespace tarn::review_round3_test
