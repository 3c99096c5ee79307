// A request made where the port hands its reads on: on a direct link the
// port does not parse, that is the port's reader while it posts a read's
// notice, and the "DataEvent" of that read runs there.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "mac/comm/PortTestSupport.h"
#include "ScriptedPrinter.h"
#include "TarnControllerLabelPrinter.h"
#include "TarnControllerVDS.h"

namespace tarn {
namespace {

class PortThread : public test::ScriptedLoopback {};

// A customer display and a label printer, each alone on a direct link the
// port does not parse. A request made inside the "DataEvent" of a read fails
// at once and writes nothing: the answer would have to come through the
// reader the request holds. The reader then reads on.
TEST_F(PortThread, ARequestInsideAnUnparsedReadsDataEventFailsAtOnce) {
  // A wait that runs out counts its time-out on the clock (`ranOutIn`).
  constexpr int64_t kLongTimeout = 30;
  std::unique_ptr<TarnControllerVDS> display;
  struct Case {
    const char* name;
    std::function<TarnControllerDevices*()> open;
    std::function<int64_t()> ask;
  };
  const std::vector<Case> cases = {
      {"customer display's model",
       [&]() -> TarnControllerDevices* {
         device_ = std::make_unique<test::ScriptedPrinter>(test::ScriptedPrinter::Kind::receipt);
         display = std::make_unique<TarnControllerVDS>();
         EXPECT_EQ(display->selectInterface(TARN_INTERFACE_WIRED_LAN, device_->address()), TARN_SUCCESS);
         EXPECT_EQ(display->selectCommandMode(1), TARN_SUCCESS);
         const test::RealTime real(*speed_);
         EXPECT_EQ(display->openService(), TARN_SUCCESS);
         // Its open asks for the model without waiting: asked once, nothing is owed.
         EXPECT_EQ(display->getModelName(nullptr, 5), TARN_SUCCESS);
         return display.get();
       },
       [&] { return display->getModelName(nullptr, kLongTimeout); }},
      {"label printer's model",
       [&]() -> TarnControllerDevices* {
         openLabel();
         return label_.get();
       },
       [&] { return label_->getModelName(nullptr, kLongTimeout); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TarnControllerDevices* controller = c.open();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(controller->isOpen());
    ASSERT_EQ(controller->devCommPort()->getDataParserType(), DEV_PARSER_NONE);
    std::atomic<bool> asked{false};
    std::atomic<bool> done{false};
    std::atomic<int64_t> result{-1};
    std::atomic<double> ranOut{-1};
    test::DataEvents data([&](const platform::Notification&) {
      if (asked.exchange(true)) return;
      ranOut = test::ranOutIn([&] { result = c.ask(); });
      done = true;
    });
    const size_t written = device_->received().size();
    device_->push("A");
    ASSERT_TRUE(test::eventually([&] { return done.load(); }, std::chrono::seconds(60)));
    EXPECT_EQ(result, TARN_FAIL);
    EXPECT_EQ(ranOut, 0.0);
    EXPECT_EQ(device_->received().size(), written);
    device_->push("B");
    EXPECT_TRUE(test::eventually([&] { return delivered(data) == "AB"; })) << delivered(data);
    controller->closeService(0);
  }
}

// A read taken in while another controller's open parsed the direct link
// (its probe) reaches the display's "DataEvent" on the parser queue after
// that open switched parsing off again. A request made there is answered:
// its answer comes unparsed, and its notice waited for the event that
// asked. The clock stands still, so no bound ends that wait.
TEST_F(PortThread, ARequestInAParsedReadsDataEventAfterTheSwitchIsAnswered) {
  device_ = std::make_unique<test::ScriptedPrinter>(test::ScriptedPrinter::Kind::receipt);
  TarnControllerVDS display;
  ASSERT_EQ(display.selectInterface(TARN_INTERFACE_WIRED_LAN, device_->address()), TARN_SUCCESS);
  ASSERT_EQ(display.selectCommandMode(1), TARN_SUCCESS);
  {
    const test::RealTime real(*speed_);
    ASSERT_EQ(display.openService(), TARN_SUCCESS);
    ASSERT_EQ(display.getModelName(nullptr, 5), TARN_SUCCESS);
  }
  const std::string model = display.modelName();
  ASSERT_FALSE(model.empty());
  const auto port = display.devCommPort();
  ASSERT_EQ(port->getDataParserType(), DEV_PARSER_NONE);

  std::mutex mutex;
  std::condition_variable changed;
  bool inEvent = false;
  bool switched = false;
  std::atomic<bool> done{false};
  std::atomic<int64_t> result{-1};
  test::DataEvents data([&](const platform::Notification&) {
    {
      std::unique_lock lock(mutex);
      if (inEvent) return;
      inEvent = true;
      changed.notify_all();
      changed.wait(lock, [&] { return switched; });
    }
    result = display.getModelName(nullptr, 30);
    done = true;
  });
  port->setDataParser(DEV_PARSER_ASB);  // as a receipt printer's open does for its probe
  device_->push("A");
  ASSERT_TRUE(test::eventually([&] {
    std::lock_guard lock(mutex);
    return inEvent;
  }));
  port->setDataParser(DEV_PARSER_NONE);

  auto clock = std::make_shared<test::StillClock>();
  {
    const platform::ScopedClock still(clock);
    {
      std::lock_guard lock(mutex);
      switched = true;
      changed.notify_all();
    }
    EXPECT_TRUE(test::eventually([&] { return done.load(); }, std::chrono::seconds(30)));
    EXPECT_EQ(result, TARN_SUCCESS);
    // What still waits ends now, on a failure too.
    clock->run();
    ASSERT_TRUE(test::eventually([&] { return done.load(); }, std::chrono::seconds(60)));
  }
  EXPECT_EQ(display.modelName(), model);
  EXPECT_EQ(delivered(data), "A");
  display.closeService(0);
}

}  // namespace
}  // namespace tarn
