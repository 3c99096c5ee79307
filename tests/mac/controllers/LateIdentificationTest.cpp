// Identification answers that come after their request gave up, empty (a
// bare line on the label printer): each is the late answer itself, and the
// next request gets its own.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ControllerTestSupport.h"
#include "ScriptedPrinter.h"

namespace tarn::late_identification_test {
namespace {

using Request = test::ScriptedPrinter::Request;

class LabelLateModel : public test::ScriptedLoopback {};

// The label printer's model query gives up and its answer, an empty line,
// comes after: it is that query's, not the next one's nor data.
TEST_F(LabelLateModel, EmptyLineAfterAGiveUpIsNotTheNextQuerys) {
  openLabel();
  ASSERT_FALSE(HasFatalFailure());
  test::DataEvents data;
  device_->setModel("");
  device_->scriptDelays({3.0});
  const size_t asked = device_->count(Request::model);
  EXPECT_EQ(label_->getModelName(nullptr, 1), TARN_FAIL);
  // The late answer has gone out before the next query.
  ASSERT_TRUE(test::eventually([&] { return device_->count(Request::model) > asked && device_->idle(); },
                               std::chrono::seconds(30)));
  device_->setModel("KAVELOR_LE202");
  std::vector<std::string> names;
  {
    const test::RealTime real(*speed_);
    EXPECT_EQ(label_->getModelName([&](const std::string& n) { names.push_back(n); }, 10), TARN_SUCCESS);
  }
  EXPECT_EQ(names, std::vector<std::string>{"KAVELOR_LE202"});
  ASSERT_TRUE(sync(*device_, data));
  EXPECT_EQ(delivered(data), kSyncMark);
}

}  // namespace
}  // namespace tarn::late_identification_test
