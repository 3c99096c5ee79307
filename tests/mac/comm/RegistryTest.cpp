// The device-id registry of a port: presence reports, registrations, and the
// close that follows the last unregistration; plus the fake port's own paths.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "DevCommFactory.h"
#include "FakePort.h"
#include "NotificationCenter.h"
#include "PortTestSupport.h"

using namespace tarn;
using namespace tarn::test;

namespace {

class IdListRecorder {
 public:
  IdListRecorder()
      : registration_(platform::NotificationCenter::defaultCenter(),
                      platform::NotificationCenter::defaultCenter().addObserver(
                          usbIdListUpdateNotification, [this](const platform::Notification& n) {
                            if (n.objectAs<int64_t>() && *n.objectAs<int64_t>() == 255)
                              lists.push_back(*n.value<std::vector<std::string>>(kUsbIdArrayKey));
                          })) {}
  std::vector<std::vector<std::string>> lists;

 private:
  platform::ObserverRegistration registration_;
};

std::shared_ptr<FakePort> openPort(const std::string& key) {
  auto port = std::make_shared<FakePort>();
  port->setNotificationKey(key);
  DevCommInfo info;
  info.setCommType(DEV_TYPE_BT_BLE);
  info.setBtMacAddress(key);
  EXPECT_TRUE(port->openPortInSync(info, 1.0));
  return port;
}

}  // namespace

TEST(RegistryTest, WhichIdsAreAvailable) {
  auto port = std::make_shared<FakePort>();
  const struct {
    const char* id;
    bool available;
  } empty[] = {{"0", true}, {"255", false}, {"300", false}, {"", false}, {"-1", false}, {"7", false}};
  for (const auto& row : empty) EXPECT_EQ(port->isDeviceIdAvailable(row.id), row.available) << row.id;
  EXPECT_FALSE(port->getAvailableDeviceIdList());

  port->updateAvailableDeviceId(hex("07 FF"));
  EXPECT_TRUE(port->isDeviceIdAvailable("7"));
  EXPECT_FALSE(port->isDeviceIdAvailable("07"));   // texts are compared
  EXPECT_FALSE(port->isDeviceIdAvailable("255"));  // listed, but above 254
  port->setDataParser(DEV_PARSER_ASB, true);
  EXPECT_TRUE(port->isDeviceIdAvailable("-1"));
  EXPECT_FALSE(port->isDeviceIdAvailable("7"));  // a parser change empties the list
}

TEST(RegistryTest, ReportsReplaceTheListAndWithdrawRegistrations) {
  IdListRecorder recorder;
  auto port = std::make_shared<FakePort>();
  port->updateAvailableDeviceId(hex("01 0A 14"));
  EXPECT_EQ(port->getAvailableDeviceIdList(), (std::vector<std::string>{"1", "10", "20"}));
  EXPECT_TRUE(port->registerDeviceID(10, "printer"));
  EXPECT_FALSE(port->registerDeviceID(10, "again"));
  EXPECT_TRUE(port->registerDeviceID(20, "hid"));
  EXPECT_TRUE(port->registerDeviceID(0, "hub"));
  EXPECT_FALSE(port->registerDeviceID(30, "absent"));
  EXPECT_EQ(port->getRegisteredDeviceCount(), 3);

  port->updateAvailableDeviceId(hex("01"));
  EXPECT_EQ(port->getRegisteredDeviceCount(), 1);  // only the hub's stays
  port->updateAvailableDeviceId(hex("02"));        // same count: no notification
  ASSERT_EQ(recorder.lists.size(), 2u);
  EXPECT_EQ(recorder.lists[0], (std::vector<std::string>{"1", "10", "20"}));
  EXPECT_EQ(recorder.lists[1], (std::vector<std::string>{"1"}));
}

TEST(RegistryTest, AnEmptyReportKeepsRegistrationsAndPostsNothing) {
  IdListRecorder recorder;
  auto port = std::make_shared<FakePort>();
  port->updateAvailableDeviceId(hex("01 02"));
  ASSERT_TRUE(port->registerDeviceID(2, "x"));
  recorder.lists.clear();
  port->updateAvailableDeviceId(hex("00"));
  EXPECT_FALSE(port->getAvailableDeviceIdList());
  EXPECT_EQ(port->getRegisteredDeviceCount(), 1);
  port->updateAvailableDeviceId(std::nullopt);
  EXPECT_TRUE(recorder.lists.empty());
}

TEST(RegistryTest, AnOpenPortLearnsOnlyItsOwnPresenceReports) {
  auto mine = openPort("port-a");
  auto other = openPort("port-b");
  mine->setDataParser(DEV_PARSER_YHIVE);
  other->setDataParser(DEV_PARSER_YHIVE);
  mine->receive(hex("4B564C FF 0003 01 0A 14"));
  mine->drainParser();
  EXPECT_EQ(mine->getAvailableDeviceIdList(), (std::vector<std::string>{"1", "10", "20"}));
  other->receive(hex("4B564C FF 0001 05"));
  other->drainParser();
  EXPECT_EQ(mine->getAvailableDeviceIdList(), (std::vector<std::string>{"1", "10", "20"}));
  EXPECT_EQ(other->getAvailableDeviceIdList(), (std::vector<std::string>{"5"}));

  // With USB peripheral control the list comes from the printer's id 80 frames.
  mine->setDataParser(DEV_PARSER_YHIVE, true);
  mine->receive(hex("087E50 00 02 0B 0C"));
  mine->drainParser();
  EXPECT_EQ(mine->getAvailableDeviceIdList(), (std::vector<std::string>{"11", "12"}));

  // A notification without a device id is ignored.
  platform::NotificationCenter::defaultCenter().post(normalDataInputNotification, {},
                                                     {{"port-a", std::vector<uint8_t>{9}}});
  EXPECT_EQ(mine->getAvailableDeviceIdList(), (std::vector<std::string>{"11", "12"}));

  mine->close(1.0);                          // a closed port stops listening
  other->receive(hex("4B564C FF 0001 05"));  // (other's key, but a closed port would not look anyway)
  platform::NotificationCenter::defaultCenter().post(normalDataInputNotification, int64_t{80},
                                                     {{"port-a", std::vector<uint8_t>{1}}});
  EXPECT_EQ(mine->getAvailableDeviceIdList(), (std::vector<std::string>{"11", "12"}));
  other->close(1.0);
}

TEST(RegistryTest, UnregisteringTheLastIdClosesThePort) {
  auto port = openPort("port-c");
  port->updateAvailableDeviceId(hex("01 0A 14"));
  ASSERT_TRUE(port->registerDeviceID(1, "a"));
  ASSERT_TRUE(port->registerDeviceID(10, "b"));
  port->unregisterDeviceID(1, 2.5);
  EXPECT_TRUE(port->isOpen());
  port->unregisterDeviceID(10, 2.5);
  EXPECT_FALSE(port->isOpen());
  EXPECT_EQ(port->lastCloseTimeout(), 2.5);
  EXPECT_EQ(port->closeCount(), 1);

  // Unregistering an id that was never registered closes a port with none left.
  auto bare = openPort("port-d");
  bare->unregisterDeviceID(5, 0.5);
  EXPECT_FALSE(bare->isOpen());
}

TEST(RegistryTest, ParserChoice) {
  auto port = std::make_shared<FakePort>();
  port->setDataParser(DEV_PARSER_YHIVE, true);
  EXPECT_EQ(port->getDataParserType(), DEV_PARSER_ASB);
  EXPECT_TRUE(port->getEnableUsbControl());
  port->setDataParser(DEV_PARSER_YHIVE);
  EXPECT_EQ(port->getDataParserType(), DEV_PARSER_YHIVE);
  port->updateAvailableDeviceId(hex("05"));
  port->setDataParser(3, true);  // not a kind: only the flag and the list change
  EXPECT_EQ(port->getDataParserType(), DEV_PARSER_YHIVE);
  EXPECT_TRUE(port->getEnableUsbControl());
  EXPECT_FALSE(port->getAvailableDeviceIdList());
}

// A wait for the list of present ids ends when a list reported after its
// mark is there (a list from before only when the kept one will do, a list
// that a parser change emptied not at all) and at once when the link is
// lost. The waits that must end are given 60 s: they end by the event.
TEST(RegistryTest, WaitingForTheList) {
  using Ids = std::vector<std::string>;
  auto port = openPort("port-w");
  port->updateAvailableDeviceId(hex("0A"));
  auto mark = port->markDeviceIdList();
  EXPECT_EQ(port->waitForDeviceIdList(mark, 60, true), (Ids{"10"}));
  EXPECT_FALSE(port->waitForDeviceIdList(mark, 0, false));

  std::thread report([&] { port->updateAvailableDeviceId(hex("0A 14")); });
  EXPECT_EQ(port->waitForDeviceIdList(mark, 60, false), (Ids{"10", "20"}));
  report.join();

  mark = port->markDeviceIdList();
  port->updateAvailableDeviceId(hex("14"));
  port->setDataParser(DEV_PARSER_YHIVE);
  EXPECT_FALSE(port->waitForDeviceIdList(mark, 0, false));
  port->updateAvailableDeviceId(hex("00"));  // none present: no list
  EXPECT_FALSE(port->waitForDeviceIdList(mark, 0, true));

  EXPECT_FALSE(port->lostSince(mark));
  std::thread lose([&] { port->loseDevice(); });
  EXPECT_FALSE(port->waitForDeviceIdList(mark, 60, false));
  lose.join();
  EXPECT_TRUE(port->lostSince(mark));
  // A list reported after the loss is taken by a wait marked after it.
  mark = port->markDeviceIdList();
  port->updateAvailableDeviceId(hex("1E"));
  EXPECT_EQ(port->waitForDeviceIdList(mark, 60, false), (Ids{"30"}));
  port->close(1.0);
}

// A list the port read before the mark, handed on by its parser only after
// it, is no answer to what was asked after the mark: the wait takes the next
// list (the kept one still does where it will do).
TEST(RegistryTest, AListReadBeforeTheMarkIsNoAnswer) {
  using Ids = std::vector<std::string>;
  auto port = openPort("port-m");
  port->setDataParser(DEV_PARSER_YHIVE);
  std::promise<void> parser;
  port->parserDispatchQueue().async([held = parser.get_future().share()] { held.wait(); });
  port->receive(hex("4B564C FF 0001 0A"));
  const auto mark = port->markDeviceIdList();
  parser.set_value();
  port->drainParser();
  ASSERT_EQ(port->getAvailableDeviceIdList(), (Ids{"10"}));
  EXPECT_FALSE(port->waitForDeviceIdList(mark, 0, false));
  EXPECT_EQ(port->waitForDeviceIdList(mark, 60, true), (Ids{"10"}));
  port->receive(hex("4B564C FF 0001 14"));
  EXPECT_EQ(port->waitForDeviceIdList(mark, 60, false), (Ids{"20"}));
  port->close(1.0);
}

// Waits for the controllers' own answers: per device id and counted, the
// hub's id and data without one sharing a key; the port-wide flag covers all.
TEST(RegistryTest, WaitsForOwnAnswersArePerDeviceId) {
  FakePort port;
  EXPECT_FALSE(port.isInternalCommunication());
  port.setInternalCommunication(true, -1);
  EXPECT_TRUE(port.isInternalCommunication(0));
  EXPECT_TRUE(port.isInternalCommunication(-1));
  EXPECT_FALSE(port.isInternalCommunication(40));
  port.setInternalCommunication(true, 40);
  port.setInternalCommunication(true, 40);
  port.setInternalCommunication(false, 40);
  EXPECT_TRUE(port.isInternalCommunication(40));
  port.setInternalCommunication(false, 40);
  port.setInternalCommunication(false, 40);  // one lowering too many changes nothing
  EXPECT_FALSE(port.isInternalCommunication(40));
  port.setInternalCommunication(false, 0);
  EXPECT_FALSE(port.isInternalCommunication());
  port.setInternalCommunication(true);
  EXPECT_TRUE(port.isInternalCommunication(40));
  port.setInternalCommunication(true, 10);
  port.setInternalCommunication(false);
  EXPECT_FALSE(port.isInternalCommunication(40));
  EXPECT_TRUE(port.isInternalCommunication(10));
  EXPECT_TRUE(port.isInternalCommunication());
}

TEST(FakePortTest, OpensWritesInChunksReceivesAndLosesTheDevice) {
  auto delegate = std::make_shared<RecordingDelegate>();
  auto port = std::make_shared<FakePort>();
  port->setDevDelegate(delegate);
  port->setNotificationKey("fake-1");
  DevCommInfo info;
  info.setCommType(DEV_TYPE_BT_BLE);
  info.setBtMacAddress("fake-1");
  EXPECT_EQ(port->writeDataInSync({1, 2, 3}, 1.0), 0);  // not open
  ASSERT_TRUE(port->openPortInSync(info, 1.0));
  EXPECT_EQ(port->getDeviceState(), DEV_STS_OPEN | DEV_STS_CONNECTED);

  std::vector<std::pair<int64_t, int64_t>> progress;
  const std::vector<uint8_t> data(600, 0x41);
  EXPECT_EQ(port->writeDataInSync(data, 1.0, [&](int64_t done, int64_t total) { progress.emplace_back(done, total); }),
            600);
  EXPECT_EQ(port->chunks().size(), 3u);  // 244 bytes each for BLE
  EXPECT_EQ(progress.back(), (std::pair<int64_t, int64_t>(600, 600)));
  EXPECT_EQ(port->writeDataInSync({}, 1.0), 0);

  port->setResponder([](const std::vector<uint8_t>& written) -> std::optional<std::vector<uint8_t>> {
    if (written == std::vector<uint8_t>{0x10, 0x04}) return std::vector<uint8_t>{0x12};
    return std::nullopt;
  });
  port->setDataParser(DEV_PARSER_ASB);
  EXPECT_EQ(port->writeDataInSync({0x10, 0x04}, 1.0), 2);
  port->drainParser();
  port->writeDataInAsync({7}, 1.0);
  port->drainWork();

  port->loseDevice();
  EXPECT_TRUE(port->getDeviceState() & DEV_STS_OFFLINE);
  EXPECT_EQ(port->writeDataInSync({1}, 1.0), 0);  // offline: nothing goes
  port->close(1.0);
  EXPECT_EQ(port->getDeviceState(), DEV_STS_CLOSE);
  EXPECT_EQ(delegate->joined(), "open:Y N-1:12 out:1 disconnected");
  DevCommFactory::removeCommPortInDictionary(info);
}

// Reads, presence reports and registrations from several threads at once
// (meant for the ThreadSanitizer build; the result must hold in any order).
TEST(RegistryTest, ConcurrentReportsAndRegistrations) {
  auto port = openPort("port-e");
  auto delegate = std::make_shared<RecordingDelegate>();
  port->setDevDelegate(delegate);
  port->setDataParser(DEV_PARSER_YHIVE);
  std::thread reader([&] {
    for (int i = 0; i < 200; ++i) port->receive(hex(i % 2 ? "4B564C FF 0002 01 0A" : "4B564C FF 0001 01"));
  });
  std::thread registrar([&] {
    for (int i = 0; i < 200; ++i) {
      port->registerDeviceID(i % 2 ? 10 : 0, "x");
      port->getAvailableDeviceIdList();
      port->setInternalCommunication(i % 3 == 0);
      port->isDeviceIdAvailable("10");
    }
  });
  std::thread sender([&] {
    for (int i = 0; i < 200; ++i) port->writeDataInSync({1, 2, 3}, 1.0);
  });
  reader.join();
  registrar.join();
  sender.join();
  port->drainParser();
  EXPECT_EQ(delegate->events().size(), 200u);
  EXPECT_EQ(port->getAvailableDeviceIdList(), (std::vector<std::string>{"1", "10"}));
  port->close(1.0);
}
