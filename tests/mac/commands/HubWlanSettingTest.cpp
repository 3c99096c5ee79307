// The hub's wireless settings record: reading, editing and writing it back.
#include <gtest/gtest.h>

#include <cstring>

#include "KvlYhvWlanSetting.h"

namespace tarn {
namespace {

using Record = std::vector<uint8_t>;

// Copies the characters without a terminator, so the rest of the slot keeps what it held; a
// shorter text needs its slot zeroed first.
void putText(Record& r, size_t offset, const char* text) { std::memcpy(&r[offset], text, std::strlen(text)); }

// A record as a hub sends it: every byte the object leaves alone is non-zero.
Record hubRecord() {
  Record r(592, 0);
  for (size_t i = 0; i < 18; ++i) r[i] = static_cast<uint8_t>(0xC0 + i);
  putText(r, 18, "KAVELOR-HUB");
  r[50] = 3;
  r[51] = 1;
  r[52] = 1;
  const uint8_t addresses[] = {192, 168, 1, 50, 255, 255, 255, 0, 192, 168, 1, 1};
  std::memcpy(&r[53], addresses, sizeof addresses);
  putText(r, 65, "OfficeNetwrk");  // 12 characters
  r[97] = 4;
  r[98] = 2;
  putText(r, 203, "secret-psk-key");
  r[397] = 0x1F;
  r[398] = 0x90;
  r[399] = 0xAB;  // filler
  putText(r, 400, "ops@example");
  r[529] = 0xCD;  // filler
  r[533] = 1;
  putText(r, 535, "private");
  putText(r, 551, "public");
  putText(r, 567, "trap");
  r[587] = 0x01;
  r[588] = 0x2C;
  r[589] = 0xEF;  // filler
  r[590] = 0x5A;  // check bytes
  r[591] = 0xA5;
  return r;
}

// The written form leaves out the first 18 bytes: 592 - 18 = 574, so record offset n is found at n
// - 18 in data().
Record tail(const Record& r) { return Record(r.begin() + 18, r.end()); }

TEST(HubWlanSetting, ReadsTheFields) {
  const KvlYhvWlanSetting s(hubRecord());
  EXPECT_EQ(s.systemName, "KAVELOR-HUB");
  EXPECT_EQ(s.ssid, "OfficeNetwrk");
  EXPECT_EQ(s.ipAddress, "192.168.1.50");
  EXPECT_EQ(s.subnetMask, "255.255.255.0");
  EXPECT_EQ(s.gateWay, "192.168.1.1");
  // hubRecord() leaves this address zero, and it reads as four zero parts, not as an empty text.
  EXPECT_EQ(s.trapIP, "0.0.0.0");
  EXPECT_EQ(s.pskKey, "secret-psk-key");
  EXPECT_TRUE(s.useDHCP);
  EXPECT_TRUE(s.useSnmp);
  EXPECT_FALSE(s.useSnmpTrap);
  EXPECT_EQ(s.region, 3);
  EXPECT_EQ(s.cryptographType, 2);
  // Two-byte numbers have the high byte first: 0x1F 0x90 is 0x1F90, or 8080.
  EXPECT_EQ(s.port, 8080u);
  EXPECT_EQ(s.inactivityTime, 300u);
  EXPECT_EQ(s.snmpGetCommunity, "public");
}

TEST(HubWlanSetting, UnchangedRecordComesBackWithFillersAndCheckBytes) {
  const Record r = hubRecord();
  const KvlYhvWlanSetting s(r);
  EXPECT_EQ(s.data(), tail(r));
  // A second call must give the same bytes, so writing may not leave a change behind in the
  // object.
  EXPECT_EQ(s.data(), s.data());
}

TEST(HubWlanSetting, EditedRecordChangesOnlyItsSlots) {
  const Record r = hubRecord();
  KvlYhvWlanSetting s(r);
  s.ssid = "Hub";
  s.port = 9100;
  s.inactivityTime = 70000;
  s.useSnmpTrap = true;
  s.snmpTrapCommunity = "t2";
  s.ipAddress = "10.0.0";        // three parts: kept
  s.subnetMask = "10.0.0.300";   // low 8 bits of each part
  s.systemName = "Caf\xC3\xA9";  // not ASCII: kept
  Record want = r;
  // The whole 32-byte slot is cleared: "Hub" is shorter than "OfficeNetwrk", and no old characters
  // may remain after it.
  std::fill(want.begin() + 65, want.begin() + 97, 0);
  putText(want, 65, "Hub");
  want[397] = 0x23;
  want[398] = 0x8C;
  // 70000 does not fit in two bytes: the low 16 bits are 70000 - 65536 = 4464, or 0x1170.
  want[587] = 0x11;
  want[588] = 0x70;
  want[534] = 1;
  std::fill(want.begin() + 567, want.begin() + 583, 0);
  putText(want, 567, "t2");
  const uint8_t mask[] = {0x0A, 0x00, 0x00, 0x2C};
  std::memcpy(&want[57], mask, 4);
  EXPECT_EQ(s.data(), tail(want));
  EXPECT_EQ(s.originalConfig()[397], 0x1F) << "data() must not change the record read";
}

TEST(HubWlanSetting, TextsFillOrCutTheirSlot) {
  KvlYhvWlanSetting s;
  s.ssid = std::string(40, 's');
  s.wepKey3 = std::string(26, 'w');
  const Record data = s.data();
  ASSERT_EQ(data.size(), 574u);
  EXPECT_EQ(Record(data.begin() + 65 - 18, data.begin() + 97 - 18), Record(32, 's'));
  EXPECT_EQ(data[97 - 18], 0) << "cut at the slot's width";
  // 26 characters fill this slot exactly, with no byte kept for a terminator.
  EXPECT_EQ(Record(data.begin() + 177 - 18, data.begin() + 203 - 18), Record(26, 'w'));
  // Counting over the whole record shows that neither text spilled into another slot and that
  // unset fields stay zero.
  size_t nonZero = 0;
  for (uint8_t b : data) nonZero += b != 0;
  EXPECT_EQ(nonZero, 32u + 26u) << "a blank record holds only what was set";
}

// A switch byte of 7 or 2 reads as off although it is not zero, and is written back as 0 without
// any edit, so such a record does not come back byte for byte.
TEST(HubWlanSetting, SwitchBytesAreNormalised) {
  Record r = hubRecord();
  r[52] = 7;
  r[530] = 2;
  const KvlYhvWlanSetting s(r);
  EXPECT_FALSE(s.useDHCP);
  EXPECT_FALSE(s.useWebSSL);
  const Record data = s.data();
  EXPECT_EQ(data[52 - 18], 0);
  EXPECT_EQ(data[530 - 18], 0);
}

}  // namespace
}  // namespace tarn
