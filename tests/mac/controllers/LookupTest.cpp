// The device lookup over the comm layer's listings: the network search
// against the emulator's discovery responder on loopback, Bluetooth, USB and
// BLE over their in-memory hosts.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "BleCentral.h"
#include "BluetoothHost.h"
#include "DevNetworkDiscovery.h"
#include "FakeBleHost.h"
#include "FakeBluetoothHost.h"
#include "FakeUsbHost.h"
#include "HostsInForce.h"
#include "NotificationCenter.h"
#include "TarnLookup.h"
#include "UsbHost.h"
#include "tarn/emulator/DiscoveryResponder.h"

namespace tarn {
namespace {

using Windows = TarnLookup::Windows;
// Each lookup below is created with these windows, so the time a test spends in a search depends
// on them. A device that answers later than they allow would be missing from the list.
constexpr Windows kShort{0.3, 0.2};

// Collects the records posted under one notification name.
class Posted {
 public:
  // The observer is registered for as long as the object lives, so a Posted has to exist before
  // the discovery starts; an event posted earlier would not be counted.
  explicit Posted(const char* name)
      : reg_(platform::NotificationCenter::defaultCenter(),
             platform::NotificationCenter::defaultCenter().addObserver(name, [this](const platform::Notification& n) {
               std::lock_guard lock(mutex_);
               const auto* rec = n.objectAs<std::shared_ptr<TarnDeviceInfo>>();
               // An event whose object is not a device record is kept as null instead of being
               // dropped. It still counts as an event, and the null checks in the tests then fail
               // on it.
               records_.push_back(rec ? *rec : nullptr);
               cv_.notify_all();
             })) {}
  // Returns a copy of what has come so far, as soon as `count` records are there or when `limit`
  // has passed, so the caller must check the size. Asking for one more than expected proves that
  // no extra event comes: with two records held, waitFor(3, 500 ms) waits the full 500 ms and
  // returns two.
  std::vector<std::shared_ptr<TarnDeviceInfo>> waitFor(size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before the first wait, so records that came before this call count
    // too, and a spurious wake-up does not end the wait.
    cv_.wait_for(lock, limit, [&] { return records_.size() >= count; });
    return records_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<TarnDeviceInfo>> records_;
  // Declared last so that the mutex, the condition variable and the records exist before the
  // handler can run, and the registration is destroyed before them.
  platform::ObserverRegistration reg_;
};

// An unknown code gives no list at all, which differs from the empty list of a known interface
// where nothing was found. The refresh has a result code of its own for it.
TEST(LookupTest, UnknownInterfaceTypes) {
  auto lookup = TarnLookup::create(kShort);
  for (int64_t code : {0, 3, 32, -1}) {
    SCOPED_TRACE(code);
    EXPECT_FALSE(lookup->getDeviceList(code).has_value());
    EXPECT_EQ(lookup->refreshDeviceList(code), TARN_FAIL_INVALID_INTERFACE);
  }
}

// Network search on loopback: a wired and a wireless device answer.
class LookupNetworkTest : public ::testing::Test {
 protected:
  // Starts a responder for `devices` and points the shared discovery at it. Port 0 lets the system
  // pick free ports, so the real numbers can be read only after responder_->start().
  void start(std::vector<emu::NetworkDevice> devices) {
    emu::DiscoveryOptions options;
    options.wiredPort = 0;
    options.wirelessPort = 0;
    options.devices = std::move(devices);
    responder_ = std::make_unique<emu::DiscoveryResponder>(options);
    responder_->start();
    auto& d = DevNetworkDiscovery::sharedInstance();
    d.setInterfaces(std::vector<std::string>{"lo"});
    d.setPorts({0, responder_->wiredPort(), 0, responder_->wirelessPort(), 0, 0, "127.0.0.1"});
  }
  // The discovery is one instance for the whole process. It is stopped first, then gets its
  // default interfaces and ports back, or later tests would go on probing the ports of a responder
  // that is gone.
  void TearDown() override {
    auto& d = DevNetworkDiscovery::sharedInstance();
    d.stopDiscovering();
    d.setInterfaces(std::nullopt);
    d.setPorts(DevNetworkDiscovery::defaultPorts());
  }
  // Answers the wired probe only. The fields set here are the ones
  // NetworkListCarriesTheReplyFields compares, so a change here needs one there.
  static emu::NetworkDevice wired() {
    emu::NetworkDevice d;
    d.mac = {0x00, 0x1B, 0x5E, 0x10, 0x20, 0x31};
    d.ip = {127, 0, 0, 11};
    d.answersWireless = false;
    d.port = 9100;
    d.baudrate = 0x05;
    d.firmware = {0x02, 0x07};
    d.dhcp = 0x01;
    d.inactiveTime = 120;
    d.http = 0x00;
    return d;
  }
  // Answers the wireless probe only, and leaves baudrate, firmware, dhcp and http unset.
  static emu::NetworkDevice wireless() {
    emu::NetworkDevice d;
    d.mac = {0x00, 0x1B, 0x5E, 0x10, 0x20, 0x32};
    d.ip = {127, 0, 0, 12};
    d.answersWired = false;
    d.port = 9101;
    d.systemName = "KAVELOR_YH200";
    return d;
  }
  // Finds a record whatever order the replies came in. The pointer belongs to `list` and is valid
  // only as long as the list holds the record; null means no device with that address.
  static const TarnDeviceInfo* byMac(const TarnLookup::DeviceList& list, const std::string& mac) {
    for (const auto& r : list)
      if (r->macAddress() == mac) return r.get();
    return nullptr;
  }
  std::unique_ptr<emu::DiscoveryResponder> responder_;
};

TEST_F(LookupNetworkTest, NetworkListCarriesTheReplyFields) {
  start({wired(), wireless()});
  auto lookup = TarnLookup::create(kShort);
  ASSERT_EQ(lookup->refreshNetworkDevicesList(), TARN_SUCCESS);
  const auto list = lookup->getNetworkDevices();
  ASSERT_EQ(list.size(), 2u);

  const auto* w = byMac(list, "00:1B:5E:10:20:31");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->interfaceType(), TARN_INTERFACE_WIRED_LAN);
  // wired() sets no system name, so the record's name is empty.
  EXPECT_EQ(w->name(), "");
  EXPECT_EQ(w->address(), "127.0.0.11");
  EXPECT_EQ(w->portNumber(), 9100);
  EXPECT_EQ(w->subnetmask(), "255.0.0.0");
  EXPECT_EQ(w->gateway(), "127.0.0.1");
  EXPECT_EQ(w->dhcp(), 1);
  EXPECT_EQ(w->inactivityTime(), 120);
  EXPECT_EQ(w->baudrate(), TarnDeviceInfo::Bytes{0x05});
  EXPECT_EQ(w->fwVersion(), (TarnDeviceInfo::Bytes{0x02, 0x07}));
  // A zero byte in the reply is a value that is present, unlike a field without any value, as the
  // wireless record's baudrate below.
  EXPECT_EQ(w->http(), TarnDeviceInfo::Bytes{0x00});
  EXPECT_EQ(w->serialNumber(), "");

  const auto* wl = byMac(list, "00:1B:5E:10:20:32");
  ASSERT_NE(wl, nullptr);
  EXPECT_EQ(wl->interfaceType(), TARN_INTERFACE_WIRELESS_LAN);
  EXPECT_EQ(wl->name(), "KAVELOR_YH200");
  EXPECT_EQ(wl->address(), "127.0.0.12");
  EXPECT_EQ(wl->portNumber(), 9101);
  EXPECT_EQ(wl->dhcp(), 0);
  EXPECT_FALSE(wl->baudrate().has_value());

  // Only the network list was filled.
  EXPECT_TRUE(lookup->listWifiDevices().empty());
  EXPECT_TRUE(lookup->listEthernetDevices().empty());
}

TEST_F(LookupNetworkTest, WifiAndEthernetListsKeepTheirKind) {
  start({wired(), wireless()});
  auto lookup = TarnLookup::create(kShort);
  // No refresh comes before this call: with nothing listed yet, the getter itself has to search.
  const auto wifi = lookup->getWifiDevicesList();
  ASSERT_EQ(wifi.size(), 1u);
  EXPECT_EQ(wifi[0]->interfaceType(), TARN_INTERFACE_WIRELESS_LAN);
  EXPECT_EQ(wifi[0]->name(), "KAVELOR_YH200");
  EXPECT_FALSE(wifi[0]->baudrate().has_value());

  // The second call answers from the list: no new probe goes out.
  const size_t probes = responder_->probes().size();
  const auto again = lookup->getDeviceList(TARN_INTERFACE_WIRELESS_LAN);
  ASSERT_TRUE(again.has_value());
  ASSERT_EQ(again->size(), 1u);
  // Compares the shared pointers, not the fields: the second call hands out the same record
  // object.
  EXPECT_EQ((*again)[0], wifi[0]);
  EXPECT_EQ(responder_->probes().size(), probes);

  // The wireless search has left the Ethernet list unfilled, so this getter finds the wired device
  // by a search of its own.
  const auto wiredList = lookup->getEthernetDevicesList();
  ASSERT_EQ(wiredList.size(), 1u);
  EXPECT_EQ(wiredList[0]->interfaceType(), TARN_INTERFACE_WIRED_LAN);
  EXPECT_EQ(wiredList[0]->macAddress(), "00:1B:5E:10:20:31");
}

TEST_F(LookupNetworkTest, OnlyWiredDevicesLeaveTheWifiListEmpty) {
  // The device answers the wireless probe with a wired reply.
  auto d = wired();
  d.answersWireless = true;
  // The reply's own kind decides, not the probe it answers: this device is heard in the wireless
  // search but is no Wi-Fi device.
  d.wirelessReplyOverride = emu::DiscoveryResponder::wiredReply(d);
  start({d});
  auto lookup = TarnLookup::create(kShort);
  // Success does not promise an entry: the reply arrived, yet the list stays empty.
  EXPECT_EQ(lookup->refreshWifiDevicesList(), TARN_SUCCESS);
  EXPECT_TRUE(lookup->listWifiDevices().empty());
}

TEST_F(LookupNetworkTest, NothingAnsweringGives1000AndAnEmptyList) {
  start({});
  auto lookup = TarnLookup::create(kShort);
  EXPECT_EQ(lookup->refreshNetworkDevicesList(), TARN_FAIL);
  EXPECT_TRUE(lookup->getNetworkDevicesList().empty());
  // With the same silence, refreshDeviceList() reports success for an interface it knows, while
  // refreshNetworkDevicesList() above reports the failure.
  EXPECT_EQ(lookup->refreshDeviceList(TARN_INTERFACE_WIRED_LAN), TARN_SUCCESS);
}

TEST_F(LookupNetworkTest, DiscoveryPostsOneEventPerDevice) {
  start({wired(), wireless()});
  // Must come before discoverNetworkDevices(), or the first events could be missed.
  Posted posted(kNetworkDeviceDiscoverEvent);
  auto lookup = TarnLookup::create(kShort);
  EXPECT_EQ(lookup->discoverNetworkDevices(), TARN_SUCCESS);
  auto records = posted.waitFor(2, std::chrono::seconds(10));
  // Let the window pass: repeated replies must not post again.
  DevNetworkDiscovery::sharedInstance().stopDiscovering();
  records = posted.waitFor(3, std::chrono::milliseconds(500));
  ASSERT_EQ(records.size(), 2u);
  std::set<int64_t> types;
  for (const auto& r : records) {
    ASSERT_NE(r, nullptr);
    types.insert(r->interfaceType());
    // Holds for the wired device too, although its reply carries 0x05: the records posted by the
    // discovery have no baudrate, unlike those of the network list.
    EXPECT_EQ(r->baudrate(), std::nullopt);
  }
  EXPECT_EQ(types, (std::set<int64_t>{TARN_INTERFACE_WIRELESS_LAN, TARN_INTERFACE_WIRED_LAN}));
  // The discovery only posts events; it puts nothing in the lookup's lists.
  EXPECT_TRUE(lookup->listNetworkDevices().empty());
}

// Members are built in the order they stand, so both fake hosts are in force before the lookup is
// created, and they stay so until it has been released.
class LookupListingTest : public ::testing::Test {
 protected:
  std::shared_ptr<test::FakeBluetoothHost> bt_ = std::make_shared<test::FakeBluetoothHost>();
  platform::ScopedBluetoothHost scopedBt_{bt_};
  std::shared_ptr<test::FakeUsbHost> usb_ = std::make_shared<test::FakeUsbHost>();
  platform::ScopedUsbHost scopedUsb_{usb_};
  std::shared_ptr<TarnLookup> lookup_ = TarnLookup::create(kShort);
};

// The addresses beginning 3c-9e-00 and 58:2B:61 are kept and 12:34:56 is left out. Neither the
// letter case nor the separator matters for the match, and the record keeps the text as the host
// gave it.
TEST_F(LookupListingTest, BluetoothKeepsTheMakersAddressBlocks) {
  for (const auto& [address, name] : std::vector<std::pair<std::string, std::string>>{
           {"3c-9e-00-11-22-33", "TP80"}, {"12:34:56:78:9a:bc", "other"}, {"58:2B:61:00:11:22", "YH100"}}) {
    test::FakeBtDeviceSpec s;
    s.address = address;
    s.name = name;
    bt_->addPaired(s);
  }
  ASSERT_EQ(lookup_->refreshDeviceList(TARN_INTERFACE_BLUETOOTH), TARN_SUCCESS);
  const auto list = lookup_->getBluetoothDevices();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->name(), "TP80");
  EXPECT_EQ(list[0]->macAddress(), "3c-9e-00-11-22-33");
  EXPECT_EQ(list[1]->name(), "YH100");
  for (const auto& r : list) {
    EXPECT_EQ(r->interfaceType(), TARN_INTERFACE_BLUETOOTH);
    // A Bluetooth record carries its address in macAddress() only.
    EXPECT_EQ(r->address(), "");
  }
}

TEST_F(LookupListingTest, BluetoothWithNothingMatchingOrOff) {
  test::FakeBtDeviceSpec s;
  s.address = "12:34:56:78:9a:bc";
  bt_->addPaired(s);
  // The paired device matches no address block. The call by interface code still succeeds with an
  // empty list, while the Bluetooth refresh below reports that nothing was found.
  EXPECT_EQ(lookup_->refreshDeviceList(TARN_INTERFACE_BLUETOOTH), TARN_SUCCESS);
  EXPECT_TRUE(lookup_->listBluetoothDevices().empty());
  EXPECT_EQ(lookup_->refreshBluetoothDevicesList(), TARN_FAIL);

  s.address = "3C:9E:00:11:22:33";
  bt_->addPaired(s);
  // A device that would match is paired now, so only the power state can keep it out of the list.
  bt_->setPowerState(0);
  EXPECT_EQ(lookup_->refreshBluetoothDevicesList(), TARN_FAIL);
  EXPECT_TRUE(lookup_->getBluetoothDevicesList().empty());
}

// The vendor id alone decides: 0x5B3E is kept with product ids 0x0001 and 0x0777, while 0x1234 is
// left out although its product id is 0x0001 as well.
TEST_F(LookupListingTest, UsbKeepsTheMakersVendorId) {
  auto spec = [](uint16_t vid, uint16_t pid, const std::string& product, const std::string& path) {
    test::FakeUsbDeviceSpec s;
    s.vendorId = vid;
    s.productId = pid;
    s.product = product;
    s.path = path;
    return s;
  };
  usb_->plug(spec(0x5B3E, 0x0001, "YH100", "/dev/bus/usb/001/004"));
  usb_->plug(spec(0x1234, 0x0001, "Other", "/dev/bus/usb/001/005"));
  usb_->plug(spec(0x5B3E, 0x0777, "TP80", "/dev/bus/usb/001/006"));
  const auto list = lookup_->getDeviceList(TARN_INTERFACE_USB);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0]->name(), "YH100");
  EXPECT_EQ((*list)[0]->address(), "/dev/bus/usb/001/004");
  EXPECT_EQ((*list)[1]->name(), "TP80");
  for (const auto& r : *list) EXPECT_EQ(r->interfaceType(), TARN_INTERFACE_USB);
  // A listing that no longer finds them empties the list.
  {
    // Stands in for usb_ inside this block only, so the refresh sees a host with no devices.
    platform::ScopedUsbHost empty{std::make_shared<test::FakeUsbHost>()};
    EXPECT_EQ(lookup_->refreshUSBDevicesList(), TARN_FAIL);
  }
  EXPECT_TRUE(lookup_->listUSBDevices().empty());
}

class LookupBleTest : public ::testing::Test {
 protected:
  // Runs after the members are built, so the devices are added to a host already in force. The
  // manufacturer data holds the bytes of the address: 3C 9E 00 11 22 33 is listed as
  // "3C:9E:00:11:22:33".
  void SetUp() override {
    for (const auto& [id, data] :
         std::vector<std::pair<std::string, std::vector<uint8_t>>>{{"a", {0x3C, 0x9E, 0x00, 0x11, 0x22, 0x33}},
                                                                   {"b", {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}},
                                                                   {"c", {0x58, 0x2B, 0x61, 0x00, 0x11, 0x22}}}) {
      test::FakeBleDeviceSpec s;
      s.identifier = id;
      s.localName = "TP80-" + id;
      s.manufacturerData = data;
      // Each device is reported three times, so a record or event per advertisement instead of per
      // device would show in the counts.
      s.advertisements = 3;
      host_->addDevice(s);
    }
  }
  std::shared_ptr<test::FakeBleHost> host_ = std::make_shared<test::FakeBleHost>();
  platform::ScopedBleHost scoped_{host_};
  std::shared_ptr<TarnLookup> lookup_ = TarnLookup::create(kShort);
};

TEST_F(LookupBleTest, RecordsAddressedByTheirMac) {
  const auto list = lookup_->getBLEDevices();
  ASSERT_EQ(list.size(), 2u);
  std::set<std::string> macs;
  for (const auto& r : list) {
    EXPECT_EQ(r->interfaceType(), TARN_INTERFACE_BLE);
    EXPECT_EQ(r->address(), r->macAddress());
    EXPECT_EQ(r->portNumber(), 0);
    EXPECT_EQ(r->name().rfind("TP80-", 0), 0u);
    macs.insert(r->macAddress());
  }
  // Device "b", with 12:34:56 at the front, is left out when no prefix is given.
  EXPECT_EQ(macs, (std::set<std::string>{"3C:9E:00:11:22:33", "58:2B:61:00:11:22"}));

  // A given prefix takes the place of the default choice: "12:34" lists "b" alone, without "a" and
  // "c". A prefix that matches nothing fails and also drops the entry listed before.
  EXPECT_EQ(lookup_->refreshBLEDevicesList(std::string("12:34")), TARN_SUCCESS);
  ASSERT_EQ(lookup_->listBLEDevices().size(), 1u);
  EXPECT_EQ(lookup_->refreshBLEDevicesList(std::string("AB:CD")), TARN_FAIL);
  EXPECT_TRUE(lookup_->listBLEDevices().empty());
}

TEST_F(LookupBleTest, DiscoveryPostsOneEventPerDevice) {
  Posted posted(kBleDeviceDiscoverEvent);
  EXPECT_EQ(lookup_->discoverBLEDevices(), TARN_SUCCESS);
  // Waits up to ten seconds for the two expected events; the next call then gives a third 400 ms
  // to turn up.
  posted.waitFor(2, std::chrono::seconds(10));
  const auto records = posted.waitFor(3, std::chrono::milliseconds(400));
  ASSERT_EQ(records.size(), 2u);
  for (const auto& r : records) {
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->interfaceType(), TARN_INTERFACE_BLE);
    EXPECT_EQ(r->address(), r->macAddress());
    EXPECT_EQ(r->portNumber(), 0);
  }
  EXPECT_TRUE(lookup_->listBLEDevices().empty());
  // The BLE discovery is shared as well, so it is stopped before the fixture takes its fake host
  // away.
  DevBleDiscovery::sharedInstance()->stopDiscovering();
}

}  // namespace
}  // namespace tarn
