/*
 * Checks how USB and hidraw entries of a fake sysfs tree become device interface paths in the
 * Windows form, each paired with the /dev node to open. Every test that lists or finds devices
 * first builds a FakeDeviceTree, which redirects the lookup roots until it goes out of scope.
 * Listing, lookup by path and the open check then run against that tree, and the ordering rule is
 * also tested alone.
 */
#include <gtest/gtest.h>

#include "FakeDeviceTree.h"

using namespace tarn::platform;

namespace {

const std::string kHidGuid = "{4d1e55b2-f16f-11cf-88cb-001111000030}";
const std::string kUsbGuid = "{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

// Takes only a GUID the listing knows: for others it returns no value, and the dereference here
// would be invalid.
std::vector<std::string> paths(const Guid& guid) {
  std::vector<std::string> out;
  const auto set = listDeviceInterfaces(guid);
  for (const auto& d : *set) out.push_back(d.path);
  return out;
}

}  // namespace

TEST(DeviceInterfaces, SynthesisesWindowsFormPathsAndNodes) {
  FakeDeviceTree tree;
  // The ids are written in upper case but come out in lower case, while the serial keeps its case.
  tree.addUsbDevice("1-2", "5B3E", "00A1", "A1B2C3", 1, 5);
  tree.addUsbDevice("1-3", "04d8", "003f", "", 1, 7);            // no serial: the bus-port stands in
  tree.addUsbDevice("2-1", "5b3e", "0a40", "X#Y|Z\\W v", 2, 3);  // separators cannot split the path
  tree.addHidraw(3, "1-2", 1);

  const auto usb = *listDeviceInterfaces(kGuidDevInterfaceUsbDevice);
  ASSERT_EQ(usb.size(), 3u);
  EXPECT_EQ(usb[0].path, "\\\\?\\usb#vid_5b3e&pid_00a1#A1B2C3#" + kUsbGuid);
  EXPECT_EQ(usb[0].node, tree.dev() + "/bus/usb/001/005");
  EXPECT_EQ(usb[1].path, "\\\\?\\usb#vid_04d8&pid_003f#1-3#" + kUsbGuid);
  EXPECT_EQ(usb[2].path, "\\\\?\\usb#vid_5b3e&pid_0a40#X_Y_Z_W_v#" + kUsbGuid);

  const auto hid = *listDeviceInterfaces(kGuidDevInterfaceHid);
  ASSERT_EQ(hid.size(), 1u);
  // mi_01 comes from the interface number, and the hidraw name fills the place the serial has in a
  // USB path.
  EXPECT_EQ(hid[0].path, "\\\\?\\hid#vid_5b3e&pid_00a1&mi_01#hidraw3#" + kHidGuid);
  EXPECT_EQ(hid[0].node, tree.dev() + "/hidraw3");
}

TEST(DeviceInterfaces, NaturalOrderAndSkippedEntries) {
  FakeDeviceTree tree;
  // The higher numbers are added first, and plain text order would also put "1-1.10" before
  // "1-1.2", so only numeric comparison gives the expected lists.
  tree.addUsbDevice("1-1.10", "5b3e", "0001", "", 1, 10);
  tree.addUsbDevice("1-1.2", "5b3e", "0002", "", 1, 2);
  tree.addHidraw(10, "1-1.10", 0);
  tree.addHidraw(2, "1-1.2", 0);
  tree.addHidrawWithoutUsb(0);  // not on USB: skipped
  // The link's target exists only because addHidraw made the interface folder above.
  std::filesystem::create_directory_symlink(tree.sys() + "/bus/usb/devices/1-1.2/1-1.2:1.0",
                                            tree.sys() + "/bus/usb/devices/1-1.2:1.0");  // an interface

  EXPECT_EQ(paths(kGuidDevInterfaceHid),
            (std::vector<std::string>{"\\\\?\\hid#vid_5b3e&pid_0002&mi_00#hidraw2#" + kHidGuid,
                                      "\\\\?\\hid#vid_5b3e&pid_0001&mi_00#hidraw10#" + kHidGuid}));
  EXPECT_EQ(paths(kGuidDevInterfaceUsbDevice),
            (std::vector<std::string>{"\\\\?\\usb#vid_5b3e&pid_0002#1-1.2#" + kUsbGuid,
                                      "\\\\?\\usb#vid_5b3e&pid_0001#1-1.10#" + kUsbGuid}));
  EXPECT_FALSE(listDeviceInterfaces(Guid{1, 2, 3, {}}).has_value());
}

TEST(DeviceInterfaces, FindsByPathAndTestsTheOpen) {
  FakeDeviceTree tree;
  tree.addUsbDevice("1-2", "5b3e", "00a1", "AB", 1, 5);
  tree.addUsbDevice("1-4", "5b3e", "00a2", "CD", 1, 6, /*node=*/false);
  tree.addHidraw(1, "1-2", 0);

  // The lookup ignores case, so an upper-case spelling still finds the lower-case path.
  const auto found = findDeviceInterface("\\\\?\\HID#VID_5B3E&PID_00A1&MI_00#HIDRAW1#" + kHidGuid);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->node, tree.dev() + "/hidraw1");
  EXPECT_TRUE(canOpenForReadWrite(*found));
  // A device without its node is still listed and found; only the open fails.
  const auto missing = findDeviceInterface("\\\\?\\usb#vid_5b3e&pid_00a2#cd#" + kUsbGuid);
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(canOpenForReadWrite(*missing));
  EXPECT_FALSE(findDeviceInterface("\\\\?\\hid#vid_5b3e&pid_00a1&mi_00#hidraw9#" + kHidGuid).has_value());
}

TEST(DeviceInterfaces, NaturalLess) {
  const struct {
    const char* a;
    const char* b;
    bool less;
  } cases[] = {
      {"hidraw2", "hidraw10", true}, {"hidraw10", "hidraw2", false}, {"1-1.2", "1-1.10", true},
      {"1-2", "1-1.5", false},       {"usb1", "usb1", false},        {"a", "ab", true},
      {"x7", "x007", true},          {"x007", "x7", false},          {"2-1", "10-1", true},
  };
  for (const auto& c : cases) EXPECT_EQ(naturalLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}
