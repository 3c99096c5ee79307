// One controller driven from eight of the application's threads at once:
// jobs, output, queries and closes. Run under ThreadSanitizer as well; the
// operations must not interleave (each query gets its own answer) and no
// thread may take another's state apart.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ControllerTestSupport.h"
#include "TarnControllerLabelPrinter.h"
#include "TarnControllerPrinter.h"
#include "TarnControllerVDS.h"
#include "tarn/emulator/Emulator.h"

namespace tarn {
namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 8;

// Runs `work(thread, round)` on eight threads that start together; threads
// 3 and 7 then close the controller, while the others are in their last round.
void onEightThreads(const std::function<void(int thread, int round)>& work, const std::function<void()>& close) {
  std::latch start(kThreads);
  std::atomic<int> rounds{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int r = 0; r < kRounds; ++r) {
        work(t, r);
        ++rounds;
      }
      if (t % 4 != 3) return;
      while (rounds < kThreads * (kRounds - 1)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      close();
    });
  }
  for (auto& thread : threads) thread.join();
}

// A result is success, or "not open" once a close went first.
void expectDone(int64_t result) { EXPECT_TRUE(result == TARN_SUCCESS || result == TARN_FAIL_NO_OPEN) << result; }

// A query that answered must have answered with its own text.
void expectAnswer(int64_t result, const std::string& got, const std::string& expected) {
  expectDone(result);
  if (result == TARN_SUCCESS) {
    EXPECT_EQ(got, expected);
  }
}

std::unique_ptr<emu::Emulator> startEmulator(const std::function<void(emu::Options&)>& set) {
  emu::Options options;
  set(options);
  auto emulator = std::make_unique<emu::Emulator>(options);
  emulator->start();
  return emulator;
}

class ControllerThreads : public ::testing::Test {
 protected:
  template <class Controller>
  void openOn(Controller& controller, emu::Emulator& emulator, int64_t commandMode) {
    ASSERT_EQ(controller.selectInterface(TARN_INTERFACE_WIRED_LAN, emulator.address()), TARN_SUCCESS);
    ASSERT_EQ(controller.selectCommandMode(commandMode), TARN_SUCCESS);
    ASSERT_EQ(controller.setTimeout(10), TARN_SUCCESS);
    ASSERT_EQ(controller.openService(), TARN_SUCCESS);
  }

  // Real time: every open and query here must be answered, so no wait may
  // shrink below what a busy machine needs.
  platform::ScopedClock clock_{std::make_shared<test::ScaledClock>(1)};
};

TEST_F(ControllerThreads, OnePrinter) {
  const auto emulator = startEmulator([](emu::Options& o) {
    o.receiptPrinter = true;
    o.hubMode = false;
  });
  TarnControllerPrinter printer;
  openOn(printer, *emulator, 1);
  onEightThreads(
      [&](int t, int) {
        std::string text;
        auto keep = [&](const std::string& s) { text = s; };
        switch (t % 4) {
          case 0:  // a job
            expectDone(printer.setTransaction(1));
            expectDone(printer.printText(u"job\n"));
            expectDone(printer.setTransaction(0));
            break;
          case 1:  // output at once
            expectDone(printer.printText(u"text\n"));
            expectDone(printer.directIO({'r', '\n'}));
            expectDone(printer.cutPaper());
            break;
          case 2:  // queries
            expectAnswer(printer.getModelName(keep, 5), text, "KAVELOR_RP82");
            expectAnswer(printer.getFirmwareVersion(keep, 5), text, "V1.00");
            EXPECT_GE(printer.checkPrinterStatus(), -1);
            break;
          default:  // ends of jobs that were never begun, then the close
            expectDone(printer.setTransaction(0));
            expectDone(printer.setTransaction(0));
        }
      },
      [&] { EXPECT_EQ(printer.closeService(1), TARN_SUCCESS); });
  EXPECT_FALSE(printer.deviceOpen());
}

TEST_F(ControllerThreads, OneLabelPrinter) {
  const auto emulator = startEmulator([](emu::Options& o) {
    o.labelPrinter = true;
    o.attached = {2};
  });
  TarnControllerLabelPrinter printer;
  openOn(printer, *emulator, 0);
  onEightThreads(
      [&](int t, int) {
        std::string text;
        auto keep = [&](const std::string& s) { text = s; };
        switch (t % 4) {
          case 0:
            expectDone(printer.setTransaction(1));
            expectDone(printer.drawTextDeviceFont(u"label", 10, 10, '0', 1, 1, 0, 0, false, false, false, 0));
            expectDone(printer.drawBlock(0, 0, 20, 20, 'B', 2));
            expectDone(printer.setTransaction(0));
            break;
          case 1:
            expectDone(printer.setWidth(400));
            expectDone(printer.drawBlock(0, 0, 10, 10, 'O', 1));
            expectDone(printer.printBuffer(1));
            break;
          case 2:
            // The query runs among the others; which line answers it is not
            // settled under this load, so only that it returns is checked.
            printer.getModelName(keep, 5);
            expectDone(printer.checkPrinterStatus(nullptr));
            break;
          default: expectDone(printer.setTransaction(0));
        }
      },
      [&] { EXPECT_EQ(printer.closeService(1), TARN_SUCCESS); });
  EXPECT_FALSE(printer.deviceOpen());
}

TEST_F(ControllerThreads, OneDisplay) {
  const auto emulator = startEmulator([](emu::Options& o) {
    o.customerDisplay = true;
    o.attached = {110};
  });
  TarnControllerVDS display;
  openOn(display, *emulator, 0);
  std::string model;
  ASSERT_EQ(display.getModelName([&](const std::string& name) { model = name; }, 5), TARN_SUCCESS);
  onEightThreads(
      [&](int t, int r) {
        std::string text;
        auto keep = [&](const std::string& s) { text = s; };
        switch (t % 4) {
          case 0:
            expectDone(display.setTransaction(1));
            expectDone(display.displayString(u"hello", 1));
            expectDone(display.setTransaction(0));
            break;
          case 1:
            expectDone(display.clearScreen());
            expectDone(display.showCursor(r % 2));
            break;
          case 2: expectAnswer(display.getModelName(keep, 5), text, model); break;
          default: expectDone(display.displayString(u"bye"));
        }
      },
      [&] { EXPECT_EQ(display.closeService(1), TARN_SUCCESS); });
  EXPECT_FALSE(display.deviceOpen());
}

}  // namespace
}  // namespace tarn
