// A request whose entry is made, then the link drops, and whose write then
// goes out on the link that is there (the port reconnects by itself): the
// answer comes on that link and is the request's, never a "DataEvent". One
// whose bytes went out on the link that dropped ends at once, also when the
// loss is told before its write returns.

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Clock.h"
#include "ControllerTestSupport.h"
#include "Conversation.h"
#include "DevCommFactory.h"
#include "DevCommunicator.h"
#include "FakePortFixture.h"
#include "FakeUsbHost.h"
#include "HostsInForce.h"
#include "NotificationCenter.h"
#include "TarnControllerLabelPrinter.h"
#include "TarnControllerPrinter.h"
#include "TarnControllerVDS.h"

namespace tarn::write_across_loss_test {
namespace {

using Bytes = std::vector<uint8_t>;
using test::hex;

Bytes ascii(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The test's clock, noting when the thread that made it waits on it once
// `armed` holds.
class WaitSeen : public platform::Clock {
 public:
  WaitSeen(std::shared_ptr<platform::Clock> clock, std::function<bool()> armed)
      : clock_(std::move(clock)), armed_(std::move(armed)) {}
  platform::SteadyTime steadyNow() override { return clock_->steadyNow(); }
  platform::WallTime wallNow() override { return clock_->wallNow(); }
  void sleepFor(std::chrono::nanoseconds duration) override { clock_->sleepFor(duration); }
  bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, platform::SteadyTime deadline,
                 const std::function<bool()>& ready) override {
    if (std::this_thread::get_id() == thread_ && armed_()) seen_ = true;
    return clock_->waitUntil(cv, lock, deadline, ready);
  }
  bool seen() const { return seen_; }

 private:
  std::shared_ptr<platform::Clock> clock_;
  std::function<bool()> armed_;
  const std::thread::id thread_ = std::this_thread::get_id();
  std::atomic<bool> seen_{false};
};

class WriteAcrossLoss : public test::FakePortTest {
 protected:
  // The loss of `connection` as the port tells it.
  static void tellLoss(const std::shared_ptr<test::FakePort>& port, uint64_t connection) { port->tellLoss(connection); }
  // Before the next write's first byte the link drops and the port is
  // connected anew; the loss is told inside the write. `reply` comes in
  // the next ask() once its caller waits for it.
  void reconnectBeforeWriting(const Bytes& reply) {
    const auto p = port();
    ASSERT_TRUE(p);
    const uint64_t lost = p->connection();
    reply_ = reply;
    p->beforeNextWrite([weak = std::weak_ptr<test::FakePort>(p)] {
      if (const auto self = weak.lock()) self->newConnection();
    });
    p->setResponder([this, lost, weak = std::weak_ptr<test::FakePort>(p)](const Bytes&) -> std::optional<Bytes> {
      const auto self = weak.lock();
      if (!self || losses_++ > 0) return std::nullopt;
      tellLoss(self, lost);
      return std::nullopt;
    });
  }
  // Runs `call` on this thread; answers the clock seconds its waits ran out.
  // The reply reconnectBeforeWriting set comes once `call`, past the loss,
  // waits on the clock (or has returned): a reply read before its write
  // returns would be taken whatever the write tells.
  double ask(const std::function<void()>& call) {
    const auto watch = std::make_shared<WaitSeen>(speed_, [this] { return losses_ > 0; });
    std::atomic<bool> returned{false};
    std::thread replier;
    if (reply_) {
      replier = std::thread([watch, &returned, p = port(), reply = *reply_] {
        EXPECT_TRUE(test::eventually([&] { return watch->seen() || returned; }));
        p->receive(reply);
        p->drainParser();
      });
    }
    double ranOut = 0;
    {
      const platform::ScopedClock clock(watch);
      ranOut = test::ranOutIn(call);
    }
    returned = true;
    if (replier.joinable()) replier.join();
    reply_.reset();
    return ranOut;
  }
  // The write's bytes go out on the link, which then drops: the loss is told
  // before the write returns, and nothing comes.
  void dropAfterWriting() {
    const auto p = port();
    ASSERT_TRUE(p);
    p->setResponder([this, weak = std::weak_ptr<test::FakePort>(p)](const Bytes&) -> std::optional<Bytes> {
      const auto self = weak.lock();
      if (self && losses_++ == 0) tellLoss(self, self->connection());
      return std::nullopt;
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
  std::optional<Bytes> reply_;
};

TEST_F(WriteAcrossLoss, RequestOnTheNewLinkTakesItsAnswerAndOneOnTheLostLinkEndsAtOnce) {
  const std::string kLabelModel = "KAVELOR_LE202";
  const std::string kDisplayModel = "KAVELOR_VD100";
  answer(ascii("^PI0\r\n"), ascii(kLabelModel + "\r\n"));
  answer(hex("1D4904"), hex("00"));  // no forwarding printer
  const struct {
    const char* name;
    Bytes reply;
    std::string model;  // the status as text for the status query
    bool label;
    bool newLink;         // else the bytes go out on the link that drops
    bool status = false;  // the label printer's status query, not the model's
  } cases[] = {
      {"label printer, new link", ascii(kLabelModel + "\r\n"), kLabelModel, true, true},
      {"label status, new link", hex("8000"), "1", true, true, true},
      {"customer display, new link", ascii("_" + kDisplayModel + std::string(1, '\0')), kDisplayModel, false, true},
      {"label printer, lost link", {}, "", true, false},
      {"customer display, lost link", {}, "", false, false},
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
    if (c.newLink) {
      reconnectBeforeWriting(c.reply);
    } else {
      dropAfterWriting();
    }
    std::string name;
    const auto keep = [&](const std::string& text) { name = text; };
    int64_t result = -1;
    const double ranOut = ask([&] {
      if (c.status) {
        result = label.checkPrinterStatus([&](int64_t status) { name = std::to_string(status); });
      } else {
        result = c.label ? label.getModelName(keep, 30) : display.getModelName(keep, 30);
      }
    });
    EXPECT_EQ(losses_, 1);
    // Answered, or ended by the loss: at most the settle of what the open owes ran out.
    EXPECT_LE(ranOut, Conversation::kSettleBound);
    if (c.newLink) {
      EXPECT_EQ(result, TARN_SUCCESS);
      EXPECT_EQ(name, c.model);
    } else {
      EXPECT_NE(result, TARN_SUCCESS);
    }
    EXPECT_EQ(deliveredUpToMark(data), "~mark~");
    controller.closeService(0);
    losses_ = 0;  // a new port for the next case
  }
}

// The receipt printer's statistics query (both its answers) and
// stripe-reader requests.
TEST_F(WriteAcrossLoss, ReceiptRequestsOnTheNewLinkTakeTheirAnswers) {
  for (const auto& c : test::statisticsAndStripeRequests()) {
    for (const bool newLink : {true, false}) {  // else the bytes go out on the link that drops
      SCOPED_TRACE(std::string(c.name) + (newLink ? ", new link" : ", lost link"));
      TarnControllerPrinter printer;
      openReceipt(printer, "KAVELOR_MR52");
      ASSERT_FALSE(HasFatalFailure());
      test::DataEvents data;
      if (newLink) {
        reconnectBeforeWriting(c.reply);
      } else {
        dropAfterWriting();
      }
      std::string result;
      EXPECT_EQ(ask([&] { result = c.call(printer); }), 0.0);
      EXPECT_GE(losses_, 1);  // told (a stripe-reader request is two writes)
      EXPECT_EQ(result, newLink ? c.answered : c.unanswered);
      EXPECT_EQ(deliveredUpToMark(data), "~mark~");
      printer.closeService(0);
      losses_ = 0;  // a new port for the next case
    }
  }
}

// The same over USB, the port on the fake host: the device is removed and
// comes back, the port opens on it anew, and a request is written there
// before the controller is told of the loss (an observer ahead of it, the
// application's, opens the port again). The loss ends what went out on the
// device that went, not the request the returned one answers.
TEST(UsbWriteAcrossLoss, RequestToTheReturnedDeviceTakesItsAnswer) {
  const std::string kModel = "KAVELOR_LE202";
  const std::string kPath = "usb-write-across-loss";
  const auto host = std::make_shared<test::FakeUsbHost>();
  const platform::ScopedUsbHost scoped(host);
  test::FakeUsbDeviceSpec spec;
  spec.path = kPath;
  spec.location = kPath;
  const Bytes query = ascii("^PI0\r\n");
  const auto written = [&](uint64_t entry) {
    const auto all = host->writes(entry);
    return std::find(all.begin(), all.end(), query) != all.end();
  };

  std::shared_ptr<DevCommunicator> port;
  std::atomic<uint64_t> returned{0};
  std::thread asker;
  std::string name;
  int64_t result = -1;
  TarnControllerLabelPrinter label;
  // Registered before the controller's observers: told the loss first.
  const platform::ObserverRegistration application(
      platform::NotificationCenter::defaultCenter(),
      platform::NotificationCenter::defaultCenter().addObserver(
          disconnectedNotification, [&](const platform::Notification& n) {
            if (!port || n.userInfo.count(port->notificationKey()) == 0 || returned != 0) return;
            // Its answer comes once the controller knows of the loss.
            const uint64_t entry = host->plug(spec);
            returned = entry;
            DevCommInfo info;
            info.setCommType(DEV_TYPE_USB);
            info.setUsbPath(kPath);
            info.setReconnect(true);
            info.setMaxWriteLength(4096);
            ASSERT_TRUE(port->openPortInSync(info, 2.0));
            asker = std::thread([&] { result = label.getModelName([&](const std::string& t) { name = t; }, 30); });
            EXPECT_TRUE(test::eventually([&] { return written(entry); }));
          }));
  const uint64_t first = host->plug(spec);
  host->setResponder(first, [&](const Bytes& written) -> std::optional<Bytes> {
    if (written == hex("1D4904")) return hex("00");  // no forwarding printer
    if (written == query) return ascii(kModel + "\r\n");
    return std::nullopt;
  });
  ASSERT_EQ(label.selectInterface(TARN_INTERFACE_USB, kPath), TARN_SUCCESS);
  ASSERT_EQ(label.selectCommandMode(1), TARN_SUCCESS);
  ASSERT_EQ(label.openService(), TARN_SUCCESS);
  {
    DevCommInfo info;
    info.setCommType(DEV_TYPE_USB);
    info.setUsbPath(kPath);
    port = DevCommFactory::requestCommunicator(info, nullptr, DEV_PORT_REQ_SHARED);
  }
  ASSERT_TRUE(port && port->isOpen());
  test::DataEvents data;
  host->unplug(first);
  host->drainEvents();  // the controller has been told of the loss
  if (returned != 0) host->pushRead(returned, ascii(kModel + "\r\n"));
  if (asker.joinable()) asker.join();
  ASSERT_NE(returned.load(), 0u);
  EXPECT_EQ(result, TARN_SUCCESS);
  EXPECT_EQ(name, kModel);
  host->pushRead(returned, ascii("~mark~"));
  std::string all;
  EXPECT_TRUE(test::eventually([&] {
    all.clear();
    for (const auto& e : data.events()) all.append(e.bytes.begin(), e.bytes.end());
    return all.size() >= 6 && all.compare(all.size() - 6, 6, "~mark~") == 0;
  }));
  EXPECT_EQ(all, "~mark~");
  label.closeService(0);
  port->close(0.0);
  host->drainEvents();
}

// The conversation itself: what a loss ends and what it leaves.
class ConversationLoss : public ::testing::Test {
 protected:
  static Bytes marker() { return Bytes{0x5F, 'K', 'A', 'V', 'E', 'L', 'O', 'R', 0x00}; }
  std::shared_ptr<test::ScaledClock> speed_ = std::make_shared<test::ScaledClock>(50);
  platform::ScopedClock clock_{speed_};
};

// Connection 1 ends; the request's first byte went out on `link` (0: the
// port does not say), its write returning before or after the loss is told.
struct LossCase {
  const char* name;
  bool writtenFirst;
  uint64_t link;
  std::optional<uint64_t> ended;
  bool ends;
};
constexpr LossCase kLossCases[] = {
    {"out on the lost link", true, 1, 1, true},
    {"out on the lost link, told before its write returned", false, 1, 1, true},
    {"out on the next link", false, 2, 1, false},
    {"out on the next link, the loss told after it", true, 2, 1, false},
    {"the hub reports the device gone", false, 2, std::nullopt, true},
    {"a write that does not say its connection, the loss told during it", false, 0, 0, true},
};

TEST_F(ConversationLoss, EndsWhatWentOutOnTheLostLink) {
  for (const auto& c : kLossCases) {
    SCOPED_TRACE(c.name);
    Conversation conversation;
    const auto asked = conversation.expectAnswer(Conversation::identification());
    if (c.writtenFirst) conversation.written(asked, WrittenAt{c.link});
    conversation.forget(c.ended);
    if (!c.writtenFirst) conversation.written(asked, WrittenAt{c.link});
    const Bytes answer = {0x5F, 'A', 'B', 'C', 0x00};
    if (c.ends) {
      EXPECT_EQ(test::ranOutIn([&] { EXPECT_FALSE(conversation.await(asked, 5)); }), 0.0);
      EXPECT_TRUE(conversation.forgotten(asked));
      EXPECT_FALSE(conversation.held());
    } else {
      EXPECT_TRUE(conversation.held());
      EXPECT_TRUE(conversation.receive(answer, true).application.empty());
      EXPECT_EQ(conversation.await(asked, 5), answer);
    }
    EXPECT_EQ(conversation.expected(), 0u);
  }
}

// A job follows the same rule: out on the next link its answer ends it; out
// on the lost one it ends unanswered, its answer owed as a lost job's.
TEST_F(ConversationLoss, AJobFollowsTheSameRule) {
  for (const uint64_t link : {uint64_t{2}, uint64_t{1}}) {
    SCOPED_TRACE(link);
    Conversation conversation;
    const auto job = conversation.expectJob(60);
    conversation.hold(true, 60);
    conversation.forget(1);
    conversation.linkBack();  // the new connection's notice may come before the write returns
    conversation.written(job, WrittenAt{link});
    EXPECT_EQ(conversation.held(), link == 2);
    // The lost job's answer is owed for the bound after the link is back, no longer.
    if (link == 1) {
      ASSERT_TRUE(test::clockPasses(Conversation::kSettleBound));
    }
    const auto delivery = conversation.receive(marker(), true);
    EXPECT_EQ(delivery.jobsEnded, link == 2 ? 1 : 0);
    EXPECT_EQ(delivery.application, link == 2 ? Bytes() : marker());
    EXPECT_FALSE(conversation.held());
  }
}

// The hub's list taken in by the port's read 5 drops the device, the one of
// read 7 names it again; the request's first byte went out after `reads`
// reads, its write returning before the first list is handled (0), between
// the two (1) or after both (2). What went out before read 7 went to a device
// that was gone when it went or is gone since; it ends once that is known:
// at the list handled then, or at once when its write returns.
struct FlapCase {
  const char* name;
  uint64_t reads;
  int writtenAt;
  int endsAt;  // the step it ends at (steps: 0 first list, 1 second, 2 write); -1 never
};
constexpr FlapCase kFlapCases[] = {
    {"out before the device was dropped", 4, 0, 0},
    {"out before it was dropped, the write returning late", 4, 1, 2},
    {"out while it was gone", 5, 0, 1},
    {"out while it was gone, the drop handled first", 6, 1, 1},
    {"out while it was gone, both lists handled first", 6, 2, 2},
    {"out after the relisting was read", 7, 0, -1},
    {"out after the relisting was read, the drop handled first", 7, 1, -1},
    {"out after both lists were handled", 8, 2, -1},
};

TEST_F(ConversationLoss, EndsWhatWentOutToTheDeviceTheHubDropped) {
  // A lost job's answer is owed for the settle bound after the relisting.
  const test::RealTime real(*speed_);
  for (const bool job : {false, true}) {
    for (const auto& c : kFlapCases) {
      SCOPED_TRACE(std::string(c.name) + (job ? ", a job" : ", a request"));
      Conversation conversation;
      const auto asked = job ? conversation.expectJob(60) : conversation.expectAnswer(Conversation::identification());
      const std::function<void()> steps[] = {[&] { conversation.deviceGone(5); }, [&] { conversation.linkBack(7); },
                                             [&] {
                                               conversation.written(asked, WrittenAt{1, c.reads});
                                             }};
      const int order[3][3] = {{2, 0, 1}, {0, 2, 1}, {0, 1, 2}};
      for (const int step : order[c.writtenAt]) {
        steps[step]();
        const bool ended = c.endsAt >= 0 && std::find(order[c.writtenAt], order[c.writtenAt] + 3, c.endsAt) <=
                                                std::find(order[c.writtenAt], order[c.writtenAt] + 3, step);
        EXPECT_EQ(conversation.forgotten(asked), ended) << "after step " << step;
      }
      const auto delivery = conversation.receive(job ? marker() : Bytes{0x5F, 'A', 'B', 0x00}, true);
      if (c.endsAt >= 0) {
        // A lost job's answer is taken silently, and so is a request's that
        // went out while the device was gone (the hub may have listed it
        // again before the bytes came); a request's out before the drop is
        // the application's.
        EXPECT_EQ(delivery.jobsEnded, 0);
        EXPECT_EQ(delivery.application.empty(), job || c.reads >= 5);
        if (!job) {
          EXPECT_EQ(test::ranOutIn([&] { EXPECT_FALSE(conversation.await(asked, 5)); }), 0.0);
        }
      } else if (job) {
        EXPECT_EQ(delivery.jobsEnded, 1);
      } else {
        EXPECT_TRUE(delivery.application.empty());
        EXPECT_TRUE(conversation.await(asked, 5));
      }
      EXPECT_FALSE(conversation.held());
    }
  }
}

// The port has taken in reads 1 to 3, its parser held; the hub's list in read
// 1 drops the device, and (`relistedAt`) a list in read 2 names it again. A
// request whose first byte went out after `reads` reads is judged once the
// port has handed those reads on, not before (a list naming the device again
// may be among them): with the device still gone it went nowhere and ends,
// though no list comes after. Its write returning after the port handed them
// on, it ends at once.
struct HandedOnCase {
  const char* name;
  uint64_t reads;
  uint64_t relistedAt;  // 0: never listed again
  bool writtenAfterHandedOn;
  bool ends;
};
constexpr HandedOnCase kHandedOnCases[] = {
    {"out right after the drop was read", 1, 0, false, true},
    {"out after a later read", 2, 0, false, true},
    {"out after the relisting was read", 2, 2, false, false},
    {"out once every read was handed on", 3, 0, true, true},
};

TEST_F(ConversationLoss, WhatWentOutWhileGoneEndsOnceTheReadsBeforeItAreHandedOn) {
  for (const auto& c : kHandedOnCases) {
    SCOPED_TRACE(c.name);
    const auto port = std::make_shared<DevCommunicator>();
    std::promise<void> parser;
    port->parserDispatchQueue().async([held = parser.get_future().share()] { held.wait(); });
    for (int read = 1; read <= 3; ++read) port->dataEnqueue(Bytes{0x01});
    const auto conversation = std::make_shared<Conversation>();
    const auto asked = conversation->expectAnswer(Conversation::identification());
    if (!c.writtenAfterHandedOn) conversation->written(asked, WrittenAt{1, c.reads});
    conversation->deviceGone(1, port);
    if (c.relistedAt != 0) conversation->linkBack(c.relistedAt);
    EXPECT_FALSE(conversation->forgotten(asked));
    parser.set_value();
    ASSERT_TRUE(port->waitForReceivedData(60));
    if (c.writtenAfterHandedOn) conversation->written(asked, WrittenAt{1, c.reads});
    EXPECT_EQ(conversation->forgotten(asked), c.ends);
    EXPECT_EQ(conversation->held(), !c.ends);
    if (c.ends) {
      EXPECT_EQ(test::ranOutIn([&] { EXPECT_FALSE(conversation->await(asked, 5)); }), 0.0);
    } else {
      EXPECT_TRUE(conversation->receive(Bytes{0x5F, 'A', 'B', 0x00}, true).application.empty());
      EXPECT_TRUE(conversation->await(asked, 5));
    }
  }
}

// A list whose read is not known ends every entry, as before the reads were numbered.
TEST_F(ConversationLoss, AnUnknownReadEndsEveryEntry) {
  Conversation conversation;
  const auto out = conversation.expectAnswer(Conversation::identification());
  conversation.written(out, WrittenAt{1, 9});
  const auto notOut = conversation.expectJob(60);
  conversation.deviceGone(0);
  conversation.written(notOut, WrittenAt{1, 9});
  EXPECT_TRUE(conversation.forgotten(out));
  EXPECT_TRUE(conversation.forgotten(notOut));
}

}  // namespace
}  // namespace tarn::write_across_loss_test
