// The customer display's identification answers after their request gave
// up, end to end behind the emulated hub: an empty one ("_" 00) is the late
// answer itself, never the start of the next request's answer nor data.

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TarnControllerVDS.h"
#include "mac/comm/PortTestSupport.h"
#include "mac/controllers/ControllerTestSupport.h"
#include "tarn/emulator/Emulator.h"

namespace tarn::display_late_answer_test {
namespace {

using Bytes = std::vector<uint8_t>;
using test::hex;

constexpr uint8_t kDisplayId = 110;
const Bytes kModelRequest = {0x1D, 0x49, 0x43};

// Only the answers a test registers or pushes come from the display.
// Real time: an answer that is read must never race a wait the clock has
// shrunk on a busy machine; the waits meant to run out run at a fast clock.
class DisplayLateAnswer : public ::testing::Test {
 protected:
  void SetUp() override {
    emu::Options options;
    options.attached = {kDisplayId};
    options.customerDisplay = false;
    emulator_ = std::make_unique<emu::Emulator>(options);
    emulator_->start();
    ASSERT_EQ(display_.selectInterface(TARN_INTERFACE_WIRED_LAN, emulator_->address()), TARN_SUCCESS);
    ASSERT_EQ(display_.setTimeout(10), TARN_SUCCESS);
    // The open's own request answered and read: nothing is owed after it.
    emulator_->answerQuery(kDisplayId, kModelRequest, "OPEN");
    ASSERT_EQ(display_.openService(), TARN_SUCCESS);
    ASSERT_EQ(display_.getModelName(nullptr, 3), TARN_SUCCESS);
    ASSERT_EQ(display_.modelName(), "OPEN");
  }
  void TearDown() override { display_.closeService(1); }

  static Bytes delivered(test::DataEvents& events) {
    Bytes all;
    for (const auto& e : events.events()) all.insert(all.end(), e.bytes.begin(), e.bytes.end());
    return all;
  }

  std::shared_ptr<test::ScaledClock> speed_ = std::make_shared<test::ScaledClock>(1);
  platform::ScopedClock clock_{speed_};
  std::unique_ptr<emu::Emulator> emulator_;
  TarnControllerVDS display_;
};

TEST_F(DisplayLateAnswer, EmptyAnswerAfterAGiveUpIsNotTheNextRequests) {
  struct Case {
    const char* name;
    std::function<void()> giveUp;
    // Asks again, the display answering "_ABC" 00; gives the result and the text.
    std::function<std::pair<int64_t, std::string>()> askAgain;
  };
  const std::vector<Case> cases = {
      {"model name",
       [&] {
         emulator_->setSilent(true);
         const test::ClockSpeed fast(*speed_, 20);
         EXPECT_EQ(display_.getModelName(nullptr, 1), TARN_FAIL);
         emulator_->setSilent(false);
       },
       [&] {
         emulator_->answerRaw(kDisplayId, kModelRequest, hex("5F 414243 00"));
         std::string told;
         const int64_t result = display_.getModelName([&](const std::string& name) { told = name; }, 3);
         EXPECT_EQ(display_.modelName(), told);
         return std::make_pair(result, told);
       }},
      {"reader",
       [&] {
         const test::ClockSpeed fast(*speed_, 20);
         EXPECT_EQ(display_.getGSIResultString(1, nullptr), TARN_FAIL);
       },
       [&] {
         auto reader = std::async(std::launch::async, [&] {
           std::string told;
           const int64_t result = display_.getGSIResultString(10, [&](const std::string& text) { told = text; });
           return std::make_pair(result, told);
         });
         // Once its wait holds the display's data back.
         EXPECT_TRUE(test::eventually([&] { return display_.devCommPort()->isInternalCommunication(kDisplayId); }));
         emulator_->pushData(kDisplayId, hex("5F 414243 00"));
         return reader.get();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::DataEvents events;
    c.giveUp();
    // The display's own byte behind the late empty answer shows both came.
    emulator_->pushData(kDisplayId, hex("5F 00 30"));
    ASSERT_TRUE(test::eventually([&] { return !events.events().empty(); }));
    EXPECT_EQ(c.askAgain(), std::make_pair(TARN_SUCCESS, std::string("ABC")));
    EXPECT_EQ(delivered(events), hex("30")) << test::hexText(delivered(events));
  }
}

}  // namespace
}  // namespace tarn::display_late_answer_test
