// The serial, parallel and Bluetooth parts, the joined text and the part order,
// over a fake /dev and an empty USB tree.
#include "DeviceLists.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "FakeDeviceTree.h"
#include "tarn/platform/serialnames.h"
#include "tarn/platform/unicode.h"

namespace tarn::lookup {
namespace {

std::string text(const XStringW& s) { return platform::utf16ToUtf8(s.GetText()); }

// /dev with a few UARTs and adapters; ttyS0 is a real UART, ttyS1 is not.
struct FakeDev {
  std::set<std::string> nodes;
  static std::vector<std::string> list(void* ctx) {
    std::vector<std::string> out;
    for (const auto& n : static_cast<FakeDev*>(ctx)->nodes) out.push_back(n.substr(5));
    return out;
  }
  static bool isChar(const std::string& path, void* ctx) { return static_cast<FakeDev*>(ctx)->nodes.count(path) != 0; }
  static int uart(const std::string& path, void*) { return path == "/dev/ttyS0" ? 4 : 0; }
};

bool admin = false;
bool fakeAdmin() { return admin; }

class DeviceLists : public ::testing::Test {
 protected:
  void SetUp() override {
    // No settings file: the automatic rule applies.
    setenv("XDG_CONFIG_HOME", "/nonexistent-tarn-config", 1);
    platform::setDeviceNodeOps(&ops);
    setAdminCheckForTesting(&fakeAdmin);
  }
  void TearDown() override {
    platform::setDeviceNodeOps(nullptr);
    setAdminCheckForTesting(nullptr);
    admin = false;
  }
  std::string build(int32_t mask) {
    ScanSettings settings = defaultScanSettings();
    settings.interfaces = std::vector<_LOCAL_INTERFACE_INFO_>{};
    return text(joinList(*buildDeviceList(mask, settings)));
  }
  FakeDev dev{{"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyUSB0", "/dev/rfcomm0", "/dev/lp0", "/dev/lp2"}};
  platform::DeviceNodeOps ops{&FakeDev::list, &FakeDev::isChar, &FakeDev::uart, &dev};
  FakeDeviceTree usb;
};

TEST_F(DeviceLists, SerialParallelAndBluetoothParts) {
  EXPECT_EQ(build(TARN_INTERFACE_SERIAL), "COM1|COM2|COM3|");
  EXPECT_EQ(build(TARN_INTERFACE_PARALLEL), "LPT1|LPT3|");
  EXPECT_EQ(build(TARN_INTERFACE_BLUETOOTH), "");  // not an administrator
  admin = true;
  EXPECT_EQ(build(TARN_INTERFACE_BLUETOOTH), "COM3|");
}

TEST_F(DeviceLists, NothingGivesTheEmptyText) {
  dev.nodes.clear();
  admin = true;
  EXPECT_EQ(build(TARN_INTERFACE_SERIAL | TARN_INTERFACE_PARALLEL | TARN_INTERFACE_BLUETOOTH | TARN_INTERFACE_USB), "");
}

TEST_F(DeviceLists, PartsFollowTheFixedOrder) {
  admin = true;
  usb.addUsbDevice("1-1", "5b3e", "0001", "", 1, 2);
  // USB, serial, Bluetooth, parallel, network (no interface).
  EXPECT_EQ(build(TARN_INTERFACE_PARALLEL | TARN_INTERFACE_BLUETOOTH | TARN_INTERFACE_SERIAL | TARN_INTERFACE_USB |
                  TARN_INTERFACE_WIRED),
            "\\\\?\\usb#vid_5b3e&pid_0001#1-1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}|"
            "COM1|COM2|COM3|COM3|LPT1|LPT3|");
}

TEST(ListText, JoinAndAddList) {
  XStringWList list;
  EXPECT_EQ(text(joinList(list)), "");
  XStringWList other;
  other.Add(XStringW(u"A"));
  other.Add(XStringW(u""));
  other.Add(XStringW(u"B"));
  addList(list, other);
  addList(list, other);
  EXPECT_EQ(text(joinList(list)), "A||B|A||B|");  // an empty item keeps its separator
}

}  // namespace
}  // namespace tarn::lookup
