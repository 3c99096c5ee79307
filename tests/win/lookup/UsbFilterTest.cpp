// The lookup's USB filter, on path texts as the system reports them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UsbDeviceList.h"
#include "tarn/core/CFindUsbList.h"
#include "tarn/platform/unicode.h"

namespace tarn::lookup {
namespace {

std::string entryText(const XStringW& s) { return platform::utf16ToUtf8(s.GetText()); }

// Registering the same pairs twice must leave five entries in the shared list, in their original
// order and with no duplicates.
TEST(LookupUsbFilter, EntriesAreTheLookupsOwn) {
  CRegistUsb regist(lookupUsbFilter());
  CRegistUsb again(lookupUsbFilter());  // adds nothing new
  CFindUsbList* filter = getFindUsbList();
  std::vector<std::string> entries;
  for (int32_t i = 0; i < filter->GetCount(); ++i) entries.push_back(entryText(filter->GetAt(i)));
  EXPECT_EQ(entries, (std::vector<std::string>{"vid_5b3e&pid_0000", "vid_055d&pid_4010", "vid_0419&pid_3c00",
                                               "vid_0419&pid_3c01", "vid_04d8&pid_003f"}));
}

// Runs each path through the registered filter and checks both the verdict and the text handed
// back. An accepted path comes back unchanged, capitals included, although its ids match
// regardless of case: vid_5B3E passes as vid_5b3e.
TEST(LookupUsbFilter, PathsThatPassAndPathsThatDoNot) {
  const std::string hid = "#7&1#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  const struct {
    std::string path;
    bool passes;
  } cases[] = {
      {"\\\\?\\usb#vid_5b3e&pid_beef#A1", true},           // the maker: any product
      {"\\\\?\\hid#vid_5B3E&pid_00A1&mi_00" + hid, true},  // capital digits match
      {"\\\\?\\usb#vid_055d&pid_4010#x", true},
      {"\\\\?\\usb#vid_055d&pid_4011#x", false},
      {"\\\\?\\usb#vid_0419&pid_3c00#x", true},
      {"\\\\?\\usb#vid_0419&pid_3C01#x", true},
      {"\\\\?\\usb#vid_0419&pid_3c02#x", false},
      {"\\\\?\\usb#vid_04d8&pid_003f#x", true},
      {"\\\\?\\usb#vid_2a31&pid_0202#x", false},      // a controller-library pair only
      {"\\\\?\\HID#VID_0419&PID_3C01" + hid, false},  // capital markers: no ids found
      {"\\\\?\\hid#vid_5b3e" + hid, false},           // no product id
      {"\\\\?\\bthhid#{00001124-0000-1000-8000-00805f9b34fb}", false},
  };
  CRegistUsb regist(lookupUsbFilter());
  std::vector<platform::DeviceInterface> set;
  // Every entry gets the same device node, so a differing verdict can come only from the path
  // text.
  for (const auto& c : cases) set.push_back({c.path, "/dev/null"});
  for (size_t i = 0; i < set.size(); ++i) {
    // Starts with old text, so a rejected path must actively clear the output: the check below
    // expects an empty string, not "stale".
    XStringW path(u"stale");
    EXPECT_EQ(regist.CheckUsbDevicePath(set, i, path), cases[i].passes) << cases[i].path;
    EXPECT_EQ(entryText(path), cases[i].passes ? cases[i].path : "") << cases[i].path;
  }
}

}  // namespace
}  // namespace tarn::lookup
