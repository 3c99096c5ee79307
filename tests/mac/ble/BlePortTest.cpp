// The BLE port over the fake host: finding the device by its advertisement,
// the module queries and replies, chunk sizes and pacing, the clean-up, the
// loss of the link and the reconnect loop, and bounded closes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "Clock.h"
#include "DevBlePort.h"
#include "DevCommFactory.h"
#include "FakeBleHost.h"
#include "HostsInForce.h"
#include "KVLLogger.h"
#include "NotificationCenter.h"
#include "PortTestSupport.h"

using namespace tarn;
using namespace std::chrono_literals;
using tarn::test::CapturedOutput;
using tarn::test::FakeBleDeviceSpec;
using tarn::test::FakeBleHost;
using tarn::test::hex;
using tarn::test::InputRecorder;
using tarn::test::waitFor;

namespace {

constexpr const char* kId = "peripheral-1";

// The data is hex and begins with the six address bytes that a port compares with its settings.
// The default matches the address openPort uses.
FakeBleDeviceSpec device(const std::string& data = "123456789ABC", const std::string& id = kId) {
  FakeBleDeviceSpec s;
  s.identifier = id;
  s.manufacturerData = hex(data);
  return s;
}

DevCommInfo settings(const std::string& address, bool reconnect = false) {
  DevCommInfo info;
  info.setCommType(DEV_TYPE_BT_BLE);
  info.setBtMacAddress(address);
  info.setReconnect(reconnect);
  return info;
}

// The manual clock, giving the fake's callback thread a little real time in
// every sleep (a twentieth, at most 5 ms), as a radio's latency would. A
// sleep of the test's own thread (an open's wait) first lets the fake deliver
// everything it has queued, so a busy machine cannot make a wait run out
// before the device's answers.
class PacedClock : public platform::ManualClock {
 public:
  explicit PacedClock(std::shared_ptr<FakeBleHost> host) : host_(std::move(host)) {}
  void sleepFor(std::chrono::nanoseconds duration) override {
    if (std::this_thread::get_id() == owner_) host_->drain();
    // A pause of 10 ms costs 0.5 ms of real time, and from 100 ms up the cap of 5 ms applies.
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(duration / 20, 5ms));
    ManualClock::sleepFor(duration);
  }

 private:
  const std::shared_ptr<FakeBleHost> host_;
  // Taken when the clock is built. The fixture builds it as a member, so the owner is the thread
  // that runs the test body.
  const std::thread::id owner_ = std::this_thread::get_id();
};

class BlePortTest : public ::testing::Test {
 protected:
  void SetUp() override { KVLLogger::shared().setLogLevel(64); }
  void TearDown() override {
    // Closes as the caller, which also ends a reconnect loop, while the fake host and clock are
    // still installed. The drain then lets queued callbacks finish before the members they use are
    // destroyed.
    for (auto& port : ports_) port->close(0.0, true);
    host_->drain();
    KVLLogger::shared().setLogLevel(1);
  }

  std::shared_ptr<DevBlePort> makePort() {
    auto port = std::make_shared<DevBlePort>();
    port->setDevDelegate(delegate_);
    // Kept so that TearDown closes the port even when a failed ASSERT leaves the test early.
    ports_.push_back(port);
    return port;
  }
  std::shared_ptr<DevBlePort> openPort(const FakeBleDeviceSpec& spec, bool reconnect = false) {
    host_->addDevice(spec);
    auto port = makePort();
    // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
    // value. The spec must advertise the default address bytes or the open fails.
    EXPECT_TRUE(port->openPortInSync(settings("12:34:56:78:9A:BC", reconnect), 2.0));
    return port;
  }
  // The values written after the open's queries.
  std::vector<std::vector<uint8_t>> dataWrites(const std::string& id = kId) {
    auto all = host_->writes(id);
    // The open sends its queries as one write, so the first entry is dropped. Call this only after
    // an open has written: erasing from an empty list is undefined.
    all.erase(all.begin());
    return all;
  }

  // The order of these members matters. The clock takes host_ when it is built, and destruction
  // runs in reverse, so the ports go first and the host last.
  std::shared_ptr<FakeBleHost> host_ = std::make_shared<FakeBleHost>();
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<PacedClock>(host_);
  platform::ScopedClock scopedClock_{clock_};
  platform::ScopedBleHost scoped_{host_};
  std::shared_ptr<InputRecorder> delegate_ = std::make_shared<InputRecorder>();
  std::vector<std::shared_ptr<DevBlePort>> ports_;
};

TEST_F(BlePortTest, AddressMatchesTheStartOfTheManufacturerData) {
  host_->addDevice(device());
  struct Case {
    const char* address;
    bool opens;
  };
  // Colons and surrounding blanks do not count, but letter case does: the lower-case address finds
  // nothing and its open runs into the time-out.
  for (const auto& c : {Case{"12:34:56:78:9A:BC", true}, Case{"123456789ABC", true}, Case{" 12:34:56:78:9A:BC\n", true},
                        Case{"12:34:56:78:9a:bc", false}, Case{"", false}}) {
    SCOPED_TRACE(c.address);
    auto port = makePort();
    delegate_->clear();
    CapturedOutput out;
    EXPECT_EQ(port->openPortInSync(settings(c.address), 2.0), c.opens);
    const std::string log = out.finish();
    if (c.opens) {
      EXPECT_EQ(port->getDeviceState(), DEV_STS_OPEN);
      EXPECT_EQ(delegate_->joined(), "open:Y");
      // The expected key is built from the address the port holds after the open, so it does not
      // depend on how the address was written in the case.
      EXPECT_EQ(port->notificationKey(),
                DevCommFactory::getCommPortKey(settings(port->getDevCommInfo()->btMacAddress())));
    } else {
      EXPECT_NE(log.find("_writeCharacteristic, timeout"), std::string::npos);
      EXPECT_EQ(delegate_->joined(), "open:N");
      EXPECT_EQ(port->getDeviceState(), DEV_STS_CLOSE);
    }
    if (*c.address == 0) {
      EXPECT_EQ(port->notificationKey(), "KVLBleDevice");
    }
    // The next case opens the same device, so this port has to let go of it and its callbacks have
    // to be through first.
    port->close(0.0, true);
    host_->drain();
  }
}

TEST_F(BlePortTest, QueriesFollowTheModuleVersion) {
  struct Case {
    const char* name;
    const char* data;
    bool split;
    const char* version;
    size_t queryLength;
    int64_t maxWrite;
  };
  // The bytes after the six address bytes decide: 35 2E 31 is ASCII "5.1". One query is 5 bytes
  // long, and 10 means both went out in a single write. A write length of 20 holds where no larger
  // one was obtained; bytes that name no version leave the port at 4.1.
  const Case cases[] = {
      {"6 bytes: 4.1, timing only", "123456789ABC", false, "4.1", 5, 20},
      {"KVL: 4.1", "123456789ABC4B564C", false, "4.1", 5, 20},
      {"5.1: both queries", "123456789ABC352E31", false, "5.1", 10, 244},
      {"5.0: both queries, split replies", "123456789ABC0000", true, "", 5, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto host = std::make_shared<FakeBleHost>();
    // Replaces the fixture's host for one round, so the writes counted below belong to this case
    // alone.
    platform::ScopedBleHost scoped(host);
    auto spec = device(c.data);
    spec.splitReplies = c.split;
    host->addDevice(spec);
    auto port = makePort();
    ASSERT_TRUE(port->openPortInSync(settings("12:34:56:78:9A:BC"), 2.0));
    EXPECT_EQ(port->btModuleVersion(), std::string(c.version).empty() ? "4.1" : c.version);
    EXPECT_EQ(host->writes(kId).front().size(), c.queryLength);
    EXPECT_EQ(port->btMaxWriteLength(), c.maxWrite);
    EXPECT_EQ(port->writeTimeInterval(), 10.0);
    // Closed and drained inside the round, before the scope ends and puts the former host back.
    port->close(0.0, true);
    host->drain();
  }
  // 58 2B 61 with split replies: both queries, 244 and 10 ms from two halves each.
  auto host = std::make_shared<FakeBleHost>();
  platform::ScopedBleHost scoped(host);
  auto spec = device("582B61001122AABB");
  spec.splitReplies = true;
  host->addDevice(spec);
  auto port = makePort();
  ASSERT_TRUE(port->openPortInSync(settings("58:2B:61:00:11:22"), 2.0));
  EXPECT_EQ(port->btModuleVersion(), "5.0");
  EXPECT_EQ(host->writes(kId).front(), hex("1F1F674352 1F1F674D52"));
  EXPECT_EQ(port->btMaxWriteLength(), 244);
  EXPECT_EQ(port->writeTimeInterval(), 10.0);
  port->close(0.0, true);
  host->drain();
}

// An open needs a writable characteristic and an answer, which is either the timing reply or the
// completion of a write with response. The completion sets 30 ms even when the device replied 10
// or 0. A reply of 0 is a real interval, so having no reply is a separate state and not the value
// 0.
TEST_F(BlePortTest, WriteCharacteristicAndTimingRules) {
  struct Case {
    const char* name;
    uint8_t props5501;
    uint8_t props5503;
    std::optional<uint8_t> timing;
    bool opens;
    double interval;
  };
  const uint8_t wwr = platform::kBlePropertyWriteWithoutResponse;
  const uint8_t wr = platform::kBlePropertyWrite;
  const Case cases[] = {
      {"write completion comes first: 30 ms", wr, 0, 10, true, 30.0},
      {"a candidate with Write wins", wwr, wr, 10, true, 30.0},
      {"timing reply of 0 is an answer", wwr, 0, 0, true, 0.0},
      {"timing reply of 0 with Write: completion sets 30", wr, 0, 0, true, 30.0},
      {"no reply, no completion", wwr, 0, std::nullopt, false, 0.0},
      {"no write candidate", 0, 0, 10, false, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto host = std::make_shared<FakeBleHost>();
    platform::ScopedBleHost scoped(host);
    auto spec = device();
    spec.write5501 = c.props5501;
    spec.write5503 = c.props5503;
    spec.timingReply = c.timing;
    host->addDevice(spec);
    auto port = makePort();
    EXPECT_EQ(port->openPortInSync(settings("12:34:56:78:9A:BC"), 1.0), c.opens);
    // In the rows that fail to open the interval is a filler and is not compared.
    if (c.opens) {
      EXPECT_EQ(port->writeTimeInterval(), c.interval);
    }
    port->close(0.0, true);
    host->drain();
  }
}

TEST_F(BlePortTest, NotificationsThatFailToSwitchOnFailTheOpen) {
  auto spec = device();
  spec.notifyFails = true;
  host_->addDevice(spec);
  auto port = makePort();
  CapturedOutput out;
  EXPECT_FALSE(port->openPortInSync(settings("12:34:56:78:9A:BC"), 1.0));
  EXPECT_NE(out.finish().find("Receive fail Peripheral status update."), std::string::npos);
  EXPECT_EQ(delegate_->joined(), "open:N");
}

TEST_F(BlePortTest, ChunkSizes) {
  auto v4 = openPort(device("123456789ABC"));
  EXPECT_EQ(v4->writeDataInSync(std::vector<uint8_t>(100, 7), 1.0), 100);
  // 100 bytes at 20 per write give five equal chunks.
  EXPECT_EQ(dataWrites(), std::vector<std::vector<uint8_t>>(5, std::vector<uint8_t>(20, 7)));

  auto spec = device("582B61001122AABB", "v5");
  host_->addDevice(spec);
  auto v5 = makePort();
  // All three devices share one host, so the address alone decides which one is opened, and the
  // identifier keeps their writes apart.
  ASSERT_TRUE(v5->openPortInSync(settings("58:2B:61:00:11:22"), 2.0));
  EXPECT_EQ(v5->writeDataInSync(std::vector<uint8_t>(100, 9), 1.0), 100);
  // Below the module's answer of 244, so the 100 bytes go out in one piece.
  EXPECT_EQ(dataWrites("v5"), std::vector<std::vector<uint8_t>>{std::vector<uint8_t>(100, 9)});

  // The peripheral's largest write caps the module's answer.
  auto capped = device("582B61AABBCCDDEE", "capped");
  capped.maxWriteWithoutResponse = 100;
  host_->addDevice(capped);
  auto small = makePort();
  ASSERT_TRUE(small->openPortInSync(settings("58:2B:61:AA:BB:CC"), 2.0));
  EXPECT_EQ(small->btMaxWriteLength(), 100);
}

TEST_F(BlePortTest, PacingBetweenChunks) {
  struct Case {
    uint8_t reply;
    double pause;
  };
  // A reply of 45 ms is cut to 30 ms; 10 and 0 are used as they are.
  for (const auto& c : {Case{10, 0.01}, Case{45, 0.03}, Case{0, 0.0}}) {
    SCOPED_TRACE(static_cast<int>(c.reply));
    auto host = std::make_shared<FakeBleHost>();
    platform::ScopedBleHost scoped(host);
    auto spec = device();
    spec.timingReply = c.reply;
    host->addDevice(spec);
    auto port = makePort();
    ASSERT_TRUE(port->openPortInSync(settings("12:34:56:78:9A:BC"), 2.0));
    // Read after the open, so the waits of the open do not count towards the pauses.
    const auto before = clock_->slept();
    EXPECT_EQ(port->writeDataInSync(std::vector<uint8_t>(60, 1), 1.0), 60);
    // 60 bytes make three chunks, and the pause follows the last chunk too: three times 10 ms is
    // 0.03 s, not 0.02 s.
    EXPECT_NEAR(std::chrono::duration<double>(clock_->slept() - before).count(), 3 * c.pause, 1e-6);
    port->close(0.0, true);
    host->drain();
  }
}

TEST_F(BlePortTest, LongWritesArriveWholeAndInOrder) {
  // Writes with response, each taking 10 ms: 250 chunks outlast the
  // time-out many times over, which bounds each chunk, not the whole write.
  auto spec = device();
  spec.write5501 = platform::kBlePropertyWrite;
  spec.writeSeconds = 0.01;
  auto port = openPort(spec);
  std::vector<uint8_t> data(5000);
  // Stepping by 13 gives neighbouring chunks different contents, so a lost, doubled or swapped
  // chunk shows up in the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 1);
  EXPECT_EQ(port->writeDataInSync(data, 1.0), 5000);
  std::vector<uint8_t> received;
  for (const auto& w : dataWrites()) {
    EXPECT_EQ(w.size(), 20u);
    received.insert(received.end(), w.begin(), w.end());
  }
  EXPECT_EQ(received, data);
}

// Secrets reach neither the text log nor the raw dump.
TEST_F(BlePortTest, SensitiveWriteKeepsItsBytesOutOfTheLogs) {
  auto port = openPort(device());
  const std::string secret = "tag-pass";
  const auto logs = test::logsOf([&] {
    EXPECT_EQ(port->writeSensitiveDataInSync(std::vector<uint8_t>(secret.begin(), secret.end()), 1.0),
              static_cast<int64_t>(secret.size()));
  });
  std::vector<uint8_t> received;
  for (const auto& w : dataWrites()) received.insert(received.end(), w.begin(), w.end());
  // The bytes must have reached the device; otherwise their absence from the logs would prove
  // nothing.
  EXPECT_EQ(received, std::vector<uint8_t>(secret.begin(), secret.end()));
  EXPECT_NE(logs.text.find("length = 8"), std::string::npos);
  test::expectNotLogged(logs, secret);
}

// The BLE port's own words for a write it refuses; it has no main-thread line.
TEST_F(BlePortTest, WriteOnAPortNotOpen) {
  auto port = makePort();
  CapturedOutput out;
  // The refusal is reported as 0 bytes written, without an exception or a wait.
  EXPECT_EQ(port->writeDataInSync({1, 2, 3}, 1.0), 0);
  const std::string log = out.finish();
  EXPECT_NE(log.find("DevBlePort::writeOut: no device open\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("isMainThread"), std::string::npos) << log;
}

TEST_F(BlePortTest, ReceivedBytesAndTheCleanUp) {
  auto port = openPort(device());
  host_->notify(kId, {0x41, 0x42});
  host_->notify(kId, {0x43});
  // Notifications arrive on the fake's thread, so the test waits for all three bytes. The two
  // deliveries are joined in the order they were sent.
  ASSERT_TRUE(waitFor([&] { return delegate_->input().size() == 3; }));
  EXPECT_EQ(delegate_->input(), (std::vector<uint8_t>{0x41, 0x42, 0x43}));
  EXPECT_TRUE(host_->notifying(kId));
  port->close();
  // The clean-up goes through the host's queue; its effects can be checked once that is empty. It
  // leaves a last write of 1F 1F 6B 03, notifications off and the link cancelled once.
  host_->drain();
  EXPECT_FALSE(port->isOpen());
  EXPECT_EQ(host_->writes(kId).back(), hex("1F1F6B03"));
  EXPECT_FALSE(host_->notifying(kId));
  EXPECT_EQ(host_->cancels(kId), 1);
}

TEST_F(BlePortTest, LostLinkMakesThePortOfflineAndReconnects) {
  auto port = openPort(device(), true);
  std::atomic<int> lost{0};
  // Declared after the counter, so it is destroyed before the counter its callback increments.
  platform::ObserverRegistration observer(
      platform::NotificationCenter::defaultCenter(),
      platform::NotificationCenter::defaultCenter().addObserver(disconnectedNotification,
                                                                [&](const platform::Notification&) { ++lost; }));
  delegate_->clear();
  // Advertising stops before the link drops. Otherwise the reconnect loop could find the device at
  // once, and the offline state might be over before the test looks.
  host_->setAdvertising(kId, false);
  host_->dropLink(kId);
  ASSERT_TRUE(waitFor([&] { return (port->getDeviceState() & DEV_STS_OFFLINE) != 0; }));
  EXPECT_FALSE(port->isOpen());
  EXPECT_TRUE(waitFor([&] { return lost.load() == 1; }));
  EXPECT_EQ(port->writeDataInSync({1}, 1.0), 0);
  host_->setAdvertising(kId, true);
  ASSERT_TRUE(waitFor([&] { return port->getDeviceState() == DEV_STS_OPEN; }));
  // At least 2, as the loop may need more than one attempt.
  EXPECT_GE(host_->connects(kId), 2);
  EXPECT_EQ(port->writeDataInSync({1, 2}, 1.0), 2);
}

// A write held inside its first chunk while the link is lost and opened
// again: the rest is not sent on the new link, and the write tells the
// connection its first byte went out on.
TEST_F(BlePortTest, AWriteDoesNotGoOnOnTheNextConnection) {
  std::mutex m;
  std::condition_variable moved;
  bool held = false;
  bool released = false;
  auto spec = device();
  spec.beforeWrite = [&](const std::vector<uint8_t>& value) {
    // Lets the queries and other writes through; only a full chunk of A5 is held. Returning before
    // the mutex is touched also matters at the end: TearDown's close still writes to the device
    // when these locals are gone.
    if (value != std::vector<uint8_t>(20, 0xA5)) return;
    std::unique_lock lock(m);
    // Only the first chunk waits. Further ones would pass and be seen in the byte count below.
    if (held) return;
    held = true;
    moved.notify_all();
    moved.wait(lock, [&] { return released; });
  };
  auto port = openPort(spec);
  const uint64_t first = port->connection();
  std::atomic<int64_t> written{-1};
  std::atomic<uint64_t> wroteOn{0};
  std::thread writer([&] {
    // Set up on the writing thread before the write, so it can report the connection on which that
    // write began.
    DevCommunicator::WriteMark mark;
    written = port->writeDataInSync(std::vector<uint8_t>(60, 0xA5), 1.0);
    wroteOn = mark.at().connection;
  });
  {
    std::unique_lock lock(m);
    // The link may be dropped only once the chunk is inside the fake; dropped earlier, the write
    // could be refused with nothing sent.
    moved.wait(lock, [&] { return held; });
  }
  host_->dropLink(kId);
  ASSERT_TRUE(waitFor([&] { return (port->getDeviceState() & DEV_STS_OFFLINE) != 0; }));
  ASSERT_TRUE(port->openPortInSync(settings("12:34:56:78:9A:BC"), 2.0));
  // The number rises by one with each successful open, which is how a write can tell that its link
  // has been replaced.
  ASSERT_EQ(port->connection(), first + 1);
  {
    std::lock_guard lock(m);
    released = true;
  }
  moved.notify_all();
  writer.join();
  // Of the 60 bytes, the 20 of the held chunk count as written and the other 40 are given up.
  EXPECT_EQ(written.load(), 20);
  EXPECT_EQ(wroteOn.load(), first);
  // The first chunk was on its way on the old link; nothing else went out.
  size_t data = 0;
  // The queries contain no A5, so the writes of both connections can be counted together.
  for (const auto& w : host_->writes(kId)) data += std::count(w.begin(), w.end(), 0xA5);
  EXPECT_EQ(data, 20u);
  EXPECT_EQ(port->writeDataInSync({1, 2}, 1.0), 2);
}

// Half a hub frame received before the link was lost is not joined to the
// bytes of the next link: the new connection is parsed from its first byte.
// (Opened again by the caller: the process's one reconnect loop may still
// belong to a port of an earlier test.)
TEST_F(BlePortTest, ALinkOpenedAgainIsParsedFromItsFirstByte) {
  auto port = openPort(device());
  port->setDataParser(DEV_PARSER_YHIVE);
  // One whole frame, then the start of another: type 28 (40 in the parsed text) with length 0010
  // announces 16 bytes, but two follow.
  host_->notify(kId, hex("4B564C 28 0002 4142  4B564C 28 0010 5345"));
  ASSERT_TRUE(waitFor([&] { return delegate_->parsed() == "N40:4142"; })) << delegate_->parsed();
  host_->dropLink(kId);
  ASSERT_TRUE(waitFor([&] { return (port->getDeviceState() & DEV_STS_OFFLINE) != 0; }));
  ASSERT_TRUE(port->openPortInSync(settings("12:34:56:78:9A:BC"), 2.0));
  // Joined to the half frame, the first 14 of these bytes would be swallowed as its content and
  // neither new frame would be parsed.
  host_->notify(kId, hex("4B564C FF 0001 28  4B564C 28 0002 4344"));
  // The result of the wait is not checked, because the comparison after it fails with the actual
  // text.
  waitFor([&] { return delegate_->parsed() == "N40:4142 N255:28 N40:4344"; });
  EXPECT_EQ(delegate_->parsed(), "N40:4142 N255:28 N40:4344");
}

TEST_F(BlePortTest, OneReconnectLoopForAllBlePorts) {
  host_->addDevice(device("123456789ABC", "a"));
  host_->addDevice(device("ABCDEF012345", "b"));
  auto a = makePort();
  auto b = makePort();
  ASSERT_TRUE(a->openPortInSync(settings("12:34:56:78:9A:BC", true), 2.0));
  ASSERT_TRUE(b->openPortInSync(settings("AB:CD:EF:01:23:45", true), 2.0));
  // Keeps the first port's loop searching, so that it is still running when the second link is
  // lost.
  host_->setAdvertising("a", false);
  CapturedOutput out;
  host_->dropLink("a");
  ASSERT_TRUE(waitFor([&] { return (a->getDeviceState() & DEV_STS_OFFLINE) != 0; }));
  host_->dropLink("b");
  ASSERT_TRUE(waitFor([&] { return (b->getDeviceState() & DEV_STS_OFFLINE) != 0; }));
  host_->drain();
  const std::string log = out.finish();
  EXPECT_NE(log.find("another thread is running end"), std::string::npos);
  // The second port stays offline while the first port's loop runs, and
  // gets its turn when that loop ends.
  EXPECT_EQ(host_->connects("b"), 1);
  a->close(0.0, true);  // ends the loop
  EXPECT_TRUE(waitFor([&] { return b->getDeviceState() == DEV_STS_OPEN; }));
  EXPECT_EQ(host_->connects("b"), 2);
}

TEST_F(BlePortTest, CloseDoesNotWaitForALongWrite) {
  auto spec = device();
  spec.writeSeconds = 0.002;
  auto port = openPort(spec);
  std::atomic<int64_t> written{-1};
  // 200000 bytes make 10000 chunks of 20, about 20 s at 2 ms each, so a close that waited for the
  // write would exceed the one second allowed below.
  std::thread writer([&] { written = port->writeDataInSync(std::vector<uint8_t>(200000, 5), 5.0); });
  // The close has to fall in the middle of the write; before it started, the count would be 0 and
  // the check below would fail.
  ASSERT_TRUE(waitFor([&] { return (port->getDeviceState() & DEV_STS_WRITING) != 0; }));
  // Real time, since the manual clock would not show a close that blocks.
  const auto start = std::chrono::steady_clock::now();
  port->close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  writer.join();
  // The interrupted write reports the part that went out: more than nothing, less than the whole.
  EXPECT_GT(written.load(), 0);
  EXPECT_LT(written.load(), 200000);
  EXPECT_FALSE(port->isOpen());
}

// Under the non-shared type an open port leaves the factory's table however
// it is closed: by its caller or as lost.
TEST_F(BlePortTest, NonSharedCloseOfAnOpenPortLeavesTheTable) {
  host_->addDevice(device());
  for (const bool byCaller : {true, false}) {
    SCOPED_TRACE(byCaller);
    const auto info = settings("12:34:56:78:9A:BC");
    auto port = std::dynamic_pointer_cast<DevBlePort>(
        DevCommFactory::requestCommunicator(info, delegate_, DEV_PORT_REQ_NON_SHARED));
    ASSERT_NE(port, nullptr);
    // This port comes from the factory and not from makePort, so it is added here for TearDown.
    ports_.push_back(port);
    ASSERT_TRUE(port->openPortInSync(info, 2.0));
    // Checks that the port was in the table while open; without this, its absence after the close
    // would show nothing.
    ASSERT_TRUE(DevCommFactory::checkCommPortExist(info));
    port->close(0.0, byCaller);
    EXPECT_FALSE(DevCommFactory::checkCommPortExist(info));
    host_->drain();
  }
  // Back to the shared type the other tests expect.
  DevCommFactory::requestCommunicator(settings("00:00:00:00:00:00"), nullptr, DEV_PORT_REQ_SHARED);
}

TEST_F(BlePortTest, FactoryCreatesTheBlePort) {
  auto port = DevCommFactory::createCommunicator(DEV_TYPE_BT_BLE);
  // The factory returns the base type, so the cast is what proves that a DevBlePort was made.
  EXPECT_NE(std::dynamic_pointer_cast<DevBlePort>(port), nullptr);
}

}  // namespace
