// The exports and the controller registry, as an application sees them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "ControllerLibrary.h"
#include "TestLogFolder.h"

namespace {

namespace fs = std::filesystem;

// Drives the controller libraries' exports through ControllerLibrary and checks the keys they hand
// out, the results a closed key gives, and which malformed addresses are refused. A key comes from
// selectInterface and is then passed to the other exports. Failures are checked twice where a
// FatalLogWatch is used: by the return code and by the line added to the fatal logs. The watch has
// to be built before the calls it observes, because it reports only what was appended after its
// construction.
fs::path logFolder() { return tarnLogFolder(); }

bool isFatalLog(const fs::path& path) { return path.filename().string().rfind("fatal_", 0) == 0; }

// The fatal log lines written since the watch began, as UTF-16 text. Other
// test processes may append to the same files; their lines come whole.
class FatalLogWatch {
 public:
  // Remembers how long each fatal log is now. A log created later has no entry, so text() reads it
  // from its first byte.
  FatalLogWatch() {
    std::error_code ec;
    // With the error_code overload a missing folder gives an empty range instead of an exception,
    // so the watch also works before any log exists.
    for (const auto& entry : fs::directory_iterator(logFolder(), ec))
      if (isFatalLog(entry.path())) sizes_[entry.path()] = fs::file_size(entry.path(), ec);
  }

  std::u16string text() const {
    std::u16string text;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(logFolder(), ec)) {
      if (!isFatalLog(entry.path())) continue;
      const auto known = sizes_.find(entry.path());
      std::ifstream in(entry.path(), std::ios::binary);
      // Skips what was there at construction: a file of 200 bytes then and 260 now yields the last
      // 60.
      in.seekg(std::streamoff(known == sizes_.end() ? 0 : known->second));
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // Joins each byte pair low byte first: 5B 00 becomes 0x005B, '['. The bound i + 1 leaves out
      // an unpaired last byte.
      for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        text.push_back(char16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8));
    }
    // Files are joined in directory order, which is unspecified, so text() shows that a line
    // exists but not which of two files was written first.
    return text;
  }

  bool logged(const std::u16string& line) const { return text().find(line) != std::u16string::npos; }

 private:
  std::map<fs::path, uintmax_t> sizes_;
};

TEST(Exports, KeysAreHandedOutOnceAndFoundByTypeAndAddress) {
  const FatalLogWatch fatal;
  ControllerLibrary lib("TarnControllerDevices");
  EXPECT_EQ(std::u16string(lib.getSDKVersion()), u"V3.0.0_122721");

  // The literal keys below assume a registry that has handed out none yet. A repeated type and
  // address returns the same key, the address is compared with case, and a null address shares its
  // key with an empty one.
  EXPECT_EQ(lib.selectInterface(2, u"10.0.0.1"), 1);
  EXPECT_EQ(lib.selectInterface(2, u"10.0.0.1"), 1);
  EXPECT_EQ(lib.selectInterface(2, u"hub.EXAMPLE"), 2);
  EXPECT_EQ(lib.selectInterface(2, u"hub.example"), 3);
  EXPECT_EQ(lib.selectInterface(1, u"10.0.0.1"), 4);
  EXPECT_EQ(lib.selectInterface(2, nullptr), 5);
  EXPECT_EQ(lib.selectInterface(2, u""), 5);

  // An invalid type fails, but its controller took a key all the same.
  EXPECT_EQ(lib.selectInterface(8, u"10.0.0.1"), 0);
  EXPECT_EQ(lib.selectInterface(8, u"10.0.0.1"), 0);
  EXPECT_TRUE(fatal.logged(u"[SelectInterface] error=1001."));
  // Keys 1 to 5 went to the valid pairs and 6 to the invalid type. Both failed calls share that
  // one key, so the next new pair gets 7.
  EXPECT_EQ(lib.selectInterface(32, u"/dev/ttyS0"), 7);

  EXPECT_EQ(lib.selectCommandMode(1, 2), TARN_RESULT_INVALID_ARGUMENT);
  EXPECT_EQ(lib.selectCommandMode(1, 1), 0);
  lib.setKeepNetworkConnection(1, 1);
}

TEST(Exports, ClosedKeyIsDeadForEveryExport) {
  const FatalLogWatch fatal;
  ControllerLibrary lib("TarnControllerScanner");
  const int32_t key = lib.selectInterface(2, u"127.0.0.1:1");
  ASSERT_EQ(key, 1);
  const uint8_t bytes[] = {0x1B, 0x40};
  EXPECT_EQ(lib.directIO(key, bytes, 2), TARN_RESULT_FAILURE) << "a controller that never opened writes nothing";
  // The device id is available without an open, so the -1 after the close below comes from the
  // dead key.
  EXPECT_EQ(lib.getDeviceId(key), 40);
  // Closing succeeds although the service was never opened, and it is this call that retires the
  // key.
  ASSERT_EQ(lib.closeService(key, 0), 0);

  EXPECT_FALSE(lib.isOpen(key));
  EXPECT_EQ(lib.getDeviceId(key), -1);
  EXPECT_EQ(lib.openService(key), TARN_RESULT_FAILURE);
  EXPECT_EQ(lib.openServiceById(key, 40, 100), TARN_RESULT_FAILURE);
  EXPECT_EQ(lib.selectCommandMode(key, 0), TARN_RESULT_FAILURE);
  EXPECT_EQ(lib.directIO(key, bytes, 2), TARN_RESULT_FAILURE);
  EXPECT_EQ(lib.sendFile(key, u"x"), TARN_RESULT_FAILURE);
  EXPECT_EQ(lib.setTransaction(key, 1), TARN_RESULT_FAILURE);
  EXPECT_EQ(lib.setReadMode(key, 1), TARN_RESULT_FAILURE);
  EXPECT_EQ(lib.setDataEvent(key, nullptr), TARN_RESULT_FAILURE);
  EXPECT_EQ(lib.setStatusUpdateEvent(key, nullptr), TARN_RESULT_FAILURE);
  EXPECT_EQ(lib.setOutputCompletedEvent(key, nullptr), TARN_RESULT_FAILURE);
  EXPECT_EQ(lib.closeService(key, 0), TARN_RESULT_FAILURE);

  for (const char16_t* name : {u"isOpen", u"getDeviceId", u"openService", u"openServiceById", u"directIO",
                               u"setOutputCompletedEvent", u"setDataEvent"})
    EXPECT_TRUE(fatal.logged(u"[" + std::u16string(name) + u"] tARN object not created.")) << "for an export";
  // The second close fails through its return code alone and writes no fatal line, unlike the
  // exports in the loop above.
  EXPECT_FALSE(fatal.logged(u"[closeService]"));
  // Checks the line's level, its spacing and its CR LF ending, which the shorter searches above
  // don't cover.
  EXPECT_NE(fatal.text().find(u" <ERROR> [openService] tARN object not created.\r\n"), std::u16string::npos);

  // Keys are not reused.
  EXPECT_EQ(lib.selectInterface(2, u"127.0.0.1:1"), 2);
}

TEST(Exports, EachLibraryHasItsOwnRegistry) {
  ControllerLibrary scale("TarnControllerScale");
  ControllerLibrary nfc("TarnControllerNFC");
  EXPECT_EQ(scale.selectInterface(2, u"10.0.0.1"), 1);
  EXPECT_EQ(nfc.selectInterface(2, u"10.0.0.1"), 1);
  EXPECT_EQ(nfc.selectInterface(2, u"10.0.0.2"), 2);
  // Both libraries gave out key 1, yet each resolves it to its own controller: 130 in one, 80 in
  // the other.
  EXPECT_EQ(scale.getDeviceId(1), 130);
  EXPECT_EQ(nfc.getDeviceId(1), 80);
}

// An address that is not well-formed UTF-16 names no port: every interface
// refuses the open, and nothing stands in for the lone surrogate.
TEST(Exports, AnAddressWithALoneSurrogateIsRefused) {
  ControllerLibrary lib("TarnControllerDevices");
  struct Case {
    int32_t type;
    std::u16string address;
  };
  // One address per interface type, with a lone high or low surrogate at the start or the end of
  // otherwise plain text.
  const Case cases[] = {
      {2, u"127.0.0.1:9\xDC00"},        {1, u"\xD800localhost"},         {32, u"COM1\xDFFF"},
      {16, u"\\?\\usb#vid_5b3e\xDC00"}, {4, u"00:11:22:33:44:55\xD800"}, {64, u"LPT1\xDC00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const int32_t key = lib.selectInterface(c.type, c.address.c_str());
    // The malformed address still gets a key and accepts a command mode; the refusal comes only
    // from openService.
    ASSERT_GT(key, 0);
    EXPECT_EQ(lib.selectCommandMode(key, TARN_COMMAND_MODE_BYPASS), 0);
    EXPECT_EQ(lib.openService(key), TARN_RESULT_PORT_FAILED);
    EXPECT_FALSE(lib.isOpen(key));
  }
}

}  // namespace
