// The Bluetooth classic port over the fake host: finding the device, the
// failures of each open step, chunked writes through a real socket pair,
// received bytes, and the loss of the channel with the reconnect loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "DevBluetoothPort.h"
#include "DevCommFactory.h"
#include "FakeBluetoothHost.h"
#include "HostsInForce.h"
#include "KVLLogger.h"
#include "NotificationCenter.h"
#include "PortTestSupport.h"

using namespace tarn;
using namespace std::chrono_literals;
using tarn::test::CapturedOutput;
using tarn::test::FakeBluetoothHost;
using tarn::test::FakeBtDeviceSpec;
using tarn::test::InputRecorder;
using tarn::test::KeyedRecorder;
using tarn::test::waitFor;

namespace {

constexpr const char* kAddress = "3C:9E:00:11:22:33";

FakeBtDeviceSpec printerDevice(const std::string& address) {
  FakeBtDeviceSpec s;
  s.address = address;
  s.name = "TP80";
  return s;
}

// The maximum write length is left at its default, which the chunking test relies on being larger
// than the channel's MTU.
DevCommInfo settings(const std::string& address, bool reconnect = false) {
  DevCommInfo info;
  info.setCommType(DEV_TYPE_BT_CLASSIC);
  info.setBtMacAddress(address);
  info.setReconnect(reconnect);
  return info;
}

class BluetoothPortTest : public ::testing::Test {
 protected:
  // Many tests search the captured output for messages that need this level.
  void SetUp() override { KVLLogger::shared().setLogLevel(64); }
  // Closing every port here ends any reconnect loop before the fixture's members, the fake host
  // among them, are destroyed. Ports that are already closed or were never opened take the extra
  // close as well.
  void TearDown() override {
    for (auto& port : ports_) port->close();
    KVLLogger::shared().setLogLevel(1);
  }

  // All ports of a test share one delegate, so a test that opens several in turn clears it in
  // between. A port made without this helper must be added to ports_ by the test itself, or
  // TearDown will not close it.
  std::shared_ptr<DevBluetoothPort> makePort() {
    auto port = std::make_shared<DevBluetoothPort>();
    port->setDevDelegate(delegate_);
    ports_.push_back(port);
    return port;
  }

  std::shared_ptr<FakeBluetoothHost> host_ = std::make_shared<FakeBluetoothHost>();
  platform::ScopedBluetoothHost scoped_{host_};
  std::shared_ptr<InputRecorder> delegate_ = std::make_shared<InputRecorder>();
  std::vector<std::shared_ptr<DevBluetoothPort>> ports_;
};

TEST_F(BluetoothPortTest, FindsThePairedDeviceByAddressPrefix) {
  host_->addPaired(printerDevice("00:11:22:33:44:55"));
  host_->addPaired(printerDevice("3C:9E:00:11:22:33"));
  host_->addPaired(printerDevice("3C:9E:77:88:99:AA"));
  struct Case {
    const char* given;
    const char* opened;
  };
  // Case and separators of the given address do not matter, and a part of an address is enough.
  // "3C:9E" fits the second and the third device, and the one paired earlier is opened; "3c9e77"
  // fits only the third.
  for (const auto& c : {Case{"3c-9e-00-11-22-33", "3C:9E:00:11:22:33"}, Case{"3C:9E", "3C:9E:00:11:22:33"},
                        Case{"3c9e77", "3C:9E:77:88:99:AA"}}) {
    SCOPED_TRACE(c.given);
    KeyedRecorder opened(openCompletedNotification);
    auto port = makePort();
    delegate_->clear();
    ASSERT_TRUE(port->openPortInSync(settings(c.given), 2.0));
    EXPECT_EQ(port->getDeviceState(), DEV_STS_OPEN | DEV_STS_CONNECTED);
    EXPECT_EQ(delegate_->joined(), "open:Y");
    const std::string key = port->notificationKey();
    EXPECT_EQ(opened.seen(), std::vector<std::string>{key + "=YES"});
    // The state and the events look the same whichever device was opened; only this check tells
    // which one it was.
    EXPECT_GE(host_->peer(c.opened), 0);
    port->close();
    EXPECT_FALSE(port->isOpen());
    EXPECT_EQ(port->getDeviceState(), 0);  // the close clears every bit the open set
  }
}

// Each row breaks one step of the open and expects the message of that step, so a failure reported
// by an earlier or later step does not pass. The manual clock keeps the waits inside the open from
// taking real time.
TEST_F(BluetoothPortTest, EachFailedStepReportsNoAndPostsNothing) {
  platform::ScopedClock clock(std::make_shared<platform::ManualClock>());
  struct Case {
    const char* name;
    // Null in the rows that alter only the adapter's power state or the address.
    std::function<void(FakeBtDeviceSpec&)> change;
    int power;
    const char* address;
    const char* logged;
  };
  const Case cases[] = {
      {"adapter off", nullptr, 0, kAddress, "Bluetooth power state OFF"},
      {"adapter not ready", nullptr, 3, kAddress, "Bluetooth power state Unintialized"},
      {"baseband refused", [](auto& s) { s.openConnectionResult = platform::kBtErrorIo; }, 1, kAddress,
       "openConnection failed error code = input/output error"},
      {"authentication refused",
       [](auto& s) {
         // The device is marked as unpaired but is still added to the host's paired list below.
         // The port therefore finds it, and the failure comes from the authentication and not from
         // the search.
         s.paired = false;
         s.authenticationResult = platform::kBtErrorIo;
       },
       1, kAddress, "Fail Authentication, input/output error"},
      {"no serial port service", [](auto& s) { s.hasSerialPort = false; }, 1, kAddress,
       "Not found SerialPort service from MacAddress = 3C:9E:00:11:22:33"},
      {"no channel number", [](auto& s) { s.channelIdResult = platform::kBtErrorNotFound; }, 1, kAddress,
       "Error: openConnection failed with not found"},
      {"channel does not open", [](auto& s) { s.channelOpens = false; }, 1, kAddress, "open RFCOMM failed"},
      {"empty address", nullptr, 1, "", "Target device is nil"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh host for each row, so that what one row breaks does not carry over into the next.
    auto host = std::make_shared<FakeBluetoothHost>();
    platform::ScopedBluetoothHost scoped(host);
    auto spec = printerDevice(kAddress);
    if (c.change) c.change(spec);
    host->addPaired(spec);
    host->setPowerState(c.power);
    KeyedRecorder opened(openCompletedNotification);
    auto port = makePort();
    delegate_->clear();
    CapturedOutput out;
    // The empty address of the last row would be a prefix of every device if it were compared like
    // the others; it must find none.
    EXPECT_FALSE(port->openPortInSync(settings(c.address), 5.0));
    const std::string log = out.finish();
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_NE(log.find("openCompletedEvent:NO"), std::string::npos);
    EXPECT_EQ(delegate_->joined(), "open:N");
    // The delegate hears of the failure, but observers of the notification do not. That differs
    // from the reconnect loop, whose failed attempts may post NO.
    EXPECT_TRUE(opened.seen().empty());
    EXPECT_EQ(port->getDeviceState(), DEV_STS_CLOSE);
  }
}

TEST_F(BluetoothPortTest, PageTimeoutIsHeldAtSixteenBits) {
  host_->addPaired(printerDevice(kAddress));
  for (const double timeout : {5.0, 70.0}) {
    auto port = makePort();
    ASSERT_TRUE(port->openPortInSync(settings(kAddress), timeout));
    port->close();
  }
  EXPECT_EQ(host_->pageTimeouts(kAddress), (std::vector<uint16_t>{5000, 65535}));
}

TEST_F(BluetoothPortTest, SecondOpenOfAnOpenPort) {
  host_->addPaired(printerDevice(kAddress));
  auto port = makePort();
  ASSERT_TRUE(port->openPortInSync(settings(kAddress), 2.0));
  // Created after the first open, so that open's YES is not recorded and anything seen here comes
  // from the two repeated calls.
  KeyedRecorder opened(openCompletedNotification);
  CapturedOutput out;
  // The two calls answer differently on an open port: opening the channel again is refused, while
  // opening the port counts as success because it is already open. Neither posts a notification.
  EXPECT_FALSE(port->openChannelInSync(settings(kAddress), 2.0));
  EXPECT_TRUE(port->openPortInSync(settings(kAddress), 2.0));
  EXPECT_NE(out.finish().find("already open"), std::string::npos);
  EXPECT_TRUE(opened.seen().empty());
}

TEST_F(BluetoothPortTest, AsynchronousOpenCompletesThroughTheCallback) {
  host_->addPaired(printerDevice(kAddress));
  auto port = makePort();
  port->openPortInAsync(settings(kAddress), 2.0);
  // The call returns before the outcome is known, so the test polls the delegate, which is told
  // when the open has ended.
  ASSERT_TRUE(waitFor([&] { return delegate_->joined() == "open:Y"; })) << delegate_->joined();
  EXPECT_TRUE(port->isOpen());
  EXPECT_EQ(port->writeDataInSync({0x1B, 0x40}, 1.0), 2);
  EXPECT_EQ(host_->readPeer(kAddress, 2), (std::vector<uint8_t>{0x1B, 0x40}));
}

TEST_F(BluetoothPortTest, AsynchronousOpenWithoutCompletionTimesOut) {
  platform::ScopedClock clock(std::make_shared<platform::ManualClock>());
  auto spec = printerDevice(kAddress);
  // The host accepts the open but never reports its completion, leaving the port's own time-out as
  // the only way to end it. On the manual clock those two seconds need not pass in real time.
  spec.reportsAsyncOpen = false;
  host_->addPaired(spec);
  auto port = makePort();
  CapturedOutput out;
  port->openPortInAsync(settings(kAddress), 2.0);
  ASSERT_TRUE(waitFor([&] { return delegate_->joined() == "open:N"; })) << delegate_->joined();
  EXPECT_NE(out.finish().find("openRFCOMMChannel timeout occurred after 2.0"), std::string::npos);
  EXPECT_FALSE(port->isOpen());
}

TEST_F(BluetoothPortTest, WritesInChunksOfTheChannelMtu) {
  host_->addPaired(printerDevice(kAddress));  // MTU 1011
  auto port = makePort();
  ASSERT_TRUE(port->openPortInSync(settings(kAddress), 2.0));  // maxWriteLength 2048
  std::vector<uint8_t> data(5000);
  // The pattern repeats every 256 bytes, and 1011 is not a multiple of 256. Chunks that were
  // swapped or sent twice would therefore change the bytes read back.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  std::vector<std::pair<int64_t, int64_t>> progress;
  EXPECT_EQ(port->writeDataInSync(data, 2.0, [&](int64_t done, int64_t total) { progress.emplace_back(done, total); }),
            5000);
  // The chunk is the smaller of the MTU and the configured length, here 1011 against 2048. Four
  // full chunks make 4044 and the fifth carries the remaining 956; progress reports the running
  // total after each one.
  EXPECT_EQ(progress, (std::vector<std::pair<int64_t, int64_t>>{
                          {1011, 5000}, {2022, 5000}, {3033, 5000}, {4044, 5000}, {5000, 5000}}));
  EXPECT_EQ(host_->readPeer(kAddress, 5000), data);
  // A smaller setting wins over the MTU.
  auto small = settings(kAddress);
  small.setMaxWriteLength(100);
  // Replaces the settings of a port that is already open: the new length applies to the next write
  // without a reopen.
  port->setDevCommInfo(small);
  progress.clear();
  EXPECT_EQ(port->writeDataInSync(std::vector<uint8_t>(250, 1), 2.0,
                                  [&](int64_t done, int64_t total) { progress.emplace_back(done, total); }),
            250);
  // 250 bytes at 100 a chunk go out as 100, 100 and 50.
  EXPECT_EQ(progress.size(), 3u);
}

// A write that finds another running waits for it within its own time-out
// (on the clock in force) and then ends with nothing written.
TEST_F(BluetoothPortTest, AWriteWaitsForARunningOneOnlyWithinItsOwnTimeout) {
  host_->addPaired(printerDevice(kAddress));
  auto port = makePort();
  ASSERT_TRUE(port->openPortInSync(settings(kAddress), 2.0));
  // Put in force after the open, so that it governs only the two competing writes.
  const auto clock = std::make_shared<platform::ManualClock>();
  const platform::ScopedClock scoped(clock);
  // More than the socket holds: the first write stalls until the device reads.
  const std::vector<uint8_t> big(4 << 20, 0xAA);
  std::vector<uint8_t> read;
  // The arguments are, in order: the write that stalls, the test that it is running, the write
  // that has to wait behind it, and the read that lets the first one finish. The first has 3000
  // seconds, so the time that runs out the second's 5 does not end it too.
  const auto behind = test::writeBehindAStalledOne(
      *clock, [&] { return port->writeDataInSync(big, 3000.0); },
      [&] { return (port->getDeviceState() & DEV_STS_WRITING) != 0; },
      [&] {
        return port->writeDataInSync({2, 3, 4}, 5.0);
      },
      [&] { read = host_->readPeer(kAddress, big.size()); });
  ASSERT_TRUE(behind.ended);
  EXPECT_EQ(behind.written, 0);
  EXPECT_GE(behind.waited, 5s);
  EXPECT_NE(behind.log.find("another write still runs at the time-out, nothing written"), std::string::npos);
  EXPECT_EQ(behind.stalledWritten, static_cast<int64_t>(big.size()));
  // The device received the first write whole: none of the bytes 2, 3, 4 slipped in between its
  // chunks.
  EXPECT_TRUE(read == big);
}

// Secrets reach neither the text log nor the raw dump.
TEST_F(BluetoothPortTest, SensitiveWriteKeepsItsBytesOutOfTheLogs) {
  host_->addPaired(printerDevice(kAddress));
  auto port = makePort();
  ASSERT_TRUE(port->openPortInSync(settings(kAddress), 2.0));
  const std::string secret = "tag-password";
  const auto logs = test::logsOf([&] {
    EXPECT_EQ(port->writeSensitiveDataInSync(std::vector<uint8_t>(secret.begin(), secret.end()), 2.0),
              static_cast<int64_t>(secret.size()));
  });
  // Keeping the bytes out of the logs must not alter what is sent, so the device has to read the
  // secret exactly.
  EXPECT_EQ(host_->readPeer(kAddress, secret.size()), std::vector<uint8_t>(secret.begin(), secret.end()));
  // The log still tells how much was written: "tag-password" has 12 characters.
  EXPECT_NE(logs.text.find("length = 12"), std::string::npos);
  test::expectNotLogged(logs, secret);
}

TEST_F(BluetoothPortTest, WritesThatCannotGoOut) {
  platform::ScopedClock clock(std::make_shared<platform::ManualClock>());
  host_->addPaired(printerDevice(kAddress));
  auto port = makePort();
  CapturedOutput closedOut;
  // A port that was never opened returns 0 at once; the failure is visible only in the log.
  EXPECT_EQ(port->writeDataInSync({1, 2, 3}, 1.0), 0);
  const std::string closedLog = closedOut.finish();
  EXPECT_NE(closedLog.find("DevBluetoothPort::writeOut: isMainThread = 0\n"), std::string::npos) << closedLog;
  EXPECT_NE(closedLog.find("no device open, end"), std::string::npos);

  ASSERT_TRUE(port->openPortInSync(settings(kAddress), 2.0));
  CapturedOutput emptyOut;
  // An empty write on an open port also returns 0, but it ends as a normal write with a total of 0
  // and not as an error.
  EXPECT_EQ(port->writeDataInSync({}, 1.0), 0);
  EXPECT_NE(emptyOut.finish().find("end, total bytes written = 0"), std::string::npos);

  auto zero = settings(kAddress);
  // With a maximum length of 0 no chunk can carry a byte, so the write makes no progress and must
  // be ended by its time-out instead of looping forever.
  zero.setMaxWriteLength(0);
  port->setDevCommInfo(zero);
  CapturedOutput zeroOut;
  EXPECT_EQ(port->writeDataInSync({1, 2, 3}, 3.0), 0);
  EXPECT_NE(zeroOut.finish().find("writeout timeout, break loop"), std::string::npos);
  // The writing bit has to be cleared on the time-out path too, or the port would look busy from
  // then on.
  EXPECT_EQ(port->getDeviceState() & DEV_STS_WRITING, 0);
}

TEST_F(BluetoothPortTest, ReceivedBytesReachDelegateAndNotification) {
  host_->addPaired(printerDevice(kAddress));
  auto port = makePort();
  ASSERT_TRUE(port->openPortInSync(settings(kAddress), 2.0));
  KeyedRecorder input(dataInputNotification);
  host_->writePeer(kAddress, {0x10, 0x20});
  host_->writePeer(kAddress, {0x30});
  // Waits for the number of bytes and not of events, since a stream socket may deliver the two
  // writes together or apart.
  ASSERT_TRUE(waitFor([&] { return delegate_->input().size() == 3; }));
  EXPECT_EQ(delegate_->input(), (std::vector<uint8_t>{0x10, 0x20, 0x30}));
  // A separate wait, because the notification may come later than the call to the delegate.
  ASSERT_TRUE(waitFor([&] { return !input.seen().empty(); }));
  // The comparison stops after the "=", so only the port's key is checked and not how the bytes
  // are written out.
  EXPECT_EQ(input.seen().front().substr(0, port->notificationKey().size() + 1), port->notificationKey() + "=");
}

TEST_F(BluetoothPortTest, LossWithoutReconnectLeavesThePortOffline) {
  host_->addPaired(printerDevice(kAddress));
  auto port = makePort();
  ASSERT_TRUE(port->openPortInSync(settings(kAddress), 2.0));
  KeyedRecorder lost(disconnectedNotification);
  host_->dropPeer(kAddress);
  ASSERT_TRUE(waitFor([&] { return !lost.seen().empty(); }));
  EXPECT_EQ(lost.seen(), std::vector<std::string>{port->notificationKey() + "=disconnected"});
  // Compared as a whole and not by one bit: the loss must clear the open and connected bits as
  // well as set the offline one.
  EXPECT_EQ(port->getDeviceState(), DEV_STS_OFFLINE);
  EXPECT_EQ(port->writeDataInSync({1}, 1.0), 0);
  // The single entry is the first open; without the reconnect setting the loss starts no new
  // attempt.
  EXPECT_EQ(host_->connectionTimes(kAddress).size(), 1u);
}

// A port the application opens again as soon as it sees it closed by a loss,
// before the loss is told: the loss still names the connection that ended
// (by its number the controllers forget what was owed on it), not the new one.
class ReopenedAtItsLoss : public DevBluetoothPort {
 public:
  void close(double timeout, bool isCalledByOutside) override {
    DevBluetoothPort::close(timeout, isCalledByOutside);
    // The order of the two tests matters: a close by the application leaves the flag armed. The
    // exchange lets only one close reopen the port, so closes made during or after that reopen do
    // not start another.
    if (isCalledByOutside || !reopen.exchange(false)) return;
    // Joined before returning, so the new connection is already counted when the port goes on to
    // tell the loss. The join also keeps the reference to this object valid for the thread's whole
    // life.
    std::thread([&] { reopened = openPortInSync(settings(kAddress), 2.0); }).join();
  }
  std::atomic<bool> reopen{false};
  std::atomic<bool> reopened{false};
};

TEST_F(BluetoothPortTest, ALossNamesItsConnectionThoughAReopenCountedTheNext) {
  // The reopen's pause for a booting printer passes at once.
  platform::ScopedClock clock(std::make_shared<platform::ManualClock>());
  host_->addPaired(printerDevice(kAddress));
  // Built directly because makePort creates only the plain class. It has no delegate, and it is
  // added to ports_ so that TearDown closes it.
  auto port = std::make_shared<ReopenedAtItsLoss>();
  ports_.push_back(port);
  ASSERT_TRUE(port->openPortInSync(settings(kAddress), 2.0));
  const uint64_t lostOne = port->connection();
  std::mutex m;
  std::vector<uint64_t> named;
  // Declared after the mutex and the vector its callback uses, so it is destroyed before them.
  const platform::ObserverRegistration losses(
      platform::NotificationCenter::defaultCenter(),
      platform::NotificationCenter::defaultCenter().addObserver(
          disconnectedNotification, [&, key = port->notificationKey()](const platform::Notification& n) {
            const auto connection = endedConnection(n);
            std::lock_guard lock(m);
            // Other ports post under the same notification name; the key in the user info picks
            // out this one.
            if (n.userInfo.count(key) > 0 && connection) named.push_back(*connection);
          }));
  // Armed only after the first open, so that no close made during that open can use it up.
  port->reopen = true;
  host_->dropPeer(kAddress);
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard lock(m);
    return !named.empty();
  }));
  EXPECT_TRUE(port->reopened);
  // The port has moved on to the next number by the time the loss is checked, so a loss that read
  // the port's current number would name lostOne + 1 and fail the comparison below.
  EXPECT_EQ(port->connection(), lostOne + 1);
  EXPECT_TRUE(port->isOpen());
  std::lock_guard lock(m);
  EXPECT_EQ(named, std::vector<uint64_t>{lostOne});
}

TEST_F(BluetoothPortTest, LossStartsReconnectCyclesOfFiveSeconds) {
  platform::ScopedClock clock(std::make_shared<platform::ManualClock>());
  host_->addPaired(printerDevice(kAddress));
  auto port = makePort();
  ASSERT_TRUE(port->openPortInSync(settings(kAddress, true), 2.0));
  // Every attempt now fails, which keeps the loop running long enough for its spacing to be
  // measured.
  host_->setChannelOpens(kAddress, false);
  const auto lostAt = platform::steadyNow();
  host_->dropPeer(kAddress);
  // Four entries are the first open and three attempts of the loop.
  ASSERT_TRUE(waitFor([&] { return host_->connectionTimes(kAddress).size() >= 4; }));
  // The shared serial queue stays free while the loop runs.
  std::atomic<bool> ran{false};
  DevCommunicator::runWithSerialDispatchQueue([&] { ran = true; });
  EXPECT_TRUE(waitFor([&] { return ran.load(); }));

  auto times = host_->connectionTimes(kAddress);
  // times[0] is the original open, so the first attempt is times[1] and is measured from the loss.
  // The loop below compares each later attempt with the one before it.
  EXPECT_GE(times[1] - lostAt, 5s);
  for (size_t i = 2; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 5s) << i;
  EXPECT_TRUE(port->getDeviceState() & DEV_STS_OFFLINE);

  delegate_->clear();
  KeyedRecorder opened(openCompletedNotification);
  host_->setChannelOpens(kAddress, true);
  ASSERT_TRUE(waitFor([&] { return port->getDeviceState() == (DEV_STS_OPEN | DEV_STS_CONNECTED); }));
  // The state can change before the delegate has been told, so the event needs a wait of its own.
  ASSERT_TRUE(waitFor([&] {
    const auto events = delegate_->events();
    return !events.empty() && events.back() == "open:Y";
  })) << delegate_->joined();
  // An attempt that began before the channel opened again may still fail
  // first; the reconnect itself is told once.
  auto events = delegate_->events();
  events.pop_back();
  for (const auto& e : events) EXPECT_EQ(e, "open:N");
  auto seen = opened.seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), port->notificationKey() + "=YES");
  seen.pop_back();
  for (const auto& s : seen) EXPECT_EQ(s, port->notificationKey() + "=NO");
  EXPECT_EQ(port->writeDataInSync({0xAA}, 1.0), 1);
}

// Both losses come close together, and each port has to get its own reconnect loop: a loop that
// held up the other would leave one port offline.
TEST_F(BluetoothPortTest, TwoPortsLostTogetherBothReconnect) {
  platform::ScopedClock clock(std::make_shared<platform::ManualClock>());
  const std::string second = "58:2B:61:00:11:22";
  host_->addPaired(printerDevice(kAddress));
  host_->addPaired(printerDevice(second));
  auto a = makePort();
  auto b = makePort();
  ASSERT_TRUE(a->openPortInSync(settings(kAddress, true), 2.0));
  ASSERT_TRUE(b->openPortInSync(settings(second, true), 2.0));
  host_->dropPeer(kAddress);
  host_->dropPeer(second);
  EXPECT_TRUE(waitFor([&] { return a->getDeviceState() == (DEV_STS_OPEN | DEV_STS_CONNECTED); }));
  EXPECT_TRUE(waitFor([&] { return b->getDeviceState() == (DEV_STS_OPEN | DEV_STS_CONNECTED); }));
}

// Half a hub frame read before the link was lost is not joined to the bytes
// of the next channel: the new connection is parsed from its first byte.
TEST_F(BluetoothPortTest, AReconnectedChannelIsParsedFromItsFirstByte) {
  platform::ScopedClock clock(std::make_shared<platform::ManualClock>());
  host_->addPaired(printerDevice(kAddress));
  auto port = makePort();
  ASSERT_TRUE(port->openPortInSync(settings(kAddress, true), 2.0));
  port->setDataParser(DEV_PARSER_YHIVE);
  // After the marker 4B564C come one byte of type, two of length and the data. The first frame is
  // complete: type 0x28 is 40, with 2 bytes 4142. The second announces 0x0010, that is 16 bytes,
  // but only 2 follow, so the parser is left waiting for 14 more.
  host_->writePeer(kAddress, test::hex("4B564C 28 0002 4142  4B564C 28 0010 5345"));
  ASSERT_TRUE(waitFor([&] { return delegate_->parsed() == "N40:4142"; })) << delegate_->parsed();
  host_->dropPeer(kAddress);
  // Back once the reconnection is told (its channel is in place by then).
  ASSERT_TRUE(waitFor([&] {
    const auto events = delegate_->events();
    // The delegate has not been cleared, so the first open counts as one and the reconnection as
    // the second.
    return std::count(events.begin(), events.end(), "open:Y") == 2;
  })) << delegate_->joined();
  // These two frames are 7 and 8 bytes long. A parser still waiting for 14 bytes would swallow all
  // but the last byte as data of the old frame, and neither frame would be reported.
  host_->writePeer(kAddress, test::hex("4B564C FF 0001 28  4B564C 28 0002 4344"));
  // The result is not checked here, since the comparison below fails with the text that did
  // arrive.
  waitFor([&] { return delegate_->parsed() == "N40:4142 N255:28 N40:4344"; });
  EXPECT_EQ(delegate_->parsed(), "N40:4142 N255:28 N40:4344");
}

TEST_F(BluetoothPortTest, CloseEndsTheReconnectLoop) {
  platform::ScopedClock clock(std::make_shared<platform::ManualClock>());
  host_->addPaired(printerDevice(kAddress));
  auto port = makePort();
  ASSERT_TRUE(port->openPortInSync(settings(kAddress, true), 2.0));
  host_->setChannelOpens(kAddress, false);
  host_->dropPeer(kAddress);
  // A second entry shows that the loop has made at least one attempt, so the close meets it while
  // it is running.
  ASSERT_TRUE(waitFor([&] { return host_->connectionTimes(kAddress).size() >= 2; }));
  port->close();
  EXPECT_EQ(port->getDeviceState() & DEV_STS_OFFLINE, 0);
  // Lets an attempt that was already under way at the close finish before the count is taken.
  // These sleeps are in real time, during which a loop still running on the manual clock would add
  // further attempts.
  std::this_thread::sleep_for(100ms);
  const size_t attempts = host_->connectionTimes(kAddress).size();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(host_->connectionTimes(kAddress).size(), attempts);
}

TEST_F(BluetoothPortTest, CloseOfAPortNeverOpened) {
  auto port = makePort();
  CapturedOutput out;
  port->close();
  // Closing a port that was never opened is harmless: it is logged and the state stays closed.
  EXPECT_NE(out.finish().find("device is not opened"), std::string::npos);
  EXPECT_EQ(port->getDeviceState(), DEV_STS_CLOSE);
}

TEST_F(BluetoothPortTest, FactoryCreatesTheBluetoothPort) {
  auto port = DevCommFactory::createCommunicator(DEV_TYPE_BT_CLASSIC);
  // The factory returns the general communicator type, so the cast checks which class was really
  // created.
  EXPECT_NE(std::dynamic_pointer_cast<DevBluetoothPort>(port), nullptr);
}

}  // namespace
