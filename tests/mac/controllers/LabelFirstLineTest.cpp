// The label printer's first job line, before its text is known on this open.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <utility>
#include <string>

#include "ControllerTestSupport.h"
#include "ScriptedPrinter.h"
#include "TarnPeripheralControllers.h"

namespace tarn::label_first_line_test {
namespace {

using Request = test::ScriptedPrinter::Request;

class LabelFirstLine : public test::ScriptedLoopback {
 protected:
  // The label printer behind the hub, with a scanner on the same link that
  // keeps it up across the printer's close.
  void openWithScanner(TarnControllerScanner& scanner) {
    device_ = std::make_unique<test::ScriptedPrinter>(test::ScriptedPrinter::Kind::label, 1, true);
    device_->setModel("KAVELOR_LE202");
    label_ = std::make_unique<TarnControllerLabelPrinter>();
    ASSERT_EQ(label_->selectInterface(TARN_INTERFACE_WIRED_LAN, device_->address()), TARN_SUCCESS);
    ASSERT_EQ(label_->selectCommandMode(0), TARN_SUCCESS);
    ASSERT_EQ(scanner.selectInterface(TARN_INTERFACE_WIRED_LAN, device_->address()), TARN_SUCCESS);
    ASSERT_EQ(scanner.selectCommandMode(0), TARN_SUCCESS);
    ASSERT_EQ(open(), TARN_SUCCESS);
    ASSERT_EQ(scanner.openService(), TARN_SUCCESS);
  }
  int64_t open(int64_t timeout = 30) {
    const test::RealTime real(*speed_);
    return label_->openService(test::ScriptedPrinter::kHubId, timeout);
  }
  // What ends a job's line that did not come.
  enum class End { linkBack, listedAgain, bound, closedWithTheLink };
  void endJobsLine(End end, TarnControllerScanner& scanner) {
    switch (end) {
      case End::linkBack: {
        const size_t connections = device_->connections();
        device_->dropLink();
        // The loss is told before the port connects anew.
        ASSERT_TRUE(test::eventually([&] { return device_->connections() > connections; }, std::chrono::seconds(30)));
        ASSERT_TRUE(test::eventually([&] { return label_->isOpen(); }, std::chrono::seconds(30)));
        break;
      }
      case End::listedAgain:
        device_->dropFromList();
        ASSERT_TRUE(test::eventually([&] { return !label_->isOpen(); }));
        device_->listAgain();
        ASSERT_TRUE(test::eventually([&] { return label_->isOpen(); }));
        break;
      case End::bound: {
        const test::ClockSpeed fast(*speed_, 200);
        ASSERT_TRUE(test::clockPasses(61));
        break;
      }
      case End::closedWithTheLink:
        // The printer's close is then the link's.
        scanner.closeService(0);
        break;
    }
  }
  // One job whose end runs out its wait (fast) before the printer answers.
  void jobPastItsWait() {
    ASSERT_EQ(label_->setTransaction(1), TARN_SUCCESS);
    const test::ClockSpeed fast(*speed_, 200);
    EXPECT_EQ(label_->setTransaction(0), TARN_SUCCESS);
  }
};

// Behind the hub (the link outlives the close) a label job printing past its
// wait, closed and opened again at once: the old job's line "FW1.23" comes
// first, taken silently, and the line behind it is the open's model; neither
// is the application's, and the printer answers on. Its text heard before
// (the firmware query) or not heard yet on that open (the first job).
TEST_F(LabelFirstLine, OldJobsLineIsNotTheReopensModel) {
  for (const bool heard : {true, false}) {
    SCOPED_TRACE(heard ? "its text heard" : "the first job, its text not heard");
    TarnControllerScanner scanner;
    openWithScanner(scanner);
    ASSERT_FALSE(HasFatalFailure());
    if (heard) {
      ASSERT_EQ(label_->getFirmwareVersion(), "FW1.23");
    }
    ASSERT_TRUE(test::eventually([&] { return device_->idle(); }));
    device_->holdAnswer(Request::firmware, 1, test::ScriptedPrinter::kUntilReleased);
    jobPastItsWait();
    ASSERT_FALSE(HasFatalFailure());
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

// The first job's line (its text not heard yet) never comes, and then can no
// longer come: the link went and came back, the hub dropped the printer and
// listed it again, or the job's 60 s passed. A reopen then takes the first
// line as its model, so a device of another model at that id fails the open
// at once instead of running out its time-out.
TEST_F(LabelFirstLine, AJobsLineNoLongerOwedPassesNoModelOver) {
  const std::pair<End, const char*> rows[] = {
      {End::linkBack, "the link went and came back"},
      {End::listedAgain, "the hub dropped the id and listed it again"},
      {End::bound, "the job's 60 s passed"},
      {End::closedWithTheLink, "the close ended the link"},
  };
  for (const auto& [end, name] : rows) {
    SCOPED_TRACE(name);
    TarnControllerScanner scanner;
    openWithScanner(scanner);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(test::eventually([&] { return device_->idle(); }));
    device_->ignore(Request::firmware);
    jobPastItsWait();
    ASSERT_FALSE(HasFatalFailure());
    endJobsLine(end, scanner);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(label_->closeService(0), TARN_SUCCESS);
    device_->setModel("KAVELOR_TM30");
    EXPECT_EQ(open(10), TARN_FAIL);
    scanner.closeService(0);
    closeAll();
  }
}

}  // namespace
}  // namespace tarn::label_first_line_test
