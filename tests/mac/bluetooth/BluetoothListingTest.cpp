// The Bluetooth classic listing over the fake host: the prefix rules of the
// paired list, the printer filter of the inquiry, and the address forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <thread>

#include "DevBluetoothDiscovery.h"
#include "Eventually.h"
#include "FakeBluetoothHost.h"
#include "HostsInForce.h"
#include "KVLLogger.h"
#include "PortTestSupport.h"

using namespace tarn;
using tarn::test::FakeBluetoothHost;
using tarn::test::FakeBtDeviceSpec;

namespace {

// The default class of device, 0, carries none of the bits the inquiry test needs, so only tests
// of the paired list can leave it out. Those tests list such devices all the same: the paired list
// is filtered by address alone.
FakeBtDeviceSpec device(const std::string& address, const char* name = "printer", uint32_t cod = 0) {
  FakeBtDeviceSpec s;
  s.address = address;
  s.name = name;
  s.classOfDevice = cod;
  return s;
}

// Dereferences the list unchecked, so a caller must first assert that it has a value. The sort
// frees the comparison from the listing's order, which means expected lists have to be written in
// ascending order.
std::vector<std::string> addresses(const std::optional<DevBluetoothDeviceList>& list) {
  std::vector<std::string> out;
  for (const auto& d : *list) out.push_back(d.macAddress);
  std::sort(out.begin(), out.end());
  return out;
}

class Listener : public DevBluetoothDiscoveryDelegate {
 public:
  // May run on the inquiry's thread while the test waits, hence the lock around the record.
  void bluetoothDeviceDiscoveryCompletedEvent(const std::optional<DevBluetoothDeviceList>& list) override {
    std::lock_guard lock(mutex_);
    events_.push_back(list);
    cv_.notify_all();
  }
  // The two levels of optional mean different things: an empty outer one says no event came within
  // ten seconds, an empty inner one says an event came without a list. The event is not removed,
  // so a second call gives the first event again.
  std::optional<std::optional<DevBluetoothDeviceList>> waitEvent() {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::seconds(10), [&] { return !events_.empty(); })) return std::nullopt;
    return events_.front();
  }
  size_t count() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::optional<DevBluetoothDeviceList>> events_;
};

// Member order matters. The fake host and the manual clock are in force before the listing is
// constructed, and since members are destroyed in reverse, the listing goes away while both still
// exist.
class BluetoothListingTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeBluetoothHost> host_ = std::make_shared<FakeBluetoothHost>();
  platform::ScopedBluetoothHost scoped_{host_};
  platform::ScopedClock clock_{std::make_shared<platform::ManualClock>()};
  DevBluetoothDiscovery discovery_;
};

TEST_F(BluetoothListingTest, PairedListFollowsThePrefixRules) {
  host_->addPaired(device("3c-9e-00-11-22-33"));
  host_->addPaired(device("58-2b-61-00-11-22"));
  host_->addPaired(device("00-11-22-33-44-55"));
  host_->addPaired(device(""));
  using Prefixes = std::optional<std::vector<std::string>>;
  struct Case {
    const char* name;
    Prefixes prefixes;
    std::vector<std::string> listed;
  };
  // The prefixes are expected to match whatever their case and separators: "3c9e" takes
  // 3c-9e-00-11-22-33 because both begin with 3c9e once the dashes are gone. A missing list and an
  // empty one are opposites, the first taking every device with an address and the second none.
  // The device added with an empty address appears in no row.
  const Case cases[] = {
      {"the maker's prefixes", Prefixes({"3C:9E", "58:2B:61"}), {"3c-9e-00-11-22-33", "58-2b-61-00-11-22"}},
      {"no separators, lower case", Prefixes({"3c9e"}), {"3c-9e-00-11-22-33"}},
      {"dashes in the prefix", Prefixes({"58-2B"}), {"58-2b-61-00-11-22"}},
      {"no list: every non-empty address",
       std::nullopt,
       {"00-11-22-33-44-55", "3c-9e-00-11-22-33", "58-2b-61-00-11-22"}},
      {"an empty list takes nothing", Prefixes(std::vector<std::string>{}), {}},
      {"an empty prefix matches nothing", Prefixes({""}), {}},
      {"a device matching two prefixes is listed once", Prefixes({"3C", "3C:9E"}), {"3c-9e-00-11-22-33"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto list = discovery_.getPairedDevList(c.prefixes);
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(addresses(list), c.listed);
  }
}

TEST_F(BluetoothListingTest, AdapterNotOnGivesNone) {
  host_->addPaired(device("3C:9E:00:11:22:33"));
  // The level is raised so that the power state message reaches the captured output. The logger is
  // shared by the whole process, so the test puts the level back at its end; it uses only EXPECT
  // checks, which do not return early and skip that.
  KVLLogger::shared().setLogLevel(64);
  // The second word is spelled as the log prints it, and the search fails if only one side is
  // changed.
  for (const auto& [state, word] : {std::pair{0, "OFF"}, std::pair{2, "Unintialized"}}) {
    host_->setPowerState(state);
    test::CapturedOutput out;
    // The paired device matches this prefix, so an empty result can only come from the adapter's
    // state.
    EXPECT_FALSE(discovery_.getPairedDevList(std::vector<std::string>{"3C:9E"}).has_value());
    EXPECT_NE(out.finish().find(std::string("Bluetooth power state ") + word), std::string::npos);
  }
  KVLLogger::shared().setLogLevel(1);
}

TEST_F(BluetoothListingTest, InquiryKeepsPrintersOnly) {
  // Rendering service (bit 18), Imaging major class (6), Printer minor bit (0x80).
  host_->addInquiryResult(device("00:00:00:00:00:01", "printer", 0x040680));
  // 0x0406C0 is 0x040000 (rendering) + 0x0600 (imaging) + 0x80 (printer) + 0x40 (scanner). The
  // extra scanner bit must not exclude a device that also prints.
  host_->addInquiryResult(device("00:00:00:00:00:02", "printer and scanner", 0x0406C0));
  // Each of the next three misses something: 0x040640 has no 0x80, 0x000680 has no bit 18, and
  // 0x5A020C has major class 2 with neither of the two bits.
  host_->addInquiryResult(device("00:00:00:00:00:03", "scanner", 0x040640));
  host_->addInquiryResult(device("00:00:00:00:00:04", "printer without rendering bit", 0x000680));
  host_->addInquiryResult(device("00:00:00:00:00:05", "phone", 0x5A020C));
  const auto list = discovery_.getDeviceListWithDelegate(nullptr, 3.0);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(addresses(list), (std::vector<std::string>{"00:00:00:00:00:01", "00:00:00:00:00:02"}));
  // Reads the unsorted list, so this also expects the devices in the order they were found.
  EXPECT_EQ((*list)[0].deviceName, "printer");
  EXPECT_FALSE(discovery_.isScan());
}

TEST_F(BluetoothListingTest, InquiryRefusedWhileOneRunsOrAdapterOff) {
  auto listener = std::make_shared<Listener>();
  // Stands in for an inquiry already running, without starting one.
  discovery_.setIsScan(true);
  EXPECT_FALSE(discovery_.getDevListInSyncWithDelegate(listener, 1.0).has_value());
  // The count is read without waiting: a refused inquiry must tell the delegate before the call
  // returns, as well as returning no list.
  EXPECT_EQ(listener->count(), 1u);
  EXPECT_FALSE(host_->inquiryRan());
  discovery_.setIsScan(false);
  host_->setPowerState(0);
  EXPECT_FALSE(discovery_.getDevListInSyncWithDelegate(listener, 1.0).has_value());
  EXPECT_EQ(listener->count(), 2u);
  EXPECT_FALSE(host_->inquiryRan());
}

TEST_F(BluetoothListingTest, AsynchronousInquiryHandsItsListToTheDelegate) {
  host_->addInquiryResult(device("00:00:00:00:00:01", "printer", 0x040680));
  auto listener = std::make_shared<Listener>();
  discovery_.getDevListInAsyncWithDelegate(listener, 2.0);
  const auto event = listener->waitEvent();
  ASSERT_TRUE(event.has_value());
  ASSERT_TRUE(event->has_value());
  EXPECT_EQ(addresses(*event), std::vector<std::string>{"00:00:00:00:00:01"});
}

// An application that owns a listing and lets it go once the inquiry's
// completion event has come: from inside the event, or on its own thread
// right after it (the event lingers a little before it returns).
class OwningListener : public DevBluetoothDiscoveryDelegate {
 public:
  OwningListener(std::unique_ptr<DevBluetoothDiscovery> discovery, bool destroyInside)
      : discovery_(std::move(discovery)), destroyInside_(destroyInside) {}
  DevBluetoothDiscovery& discovery() { return *discovery_; }
  void bluetoothDeviceDiscoveryCompletedEvent(const std::optional<DevBluetoothDeviceList>& list) override {
    // Declared outside the locked block so that the listing is destroyed after the mutex is
    // released. The destruction still happens within the event, on the job's own thread, where a
    // destructor that waited for the job would wait for itself.
    std::unique_ptr<DevBluetoothDiscovery> doomed;
    {
      std::lock_guard lock(mutex_);
      if (destroyInside_) doomed = std::move(discovery_);
      lists_.push_back(list);
      cv_.notify_all();
    }
    doomed.reset();
    // Keeps the event running after the waiting thread has been woken. A destructor that failed to
    // wait for the job would then finish before returned_ is set, and the test would see it.
    if (!destroyInside_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    returned_ = true;
  }
  // Waits for the event; then destroys the listing on this thread.
  bool waitAndDestroy() {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::seconds(10), [&] { return !lists_.empty(); })) return false;
    // When the event has already taken the listing, this moves a null pointer and the reset below
    // does nothing. The lock is released first because the destructor may block until the job
    // ends.
    auto doomed = std::move(discovery_);
    lock.unlock();
    doomed.reset();
    return true;
  }
  bool returned() const { return returned_; }
  std::vector<std::optional<DevBluetoothDeviceList>> lists() {
    std::lock_guard lock(mutex_);
    return lists_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::unique_ptr<DevBluetoothDiscovery> discovery_;
  const bool destroyInside_;
  std::vector<std::optional<DevBluetoothDeviceList>> lists_;
  // Atomic because the job's thread sets it after releasing the mutex, while the test reads it
  // without locking.
  std::atomic<bool> returned_{false};
};

TEST_F(BluetoothListingTest, ListingDestroyedByItsCompletionEvent) {
  host_->addInquiryResult(device("00:00:00:00:00:01", "printer", 0x040680));
  for (const bool inside : {true, false}) {
    SCOPED_TRACE(inside ? "destroyed inside the event" : "destroyed right after the event");
    // The listener owns the listing, and the running job keeps the listener alive. The listener
    // can therefore be freed only when the job drops its reference, which the weak pointer below
    // checks.
    auto listener = std::make_shared<OwningListener>(std::make_unique<DevBluetoothDiscovery>(), inside);
    listener->discovery().getDevListInAsyncWithDelegate(listener, 2.0);
    ASSERT_TRUE(listener->waitAndDestroy());
    // The destructor waited for the job on the other thread, which was still
    // in the event.
    if (!inside) {
      EXPECT_TRUE(listener->returned());
    }
    // The job lets go of the delegate when it has ended.
    const std::weak_ptr<OwningListener> weak = listener;
    auto lists = listener->lists();
    listener.reset();
    // Polled because in the inside case nothing has waited for the job, which may still be ending
    // on its thread.
    EXPECT_TRUE(test::eventually([&] { return weak.expired(); }));
    ASSERT_EQ(lists.size(), 1u);
    ASSERT_TRUE(lists[0].has_value());
    EXPECT_EQ(addresses(lists[0]), std::vector<std::string>{"00:00:00:00:00:01"});
  }
}

TEST(BluetoothDeviceInfoTest, AddressRewriting) {
  struct Case {
    const char* address;
    const char* separator;
    bool upper;
    const char* expected;
  };
  // In the last row the one-digit group "0" stays as it is. Stripping the separators and
  // regrouping by pairs would shift the digits after it and give 3C:9E:01:12:23:3.
  const Case cases[] = {
      {"3c-9e-00-11-22-33", "", true, "3C9E00112233"},
      {"3c-9e-00-11-22-33", ":", false, "3c:9e:00:11:22:33"},
      {"3c9e00112233", "-", false, "3c-9e-00-11-22-33"},
      {"3C:9E:0:11:22:33", ":", true, "3C:9E:0:11:22:33"},
  };
  for (const auto& c : cases) {
    DevBluetoothDeviceInfo info{c.address, std::nullopt};
    EXPECT_EQ(info.getMacAddressWithSeperator(c.separator, c.upper), c.expected) << c.address;
  }
  DevBluetoothDeviceInfo nameless{"3C:9E:00:11:22:33", std::nullopt};
  EXPECT_FALSE(nameless.copy().deviceName.has_value());
  DevBluetoothDeviceInfo named{"3C:9E:00:11:22:33", "TP80"};
  EXPECT_EQ(named.description(),
            "Bluetooth Device Information\ndeviceName : TP80\nmacAddress : 3C:9E:00:11:22:33\n"
            "-----------------------------");
}

}  // namespace
