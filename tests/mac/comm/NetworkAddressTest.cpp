// The network port's address text and its name resolution: a port is digits
// only and in range, nothing may follow it, and a name is resolved within the
// open's time-out.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "Clock.h"
#include "DevCommFactory.h"
#include "DevNetworkPort.h"
#include "DeadAddress.h"
#include "EmulatedNetworkPort.h"
#include "FakeResolver.h"
#include "PortTestSupport.h"
#include "tarn/emulator/Emulator.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;

class NetworkAddress : public test::EmulatedNetworkPort<test::RecordingDelegate> {
 protected:
  // Opens a fresh port on `address`; answers whether it opened.
  bool opens(const std::string& address, double timeout = 2.0) {
    DevCommInfo info;
    info.setCommType(DEV_TYPE_NETWORK);
    info.setIpAddress(address);
    info.setPingEnable(false);
    auto port = DevCommFactory::createCommunicator(DEV_TYPE_NETWORK, events);
    ports.push_back(port);
    return port->openPortInSync(info, timeout);
  }
  std::string port() const { return std::to_string(emulator->port()); }
};

TEST_F(NetworkAddress, APortThatWrapsOrCarriesJunkConnectsNowhere) {
  const std::string refused[] = {
      "127.0.0.1:" + std::to_string((uint64_t{1} << 32) + emulator->port()),
      "127.0.0.1:" + port() + "abc",
      "127.0.0.1:+" + port(),
      "127.0.0.1:" + port() + ":1",
      std::string("127.0.0.1\0.9", 12) + ":" + port(),
      "127.0.0.1:" + port() + std::string("\0", 1) + "9",
      "127.0.0.1:",
  };
  for (const auto& address : refused) EXPECT_FALSE(opens(address)) << address;
  EXPECT_EQ(emulator->connections(), 0u);
}

TEST_F(NetworkAddress, UsualFormsStillOpen) {
  test::FakeResolver resolver;
  resolver.add("printer-1", "127.0.0.1");
  const std::string accepted[] = {"127.0.0.1:" + port(), " 127.0.0.1:" + port() + "\r\n", "127.0.0.1:0" + port(),
                                  "printer-1:" + port()};
  for (const auto& address : accepted) EXPECT_TRUE(opens(address)) << address;
  EXPECT_EQ(ports.back()->getDevCommInfo()->ipAddress(), "printer-1");
  EXPECT_EQ(ports.back()->getDevCommInfo()->portNumber(), emulator->port());
}

// A name may give addresses the device does not answer at before the one
// it does (a dual-stack name gives ::1 first, the printer listens on IPv4
// only): the open tries each in turn within its time-out, and one that never
// answers holds the next back only briefly.
TEST_F(NetworkAddress, ANameOpensAtTheAddressThatAnswers) {
  test::FakeResolver resolver;
  for (const auto& name : test::deadFirstNames()) {
    const test::DeadFirstName dead(resolver, name, emulator->port());
    ASSERT_EQ(dead.error(), "") << name.name;
    EXPECT_TRUE(opens(name.name + ":" + port(), 5.0)) << name.name;
  }
}

// The resolver is asked on a worker; the open waits for it only within its
// own time-out, on the clock in force, and fails as a refused open does. The
// worker may not have asked the resolver yet when the open gives up: the
// test waits for the question instead of expecting it by then.
TEST_F(NetworkAddress, AResolverThatNeverAnswersEndsWithTheTimeout) {
  test::FakeResolver resolver(60s);
  auto clock = std::make_shared<platform::ManualClock>();
  platform::ScopedClock scoped(clock);
  const auto clockStart = clock->steadyNow();
  EXPECT_FALSE(opens("silent-printer:9100", 2.0));
  EXPECT_EQ(resolver.answered(), 0) << "the open waited for the resolver";
  EXPECT_LE(clock->steadyNow() - clockStart, 2.0s + 0.2s + 0.1s);
  EXPECT_TRUE(test::waitFor([&] { return events->joined() == "open:N"; })) << events->joined();
  EXPECT_TRUE(resolver.waitAsked(1));
  EXPECT_EQ(resolver.asked(), 1);
}

}  // namespace
}  // namespace tarn
