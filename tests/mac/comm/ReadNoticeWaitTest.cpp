// A read the port takes in without a parser is noticed after the parsed
// reads before it; that wait ends when the port closes, and when the event
// it waits for asks the device (the answer is in such a read).

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "Clock.h"
#include "DevNetworkPort.h"
#include "NotificationCenter.h"
#include "EmulatedNetworkPort.h"
#include "PortTestSupport.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;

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

// A network port open on loopback, and the device's end of its link.
class ReadNoticeWait : public ::testing::Test {
 protected:
  void SetUp() override {
    int listenPort = 0;
    server = test::boundLoopback(listenPort, true);
    DevCommInfo info;
    info.setCommType(DEV_TYPE_NETWORK);
    info.setIpAddress("127.0.0.1:" + std::to_string(listenPort));
    info.setPingEnable(false);
    ASSERT_TRUE(port->openPortInSync(info, 10.0));
    device = ::accept(server, nullptr, nullptr);
    ASSERT_GE(device, 0);
    const timeval limit{30, 0};
    ASSERT_EQ(::setsockopt(device, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
  }
  void TearDown() override {
    test::dropPort(port);
    if (device >= 0) ::close(device);
    if (server >= 0) ::close(server);
  }

  std::shared_ptr<DevNetworkPort> port = std::make_shared<DevNetworkPort>();
  int server = -1;
  int device = -1;
};

// A parsed read whose event has not ended, then a raw read behind it: the
// raw read's notice waits on the port's reader. A close ends that wait at
// once (the clock stands still: a bounded wait would never end), and the
// raw read still reaches the application.
TEST_F(ReadNoticeWait, ACloseEndsARawReadsWaitForTheParsedReadsBeforeIt) {
  auto delegate = std::make_shared<HeldParser>();
  port->setDevDelegate(delegate);

  port->setDataParser(DEV_PARSER_ASB);
  ASSERT_EQ(::send(device, "A", 1, MSG_NOSIGNAL), 1);
  ASSERT_TRUE(test::waitFor([&] { return delegate->held(); }));
  port->setDataParser(DEV_PARSER_NONE);

  auto clock = std::make_shared<test::StillClock>();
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
}

// The keyed notices of one port: the parsed reads' events (on the parser
// queue) and every read's notice (on the reader).
class KeyedNotices {
 public:
  using Handler = std::function<void(const std::string& bytes)>;
  KeyedNotices(DevCommunicator& port, Handler parsed, Handler unparsed) {
    port.setNotificationKey(kKey);
    auto& center = platform::NotificationCenter::defaultCenter();
    auto bytesOf = [](const platform::Notification& n) {
      const auto it = n.userInfo.find(kKey);
      if (it == n.userInfo.end()) return std::optional<std::string>();
      const auto& data = std::any_cast<const std::vector<uint8_t>&>(it->second);
      return std::optional<std::string>(std::string(data.begin(), data.end()));
    };
    parsed_ = platform::ObserverRegistration(
        center, center.addObserver(normalDataInputNotification, [=](const platform::Notification& n) {
          if (const auto bytes = bytesOf(n)) parsed(*bytes);
        }));
    unparsed_ = platform::ObserverRegistration(
        center, center.addObserver(dataInputNotification, [=](const platform::Notification& n) {
          if (const auto bytes = bytesOf(n)) unparsed(*bytes);
        }));
  }

 private:
  static constexpr const char* kKey = "ReadNoticeWait";
  platform::ObserverRegistration parsed_;
  platform::ObserverRegistration unparsed_;
};

// A request made inside the event of a parsed read after the port stopped
// parsing (another controller's open switched it): its answer comes in an
// unparsed read, whose notice waits for the parsed read before it, whose
// event waits for the answer. The clock stands still, so only the request
// ends that wait: the answer reaches it. An unparsed read taken in before
// the request is still noticed after the event began, and before the
// answer.
TEST_F(ReadNoticeWait, ARequestInAParsedReadsEventGetsItsUnparsedAnswer) {
  std::mutex mutex;
  std::condition_variable changed;
  std::string seen;  // in notice order, "A" parsed, the rest unparsed
  bool inEvent = false;
  bool switched = false;
  bool writing = false;
  bool answered = false;
  bool seenBeforeWrite = false;  // an unparsed notice came before the request
  std::optional<KeyedNotices> notices;
  notices.emplace(
      *port,
      [&](const std::string& bytes) {
        std::unique_lock lock(mutex);
        seen += bytes;
        inEvent = true;
        changed.notify_all();
        changed.wait(lock, [&] { return switched; });
        writing = true;
        lock.unlock();
        EXPECT_EQ(port->writeDataInSync({'?'}, 10.0), 1);
        lock.lock();
        changed.wait_for(lock, 60s, [&] { return seen.find('B') != std::string::npos; });
        answered = seen.find('B') != std::string::npos;
        changed.notify_all();
      },
      [&](const std::string& bytes) {
        // Every read is noticed; a controller reading parsed events passes over the parsed ones.
        if (port->noticedReadParser() != DEV_PARSER_NONE) return;
        std::lock_guard lock(mutex);
        if (!writing) seenBeforeWrite = true;
        seen += bytes;
        changed.notify_all();
      });
  auto locked = [&](auto get) {
    std::lock_guard lock(mutex);
    return get();
  };

  port->setDataParser(DEV_PARSER_ASB);
  ASSERT_EQ(::send(device, "A", 1, MSG_NOSIGNAL), 1);
  ASSERT_TRUE(test::waitFor([&] { return locked([&] { return inEvent; }); }));
  port->setDataParser(DEV_PARSER_NONE);

  auto clock = std::make_shared<test::StillClock>();
  {
    platform::ScopedClock still(clock);
    const uint64_t before = port->markDeviceIdList().reads;
    ASSERT_EQ(::send(device, "X", 1, MSG_NOSIGNAL), 1);
    ASSERT_TRUE(test::waitFor([&] { return port->markDeviceIdList().reads > before; }));
    {
      std::lock_guard lock(mutex);
      switched = true;
      changed.notify_all();
    }
    char asked = 0;
    EXPECT_EQ(::recv(device, &asked, 1, 0), 1);
    EXPECT_EQ(asked, '?');
    ASSERT_EQ(::send(device, "B", 1, MSG_NOSIGNAL), 1);
    EXPECT_TRUE(test::waitFor([&] { return locked([&] { return answered; }); }));
    EXPECT_EQ(locked([&] { return seen; }), "AXB");
    EXPECT_FALSE(locked([&] { return seenBeforeWrite; }));
    // What still waits ends now, on a failure too.
    clock->run();
    ASSERT_TRUE(test::waitFor([&] { return locked([&] { return seen.find('B') != std::string::npos; }); }));
  }
  notices.reset();
}

}  // namespace
}  // namespace tarn
