// A request whose entry is made, then the link drops, and whose write then
// goes out on the link that is there (the port reconnects by itself): the
// answer comes on that link and is the request's, never a "DataEvent".
// Here the loss is told while the write is under way (the fake port's
// responder runs inside the write, before it returns).

#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ControllerTestSupport.h"
#include "Conversation.h"
#include "DevCommunicator.h"
#include "FakePortFixture.h"
#include "NotificationCenter.h"
#include "TarnControllerLabelPrinter.h"
#include "TarnControllerVDS.h"

namespace tarn::write_across_loss_test {
namespace {

using Bytes = std::vector<uint8_t>;
using test::hex;

Bytes ascii(const std::string& s) { return Bytes(s.begin(), s.end()); }

class WriteAcrossLoss : public test::FakePortTest {
 protected:
  // The next write tells the controllers of the port the link was lost (as
  // the port does before it connects again), then `reply` comes.
  void loseLinkWhileWriting(const Bytes& reply) {
    const auto p = port();
    ASSERT_TRUE(p);
    p->setResponder([this, reply, weak = std::weak_ptr<test::FakePort>(p)](const Bytes&) -> std::optional<Bytes> {
      const auto self = weak.lock();
      if (!self || losses_++ > 0) return std::nullopt;
      platform::NotificationCenter::defaultCenter().post(
          disconnectedNotification, std::any(),
          platform::UserInfo{{self->notificationKey(), std::string("disconnected")}});
      return reply;
    });
  }
  // Bytes that come after the answer reach the application: whatever came
  // before them has been handled.
  std::string deliveredUpToMark(test::DataEvents& data) {
    receive(ascii("~mark~"));
    EXPECT_TRUE(test::eventually([&] {
      std::string all;
      for (const auto& e : data.events()) all.append(e.bytes.begin(), e.bytes.end());
      return all.size() >= 6 && all.compare(all.size() - 6, 6, "~mark~") == 0;
    }));
    std::string all;
    for (const auto& e : data.events()) all.append(e.bytes.begin(), e.bytes.end());
    return all;
  }

  std::atomic<int> losses_{0};
};

TEST_F(WriteAcrossLoss, TheRequestTakesItsAnswer) {
  const std::string kLabelModel = "KAVELOR_LE202";
  const std::string kDisplayModel = "KAVELOR_VD100";
  answer(ascii("^PI0\r\n"), ascii(kLabelModel + "\r\n"));
  answer(hex("1D4904"), hex("00"));  // no forwarding printer
  const struct {
    const char* name;
    Bytes reply;
    std::string model;
    bool label;
  } cases[] = {
      {"label printer", ascii(kLabelModel + "\r\n"), kLabelModel, true},
      {"customer display", ascii("_" + kDisplayModel + std::string(1, '\0')), kDisplayModel, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TarnControllerLabelPrinter label;
    TarnControllerVDS display;
    TarnControllerDevices& controller = c.label ? static_cast<TarnControllerDevices&>(label) : display;
    ASSERT_EQ(controller.selectInterface(TARN_INTERFACE_WIRED_LAN, test::uniqueAddress()), TARN_SUCCESS);
    ASSERT_EQ(controller.selectCommandMode(1), TARN_SUCCESS);
    {
      const test::ClockSpeed fast(*speed_, 20);  // the display's open asks for a model nobody answers
      ASSERT_EQ(controller.openService(), TARN_SUCCESS);
    }
    test::DataEvents data;
    loseLinkWhileWriting(c.reply);
    std::string name;
    const auto keep = [&](const std::string& text) { name = text; };
    const int64_t result = c.label ? label.getModelName(keep, 30) : display.getModelName(keep, 30);
    EXPECT_EQ(losses_, 1);
    EXPECT_EQ(result, TARN_SUCCESS);
    EXPECT_EQ(name, c.model);
    EXPECT_EQ(deliveredUpToMark(data), "~mark~");
    controller.closeService(0);
    losses_ = 0;  // a new port for the next case
  }
}

// The conversation itself: what a loss ends and what it leaves.
class ConversationLoss : public ::testing::Test {
 protected:
  static Bytes marker() { return Bytes{0x5F, 'K', 'A', 'V', 'E', 'L', 'O', 'R', 0x00}; }
  std::shared_ptr<test::ScaledClock> speed_ = std::make_shared<test::ScaledClock>(50);
  platform::ScopedClock clock_{speed_};
};

// A request written before the loss ends at once; one not written yet takes
// the answer of the new link, held back from the application.
TEST_F(ConversationLoss, ARequestNotWrittenYetOutlivesIt) {
  Conversation c;
  const auto asked = c.expectAnswer(Conversation::identification());
  c.written(asked);
  const auto next = c.expectAnswer(Conversation::line());
  c.forget();
  EXPECT_EQ(test::ranOutIn([&] { EXPECT_FALSE(c.await(asked, 5)); }), 0.0);
  EXPECT_TRUE(c.forgotten(asked));
  EXPECT_TRUE(c.held());
  EXPECT_TRUE(c.receive(ascii("ABC\r"), true).application.empty());
  EXPECT_EQ(c.await(next, 5), ascii("ABC\r"));
  EXPECT_EQ(c.expected(), 0u);
}

// A job not written yet is the new link's too: its answer ends it.
TEST_F(ConversationLoss, AJobNotWrittenYetEndsByItsAnswer) {
  Conversation c;
  const auto job = c.expectJob(60);
  c.forget();
  c.written(job);
  const auto delivery = c.receive(marker(), true);
  EXPECT_EQ(delivery.jobsEnded, 1);
  EXPECT_TRUE(delivery.application.empty());
}

// A write that spans the loss may or may not have reached the device: the
// request waits its own time-out, then its answer is owed, until a later
// loss.
TEST_F(ConversationLoss, AWriteAcrossItWaitsItsOwnTimeOut) {
  Conversation c;
  const auto asked = c.expectAnswer(Conversation::identification());
  c.forget();
  EXPECT_NEAR(test::ranOutIn([&] { EXPECT_FALSE(c.await(asked, 2)); }), 2.0, 0.01);
  EXPECT_FALSE(c.forgotten(asked));
  EXPECT_EQ(c.expected(), 1u);
  c.forget();
  EXPECT_EQ(c.expected(), 0u);
}

}  // namespace
}  // namespace tarn::write_across_loss_test
