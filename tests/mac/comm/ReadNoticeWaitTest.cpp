// A read the port takes in without a parser is noticed after the parsed
// reads before it; that wait ends when the port closes.

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Clock.h"
#include "DevNetworkPort.h"
#include "EmulatedNetworkPort.h"
#include "PortTestSupport.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;

// A clock that stands still until told to run: no time-out of the port's
// passes meanwhile, however long the machine takes. Waits still end on
// their signal.
class StillClock : public platform::Clock {
 public:
  platform::SteadyTime steadyNow() override { return start_ + (running_ ? std::chrono::hours(1) : 0h); }
  platform::WallTime wallNow() override { return std::chrono::system_clock::now(); }
  void sleepFor(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
  bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, platform::SteadyTime deadline,
                 const std::function<bool()>& ready) override {
    while (!ready()) {
      if (steadyNow() >= deadline) return false;
      cv.wait_for(lock, 5ms);
    }
    return true;
  }
  // An hour passes at once: what still waits runs out.
  void run() { running_ = true; }

 private:
  const platform::SteadyTime start_ = std::chrono::steady_clock::now();
  std::atomic<bool> running_{false};
};

// Holds the first parsed read's event until released: the parser queue
// stands still behind it.
class HeldParser : public test::InputRecorder {
 public:
  void normalDataInputEvent(int64_t deviceId, const std::vector<uint8_t>& data) override {
    InputRecorder::normalDataInputEvent(deviceId, data);
    std::unique_lock lock(mutex_);
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
  }
  bool held() {
    std::lock_guard lock(mutex_);
    return held_;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
};

// A parsed read whose event has not ended, then a raw read behind it: the
// raw read's notice waits on the port's reader. A close ends that wait at
// once (the clock stands still: a bounded wait would never end), and the
// raw read still reaches the application.
TEST(ReadNoticeWait, ACloseEndsARawReadsWaitForTheParsedReadsBeforeIt) {
  int listenPort = 0;
  const int server = test::boundLoopback(listenPort, true);
  DevCommInfo info;
  info.setCommType(DEV_TYPE_NETWORK);
  info.setIpAddress("127.0.0.1:" + std::to_string(listenPort));
  info.setPingEnable(false);
  auto delegate = std::make_shared<HeldParser>();
  auto port = std::make_shared<DevNetworkPort>();
  port->setDevDelegate(delegate);
  ASSERT_TRUE(port->openPortInSync(info, 10.0));
  const int device = ::accept(server, nullptr, nullptr);
  ASSERT_GE(device, 0);

  port->setDataParser(DEV_PARSER_ASB);
  ASSERT_EQ(::send(device, "A", 1, MSG_NOSIGNAL), 1);
  ASSERT_TRUE(test::waitFor([&] { return delegate->held(); }));
  port->setDataParser(DEV_PARSER_NONE);

  auto clock = std::make_shared<StillClock>();
  std::atomic<bool> closed{false};
  std::thread closer;
  {
    platform::ScopedClock still(clock);
    const uint64_t before = port->markDeviceIdList().reads;
    ASSERT_EQ(::send(device, "B", 1, MSG_NOSIGNAL), 1);
    ASSERT_TRUE(test::waitFor([&] { return port->markDeviceIdList().reads > before; }));
    closer = std::thread([&] {
      port->close(0.0);
      closed = true;
    });
    EXPECT_TRUE(test::waitFor([&] { return closed.load(); }));
    EXPECT_FALSE(port->isOpen());
    // What still waits ends now, on a failure too.
    clock->run();
    delegate->release();
    closer.join();
  }
  EXPECT_TRUE(test::waitFor([&] { return delegate->input() == std::vector<uint8_t>{'A', 'B'}; }));
  test::dropPort(port);
  ::close(device);
  ::close(server);
}

}  // namespace
}  // namespace tarn
