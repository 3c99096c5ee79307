// The hub command set writes PINs, communities, passwords and WLAN keys to no
// log: requests and raw replies alike show lengths only.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "KvlCommandYHV.h"
#include "KvlDataLogger.h"
#include "TestLogFolder.h"

namespace tarn {
namespace {

using Y = KvlCommandYHV;

// Builds a raw reply from its leading bytes and a text. No terminator is added; a caller whose
// reply ends in 0x0D puts it into the text.
KvlBytes withText(std::initializer_list<uint8_t> head, const std::string& text) {
  KvlBytes out(head);
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

// Writes a text as upper-case hex without gaps, "Co" as 436F, for a plain substring search. The
// loop variable is unsigned because a negative char would be widened to int and print more than
// two digits.
std::string hex(const std::string& text) {
  std::string out;
  char two[3];
  for (unsigned char c : text) {
    snprintf(two, sizeof two, "%02X", c);
    out += two;
  }
  return out;
}

TEST(HubCommandLogs, NoSecretReachesALogFileOrTheConsole) {
  // mkdtemp overwrites the X characters in place, so folder holds the real path from here on.
  std::string folder = (std::filesystem::temp_directory_path() / "tarn-hublog-XXXXXX").string();
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  {
    ScopedStateHome state(folder);
    KvlCommandObject::setEnableLog(true, true, true);
    ::testing::internal::CaptureStdout();

    // Unusual, distinct texts, so a hit in a log can hardly be chance. The return values of the
    // calls below are not checked: what counts is the output, not acceptance.
    const std::string pin = "86420975", community = "CommSecretX", password = "AuthSecretY", psk = "PskSecretZ1",
                      wep = "WepSecretW2";
    Y builder;
    builder.addSetBluetoothWithName(std::string("Hub"), pin, true, 0);
    builder.addSetSnmpCommunity(community);
    builder.addSetSnmpReadWriteCommunity(community);
    builder.addSetSNMPv3CommunityName(community);
    builder.addSetSNMPv3AuthPasswordString(password);
    builder.addSetSNMPv3PrivacyPasswordData(KvlBytes(password.begin(), password.end()));
    KvlYhvWlanSetting wlan;
    wlan.pskKey = psk;
    wlan.wepKey0 = wep;
    wlan.snmpGetCommunity = community;
    builder.addSetWLanConfiguration(&wlan);

    std::string text;
    KvlBytes bytes;
    Y::parseGetBluetoothPinCode(withText({0x12, 0, 0, 0, 0}, pin + "\r"), &text);
    Y::parseGetFactoryBluetoothPinCode(withText({0xA4}, pin), &text);
    Y::parseGetSnmpCommunity(withText({0xD4}, community), &text);
    Y::parseGetSNMPv3CommunityName(withText({0xD8}, community), &text);
    Y::parseGetSNMPv3AuthPassword(withText({0xDA}, password), &bytes);
    Y::parseGetSNMPv3PrivacyPassword(withText({0xDC}, password), &bytes);

    KvlDataLogger& logger = KvlDataLogger::shared();
    // Log files are written through queues. An empty synchronous job on each makes the test wait
    // for entries queued before it, which the search below could otherwise miss.
    logger.fileWriteQueue().sync([] {});
    logger.dumpWriteQueue().sync([] {});
    const std::string printed = ::testing::internal::GetCapturedStdout();
    // The switches are static, so they are turned off again for tests that follow in the same
    // process.
    KvlCommandObject::setEnableLog(false, false, false);

    // Guards against an empty success: if nothing were logged, no secret would be found either.
    // One known request name must therefore appear in some file.
    bool sawRequest = false;
    size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      ++files;
      const std::string logged = readWholeFile(entry.path());
      sawRequest = sawRequest || logged.find("addSetSnmpCommunity") != std::string::npos;
      for (const std::string& secret : {pin, community, password, psk, wep}) {
        EXPECT_EQ(logged.find(secret), std::string::npos) << entry.path() << " holds a secret";
        EXPECT_EQ(logged.find(hex(secret)), std::string::npos) << entry.path() << " holds a secret in hex";
      }
    }
    EXPECT_GT(files, 0u);
    EXPECT_TRUE(sawRequest) << "the requests were logged";
    for (const std::string& secret : {pin, community, password, psk, wep}) {
      EXPECT_EQ(printed.find(secret), std::string::npos);
    }
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tarn
