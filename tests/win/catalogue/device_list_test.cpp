// The built-in catalogue and its look-ups.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "tarn/catalogue/CKVLDeviceList.h"
#include "test_util.h"

namespace {

// Look-ups run against one read-only list of the built-in texts, created on first use and shared
// by the tests of this file. The expectations depend on load order: where several entries share a
// product id or a name, the first one loaded is found. Tests that need damaged or invented texts
// construct a list of their own from an array with one text per category. The last test works on
// the process-wide instance, which is a separate object with its own create and release calls.
const CKVLDeviceList& catalogue() {
  static const CKVLDeviceList list;
  return list;
}

// Turns a miss into the text "(none)", so the tables can expect one and a null pointer is not
// dereferenced.
std::string keyOf(const CKVLDeviceInfo* entry) { return entry == nullptr ? "(none)" : narrow(entry->modelKey); }

TEST(DeviceList, LoadsEveryEntryInLoaderOrder) {
  const CKVLDeviceList& list = catalogue();
  ASSERT_EQ(list.GetCount(), 224);
  // label, mobile label, customer display, hub, kiosk, category 8, mobile receipt, receipt
  const std::vector<int> order = {1, 7, 5, 4, 6, 8, 3, 2};
  std::vector<int> seen;
  for (int32_t i = 0; i < list.GetCount(); ++i) {
    const int category = list.GetAt(i)->GetCategory();
    // A category is noted when it differs from the one before. The result therefore equals the
    // expected order just when the entries of a category stand together; a category split in two
    // would appear twice.
    if (seen.empty() || seen.back() != category) seen.push_back(category);
  }
  EXPECT_EQ(seen, order);
  EXPECT_EQ(keyOf(list.GetAt(0)), "KAVELOR_LP410|KAVELOR_LP410E|KAVELOR_LP410U");
  // Valid indexes run from 0 to 223. Outside that range GetAt returns null.
  EXPECT_EQ(list.GetAt(224), nullptr);
  EXPECT_EQ(list.GetAt(-1), nullptr);
  ASSERT_EQ(list.GetCategoryNames().GetCount(), 8);
  EXPECT_EQ(narrow(list.GetCategoryNames().GetAt(4)), "Y-hive");
}

TEST(DeviceList, FindByAddress) {
  // An address may be a USB device path, "pid_" with an id, a bare id or a model name. Case is
  // ignored in the "pid_" prefix and in model names, but not in the id or in the "pid_" inside a
  // path. The id is compared whole, so a path ending in "pid_0a" does not find 0a5c.
  const struct {
    const char* address;
    const char* key;
  } cases[] = {
      {"pid_0a5c", "KAVELOR_LP620R"},
      {"PID_0a5c", "KAVELOR_LP620R"},
      {"Pid_0a5c", "KAVELOR_LP620R"},
      {"pid_0A5C", "(none)"},  // the id itself compares exactly
      {"0A5C", "(none)"},
      {"0a5c", "KAVELOR_LP620R"},
      {"0a5c ", "(none)"},
      {"\\\\?\\usb#vid_5b3e&pid_0a5c#0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", "KAVELOR_LP620R"},
      {"\\\\?\\hid#vid_5b3e&pid_0a5c#0001", "(none)"},
      {"\\\\?\\USB#vid_5b3e&pid_0a5c#0001", "(none)"},   // not a path: looked up as a model name
      {"\\\\?\\usb#vid_5b3e&PID_0a5c", "KAVELOR_RS20"},  // no "pid_": the empty product id
      {"\\\\?\\usb#vid_5b3e&pid_0a", "(none)"},
      {"pid_", "KAVELOR_RS20"},                                           // first entry whose "0000" became empty
      {"kavelor_lp430e", "KAVELOR_LP430|KAVELOR_LP430E|KAVELOR_LP430U"},  // also a key of its own, later
      {"KAVELOR_LP630U", "KAVELOR_LP630|KAVELOR_LP630E|KAVELOR_LP630U"},
      {"Kavelor_Yh100", "KAVELOR_YH100"},
      {"KAVELOR_CD20E", "KAVELOR_CD20|KAVELOR_CD20E"},
      {"", "(none)"},
      {"NO_SUCH_MODEL", "(none)"},
  };
  for (const auto& c : cases) EXPECT_EQ(keyOf(catalogue().FindByAddress(wide(c.address))), c.key) << c.address;
}

TEST(DeviceList, SharedProductIdsResolveToTheFirstLoaded) {
  const CKVLDeviceList& list = catalogue();
  // The hub build and the receipt printer share a product id; hubs load first.
  const XStringW hubPid = list.GetPidByModelName(wide("KAVELOR_TP80"));
  // Makes sure that the two models really share an id; without that the checks below would prove
  // nothing about load order.
  ASSERT_EQ(narrow(hubPid), narrow(list.GetPidByModelName(wide("KAVELOR_TP80_YH100"))));
  EXPECT_EQ(keyOf(list.FindByPid(hubPid)), "KAVELOR_TP80_YH100");
  // An id alone cannot tell the two devices apart, so both address forms that carry it answer as
  // the hub.
  EXPECT_TRUE(list.IsYhive(wide("pid_" + narrow(hubPid))));
  EXPECT_TRUE(list.IsYhive(wide("\\\\?\\usb#vid_5b3e&pid_" + narrow(hubPid) + "#x")));
  EXPECT_FALSE(list.IsYhive(wide("KAVELOR_TP80")));  // by name: the receipt printer
  EXPECT_EQ(list.FindByModelName(wide("KAVELOR_TP80"))->GetCategory(), 2);

  // A label printer and a mobile receipt printer: labels load first.
  const XStringW labelPid = list.GetPidByModelName(wide("KAVELOR_MR33"));
  // Category 1 is loaded before category 3, so the id of the mobile printer leads to the label
  // printer.
  EXPECT_EQ(keyOf(list.FindByPid(labelPid)), "KAVELOR_LP414");
}

TEST(DeviceList, IsYhive) {
  // The last case has an empty id, which resolves to KAVELOR_RS20, an entry that is no hub.
  const struct {
    const char* address;
    bool hub;
  } cases[] = {{"KAVELOR_YH100", true},  {"kavelor_yh200", true}, {"KAVELOR_TP58L_YH100", true},
               {"KAVELOR_RP80", false},  {"KAVELOR_CD22", false}, {"", false},
               {"NO_SUCH_MODEL", false}, {"pid_", false}};
  for (const auto& c : cases) EXPECT_EQ(catalogue().IsYhive(wide(c.address)), c.hub) << c.address;
}

TEST(DeviceList, GetPidByModelName) {
  // An empty result has two meanings: KAVELOR_RS20 exists but its id is stored empty, while
  // NO_SUCH_MODEL is not found. Callers cannot tell these apart from the return value.
  const struct {
    const char* name;
    const char* pid;
  } cases[] = {{"KAVELOR_LP620R", "0a5c"}, {"kavelor_lp620r", "0a5c"}, {"KAVELOR_RS20", ""},
               {"NO_SUCH_MODEL", ""},      {"KAVELOR_LP430U", "0a42"}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(narrow(catalogue().GetPidByModelName(wide(c.name))), c.pid) << c.name;
}

TEST(DeviceList, IsAllowedPassesEveryEntryButNull) {
  const CKVLDeviceList& list = catalogue();
  EXPECT_FALSE(list.IsAllowed(nullptr));
  for (int32_t i = 0; i < list.GetCount(); ++i) EXPECT_TRUE(list.IsAllowed(list.GetAt(i)));
}

TEST(DeviceList, BuiltInRfidEntriesEndWithTheSameRangesUnderEitherName) {
  int rfid = 0;
  for (int32_t i = 0; i < catalogue().GetCount(); ++i) {
    const CKVLDeviceInfo* e = catalogue().GetAt(i);
    if (!e->rfid) continue;
    ++rfid;
    EXPECT_EQ(e->rfidRetry.def, 3);
    EXPECT_EQ(e->rfidRetry.max, 10);
    EXPECT_EQ(e->rfidLabelCount.def, 2);
    EXPECT_EQ(e->rfidLabelCount.max, 5);
    EXPECT_EQ(e->rfidWritingPower.max, 30) << keyOf(e);
  }
  // The texts hold 21 entries with an RFID member set, so at least 8 of these 29 have the flag
  // without any range members and rely on the defaults.
  EXPECT_EQ(rfid, 29);
  // Label set with rfid 1: the defaults of the ranges.
  const CKVLDeviceInfo* plain = catalogue().FindByModelName(wide("KAVELOR_LP415"));
  ASSERT_NE(plain, nullptr);
  ASSERT_TRUE(plain->rfid);
  EXPECT_EQ(plain->rfidWritingPower.def, 15);
  EXPECT_EQ(plain->rfidTransPos.min, -300);
  EXPECT_EQ(plain->rfidTransPos.max, 8000);
}

// Returned by value, so a test can replace one text without touching the others. The index of a
// text is its CatalogueText value.
std::array<XStringW, kCatalogueTextCount> builtInTexts() {
  std::array<XStringW, kCatalogueTextCount> texts;
  for (size_t i = 0; i < kCatalogueTextCount; ++i) buildCatalogueText(static_cast<CatalogueText>(i), texts[i]);
  return texts;
}

TEST(DeviceList, TextThatDoesNotParseLeavesTheOthersInOrder) {
  auto texts = builtInTexts();
  // The text breaks off inside its first entry. All 80 entries of this category are lost, not just
  // the damaged one, which leaves 144.
  texts[static_cast<size_t>(CatalogueText::Pos)] = XStringW(u"{\"KAVELOR_RP80\":{");
  const CKVLDeviceList partial(texts);
  ASSERT_EQ(partial.GetCount(), 224 - 80);
  int32_t j = 0;
  for (int32_t i = 0; i < catalogue().GetCount(); ++i) {
    // Walks the full list without receipt printers. The index j advances on kept entries alone, so
    // equal keys prove that the remaining order is unchanged.
    if (catalogue().GetAt(i)->GetCategory() == 2) continue;
    ASSERT_EQ(keyOf(partial.GetAt(j)), keyOf(catalogue().GetAt(i)));
    ++j;
  }
  EXPECT_EQ(partial.FindByModelName(wide("KAVELOR_RP80")), nullptr);
}

TEST(DeviceList, MembersThatAreNoObjectsYieldNoEntry) {
  std::array<XStringW, kCatalogueTextCount> texts;
  // An empty object parses and adds nothing, so every entry in the list below comes from the first
  // text.
  for (auto& t : texts) t = XStringW(u"{}");
  texts[0] = XStringW(
      u"{\"A\":{\"pid\":\"0001\",\"detail_type\":11},\"B\":5,\"C\":[{\"pid\":\"0003\"}],"
      u"\"D\":{\"pid\":\"0004\",\"detail_type\":80},\"A\":{\"pid\":\"0002\"}}");
  const CKVLDeviceList list(texts);
  // Of the five members, the number B and the array C are dropped, which leaves A, D and the
  // second A.
  ASSERT_EQ(list.GetCount(), 3);
  EXPECT_EQ(keyOf(list.GetAt(0)), "A");
  EXPECT_EQ(keyOf(list.GetAt(1)), "D");
  // The category comes from the detail type 80, not from the position of the text that held the
  // entry.
  EXPECT_EQ(list.GetAt(1)->GetCategory(), 8);
  // A key written twice gives two entries, both from the first member.
  EXPECT_EQ(keyOf(list.GetAt(2)), "A");
  EXPECT_EQ(narrow(list.GetAt(2)->pid), "0001");
  EXPECT_EQ(list.FindByPid(wide("0002")), nullptr);
}

TEST(DeviceList, ProcessWideInstanceIsCreatedOnceAcrossThreads) {
  // Drops an instance that may already exist, so the threads below compete to create it.
  releaseDeviceList();
  std::array<CKVLDeviceList*, 4> seen{};
  std::vector<std::thread> threads;
  // Threads write to separate slots, so the array needs no lock. The index is captured by value
  // because the loop goes on changing it.
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = getDeviceList(); });
  // All threads must have finished before the slots are read.
  for (auto& t : threads) t.join();
  for (CKVLDeviceList* p : seen) EXPECT_EQ(p, seen[0]);
  ASSERT_NE(seen[0], nullptr);
  EXPECT_EQ(seen[0]->GetCount(), 224);
  releaseDeviceList();
  // A release is not final: the next call must deliver a list again.
  EXPECT_NE(getDeviceList(), nullptr);
}

}  // namespace
