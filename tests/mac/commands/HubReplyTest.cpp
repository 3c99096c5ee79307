// Replies of the hub command set and the response splitter.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <random>

#include "KvlCommandYHV.h"

namespace tarn {
namespace {

using Y = KvlCommandYHV;
using Bytes = std::span<const uint8_t>;

// Holds bytes right before a page that may not be read, so a parser that reads
// past a reply's end faults in any build.
class GuardedBytes {
 public:
  // Maps two neighbouring pages and takes all access rights from the second. The page size is
  // asked of the system because mprotect needs a page-aligned address, which base_ + page_ then
  // is.
  GuardedBytes() {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    base_ = static_cast<uint8_t*>(mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(base_ + page_, page_, PROT_NONE);
  }
  ~GuardedBytes() { munmap(base_, 2 * page_); }
  // Copies the bytes so that the last one touches the guard page: with 4096-byte pages, 6 bytes
  // start at offset 4090. The input must fit one page; the longest reply here has 594 bytes. The
  // next call overwrites the same area, so a returned span is good only until then.
  Bytes hold(const KvlBytes& bytes) {
    uint8_t* at = base_ + page_ - bytes.size();
    std::memcpy(at, bytes.data(), bytes.size());
    return Bytes(at, bytes.size());
  }

 private:
  size_t page_ = 0;
  uint8_t* base_ = nullptr;
};

// One reply parser with a reply it must accept. The parse function hides the parser's own
// out-arguments, which lets parsers with different signatures share one table.
struct ParserCase {
  const char* name;
  std::function<bool(Bytes)> parse;
  KvlBytes good;
  size_t shortest;  // shortest prefix of good that is still recognised
};

// The replies start with their opcode; the six-byte frame header is not part of what these parsers
// get. Where shortest is below the length of good, the rest is a list, a text, a terminator or
// other data that may be missing.
std::vector<ParserCase> parserCases() {
  // Static so that the lambda can use it without a capture and it still exists when the case runs.
  static std::optional<KvlYhvWlanSetting> wlan;
  KvlBytes wlanReply = {0x20, 0x00};
  // Opcode, a zero byte and a 592-byte record make 594; one byte less must be refused.
  wlanReply.resize(594, 0);
  KvlBytes lanReply = {0x24, 0x00};
  // Two leading bytes and a 30-byte record, the same record size that the LAN request sends.
  lanReply.resize(32, 1);
  KvlBytes setWlan = {0x21, 0x00};
  for (char c : std::string("__[I_F]__[IF__SUC]")) setWlan.push_back(static_cast<uint8_t>(c));
  setWlan.insert(setWlan.end(), {0, 0});
  // The out-arguments are statics of the lambdas' own: the cases outlive this call.
  return {
      {"serial",
       [](Bytes d) {
         // The values parsed in this table are not looked at; the tests further down check them.
         // Here only the verdict and the memory read matter.
         static uint8_t i;
         static int64_t a, b, c, e;
         return Y::parseGetSerialCommConfigWithData(d, &i, &a, &b, &c, &e);
       },
       {0x03, 5, 7, 1, 0, 1},
       6},
      {"set serial flow",
       [](Bytes d) {
         // The reply is opcode, device ID and a result byte, and each of them is needed.
         static uint8_t i;
         static bool r;
         return Y::parseSetSerialCommConfigAddFlowControlWithData(d, &i, &r);
       },
       {0x0C, 5, 1},
       3},
      {"serial flow",
       [](Bytes d) {
         // Unlike the plain serial reply, this one has a result byte between the device ID and the
         // baud rate, and the flow control value at the end.
         static uint8_t i, fl;
         static int64_t a, b, c, e;
         static bool r;
         return Y::parseGetSerialCommConfigAddFlowControlWithData(d, &i, &a, &b, &c, &e, &fl, &r);
       },
       {0x0D, 5, 0, 7, 1, 0, 2, 1},
       8},
      {"interfaces",
       [](Bytes d) {
         // After two leading bytes come three pairs of interface number and on/off value, so a
         // reply is complete only with all eight bytes.
         static bool a, b, c;
         return Y::parseGetInterfaceUsageWithData(d, &a, &b, &c);
       },
       {0x0E, 0, 1, 1, 2, 0, 3, 1},
       8},
      {"set interfaces", [](Bytes d) { return Y::parseSetInterfaceUsageWithData(d); }, {0x0F, 0}, 2},
      {"bt mode",
       [](Bytes d) {
         // The mode is an ASCII digit behind the opcode and four further bytes, so nothing shorter
         // than six bytes can hold it.
         static int64_t v;
         return Y::parseGetBluetoothConnectionMode(d, &v);
       },
       {0x10, 0, 0, 0, 0, '2', 0},
       6},
      {"bt name",
       [](Bytes d) {
         static std::string v;
         return Y::parseGetBluetoothName(d, &v);
       },
       {0x11, 0, 0, 0, 0, 'H', 'u', 'b', 0x0D},
       6},
      {"bt pin",
       [](Bytes d) {
         static std::string v;
         return Y::parseGetBluetoothPinCode(d, &v);
       },
       {0x12, 0, 0, 0, 0, '1', '2', '3', '4', 0x0D},
       6},
      {"bt cert",
       [](Bytes d) {
         static bool v;
         return Y::parseGetBluetoothCertificationStatus(d, &v);
       },
       {0x13, 0, 0, 0, 0, '1', 0},
       6},
      {"bt mac",
       [](Bytes d) {
         static std::string v;
         return Y::parseGetBluetoothMacAddress(d, &v);
       },
       {0x56, 0, 1, 2, 3, 4, 5, 6},
       8},
      {"bt auto",
       [](Bytes d) {
         static bool v;
         return Y::parseGetBluetoothAutoConnection(d, &v);
       },
       {0x58, 1},
       2},
      {"bt serial",
       [](Bytes d) {
         // The two bytes 18 00 already count as a reply whose text is empty.
         static std::string v;
         return Y::parseGetBluetoothSerialNumber(d, &v);
       },
       {0x18, 0, '1', '2'},
       2},
      {"model",
       [](Bytes d) {
         static std::string v;
         return Y::parseGetModelName(d, &v);
       },
       {0x50, 0, 'Y', 0},
       3},
      {"version",
       [](Bytes d) {
         static std::string v;
         return Y::parseGetVersion(d, &v);
       },
       {0x51, 0, 'V', 0},
       3},
      {"web tools",
       [](Bytes d) {
         static std::string v;
         return Y::parseGetWebToolsVersion(d, &v);
       },
       {0x52, 0, 'V', 0},
       3},
      {"web apps",
       [](Bytes d) {
         static std::string v;
         return Y::parseGetWebAppsVersion(d, &v);
       },
       {0x53, 0, 'V', 0},
       3},
      {"wlan", [](Bytes d) { return Y::parseGetWlanConfiguration(d, &wlan); }, wlanReply, 594},
      {"set wlan",
       [](Bytes d) {
         static bool v;
         return Y::parseSetWlanConfiguration(d, &v);
       },
       setWlan, 4},
      {"lan",
       [](Bytes d) {
         static KvlYhvLanConfiguration v;
         return Y::parseGetLanConfiguration(d, &v);
       },
       lanReply, 32},
      {"set lan", [](Bytes d) { return Y::parseSetLanConfigurationResult(d); }, {0x25, 0}, 2},
      {"set mac", [](Bytes d) { return Y::parseSetLanMacAddressResult(d); }, {0x26, 0}, 2},
      {"custom list",
       [](Bytes d) {
         // Opcode and type alone are a valid answer with no entries. Each entry then takes four
         // bytes, two for each id.
         static int64_t t;
         static std::vector<KvlCustomDevice> v;
         return Y::parseGetCustomDeviceList(d, &t, &v);
       },
       {0x40, 3, 0x12, 0x34, 0x56, 0x78},
       2},
      {"append",
       [](Bytes d) {
         static int64_t t, r;
         return Y::parseAppendCustomDeviceResult(d, &t, &r);
       },
       {0x41, 3, 0},
       3},
      {"delete",
       [](Bytes d) {
         static int64_t t, r;
         return Y::parseDelCustomDeviceResult(d, &t, &r);
       },
       {0x42, 3, 0},
       3},
      {"reinit",
       [](Bytes d) {
         static int64_t t, r;
         return Y::parseReInitCustomDeviceResult(d, &t, &r);
       },
       {0x43, 3, 0},
       3},
      {"id list",
       [](Bytes d) {
         // This list has no type byte: entries follow the opcode directly, so the opcode alone is
         // already an empty list.
         static std::vector<KvlCustomDevice> v;
         return Y::parseGetListDeviceID(d, &v);
       },
       {0x44, 0x12, 0x34, 0x56, 0x78},
       1},
      {"find match",
       [](Bytes d) {
         static uint8_t i;
         static std::string v, p;
         return Y::parseFindMatchDeviceResult(d, &i, &v, &p);
       },
       {0x45, 10, 0x12, 0x34, 0x56, 0x7F},
       6},
      {"factory reset", [](Bytes d) { return Y::parseFactoryResetResult(d); }, {0x9F, 0}, 2},
      {"factory serial",
       [](Bytes d) {
         // The factory texts follow the opcode directly, with no filler bytes and no terminator,
         // so one byte is enough for an empty text.
         static std::string v;
         return Y::parseGetFactoryBluetoothSerialNumber(d, &v);
       },
       {0xA0, '1'},
       1},
      {"factory name",
       [](Bytes d) {
         static std::string v;
         return Y::parseGetFactoryBluetoothName(d, &v);
       },
       {0xA2, 'H'},
       1},
      {"factory pin",
       [](Bytes d) {
         static std::string v;
         return Y::parseGetFactoryBluetoothPinCode(d, &v);
       },
       {0xA4, '1'},
       1},
      {"factory cert",
       [](Bytes d) {
         // The factory flag is the character '1', not the value 1, and has no filler bytes before
         // it, unlike the reply with opcode 0x13.
         static bool v;
         return Y::parseGetFactoryBluetoothCertificationStatus(d, &v);
       },
       {0xA6, '1'},
       2},
      {"factory mode",
       [](Bytes d) {
         static int64_t v;
         return Y::parseGetFactoryBluetoothConnectMode(d, &v);
       },
       {0xA8, '3'},
       2},
      {"factory auto",
       [](Bytes d) {
         static bool v;
         return Y::parseGetFactoryBluetoothAutoConnection(d, &v);
       },
       {0xAA, 1},
       2},
      {"key",
       [](Bytes d) {
         static KvlBytes v;
         return Y::parseGetQylPublicKey(d, &v);
       },
       {0x80, 1, 2},
       1},
      {"key result", [](Bytes d) { return Y::parseQylPublicKeyResult(d); }, {0x81, 0}, 2},
      {"wait",
       [](Bytes d) {
         // Three bytes are fixed; what follows is the data, which may be empty.
         static uint8_t i;
         static KvlBytes v;
         return Y::parseWaitForResponse(d, &i, &v);
       },
       {0x73, 4, 0, 9},
       3},
      {"writing alarm",
       [](Bytes d) {
         static uint8_t i;
         static int64_t v;
         return Y::parseDeviceWritingAlarm(d, &i, &v);
       },
       {0x7E, 10, 2},
       3},
      {"system alarm",
       [](Bytes d) {
         static int64_t a, v;
         return Y::parseSystemAlarm(d, &a, &v);
       },
       {0x7F, 1, 3},
       3},
      {"telnet",
       [](Bytes d) {
         static bool v;
         return Y::parseGetTelnetEnable(d, &v);
       },
       {0xD0, 1},
       2},
      {"snmp",
       [](Bytes d) {
         static bool v;
         return Y::parseGetSnmpEnable(d, &v);
       },
       {0xD2, 1},
       2},
      {"community",
       [](Bytes d) {
         static std::string v;
         return Y::parseGetSnmpCommunity(d, &v);
       },
       {0xD4, 'p'},
       1},
      {"rw community",
       [](Bytes d) {
         static std::string v;
         return Y::parseGetSnmpReadWriteCommunity(d, &v);
       },
       {0xD6, 'p'},
       1},
      {"v3 community",
       [](Bytes d) {
         static std::string v;
         return Y::parseGetSNMPv3CommunityName(d, &v);
       },
       {0xD8, 'p'},
       1},
      {"auth password",
       [](Bytes d) {
         // Passwords come out as bytes, not as a string, unlike the communities above.
         static KvlBytes v;
         return Y::parseGetSNMPv3AuthPassword(d, &v);
       },
       {0xDA, 'p'},
       1},
      {"privacy password",
       [](Bytes d) {
         static KvlBytes v;
         return Y::parseGetSNMPv3PrivacyPassword(d, &v);
       },
       {0xDC, 'p'},
       1},
      {"auth protocol",
       [](Bytes d) {
         static int64_t v;
         return Y::parseGetSNMPv3AuthProtocol(d, &v);
       },
       {0xDE, 1},
       2},
      {"privacy protocol",
       [](Bytes d) {
         static int64_t v;
         return Y::parseGetSNMPv3PrivacyProtocol(d, &v);
       },
       {0xE0, 1},
       2},
  };
}

// Cuts each good reply to every length from 1 up to its full size. Below shortest the parser must
// refuse; from there on only the guard page judges it.
TEST(HubReply, EveryParserRefusesShortPrefixesWithoutReadingPastThem) {
  GuardedBytes guard;
  for (const auto& c : parserCases()) {
    EXPECT_TRUE(c.parse(guard.hold(c.good))) << c.name;
    // An empty span has a null data pointer, so a parser has to check the size before it looks at
    // the opcode.
    EXPECT_FALSE(c.parse(Bytes())) << c.name;
    for (size_t n = 1; n < c.shortest; ++n) {
      // Each prefix is copied anew so that its own end lies against the guard page. A shorter view
      // of the full reply would leave the cut-off bytes readable and hide an overrun.
      EXPECT_FALSE(c.parse(guard.hold(KvlBytes(c.good.begin(), c.good.begin() + n)))) << c.name << " " << n;
    }
    // Longer prefixes may be recognised; they must only stay inside the reply.
    for (size_t n = c.shortest; n <= c.good.size(); ++n)
      c.parse(guard.hold(KvlBytes(c.good.begin(), c.good.begin() + n)));
  }
}

// Reply texts are ASCII: a byte of 0x80 or above anywhere in the text makes
// the reply unrecognised, and the caller's text stays as it was.
TEST(HubReply, TextWithAByteOutsideAsciiIsNotRecognised) {
  using TextParser = bool (*)(Bytes, std::string*);
  struct Case {
    const char* name;
    TextParser parse;
    KvlBytes head, tail;  // around the text
  };
  // The serial number is listed with and without the 00 after its opcode, because the parser takes
  // both forms and each must apply the ASCII rule. The tail holds the terminator, 0x0D or 00,
  // which must not end up in the text.
  const Case cases[] = {
      {"bt name", Y::parseGetBluetoothName, {0x11, 0, 0, 0, 0}, {0x0D}},
      {"bt pin", Y::parseGetBluetoothPinCode, {0x12, 0, 0, 0, 0}, {0x0D}},
      {"bt serial", Y::parseGetBluetoothSerialNumber, {0x18, 0x00}, {}},
      {"bt serial without 00", Y::parseGetBluetoothSerialNumber, {0x18}, {}},
      {"model", Y::parseGetModelName, {0x50, 0x00}, {0x00}},
      {"version", Y::parseGetVersion, {0x51, 0x00}, {0x00}},
      {"web tools", Y::parseGetWebToolsVersion, {0x52, 0x00}, {0x00}},
      {"web apps", Y::parseGetWebAppsVersion, {0x53, 0x00}, {0x00}},
      {"factory serial", Y::parseGetFactoryBluetoothSerialNumber, {0xA0}, {}},
      {"factory name", Y::parseGetFactoryBluetoothName, {0xA2}, {}},
      {"factory pin", Y::parseGetFactoryBluetoothPinCode, {0xA4}, {}},
      {"community", Y::parseGetSnmpCommunity, {0xD4}, {}},
      {"rw community", Y::parseGetSnmpReadWriteCommunity, {0xD6}, {}},
      {"v3 community", Y::parseGetSNMPv3CommunityName, {0xD8}, {}},
  };
  // The second value says whether the text is to be accepted. 0x7F and 0x80 stand on the two sides
  // of the ASCII limit.
  const std::pair<KvlBytes, bool> texts[] = {
      {{'K', 'A', 'V', 0x7F}, true},  // the top of ASCII
      {{'K', 0x80, 'V'}, false},      // a lone byte of a code page
      {{'K', 0xC3, 0xA9}, false},     // UTF-8 is refused as well
      {{0xFF}, false},
  };
  for (const auto& c : cases) {
    for (const auto& [bytes, recognised] : texts) {
      KvlBytes reply = c.head;
      reply.insert(reply.end(), bytes.begin(), bytes.end());
      reply.insert(reply.end(), c.tail.begin(), c.tail.end());
      // A starting value that no reply contains shows whether a refusal left the caller's text
      // alone; an empty string could not be told from one that was cleared.
      std::string out = "before";
      EXPECT_EQ(c.parse(reply, &out), recognised) << c.name;
      EXPECT_EQ(out, recognised ? std::string(bytes.begin(), bytes.end()) : "before") << c.name;
    }
  }
  // The WLAN result flag compares with an ASCII text, so it reads as not set.
  KvlBytes setWlan = {0x21, 0x00, 0xC3, 0xA9, 0, 0};
  // Starts as true so that the false expected below must have been written by the parser, which
  // still reports the reply as recognised.
  bool result = true;
  EXPECT_TRUE(Y::parseSetWlanConfiguration(setWlan, &result));
  EXPECT_FALSE(result);
}

TEST(HubReply, SerialSettings) {
  uint8_t id = 0, flow = 0;
  // The starting value -1 is outside the codes expected below, so a field the parser forgot to
  // write would show.
  int64_t baud = -1, data = -1, stop = -1, parity = -1;
  bool result = true;
  // Parity is swapped on the way in, as it is for requests: wire value 1 is reported as 2, while
  // the other settings pass unchanged.
  ASSERT_TRUE(Y::parseGetSerialCommConfigWithData(KvlBytes{0x03, 5, 7, 1, 0, 1}, &id, &baud, &data, &stop, &parity));
  EXPECT_EQ(std::tuple(id, baud, data, stop, parity), std::tuple(uint8_t{5}, 7, 1, 0, 2));
  // Baud code 8 is outside the range, which ends at 7. The reply names device 6, yet id must still
  // be 5, so checking comes before any writing.
  EXPECT_FALSE(Y::parseGetSerialCommConfigWithData(KvlBytes{0x03, 6, 8, 1, 0, 1}, &id, &baud, &data, &stop, &parity));
  EXPECT_EQ(id, 5) << "a refused reply writes nothing";
  // The 0 behind the device ID is the result and means success. Parity 2 on the wire becomes 1
  // here, the other half of the swap.
  ASSERT_TRUE(Y::parseGetSerialCommConfigAddFlowControlWithData(KvlBytes{0x0D, 5, 0, 7, 1, 0, 2, 1}, &id, &baud, &data,
                                                                &stop, &parity, &flow, &result));
  EXPECT_TRUE(result);
  EXPECT_EQ(std::tuple(baud, data, stop, parity, flow), std::tuple(7, 1, 0, 1, uint8_t{1}));
  // A result byte of 1 reads as false: zero is success, so the byte must not be taken as a plain
  // boolean.
  ASSERT_TRUE(Y::parseSetSerialCommConfigAddFlowControlWithData(KvlBytes{0x0C, 5, 1}, &id, &result));
  EXPECT_FALSE(result);
  // A caller may pass null for values it does not need; recognising the reply does not depend on
  // them. The WLAN parser below differs and refuses null.
  EXPECT_TRUE(Y::parseSetSerialCommConfigAddFlowControlWithData(KvlBytes{0x0C, 5, 1}, nullptr, nullptr));
}

TEST(HubReply, TextsAndValues) {
  std::string text;
  EXPECT_TRUE(Y::parseGetBluetoothSerialNumber(KvlBytes{0x18, 0x00, '1', '2', '3'}, &text));
  EXPECT_EQ(text, "123");
  // The same number without the 00 gives the same text, so a leading zero byte is skipped, not
  // required.
  EXPECT_TRUE(Y::parseGetBluetoothSerialNumber(KvlBytes{0x18, '1', '2', '3'}, &text));
  EXPECT_EQ(text, "123");
  EXPECT_TRUE(Y::parseGetModelName(KvlBytes{0x50, 0x00, 'Y', 'H', 0x00}, &text));
  EXPECT_EQ(text, "YH");
  // The four bytes behind the opcode are skipped whatever they hold, here 9s instead of the zeros
  // used elsewhere, and the closing 0x0D is dropped.
  EXPECT_TRUE(Y::parseGetBluetoothName(KvlBytes{0x11, 9, 9, 9, 9, 'H', 'u', 'b', 0x0D}, &text));
  EXPECT_EQ(text, "Hub");
  // Six raw bytes become lower-case pairs with leading zeros kept, the form that the MAC request
  // accepts back.
  EXPECT_TRUE(Y::parseGetBluetoothMacAddress(KvlBytes{0x56, 0, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0xFE}, &text));
  EXPECT_EQ(text, "00:1a:2b:3c:4d:fe");
  int64_t mode = -1;
  // The digit is one above the reported mode: '3' gives 2, and '4' lies past the last mode. The
  // Bluetooth request adds the same one when it sends.
  EXPECT_FALSE(Y::parseGetBluetoothConnectionMode(KvlBytes{0x10, 0, 0, 0, 0, '4', 0}, &mode));
  EXPECT_TRUE(Y::parseGetBluetoothConnectionMode(KvlBytes{0x10, 0, 0, 0, 0, '3', 0}, &mode));
  EXPECT_EQ(mode, 2);
  // Each flag starts opposite to the expected value, so all three must really be written.
  bool bt = false, eth = true, wifi = false;
  EXPECT_TRUE(Y::parseGetInterfaceUsageWithData(KvlBytes{0x0E, 0, 1, 1, 2, 0, 3, 1}, &bt, &eth, &wifi));
  EXPECT_EQ(std::tuple(bt, eth, wifi), std::tuple(true, false, true));

  uint8_t id = 0;
  std::string vid, pid;
  // The first id pair 12 34 becomes "1234" and 56 7F becomes "567f", in lower case.
  EXPECT_TRUE(Y::parseFindMatchDeviceResult(KvlBytes{0x45, 0x0A, 0x12, 0x34, 0x56, 0x7F}, &id, &vid, &pid));
  EXPECT_EQ(std::tuple(id, vid, pid), std::tuple(uint8_t{10}, std::string("1234"), std::string("567f")));
  // This reply is cut inside the first id and refused, but the device ID has already been stored.
  // Callers cannot count on an unchanged id here, unlike with the serial reply above.
  id = 0;
  EXPECT_FALSE(Y::parseFindMatchDeviceResult(KvlBytes{0x45, 0x0B, 0x12}, &id, &vid, &pid));
  EXPECT_EQ(id, 11) << "the id is written as soon as the opcode matches";

  int64_t type = -1;
  std::vector<KvlCustomDevice> list;
  // Type 12 does not make the reply invalid. The entry behind it is still read.
  EXPECT_TRUE(Y::parseGetCustomDeviceList(KvlBytes{0x40, 12, 0x12, 0x34, 0xAB, 0xCD}, &type, &list));
  EXPECT_EQ(type, 0) << "types outside 1..9 read as 0";
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].at(kCustomDeviceVID), "1234");
  EXPECT_EQ(list[0].at(kCustomDevicePID), "abcd");
  // Three bytes after the type are no whole entry, and the reply is refused instead of returning
  // what did fit.
  EXPECT_FALSE(Y::parseGetCustomDeviceList(KvlBytes{0x40, 1, 0x12, 0x34, 0xAB}, &type, &list)) << "cut entry";
  // The list was filled above and must be empty after this call, so entries do not pile up when a
  // caller reuses it.
  EXPECT_TRUE(Y::parseGetCustomDeviceList(KvlBytes{0x40, 1}, &type, &list));
  EXPECT_TRUE(list.empty());
}

TEST(HubReply, NetworkRecords) {
  KvlBytes reply = {0x20, 0x00};
  reply.resize(2 + 592, 0);
  // The port lies at offsets 397 and 398 of the record, high byte first: 23 8C is 9100. The added
  // 2 skips the opcode and the zero byte.
  reply[2 + 397] = 0x23;
  reply[2 + 398] = 0x8C;
  std::optional<KvlYhvWlanSetting> wlan;
  EXPECT_FALSE(Y::parseGetWlanConfiguration(reply, nullptr));
  // 593 bytes leave the record one byte short, and a partial record is not accepted.
  EXPECT_FALSE(Y::parseGetWlanConfiguration(Bytes(reply).first(593), &wlan));
  ASSERT_TRUE(Y::parseGetWlanConfiguration(reply, &wlan));
  EXPECT_EQ(wlan->port, 9100u);

  KvlBytes done = {0x21, 0x00};
  for (char c : std::string("__[I_F]__[IF__SUC]")) done.push_back(static_cast<uint8_t>(c));
  // The two closing bytes are not part of the compared text; with 0D 0A behind it the flag still
  // reads as set.
  done.insert(done.end(), {0x0D, 0x0A});
  bool ok = false;
  EXPECT_TRUE(Y::parseSetWlanConfiguration(done, &ok));
  EXPECT_TRUE(ok);
  // Changes one character inside the text, the fourth. The reply is still recognised, so the
  // return value tells that an answer came and the flag tells how it went.
  done[5] = 'x';
  EXPECT_TRUE(Y::parseSetWlanConfiguration(done, &ok));
  EXPECT_FALSE(ok);

  KvlBytes lanReply = {0x24, 0x00, 0, 1, 2, 3, 4, 5, 10, 0, 0, 9};
  lanReply.resize(32, 0);
  // Six MAC bytes and four addresses of four bytes each come first, which puts this flag at record
  // offset 22.
  lanReply[2 + 22] = 1;  // dhcp
  KvlYhvLanConfiguration lan{};
  ASSERT_TRUE(Y::parseGetLanConfiguration(lanReply, &lan));
  // The last byte of each field is checked, since a shifted offset would show there: the MAC ends
  // in 5 and the address behind it in 9.
  EXPECT_EQ(lan.macAddress[5], 5);
  EXPECT_EQ(lan.ipAddress[3], 9);
  EXPECT_EQ(lan.dhcp, 1);
}

// Wraps a payload as the hub would send it, with the two length bytes high byte first. The id
// decides how the splitter sorts the frame, so it is left to the caller.
KvlBytes hubFrame(uint8_t id, const KvlBytes& payload) {
  KvlBytes out = {
      0x4B, 0x56, 0x4C, id, static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size() & 0xFF)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// What one call of the splitter returns: payloads grouped by kind, and the bytes it did not use.
struct Split {
  KvlHubResponses responses;
  KvlBytes remain;
};

// Uses EXPECT because ASSERT returns without a value and cannot be used in a function that returns
// one. A refusal is therefore reported and the test goes on.
Split split(const KvlBytes& data) {
  Split s;
  EXPECT_TRUE(Y::parsedResponseWithData(data, &s.remain, &s.responses));
  return s;
}

TEST(HubSplitter, SortsFramesByKind) {
  // Four frames in one buffer, one of each kind. Id FF marks a presence result. With id 00 the
  // first payload byte decides: 7E is a writing alarm, 7F a system alarm, and 50 an ordinary setup
  // result. Headers are stripped, but the opcode stays in the payload, where the reply parsers
  // expect it.
  const Split s =
      split({0x4B, 0x56, 0x4C, 0x00, 0x00, 0x02, 0x50, 0x00, 0x4B, 0x56, 0x4C, 0xFF, 0x00, 0x01, 0x01, 0x4B, 0x56,
             0x4C, 0x00, 0x00, 0x03, 0x7E, 0x0A, 0x02, 0x4B, 0x56, 0x4C, 0x00, 0x00, 0x03, 0x7F, 0x01, 0x03});
  using List = std::vector<KvlBytes>;
  EXPECT_EQ(s.responses.at(kSetupResult), (List{{0x50, 0x00}}));
  EXPECT_EQ(s.responses.at(kPnpResult), (List{{0x01}}));
  EXPECT_EQ(s.responses.at(kWritingAlarm), (List{{0x7E, 0x0A, 0x02}}));
  EXPECT_EQ(s.responses.at(kSystemAlarm), (List{{0x7F, 0x01, 0x03}}));
  EXPECT_TRUE(s.remain.empty());
}

TEST(HubSplitter, KeepsWhatItCannotCutYet) {
  // Stray bytes do not block the frame behind them, and they are handed back instead of being
  // dropped.
  const Split lead = split({0x01, 0x02, 0x4B, 0x56, 0x4C, 0x00, 0x00, 0x01, 0x60});
  EXPECT_EQ(lead.responses.at(kSetupResult), (std::vector<KvlBytes>{{0x60}}));
  EXPECT_EQ(lead.remain, (KvlBytes{0x01, 0x02}));

  // The header announces five payload bytes but only one is there, so the frame must come back
  // whole, header included.
  const KvlBytes partial = {0x4B, 0x56, 0x4C, 0x00, 0x00, 0x05, 0x51};
  KvlBytes stream = hubFrame(0, {0x50, 0x00});
  stream.insert(stream.end(), partial.begin(), partial.end());
  Split s = split(stream);
  EXPECT_EQ(s.responses.at(kSetupResult).size(), 1u);
  EXPECT_EQ(s.remain, partial);
  // Adds the four missing bytes to the remainder, as a caller does with newly received data. The
  // payload is then the announced five bytes.
  s.remain.insert(s.remain.end(), {0x00, 'V', '1', 0x00});
  s = split(s.remain);
  EXPECT_EQ(s.responses.at(kSetupResult), (std::vector<KvlBytes>{{0x51, 0x00, 'V', '1', 0x00}}));
  EXPECT_TRUE(s.remain.empty());

  const KvlBytes otherID = {0x4B, 0x56, 0x4C, 0x0A, 0x00, 0x01, 0x33};
  // Id 0A is neither 00 nor FF. The frame is complete but is not sorted into any list and stays in
  // the remainder.
  s = split(otherID);
  for (const auto& [key, list] : s.responses) EXPECT_TRUE(list.empty()) << key;
  EXPECT_EQ(s.remain, otherID);
  // Two header bytes at the end could be the start of a frame, so nothing is cut or thrown away.
  EXPECT_EQ(split({1, 2, 3, 0x4B, 0x56}).remain, (KvlBytes{1, 2, 3, 0x4B, 0x56}));
  // An empty payload has no kind byte and still leaves nothing behind.
  s = split(hubFrame(0, {}));
  // A frame without payload is filed as a setup result with an empty entry. Code that reads the
  // opcode from an entry must check its size first.
  EXPECT_EQ(s.responses.at(kSetupResult), (std::vector<KvlBytes>{KvlBytes{}}));
}

// For random streams fed in random pieces, carrying the remainder forward:
// every input byte ends in a payload, a frame header or the last remainder.
TEST(HubSplitter, AccountsForEveryByteUnderAnyChunking) {
  // The fixed seed repeats the same run each time. The standard leaves the algorithm of the
  // distributions open, so another standard library may produce other streams.
  std::mt19937 rng(20261214);
  for (int round = 0; round < 200; ++round) {
    KvlBytes stream;
    const int frames = std::uniform_int_distribution<int>(0, 12)(rng);
    for (int i = 0; i < frames; ++i) {
      // About one frame in five gets a random byte in front, to make the splitter search for the
      // next header.
      if (rng() % 5 == 0) stream.push_back(static_cast<uint8_t>(rng()));  // stray byte
      KvlBytes payload(std::uniform_int_distribution<size_t>(0, 40)(rng));
      // A quarter of the bytes are forced to 7E or 7F, so that alarm frames turn up often enough;
      // plain random bytes would rarely start with either.
      for (auto& b : payload) b = static_cast<uint8_t>(rng() % 4 == 0 ? 0x7E + rng() % 2 : rng());
      const KvlBytes f = hubFrame(rng() % 2 ? 0x00 : 0xFF, payload);
      stream.insert(stream.end(), f.begin(), f.end());
    }
    size_t payloadBytes = 0, headers = 0, cut = 0;
    KvlBytes remain;
    while (cut < stream.size()) {
      // Pieces of 1 to 30 bytes are shorter than the largest frame of 46, so some frames must be
      // put together over several calls.
      const size_t n = std::min(stream.size() - cut, std::uniform_int_distribution<size_t>(1, 30)(rng));
      // New bytes go behind the old remainder. The other order would tear apart a frame that was
      // cut at the end of the last piece.
      remain.insert(remain.end(), stream.begin() + static_cast<ptrdiff_t>(cut),
                    stream.begin() + static_cast<ptrdiff_t>(cut + n));
      cut += n;
      const Split s = split(remain);
      for (const auto& [key, list] : s.responses) {
        for (const auto& payload : list) {
          payloadBytes += payload.size();
          // Each payload stands for one removed header of six bytes, even an empty payload.
          headers += 6;
        }
      }
      remain = s.remain;
    }
    // The sum catches bytes that were lost as well as bytes delivered twice. A stray byte and a
    // frame with 10 payload bytes make 17: 10 payload, 6 header and 1 left over. With no frames at
    // all both sides are 0.
    EXPECT_EQ(payloadBytes + headers + remain.size(), stream.size()) << "round " << round;
  }
}

}  // namespace
}  // namespace tarn
