#pragma once
// The receipt printer controller's end-to-end fixture: a real network port on
// loopback against the emulated receipt printer, bare or behind the hub.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "ControllerTestSupport.h"
#include "QuietLoopback.h"
#include "TarnControllerPrinter.h"
#include "tarn/emulator/Emulator.h"

namespace tarn::test {

// Counts one notification by name, keeping the last int64_t value it carried.
class Events {
 public:
  explicit Events(const char* name) {
    auto& center = platform::NotificationCenter::defaultCenter();
    registration_ = platform::ObserverRegistration(center, center.addObserver(name, [this](const platform::Notification& n) {
      if (!n.userInfo.empty()) {
        if (const auto* v = std::any_cast<int64_t>(&n.userInfo.begin()->second)) last_ = *v;
      }
      ++count_;
    }));
  }
  int count() const { return count_; }
  int64_t last() const { return last_; }

 private:
  std::atomic<int> count_{0};
  std::atomic<int64_t> last_{-1};
  platform::ObserverRegistration registration_;
};

// Exposes page mode, which the printing operations switch.
class PagePrinter : public TarnControllerPrinter {
 public:
  ~PagePrinter() override { stopObserving(); }
  void page(bool on) {
    setPageMode(on ? 1 : 0);
    setTransactionMode(on ? 1 : 0);
  }
};

struct Route {
  const char* name;
  bool hub;
};

class PrinterLoopback : public ::testing::TestWithParam<Route> {
 protected:
  test::QuietLoopback quiet_;
  void TearDown() override {
    printer_.reset();
    emu_.reset();
  }
  void start(const std::string& model = "KAVELOR_RP82", bool hub = false) {
    emu::Options o;
    o.receiptPrinter = true;
    o.receiptModel = model;
    if (hub) {
      o.attached = {10};
    } else {
      o.hubMode = false;
    }
    emu_ = std::make_unique<emu::Emulator>(o);
    emu_->start();
    if (!printer_) printer_ = std::make_unique<PagePrinter>();
    ASSERT_EQ(printer_->selectInterface(TARN_INTERFACE_WIRED_LAN, emu_->address()), TARN_SUCCESS);
    ASSERT_EQ(printer_->selectCommandMode(hub ? 0 : 1), TARN_SUCCESS);
    ASSERT_EQ(printer_->setTimeout(10), TARN_SUCCESS);
  }
  void startRoute(const std::string& model = "KAVELOR_RP82") { start(model, GetParam().hub); }
  int64_t open() { return printer_->openService(); }
  bool internal() {
    const auto port = printer_->devCommPort();
    return port && port->isInternalCommunication();
  }
  size_t commandCount(const std::string& name) {
    const auto all = emu_->receiptCommands();
    return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const auto& c) { return c.name == name; }));
  }

  platform::ScopedClock clock_{std::make_shared<test::ScaledClock>(5)};
  std::unique_ptr<emu::Emulator> emu_;
  std::unique_ptr<PagePrinter> printer_;

};

}  // namespace tarn::test
