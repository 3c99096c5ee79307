// The BlueZ host itself on a machine without a usable system bus: every
// question ends at once with a clear reason, never a hang.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "BluetoothHost.h"
#include "DevBluetoothDiscovery.h"
#include "DevBluetoothPort.h"
#include "HostsInForce.h"
#include "KVLLogger.h"
#include "PortTestSupport.h"
#include "WithoutThreads.h"

using namespace tarn;

namespace {

// gtest constructs the fixture before it calls SetUp, so host_ is made while the old address still
// stands; the changed variable counts for whatever reads it afterwards.
class BluezHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied at once because setenv may invalidate the pointer from getenv. An empty
    // optional means the variable was not set, which TearDown must tell apart from an empty value.
    const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (old != nullptr) saved_ = old;
    const auto missing = std::filesystem::temp_directory_path() / "tarn-no-bus" / "socket";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + missing.string()).c_str(), 1);
  }
  void TearDown() override {
    // The environment belongs to the whole process, so a leftover address would reach the tests
    // that run after this one.
    if (saved_)
      setenv("DBUS_SYSTEM_BUS_ADDRESS", saved_->c_str(), 1);
    else
      unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }

  std::optional<std::string> saved_;
  std::shared_ptr<platform::BluetoothHost> host_ = platform::makeBluezBluetoothHost();
  // Declared after host_ because it is initialised from it; members are destroyed in reverse, so
  // the scope ends before the fixture gives up its host.
  platform::ScopedBluetoothHost scoped_{host_};
};

TEST_F(BluezHostTest, NoBusMeansUnavailableWithAReason) {
  EXPECT_EQ(host_->powerState(), platform::kBtPowerUnavailable);
  EXPECT_NE(host_->unavailableReason().find("no system D-Bus for BlueZ"), std::string::npos)
      << host_->unavailableReason();
  EXPECT_TRUE(host_->pairedDevices().empty());
  auto inquiry = host_->makeInquiry({0x20, 6, 0x20});
  EXPECT_EQ(inquiry->start(), platform::kBtErrorUnavailable);
  EXPECT_TRUE(inquiry->foundDevices().empty());
}

TEST_F(BluezHostTest, ListingAndPortFailAtOnceWithTheReason) {
  // The level is raised before the capture and put back to 1 after it. The checks between are
  // EXPECTs, which do not return early, so a failing one still reaches the reset.
  KVLLogger::shared().setLogLevel(64);
  test::CapturedOutput out;
  EXPECT_FALSE(DevBluetoothDiscovery::sharedInstance().getPairedDevList(std::vector<std::string>{"3C:9E"}));
  auto port = std::make_shared<DevBluetoothPort>();
  DevCommInfo info;
  info.setBtMacAddress("3C:9E:00:11:22:33");
  EXPECT_FALSE(port->openPortInSync(info, 5.0));
  const std::string log = out.finish();
  KVLLogger::shared().setLogLevel(1);
  // The text is matched letter for letter, spelling included, so it has to change together with
  // the logged message.
  EXPECT_NE(log.find("Bluetooth power state Unintialized"), std::string::npos) << log;
  EXPECT_NE(log.find("no system D-Bus for BlueZ"), std::string::npos) << log;
}

TEST_F(BluezHostTest, DeviceObjectsWithoutTheBus) {
  EXPECT_EQ(host_->deviceWithAddressString("not an address"), nullptr);
  auto device = host_->deviceWithAddressString("3c:9e:00:11:22:33");
  ASSERT_NE(device, nullptr);
  // Lower-case input comes back in upper case, and a well-formed address yields an object although
  // no bus can confirm it.
  EXPECT_EQ(device->addressString(), "3C:9E:00:11:22:33");
  // Without Bluetooth sockets the channel fails at once.
  std::shared_ptr<platform::RfcommChannel> channel;
  EXPECT_NE(device->openRFCOMMChannelSync(channel, 1, {}), platform::kBtSuccess);
  EXPECT_EQ(channel, nullptr);
}

// A service search that gets no thread says so and leaves no search marked
// as running, so that a later one is tried again.
TEST_F(BluezHostTest, ServiceSearchWithoutAThreadFailsByItsResult) {
  // Made and checked outside the lambda: ASSERT_NE returns void from its function, so it cannot
  // stand in one that returns bool.
  auto device = host_->deviceWithAddressString("3c:9e:00:11:22:33");
  ASSERT_NE(device, nullptr);
  test::expectFailsCleanlyWithoutThreads([&] {
    return device->performSDPQuery() == platform::kBtErrorUnavailable &&
           device->performSDPQuery() == platform::kBtErrorUnavailable &&
           device->getServiceRecordForUUID(0x1101) == nullptr;
  });
}

}  // namespace
