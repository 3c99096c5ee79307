// A USB address in bypass mode names an attached label printer.
#include <gtest/gtest.h>

#include <string>

#include "FakeDeviceTree.h"
#include "tarn/labelprinter/CTarnControllerLabelPrinter.h"

namespace {

TEST(LabelPrinterUsbAddress, BypassFindsALabelPrinterAndPassesOverOtherDevices) {
  FakeDeviceTree tree;
  tree.addUsbDevice("1-1", "5b3e", "0c10", "RPSER", 1, 2);  // a receipt printer
  tree.addUsbDevice("1-2", "5b3e", "0b10", "MLSER", 1, 3);  // a mobile label printer
  tree.addUsbDevice("1-3", "5b3e", "0a80", "LESER", 1, 4);  // a label printer

  struct Case {
    std::u16string address;
    int32_t result;
    std::string pathHolds;  // in the resolved path; the address is kept on failure
  };
  const Case cases[] = {
      {u"", 0, "pid_0b10"},
      {u"uSb", 0, "pid_0b10"},
      {u"0a80", 0, "pid_0a80"},
      {u"0c10", TARN_RESULT_PORT_FAILED, "0c10"},
      {u"KAVELOR_LE202", 0, "pid_0a80"},
      {u"KAVELOR_RP80", TARN_RESULT_PORT_FAILED, "KAVELOR_RP80"},
      {u"leser", 0, "pid_0a80"},
      {u"rpser", TARN_RESULT_PORT_FAILED, "rpser"},
      {u"\\\\?\\usb#vid_5b3e&pid_0a80#leser", 0, "pid_0a80#leser"},
      {u"\\\\?\\usb#vid_5b3e&pid_0c10#rpser", TARN_RESULT_PORT_FAILED, "pid_0c10"},
  };
  for (const auto& c : cases) {
    const std::string name(c.address.begin(), c.address.end());
    CTarnControllerLabelPrinter probe;
    ASSERT_EQ(probe.selectInterface(16, c.address), 0);
    ASSERT_EQ(probe.selectCommandMode(1), 0);
    EXPECT_EQ(probe.resolveUsbAddress(), c.result) << name;
    const std::u16string path = probe.devicePath();
    EXPECT_NE(std::string(path.begin(), path.end()).find(c.pathHolds), std::string::npos)
        << name << " -> " << std::string(path.begin(), path.end());
  }
}

}  // namespace
