// Controllers sharing one direct link (command mode 1, no hub ids): the
// port stays open while any of them is open and goes with the last close.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "FakePortFixture.h"
#include "ScriptedPrinter.h"
#include "TarnControllerPrinter.h"
#include "TarnControllerVDS.h"
#include "TarnPeripheralControllers.h"

namespace tarn {
namespace {

class SharedLinkClose : public test::ScriptedLoopback {
 protected:
  void open(TarnControllerDevices& controller) {
    ASSERT_EQ(controller.selectInterface(TARN_INTERFACE_WIRED_LAN, device_->address()), TARN_SUCCESS);
    ASSERT_EQ(controller.selectCommandMode(1), TARN_SUCCESS);
    ASSERT_EQ(controller.setTimeout(10), TARN_SUCCESS);
    const test::RealTime real(*speed_);
    ASSERT_EQ(controller.openService(), TARN_SUCCESS);
  }
};

// Two controllers on the scripted printer's direct link; the first to close
// leaves the other reading and writing, whichever of them owns the link.
TEST_F(SharedLinkClose, TheOtherKeepsThePortUntilItClosesToo) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<TarnControllerDevices>()> first;   // closes first
    std::function<std::unique_ptr<TarnControllerDevices>()> second;  // stays
  };
  const auto display = [] { return std::make_unique<TarnControllerVDS>(); };
  const auto scanner = [] { return std::make_unique<TarnControllerScanner>(); };
  const auto printer = [] { return std::make_unique<TarnControllerPrinter>(); };
  const std::vector<Case> cases = {
      {"display closes, scanner stays", display, scanner},
      {"scanner closes, display stays", scanner, display},
      {"receipt printer closes, scanner stays", printer, scanner},
      {"scanner closes, receipt printer stays", scanner, printer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    device_ = std::make_unique<test::ScriptedPrinter>(test::ScriptedPrinter::Kind::receipt);
    auto first = c.first();
    auto second = c.second();
    open(*first);
    open(*second);
    ASSERT_FALSE(HasFatalFailure());
    const auto port = second->devCommPort();
    ASSERT_TRUE(port && port == first->devCommPort());

    EXPECT_EQ(first->closeService(0), TARN_SUCCESS);
    EXPECT_TRUE(port->isOpen());
    EXPECT_TRUE(second->isOpen());
    test::DataEvents data;
    device_->push("Z");
    EXPECT_TRUE(test::eventually([&] { return delivered(data) == "Z"; })) << delivered(data);
    const size_t written = device_->received().size();
    EXPECT_EQ(second->directIO({'O', 'K'}), TARN_SUCCESS);
    // Behind what the closes and opens still had on the way.
    EXPECT_TRUE(test::eventually([&] {
      const auto all = device_->received();
      const std::string ok = "OK";
      return std::search(all.begin() + static_cast<std::ptrdiff_t>(written), all.end(), ok.begin(), ok.end()) !=
             all.end();
    })) << test::hexText(device_->received());

    EXPECT_EQ(second->closeService(0), TARN_SUCCESS);
    EXPECT_FALSE(port->isOpen());
  }
}

class OpenMeetingTheLastClose : public test::FakePortTest {};

// An open that finds the last close of its port under way waits for it and
// opens the port anew; one whose own time-out runs out first fails, never
// ending on a port the close then ends.
TEST_F(OpenMeetingTheLastClose, TheOpenOpensAnewOrFailsWhenItsTimeRunsOut) {
  answer({0x1D, 0x49, 0x04}, std::vector<uint8_t>{0x00});  // no forwarding printer
  for (const int64_t timeout : {0, 3}) {
    SCOPED_TRACE("open time-out " + std::to_string(timeout));
    TarnControllerScanner first;
    TarnControllerScanner second;
    for (TarnControllerScanner* s : {&first, &second}) {
      ASSERT_EQ(s->selectInterface(TARN_INTERFACE_WIRED_LAN, address_), TARN_SUCCESS);
      ASSERT_EQ(s->selectCommandMode(1), TARN_SUCCESS);
    }
    ASSERT_EQ(first.openService(), TARN_SUCCESS);
    const auto link = port();
    ASSERT_TRUE(link);
    // Inside the close, once it took the port as its last user's.
    std::future<int64_t> opened;
    link->beforeNextClose([&] {
      opened = std::async(std::launch::async, [&] { return second.openService(-1, timeout); });
      if (timeout == 0) opened.wait();
    });
    EXPECT_EQ(first.closeService(0), TARN_SUCCESS);
    ASSERT_TRUE(opened.valid());
    if (timeout == 0) {
      EXPECT_EQ(opened.get(), TARN_FAIL);
      EXPECT_FALSE(second.isOpen());
      EXPECT_FALSE(link->isOpen());
    } else {
      EXPECT_EQ(opened.get(), TARN_SUCCESS);
      EXPECT_TRUE(second.isOpen());
      ASSERT_TRUE(second.devCommPort());
      EXPECT_TRUE(second.devCommPort()->isOpen());
      EXPECT_EQ(second.directIO({'O', 'K'}), TARN_SUCCESS);
    }
    EXPECT_EQ(second.closeService(0), TARN_SUCCESS);
    EXPECT_FALSE(second.devCommPort() && second.devCommPort()->isOpen());
  }
}

}  // namespace
}  // namespace tarn
