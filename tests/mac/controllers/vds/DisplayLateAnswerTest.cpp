// The customer display's identification answers after their request gave
// up, end to end behind the emulated hub: an empty one ("_" 00) is the late
// answer itself, never the start of the next request's answer nor data.

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "SeedRange.h"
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

// Random mixes of the display's own data and its identification requests,
// answered at once, never, late (text or empty) or begun and cut off, for
// the model name and the public reader: every answered request gets its own
// text, no answer is a "DataEvent", and every byte of the display's own (a
// cut-off answer is its own once it is let go) reaches the application in
// order. TARN_CONVERSATION_SEEDS=N runs N seeds from TARN_CONVERSATION_BASE.
TEST_F(DisplayLateAnswer, RandomMixesKeepEveryAnswerAndEveryByte) {
  enum class Op { data, model, reader, unanswered, late, lateEmpty, cut };
  const SeedRange range = seedRangeFromEnvironment("TARN_CONVERSATION_SEEDS", "TARN_CONVERSATION_BASE", 2);
  for (int s = 0; s < range.count && !HasFailure(); ++s) {
    const uint32_t seed = range.base + static_cast<uint32_t>(s);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::discrete_distribution<int> pick({20, 15, 15, 10, 15, 10, 10});
    test::DataEvents events;
    std::string own;  // what the application must get, in order
    const auto mine = [&] { return delivered(events) == Bytes(own.begin(), own.end()); };
    // The display's own bytes: letters no answer begins with.
    const auto pushOwn = [&](const std::string& text) {
      own += text;
      emulator_->pushData(kDisplayId, Bytes(text.begin(), text.end()));
      EXPECT_TRUE(test::eventually(mine)) << test::hexText(delivered(events));
    };
    const auto giveUp = [&](bool reader) {
      if (reader) {
        const test::ClockSpeed fast(*speed_, 20);
        EXPECT_EQ(display_.getGSIResultString(1, nullptr), TARN_FAIL);
        return;
      }
      emulator_->setSilent(true);
      {
        const test::ClockSpeed fast(*speed_, 20);
        EXPECT_EQ(display_.getModelName(nullptr, 1), TARN_FAIL);
      }
      emulator_->setSilent(false);
    };
    const int length = std::uniform_int_distribution<int>(10, 20)(random);
    for (int i = 0; i < length && !HasFailure(); ++i) {
      SCOPED_TRACE("operation " + std::to_string(i));
      const std::string tag = std::to_string(seed) + "." + std::to_string(i);
      const bool reader = std::uniform_int_distribution<int>(0, 1)(random) == 1;
      const Op op = static_cast<Op>(pick(random));
      switch (op) {
        case Op::data: pushOwn("data" + tag + ";"); break;
        case Op::model: {
          const std::string name = "M" + tag;
          emulator_->answerQuery(kDisplayId, kModelRequest, name);
          std::string told;
          EXPECT_EQ(display_.getModelName([&](const std::string& t) { told = t; }, 3), TARN_SUCCESS);
          EXPECT_EQ(told, name);
          break;
        }
        case Op::reader: {
          const std::string text = "R" + tag;
          auto got = std::async(std::launch::async, [&] {
            std::string told;
            const int64_t result = display_.getGSIResultString(10, [&](const std::string& t) { told = t; });
            return std::make_pair(result, told);
          });
          EXPECT_TRUE(test::eventually([&] { return display_.devCommPort()->isInternalCommunication(kDisplayId); }));
          Bytes answer = {0x5F};
          answer.insert(answer.end(), text.begin(), text.end());
          answer.push_back(0x00);
          emulator_->pushData(kDisplayId, answer);
          EXPECT_EQ(got.get(), std::make_pair(TARN_SUCCESS, text));
          break;
        }
        case Op::unanswered: giveUp(reader); break;
        case Op::late:
        case Op::lateEmpty: {
          giveUp(reader);
          const std::string text = op == Op::late ? "L" + tag : "";
          Bytes late = {0x5F};
          late.insert(late.end(), text.begin(), text.end());
          late.push_back(0x00);
          emulator_->pushData(kDisplayId, late);
          pushOwn("after" + tag + ";");
          break;
        }
        case Op::cut: {
          giveUp(reader);
          // Begun, then nothing: let go after the quiet, the display's own.
          own += "_C" + tag;
          const std::string begun = "_C" + tag;
          emulator_->pushData(kDisplayId, Bytes(begun.begin(), begun.end()));
          EXPECT_TRUE(test::eventually(mine, std::chrono::seconds(30))) << test::hexText(delivered(events));
          break;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarn::display_late_answer_test
