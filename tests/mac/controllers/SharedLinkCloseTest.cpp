// Controllers sharing one direct link (command mode 1, no hub ids): the
// port stays open while any of them is open and goes with the last close.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace tarn
