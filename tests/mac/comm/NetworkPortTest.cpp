// The network port against real loopback connections: the emulator as the
// device, or a bare listener where the test needs the byte times.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Clock.h"
#include "DevCommFactory.h"
#include "DevNetworkPort.h"
#include "EmulatedNetworkPort.h"
#include "HttpGet.h"
#include "KVLLogger.h"
#include "NotificationCenter.h"
#include "Ping.h"
#include "PortTestSupport.h"
#include "WithoutThreads.h"
#include "tarn/emulator/Emulator.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;

class Events : public test::RecordingDelegate {
 public:
  void dataInputEvent(const std::vector<uint8_t>& data) override {
    std::lock_guard lock(mutex);
    input.insert(input.end(), data.begin(), data.end());
  }
  std::vector<uint8_t> received() {
    std::lock_guard lock(mutex);
    return input;
  }
  std::mutex mutex;
  std::vector<uint8_t> input;
};

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = 3000ms) {
  return test::eventually(pred, limit);
}

DevCommInfo settingsFor(const std::string& address) {
  DevCommInfo info;
  info.setCommType(DEV_TYPE_NETWORK);
  info.setIpAddress(address);
  info.setPingEnable(false);
  return info;
}

// A loopback port nobody listens on.
int closedPort() {
  int port = 0;
  ::close(test::boundLoopback(port, false));
  return port;
}

// A clock that runs 100 times faster than real time: long pauses pass in
// milliseconds while real sockets keep their order of events. Open waits in
// these tests are long in clock time, so a loaded machine's connect fits.
class FastClock : public platform::Clock {
 public:
  explicit FastClock(int64_t speed = 100) : kSpeed(speed) {}
  const int64_t kSpeed;
  platform::SteadyTime steadyNow() override { return start_ + (std::chrono::steady_clock::now() - start_) * kSpeed; }
  platform::WallTime wallNow() override { return std::chrono::system_clock::now(); }
  void sleepFor(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d / kSpeed); }
  bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, platform::SteadyTime deadline,
                 const std::function<bool()>& ready) override {
    return cv.wait_until(lock, start_ + (deadline - start_) / kSpeed, ready);
  }

 private:
  platform::SteadyTime start_ = std::chrono::steady_clock::now();
};

// Moves only by what is slept, each sleep taking a tenth of its time for
// real: a loop that sleeps its way to a deadline measures the same on a busy
// machine, while replies from real threads still get time to arrive.
class SteppingClock : public platform::Clock {
 public:
  platform::SteadyTime steadyNow() override { return start_ + std::chrono::nanoseconds(elapsedNs_.load()); }
  platform::WallTime wallNow() override { return std::chrono::system_clock::now(); }
  void sleepFor(std::chrono::nanoseconds d) override {
    std::this_thread::sleep_for(d / 10);
    elapsedNs_ += d.count();
  }
  bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, platform::SteadyTime deadline,
                 const std::function<bool()>& ready) override {
    if (cv.wait_for(lock, (deadline - steadyNow()) / 10, ready)) return true;
    const int64_t to = (deadline - start_).count();
    for (int64_t now = elapsedNs_.load(); now < to && !elapsedNs_.compare_exchange_weak(now, to);) {
    }
    return ready();
  }

 private:
  const platform::SteadyTime start_ = std::chrono::steady_clock::now();
  std::atomic<int64_t> elapsedNs_{0};
};

// Accepts one connection and stamps every byte with the clock in force.
class StampingListener {
 public:
  StampingListener() {
    fd_ = test::boundLoopback(port_, true);
    thread_ = std::thread([this] {
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      client_ = client;
      uint8_t byte;
      while (::recv(client, &byte, 1, 0) == 1) {
        std::lock_guard lock(mutex_);
        stamps_.emplace_back(platform::steadyNow(), byte);
      }
    });
  }
  ~StampingListener() {
    ::shutdown(fd_, SHUT_RDWR);
    if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
    if (client_ >= 0) ::close(client_);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::vector<std::pair<platform::SteadyTime, uint8_t>> stamps() {
    std::lock_guard lock(mutex_);
    return stamps_;
  }

 private:
  int fd_ = -1;
  std::atomic<int> client_{-1};
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::pair<platform::SteadyTime, uint8_t>> stamps_;
};

using test::dropPort;

class NetworkPortTest : public test::EmulatedNetworkPort<Events> {
 protected:
  std::shared_ptr<DevCommunicator> request(const DevCommInfo& info) {
    auto port = DevCommFactory::requestCommunicator(info, events, DEV_PORT_REQ_SHARED);
    ports.push_back(port);
    return port;
  }
};

TEST_F(NetworkPortTest, OpensWritesInChunksAndReads) {
  const auto info = settingsFor("  " + emulator->address() + " \n");
  auto port = request(info);
  ASSERT_TRUE(std::dynamic_pointer_cast<DevNetworkPort>(port));
  ASSERT_TRUE(port->openPortInSync(info, 2.0));
  EXPECT_EQ(port->getDeviceState(), DEV_STS_OPEN | DEV_STS_CONNECTED);
  EXPECT_EQ(port->getDevCommInfo()->ipAddress(), "127.0.0.1");
  EXPECT_EQ(port->getDevCommInfo()->portNumber(), emulator->port());
  EXPECT_TRUE(eventually([&] { return events->joined().find("open:Y") != std::string::npos; }));

  std::vector<uint8_t> data(3000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  std::vector<int64_t> progress;
  EXPECT_EQ(port->writeDataInSync(data, 2.0,
                                  [&](int64_t done, int64_t total) {
                                    EXPECT_EQ(total, 3000);
                                    progress.push_back(done);
                                  }),
            3000);
  EXPECT_EQ(progress, (std::vector<int64_t>{1024, 2048, 3000}));
  EXPECT_TRUE(emulator->waitFor([&] { return emulator->receivedBytes() == data; }));

  // Opening an open port connects nothing new.
  EXPECT_TRUE(port->openPortInSync(info, 2.0));
  EXPECT_EQ(emulator->connections(), 1u);

  const std::vector<uint8_t> reply = test::hex("1B 40 00 7E");
  emulator->pushRaw(reply);
  EXPECT_TRUE(eventually([&] { return events->received() == reply; }));

  port->close(0.0);
  EXPECT_FALSE(port->isOpen());
  EXPECT_EQ(port->writeDataInSync(data, 1.0), 0);
}

// Secrets reach neither the text log nor the raw dump; their length does.
TEST_F(NetworkPortTest, SensitiveWriteLogsLengthOnly) {
  const auto info = settingsFor(emulator->address());
  auto port = request(info);
  ASSERT_TRUE(port->openPortInSync(info, 2.0));
  const std::string secret = "wlan-passphrase";
  const auto logs = test::logsOf([&] {
    EXPECT_EQ(port->writeDataInSync(test::hex("1B 40"), 1.0), 2);
    EXPECT_EQ(port->writeSensitiveDataInSync(std::vector<uint8_t>(secret.begin(), secret.end()), 1.0),
              static_cast<int64_t>(secret.size()));
    EXPECT_TRUE(emulator->waitFor([&] { return emulator->receivedBytes().size() == 2 + secret.size(); }));
  });
  EXPECT_EQ(logs.dump, std::string("\x1B\x40", 2));
  EXPECT_NE(logs.text.find("data = 1b40"), std::string::npos);
  EXPECT_NE(logs.text.find("DevNetworkPort::writeOut: isMainThread = 0\r\n"), std::string::npos);
  EXPECT_NE(logs.text.find("length = 15"), std::string::npos);
  test::expectNotLogged(logs, secret);
}

TEST_F(NetworkPortTest, RefusedOpenFailsAndStaysInTable) {
  platform::ScopedClock clock(std::make_shared<platform::ManualClock>());
  const auto info = settingsFor("127.0.0.1:" + std::to_string(closedPort()));
  auto port = DevCommFactory::createCommunicator(DEV_TYPE_NETWORK, events);
  ports.push_back(port);
  EXPECT_FALSE(port->openPortInSync(info, 0.5));
  EXPECT_TRUE(eventually([&] { return events->joined() == "open:N"; })) << events->joined();
  auto stored = port->getDevCommInfo();
  ASSERT_TRUE(stored);
  EXPECT_TRUE(DevCommFactory::checkCommPortExist(*stored));
  EXPECT_TRUE(port->getDeviceState() & DEV_STS_OFFLINE);
}

// Under either share type: with share type 1 the port's own close takes its
// key out of the table, which must not close it a second time as if by its
// caller (that would clear the offline state and stop the pinger).
TEST_F(NetworkPortTest, PeerCloseReportsLossAndReconnects) {
  for (const auto& [shareType, reconnect] :
       {std::pair{DEV_PORT_REQ_NON_SHARED, false}, std::pair{DEV_PORT_REQ_NON_SHARED, true},
        std::pair{DEV_PORT_REQ_SHARED, false}, std::pair{DEV_PORT_REQ_SHARED, true}}) {
    SCOPED_TRACE(testing::Message() << "share type " << shareType << ", reconnect " << reconnect);
    events->clear();
    auto info = settingsFor(emulator->address());
    info.setReconnect(reconnect);
    std::atomic<int> disconnected{0};
    // Removed however the iteration ends: it refers to this iteration's locals.
    auto& center = platform::NotificationCenter::defaultCenter();
    platform::ObserverRegistration observer(
        center, center.addObserver(disconnectedNotification, [&](const platform::Notification& n) {
          // No object; the key with the text "disconnected".
          const auto* text = n.value<std::string>(DevCommFactory::getCommPortKey(info));
          if (text && *text == "disconnected" && n.userInfo.size() == 1 && !n.object.has_value()) ++disconnected;
        }));
    auto port = DevCommFactory::requestCommunicator(info, events, shareType);
    ports.push_back(port);
    const size_t before = emulator->connections();
    ASSERT_TRUE(port->openPortInSync(info, 2.0));
    ASSERT_TRUE(emulator->waitFor([&] { return emulator->connections() == before + 1; }));
    emulator->disconnect();
    EXPECT_TRUE(eventually([&] { return disconnected == 1; }));
    EXPECT_TRUE(eventually([&] { return events->joined().find("disconnected") != std::string::npos; }));
    if (reconnect) {
      EXPECT_TRUE(emulator->waitFor([&] { return emulator->connections() == before + 2; }));
      EXPECT_TRUE(eventually([&] { return port->isOpen(); }));
    } else {
      std::this_thread::sleep_for(100ms);
      EXPECT_EQ(emulator->connections(), before + 1);
      EXPECT_FALSE(port->isOpen());
      EXPECT_TRUE(port->getDeviceState() & DEV_STS_OFFLINE);
    }
    port->close(0.0);
  }
}

// The application's delegate and observers run on the port's own threads: what
// they throw stays with them, and the port reads and reports on.
TEST_F(NetworkPortTest, ThrowingDelegateAndObserversStopNothing) {
  class Throwing : public Events {
   public:
    void dataInputEvent(const std::vector<uint8_t>& data) override {
      Events::dataInputEvent(data);
      throw std::runtime_error("delegate");
    }
    void normalDataInputEvent(int64_t deviceId, const std::vector<uint8_t>& data) override {
      Events::normalDataInputEvent(deviceId, data);
      throw std::runtime_error("delegate");
    }
    void disconnectedEvent() override {
      Events::disconnectedEvent();
      throw 7;
    }
  };
  auto throwing = std::make_shared<Throwing>();
  events = throwing;
  const auto info = settingsFor(emulator->address());
  std::atomic<int> heard{0};
  auto& center = platform::NotificationCenter::defaultCenter();
  platform::ObserverRegistration observer(
      center, center.addObserver(dataInputNotification, [&](const platform::Notification& n) {
        if (!n.value<std::vector<uint8_t>>(DevCommFactory::getCommPortKey(info))) return;
        ++heard;
        throw std::runtime_error("observer");
      }));
  auto port = request(info);
  ASSERT_TRUE(port->openPortInSync(info, 2.0));
  port->setDataParser(DEV_PARSER_ASB);
  emulator->pushRaw(test::hex("41"));
  ASSERT_TRUE(eventually([&] { return heard == 1 && throwing->received().size() == 1; }));
  emulator->pushRaw(test::hex("42"));
  EXPECT_TRUE(eventually([&] { return heard == 2 && throwing->received() == test::hex("4142"); }));
  // The parser still got both chunks behind the throwing data event.
  EXPECT_TRUE(eventually([&] {
    const std::string all = throwing->joined();
    return all.find("N-1:41") != std::string::npos && all.find("N-1:42") != std::string::npos;
  }));
  emulator->disconnect();
  EXPECT_TRUE(eventually([&] { return throwing->joined().find("disconnected") != std::string::npos; }));
  EXPECT_TRUE(eventually([&] { return !port->isOpen(); }));
}

TEST(NetworkPortClock, CloseOfNeverOpenedPortTakesAboutOneSecond) {
  auto clock = std::make_shared<platform::ManualClock>();
  platform::ScopedClock scoped(clock);
  DevNetworkPort port;
  const auto start = clock->steadyNow();
  port.close();
  const double took = std::chrono::duration<double>(clock->steadyNow() - start).count();
  EXPECT_GE(took, 1.0);
  EXPECT_LT(took, 1.1);
}

TEST(NetworkPortKeepAlive, PeriodFollowsInactivityTime) {
  DevNetworkPort::registerWithFactory();
  struct Case {
    double inactivity;
    double period;  // 0: no keep-alive byte
    // Of the clock: a real delay counts `speed` times over. Between the
    // period and its upper bound below lie over 0.13 s of real time, for
    // a busy machine's delays in the loop's look, the write queue and this
    // listener.
    int64_t speed;
  };
  for (const Case c : {Case{10, 8.5, 10}, Case{1, 0.5, 1}, Case{0, 0, 100}}) {
    SCOPED_TRACE(c.inactivity);
    platform::ScopedClock scoped(std::make_shared<FastClock>(c.speed));
    StampingListener device;
    const std::string ip = "127.0.0.1";
    const auto previous = DevNetworkPort::setInactivityLookup(
        [&](const std::string& asked, double) -> std::optional<std::vector<std::pair<std::string, double>>> {
          EXPECT_EQ(asked, ip);
          return std::vector<std::pair<std::string, double>>{{"10.0.0.9", 30}, {ip, c.inactivity}};
        });
    auto info = settingsFor(device.address());
    info.setKeepConnectionEnable(true);
    auto port = DevCommFactory::createCommunicator(DEV_TYPE_NETWORK);
    ASSERT_TRUE(port->openPortInSync(info, 300.0));
    if (c.period > 0) {
      // The median gap: a byte held up by a busy machine lengthens its gap
      // and shortens the next one, and moves neither the median nor the others.
      constexpr size_t kBytes = 8;
      ASSERT_TRUE(eventually([&] { return device.stamps().size() >= kBytes; }, 60s));
      const auto stamps = device.stamps();
      for (const auto& stamp : stamps) EXPECT_EQ(stamp.second, 0x00);
      std::vector<double> gaps;
      for (size_t i = 1; i < kBytes; ++i)
        gaps.push_back(std::chrono::duration<double>(stamps[i].first - stamps[i - 1].first).count());
      std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
      const double median = gaps[gaps.size() / 2];
      // The loop can only be late: it looks every 0.025 s and the byte goes through a queue.
      EXPECT_GE(median, c.period - 0.03);
      // Room for a loaded sanitizer run, still short of the inactivity time itself.
      EXPECT_LE(median, c.period * 1.15 + 0.1);
    } else {
      platform::sleepSeconds(20);
      EXPECT_TRUE(device.stamps().empty());
    }
    dropPort(port);
    DevNetworkPort::setInactivityLookup(previous);
  }
}

// Each port keeps its own device awake, not only the first one opened.
TEST(NetworkPortKeepAlive, EveryPortRunsItsOwnLoop) {
  platform::ScopedClock scoped(std::make_shared<FastClock>());
  DevNetworkPort::registerWithFactory();
  const auto previous = DevNetworkPort::setInactivityLookup(
      [](const std::string& ip, double) -> std::optional<std::vector<std::pair<std::string, double>>> {
        return std::vector<std::pair<std::string, double>>{{ip, 1}};
      });
  StampingListener first, second;
  std::vector<std::shared_ptr<DevCommunicator>> ports;
  for (auto* device : {&first, &second}) {
    auto info = settingsFor(device->address());
    info.setKeepConnectionEnable(true);
    ports.push_back(DevCommFactory::createCommunicator(DEV_TYPE_NETWORK));
    ASSERT_TRUE(ports.back()->openPortInSync(info, 300.0));
  }
  EXPECT_TRUE(eventually([&] { return first.stamps().size() >= 2 && second.stamps().size() >= 2; }, 10000ms));
  for (auto& port : ports) dropPort(port);
  DevNetworkPort::setInactivityLookup(previous);
}

// Stands in for the ICMP pinger; the test fires its callbacks.
struct PingerStub {
  std::mutex mutex;
  platform::PingSettings settings;
  int made = 0;
  platform::PingerFactory previous;

  PingerStub() {
    previous = platform::setPingerFactory([this](const platform::PingSettings& s) {
      struct Quiet : platform::Pinger {
        void start() override {}
        void stop() override {}
      };
      std::lock_guard lock(mutex);
      settings = s;
      ++made;
      return std::make_unique<Quiet>();
    });
  }
  ~PingerStub() { platform::setPingerFactory(previous); }
  void timeout() {
    std::function<void()> f;
    {
      std::lock_guard lock(mutex);
      f = settings.onTimeout;
    }
    f();
  }
  void reply() {
    std::function<void()> f;
    {
      std::lock_guard lock(mutex);
      f = settings.onReply;
    }
    f();
  }
};

TEST_F(NetworkPortTest, LostPingsRunTheHttpCheck) {
  platform::ScopedClock scoped(std::make_shared<FastClock>(10));
  PingerStub pinger;
  struct Case {
    std::optional<platform::HttpResponse> answer;
    bool keepsPort;
  };
  const std::vector<Case> cases = {
      {platform::HttpResponse{401, {'<', '/', '>'}}, true},
      {platform::HttpResponse{200, {'o', 'k'}}, true},
      {platform::HttpResponse{401, {}}, false},
      {platform::HttpResponse{404, {'x'}}, false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer ? c.answer->statusCode : -1);
    std::atomic<int> asked{0};
    std::string url;
    const auto previous = platform::setHttpGetter([&](const std::string& u, double) {
      url = u;
      ++asked;
      return c.answer;
    });
    auto info = settingsFor(emulator->address());
    info.setPingEnable(true);
    info.setPingTimeoutCount(3);
    auto port = DevCommFactory::createCommunicator(DEV_TYPE_NETWORK, events);
    ports.push_back(port);
    auto* net = static_cast<DevNetworkPort*>(port.get());
    ASSERT_TRUE(port->openPortInSync(info, 30.0));
    pinger.timeout();
    pinger.timeout();
    EXPECT_EQ(net->pingTimeoutCount(), 1);
    EXPECT_EQ(asked, 0);
    pinger.timeout();
    EXPECT_TRUE(eventually([&] { return asked == 1; }));
    EXPECT_EQ(url, "http://127.0.0.1");
    if (c.keepsPort) {
      EXPECT_TRUE(eventually([&] { return net->pingTimeoutCount() == 3; }));
      EXPECT_TRUE(port->isOpen());
    } else {
      EXPECT_TRUE(eventually([&] { return !port->isOpen(); }));
      EXPECT_TRUE(port->getDeviceState() & DEV_STS_OFFLINE);
    }
    port->close(0.0);
    platform::setHttpGetter(previous);
  }
}

TEST_F(NetworkPortTest, PingReplyReconnectsALostPort) {
  // Ten times real speed: the reconnection's 3 s open wait must outlast a loaded loopback connect.
  platform::ScopedClock scoped(std::make_shared<FastClock>(10));
  PingerStub pinger;
  const auto previous =
      platform::setHttpGetter([](const std::string&, double) { return std::optional<platform::HttpResponse>(); });
  auto info = settingsFor(emulator->address());
  info.setPingEnable(true);
  info.setPingTimeoutCount(1);
  info.setReconnect(true);
  auto port = request(info);
  ASSERT_TRUE(port->openPortInSync(info, 30.0));
  pinger.timeout();  // the HTTP check fails: lost
  ASSERT_TRUE(eventually([&] { return !port->isOpen(); }));
  EXPECT_TRUE(eventually([&] { return events->joined().find("disconnected") != std::string::npos; }));
  pinger.reply();
  EXPECT_TRUE(eventually([&] { return port->isOpen(); }));
  EXPECT_TRUE(emulator->waitFor([&] { return emulator->connections() == 2; }));

  // Lost again, then closed by its user: a late reply brings nothing back.
  pinger.timeout();
  ASSERT_TRUE(eventually([&] { return !port->isOpen(); }));
  port->close(0.0);
  EXPECT_FALSE(port->getDeviceState() & DEV_STS_OFFLINE);
  pinger.reply();
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(port->isOpen());
  EXPECT_EQ(emulator->connections(), 2u);

  // Closed while a reply's reconnection is queued or under way: the close wins.
  ASSERT_TRUE(port->openPortInSync(info, 30.0));
  pinger.timeout();
  ASSERT_TRUE(eventually([&] { return !port->isOpen(); }));
  pinger.reply();
  port->close(0.0);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(port->isOpen());
  EXPECT_FALSE(port->getDeviceState() & DEV_STS_OFFLINE);
  platform::setHttpGetter(previous);
}

}  // namespace
}  // namespace tarn

namespace tarn {
namespace {

// One canned answer to whatever connects, then close; or silence.
// A close by the caller whose queued task gets no thread (the thread limit)
// is done on the caller's thread once the wait for it is over, so the call
// does not return with the port still open.
TEST_F(NetworkPortTest, CloseWithoutAQueueThreadClosesOnTheCaller) {
  const auto info = settingsFor(emulator->address());
  auto port = request(info);
  ASSERT_TRUE(port->openPortInSync(info, 2.0));
  tarn::test::expectFailsCleanlyWithoutThreads([&] {
    // No thread left from the open could take the close's task: on the
    // manual clock the caller's wait for a running close would end at once.
    if (!test::eventually(test::noQueueThreadLeft, std::chrono::seconds(60))) return false;
    platform::setClock(std::make_shared<platform::ManualClock>());
    port->close(0.0);
    return !port->isOpen();
  });
}

class CannedHttpServer {
 public:
  explicit CannedHttpServer(std::string answer, bool silent = false, bool v6 = false) : answer_(std::move(answer)) {
    fd_ = v6 ? boundV6Loopback() : test::boundLoopback(port_, true);
    if (fd_ < 0) return;
    thread_ = std::thread([this, silent] {
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      char buffer[1024];
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n > 0) request_.assign(buffer, static_cast<size_t>(n));
      if (!silent)
        ::send(client, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      else
        ::recv(client, buffer, sizeof buffer, 0);  // until the client gives up
      ::close(client);
    });
  }
  ~CannedHttpServer() {
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  bool listening() const { return fd_ >= 0; }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string request_;

 private:
  // Listening on ::1 at an ephemeral port; -1 where the host has no IPv6 loopback.
  int boundV6Loopback() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
      if (fd >= 0) ::close(fd);
      return -1;
    }
    port_ = ntohs(a.sin6_port);
    return fd;
  }

  std::string answer_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(HttpGet, ReadsStatusAndBody) {
  CannedHttpServer server("HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic\r\n\r\n<html>no</html>");
  const auto answer = platform::httpGet(server.url(), 2.0);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->statusCode, 401);
  EXPECT_EQ(std::string(answer->body.begin(), answer->body.end()), "<html>no</html>");
  EXPECT_EQ(server.request_.rfind("GET / HTTP/1.0\r\n", 0), 0u);
  EXPECT_FALSE(answer->cut);
}

// Past 1 MiB of answer the body is its start only, and says so.
TEST(HttpGet, LongAnswerIsMarkedCut) {
  const std::string head = "HTTP/1.0 200 OK\r\n\r\n";
  CannedHttpServer server(head + std::string((size_t{3} << 19) + 7, 'x'));
  const auto answer = platform::httpGet(server.url(), 5.0);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->statusCode, 200);
  EXPECT_TRUE(answer->cut);
  EXPECT_EQ(answer->body.size(), (size_t{1} << 20) - head.size());
}

// An IPv6 address stands in brackets in a URL; the host asked for is the
// address inside them, and the Host line keeps them.
TEST(HttpGet, BracketedIpv6Host) {
  for (const char* path : {"/", "/logo.png", ""}) {
    SCOPED_TRACE(path);
    CannedHttpServer server("HTTP/1.0 200 OK\r\n\r\nv6", false, true);
    if (!server.listening()) GTEST_SKIP() << "no IPv6 loopback here";
    const auto answer = platform::httpGet("http://[::1]:" + std::to_string(server.port()) + path, 2.0);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->statusCode, 200);
    EXPECT_EQ(std::string(answer->body.begin(), answer->body.end()), "v6");
    const std::string wanted = *path ? path : "/";
    EXPECT_EQ(server.request_.rfind("GET " + wanted + " HTTP/1.0\r\nHost: [::1]\r\n", 0), 0u) << server.request_;
  }
  // Unclosed brackets, empty ones, or anything but a port after them: no
  // request reaches the server listening at that port.
  CannedHttpServer server("HTTP/1.0 200 OK\r\n\r\nv6", false, true);
  const std::string port = std::to_string(server.port());
  for (const std::string& url :
       {"http://[::1:" + port + "/", "http://[::1]x:" + port + "/", "http://[]:" + port + "/", "http://[::1]" + port}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(platform::httpGet(url, 0.5));
  }
}

TEST(HttpGet, NoAnswerGivesNone) {
  {
    CannedHttpServer garbage("SSH-2.0-x\r\n");
    EXPECT_FALSE(platform::httpGet(garbage.url(), 2.0));
  }
  {
    CannedHttpServer silent("", true);
    EXPECT_FALSE(platform::httpGet(silent.url(), 0.2));
  }
  EXPECT_FALSE(platform::httpGet("http://127.0.0.1:" + std::to_string(closedPort()), 0.5));
  EXPECT_FALSE(platform::httpGet("https://127.0.0.1", 0.5));
}

TEST(IcmpPinger, LoopbackReplies) {
  const int dgram = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
  const int raw = dgram < 0 ? ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP) : -1;
  if (dgram < 0 && raw < 0) GTEST_SKIP() << "no ICMP socket allowed here";
  ::close(dgram >= 0 ? dgram : raw);
  std::atomic<int> replies{0}, timeouts{0};
  platform::PingSettings settings;
  settings.host = "127.0.0.1";
  settings.timeout = 1.0;
  settings.period = 0.05;
  settings.onReply = [&] { ++replies; };
  settings.onTimeout = [&] { ++timeouts; };
  auto pinger = platform::makePinger(settings);
  pinger->start();
  EXPECT_TRUE(eventually([&] { return replies >= 2; }));
  pinger->stop();
  const int after = replies;
  std::this_thread::sleep_for(120ms);
  EXPECT_EQ(replies, after);
  EXPECT_EQ(timeouts, 0);
}

}  // namespace
}  // namespace tarn

#include "DevNetworkDiscovery.h"
#include "tarn/emulator/DiscoveryResponder.h"

namespace tarn {
namespace {

// Discovery over loopback: the responder listens on ephemeral ports, the
// search uses the interface "lo" and local ports of the system's choice. A
// search's rounds give the replies 0.1 s each: the tests run at real time,
// so that a busy machine's late replies still land in their round.
class DiscoveryTest : public ::testing::Test {
 protected:
  void start(std::vector<emu::NetworkDevice> devices) {
    emu::DiscoveryOptions options;
    options.wiredPort = 0;
    options.wirelessPort = 0;
    options.devices = std::move(devices);
    responder = std::make_unique<emu::DiscoveryResponder>(options);
    responder->start();
    auto& d = DevNetworkDiscovery::sharedInstance();
    d.setInterfaces(std::vector<std::string>{"lo"});
    d.setPorts({0, responder->wiredPort(), 0, responder->wirelessPort(), 0, 0, "127.0.0.1"});
  }
  void TearDown() override {
    auto& d = DevNetworkDiscovery::sharedInstance();
    d.setInterfaces(std::nullopt);
    d.setPorts(DevNetworkDiscovery::defaultPorts());
    d.setIncludeMeaninglessIpWhenScan(false);
  }
  static emu::NetworkDevice device(uint8_t macLast, std::array<uint8_t, 4> ip) {
    emu::NetworkDevice d;
    d.mac[5] = macLast;
    d.ip = ip;
    return d;
  }
  std::unique_ptr<emu::DiscoveryResponder> responder;
};

double secondsOf(const std::function<void()>& run) {
  const auto start = platform::steadyNow();
  run();
  return std::chrono::duration<double>(platform::steadyNow() - start).count();
}

TEST_F(DiscoveryTest, SearchWindowFollowsTimeout) {
  start({device(1, {127, 0, 0, 10})});
  platform::ScopedClock stepping{std::make_shared<SteppingClock>()};
  struct Case {
    double timeout, least, most;
  };
  // Without a time-out the search ends once the replies stop coming, well
  // inside the longest window.
  for (const Case c : {Case{2.0, 2.0, 2.15}, Case{7.0, 5.0, 5.15}, Case{0, 0.5, 4.0}}) {
    SCOPED_TRACE(c.timeout);
    std::optional<DevNetworkDiscovery::List> found;
    const double took =
        secondsOf([&] { found = DevNetworkDiscovery::sharedInstance().getNetworkDevList(DEV_NET_BOTH, c.timeout); });
    EXPECT_GE(took, c.least);
    EXPECT_LE(took, c.most);
    EXPECT_GT(responder->probes().size(), 0u);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().getIpAddress(), "127.0.0.10");
  }
}

TEST_F(DiscoveryTest, OneRecordPerMacAndNoEmptyAddress) {
  start({device(1, {127, 0, 0, 10}), device(1, {127, 0, 0, 11}), device(2, {0, 0, 0, 0})});
  auto& d = DevNetworkDiscovery::sharedInstance();
  auto found = d.getNetworkDevList(DEV_NET_WIRED, 0.5);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front().getIpAddress(), "127.0.0.10");  // the first reply kept
  d.setIncludeMeaninglessIpWhenScan(true);
  found = d.getNetworkDevList(DEV_NET_WIRED, 0.5);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size(), 2u);
}

TEST_F(DiscoveryTest, TargetAddressEndsTheSearchEarly) {
  start({device(1, {127, 0, 0, 10}), device(2, {127, 0, 0, 20})});
  std::optional<DevNetworkDiscovery::List> found;
  const double took = secondsOf(
      [&] { found = DevNetworkDiscovery::sharedInstance().getNetworkDevList(DEV_NET_BOTH, "127.0.0.20", 5.0); });
  // Well inside the 5 s window, with room for a slow (sanitizer) run.
  EXPECT_LT(took, 4.0);
  ASSERT_TRUE(found);
  EXPECT_GE(found->size(), 1u);
}

TEST_F(DiscoveryTest, ATargetThatNeverAnsweredDoesNotEndALaterSearch) {
  start({device(1, {127, 0, 0, 10})});
  auto& d = DevNetworkDiscovery::sharedInstance();
  EXPECT_TRUE(d.getNetworkDevList(DEV_NET_WIRED, "127.0.0.20", 1.0));
  // 127.0.0.20 turns up only now; a plain search still runs its whole window.
  start({device(1, {127, 0, 0, 10}), device(2, {127, 0, 0, 20})});
  std::optional<DevNetworkDiscovery::List> found;
  EXPECT_GE(secondsOf([&] { found = d.getNetworkDevList(DEV_NET_WIRED, 2.0); }), 2.0);
  ASSERT_TRUE(found);
}

// What an asynchronous search's delegate hears, in order: "ip" per device,
// then "count n" and "done type/n".
class DiscoveryRecorder : public DevNetworkDiscoveryDelegate, public test::EventList {
 public:
  void networkDeviceDiscoveredEvent(const DevNetworkInfo& info) override { add(info.getIpAddress().value_or("")); }
  void networkDeviceDiscoveryCompletedEvent(int64_t count) override { add("count " + std::to_string(count)); }
  void networkDeviceDiscoveryCompletedEvent(int64_t netType, int64_t count) override {
    add("done " + std::to_string(netType) + "/" + std::to_string(count));
  }
  bool done() {
    const auto e = events();
    return !e.empty() && e.back().rfind("done", 0) == 0;
  }
};

TEST_F(DiscoveryTest, AsynchronousSearchesReportToTheDelegate) {
  start({device(1, {127, 0, 0, 10}), device(2, {127, 0, 0, 20})});
  auto& d = DevNetworkDiscovery::sharedInstance();
  auto all = std::make_shared<DiscoveryRecorder>();
  // A window long enough for both replies on a loaded machine.
  d.getNetworkDevListInAsync(DEV_NET_WIRED, 3.0, all);
  ASSERT_TRUE(eventually([&] { return all->done(); }, 10000ms));
  auto events = all->events();
  ASSERT_EQ(events.size(), 4u);
  std::sort(events.begin(), events.begin() + 2);
  EXPECT_EQ(events, (std::vector<std::string>{"127.0.0.10", "127.0.0.20", "count 2", "done 0/2"}));

  // With an address the run ends once that device answers, well inside its window.
  auto target = std::make_shared<DiscoveryRecorder>();
  const auto begun = platform::steadyNow();
  d.getNetworkDevListInAsync(DEV_NET_BOTH, "127.0.0.20", 5.0, target);
  ASSERT_TRUE(eventually([&] { return target->done(); }, 5000ms));
  EXPECT_LT(std::chrono::duration<double>(platform::steadyNow() - begun).count(), 4.0);
  events = target->events();
  EXPECT_NE(std::find(events.begin(), events.end(), "127.0.0.20"), events.end());
}

TEST_F(DiscoveryTest, NothingFoundGivesNone) {
  start({});
  EXPECT_FALSE(DevNetworkDiscovery::sharedInstance().getNetworkDevList(3, 0.3));
  EXPECT_EQ(responder->probes().size(), 0u);
  EXPECT_FALSE(DevNetworkDiscovery::sharedInstance().getNetworkDevList(DEV_NET_BOTH, 0.3));
}

}  // namespace
}  // namespace tarn
