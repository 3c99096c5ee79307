// Devices that flood the link: received data waits in a bounded hand-off
// between the port's reader and the controllers, so the process stays within
// a fixed amount of memory whatever passes, and a full hand-off leaves the
// link unread. Also the order of what arrives just before a link loss.
//
// TARN_FLOOD_MIB sets how much each route passes (default 64 MiB); the
// closing note's figures were measured with 1024.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ControllerTestSupport.h"
#include "QuietLoopback.h"
#include "TarnControllerPrinter.h"
#include "TarnPeripheralControllers.h"
#include "tarn/emulator/Emulator.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TARN_FLOOD_SANITIZED 1
#else
#define TARN_FLOOD_SANITIZED 0
#endif

namespace tarn {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kMiB = size_t{1} << 20;
constexpr size_t kBound = 32 * kMiB;

size_t floodBytes() {
  const char* text = std::getenv("TARN_FLOOD_MIB");
  const long mib = text ? std::atol(text) : 0;
  // Sanitized builds run ten times slower: a smaller flood still shows the flow.
  return (mib > 0 ? static_cast<size_t>(mib) : (TARN_FLOOD_SANITIZED ? 8 : 64)) * kMiB;
}

size_t residentBytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<size_t>(resident) * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// The highest resident size seen, sampled every millisecond on a thread of its own.
class PeakSampler {
 public:
  PeakSampler()
      : thread_([this] {
          while (!stop_) {
            size_t now = residentBytes();
            size_t seen = peak_.load();
            while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~PeakSampler() { stop(); }
  size_t stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return peak_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<size_t> peak_{residentBytes()};
  std::thread thread_;
};

// Counts the bytes of the "DataEvent" notifications; `hold` keeps the
// observer (and with it the port's parser) waiting until released.
class DataEventBytes {
 public:
  DataEventBytes() {
    auto& center = platform::NotificationCenter::defaultCenter();
    registration_ =
        platform::ObserverRegistration(center, center.addObserver("DataEvent", [this](const platform::Notification& n) {
          for (const auto& [key, value] : n.userInfo) {
            if (const auto* bytes = std::any_cast<Bytes>(&value)) count_ += bytes->size();
          }
          std::unique_lock lock(mutex_);
          cv_.wait(lock, [&] { return !held_; });
        }));
  }
  ~DataEventBytes() { release(); }
  size_t count() const { return count_; }
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    cv_.notify_all();
  }

 private:
  std::atomic<size_t> count_{0};
  std::mutex mutex_;
  std::condition_variable cv_;
  bool held_ = false;
  platform::ObserverRegistration registration_;
};

// A device that sends nothing but junk from the moment a client connects,
// and reads (and drops) what the client writes.
class FloodingDevice {
 public:
  FloodingDevice() {
    listener_ = test::boundLoopback(port_, true);
    thread_ = std::thread([this] { run(); });
  }
  ~FloodingDevice() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  size_t sent() const { return sent_; }

 private:
  void run() {
    const Bytes junk(64 * 1024, 0x41);
    std::vector<uint8_t> sink(64 * 1024);
    while (!stop_) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      while (!stop_) {
        pollfd p{client, POLLIN | POLLOUT, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        if (p.revents & POLLIN) {
          if (::recv(client, sink.data(), sink.size(), MSG_DONTWAIT) == 0) break;
        }
        if (p.revents & POLLOUT) {
          const ssize_t n = ::send(client, junk.data(), junk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
          if (n > 0) sent_ += static_cast<size_t>(n);
        }
        if (p.revents & (POLLERR | POLLHUP)) break;
      }
      ::close(client);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> sent_{0};
  std::thread thread_;
};

struct FloodRoute {
  const char* name;
  emu::Options options;
  uint8_t pushId;  // the id whose data floods
  std::function<std::unique_ptr<TarnControllerDevices>()> make;
  int64_t commandMode;
  int64_t openId;  // -1: the class's first id present
};

emu::Options receiptPrinterDirect() {
  emu::Options o;
  o.receiptPrinter = true;
  o.hubMode = false;
  o.record = false;
  return o;
}
emu::Options hubWithScanner() {
  emu::Options o;
  o.attached = {40};
  o.record = false;
  return o;
}
emu::Options forwardingPrinterWithScanner() {
  emu::Options o;
  o.forwardingPrinter = true;
  o.attached = {40};
  o.record = false;
  return o;
}

const FloodRoute kFloodRoutes[] = {
    {"ReceiptPrinterDirect", receiptPrinterDirect(), 0, [] { return std::make_unique<TarnControllerPrinter>(); }, 1,
     -1},
    {"ScannerBehindHub", hubWithScanner(), 40, [] { return std::make_unique<TarnControllerScanner>(); }, 0, -1},
    {"ScannerBehindForwardingPrinter", forwardingPrinterWithScanner(), 40,
     [] { return std::make_unique<TarnControllerScanner>(); }, 1, 40},
};

class Flood : public ::testing::TestWithParam<FloodRoute> {
 protected:
  void SetUp() override {
    emu_ = std::make_unique<emu::Emulator>(GetParam().options);
    emu_->start();
    controller_ = GetParam().make();
    ASSERT_EQ(controller_->selectInterface(TARN_INTERFACE_WIRED_LAN, emu_->address()), TARN_SUCCESS);
    ASSERT_EQ(controller_->selectCommandMode(GetParam().commandMode), TARN_SUCCESS);
    ASSERT_EQ(controller_->setTimeout(10), TARN_SUCCESS);
    // A forwarding printer's probe answer must come within its one-second
    // wait: at real time, however busy the machine.
    const test::RealTime real(*speed_);
    ASSERT_EQ(controller_->openService(GetParam().openId), TARN_SUCCESS);
  }
  void TearDown() override {
    stopPushing();
    if (controller_) controller_->closeService(0);
    controller_.reset();
    emu_.reset();
  }
  // Pushes 64 KiB blocks of data (no status block, no device answer) until
  // `total` bytes went or stopPushing.
  void startPushing(size_t total) {
    pusher_ = std::thread([this, total] {
      const Bytes block(64 * 1024, 0x41);
      while (!stopPush_ && pushed_ < total) {
        emu_->pushData(GetParam().pushId, block);
        pushed_ += block.size();
      }
    });
  }
  void stopPushing() {
    stopPush_ = true;
    if (pusher_.joinable()) pusher_.join();
  }

  test::QuietLoopback quiet_;
  std::shared_ptr<test::ScaledClock> speed_ = std::make_shared<test::ScaledClock>(5);
  platform::ScopedClock clock_{speed_};
  std::unique_ptr<emu::Emulator> emu_;
  std::unique_ptr<TarnControllerDevices> controller_;
  std::thread pusher_;
  std::atomic<bool> stopPush_{false};
  std::atomic<size_t> pushed_{0};
};

TEST_P(Flood, MemoryStaysBoundedWhileTheFloodPasses) {
  DataEventBytes events;
  const size_t total = floodBytes();
  const size_t idle = residentBytes();
  PeakSampler sampler;
  const auto start = std::chrono::steady_clock::now();
  startPushing(total);
  // Every byte reaches the application: the hand-off waits, it never drops.
  ASSERT_TRUE(test::eventually([&] { return events.count() >= total; }, std::chrono::minutes(5)))
      << events.count() << " of " << total << " bytes";
  const size_t peak = sampler.stop();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const size_t above = peak > idle ? peak - idle : 0;
  std::printf("[ flood    ] %s: %zu MiB in %.1f s, peak %.1f MiB above idle (idle %.1f MiB)\n", GetParam().name,
              total / kMiB, seconds, static_cast<double>(above) / kMiB, static_cast<double>(idle) / kMiB);
  EXPECT_GE(events.count(), total);
  if (!TARN_FLOOD_SANITIZED) {
    EXPECT_LT(above, kBound);
  }
}

// An application that does not take its events stops the reading of the
// link: the device cannot send more than the hand-off and the sockets hold.
TEST_P(Flood, AFullHandOffLeavesTheLinkUnread) {
  DataEventBytes events;
  events.hold();
  const size_t cap = 256 * kMiB;
  startPushing(cap);
  size_t last = 0;
  // Until the device has sent nothing more for half a second.
  for (int quiet = 0; quiet < 10 && pushed_ < cap;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const size_t now = pushed_;
    quiet = now == last ? quiet + 1 : 0;
    last = now;
  }
  EXPECT_LT(pushed_.load(), kBound) << "the link was read on while nothing was handed on";
  events.release();
  stopPushing();
  EXPECT_TRUE(test::eventually([&] { return events.count() >= pushed_; }, std::chrono::seconds(30)));
}

INSTANTIATE_TEST_SUITE_P(Routes, Flood, ::testing::ValuesIn(kFloodRoutes),
                         [](const auto& info) { return std::string(info.param.name); });

// Opens against a device that floods junk stay within the bound too, each
// until it gives up (the printer: no model name comes) or opens (the
// scanner on a direct link: its probe's answer never comes).
TEST(FloodingDeviceOpen, StaysBoundedUntilTheOpenEnds) {
  test::QuietLoopback quiet;
  platform::ScopedClock clock{std::make_shared<test::ScaledClock>(5)};
  struct Case {
    const char* name;
    std::function<std::unique_ptr<TarnControllerDevices>()> make;
  };
  const Case cases[] = {
      {"receipt printer", [] { return std::make_unique<TarnControllerPrinter>(); }},
      {"scanner", [] { return std::make_unique<TarnControllerScanner>(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FloodingDevice device;
    auto controller = c.make();
    ASSERT_EQ(controller->selectInterface(TARN_INTERFACE_WIRED_LAN, device.address()), TARN_SUCCESS);
    ASSERT_EQ(controller->selectCommandMode(1), TARN_SUCCESS);
    const size_t idle = residentBytes();
    PeakSampler sampler;
    const auto start = std::chrono::steady_clock::now();
    // Opens one after another until the flood has passed.
    for (int i = 0; i < 1000 && device.sent() < floodBytes(); ++i) {
      controller->openService();
      controller->closeService(0);
    }
    const size_t peak = sampler.stop();
    const size_t above = peak > idle ? peak - idle : 0;
    std::printf("[ flood    ] opens of a %s: %zu MiB sent in %.1f s, peak %.1f MiB above idle\n", c.name,
                device.sent() / kMiB, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                static_cast<double>(above) / kMiB);
    if (!TARN_FLOOD_SANITIZED) {
      EXPECT_LT(above, kBound);
    }
  }
}

// A status block that arrives just before the link is lost is handled before
// the loss: the last status the application sees is the loss's, and isOpen
// agrees with it. At real time: the loss waits on the clock (at most 3 s) for
// what is in the hand-off, and the slow handler takes 200 ms of real time.
TEST(LinkLoss, WhatCameBeforeTheLossIsHandledFirst) {
  test::QuietLoopback quiet;
  emu::Emulator emu(receiptPrinterDirect());
  emu.start();
  TarnControllerPrinter printer;
  ASSERT_EQ(printer.selectInterface(TARN_INTERFACE_WIRED_LAN, emu.address()), TARN_SUCCESS);
  ASSERT_EQ(printer.selectCommandMode(1), TARN_SUCCESS);
  ASSERT_EQ(printer.setTimeout(10), TARN_SUCCESS);
  ASSERT_EQ(printer.openService(), TARN_SUCCESS);
  ASSERT_EQ(printer.asbEnable(true), TARN_SUCCESS);

  std::mutex mutex;
  std::vector<int64_t> statuses;
  auto& center = platform::NotificationCenter::defaultCenter();
  platform::ObserverRegistration statusObserver(
      center, center.addObserver(kStatusUpdateEvent, [&](const platform::Notification& n) {
        for (const auto& [key, value] : n.userInfo) {
          if (const auto* status = std::any_cast<int64_t>(&value)) {
            std::lock_guard lock(mutex);
            statuses.push_back(*status);
          }
        }
      }));
  // A slow handler of the data in front of the status block keeps the block
  // waiting in the hand-off while the loss is seen.
  const Bytes slow = {'S', 'L', 'O', 'W'};
  platform::ObserverRegistration slowObserver(
      center, center.addObserver(normalDataInputNotification, [&](const platform::Notification& n) {
        for (const auto& [key, value] : n.userInfo) {
          if (const auto* bytes = std::any_cast<Bytes>(&value); bytes && *bytes == slow)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
      }));
  emu.pushRaw(slow);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  emu.pushRaw({0x30, 0x00, 0x00, 0x0F});  // cover open
  emu.stop();

  ASSERT_TRUE(test::eventually([&] {
    std::lock_guard lock(mutex);
    return statuses.size() >= 2;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  std::lock_guard lock(mutex);
  EXPECT_EQ(statuses.front() & TARN_STATUS_PRINTER_COVEROPEN, TARN_STATUS_PRINTER_COVEROPEN);
  EXPECT_EQ(statuses.back() & TARN_STATUS_PRINTER_OFFLINE, TARN_STATUS_PRINTER_OFFLINE);
  EXPECT_FALSE(printer.isOpen());
}

}  // namespace
}  // namespace tarn
