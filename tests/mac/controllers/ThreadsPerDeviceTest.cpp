// Threads a process keeps for its devices: an open idle device holds at
// most two, and devices opened and closed leave none behind.

#include <gtest/gtest.h>
#include <dirent.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ControllerTestSupport.h"
#include "QuietLoopback.h"
#include "DevCommFactory.h"
#include "TarnControllerPrinter.h"
#include "TarnControllerVDS.h"
#include "tarn/emulator/Emulator.h"

namespace tarn {
namespace {

using test::eventually;

int threadCount() {
  int n = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(dir))
      if (entry->d_name[0] != '.') ++n;
    ::closedir(dir);
  }
  return n;
}

// Threads come and go on their own time: wait for the count to fall.
::testing::AssertionResult fallsTo(int most) {
  if (eventually([&] { return threadCount() <= most; }, std::chrono::seconds(20))) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << threadCount() << " threads, at most " << most << " expected";
}

class ThreadsPerDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    emu::Options o;
    o.receiptPrinter = true;
    o.hubMode = false;
    o.host = "0.0.0.0";  // every 127.0.0.n is a new address
    emu_ = std::make_unique<emu::Emulator>(o);
    emu_->start();
    const std::string address = emu_->address();
    port_ = address.substr(address.rfind(':'));
    baseline_ = threadCount();
  }
  std::string address(int n) const { return "127.0.0." + std::to_string(n) + port_; }
  // Opens a printer at `address`, prints a job and waits for its end.
  void printOnce(TarnControllerPrinter& printer, const std::string& address) {
    ASSERT_EQ(printer.selectInterface(TARN_INTERFACE_WIRED_LAN, address), TARN_SUCCESS);
    ASSERT_EQ(printer.selectCommandMode(1), TARN_SUCCESS);
    ASSERT_EQ(printer.openService(), TARN_SUCCESS);
    // Other printers' jobs end meanwhile: this port's events only.
    const std::string key = printer.devCommPort()->notificationKey();
    std::atomic<int> done{0};
    auto& center = platform::NotificationCenter::defaultCenter();
    const platform::ObserverRegistration observer(
        center, center.addObserver(kOutputCompletedEvent, [&](const platform::Notification& n) {
          if (n.userInfo.count(key)) ++done;
        }));
    ASSERT_EQ(printer.setTransaction(1), TARN_SUCCESS);
    ASSERT_EQ(printer.printText(u"receipt\n"), TARN_SUCCESS);
    ASSERT_EQ(printer.setTransaction(0), TARN_SUCCESS);
    ASSERT_TRUE(eventually([&] { return done == 1; }));
  }

  test::QuietLoopback quiet_;
  std::unique_ptr<emu::Emulator> emu_;
  std::string port_;
  int baseline_ = 0;
};

TEST_F(ThreadsPerDevice, AnOpenIdlePrinterHoldsAtMostTwo) {
  TarnControllerPrinter printer;
  printOnce(printer, address(1));
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(fallsTo(baseline_ + 2));
  // It still prints, its threads coming back for the work.
  printOnce(printer, address(1));
  EXPECT_EQ(printer.closeService(0), TARN_SUCCESS);
}

TEST_F(ThreadsPerDevice, AnOpenIdleDisplayHoldsAtMostTwo) {
  emu::Options o;
  o.customerDisplay = true;
  o.attached = {110};
  emu::Emulator hub(o);
  hub.start();
  const int baseline = threadCount();
  TarnControllerVDS display;
  ASSERT_EQ(display.selectInterface(TARN_INTERFACE_WIRED_LAN, hub.address()), TARN_SUCCESS);
  ASSERT_EQ(display.selectCommandMode(0), TARN_SUCCESS);
  ASSERT_EQ(display.openService(), TARN_SUCCESS);
  ASSERT_EQ(display.displayString(u"hello", 1), TARN_SUCCESS);
  EXPECT_TRUE(fallsTo(baseline + 2));
  ASSERT_EQ(display.displayString(u"again", 1), TARN_SUCCESS);
  EXPECT_TRUE(hub.waitFor([&] { return hub.displayCommands().size() >= 2; }));
  EXPECT_EQ(display.closeService(0), TARN_SUCCESS);
}

// Two hundred new addresses, ten at a time: the second hundred leaves no
// thread and no memory behind (the first may grow what the process keeps
// for ten threads at once).
TEST_F(ThreadsPerDevice, ClosedAddressesLeaveNothingBehind) {
  const int64_t ports = DevCommFactory::getNumberOfCommPorts();
  size_t memory[2] = {0, 0};
  for (int round = 0; round < 2; ++round) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 10; ++t) {
      threads.emplace_back([&, t, round] {
        for (int n = 2 + t * 10; n < 12 + t * 10; ++n) {
          auto printer = std::make_unique<TarnControllerPrinter>();
          printOnce(*printer, "127.0." + std::to_string(round + 1) + "." + std::to_string(n) + port_);
          EXPECT_EQ(printer->closeService(0), TARN_SUCCESS);
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(fallsTo(baseline_ + 2)) << "round " << round;
    EXPECT_EQ(DevCommFactory::getNumberOfCommPorts(), ports) << "round " << round;
    emu_->clearRecords();
    memory[round] = ::mallinfo2().uordblks;
  }
  EXPECT_LT(memory[1], memory[0] + 32 * 1024) << memory[0] << " bytes in use, then " << memory[1];
}

}  // namespace
}  // namespace tarn
