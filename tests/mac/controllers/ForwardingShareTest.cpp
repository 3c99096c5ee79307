// Controllers sharing a forwarding printer's link (all of them opened without
// a hub id, -1): the port stays open while any of them is open, and an open
// that meets the last close either keeps the port or opens it anew.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "PrinterLoopback.h"
#include "TarnControllerVDS.h"
#include "TarnPeripheralControllers.h"

namespace tarn {
namespace {

using test::hex;
using test::hexText;

class ForwardingShare : public test::PrinterLoopback {
 protected:
  int64_t openPeripheral(TarnControllerDevices& c, int64_t mode = 1) {
    EXPECT_EQ(c.selectInterface(TARN_INTERFACE_WIRED_LAN, emu_->address()), TARN_SUCCESS);
    EXPECT_EQ(c.selectCommandMode(mode), TARN_SUCCESS);
    EXPECT_EQ(c.setTimeout(10), TARN_SUCCESS);
    const test::RealTime real(*speed_);
    return c.openService();
  }
  // The device's bytes reach an application that reads the link.
  bool reads(const std::vector<uint8_t>& bytes) {
    test::DataEvents events;
    emu_->pushRaw(bytes);
    return test::eventually([&] {
      std::vector<uint8_t> all;
      for (const auto& e : events.events()) all.insert(all.end(), e.bytes.begin(), e.bytes.end());
      return std::search(all.begin(), all.end(), bytes.begin(), bytes.end()) != all.end();
    });
  }
  // `bytes` reached the printer's link after `from` bytes of it.
  bool sent(size_t from, const std::vector<uint8_t>& bytes) {
    return emu_->waitFor([&] {
      const auto all = emu_->receivedBytes();
      return all.size() > from && std::search(all.begin() + static_cast<std::ptrdiff_t>(from), all.end(), bytes.begin(),
                                              bytes.end()) != all.end();
    });
  }
};

// The printer and a peripheral behind it share id -1; whichever closes first
// leaves the other reading and asking, and the last close closes the port.
TEST_F(ForwardingShare, TheOtherKeepsThePortUntilItClosesToo) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<TarnControllerDevices>()> peripheral;
    bool printerFirst;
  };
  const auto scanner = [] { return std::make_unique<TarnControllerScanner>(); };
  const auto display = [] { return std::make_unique<TarnControllerVDS>(); };
  const std::vector<Case> cases = {
      {"scanner closes, printer stays", scanner, false},
      {"printer closes, scanner stays", scanner, true},
      {"display closes, printer stays", display, false},
      {"printer closes, display stays", display, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startForwarding({40});
    ASSERT_EQ(open(), TARN_SUCCESS);
    settleOpen(false);
    auto peripheral = c.peripheral();
    ASSERT_EQ(openPeripheral(*peripheral), TARN_SUCCESS);
    ASSERT_EQ(peripheral->getDeviceId(), -1);
    ASSERT_EQ(printer_->getDeviceId(), -1);
    const auto port = printer_->devCommPort();
    ASSERT_TRUE(port && port == peripheral->devCommPort());

    TarnControllerDevices& stays = c.printerFirst ? *peripheral : static_cast<TarnControllerDevices&>(*printer_);
    TarnControllerDevices& closes = c.printerFirst ? static_cast<TarnControllerDevices&>(*printer_) : *peripheral;
    EXPECT_EQ(closes.closeService(0), TARN_SUCCESS);
    EXPECT_TRUE(port->isOpen());
    EXPECT_TRUE(reads(hex("5A0D")));
    if (c.printerFirst) {
      const size_t from = emu_->receivedBytes().size();
      EXPECT_EQ(stays.directIO({'O', 'K'}), TARN_SUCCESS);
      EXPECT_TRUE(sent(from, {'O', 'K'})) << hexText(emu_->receivedBytes());
    } else {
      std::string name;
      const test::RealTime real(*speed_);
      EXPECT_EQ(printer_->getModelName([&](const std::string& n) { name = n; }, 5), TARN_SUCCESS);
      EXPECT_FALSE(name.empty());
    }

    EXPECT_EQ(stays.closeService(0), TARN_SUCCESS);
    EXPECT_FALSE(port->isOpen());
    peripheral.reset();
    printer_.reset();
    emu_.reset();
  }
}

// A scanner whose open runs `meanwhile` once it has found the shared port
// open, before it registers and joins the link's readers.
class InterleavedScanner : public TarnControllerPeripheral {
 public:
  InterleavedScanner() : TarnControllerPeripheral(TarnOutputFraming::PositiveIdsResettingInternal) {}
  ~InterleavedScanner() override { stopObserving(); }
  std::string className() const override { return "TarnControllerScanner"; }
  DeviceIdRange deviceIdRange() const override { return {{40, 49}}; }
  std::function<void()> meanwhile;
  bool writePnPEnableCommand() override {
    if (const auto run = std::exchange(meanwhile, nullptr)) run();
    return TarnControllerPeripheral::writePnPEnableCommand();
  }
};

// The printer's close, the last of the port's users but for an open under
// way, runs inside that open: the open ends with a port that stays open, and
// its close is the one that closes the port. Behind a forwarding printer the
// two share id -1; behind the hub the printer's id 10 is the only one
// registered when it closes.
TEST_F(ForwardingShare, AnOpenMeetingTheLastCloseKeepsThePort) {
  for (const bool hub : {false, true}) {
    SCOPED_TRACE(hub ? "behind the hub" : "behind a forwarding printer");
    if (hub) {
      emu::Options o;
      o.receiptPrinter = true;
      o.attached = {10, 40};
      emu_ = std::make_unique<emu::Emulator>(o);
      emu_->start();
      printer_ = std::make_unique<test::PagePrinter>();
      ASSERT_EQ(printer_->selectInterface(TARN_INTERFACE_WIRED_LAN, emu_->address()), TARN_SUCCESS);
      ASSERT_EQ(printer_->selectCommandMode(0), TARN_SUCCESS);
      ASSERT_EQ(printer_->setTimeout(10), TARN_SUCCESS);
    } else {
      startForwarding({40});
    }
    ASSERT_EQ(open(), TARN_SUCCESS);
    settleOpen(hub);
    const auto port = printer_->devCommPort();
    InterleavedScanner scanner;
    bool closed = false;
    scanner.meanwhile = [&] {
      EXPECT_TRUE(port->isOpen());
      closed = printer_->closeService(0) == TARN_SUCCESS;
    };
    ASSERT_EQ(openPeripheral(scanner, hub ? 0 : 1), TARN_SUCCESS);
    ASSERT_TRUE(closed);
    ASSERT_EQ(scanner.devCommPort(), port);
    EXPECT_TRUE(port->isOpen());
    if (hub) {
      EXPECT_EQ(scanner.getDeviceId(), 40);
      test::DataEvents events;
      emu_->pushData(40, hex("5A0D"));
      EXPECT_TRUE(test::eventually([&] { return events.count() == 1; }));
    } else {
      EXPECT_TRUE(reads(hex("5A0D")));
    }
    const size_t from = emu_->receivedBytes().size();
    EXPECT_EQ(scanner.directIO({'O', 'K'}), TARN_SUCCESS);
    EXPECT_TRUE(sent(from, {'O', 'K'})) << hexText(emu_->receivedBytes());
    EXPECT_EQ(scanner.closeService(0), TARN_SUCCESS);
    EXPECT_FALSE(port->isOpen());
    printer_.reset();
    emu_.reset();
  }
}

}  // namespace
}  // namespace tarn
