/*
 * Builds fake device trees, runs the USB enumeration over them and compares the ports, paths, ids
 * and serials it records. A tree is filled before anything enumerates, because the records reflect
 * what it holds at that moment. CRegistUsb collects records through one call per interface class,
 * while the free getUsb functions answer queries by product id or serial. Both depend on the find
 * list, a shared singleton that decides which vendor and product pairs are accepted. The path
 * helpers at the end are checked on plain texts and need no tree.
 */
#include <gtest/gtest.h>

#include "FakeDeviceTree.h"
#include "tarn/core/CFindUsbList.h"
#include "tarn/core/CRegistUsb.h"
#include "test_support.h"

namespace {

// An interface path ends in "#" and the class GUID, so the expected paths below are built by
// appending one of these two.
const std::string kHid = "#{4d1e55b2-f16f-11cf-88cb-001111000030}";
const std::string kUsb = "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

XStringW w(const std::string& text) { return XStringW(tarn::platform::utf8ToUtf16(text)); }
std::string s(const XStringW& text) { return u8(std::u16string(text.GetText(), size_t(text.GetLength()))); }

std::vector<std::string> pidList() {
  std::vector<std::string> out;
  auto list = getUsbPidList();
  for (int32_t i = 0; i < list->GetCount(); ++i) out.push_back(s(list->GetAt(i)));
  return out;
}

}  // namespace

TEST(UsbEnumeration, TwoCollectionsOfOneDevice) {
  FakeDeviceTree tree;
  tree.addUsbDevice("1-2", "5b3e", "00A1", "A1B2C3", 1, 5);
  tree.addHidraw(3, "1-2", 0);
  tree.addHidraw(4, "1-2", 0);

  CRegistUsb regist;
  // The order of these two calls fixes the numbering: the HID nodes take USB01 and USB02, and the
  // USB interface of the same device follows as USB03.
  regist.enumDeviceInterfaces(tarn::platform::kGuidDevInterfaceHid);
  regist.enumDeviceInterfaces(tarn::platform::kGuidDevInterfaceUsbDevice);
  const auto& records = regist.GetRecords();
  ASSERT_EQ(records.size(), 3u);
  const struct {
    int32_t index;
    const char* port;
    std::string path;
    const char* serial;
  } expected[] = {
      {1, "USB01:", "\\\\?\\hid#vid_5b3e&pid_00a1&mi_00#hidraw3" + kHid, "hidraw3"},
      {2, "USB02:", "\\\\?\\hid#vid_5b3e&pid_00a1&mi_00#hidraw4" + kHid, "hidraw4"},
      {3, "USB03:", "\\\\?\\usb#vid_5b3e&pid_00a1#a1b2c3" + kUsb, "a1b2c3"},  // lowered
  };
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i]->index, expected[i].index) << i;
    EXPECT_EQ(s(records[i]->portName), expected[i].port) << i;
    EXPECT_EQ(s(records[i]->path), expected[i].path) << i;
    EXPECT_EQ(s(records[i]->vid), "5b3e") << i;
    EXPECT_EQ(s(records[i]->pid), "00a1") << i;
    EXPECT_EQ(s(records[i]->serial), expected[i].serial) << i;
  }

  // Product ids are not made unique: one device with three recorded paths is listed three times.
  EXPECT_EQ(pidList(), (std::vector<std::string>{"00a1", "00a1", "00a1"}));
  XStringWList filled;
  // The old entry must disappear. A count of 3 instead of 4 shows that the list is emptied before
  // it is filled.
  filled.Add(w("stale"));
  getUsbDevicePathList(filled);
  ASSERT_EQ(filled.GetCount(), 3);
  EXPECT_EQ(s(filled.GetAt(0)), "00a1");
  // The query is upper case and the records are lower case, so the match ignores case. Several
  // hits are joined with "|" in record order.
  EXPECT_EQ(s(getUsbPathByPid(w("00A1"))), expected[0].path + "|" + expected[1].path + "|" + expected[2].path);
  // One path is returned, since the two HID records carry their hidraw names as serials and do not
  // match.
  EXPECT_EQ(s(getUsbPathBySerial(w("A1B2C3"))), expected[2].path);
  EXPECT_EQ(s(getUsbPathByPid(w("00a2"))), "");
}

TEST(UsbEnumeration, FilterAndOpenDecideWhatIsRecorded) {
  FakeDeviceTree tree;
  tree.addUsbDevice("1-1", "5b3e", "beef", "", 1, 2);                  // maker: any product
  tree.addUsbDevice("1-2", "04d8", "003f", "", 1, 3);                  // the one foreign device
  tree.addUsbDevice("1-3", "04d8", "0040", "", 1, 4);                  // its vendor, other product
  tree.addUsbDevice("1-4", "2a31", "0203", "", 1, 5);                  // older maker pair
  tree.addUsbDevice("1-5", "2a31", "0101", "", 1, 6);                  // pair of the other old vendor
  tree.addUsbDevice("1-6", "1d6b", "0002", "", 1, 1);                  // a root hub
  tree.addUsbDevice("1-7", "5b3e", "00a9", "", 1, 8, /*node=*/false);  // cannot be opened
  // Four devices fail the filter or, like 1-7, pass it by vendor but have no node to open. The
  // vendor of 1-2 is accepted for product 003f alone, which is why 1-3 is missing.
  EXPECT_EQ(pidList(), (std::vector<std::string>{"beef", "003f", "0203"}));
}

TEST(UsbEnumeration, FindListEntries) {
  static_assert(std::is_base_of_v<XSingleton<CFindUsbList>, CFindUsbList>);
  CRegistUsb regist;  // puts the built-in entries in
  CFindUsbList* filter = getFindUsbList();
  filter->AddFindList(w("5B3E"), w(""));  // the same as the first entry
  filter->AddFindList(w("vid_5b3e"), w("pid_0000"));
  // Neither call adds an entry. Both inputs are brought to "vid_5b3e&pid_0000": lower case,
  // prefixes supplied when absent, and an empty product turned into 0000.
  ASSERT_EQ(filter->GetCount(), 5);
  EXPECT_EQ(s(filter->GetAt(0)), "vid_5b3e&pid_0000");
  EXPECT_EQ(s(filter->GetAt(4)), "vid_04d8&pid_003f");

  const struct {
    const char* vid;
    const char* pid;
    bool accepted;
  } cases[] = {
      {"5b3e", "1234", true},  {"5B3E", "ABCD", true},  {"2a31", "0202", true},  {"2A31", "0203", true},
      {"2a31", "0101", false}, {"3b42", "0101", true},  {"3b42", "0202", false}, {"04d8", "003f", true},
      {"04d8", "003F", true},  {"04d8", "0040", false}, {"1234", "003f", false}, {"", "0000", false},
      {"5b3e", "", false},
  };
  // An entry with product 0000 takes any product that is given, so 5b3e/1234 passes but 5b3e with
  // an empty product does not. Other entries match as whole pairs: 0101 belongs to 3b42 and is
  // refused for 2a31.
  for (const auto& c : cases) EXPECT_EQ(filter->IsInFindList(w(c.vid), w(c.pid)), c.accepted) << c.vid << "/" << c.pid;
}

TEST(UsbEnumeration, PathCheckAndDuplicates) {
  CRegistUsb regist;
  const std::vector<tarn::platform::DeviceInterface> set = {
      {"\\\\?\\HID#VID_5B3E&PID_00A1#7&1#" + kHid, "/dev/null"},              // upper-case markers
      {"\\\\?\\bthhid#{00001124-0000-1000-8000-00805f9b34fb}", "/dev/null"},  // no ids at all
      {"\\\\?\\usb#vid_5b3e&pid_00a1#x" + kUsb, "/dev/null"},
  };
  XStringW path(u"stale");
  // The node can be opened, so the refusal comes from the text: the id markers are looked for in
  // lower case. The output is emptied on refusal.
  EXPECT_FALSE(regist.CheckUsbDevicePath(set, 0, path));
  EXPECT_TRUE(path.IsEmpty());
  EXPECT_FALSE(regist.CheckUsbDevicePath(set, 1, path));
  EXPECT_TRUE(regist.CheckUsbDevicePath(set, 2, path));
  EXPECT_EQ(s(path), set[2].path);

  regist.addDevice(w(set[2].path));
  regist.addDevice(w(set[2].path));
  EXPECT_EQ(regist.GetRecords().size(), 1u);
}

TEST(UsbEnumeration, TextsFromPaths) {
  const struct {
    const char* path;
    const char* vid;
    const char* pid;
    const char* serial;
  } cases[] = {
      {"\\\\?\\usb#vid_5b3e&pid_00a1#A1B2C3#{a5dcbf10-6530}", "5b3e", "00a1", "A1B2C3"},
      {"\\\\?\\hid#vid_5b3e&pid_00a1&col01#7&2a&0&0000#{4d1e}", "5b3e", "00a1", "7&2a&0&0000"},
      {"usb#vid_5b3e&pid_12", "5b3e", "12", ""},
      {"no ids#abc#def", "", "", "abc"},  // without "pid_" the serial search starts at the beginning
      {"vid_1234&pid_5678#tail", "1234", "5678", "tail"},
      {"VID_1234&PID_5678#x", "", "", "x"},
      {"vid_", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(s(getVidFromPath(w(c.path))), c.vid) << c.path;
    EXPECT_EQ(s(getPidFromPath(w(c.path))), c.pid) << c.path;
    // The serial runs from the first "#" after "pid_" to the next "#" or the end of the text. In
    // the col01 path that skips the collection part and gives "7&2a&0&0000".
    EXPECT_EQ(s(getSerialFromPath(w(c.path))), c.serial) << c.path;
  }
}

TEST(UsbEnumeration, LaterBatchesOnlyWhenNothingWasAccepted) {
  FakeDeviceTree tree;
  tree.addUsbDevice("1-1", "1234", "0001", "", 1, 2);
  tree.addUsbDevice("1-2", "5b3e", "00a1", "", 1, 3);
  // These 130 refused interfaces are more than one batch of 128, so hidraw130 is reached only if
  // the search goes on.
  for (int n = 0; n < 130; ++n) tree.addHidraw(n, "1-1", 0);
  tree.addHidraw(130, "1-2", 0);
  {
    CRegistUsb regist;
    regist.enumDeviceInterfaces(tarn::platform::kGuidDevInterfaceHid);
    ASSERT_EQ(regist.GetRecords().size(), 1u);
    EXPECT_EQ(s(regist.GetRecords()[0]->serial), "hidraw130");
  }
  // An accepted interface among the first 128 ends the class at index 128.
  std::filesystem::remove(tree.sys() + "/class/hidraw/hidraw5");
  tree.addHidraw(5, "1-2", 1);
  CRegistUsb regist;
  regist.enumDeviceInterfaces(tarn::platform::kGuidDevInterfaceHid);
  // hidraw130 is still present and acceptable, but the hit on hidraw5 ends the search before the
  // second batch.
  ASSERT_EQ(regist.GetRecords().size(), 1u);
  EXPECT_EQ(s(regist.GetRecords()[0]->serial), "hidraw5");
}
