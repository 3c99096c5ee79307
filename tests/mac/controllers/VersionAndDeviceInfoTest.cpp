// The version text and the device record.

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "TarnControllerDevices.h"
#include "TarnDeviceInfo.h"
#include "TarnLibVersion.h"

namespace tarn {
namespace {

TEST(LibVersion, IsTheReleaseAndATwelveDigitBuildStamp) {
  const std::string version = TarnLibVersion::getVersionInfo();
  // regex_match must cover the whole text, so a thirteenth digit or any suffix fails.
  EXPECT_TRUE(std::regex_match(version, std::regex("V3\\.0\\.1_[0-9]{12}"))) << version;
  EXPECT_EQ(version, TarnLibVersion::getVersionInfo());
  EXPECT_EQ(version, "V3.0.1_" + TarnLibVersion::getBuildDate());
  // yyyyMMddHHmm: a real month, day, hour and minute.
  const std::string stamp = TarnLibVersion::getBuildDate();
  // A stamp of 202407090805 gives month 7, day 9, hour 8 and minute 5: stoi reads base ten, so
  // leading zeros do no harm.
  const int month = std::stoi(stamp.substr(4, 2)), day = std::stoi(stamp.substr(6, 2));
  const int hour = std::stoi(stamp.substr(8, 2)), minute = std::stoi(stamp.substr(10, 2));
  EXPECT_TRUE(month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 && minute <= 59) << stamp;
  EXPECT_EQ(TarnControllerDevices().getSDKVersion(), version);
}

TEST(DeviceInfo, StartsEmptyAndKeepsEachField) {
  TarnDeviceInfo info;
  EXPECT_EQ(info.interfaceType(), 0);
  for (const std::string& text : {info.address(), info.macAddress(), info.subnetmask(), info.gateway(), info.name(),
                                  info.serialNumber(), info.hardwareRevision(), info.firmwareRevision()})
    EXPECT_EQ(text, "");
  EXPECT_EQ(info.portNumber(), 0);
  EXPECT_EQ(info.dhcp(), 0);
  // These four test false until set, which tells an unset field from a stored value.
  EXPECT_FALSE(info.inactivityTime());
  EXPECT_FALSE(info.http());
  EXPECT_FALSE(info.fwVersion());
  EXPECT_FALSE(info.baudrate());

  info.setInterfaceType(2);
  info.setAddress("192.168.0.10");
  // Negative numbers must come back as given, neither clamped nor taken as unset.
  info.setPortNumber(-1);
  info.setMacAddress("00:11:22:AA:BB:CC");
  info.setInactivityTime(-1);
  info.setFwVersion(TarnDeviceInfo::Bytes{0x01, 0x02});
  info.setName("YH");
  // Copied before the rename below, so the copy must still say "YH": the two records share no
  // name.
  TarnDeviceInfo copy = info;
  info.setName("changed");
  EXPECT_EQ(copy.interfaceType(), 2);
  EXPECT_EQ(copy.address(), "192.168.0.10");
  EXPECT_EQ(copy.portNumber(), -1);
  EXPECT_EQ(copy.macAddress(), "00:11:22:AA:BB:CC");
  EXPECT_EQ(copy.inactivityTime(), -1);
  EXPECT_EQ(copy.fwVersion(), (TarnDeviceInfo::Bytes{0x01, 0x02}));
  EXPECT_EQ(copy.name(), "YH");
}

TEST(DeviceInfo, FieldsAreReadAndWrittenWholeAcrossThreads) {
  TarnDeviceInfo info;
  // At 64 characters common standard libraries keep the text on the heap, where an unguarded read
  // could meet a buffer being replaced.
  const std::string a(64, 'a'), b(64, 'b');
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) info.setName(i % 2 ? a : b);
  });
  for (int i = 0; i < 2000; ++i) {
    const std::string name = info.name();
    // Empty is allowed because the reader may run before the first write. EXPECT, not ASSERT:
    // returning early would destroy a joinable thread and terminate the program.
    EXPECT_TRUE(name.empty() || name == a || name == b);
  }
  // The writer holds references to info, a and b, so it must end before they go out of scope.
  writer.join();
}

}  // namespace
}  // namespace tarn
