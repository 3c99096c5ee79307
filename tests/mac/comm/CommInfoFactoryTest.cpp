// Connection settings and the port factory's table of shared ports.
#include <gtest/gtest.h>

#include "DevCommFactory.h"
#include "DevCommInfo.h"
#include "FakePort.h"
#include "PortTestSupport.h"
#include "Semaphore.h"
#include "SerialQueue.h"

using namespace tarn;
using namespace tarn::test;

// A fresh record already has the classic Bluetooth type but not that type's length: 2048 comes
// only from calling setCommType(8), so the length follows the setter and not the stored type.
TEST(DevCommInfoTest, DefaultsAndTheLengthEachTypeSets) {
  DevCommInfo info;
  EXPECT_EQ(info.commType(), DEV_TYPE_BT_CLASSIC);
  EXPECT_EQ(info.maxWriteLength(), 1024);  // not the 2048 of type 8
  EXPECT_EQ(info.portNumber(), 9100);
  EXPECT_TRUE(info.pingEnable());
  EXPECT_FALSE(info.keepConnectionEnable());
  EXPECT_FALSE(info.reconnect());
  EXPECT_EQ(info.pingTimeout(), 1.0);
  EXPECT_EQ(info.pingPeriod(), 2.5);
  EXPECT_EQ(info.pingTimeoutCount(), 3);
  EXPECT_EQ(info.httpTimeout(), 1.0);
  EXPECT_EQ(info.ipAddress(), "");
  EXPECT_FALSE(info.btProtocol().empty());
  // One expectation covers four optionals: it fails as soon as one of them holds a value.
  EXPECT_FALSE(info.usbVID() || info.usbPID() || info.usbSerialNumber() || info.usbPath());

  // One record passes through the rows from top to bottom, so their order is part of the test. The
  // last two types set no length of their own and must come after a row whose length they can be
  // seen to keep.
  const struct {
    int64_t type;
    int32_t length;
  } table[] = {{1, 1024}, {2, 1024}, {4, 1024}, {32, 1024}, {8, 2048}, {16, 244}, {64, 244}, {0, 244}};
  for (const auto& row : table) {
    info.setCommType(row.type);  // 64 and 0 keep the 244 of the row before
    EXPECT_EQ(info.commType(), row.type);
    EXPECT_EQ(info.maxWriteLength(), row.length) << row.type;
  }
}

// The length is set after the type because setCommType overwrites it: USB first gives 1024, then
// 4096 replaces that. A copy that went through the type setter last would fall back to 1024.
TEST(DevCommInfoTest, CopyKeepsEveryFieldAndTheSourceLength) {
  DevCommInfo info;
  info.setCommType(DEV_TYPE_USB);
  info.setMaxWriteLength(4096);
  info.setUsbPath(std::string("usb-path"));
  info.setUsbVID(0x2a31);
  info.setIpAddress("");
  info.setPingEnable(false);
  info.setPingTimeoutCount(9);
  const DevCommInfo copy = info.copy();
  EXPECT_EQ(copy.commType(), DEV_TYPE_USB);
  EXPECT_EQ(copy.maxWriteLength(), 4096);
  EXPECT_EQ(copy.usbPath(), std::optional<std::string>("usb-path"));
  EXPECT_EQ(copy.usbVID(), std::optional<int64_t>(0x2a31));
  EXPECT_FALSE(copy.pingEnable());
  EXPECT_EQ(copy.pingTimeoutCount(), 9);
  EXPECT_EQ(copy.ipAddress(), "");
  EXPECT_EQ(copy.btMacAddress(), "");
  EXPECT_EQ(copy.btSerialNumber(), "");
}

// For the network types a port inside the address wins over the port number (515, not 9100), and a
// port that is not a number becomes 0. Classic Bluetooth drops the separators and raises the case,
// and uses the serial only when the MAC is empty: "ab-12" gives "AB12". BLE keeps its MAC as
// written, USB uses its path or an empty key, and type 64 gets an empty key although address and
// MAC are set.
TEST(DevCommFactoryTest, KeysAndTypeNames) {
  const struct {
    int64_t type;
    const char* ip;
    int32_t port;
    const char* mac;
    const char* serial;
    std::optional<std::string> usbPath;
    const char* key;
    const char* typeName;
  } table[] = {
      {1, "192.168.0.10:515", 9100, "", "", {}, "192.168.0.10:515", "DEV_TYPE_NETWORK"},
      {2, "192.168.0.10", 9100, "", "", {}, "192.168.0.10:9100", "DEV_TYPE_WIRELESS_NETWORK"},
      {4, "10.0.0.1:x", 9100, "", "", {}, "10.0.0.1:0", "DEV_TYPE_WIRED_NETWORK"},
      {8, "", 0, "00:11:22:aa:bb:cc", "zz", {}, "001122AABBCC", "DEV_TYPE_BT_CLASSIC"},
      {8, "", 0, "", "ab-12", {}, "AB12", "DEV_TYPE_BT_CLASSIC"},
      {16, "", 0, "3c:9e:01", "", {}, "3c:9e:01", "DEV_TYPE_BT_BLE"},
      {32, "", 0, "", "", std::string("/dev/bus/usb/001/002"), "/dev/bus/usb/001/002", "DEV_TYPE_USB"},
      {32, "", 0, "", "", {}, "", "DEV_TYPE_USB"},
      {64, "1.2.3.4", 9100, "aa", "", {}, "", "UNKNOWN"},
  };
  for (const auto& row : table) {
    DevCommInfo info;
    info.setCommType(row.type);
    info.setIpAddress(row.ip);
    info.setPortNumber(row.port);
    info.setBtMacAddress(row.mac);
    info.setBtSerialNumber(row.serial);
    info.setUsbPath(row.usbPath);
    EXPECT_EQ(DevCommFactory::getCommPortKey(info), row.key) << row.key;
    EXPECT_EQ(DevCommFactory::getCommPortTypeString(info), row.typeName);
    EXPECT_EQ(info.ipAddress(), row.ip);  // the caller's record is left alone
    EXPECT_EQ(info.portNumber(), row.port);
  }
}

// Ports are requested for the two types given to install_. The factory's table is static and
// outlives a test, so every record made by network() is kept in used_ and its key is removed again
// in TearDown, which runs before install_ is destroyed.
class FactoryTest : public ::testing::Test {
 protected:
  FactoryTest() : install_({DEV_TYPE_NETWORK, DEV_TYPE_BT_CLASSIC}) {}
  void TearDown() override {
    for (const auto& info : used_) DevCommFactory::removeCommPortInDictionary(info);
  }
  DevCommInfo network(const std::string& address) {
    DevCommInfo info;
    info.setCommType(DEV_TYPE_NETWORK);
    info.setIpAddress(address);
    used_.push_back(info);
    return info;
  }
  FakePort::Install install_;
  std::vector<DevCommInfo> used_;
};

// A port enters the table when it opens, not when it is requested. The test therefore asks for the
// same address before and after openPortInSync and expects a different port first and the same one
// afterwards.
TEST_F(FactoryTest, SharedRequestsReturnTheOpenedPortAndKeepItsDelegate) {
  const DevCommInfo info = network("10.1.0.1");
  auto first = std::make_shared<RecordingDelegate>();
  auto second = std::make_shared<RecordingDelegate>();
  auto port = DevCommFactory::requestCommunicator(info, first, DEV_PORT_REQ_SHARED);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->notificationKey(), "10.1.0.1:9100");
  EXPECT_EQ(DevCommFactory::getCommPortShareType(), DEV_PORT_REQ_SHARED);
  // Not opened yet: not in the table, so another request makes its own port.
  auto early = DevCommFactory::requestCommunicator(info, second, DEV_PORT_REQ_SHARED);
  EXPECT_NE(early, port);
  EXPECT_FALSE(DevCommFactory::checkCommPortExist(info));

  ASSERT_TRUE(port->openPortInSync(info, 1.0));
  EXPECT_TRUE(DevCommFactory::checkCommPortExist(info));
  auto again = DevCommFactory::requestCommunicator(info, second, DEV_PORT_REQ_SHARED);
  EXPECT_EQ(again, port);
  // The second delegate was passed with a request that found a known port, so it must not replace
  // the one the port was created with.
  EXPECT_EQ(port->devDelegate(), first);

  // A share type other than 1 or 2 is not remembered but still returns the known port.
  EXPECT_EQ(DevCommFactory::requestCommunicator(info, second, 7), port);
  EXPECT_EQ(DevCommFactory::getCommPortShareType(), DEV_PORT_REQ_SHARED);
}

// The address text is checked before the table is asked: junk after the port
// gets no port, the same while the port of its leading digits is open.
TEST_F(FactoryTest, AnAddressWithJunkAfterThePortGetsNoPortEvenBesideAnOpenOne) {
  const DevCommInfo info = network("10.1.0.3:9100");
  // The explicit lengths keep what follows an embedded zero byte, where a plain literal would end:
  // 13 characters, the zero byte and "x" make 15. 99999 is above 65535, the highest port number.
  const std::string junk[] = {"10.1.0.3:9100abc", "10.1.0.3:9100:1", std::string("10.1.0.3:9100\0x", 15),
                              "10.1.0.3:",        "10.1.0.3:99999",  std::string("10.1.0\0.3:9100", 15)};
  for (const bool open : {false, true}) {
    SCOPED_TRACE(open ? "port open" : "no port open");
    auto port = DevCommFactory::requestCommunicator(info, nullptr, DEV_PORT_REQ_SHARED);
    ASSERT_NE(port, nullptr);
    if (open) {
      ASSERT_TRUE(port->openPortInSync(info, 1.0));
    }
    for (const std::string& text : junk)
      EXPECT_EQ(DevCommFactory::requestCommunicator(network(text), nullptr, DEV_PORT_REQ_SHARED), nullptr) << text;
    // Spaces around the text are not junk.
    EXPECT_NE(DevCommFactory::requestCommunicator(network(" 10.1.0.3:9100\t"), nullptr, DEV_PORT_REQ_SHARED), nullptr);
  }
}

TEST_F(FactoryTest, NonSharedRequestClosesTheKnownPortAndReturnsANewOne) {
  const DevCommInfo info = network("10.1.0.2:515");
  auto port = DevCommFactory::requestCommunicator(info, nullptr, DEV_PORT_REQ_SHARED);
  ASSERT_TRUE(port->openPortInSync(info, 1.0));
  // Counted while the old port is open and in the table. The non-shared request takes that port
  // out and the new one is not opened yet, hence one less.
  const int64_t before = DevCommFactory::getNumberOfCommPorts();
  auto fresh = DevCommFactory::requestCommunicator(info, nullptr, DEV_PORT_REQ_NON_SHARED);
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, port);
  EXPECT_FALSE(port->isOpen());
  EXPECT_FALSE(fresh->isOpen());
  EXPECT_EQ(fresh->notificationKey(), "10.1.0.2:515");
  EXPECT_EQ(DevCommFactory::getNumberOfCommPorts(), before - 1);
  EXPECT_EQ(DevCommFactory::getCommPortShareType(), DEV_PORT_REQ_NON_SHARED);
  // Unshared ports leave the table when they close.
  ASSERT_TRUE(fresh->openPortInSync(info, 1.0));
  EXPECT_TRUE(DevCommFactory::checkCommPortExist(info));
  fresh->close();
  EXPECT_FALSE(DevCommFactory::checkCommPortExist(info));
  // The share type is static and would carry over into later tests. The port returned here is
  // never opened, so it does not enter the table.
  DevCommFactory::requestCommunicator(info, nullptr, DEV_PORT_REQ_SHARED);  // back to the controllers' type
}

// A shared port stays in the table after it closes while anyone holds it (a
// controller, a task of its own); once only the table does, the next look
// into the table takes it out. An open port nobody holds stays.
TEST_F(FactoryTest, AClosedPortOnlyTheTableHoldsLeavesIt) {
  const int64_t before = DevCommFactory::getNumberOfCommPorts();
  const DevCommInfo info = network("10.1.0.4:9100");
  auto port = DevCommFactory::requestCommunicator(info, nullptr, DEV_PORT_REQ_SHARED);
  ASSERT_TRUE(port->openPortInSync(info, 1.0));
  port->close();
  EXPECT_TRUE(DevCommFactory::checkCommPortExist(info));  // still held here
  // A weak pointer lets the test see the port's end without being a holder, which would keep the
  // closed port in the table.
  const std::weak_ptr<DevCommunicator> weak = port;
  port.reset();
  // This look is the one that drops the entry, so the count below is back to its start and the
  // port is gone.
  EXPECT_FALSE(DevCommFactory::checkCommPortExist(info));
  EXPECT_EQ(DevCommFactory::getNumberOfCommPorts(), before);
  EXPECT_TRUE(weak.expired());

  const DevCommInfo open = network("10.1.0.5:9100");
  // The only pointer outside the table is a temporary that ends with this statement. The port
  // stays because it is open, until TearDown removes it by its key.
  DevCommFactory::requestCommunicator(open, nullptr, DEV_PORT_REQ_SHARED)->openPortInSync(open, 1.0);
  EXPECT_TRUE(DevCommFactory::checkCommPortExist(open));
  EXPECT_EQ(DevCommFactory::getNumberOfCommPorts(), before + 1);
}

// Covers types the factory refuses and keys that are already taken. setCreator returns the creator
// it replaces, which is how the USB one is put back; the creators are static too, so leaving it
// out would change later tests.
TEST_F(FactoryTest, UnsupportedTypesAndTakenKeys) {
  DevCommInfo other;
  other.setCommType(64);
  const int64_t before = DevCommFactory::getNumberOfCommPorts();
  EXPECT_EQ(DevCommFactory::requestCommunicator(other, nullptr, DEV_PORT_REQ_SHARED), nullptr);
  // A type whose port class is taken out gives no port.
  auto usbCreator = DevCommFactory::setCreator(DEV_TYPE_USB, nullptr);
  EXPECT_EQ(DevCommFactory::createCommunicator(DEV_TYPE_USB), nullptr);
  DevCommFactory::setCreator(DEV_TYPE_USB, std::move(usbCreator));
  EXPECT_EQ(DevCommFactory::getNumberOfCommPorts(), before);
  // A creator for an unknown type is not taken up: the next call still yields no port.
  EXPECT_EQ(DevCommFactory::setCreator(64, [] { return std::make_shared<FakePort>(); }), nullptr);
  EXPECT_EQ(DevCommFactory::createCommunicator(64), nullptr);

  const DevCommInfo info = network("10.1.0.3");
  auto first = DevCommFactory::requestCommunicator(info, nullptr, DEV_PORT_REQ_SHARED);
  auto second = DevCommFactory::requestCommunicator(info, nullptr, DEV_PORT_REQ_SHARED);
  // Adding directly puts a port in without opening it. A taken key refuses a different port and
  // also the very port that holds it.
  ASSERT_TRUE(DevCommFactory::addCommPortInDictionary(first));
  EXPECT_FALSE(DevCommFactory::addCommPortInDictionary(second));
  EXPECT_FALSE(DevCommFactory::addCommPortInDictionary(first));
  // The table decides, not the open state: first is closed but still held by this test, so the
  // look does not drop it.
  EXPECT_EQ(DevCommFactory::requestCommunicator(info, nullptr, DEV_PORT_REQ_SHARED), first);

  EXPECT_TRUE(DevCommFactory::removeCommPortInDictionary(info));
  EXPECT_FALSE(DevCommFactory::removeCommPortInDictionary(info));
}

// createCommunicator takes no connection record, so the key stays empty, unlike that of a port
// from requestCommunicator.
TEST_F(FactoryTest, CreatedPortsStartClosedWithTheirDelegate) {
  auto delegate = std::make_shared<RecordingDelegate>();
  auto port = DevCommFactory::createCommunicator(DEV_TYPE_BT_CLASSIC, delegate);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->devDelegate(), delegate);
  EXPECT_EQ(port->notificationKey(), "");
  EXPECT_EQ(port->getDeviceState(), DEV_STS_CLOSE);
  EXPECT_EQ(port->getDataParserType(), DEV_PARSER_NONE);
  EXPECT_FALSE(port->getEnableUsbControl());
  EXPECT_FALSE(port->isInternalCommunication());
  port->setInternalCommunication(true);
  EXPECT_TRUE(port->isInternalCommunication());
}

// The base class can be created but does nothing: opening fails, a write reports 0 bytes, and the
// record given to the failed open is not kept.
TEST(DevCommunicatorTest, TheBaseClassIsInert) {
  auto port = std::make_shared<DevCommunicator>();
  DevCommInfo info;
  EXPECT_FALSE(port->openPortInSync(info, 1.0));
  EXPECT_FALSE(port->isOpen());
  EXPECT_EQ(port->writeDataInSync({1, 2}, 1.0), 0);
  EXPECT_EQ(port->getDeviceState(), DEV_STS_CLOSE);
  EXPECT_FALSE(port->getDevCommInfo());
}

TEST(DevCommunicatorTest, ClassOperations) {
  const std::string date = DevCommunicator::getBuildDateInfo();
  ASSERT_EQ(date.size(), 12u);
  EXPECT_EQ(date.find_first_not_of("0123456789"), std::string::npos);
  // Comparing text gives the numeric order here because both sides are four digits.
  EXPECT_GE(date.substr(0, 4), "2024");
  EXPECT_FALSE(DevCommunicator::getHostModelName().empty());

  platform::Semaphore done;
  std::vector<int> order;
  // i is captured by value since the loop moves on before a task may run. The signal is queued
  // behind the three pushes, so once the wait ends order is complete and no longer being written.
  for (int i = 0; i < 3; ++i) DevCommunicator::runWithSerialDispatchQueue([&, i] { order.push_back(i); });
  DevCommunicator::runWithSerialDispatchQueue([&] { done.signal(); });
  ASSERT_TRUE(done.waitFor(5));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  // Each successful wait uses up one signal, so the same semaphore serves all three queues in
  // turn.
  DevCommunicator::runWithConcurrentDispatchQueue([&] { done.signal(); });
  EXPECT_TRUE(done.waitFor(5));
  platform::SerialQueue own("tarn-own");
  DevCommunicator::runWithSerialDispatchQueue(own, [&] { done.signal(); });
  EXPECT_TRUE(done.waitFor(5));
}
