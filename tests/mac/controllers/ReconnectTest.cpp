// The port connects again by itself and the application asks at once: the
// port is open before the controller has heard of the new connection, and
// what the application asks in that gap is answered on the new link.

#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ControllerTestSupport.h"
#include "DevCommunicator.h"
#include "NotificationCenter.h"
#include "ScriptedPrinter.h"
#include "TarnControllerVDS.h"
#include "mac/comm/PortTestSupport.h"
#include "tarn/emulator/Emulator.h"

namespace tarn::reconnect_test {
namespace {

using Request = test::ScriptedPrinter::Request;

// Counts the port's "openCompletedNotification"s and, while armed, holds
// them back from the observers registered after it (the controllers, when
// it comes first).
class OpenGate {
 public:
  OpenGate() {
    auto& center = platform::NotificationCenter::defaultCenter();
    registration_ = platform::ObserverRegistration(
        center, center.addObserver(openCompletedNotification, [this](const platform::Notification&) {
          std::unique_lock lock(mutex_);
          ++seen_;
          held_ = armed_;
          cv_.notify_all();
          cv_.wait(lock, [&] { return !armed_; });
          held_ = false;
        }));
  }
  ~OpenGate() { open(); }
  // Until `count` notices have come (held or not).
  bool seen(int count) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return seen_ >= count; });
  }
  void arm() {
    std::lock_guard lock(mutex_);
    armed_ = true;
  }
  bool holding() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return held_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    armed_ = false;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int seen_ = 0;
  bool armed_ = false;
  bool held_ = false;
  platform::ObserverRegistration registration_;
};

class Reconnect : public test::ScriptedLoopback {};

// The request goes out on the new link before the controller handles the
// new connection; the printer answers it only after that: the request gets
// its answer, and nothing of it is a "DataEvent".
TEST_F(Reconnect, FirstRequestOnTheNewLinkIsAnswered) {
  struct Case {
    const char* name;
    bool label;
    std::string model;
    size_t openStatusBackOn;  // the open's, then its own notice's handling's
  };
  for (const Case& c : {Case{"receipt", false, "KAVELOR_R200", 2}, Case{"label", true, "KAVELOR_LE202", 0}}) {
    SCOPED_TRACE(c.name);
    OpenGate gate;  // before the controller observes the port
    if (c.label)
      openLabel();
    else
      openReceipt();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(gate.seen(1));                        // the open's own notice, before the next observer
    test::Events handled(openCompletedNotification);  // after the controller's own handling
    test::DataEvents data;
    const test::RealTime real(*speed_);
    ASSERT_TRUE(test::eventually([&] { return device_->count(Request::statusBackOn) >= c.openStatusBackOn; }));
    const size_t asked = device_->count(Request::model);
    const size_t statusBackOn = device_->count(Request::statusBackOn);
    device_->holdAnswer(Request::model, 1, test::ScriptedPrinter::kUntilReleased);
    gate.arm();
    device_->dropLink();
    ASSERT_TRUE(gate.holding());

    std::string name;
    int64_t result = -1;
    std::thread ask([&] {
      const auto keep = [&](const std::string& n) { name = n; };
      result = c.label ? label_->getModelName(keep, 30) : receipt_->getModelName(keep, 30);
    });
    const bool written = test::eventually([&] { return device_->count(Request::model) > asked; });
    gate.open();
    // The controller has handled the new connection (the receipt printer
    // switches its status back on, and waits for it, before it is done).
    const bool reopened =
        test::eventually([&] { return handled.count() >= 1 || device_->count(Request::statusBackOn) > statusBackOn; },
                         std::chrono::seconds(30));
    device_->release();
    ask.join();
    ASSERT_TRUE(written);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(result, TARN_SUCCESS);
    EXPECT_EQ(name, c.model);
    ASSERT_TRUE(sync(*device_, data));
    EXPECT_EQ(delivered(data), kSyncMark);
    closeAll();
  }
}

// The same for the customer display behind the hub: the notice of the new
// connection comes while the display's reader waits for an answer of the new
// link.
TEST(ReconnectDisplay, RequestWaitingWhenTheNewLinkIsToldIsAnswered) {
  constexpr uint8_t kDisplayId = 110;
  const std::vector<uint8_t> modelRequest = {0x1D, 0x49, 0x43};
  emu::Options options;
  options.attached = {kDisplayId};
  options.customerDisplay = false;
  emu::Emulator emulator(options);
  emulator.start();
  TarnControllerVDS display;
  ASSERT_EQ(display.selectInterface(TARN_INTERFACE_WIRED_LAN, emulator.address()), TARN_SUCCESS);
  ASSERT_EQ(display.setTimeout(10), TARN_SUCCESS);
  emulator.answerQuery(kDisplayId, modelRequest, "OPEN");
  ASSERT_EQ(display.openService(), TARN_SUCCESS);
  // The open's own request answered and read: nothing is owed after it.
  ASSERT_EQ(display.getModelName(nullptr, 3), TARN_SUCCESS);
  test::DataEvents data;
  // The application's own request, read by the display's reader.
  auto ask = std::async(std::launch::async, [&] {
    std::string told;
    const int64_t result = display.getGSIResultString(30, [&](const std::string& text) { told = text; });
    return std::make_pair(result, told);
  });
  const auto port = display.devCommPort();
  ASSERT_TRUE(test::eventually([&] { return port->isInternalCommunication(kDisplayId); }));
  platform::NotificationCenter::defaultCenter().post(openCompletedNotification, std::any(),
                                                     platform::UserInfo{{port->notificationKey(), true}});
  emulator.pushData(kDisplayId, test::hex("5F 414243 00"));
  EXPECT_EQ(ask.get(), std::make_pair(TARN_SUCCESS, std::string("ABC")));
  emulator.pushData(kDisplayId, test::hex("30"));
  ASSERT_TRUE(test::eventually([&] { return !data.events().empty(); }));
  EXPECT_EQ(test::hexText(data.events().front().bytes), "30");
  display.closeService(1);
}

}  // namespace
}  // namespace tarn::reconnect_test
