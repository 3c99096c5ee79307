// lookup.conf: a file that is no small regular file gives the default scan.
#include "LookupSettings.h"

#include <gtest/gtest.h>

#include "ConfigDir.h"
#include "OddSettingsFile.h"

namespace tarn::lookup {
namespace {

TEST(LookupSettings, OddFileGivesTheDefaultsAtOnce) {
  ConfigDir config;
  const ScanSettings defaults = defaultScanSettings();
  for (const OddKind kind : kOddKinds) {
    SCOPED_TRACE(nameOf(kind));
    // The text names port 1, which the default check further down would catch if any kind's
    // content were taken.
    OddSettingsFile file(config.path("lookup.conf"), kind, "interfaces =\nwired.device_port = 1\n");
    ASSERT_TRUE(file.made());
    ScanSettings read = defaultScanSettings();
    // Zero goes in first so the port check passes only when the call assigned its result;
    // untouched defaults would look the same as a correct read.
    read.wiredDevicePort = 0;
    EXPECT_TRUE(file.returnsWithin([&] { read = readScanSettings(lookupSettingsPath()); }));
    EXPECT_FALSE(read.interfaces.has_value());
    EXPECT_EQ(read.wiredDevicePort, defaults.wiredDevicePort);
    EXPECT_EQ(read.wiredLocalPort, defaults.wiredLocalPort);
  }
}

}  // namespace
}  // namespace tarn::lookup
