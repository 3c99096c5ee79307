// Several controller libraries of one process on one hub link at the same
// moment: their hub queries share id 0 of the port library's link.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <string>
#include <thread>

#include "AttachedHub.h"
#include "ControllerLibrary.h"
#include "tarn/emulator/Emulator.h"

namespace {

using tarn::emu::Emulator;

// Loads controller libraries by name and drives them against one emulated hub with ids 10 and 40
// attached, so that their opens, queries and closes overlap. The first test releases two opens
// together and repeats that for five rounds; the second reads the hub's serial number on the main
// thread while another thread opens and closes a second library. Every library selects the same
// hub address, and a key is used only with the library that returned it.
TEST(SharedHub, TwoLibrariesOpeningAtOnceBothOpen) {
  auto hub = startAttachedHub({10, 40});
  ControllerLibrary scanner("TarnControllerScanner");
  ControllerLibrary devices("TarnControllerDevices");
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    // A successful close ends the key.
    const int32_t scannerKey = scanner.selectInterface(kWiredNetwork, hub->address16().c_str());
    const int32_t printerKey = devices.selectInterface(kWiredNetwork, hub->address16().c_str());
    std::barrier start(2);
    int32_t scannerResult = -1;
    int32_t printerResult = -1;
    std::thread a([&] {
      start.arrive_and_wait();
      scannerResult = scanner.openServiceById(scannerKey, 40, 1000);
    });
    std::thread b([&] {
      start.arrive_and_wait();
      printerResult = devices.openServiceById(printerKey, 10, 1000);
    });
    a.join();
    b.join();
    EXPECT_EQ(scannerResult, 0);
    EXPECT_EQ(printerResult, 0);
    EXPECT_EQ(scanner.closeService(scannerKey, 0), 0);
    EXPECT_EQ(devices.closeService(printerKey, 0), 0);
    // The next round starts once the emulator sees the link gone, so its opens begin from a
    // disconnected hub instead of joining a link that is still closing.
    ASSERT_TRUE(hub->waitFor([&] { return !hub->connected(); }));
  }
}

TEST(SharedHub, SerialNumberPolledWhileAnotherLibraryOpensAndCloses) {
  auto hub = startAttachedHub({10, 40});
  hub->setHubSerial("SN-0042");
  ControllerLibrary config("TarnControllerConfig");
  ControllerLibrary scanner("TarnControllerScanner");
  using SerialFn = const char16_t* (*)(int32_t);
  SerialFn serialNumber = nullptr;
  config.load(serialNumber, "getYhiveSerialNumber");

  const int32_t configKey = config.selectInterface(kWiredNetwork, hub->address16().c_str());
  ASSERT_EQ(config.openService(configKey), 0);

  std::atomic<bool> polling{true};
  std::thread opener([&] {
    while (polling.load()) {
      const int32_t scannerKey = scanner.selectInterface(kWiredNetwork, hub->address16().c_str());
      EXPECT_EQ(scanner.openServiceById(scannerKey, 40, 1000), 0);
      EXPECT_EQ(scanner.closeService(scannerKey, 0), 0);
    }
  });
  int wrong = 0;
  // Mismatches are counted rather than asserted, so the loop runs to its end and the opener is
  // stopped and joined; a std::thread destroyed while joinable ends the process.
  for (int i = 0; i < 60; ++i) wrong += std::u16string(serialNumber(configKey)) != u"SN-0042";
  polling = false;
  opener.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(config.closeService(configKey, 0), 0);
}

}  // namespace
