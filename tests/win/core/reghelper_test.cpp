// CRegHelper and XMultiString over the settings store in a temporary folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TestLogFolder.h"
#include "tarn/core/CRegHelper.h"
#include "tarn/core/Trace.h"
#include "tarn/core/XMultiString.h"
#include "tarn/platform/process.h"
#include "tarn/platform/registry.h"
#include "tarn/platform/unicode.h"

namespace fs = std::filesystem;
using namespace tarn::platform;

namespace {

const XStringW kKey(u"Software\\KAVELOR\\Y-Hive SDK");

// Writes the low byte of each unit first, whatever the machine's own order: 'C' (0x0043) becomes
// 43 00.
std::vector<uint8_t> utf16le(const std::u16string& text) {
  std::vector<uint8_t> out;
  for (char16_t u : text) {
    out.push_back(uint8_t(u & 0xFF));
    out.push_back(uint8_t(u >> 8));
  }
  return out;
}

// Gives each test an empty settings store by pointing XDG_CONFIG_HOME to a fresh folder that is
// deleted afterwards. put writes through the platform layer and get reads through CRegHelper, so
// the helper is checked against data it did not write itself.
class RegHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place, so this has to be a writable array and not a pointer to
    // a literal.
    char pattern[] = "/tmp/tarn-reghelper-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(root_);
  }
  static void put(const char16_t* name, uint32_t type, const std::vector<uint8_t>& data) {
    // A failed ASSERT leaves put but not the test that called it.
    ASSERT_EQ(registrySet(kKey.GetText(), name, type, data.data(), data.size()), RegistryStatus::Ok);
  }
  struct Read {
    uint32_t type;
    std::u16string text;
    uint32_t number;
    uint32_t size;
  };
  static Read get(const char16_t* name) {
    // The outputs start with marker values, so a case can tell an output that the call left alone
    // ("unchanged", 77, 88) from one that it set.
    XStringW text(u"unchanged");
    uint32_t number = 77;
    uint32_t size = 88;
    const uint32_t type = CRegHelper::GetValue(CRegHelper::Root::CurrentUser, kKey, XStringW(name), text, number, size);
    return {type, text.GetText(), number, size};
  }

  std::string root_;
};

TEST_F(RegHelper, ValuesReadByType) {
  const std::u16string longText(300, u'x');
  // The value goes on after an inner zero; the read has to return all 300 units before it and
  // nothing of "after".
  put(u"Long", kRegSz, utf16le(longText + u'\0' + u"after"));
  // The length is given because the text has zeros inside: 4 + 2 + 4 + 2 = 12 units. It reads back
  // with a line feed after each item.
  put(u"Ports", kRegMultiSz, utf16le(std::u16string(u"COM3\0\0COM4\0\0", 12)));
  // All bits set reads as the unsigned 4294967295, not as -1.
  put(u"Dword", kRegDword, {0xFF, 0xFF, 0xFF, 0xFF});
  // The eight bytes are 0x0000000100000005; the number that comes out is the low half, 5.
  put(u"Qword", kRegQword, {5, 0, 0, 0, 1, 0, 0, 0});
  put(u"Blob", kRegBinary, std::vector<uint8_t>(16, 0xAB));
  // Five bytes do not make a DWORD: the type is still reported, but the number and its text read
  // as 0.
  put(u"OverlongDword", kRegDword, {1, 2, 3, 4, 5});
  // For a type the helper does not convert, the type number alone comes back and all three outputs
  // keep their markers.
  put(u"Other", 9, {1, 2});

  struct Case {
    const char16_t* name;
    Read want;
  };
  const Case cases[] = {
      {u"Long", {kRegSz, longText, 77, 88}},
      {u"Ports", {kRegMultiSz, u"COM3\nCOM4\n", 77, 88}},
      {u"Dword", {kRegDword, u"4294967295", 4294967295u, 88}},
      {u"Qword", {kRegQword, u"5", 5, 88}},
      {u"Blob", {kRegBinary, u"unchanged", 77, 16}},
      {u"OverlongDword", {kRegDword, u"0", 0, 88}},
      {u"Other", {9, u"unchanged", 77, 88}},
      {u"Missing", {0, u"unchanged", 77, 88}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf16ToUtf8(c.name));
    const Read got = get(c.name);
    EXPECT_EQ(got.type, c.want.type);
    EXPECT_EQ(got.text, c.want.text);
    EXPECT_EQ(got.number, c.want.number);
    EXPECT_EQ(got.size, c.want.size);
    EXPECT_EQ(CRegHelper::GetValueType(CRegHelper::Root::CurrentUser, kKey, XStringW(c.name)), c.want.type);
  }
}

TEST_F(RegHelper, SetValueCreatesTheKeyAndStoresEveryUnit) {
  // The folder is still empty here: with neither store nor key, the type reads as 0, the same as
  // for a missing value.
  EXPECT_EQ(CRegHelper::GetValueType(CRegHelper::Root::CurrentUser, kKey, XStringW(u"VDS_FW_Ver")), 0u);
  // A device reply keeps its closing zero unit; it is stored with the text.
  XStringW version;
  const char16_t units[] = u"V02.10";
  // Seven units of two bytes: the six of V02.10 and the closing zero, which a call without a size
  // could not include.
  version.Append(units, 7 * 2);
  ASSERT_TRUE(CRegHelper::SetValue(kKey, XStringW(u"VDS_FW_Ver"), version));

  RegistryValue v;
  ASSERT_EQ(registryQuery(RegistryRoot::CurrentUser, kKey.GetText(), u"VDS_FW_Ver", v), RegistryStatus::Ok);
  EXPECT_EQ(v.type, kRegSz);
  // All 14 bytes are in the store, while the read below ends its text at the zero.
  EXPECT_EQ(v.data, utf16le(std::u16string(units, 7)));
  EXPECT_EQ(get(u"VDS_FW_Ver").text, u"V02.10");

  // A key path with a ".." part is refused.
  EXPECT_FALSE(CRegHelper::SetValue(XStringW(u"..\\x"), XStringW(u"A"), version));
}

TEST(XMultiStringTest, SkipsEmptyItemsAndEndsSafely) {
  struct Case {
    std::u16string units;
    std::vector<std::u16string> items;
  };
  // Two zeros in a row do not end the list: the 12 units of the first case give COM3, an empty
  // item that is skipped, and then COM4.
  const Case cases[] = {
      {std::u16string(u"COM3\0\0COM4\0\0", 12), {u"COM3", u"COM4"}},
      {std::u16string(u"\0\0a", 3), {u"a"}},  // last item without its zero unit
      {std::u16string(u"\0\0\0", 3), {}},
      {u"", {}},
  };
  for (const auto& c : cases) {
    // The count is in units, not bytes.
    XMultiString reader(c.units.data(), int32_t(c.units.size()));
    std::vector<std::u16string> got;
    while (const char16_t* item = reader.Next()) got.emplace_back(item);
    EXPECT_EQ(got, c.items);
    // Once at the end, a further call returns null again.
    EXPECT_EQ(reader.Next(), nullptr);
  }
  // A null pointer reads as an empty list even with a count of 5.
  XMultiString none(nullptr, 5);
  EXPECT_EQ(none.Next(), nullptr);
}

// A damaged store is written to the controllers' log once, however often it
// is read.
TEST_F(RegHelper, DamagedStoreIsReportedOnceInTheControllerLog) {
  const fs::path app = fs::path(root_) / "app";
  fs::create_directories(app);
  const ScopedStateHome state(fs::path(root_) / "state");
  setExecutablePathForTesting((app / "exe").string());
  // The controllers' logger writes nothing without this switch file beside the executable path set
  // above.
  std::ofstream(app / "trace.txt") << "on";
  traceOpen(kTraceLoggerControllers, u"Yhive", u"");

  const std::string store = registryStorePath(RegistryRoot::CurrentUser, kKey.GetText());
  // The stream below creates a file but no folders.
  fs::create_directories(fs::path(store).parent_path());
  std::ofstream(store) << "not a store";
  // A damaged store reads like a missing value, type 0, on each of the three reads.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(get(u"VDS_FW_Ver").type, 0u);
  traceClose();
  setExecutablePathForTesting("");

  std::string log;
  // Joins all files of the folder, so a repeated report in a second file would be counted too.
  for (const auto& e : fs::directory_iterator(tarnLogFolder())) {
    std::ifstream in(e.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) log.push_back(bytes[i]);  // ASCII of UTF-16LE
  }
  size_t count = 0;
  for (size_t at = log.find("settings store damaged"); at != std::string::npos;
       at = log.find("settings store damaged", at + 1))
    ++count;
  EXPECT_EQ(count, 1u) << log;
  EXPECT_NE(log.find(store), std::string::npos);
}

}  // namespace
