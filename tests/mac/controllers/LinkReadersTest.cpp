// Several controllers reading one link's own stream (a forwarding printer's
// bytes): an answer one of them asks for is no other's data, and the
// device's own bytes reach each application that reads them, once, in order.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "PrinterLoopback.h"
#include "TarnControllerConfig.h"
#include "TarnPeripheralControllers.h"

namespace tarn {
namespace {

using test::hex;
using test::hexText;

// The bytes of `events` for device `id`, in the order posted.
std::vector<uint8_t> bytesOf(test::DataEvents& events, int64_t id) {
  std::vector<uint8_t> all;
  for (const auto& e : events.events())
    if (e.deviceId == id) all.insert(all.end(), e.bytes.begin(), e.bytes.end());
  return all;
}

class LinkReaders : public test::PrinterLoopback {
 protected:
  int64_t openAtRealTime(TarnControllerDevices& c, int64_t mode) {
    EXPECT_EQ(c.selectInterface(TARN_INTERFACE_WIRED_LAN, emu_->address()), TARN_SUCCESS);
    EXPECT_EQ(c.selectCommandMode(mode), TARN_SUCCESS);
    EXPECT_EQ(c.setTimeout(10), TARN_SUCCESS);
    const test::RealTime real(*speed_);
    return c.openService();
  }
  // Waits until the device's own bytes `tail` reached device `id`'s
  // application (everything the device sent before them was handed on).
  bool reached(test::DataEvents& events, int64_t id, const std::vector<uint8_t>& tail) {
    return test::eventually([&] {
      const auto all = bytesOf(events, id);
      return all.size() >= tail.size() && std::equal(tail.rbegin(), tail.rend(), all.rbegin());
    });
  }
};

// The configuration controller opens and closes on the link of a receipt
// printer that forwards to its peripherals: its probe's answer and its
// close's model answer are its own, not the printer's data.
TEST_F(LinkReaders, AConfigurationControllersAnswersAreNoPrintersData) {
  startForwarding({40});
  ASSERT_EQ(open(), TARN_SUCCESS);
  settleOpen(false);
  const int64_t printerId = printer_->getDeviceId();
  test::DataEvents events;
  TarnControllerConfig config;
  ASSERT_EQ(openAtRealTime(config, 0), TARN_SUCCESS);
  EXPECT_TRUE(config.enableUsbPeripheralControlWithoutYhive());
  {
    const test::RealTime real(*speed_);
    EXPECT_EQ(config.closeService(5), TARN_SUCCESS);
  }
  // The printer's own bytes still reach its application, once.
  emu_->pushRaw(hex("414243"));
  ASSERT_TRUE(reached(events, printerId, hex("414243")));
  EXPECT_EQ(hexText(bytesOf(events, printerId)), "414243");
  EXPECT_EQ(events.count(), 1u);
  EXPECT_TRUE(printer_->isOpen());
}

// A scanner reading the forwarding printer's own stream (opened without an
// id) gets every byte the printer sends while a configuration controller
// opens on the same link, in order; the open's probe answer is no byte of it.
TEST_F(LinkReaders, APeripheralLosesNoByteWhileAConfigurationOpenRuns) {
  startForwarding({40});
  TarnControllerScanner scanner;
  ASSERT_EQ(openAtRealTime(scanner, 1), TARN_SUCCESS);
  ASSERT_EQ(scanner.getDeviceId(), -1);
  ASSERT_TRUE(scanner.enableUsbPeripheralControlWithoutYhive());
  // Opened before: the open knows the port from the start.
  TarnControllerConfig config;
  ASSERT_EQ(openAtRealTime(config, 0), TARN_SUCCESS);
  config.closeService(0);
  test::DataEvents events;

  // The printer sends a letter after each of the open's writes it reads, and
  // keeps on sending while the open runs.
  std::atomic<bool> opened{false};
  std::vector<uint8_t> sent;
  std::thread device([&] {
    uint8_t letter = 'A';
    while (!opened) {
      const size_t before = emu_->received().size();
      emu_->pushRaw({letter});
      sent.push_back(letter);
      letter = letter == 'Z' ? 'A' : static_cast<uint8_t>(letter + 1);
      emu_->waitFor([&] { return opened || emu_->received().size() > before; }, std::chrono::milliseconds(20));
    }
  });
  const int64_t result = openAtRealTime(config, 0);
  opened = true;
  device.join();
  ASSERT_EQ(result, TARN_SUCCESS);
  emu_->pushRaw(hex("0D"));
  sent.push_back(0x0D);
  ASSERT_TRUE(reached(events, -1, hex("0D")));
  EXPECT_EQ(hexText(bytesOf(events, -1)), hexText(sent));
  config.closeService(0);
  scanner.closeService(0);
}

}  // namespace
}  // namespace tarn
