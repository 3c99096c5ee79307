// The USB device listing over the fake host: records, strings, filters.
#include <gtest/gtest.h>

#include "DevUsbDeviceInfo.h"
#include "FakeUsbHost.h"
#include "HostsInForce.h"
#include "KVLLogger.h"
#include "PortTestSupport.h"

using namespace tarn;
using tarn::test::CapturedOutput;
using tarn::test::FakeUsbDeviceSpec;
using tarn::test::FakeUsbHost;

namespace {

// Checks what DevUsbCommon and DevUsbDiscovery make of the devices a fake host offers. Each test
// describes devices with spec, plugs them into the host in force, asks for the list and compares
// records, order or log lines. The fake can also be told to fail a single named operation, which
// shows how one bad device affects the rest of the list. The log level is raised for each test
// because several of them search the captured output, and is lowered again afterwards.
class UsbListingTest : public ::testing::Test {
 protected:
  void SetUp() override { KVLLogger::shared().setLogLevel(64); }
  void TearDown() override { KVLLogger::shared().setLogLevel(1); }

  // The location is the path with a prefix, so a record that mixed up the two fields would be
  // noticed. Fields not set here keep the defaults of FakeUsbDeviceSpec, with empty strings.
  static FakeUsbDeviceSpec spec(uint16_t vid, uint16_t pid, const std::string& path) {
    FakeUsbDeviceSpec s;
    s.vendorId = vid;
    s.productId = pid;
    s.path = path;
    s.location = "@" + path;
    return s;
  }

  std::shared_ptr<FakeUsbHost> host_ = std::make_shared<FakeUsbHost>();
  // Must stay below host_: members are initialised in order of declaration, and this one needs the
  // host.
  platform::ScopedUsbHost scoped_{host_};
};

TEST_F(UsbListingTest, RecordCarriesDescriptorsAndRegistryIdentity) {
  auto s = spec(0x5B3E, 0x0A1F, "IOService:/usb/1-2");
  s.manufacturer = "KAVELOR";
  s.product = "Tarn TP-80";
  s.serial = "";  // index 0: no request, empty text
  s.address = 7;
  s.locationId = 0x01200000;
  const uint64_t entry = host_->plug(s);

  const auto list = DevUsbCommon::getDeviceList();
  ASSERT_EQ(list.size(), 1u);
  const auto& d = list[0];
  EXPECT_EQ(d.vendorID, 0x5B3E);
  EXPECT_EQ(d.productID, 0x0A1F);
  EXPECT_EQ(d.address, 7);
  EXPECT_EQ(d.locationID, 0x01200000u);
  EXPECT_EQ(d.entryID, entry);
  EXPECT_EQ(d.vendorName, "KAVELOR");
  EXPECT_EQ(d.productName, "Tarn TP-80");
  EXPECT_EQ(d.serialNo, "");
  EXPECT_EQ(d.path, "IOService:/usb/1-2");
  EXPECT_EQ(d.location, "@IOService:/usb/1-2");

  // The ids are printed in hex but the location in decimal: 0x01200000 is 18874368. An empty
  // serial still gets its line, with the space after the colon.
  EXPECT_EQ(d.description(),
            "USB Device Information\n"
            "Vendor ID : 0x5B3E\n"
            "Product ID : 0x0A1F\n"
            "Location ID : 18874368\n"
            "Entry ID : " +
                std::to_string(entry) +
                "\n"
                "Address : 7\n"
                "Vendor Name : KAVELOR\n"
                "Product Name : Tarn TP-80\n"
                "Serial Number : \n"
                "PATH : IOService:/usb/1-2\n"
                "Location : @IOService:/usb/1-2\n"
                "----------------------------\n");
}

TEST_F(UsbListingTest, StringDescriptorLengthGivesCharacterCount) {
  // 2 header bytes + 8 bytes of UTF-16 = 10 bytes: four characters.
  auto s = spec(1, 2, "p");
  s.serial = "AB12";
  host_->plug(s);
  const auto list = DevUsbCommon::getDeviceList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].serialNo, "AB12");
}

TEST_F(UsbListingTest, StringDescriptorsBecomeValidUtf8) {
  auto s = spec(1, 2, "p");
  s.manufacturer = "K\xC3\xA4velor";    // two-byte character
  s.product = "Tarn \xF0\x9F\x96\xA8";  // U+1F5A8: a surrogate pair on the wire
  // ED A0 80 would be U+D800, half of a pair and not valid UTF-8. The literal is split because
  // "\x80B" would be read as one longer hex escape.
  s.serial =
      "A\xED\xA0\x80"
      "B";  // a lone surrogate unit
  host_->plug(s);
  const auto list = DevUsbCommon::getDeviceList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].vendorName, "K\xC3\xA4velor");
  // The units D83D DDA8 must come back as one four-byte character, not as two of three bytes.
  EXPECT_EQ(list[0].productName, "Tarn \xF0\x9F\x96\xA8");
  // EF BF BD is U+FFFD: one replacement for the lone unit, with the letters on both sides kept.
  EXPECT_EQ(list[0].serialNo,
            "A\xEF\xBF\xBD"
            "B");
}

TEST_F(UsbListingTest, UnreadableDeviceIsSkippedWithItsMessage) {
  struct Case {
    const char* failing;
    const char* message;  // empty: skipped silently
  };
  const Case cases[] = {
      {"manufacturerString", "Get manufacturer string description fail, -1"},
      {"productString", "Get product string description fail, -1"},
      {"serialString", "Get serialNumber string description fail, -1"},
      {"vendorId", "Get vendorID fail, -1"},
      {"productId", "Get productID fail, -1"},
      {"locationId", "Get locationID fail, -1"},
      {"address", "Get address fail"},
      {"serialIndex", "Get serialNumber description index fail"},
      {"entryId", ""},
      {"path", ""},
      {"location", ""},
      {"device", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    // A host of its own for each case keeps the devices of earlier rounds out of the list.
    FakeUsbHost host;
    // The host lives on the stack, so the shared pointer must not delete it. The override is
    // declared last and therefore ends before the host is destroyed.
    auto shared = std::shared_ptr<FakeUsbHost>(&host, [](FakeUsbHost*) {});
    platform::ScopedUsbHost scoped(shared);
    auto good = spec(0x5B3E, 1, "good");
    auto bad = spec(0x5B3E, 2, "bad");
    // The strings must not be empty: an empty one has index 0 and is never requested, so its
    // failure would not occur.
    bad.manufacturer = "M";
    bad.product = "P";
    bad.serial = "S";
    bad.failures[c.failing] = platform::kUsbErrorIo;
    // Plugged first, so a listing that stopped at the failure would miss the good device too.
    host.plug(bad);
    host.plug(good);
    CapturedOutput out;
    const auto list = DevUsbCommon::getDeviceList();
    const std::string log = out.finish();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, "good");
    if (*c.message) {
      EXPECT_NE(log.find(c.message), std::string::npos) << log;
    }
  }
}

TEST_F(UsbListingTest, FilterByVendorAndProduct) {
  host_->plug(spec(0x5B3E, 1, "a"));
  host_->plug(spec(0x1234, 1, "b"));
  host_->plug(spec(0x5B3E, 2, "c"));
  // Paths are single letters here, so one string shows both which devices matched and in what
  // order.
  auto paths = [](const std::vector<DevUsbDeviceInfo>& list) {
    std::string all;
    for (const auto& d : list) all += d.path;
    return all;
  };
  auto& discovery = DevUsbDiscovery::sharedInstance();
  EXPECT_EQ(&discovery, &DevUsbDiscovery::sharedInstance());
  EXPECT_EQ(paths(discovery.getDevList()), "abc");
  EXPECT_EQ(paths(discovery.getDevList(0x5B3E, std::nullopt)), "ac");
  EXPECT_EQ(paths(discovery.getDevList(std::nullopt, 1)), "ab");
  EXPECT_EQ(paths(discovery.getDevList(0x5B3E, 2)), "c");
  // Numbers beyond 16 bits are never truncated into a match.
  EXPECT_EQ(paths(discovery.getDevList(0x5B3E + 0x10000, std::nullopt)), "");
  // Cut to 16 bits, 0x10001 would be 1 and match "a" and "b".
  EXPECT_EQ(paths(discovery.getDevList(std::nullopt, 0x10001)), "");
  EXPECT_TRUE(discovery.getDevList(0x9999, std::nullopt).empty());
}

TEST_F(UsbListingTest, FilterLogLine) {
  CapturedOutput out;
  // 23358 is 0x5B3E; the log shows the filter in decimal and a missing one as "none". Nothing is
  // plugged, so the start and end lines must appear for an empty list as well.
  DevUsbDiscovery::sharedInstance().getDevList(23358, std::nullopt);
  const std::string log = out.finish();
  EXPECT_NE(log.find("start with filter vid = 23358, pid = none"), std::string::npos) << log;
  EXPECT_NE(log.find("Get Device List Start"), std::string::npos);
  EXPECT_NE(log.find("Get Device List END"), std::string::npos);
}

}  // namespace
