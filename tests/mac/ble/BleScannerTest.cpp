// The BLE scanner over the fake host: prefix lists, the module version rule,
// the scan windows on the manual clock, and one record per device.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>

#include "Clock.h"
#include "DevBleDiscovery.h"
#include "FakeBleHost.h"
#include "HostsInForce.h"
#include "PortTestSupport.h"

using namespace tarn;
using tarn::test::FakeBleDeviceSpec;
using tarn::test::FakeBleHost;
using tarn::test::hex;

namespace {

// Fields other than the identifier and the advertised bytes keep the spec's defaults; `data` is
// hex text, two digits a byte.
FakeBleDeviceSpec advertiser(const std::string& id, const std::string& data) {
  FakeBleDeviceSpec s;
  s.identifier = id;
  s.manufacturerData = hex(data);
  return s;
}

// Sorting makes the comparison independent of the order in which devices were heard. A missing
// list and an empty one both come out empty here, so a test that cares about the difference has to
// check `has_value()` itself.
std::vector<std::string> addresses(const std::optional<std::vector<DevBleInfo>>& list) {
  std::vector<std::string> out;
  if (!list) return out;
  for (const auto& d : *list) out.push_back(d.macAddress);
  std::sort(out.begin(), out.end());
  return out;
}

// One mutex guards both lists because the callbacks may come on another thread than the test's;
// the getters return copies, so a test can compare them without holding the lock.
class Recorder : public DevBleDiscoveryDelegate {
 public:
  void bleDeviceDiscoveredEvent(const DevBleInfo& info) override {
    std::lock_guard lock(mutex_);
    found_.push_back(info.macAddress);
  }
  void bleDeviceDiscoveryCompletedEvent(int64_t count) override {
    std::lock_guard lock(mutex_);
    completed_.push_back(count);
    cv_.notify_all();
  }
  std::vector<std::string> found() {
    std::lock_guard lock(mutex_);
    return found_;
  }
  std::vector<int64_t> completed() {
    std::lock_guard lock(mutex_);
    return completed_;
  }
  // The predicate also covers a completion that came before the wait began. The 60 seconds are
  // real time, not the manual clock's, and running out gives false rather than a hang.
  bool waitCompleted() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return !completed_.empty(); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> found_;
  std::vector<int64_t> completed_;
};

class BleScannerTest : public ::testing::Test {
 protected:
  // One synchronous run with the recorder as delegate.
  std::optional<std::vector<DevBleInfo>> run(const std::optional<std::string>& prefix, double timeout) {
    return scanner_->getBleDevList(prefix, timeout);
  }
  // Both readings come from the platform clock, so under a manual clock the result is the time the
  // scan moved it by, not the time the test took.
  double timedRun(double timeout) {
    const auto start = platform::steadyNow();
    run(std::nullopt, timeout);
    return std::chrono::duration<double>(platform::steadyNow() - start).count();
  }

  // Declaration order matters: the clock and the fake host are in force before the scanner is
  // built, and the fixture lets go of the scanner before either is taken away.
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  platform::ScopedClock scopedClock_{clock_};
  std::shared_ptr<FakeBleHost> host_ = std::make_shared<FakeBleHost>();
  platform::ScopedBleHost scoped_{host_};
  std::shared_ptr<DevBleDiscovery> scanner_ = std::make_shared<DevBleDiscovery>();
};

TEST_F(BleScannerTest, PrefixLists) {
  host_->addDevice(advertiser("a", "3C9E00112233"));
  host_->addDevice(advertiser("b", "582B61001122"));
  host_->addDevice(advertiser("c", "123456789ABC"));
  host_->addDevice(advertiser("d", "ABCD00112233"));
  struct Case {
    std::optional<std::string> prefix;
    std::vector<std::string> listed;
  };
  // Without a prefix, or with an empty one, the 3C:9E and 58:2B:61 devices are listed and the
  // other two are not. "ab:cd" finds nothing although AB:CD:00:11:22:33 is on the air, so case
  // counts. In "12:34," the empty piece after the comma must match nothing, or all four devices
  // would be listed.
  const Case cases[] = {
      {std::nullopt, {"3C:9E:00:11:22:33", "58:2B:61:00:11:22"}},
      {std::string(""), {"3C:9E:00:11:22:33", "58:2B:61:00:11:22"}},
      {std::string("12:34,AB:CD"), {"12:34:56:78:9A:BC", "AB:CD:00:11:22:33"}},
      {std::string("12:34, AB:CD"), {"12:34:56:78:9A:BC"}},  // the blank stays part of the prefix
      {std::string("ab:cd"), {}},
      {std::string("12:34,"), {"12:34:56:78:9A:BC"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix.value_or("(none)"));
    const auto list = run(c.prefix, 1.0);
    EXPECT_EQ(addresses(list), c.listed);
    // A scan that finds nothing gives no list at all, not an empty one.
    EXPECT_EQ(list.has_value(), !c.listed.empty());
  }
}

TEST_F(BleScannerTest, ModuleVersionRule) {
  struct Case {
    const char* data;
    const char* version;
  };
  // The first six bytes are the address, so the rows differ in what follows: 4B 56 4C is the text
  // "KVL" and 35 2E 31 is "5.1". The last row carries "5.1" too, yet its leading 58 2B 61 decides
  // for "5.0".
  const Case cases[] = {
      {"3C9E00112233", ""},               // 6 bytes
      {"3C9E0011223301", ""},             // 7 bytes
      {"582B6100112233AA", "5.0"},        // 8 bytes, 58 2B 61
      {"3C9E001122330102", ""},           // 8 other bytes
      {"3C9E001122334B564C", "4.1"},      // "KVL"
      {"3C9E00112233352E31", "5.1"},      // "5.1"
      {"582B6100112233352E31FF", "5.0"},  // 58 2B 61 wins over the characters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    // A fresh host and scanner for each row keep the devices of earlier rows out, which the size
    // check of exactly one relies on.
    auto host = std::make_shared<FakeBleHost>();
    platform::ScopedBleHost scoped(host);
    host->addDevice(advertiser("x", c.data));
    auto scanner = std::make_shared<DevBleDiscovery>();
    const auto list = scanner->getBleDevList(std::nullopt, 0.5);
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front().btModuleVersion, c.version);
    EXPECT_EQ(list->front().uuid, "x");
    EXPECT_EQ(list->front().deviceName, "TP80");
  }
}

TEST_F(BleScannerTest, ScanWindows) {
  // Moved by this test's thread only: a port of an earlier test still
  // winding down would otherwise add its sleeps to the measured windows.
  platform::ScopedClock own(std::make_shared<test::OwnManualClock>());
  EXPECT_NEAR(timedRun(0), 1.5, 0.05);  // nothing found: the longest steady wait
  host_->addDevice(advertiser("a", "3C9E00112233"));
  host_->drain();
  // A request for 10 seconds is cut to 3, while 0.5 is below that limit and is kept as asked.
  EXPECT_NEAR(timedRun(10.0), 3.0, 0.05);
  EXPECT_NEAR(timedRun(0.5), 0.5, 0.05);
  // With a device on the air, a time-out of 0 ends soon after half a second instead of the 1.5
  // seconds measured above with none.
  const double steady = timedRun(0);
  EXPECT_GE(steady, 0.5);
  EXPECT_LT(steady, 0.6);
}

TEST_F(BleScannerTest, DeviceSeenTwiceAndMatchingTwoPrefixesIsListedOnce) {
  auto spec = advertiser("a", "3C9E00112233");
  // Three advertisements, each matching both "3C" and "3C:9E", give six chances of a duplicate;
  // the delegate must still hear of the device once and get a count of 1.
  spec.advertisements = 3;
  host_->addDevice(spec);
  auto recorder = std::make_shared<Recorder>();
  scanner_->getBleDevListInAsync(std::string("3C,3C:9E"), 1.0, recorder);
  ASSERT_TRUE(recorder->waitCompleted());
  EXPECT_EQ(recorder->found(), std::vector<std::string>{"3C:9E:00:11:22:33"});
  EXPECT_EQ(recorder->completed(), std::vector<int64_t>{1});
}

TEST_F(BleScannerTest, NothingFoundOrAdapterOff) {
  host_->addDevice(advertiser("a", "3C9E00112233"));
  // The device would match the default list, so the empty result comes from the adapter state
  // alone. The asynchronous call still completes, with 0, and the synchronous one gives no list.
  host_->setState(platform::kBleStatePoweredOff);
  auto recorder = std::make_shared<Recorder>();
  scanner_->getBleDevListInAsync(std::nullopt, 1.0, recorder);
  ASSERT_TRUE(recorder->waitCompleted());
  EXPECT_EQ(recorder->completed(), std::vector<int64_t>{0});
  EXPECT_TRUE(recorder->found().empty());
  EXPECT_FALSE(run(std::nullopt, 1.0).has_value());
}

}  // namespace
