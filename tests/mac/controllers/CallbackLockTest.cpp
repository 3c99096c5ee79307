// The application's blocks and the events an operation posts run once the
// operation has let the controller go: an observer that hands work to
// another thread and waits for it (the "run it on my UI thread" pattern)
// gets its answer instead of a deadlock. A listener that throws gets a line
// in the log.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "PrinterLoopback.h"

namespace tarn::test {
namespace {

using namespace std::chrono_literals;

// Runs `work` on another thread and waits for it at most `limit` of real
// time. A deadlock cannot be undone (the other thread waits for the lock this
// one holds), so the process ends there with the test's failure.
template <class Work>
bool onAnotherThread(Work work, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto done = std::async(std::launch::async, work);
  if (done.wait_for(limit) == std::future_status::ready) return true;
  std::fprintf(stderr, "%s: the other thread's call did not end: deadlock\n",
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::fflush(stderr);
  std::_Exit(1);
}

class CallbackLock : public PrinterLoopback {};

TEST_F(CallbackLock, AnObserverOfTheStatusSwitchedOnMayWaitForAnotherThreadsQuery) {
  start();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(open(), TARN_SUCCESS);
  std::atomic<int> answered{0};
  std::atomic<bool> inTime{false};
  auto& center = platform::NotificationCenter::defaultCenter();
  const std::thread::id self = std::this_thread::get_id();
  platform::ObserverRegistration observer(center, center.addObserver(kStatusUpdateEvent, [&](const auto&) {
    if (std::this_thread::get_id() != self || answered) return;
    inTime = onAnotherThread([&] {
      int64_t status = -1;
      if (printer_->checkPrinterStatus([&](int64_t s) { status = s; }) == TARN_SUCCESS && status >= 0) ++answered;
    });
  }));
  ASSERT_EQ(printer_->asbEnable(true), TARN_SUCCESS);
  EXPECT_TRUE(inTime);
  EXPECT_EQ(answered, 1);
  observer = {};
  printer_->closeService(0);
}

TEST_F(CallbackLock, TheOpensResultBlockMayWaitForAnotherThreadsQuery) {
  start();
  ASSERT_FALSE(HasFatalFailure());
  std::string name;
  bool inTime = false;
  int64_t opened = -1;
  {
    const RealTime real(*speed_);
    printer_->openService(-1, 10, [&](int64_t result, int64_t) {
      opened = result;
      inTime = onAnotherThread([&] { printer_->getModelName([&](const std::string& n) { name = n; }, 10); });
    });
  }
  EXPECT_EQ(opened, TARN_SUCCESS);
  EXPECT_TRUE(inTime);
  EXPECT_EQ(name, "KAVELOR_RP82");
  printer_->closeService(0);
}

TEST_F(CallbackLock, AListenerThatThrowsGetsALineInTheLog) {
  start();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(open(), TARN_SUCCESS);
  auto& center = platform::NotificationCenter::defaultCenter();
  platform::ObserverRegistration observer(center, center.addObserver(kStatusUpdateEvent, [&](const auto&) {
    throw std::runtime_error("listener out of order");
  }));
  TarnControllerDevices::setEnableLog(true, false, false);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(printer_->asbEnable(true), TARN_SUCCESS);
  TarnControllerDevices::setEnableLog(false, false, false);
  const std::string console = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(console.find("listener out of order"), std::string::npos) << console;
  observer = {};
  printer_->closeService(0);
}

}  // namespace
}  // namespace tarn::test
