// The network port against real loopback connections: the emulator as the
// device, or a bare listener where the test needs the byte times.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Clock.h"
#include "DevCommFactory.h"
#include "DevNetworkPort.h"
#include "HttpGet.h"
#include "NotificationCenter.h"
#include "Ping.h"
#include "PortTestSupport.h"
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

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 3000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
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
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

class NetworkPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DevNetworkPort::registerWithFactory();
    emu::Options options;
    options.hubMode = false;
    emulator = std::make_unique<emu::Emulator>(options);
    emulator->start();
    previousLookup = DevNetworkPort::setInactivityLookup(
        [](const std::string&, double) -> std::optional<std::vector<std::pair<std::string, double>>> { return {}; });
  }
  void TearDown() override {
    DevNetworkPort::setInactivityLookup(previousLookup);
    for (auto& port : ports) port->close(0.0);
    ports.clear();
  }
  std::shared_ptr<DevCommunicator> request(const DevCommInfo& info) {
    auto port = DevCommFactory::requestCommunicator(info, events, DEV_PORT_REQ_SHARED);
    ports.push_back(port);
    return port;
  }

  std::unique_ptr<emu::Emulator> emulator;
  std::shared_ptr<Events> events = std::make_shared<Events>();
  std::vector<std::shared_ptr<DevCommunicator>> ports;
  DevNetworkPort::InactivityLookup previousLookup;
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
  EXPECT_EQ(port->writeDataInSync(data, 2.0, [&](int64_t done, int64_t total) {
    EXPECT_EQ(total, 3000);
    progress.push_back(done);
  }), 3000);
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

TEST_F(NetworkPortTest, RefusedOpenFailsAndStaysInTable) {
  platform::ScopedClock clock(std::make_shared<platform::ManualClock>());
  const auto info = settingsFor("127.0.0.1:" + std::to_string(closedPort()));
  auto port = request(info);
  EXPECT_FALSE(port->openPortInSync(info, 0.5));
  EXPECT_TRUE(eventually([&] { return events->joined() == "open:N"; }));
  auto stored = port->getDevCommInfo();
  ASSERT_TRUE(stored);
  EXPECT_TRUE(DevCommFactory::checkCommPortExist(*stored));
  EXPECT_TRUE(port->getDeviceState() & DEV_STS_OFFLINE);
}

TEST_F(NetworkPortTest, PeerCloseReportsLossAndReconnects) {
  for (const bool reconnect : {false, true}) {
    SCOPED_TRACE(reconnect);
    events->clear();
    auto info = settingsFor(emulator->address());
    info.setReconnect(reconnect);
    std::atomic<int> disconnected{0};
    auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        disconnectedNotification, [&](const platform::Notification& n) {
          if (n.value<std::string>(DevCommFactory::getCommPortKey(info))) ++disconnected;
        });
    auto port = DevCommFactory::createCommunicator(DEV_TYPE_NETWORK, events);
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
    platform::NotificationCenter::defaultCenter().removeObserver(observer);
  }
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

}  // namespace
}  // namespace tarn
