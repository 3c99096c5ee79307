// Discovery replies read into records, and the records' text readers.

#include <gtest/gtest.h>

#include <string>

#include "DevNetworkInfo.h"
#include "PortTestSupport.h"

namespace tarn {
namespace {

using test::hex;

// Copies the characters of the magic without a terminating NUL, so the record's first field
// follows directly.
std::vector<uint8_t> withMagic(const std::string& magic, const std::vector<uint8_t>& rest) {
  std::vector<uint8_t> d(magic.begin(), magic.end());
  d.insert(d.end(), rest.begin(), rest.end());
  return d;
}

// MAC, IP, subnet, gateway, port 9100, baud, firmware, DHCP on, inactivity 300, HTTP.
const std::vector<uint8_t> kBlock = hex("0011223344aa C0A8000A FFFFFF00 C0A80001 238C 03 0102 01 012C 05");

TEST(DevNetworkInfo, ReadsWiredAndWirelessReplies) {
  auto wired = DevNetworkInfo::fromDatagram(withMagic("IMIN", kBlock));
  ASSERT_TRUE(wired);
  EXPECT_FALSE(wired->isWireless);
  EXPECT_EQ(wired->getMacAddress(), "00:11:22:33:44:AA");
  EXPECT_EQ(wired->getIpAddress(), "192.168.0.10");
  EXPECT_EQ(wired->getSubnetmask(), "255.255.255.0");
  EXPECT_EQ(wired->getGateway(), "192.168.0.1");
  EXPECT_EQ(wired->getPortNumber(), 9100);
  EXPECT_EQ(wired->getInactiveTime(), 300);
  EXPECT_TRUE(wired->isDHCPEnabled());
  EXPECT_EQ(wired->http, hex("05"));
  EXPECT_EQ(wired->getSytemName(), "");  // wired records have no name

  // The 30-byte form has no HTTP byte.
  auto shortForm =
      DevNetworkInfo::fromDatagram(withMagic("IMIN", std::vector<uint8_t>(kBlock.begin(), kBlock.end() - 1)));
  // The block is 27 bytes and the magic 4, 31 in all; without the last byte the reply is still
  // accepted, with http left empty.
  ASSERT_TRUE(shortForm);
  EXPECT_TRUE(shortForm->http.empty());

  auto block = kBlock;
  block.insert(block.end(), {0x91, 0x00});
  // Zero-filled to the full 64 bytes, so the shorter text copied in is followed by the NUL the
  // reader needs.
  std::vector<uint8_t> name(64, 0);
  const std::string text = "Caf\xC3\xA9 printer";
  std::copy(text.begin(), text.end(), name.begin());
  block.insert(block.end(), name.begin(), name.end());
  auto wireless = DevNetworkInfo::fromDatagram(withMagic("__[I_F]__[REG_RSP]", block));
  ASSERT_TRUE(wireless);
  EXPECT_TRUE(wireless->isWireless);
  EXPECT_EQ(wireless->mask, hex("9100"));
  EXPECT_EQ(wireless->getSytemName(), text);
  // Index 3 is the first byte of the two-byte "é"; 0xFF occurs nowhere in UTF-8, so the reader
  // gives no value. A name without a NUL gives an empty text instead.
  wireless->systemName[3] = 0xFF;  // not UTF-8
  EXPECT_EQ(wireless->getSytemName(), std::nullopt);
  wireless->systemName.assign(64, 'A');  // no NUL
  EXPECT_EQ(wireless->getSytemName(), "");

  EXPECT_FALSE(DevNetworkInfo::fromDatagram(withMagic("SETC", kBlock)));
  // The magic is right, but two bytes cannot hold the record.
  EXPECT_FALSE(DevNetworkInfo::fromDatagram(withMagic("IMIN", hex("0011"))));
}

TEST(DevNetworkInfo, Ipv6ReplyAndEmptyFields) {
  std::vector<uint8_t> d = withMagic("kV_Sv6", hex("00 01 0011223344aa 238C"));
  // The fields so far take 16 bytes; padding to 80 leaves 64 zero bytes, which puts the scope at
  // offset 80, the prefix at 81 and the address at 82.
  d.resize(80, 0);
  d.push_back(0x20);  // scope
  d.push_back(64);    // prefix
  const auto address = hex("fe80 0000 0000 0000 0211 22ff fe33 44aa");
  d.insert(d.end(), address.begin(), address.end());
  auto v6 = DevNetworkInfo::fromDatagram(d);
  ASSERT_TRUE(v6);
  EXPECT_TRUE(v6->isWireless);
  // The three zero groups become "::" and leading zeros are dropped, so 0211 reads 211.
  EXPECT_EQ(v6->getIpAddress(), "fe80::211:22ff:fe33:44aa");

  // A record never filled in reports absence differently by field: no value for the address, empty
  // text for the MAC, -1 for the port.
  DevNetworkInfo empty;
  EXPECT_EQ(empty.getIpAddress(), std::nullopt);
  EXPECT_EQ(empty.getMacAddress(), "");
  EXPECT_EQ(empty.getPortNumber(), -1);
  EXPECT_FALSE(empty.isDHCPEnabled());
  EXPECT_EQ(DevNetworkInfo::getIpAddressString6(hex("0102")), std::nullopt);

  auto other = v6->copy();
  // Equality leaves the scope out but includes the name, as clearing it below shows.
  other.v6Scope = hex("05");
  EXPECT_TRUE(v6->isEqualTo(other));
  other.systemName.clear();
  EXPECT_FALSE(v6->isEqualTo(other));
}

}  // namespace
}  // namespace tarn
