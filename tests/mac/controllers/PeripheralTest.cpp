// The eight hub peripheral controllers on the fake port, from one table:
// open behind the hub, framing, data events, device lists, hub alarms, close.

#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "FakePortFixture.h"
#include "TarnPeripheralControllers.h"

namespace tarn {
namespace {

using test::hex;
using test::hexText;
using test::hubFrame;

struct Member {
  const char* name;
  std::function<std::unique_ptr<TarnControllerPeripheral>()> make;
  uint8_t id = 0;  // an id of the class's range that the hub reports
};

#define TARN_MEMBER(Name, ...) {#Name, [] { return std::make_unique<Name>(); }},
const Member kMembers[] = {TARN_PERIPHERAL_CONTROLLERS(TARN_MEMBER)};
#undef TARN_MEMBER

std::vector<Member> members() {
  std::vector<Member> out;
  for (Member m : kMembers) {
    const auto range = m.make()->deviceIdRange();
    EXPECT_TRUE(range) << m.name;
    m.id = static_cast<uint8_t>(range->first + 1);
    out.push_back(m);
  }
  return out;
}

std::vector<uint8_t> allIds() {
  std::vector<uint8_t> ids;
  for (const auto& m : members()) ids.push_back(m.id);
  return ids;
}

class Peripheral : public test::FakePortTest {
 protected:
  void SetUp() override { answer(hex("4B564CFF000101"), hubFrame(0xFF, allIds())); }
  void open(TarnControllerPeripheral& c, int64_t id = -1) {
    ASSERT_EQ(c.selectInterface(TARN_INTERFACE_WIRELESS_LAN, address_), TARN_SUCCESS);
    ASSERT_EQ(c.openService(id), TARN_SUCCESS);
  }
};

TEST_F(Peripheral, EveryMemberOpensReceivesAndCloses) {
  EXPECT_EQ(members().size(), 8u);
  for (const auto& m : members()) {
    SCOPED_TRACE(m.name);
    address_ = test::uniqueAddress();
    test::DataEvents events;
    auto c = m.make();
    EXPECT_EQ(c->className(), m.name);
    open(*c);
    ASSERT_EQ(c->getDeviceId(), m.id);
    const std::string id = hexText({m.id});
    // Plug-and-play on, read mode 1 for the id (again on the port's open-completed).
    EXPECT_NE(hexText(port()->written()).find("4B564CFF000101"), std::string::npos);
    EXPECT_NE(hexText(port()->written())
                  .find("4B564C000003"
                        "72" +
                        id + "01"),
              std::string::npos);

    port()->clearWritten();
    EXPECT_EQ(c->directIO(hex("414243")), TARN_SUCCESS);
    EXPECT_EQ(hexText(port()->written()), "4B564C00000270" + id + "4B564C" + id + "0003414243" + "4B564C00000271" + id);

    receive(hubFrame(m.id, hex("30310D")));
    receive(hubFrame(m.id, hex("3008 7E50 31")));                  // a plug-and-play report
    receive(hubFrame(static_cast<uint8_t>(m.id + 1), hex("39")));  // another device's data
    receive(hubFrame(0xFF, allIds()));                             // a list holding the id posts nothing either
    ASSERT_EQ(events.count(), 1u);
    EXPECT_EQ(events.events()[0].deviceId, m.id);
    EXPECT_EQ(hexText(events.events()[0].bytes), "30310D");
    EXPECT_EQ(events.events()[0].key, c->getNotificationKey());

    // Hub alarms: the level of this device only; a cut alarm changes nothing.
    EXPECT_EQ(c->yhiveWritingAlarm(), 3);
    receive(hubFrame(0, {0x7E, static_cast<uint8_t>(m.id + 1), 0x01}));
    receive(hubFrame(0, {0x7E, m.id, 0x05}));
    EXPECT_EQ(c->yhiveWritingAlarm(), 5);
    receive(hubFrame(0, {0x7E, m.id}));
    receive(hubFrame(0, {0x7E}));
    EXPECT_EQ(c->yhiveWritingAlarm(), 5);

    // A list without the id: the device is gone from the port.
    std::vector<uint8_t> others;
    for (uint8_t other : allIds()) {
      if (other != m.id) others.push_back(other);
    }
    receive(hubFrame(0xFF, others));
    EXPECT_FALSE(port()->isDeviceIdAvailable(std::to_string(m.id)));
    EXPECT_EQ(port()->getRegisteredDeviceCount(), 0);

    EXPECT_EQ(c->closeService(0), TARN_SUCCESS);
    EXPECT_FALSE(c->isOpen());
    EXPECT_EQ(events.count(), 1u);
  }
}

TEST_F(Peripheral, DataAfterCloseOrForAnotherIdIsDropped) {
  TarnControllerHID first, second;
  open(first, 20 + 1);
  test::DataEvents events;
  receive(hubFrame(21, hex("01")));
  EXPECT_EQ(events.count(), 1u);
  first.closeService(0);
  open(second, 21);  // the same port opens again
  receive(hubFrame(21, hex("02")));
  ASSERT_EQ(events.count(), 2u);  // only the open controller posts it
  EXPECT_EQ(hexText(events.events()[1].bytes), "02");
  second.closeService(0);
  receive(hubFrame(21, hex("03")));
  EXPECT_EQ(events.count(), 2u);
}

TEST_F(Peripheral, OwnRequestsKeepTheirAnswersAndTheScannerEndsThem) {
  TarnControllerScanner scanner;
  TarnControllerRFID rfid;
  open(scanner);
  open(rfid);
  test::DataEvents events;
  port()->setInternalCommunication(true);
  receive(hubFrame(41, hex("AA")));
  receive(hubFrame(61, hex("BB")));
  EXPECT_EQ(events.count(), 0u);
  EXPECT_EQ(hexText(scanner.dataQueue()), "AA");
  EXPECT_EQ(hexText(rfid.dataQueue()), "BB");
  EXPECT_EQ(rfid.directIO(hex("01")), TARN_SUCCESS);
  EXPECT_TRUE(port()->isInternalCommunication());
  EXPECT_EQ(scanner.directIO(hex("01")), TARN_SUCCESS);
  EXPECT_FALSE(port()->isInternalCommunication());
  EXPECT_EQ(scanner.directIO({}), TARN_FAIL_INVALID_PARAMETER);
  scanner.closeService(0);
  EXPECT_TRUE(scanner.dataQueue().empty());
  rfid.closeService(0);
}

// A controller's wait for its own answers holds back the data of its
// device id only; the port-wide flag holds back every id's, and waits of
// one id are counted.
TEST_F(Peripheral, AWaitHoldsBackOnlyTheDataOfItsDeviceId) {
  TarnControllerScanner scanner;
  TarnControllerRFID rfid;
  open(scanner);
  open(rfid);
  test::DataEvents events;
  auto p = port();
  struct Step {
    const char* name;
    std::function<void()> wait;  // changes the waits before the two frames arrive
    const char* posted;          // what the two controllers post, in order
    const char* held;            // what goes to the scanner's response buffer
  } steps[] = {
      {"the hub's wait (id 0)", [&] { p->setInternalCommunication(true, 0); }, "41:A1 61:B1", ""},
      {"and the scanner's", [&] { p->setInternalCommunication(true, 41); }, "61:B2", "A2"},
      {"the scanner's twice, lowered once",
       [&] {
         p->setInternalCommunication(true, 41);
         p->setInternalCommunication(false, 41);
       },
       "61:B3", "A2A3"},
      {"all lowered",
       [&] {
         p->setInternalCommunication(false, 41);
         p->setInternalCommunication(false, 0);
       },
       "41:A4 61:B4", "A2A3"},
      {"port-wide flag", [&] { p->setInternalCommunication(true); }, "", "A2A3A5"},
  };
  int n = 1;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const size_t before = events.count();
    step.wait();
    receive(hubFrame(41, {static_cast<uint8_t>(0xA0 | n)}));
    receive(hubFrame(61, {static_cast<uint8_t>(0xB0 | n)}));
    std::string posted;
    const auto all = events.events();
    for (size_t i = before; i < all.size(); ++i)
      posted += (posted.empty() ? "" : " ") + std::to_string(all[i].deviceId) + ":" + hexText(all[i].bytes);
    EXPECT_EQ(posted, step.posted);
    EXPECT_EQ(hexText(scanner.dataQueue()), step.held);
    ++n;
  }
  EXPECT_TRUE(p->isInternalCommunication(99));
  p->setInternalCommunication(false);
  EXPECT_FALSE(p->isInternalCommunication());
  scanner.closeService(0);
  rfid.closeService(0);
}

// What the port delivers without the device's own id: behind the hub that
// is the hub's (id 0) or no frame's (-1), and no device's data; off the
// hub (behind a forwarding printer, or on a direct link) it is the
// device's. Lists and alarms keep their roads.
TEST_F(Peripheral, DataWithoutTheDevicesIdReachesItOffTheHubOnly) {
  answer(hex("4B564CFF000101"), hubFrame(0xFF, {41, 80}));
  TarnControllerScanner scanner;
  TarnControllerNFC nfc;
  open(scanner);
  open(nfc, 80);
  test::DataEvents events;
  auto& center = platform::NotificationCenter::defaultCenter();
  const std::string key = scanner.getNotificationKey();
  auto deliver = [&](std::any object, const std::vector<uint8_t>& data) {
    center.post(normalDataInputNotification, object, platform::UserInfo{{key, data}});
  };
  auto posted = [&] {
    std::string text;
    for (const auto& e : events.events())
      text += (text.empty() ? "" : " ") + std::to_string(e.deviceId) + ":" + hexText(e.bytes);
    return text;
  };
  // Behind the hub.
  deliver(int64_t{0}, hex("18003132"));      // the hub's serial-number reply
  deliver(int64_t{0}, hex("450112345678"));  // its USB identity reply
  deliver(int64_t{-1}, hex("4B564C2800"));   // bytes read while the link was not parsed into frames
  deliver(std::any(), hex("31"));            // no object reads as 0
  deliver(int64_t{0}, hex("7E2902"));        // the scanner's writing alarm
  deliver(int64_t{0xFF}, hex("2950"));       // a device list
  deliver(int64_t{80}, hex("2950"));         // the list for 80 holds 80: the NFC reader's
  deliver(int64_t{41}, hex("0D"));           // the scanner's own
  EXPECT_EQ(posted(), "80:2950 41:0D");
  EXPECT_EQ(scanner.yhiveWritingAlarm(), 2);
  EXPECT_TRUE(scanner.dataQueue().empty());
  // Behind a forwarding printer the same come to both.
  port()->setDataParser(DEV_PARSER_ASB, true);
  deliver(int64_t{0}, hex("30"));
  deliver(int64_t{-1}, hex("31"));
  EXPECT_EQ(posted(), "80:2950 41:0D 41:30 80:30 41:31 80:31");
  scanner.closeService(0);
  nfc.closeService(0);
}

// On a direct link the device's bytes come without any id.
TEST_F(Peripheral, OnADirectLinkEveryByteIsTheDevices) {
  TarnControllerScanner scanner;
  ASSERT_EQ(scanner.selectInterface(TARN_INTERFACE_WIRELESS_LAN, address_), TARN_SUCCESS);
  ASSERT_EQ(scanner.selectCommandMode(1), TARN_SUCCESS);
  ASSERT_EQ(scanner.openService(), TARN_SUCCESS);
  test::DataEvents events;
  receive(hex("3031320D"));
  ASSERT_EQ(events.count(), 1u);
  EXPECT_EQ(hexText(events.events()[0].bytes), "3031320D");
  scanner.closeService(0);
}

// A device that floods while a request waits for its answer fills the
// response buffer no further than its bound, and the latest bytes stay.
TEST_F(Peripheral, AFloodDuringARequestKeepsTheResponseBufferBounded) {
  TarnControllerScanner c;
  open(c);
  port()->setInternalCommunication(true);
  std::vector<uint8_t> payload(60000, 0x41);
  for (int i = 0; i < 150; ++i) {
    payload.back() = static_cast<uint8_t>(i);
    port()->receive(hubFrame(static_cast<uint8_t>(c.getDeviceId()), payload));
  }
  port()->drainParser();
  const auto held = c.dataQueue();
  EXPECT_LE(held.size(), size_t{1} << 20);
  ASSERT_FALSE(held.empty());
  EXPECT_EQ(held.back(), 149);
  port()->setInternalCommunication(false);
  c.closeService(0);
}

TEST_F(Peripheral, LongWritesGoInWholeFrames) {
  TarnControllerUSBSerial c;
  open(c);
  port()->clearWritten();
  std::vector<uint8_t> data(65535 + 10);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(c.directIO(data), TARN_SUCCESS);
  const auto written = port()->written();
  const std::vector<uint8_t> pageStart = hex("4B564C000002 70 65"), pageFinish = hex("4B564C000002 71 65");
  ASSERT_EQ(written.size(), 8 + 6 + 65535 + 6 + 10 + 8);
  EXPECT_TRUE(std::equal(pageStart.begin(), pageStart.end(), written.begin()));
  EXPECT_EQ(hexText({written.begin() + 8, written.begin() + 14}), "4B564C65FFFF");
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 65535, written.begin() + 14));
  const auto second = written.begin() + 14 + 65535;
  EXPECT_EQ(hexText({second, second + 6}), "4B564C65000A");
  EXPECT_TRUE(std::equal(data.begin() + 65535, data.end(), second + 6));
  EXPECT_TRUE(std::equal(pageFinish.begin(), pageFinish.end(), written.end() - 8));
  c.closeService(0);
}

TEST_F(Peripheral, OpenCompletedOfItsOwnPortSendsTheSettingsAgain) {
  TarnControllerDallasKey c;
  open(c);
  port()->clearWritten();
  auto& center = platform::NotificationCenter::defaultCenter();
  center.post(openCompletedNotification, std::any(), platform::UserInfo{{"another port", true}});
  EXPECT_TRUE(port()->written().empty());
  center.post(openCompletedNotification, std::any(), platform::UserInfo{{c.getNotificationKey(), true}});
  EXPECT_EQ(hexText(port()->written()),
            "4B564CFF000101"
            "4B564C000003724701");
  c.closeService(0);
}

TEST_F(Peripheral, AnObserverMayCloseFromInsideTheDataEvent) {
  TarnControllerScale c;
  open(c);
  test::DataEvents events([&](const platform::Notification&) { c.closeService(1); });
  auto p = port();
  auto done = std::async(std::launch::async, [&] { receive(hubFrame(131, hex("303030"))); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(events.count(), 1u);
  EXPECT_FALSE(c.isOpen());
  EXPECT_FALSE(p->isOpen());
}

}  // namespace
}  // namespace tarn

namespace tarn {
namespace {

// With every log level on, what the application writes and what the device
// sends (a PIN, a card number) shows in the log by its length only.
TEST_F(Peripheral, LogsShowLengthsNotBytes) {
  TarnControllerMSR msr;
  const std::string pin = "SECRETPIN1234", card = "4111111111111111";
  test::CapturedOutput output;
  TarnControllerDevices::setEnableLog(true, false, false);
  open(msr);
  ASSERT_EQ(msr.directIO(std::vector<uint8_t>(pin.begin(), pin.end())), TARN_SUCCESS);
  receive(hubFrame(msr.getDeviceId(), std::vector<uint8_t>(card.begin(), card.end())));
  // Behind a forwarding printer the bytes pass through the printer's wrapper.
  port()->setDataParser(DEV_PARSER_ASB, true);
  ASSERT_EQ(msr.directIO(std::vector<uint8_t>(pin.begin(), pin.end())), TARN_SUCCESS);
  TarnControllerDevices::setEnableLog(false, false, false);
  const std::string log = output.finish();
  msr.closeService(0);
  EXPECT_NE(log.find("directIO:: length = 13"), std::string::npos) << log;
  EXPECT_NE(log.find("DataEvent, length = 16"), std::string::npos) << log;
  std::string flat;  // the log without blanks, in upper case, for hex dumps
  for (const char ch : log) {
    if (ch != ' ') flat.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(ch))));
  }
  for (const std::string& secret : {pin, card}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    EXPECT_EQ(flat.find(hexText(std::vector<uint8_t>(secret.begin(), secret.begin() + 6))), std::string::npos)
        << secret;
  }
}

}  // namespace
}  // namespace tarn
