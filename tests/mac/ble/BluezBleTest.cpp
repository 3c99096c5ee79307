// The BlueZ central on a machine without a usable system bus: it reports
// itself unsupported at once, and the scanner and the port end within their
// own time-outs instead of hanging.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "BleCentral.h"
#include "Clock.h"
#include "DevBleDiscovery.h"
#include "DevBlePort.h"
#include "HostsInForce.h"

using namespace tarn;

namespace {

class NoDelegate : public platform::BleCentralDelegate {
 public:
  void didDiscoverPeripheral(const std::shared_ptr<platform::BlePeripheral>&, const platform::BleAdvertisement&,
                             int64_t) override {}
};

TEST(BluezBleTest, NoBusMeansUnsupportedAndNothingHangs) {
  const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  // Copied into a string because the `setenv` below may invalidate the pointer that `getenv`
  // returned.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  const auto missing = std::filesystem::temp_directory_path() / "tarn-no-bus" / "socket";
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + missing.string()).c_str(), 1);
  {
    // The inner block ends the host, scanner and port before the environment is put back.
    auto host = platform::makeBluezBleHost();
    platform::ScopedBleHost scoped(host);
    auto delegate = std::make_shared<NoDelegate>();
    auto central = host->makeCentral(delegate);
    EXPECT_EQ(central->state(), platform::kBleStateUnsupported);
    // Nothing is asserted about these two calls; they only have to return on an unsupported
    // central.
    central->scanForPeripherals();
    central->stopScan();

    // In force for the scanner and the port below, so their time-outs of 1 and 2 seconds need not
    // pass in real time.
    platform::ScopedClock clock(std::make_shared<platform::ManualClock>());
    auto scanner = std::make_shared<DevBleDiscovery>();
    EXPECT_FALSE(scanner->getBleDevList(std::nullopt, 1.0).has_value());
    auto port = std::make_shared<DevBlePort>();
    DevCommInfo info;
    info.setCommType(DEV_TYPE_BT_BLE);
    info.setBtMacAddress("12:34:56:78:9A:BC");
    EXPECT_FALSE(port->openPortInSync(info, 2.0));
  }
  // The variable belongs to the whole process, so later tests would see the change. One that was
  // unset is removed again, since an empty value is not the same as none.
  if (saved)
    setenv("DBUS_SYSTEM_BUS_ADDRESS", saved->c_str(), 1);
  else
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
