// The USB port over the fake host: matching, claiming, writing, reading,
// removal and return of the device, and bounded closes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

#include "Clock.h"
#include "DevCommFactory.h"
#include "DevUsbPort.h"
#include "FakeUsbHost.h"
#include "HostsInForce.h"
#include "KVLLogger.h"
#include "NotificationCenter.h"
#include "PortTestSupport.h"
#include "WithoutThreads.h"

using namespace tarn;
using namespace std::chrono_literals;
using tarn::test::CapturedOutput;
using tarn::test::FakeUsbDeviceSpec;
using tarn::test::FakeUsbEndpoint;
using tarn::test::FakeUsbHost;
using tarn::test::InputRecorder;
using tarn::test::KeyedRecorder;
using tarn::test::RecordingDelegate;
using tarn::test::waitFor;

namespace {

FakeUsbDeviceSpec device(uint16_t pid, const std::string& serial, const std::string& path) {
  FakeUsbDeviceSpec s;
  s.vendorId = 0x5B3E;
  s.productId = pid;
  s.serial = serial;
  s.product = "TP";
  s.path = path;
  s.location = path;
  return s;
}

DevCommInfo usbSettings(std::optional<int64_t> vid, std::optional<int64_t> pid, std::optional<std::string> serial,
                        std::optional<std::string> path) {
  DevCommInfo info;
  info.setCommType(DEV_TYPE_USB);
  info.setMaxWriteLength(4096);
  info.setUsbVID(vid);
  info.setUsbPID(pid);
  info.setUsbSerialNumber(std::move(serial));
  info.setUsbPath(std::move(path));
  return info;
}

class UsbPortTest : public ::testing::Test {
 protected:
  void SetUp() override { KVLLogger::shared().setLogLevel(64); }
  void TearDown() override {
    if (port_) port_->close(0.0);
    host_->drainEvents();
    KVLLogger::shared().setLogLevel(1);
  }

  std::shared_ptr<DevUsbPort> makePort() {
    port_ = std::make_shared<DevUsbPort>();
    port_->setDevDelegate(delegate_);
    return port_;
  }
  // Opens the port on the first device of `spec`'s ids.
  uint64_t plugAndOpen(FakeUsbDeviceSpec spec = device(1, "S1", "pA"), bool reconnect = false) {
    const uint64_t entry = host_->plug(spec);
    makePort();
    auto info = usbSettings(std::nullopt, std::nullopt, std::nullopt, spec.path);
    info.setReconnect(reconnect);
    EXPECT_TRUE(port_->openPortInSync(info, 2.0));
    return entry;
  }

  std::shared_ptr<FakeUsbHost> host_ = std::make_shared<FakeUsbHost>();
  platform::ScopedUsbHost scoped_{host_};
  std::shared_ptr<InputRecorder> delegate_ = std::make_shared<InputRecorder>();
  std::shared_ptr<DevUsbPort> port_;
};

TEST_F(UsbPortTest, MatchesByIdsAndSerialOrByPath) {
  struct Case {
    const char* name;
    DevCommInfo info;
    const char* opened;  // path, or "" for no device
    const char* logged;
  };
  const Case cases[] = {
      {"ids and serial", usbSettings(0x5B3E, 1, "S2", std::nullopt), "pB", ""},
      {"ids, empty serial: first", usbSettings(0x5B3E, 1, "", std::nullopt), "pA", ""},
      {"serial differs, path equal", usbSettings(0x5B3E, 1, "S9", "pA"), "", "Fail Open Interface(1)"},
      {"path alone", usbSettings(std::nullopt, std::nullopt, std::nullopt, "pC"), "pC", ""},
      {"other ids, path", usbSettings(0x5B3E, 7, std::nullopt, "pC"), "", "Fail Open Interface(1)"},
      {"vendor alone", usbSettings(0x5B3E, std::nullopt, std::nullopt, std::nullopt), "", "Fail Open Interface(1)"},
      {"vendor above 16 bits", usbSettings(0x15B3E, 1, std::nullopt, std::nullopt), "", "Fail Open Interface(1)"},
      {"nothing named", usbSettings(std::nullopt, std::nullopt, "", ""), "", "openCompletedEvent:FALSE"},
  };
  host_->plug(device(1, "S1", "pA"));
  host_->plug(device(1, "S2", "pB"));
  host_->plug(device(2, "", "pC"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto port = makePort();
    delegate_->clear();
    CapturedOutput out;
    const bool opened = port->openPortInSync(c.info, 1.0);
    const std::string log = out.finish();
    EXPECT_EQ(opened, *c.opened != 0);
    if (opened) {
      EXPECT_EQ(port->deviceInfo().path, c.opened);
      EXPECT_EQ(port->getDeviceState(), DEV_STS_OPEN | DEV_STS_CONNECTED);
      EXPECT_EQ(delegate_->joined(), "open:Y");
    } else {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
      EXPECT_EQ(delegate_->joined(), "open:N");
    }
    port->close(0.0);
    EXPECT_FALSE(port->isOpen());
  }
  // A failed search closes the port as a loss.
  auto port = makePort();
  port->openPortInSync(usbSettings(0x5B3E, 9, std::nullopt, std::nullopt), 1.0);
  EXPECT_EQ(port->getDeviceState(), DEV_STS_CLOSE | DEV_STS_OFFLINE);
}

TEST_F(UsbPortTest, ClaimsFirstInterfaceWithBothBulkPipes) {
  auto inOnly = test::bulkInterface();
  inOnly.endpoints.pop_back();
  auto interrupt = test::bulkInterface();
  interrupt.endpoints[1].transferType = 3;
  auto denied = test::bulkInterface();
  denied.openResult = platform::kUsbErrorAccess;
  auto stuck = test::bulkInterface();
  stuck.clearResult = platform::kUsbErrorPipe;
  struct Case {
    const char* name;
    std::vector<test::FakeUsbInterfaceSpec> interfaces;
    bool opens;
    const char* logged;
  };
  const Case cases[] = {
      {"no bulk-out", {inOnly}, false, "Fail Open Interface(1)"},
      {"interrupt out", {interrupt}, false, "Fail Open Interface(1)"},
      {"second interface", {inOnly, test::bulkInterface()}, true, ""},
      {"access denied", {denied}, false, "/dev/bus/usb/001/1: permission denied, read and write access"},
      {"stall not cleared", {stuck}, false, "fail clear read pipe -9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto spec = device(1, "", std::string("p-") + c.name);
    spec.interfaces = c.interfaces;
    const uint64_t entry = host_->plug(spec);
    auto port = makePort();
    CapturedOutput out;
    EXPECT_EQ(port->openPortInSync(usbSettings(std::nullopt, std::nullopt, std::nullopt, spec.path), 1.0), c.opens);
    const std::string log = out.finish();
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    // Only the claimed interface stays open.
    EXPECT_EQ(host_->openInterfaces(entry), c.opens ? 1 : 0);
    port->close(0.0);
    EXPECT_EQ(host_->openInterfaces(entry), 0);
    host_->unplug(entry);
  }
}

TEST_F(UsbPortTest, OpenReportsKeyAndReadsInput) {
  KeyedRecorder opened(openCompletedNotification);
  KeyedRecorder input(dataInputNotification);
  const uint64_t entry = plugAndOpen();
  EXPECT_EQ(port_->notificationKey(), "pA");
  EXPECT_EQ(opened.seen(), std::vector<std::string>{"pA=YES"});
  EXPECT_EQ(DevCommFactory::getCommPortKey(*port_->getDevCommInfo()), "pA");

  host_->pushRead(entry, {0x01, 0x02});
  host_->stallNextRead(entry);  // cleared, and reading goes on
  host_->pushRead(entry, {0x03});
  ASSERT_TRUE(waitFor([&] { return delegate_->input().size() == 3; }));
  EXPECT_EQ(test::hexText(delegate_->input()), "010203");
  ASSERT_TRUE(waitFor([&] { return input.seen().size() == 2; }));
  EXPECT_EQ(input.seen()[0], "pA=0102");
  EXPECT_GE(host_->stallClears(entry), 3);  // two at the claim, one for the stall
}

// Secrets reach neither the text log nor the raw dump.
TEST_F(UsbPortTest, SensitiveWriteKeepsItsBytesOutOfTheLogs) {
  const uint64_t entry = plugAndOpen();
  const std::string secret = "tag-password";
  const auto logs = test::logsOf([&] {
    EXPECT_EQ(port_->writeSensitiveDataInSync(DevCommunicator::Bytes(secret.begin(), secret.end()), 2.0),
              static_cast<int64_t>(secret.size()));
  });
  ASSERT_EQ(host_->writes(entry).size(), 1u);
  EXPECT_EQ(host_->writes(entry)[0], DevCommunicator::Bytes(secret.begin(), secret.end()));
  EXPECT_NE(logs.text.find("length = 12"), std::string::npos);
  test::expectNotLogged(logs, secret);
}

TEST_F(UsbPortTest, WritesInChunksWithProgress) {
  const uint64_t entry = plugAndOpen();
  std::vector<std::pair<int64_t, int64_t>> progress;
  const DevCommunicator::Bytes data(10000, 0x55);
  EXPECT_EQ(port_->writeDataInSync(data, 5.0, [&](int64_t done, int64_t total) { progress.emplace_back(done, total); }),
            10000);
  const auto writes = host_->writes(entry);
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].size(), 4096u);
  EXPECT_EQ(writes[1].size(), 4096u);
  EXPECT_EQ(writes[2].size(), 1808u);
  EXPECT_EQ(progress, (std::vector<std::pair<int64_t, int64_t>>{{4096, 10000}, {8192, 10000}, {10000, 10000}}));
  EXPECT_EQ(port_->writeDataInSync({}, 1.0), 0);
  EXPECT_EQ(port_->getDeviceState() & DEV_STS_WRITING, 0);

  // A failing pipe write ends the loop with the count so far.
  host_->failWritesAfter(entry, 1);
  EXPECT_EQ(port_->writeDataInSync(data, 5.0), 4096);

  KeyedRecorder output(dataOutputNotification);
  host_->failWritesAfter(entry, -1);
  port_->writeDataInAsync({1, 2, 3}, 1.0);
  ASSERT_TRUE(waitFor([&] { return delegate_->joined().find("out:3") != std::string::npos; }));
}

TEST_F(UsbPortTest, WriteTimesOutOnStuckPipe) {
  const uint64_t entry = plugAndOpen();
  host_->setWritesBlocked(entry, true);
  CapturedOutput out;
  EXPECT_EQ(port_->writeDataInSync({1, 2, 3}, 0.25), 0);
  const std::string log = out.finish();
  EXPECT_NE(log.find("writeout timeout elpasedTime = "), std::string::npos) << log;
}

// A write that finds another running waits for it within its own time-out
// (on the clock in force) and then ends with nothing written.
TEST_F(UsbPortTest, AWriteWaitsForARunningOneOnlyWithinItsOwnTimeout) {
  const uint64_t entry = plugAndOpen();
  const auto clock = std::make_shared<platform::ManualClock>();
  const platform::ScopedClock scoped(clock);
  host_->setWritesBlocked(entry, true);
  const auto behind = test::writeBehindAStalledOne(
      *clock, [&] { return port_->writeDataInSync(DevCommunicator::Bytes(100, 1), 3000.0); },
      [&] { return (port_->getDeviceState() & DEV_STS_WRITING) != 0; },
      [&] {
        return port_->writeDataInSync({2, 3, 4}, 5.0);
      },
      [&] { host_->setWritesBlocked(entry, false); });  // the first goes out now
  ASSERT_TRUE(behind.ended);
  EXPECT_EQ(behind.written, 0);
  EXPECT_GE(behind.waited, 5s);
  EXPECT_NE(behind.log.find("another write still runs at the time-out, nothing written"), std::string::npos);
  EXPECT_EQ(behind.stalledWritten, 100);
  EXPECT_EQ(host_->writes(entry), std::vector<FakeUsbHost::Bytes>{FakeUsbHost::Bytes(100, 1)});
}

TEST_F(UsbPortTest, UnplugGoesOfflineOnceAndOnlyForItsOwnDevice) {
  KeyedRecorder disconnected(disconnectedNotification);
  const uint64_t twin = host_->plug(device(1, "S1", "pTwin"));
  const uint64_t entry = plugAndOpen(device(1, "S1", "pA"));
  EXPECT_EQ(port_->deviceInfo().entryID, entry);

  // Same ids and serial, another attachment: the port stays.
  host_->unplug(twin);
  host_->drainEvents();
  EXPECT_EQ(port_->getDeviceState(), DEV_STS_OPEN | DEV_STS_CONNECTED);
  EXPECT_TRUE(disconnected.seen().empty());

  host_->unplug(entry);
  host_->drainEvents();
  EXPECT_EQ(port_->getDeviceState(), DEV_STS_OFFLINE);
  EXPECT_EQ(disconnected.seen(), std::vector<std::string>{"pA=disconnected"});
  EXPECT_NE(delegate_->joined().find("disconnected"), std::string::npos);
  EXPECT_EQ(host_->openInterfaces(entry), 0);
  EXPECT_EQ(host_->activeWatches(), 0);  // without reconnect nothing is watched

  CapturedOutput out;
  EXPECT_EQ(port_->writeDataInSync({1}, 1.0), 0);
  EXPECT_NE(out.finish().find("no device open, end"), std::string::npos);
}

// A port found open while offline (a loss in progress) is taken as open
// again: no second claim, offline cleared, the open reported once more.
struct MarkablePort : DevUsbPort {
  void markOffline() { setStateBits(DEV_STS_OFFLINE); }
};

TEST_F(UsbPortTest, OpenOfAnOpenOfflinePortClearsOfflineOnly) {
  const auto spec = device(1, "S1", "pA");
  const uint64_t entry = host_->plug(spec);
  auto port = std::make_shared<MarkablePort>();
  port_ = port;
  port->setDevDelegate(delegate_);
  const auto info = usbSettings(std::nullopt, std::nullopt, std::nullopt, spec.path);
  ASSERT_TRUE(port->openPortInSync(info, 2.0));
  ASSERT_TRUE(waitFor([&] { return delegate_->joined().find("open:Y") != std::string::npos; }));
  delegate_->clear();

  port->markOffline();
  EXPECT_EQ(port->writeDataInSync({1}, 1.0), 0);  // refused while offline
  EXPECT_TRUE(port->openPortInSync(info, 2.0));
  EXPECT_EQ(port->getDeviceState(), DEV_STS_OPEN | DEV_STS_CONNECTED);
  EXPECT_TRUE(waitFor([&] { return delegate_->joined() == "open:Y"; })) << delegate_->joined();
  EXPECT_EQ(host_->openInterfaces(entry), 1);
  EXPECT_EQ(port->writeDataInSync({2}, 1.0), 1);
  EXPECT_EQ(host_->writes(entry).size(), 1u);

  // Open and not offline: nothing is reported.
  delegate_->clear();
  EXPECT_TRUE(port->openPortInSync(info, 2.0));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(delegate_->joined(), "");
}

// A close by its caller of a port that is not open (its open failed, or a
// loss closed it) takes only its own entry out of the table: a later port
// of the same device holds the key now and stays open. (A test's late
// close of such a port used to close the next test's port.)
TEST_F(UsbPortTest, CloseOfAPortNotOpenLeavesALaterPortOfTheDeviceOpen) {
  const auto spec = device(1, "S1", "pA");
  const auto info = usbSettings(std::nullopt, std::nullopt, std::nullopt, spec.path);
  auto earlier = std::make_shared<DevUsbPort>();
  EXPECT_FALSE(earlier->openPortInSync(info, 0.1));  // nothing plugged yet
  host_->plug(spec);
  makePort();
  ASSERT_TRUE(port_->openPortInSync(info, 2.0));
  ASSERT_TRUE(DevCommFactory::checkCommPortExist(info));

  earlier->close();
  EXPECT_EQ(port_->getDeviceState(), DEV_STS_OPEN | DEV_STS_CONNECTED);
  EXPECT_TRUE(DevCommFactory::checkCommPortExist(info));
  EXPECT_EQ(port_->writeDataInSync({1}, 1.0), 1);
}

// Without a delegate no open event is told, and no line says one was; a
// write starts with its main-thread line; the caller's closes say when they
// start and end.
TEST_F(UsbPortTest, LinesOfOpensWritesAndCloses) {
  const auto spec = device(1, "S1", "pA");
  host_->plug(spec);
  auto port = std::make_shared<MarkablePort>();
  port_ = port;
  CapturedOutput unnamed;
  EXPECT_FALSE(port->openPortInSync(usbSettings(std::nullopt, std::nullopt, "", ""), 1.0));
  std::string log = unnamed.finish();
  EXPECT_EQ(log.find("openCompletedEvent:"), std::string::npos) << log;

  const auto info = usbSettings(std::nullopt, std::nullopt, std::nullopt, spec.path);
  ASSERT_TRUE(port->openPortInSync(info, 2.0));
  port->markOffline();
  CapturedOutput reopen;
  EXPECT_TRUE(port->openPortInSync(info, 2.0));
  log = reopen.finish();
  EXPECT_NE(log.find("already open"), std::string::npos) << log;
  EXPECT_EQ(log.find("openCompletedEvent:"), std::string::npos) << log;

  CapturedOutput write;
  EXPECT_EQ(port->writeDataInSync({1}, 1.0), 1);
  log = write.finish();
  EXPECT_NE(log.find("DevUsbPort::writeOut: isMainThread = 0\n"), std::string::npos) << log;

  for (const bool queued : {true, false}) {
    SCOPED_TRACE(queued);
    ASSERT_TRUE(port->openPortInSync(info, 2.0));
    CapturedOutput close;
    if (queued) {
      port->close(0.0);
    } else {
      platform::ScopedClock instant(std::make_shared<platform::ManualClock>());
      port->close();
    }
    log = close.finish();
    const size_t start = log.find("DevUsbPort::close: start\n");
    const size_t sequence = log.find("start, isCalledByOutside = 1");
    const size_t end = log.find("DevUsbPort::close: end\n");
    EXPECT_NE(start, std::string::npos) << log;
    EXPECT_NE(end, std::string::npos) << log;
    EXPECT_LT(start, sequence);
    EXPECT_LT(sequence, end);
    EXPECT_FALSE(port->isOpen());
  }
}

TEST_F(UsbPortTest, ReplugReconnectsWhenAsked) {
  const auto spec = device(1, "S1", "pA");
  const uint64_t first = plugAndOpen(spec, /*reconnect=*/true);
  host_->unplug(first);
  host_->drainEvents();
  EXPECT_EQ(port_->getDeviceState(), DEV_STS_OFFLINE);
  EXPECT_EQ(host_->activeWatches(), 1);  // the return is watched

  delegate_->clear();
  const uint64_t second = host_->plug(spec);
  ASSERT_TRUE(waitFor([&] { return port_->isOpen(); }));
  EXPECT_EQ(port_->deviceInfo().entryID, second);
  EXPECT_EQ(port_->getDeviceState(), DEV_STS_OPEN | DEV_STS_CONNECTED);
  EXPECT_EQ(port_->writeDataInSync({9}, 1.0), 1);
  EXPECT_EQ(host_->writes(second).size(), 1u);
}

// Each open of a device is a connection of its own: the loss names the one
// that ended, and a write tells the one its first byte went out on, so that
// a request written to the returned device is told apart from one lost.
TEST_F(UsbPortTest, EachOpenIsCountedAndALossNamesItsConnection) {
  const auto spec = device(1, "S1", "pA");
  const uint64_t first = plugAndOpen(spec, /*reconnect=*/true);
  std::mutex m;
  std::vector<uint64_t> ended;
  const platform::ObserverRegistration losses(
      platform::NotificationCenter::defaultCenter(),
      platform::NotificationCenter::defaultCenter().addObserver(
          disconnectedNotification, [&, key = port_->notificationKey()](const platform::Notification& n) {
            std::lock_guard lock(m);
            if (n.userInfo.count(key) == 0) return;
            // The public form: no object, the key with the text "disconnected".
            const auto* text = n.value<std::string>(key);
            EXPECT_FALSE(n.object.has_value());
            EXPECT_TRUE(n.userInfo.size() == 1 && text && *text == "disconnected");
            // The connection is told aside, to this notice only.
            EXPECT_FALSE(endedConnection(platform::Notification(n)));
            if (const auto connection = endedConnection(n)) ended.push_back(*connection);
          }));
  const auto wroteOn = [&] {
    const DevCommunicator::WriteMark mark;
    EXPECT_EQ(port_->writeDataInSync({9}, 1.0), 1);
    return mark.at().connection;
  };
  const uint64_t before = wroteOn();
  EXPECT_NE(before, 0u);
  EXPECT_EQ(before, port_->connection());
  host_->unplug(first);
  host_->drainEvents();
  host_->plug(spec);
  ASSERT_TRUE(waitFor([&] { return port_->isOpen(); }));
  EXPECT_EQ(wroteOn(), before + 1);
  std::lock_guard lock(m);
  EXPECT_EQ(ended, std::vector<uint64_t>{before});
}

// Half a hub frame read before the device went is not joined to the bytes of
// its return: the new connection is parsed from its first byte.
TEST_F(UsbPortTest, AReturnedDeviceIsParsedFromItsFirstByte) {
  const auto spec = device(1, "S1", "pA");
  const uint64_t first = plugAndOpen(spec, /*reconnect=*/true);
  port_->setDataParser(DEV_PARSER_YHIVE);
  host_->pushRead(first, test::hex("4B564C 28 0002 4142  4B564C 28 0010 5345"));
  ASSERT_TRUE(waitFor([&] { return delegate_->parsed() == "N40:4142"; })) << delegate_->parsed();
  host_->unplug(first);
  host_->drainEvents();
  const uint64_t second = host_->plug(spec);
  ASSERT_TRUE(waitFor([&] { return port_->isOpen(); }));
  host_->pushRead(second, test::hex("4B564C FF 0001 28  4B564C 28 0002 4344"));
  waitFor([&] { return delegate_->parsed() == "N40:4142 N255:28 N40:4344"; });
  EXPECT_EQ(delegate_->parsed(), "N40:4142 N255:28 N40:4344");
}

// Behind the hub, a write cut inside a frame is finished before the next
// write's bytes go. The device reads one stream across opens, so a reopen
// still owes it that rest; a device that came back after a removal reads
// afresh and is owed nothing.
TEST_F(UsbPortTest, AWriteCutInsideAHubFrameIsFinishedFirstOnTheSameDeviceOnly) {
  using Bytes = DevCommunicator::Bytes;
  auto frame = [](uint8_t id, Bytes payload) {
    Bytes f = {'K', 'V', 'L', id, static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size())};
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
  };
  Bytes job;
  for (uint8_t i = 0; i < 3; ++i) {
    const Bytes f = frame(10, Bytes(3000, i));
    job.insert(job.end(), f.begin(), f.end());
  }
  const Bytes next = frame(20, {'N', 'E', 'X', 'T'});
  for (const bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "came back after a removal" : "reopened");
    const auto spec = device(1, "S1", "pA");
    const uint64_t entry = plugAndOpen(spec, /*reconnect=*/removed);
    port_->setDataParser(DEV_PARSER_YHIVE);
    host_->failWritesAfter(entry, 1);  // the first 4096-byte chunk goes: the second frame is cut
    EXPECT_EQ(port_->writeDataInSync(job, 5.0), 4096);
    host_->failWritesAfter(entry, -1);
    uint64_t now = entry;
    if (removed) {
      host_->unplug(entry);
      host_->drainEvents();
      now = host_->plug(spec);
      ASSERT_TRUE(waitFor([&] { return port_->isOpen(); }));
    } else {
      port_->close(0.0);
      ASSERT_TRUE(port_->openPortInSync(usbSettings(std::nullopt, std::nullopt, std::nullopt, "pA"), 2.0));
    }
    const size_t before = host_->writes(now).size();
    EXPECT_EQ(port_->writeDataInSync(next, 5.0), static_cast<int64_t>(next.size()));
    const auto writes = host_->writes(now);
    Bytes stream;
    for (size_t i = before; i < writes.size(); ++i) stream.insert(stream.end(), writes[i].begin(), writes[i].end());
    Bytes expected;
    if (!removed) expected.assign(job.begin() + 4096, job.begin() + 2 * 3006);
    expected.insert(expected.end(), next.begin(), next.end());
    EXPECT_TRUE(stream == expected) << stream.size() << " bytes";
    port_->close(0.0);
    host_->unplug(now);
    host_->drainEvents();
  }
}

TEST_F(UsbPortTest, CloseEndsAStuckWriteAndTheReader) {
  const uint64_t entry = plugAndOpen();
  host_->setWritesBlocked(entry, true);
  std::atomic<int64_t> written{-1};
  std::thread writer([&] { written = port_->writeDataInSync(DevCommunicator::Bytes(100, 1), 3000.0); });
  ASSERT_TRUE(waitFor([&] { return (port_->getDeviceState() & DEV_STS_WRITING) != 0; }));
  port_->close(0.0);
  writer.join();
  EXPECT_EQ(written, 0);
  EXPECT_EQ(port_->getDeviceState(), 0);
  EXPECT_EQ(host_->openInterfaces(entry), 0);
  EXPECT_EQ(host_->activeWatches(), 0);
}

TEST_F(UsbPortTest, FactoryMakesUsbPortsAndAWatchFailureFailsTheOpen) {
  EXPECT_NE(std::dynamic_pointer_cast<DevUsbPort>(DevCommFactory::createCommunicator(DEV_TYPE_USB)), nullptr);
  host_->plug(device(1, "", "pA"));
  host_->setWatchFailure(platform::kUsbErrorIo);
  auto port = makePort();
  CapturedOutput out;
  EXPECT_FALSE(port->openPortInSync(usbSettings(std::nullopt, std::nullopt, std::nullopt, "pA"), 1.0));
  const std::string log = out.finish();
  EXPECT_NE(log.find("connect device registNotification fail, result = -1"), std::string::npos) << log;
  EXPECT_NE(log.find("Fail Open Interface(2)"), std::string::npos);
  EXPECT_EQ(delegate_->joined(), "open:N");
}

// A port that cannot start its reader is not left open: the open fails, the
// interface is let go, and no exception leaves the call. The open was already
// reported, so the port is lost as by a removal: the loss is reported, and a
// port that reconnects stays offline and watched for the device's return.
TEST_F(UsbPortTest, OpenFailsAndLetsTheDeviceGoWhenNoReadThreadStarts) {
  const uint64_t entry = host_->plug(device(1, "S1", "pA"));
  host_->drainEvents();
  for (const bool reconnect : {false, true}) {
    SCOPED_TRACE(reconnect ? "reconnect" : "no reconnect");
    auto port = makePort();
    delegate_->clear();
    KeyedRecorder disconnected(disconnectedNotification);
    tarn::test::expectFailsCleanlyWithoutThreads([&] {
      auto info = usbSettings(std::nullopt, std::nullopt, std::nullopt, "pA");
      info.setReconnect(reconnect);
      const bool opened = port->openPortInSync(info, 1.0);
      return !opened && port->getDeviceState() == DEV_STS_OFFLINE && host_->openInterfaces(entry) == 0 &&
             host_->activeWatches() == (reconnect ? 1 : 0) && delegate_->joined() == "open:Y disconnected" &&
             disconnected.seen() == std::vector<std::string>{"pA=disconnected"};
    });
  }
}

// A close by the caller whose queued task gets no thread (the thread limit)
// is done on the caller's thread once the wait for the task is over, instead
// of waiting for ever.
TEST_F(UsbPortTest, CloseWithoutAQueueThreadClosesOnTheCaller) {
  const uint64_t entry = plugAndOpen();
  tarn::test::expectFailsCleanlyWithoutThreads([&] {
    ::alarm(60);  // the old wait never ended
    platform::setClock(std::make_shared<platform::ManualClock>());
    port_->close(0.0);
    return !port_->isOpen() && host_->openInterfaces(entry) == 0;
  });
}

}  // namespace
