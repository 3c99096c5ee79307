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

// Counts the port's open-completed notifications once this controller has
// handled them. The handling writes on the port's own thread, so its bytes
// can reach the device after the open has returned; tests wait for it.
template <class Printer>
class ReopenCounting : public Printer {
 public:
  ~ReopenCounting() override { this->stopObserving(); }
  int reopens() const { return reopens_; }
  void receiveCommPortNotification(const platform::Notification& n) override {
    Printer::receiveCommPortNotification(n);
    if (n.name == openCompletedNotification && this->isNotificationKeyMatched(n)) ++reopens_;
  }

 private:
  std::atomic<int> reopens_{0};
};

// Exposes page mode, which the printing operations switch.
class PagePrinter : public ReopenCounting<TarnControllerPrinter> {
 public:
  // The most derived class stops the port's calls first, before any base
  // destructor changes which overrides a call would reach.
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
inline constexpr Route kPrinterRoutes[] = {{"bare", false}, {"hub_id_10", true}};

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
  // A receipt printer that forwards to the USB peripherals `attached`.
  void startForwarding(const std::vector<uint8_t>& attached) {
    emu::Options o;
    o.forwardingPrinter = true;
    o.receiptPrinter = true;
    o.attached = attached;
    emu_ = std::make_unique<emu::Emulator>(o);
    emu_->start();
    printer_ = std::make_unique<PagePrinter>();
    ASSERT_EQ(printer_->selectInterface(TARN_INTERFACE_WIRED_LAN, emu_->address()), TARN_SUCCESS);
    ASSERT_EQ(printer_->selectCommandMode(1), TARN_SUCCESS);
    ASSERT_EQ(printer_->setTimeout(10), TARN_SUCCESS);
  }
  // The printer's answers must come within the open's short waits: at real
  // time, however busy the machine.
  int64_t open() {
    const RealTime real(*speed_);
    return printer_->openService();
  }
  bool internal() {
    const auto port = printer_->devCommPort();
    return port && port->isInternalCommunication();
  }
  // Waits until all the open wrote, on any thread, has come, then forgets it:
  // a character-set selection written after the open-completed handling is
  // done comes last, since the link keeps the order.
  template <class Printer>
  void settleOpen(ReopenCounting<Printer>& printer, bool hub) {
    ASSERT_TRUE(emu_->waitFor([&] { return printer.reopens() >= 1; }));
    ASSERT_EQ(printer.setInternationalCharacterset(0), TARN_SUCCESS);
    static const std::vector<uint8_t> kEnd = {0x1B, 0x52, 0x00};
    ASSERT_TRUE(emu_->waitFor([&] {
      const auto all = emu_->receiptCommands();
      if (all.empty() || all.back().bytes != kEnd) return false;
      // Behind the hub the page finish follows the bytes.
      const auto frames = emu_->hubCommands();
      return !hub || (!frames.empty() && frames.back().opcode == 0x71);
    }));
    emu_->clearRecords();
  }
  void settleOpen(bool hub) { settleOpen(*printer_, hub); }
  // Ends a job whose end-of-job answer the test sends itself: the printer
  // answers nothing to its request.
  void endJobUnanswered() {
    const size_t requests = endOfJobRequests();
    emu_->setSilent(true);
    ASSERT_EQ(printer_->setTransaction(0), TARN_SUCCESS);
    ASSERT_TRUE(emu_->waitFor([&] { return endOfJobRequests() == requests + 1; }));
    emu_->setSilent(false);
  }
  size_t commandCount(const std::string& name) {
    const auto all = emu_->receiptCommands();
    return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const auto& c) { return c.name == name; }));
  }
  // GS I 'B' only: other GS I requests (a reader's follow-up) may still be on
  // their way when a test counts.
  size_t endOfJobRequests() {
    const auto all = emu_->receiptCommands();
    return static_cast<size_t>(std::count_if(all.begin(), all.end(), [](const auto& c) {
      return c.name == "GS I" && !c.bytes.empty() && c.bytes.back() == 'B';
    }));
  }

  std::shared_ptr<test::ScaledClock> speed_ = std::make_shared<test::ScaledClock>(5);
  platform::ScopedClock clock_{speed_};
  std::unique_ptr<emu::Emulator> emu_;
  std::unique_ptr<PagePrinter> printer_;
};

}  // namespace tarn::test
