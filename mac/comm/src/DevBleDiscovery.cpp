/*
 * Scans for BLE devices for a bounded time and collects those whose address, read from the
 * manufacturer data, begins with a wanted prefix. A run clears the list, starts the radio scan
 * once the central is powered on and then polls, while didDiscoverPeripheral fills the list and
 * tells the delegate of each new device. The run and the callbacks share the list, prefixes and
 * delegate under mutex_, and the stop and scan flags outside it. stopDiscovering ends a run early
 * and drops the delegate, so a delegate has to be set after it, as the asynchronous entry does.
 */
#include "DevBleDiscovery.h"

#include <chrono>

#include "BleAdvertData.h"
#include "Clock.h"
#include "internal/Log.h"
#include "DevCommunicator.h"
#include "HostsInForce.h"

namespace tarn {

namespace {

double secondsSince(platform::SteadyTime start) {
  return std::chrono::duration<double>(platform::steadyNow() - start).count();
}

// Splits at commas without trimming, so "3C:9E, 58:2B" gives "3C:9E" and " 58:2B", and the second
// matches no address because of its blank. Empty items stay in the list and are skipped when an
// advertisement is compared.
std::vector<std::string> prefixList(const std::optional<std::string>& text) {
  if (!text || text->empty()) return {"3C:9E", "58:2B:61"};
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    const size_t comma = text->find(',', start);
    items.push_back(text->substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}
}  // namespace

// The pointer lives on the heap and is not deleted, so the shared scanner is not destroyed while
// the process exits.
std::shared_ptr<DevBleDiscovery> DevBleDiscovery::sharedInstance() {
  static auto* instance = new std::shared_ptr<DevBleDiscovery>(std::make_shared<DevBleDiscovery>());
  return *instance;
}

// The central is moved out under the lock and stopped after it, so no call into the radio is made
// with mutex_ held.
DevBleDiscovery::~DevBleDiscovery() {
  std::shared_ptr<platform::BleCentral> cm;
  {
    std::lock_guard lock(mutex_);
    cm = std::move(central_);
  }
  if (cm && isScan_) cm->stopScan();
}

// Makes the central on first use. It needs shared_from_this, so the scanner must be owned by a
// shared_ptr before a run starts.
std::shared_ptr<platform::BleCentral> DevBleDiscovery::central() {
  std::lock_guard lock(mutex_);
  if (!central_) {
    central_ = platform::bleHost()->makeCentral(std::shared_ptr<platform::BleCentralDelegate>(shared_from_this()));
  }
  return central_;
}

DevBleDiscovery::Delegate DevBleDiscovery::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_;
}

void DevBleDiscovery::setDelegate(const Delegate& delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = delegate;
}

size_t DevBleDiscovery::deviceCount() const {
  std::lock_guard lock(mutex_);
  return bleDevList_.size();
}

// Only traces the state. The scan is started by the loop of getBleDevList, which polls the central
// for the powered-on state.
void DevBleDiscovery::centralManagerDidUpdateState(int64_t state) {
  static const char* const kFunc = "DevBleDiscovery::centralManagerDidUpdateState:";
  TARN_LOG(LogLevel::comm, kFunc, "central.state = %ld, start", static_cast<long>(state));
  if (state == platform::kBleStatePoweredOn) TARN_LOG(LogLevel::comm, kFunc, "CBCentralManagerStatePoweredOn");
  TARN_LOG(LogLevel::comm, kFunc, "end");
}

void DevBleDiscovery::stopDiscovering() {
  stopDiscover_ = true;
  setDelegate(nullptr);
  // The radio scan stops at once too, so a run that follows starts its own.
  if (isScan_.exchange(false)) {
    std::shared_ptr<platform::BleCentral> cm;
    {
      std::lock_guard lock(mutex_);
      cm = central_;
    }
    if (cm) cm->stopScan();
  }
  platform::sleepSeconds(0.01);
}

// Blocks the caller for the whole run. An empty result comes back as none, yet the completion
// event still reports a count of 0, unless the run was stopped.
std::optional<std::vector<DevBleInfo>> DevBleDiscovery::getBleDevList(const std::optional<std::string>& prefix,
                                                                      double timeout) {
  static const char* const kFunc = "DevBleDiscovery::getBleDevList:withTimeout:";
  stopDiscover_ = false;
  TARN_LOG(LogLevel::comm, kFunc, "getBleDevList: start");
  TARN_LOG(LogLevel::comm, kFunc, "macAdrPrefix = %s, timeout = %f, stopDiscover = %d",
           prefix.value_or("(null)").c_str(), timeout, stopDiscover_ ? 1 : 0);
  {
    std::lock_guard lock(mutex_);
    bleDevList_.clear();
    macPrefix_ = prefixList(prefix);
  }
  const auto start = platform::steadyNow();
  auto cm = central();
  if (!stopDiscover_) {
    // The window is at most 3 s: a time-out of 10 gives 3, one of 2 gives 2, and 0 or less gives
    // 1.5. Time spent waiting for the radio to power on counts towards it.
    double window = std::min(timeout, 3.0);
    if (window <= 0) window = 1.5;
    for (;;) {
      if (!isScan_ && cm->state() == platform::kBleStatePoweredOn) {
        TARN_LOG(LogLevel::comm, kFunc, "start scanning");
        isScan_ = true;
        cm->scanForPeripherals();
      }
      platform::sleepSeconds(0.01);
      const double elapsed = secondsSince(start);
      if (elapsed >= window) {
        TARN_LOG(LogLevel::comm, kFunc, "timeout = %f, elapsedTime = %f, timeout, break loop", window, elapsed);
        break;
      }
      // Without a time-out the run may end early: after 0.5 s, once at least one device is known
      // and the count stayed the same over 10 ms.
      if (timeout <= 0) {
        const size_t count = deviceCount();
        platform::sleepSeconds(0.01);
        if (secondsSince(start) >= 0.5 && count > 0 && count == deviceCount()) {
          TARN_LOG(LogLevel::comm, kFunc, "no more device, break loop");
          break;
        }
      }
      if (stopDiscover_) break;
    }
  }
  if (isScan_.exchange(false)) {
    TARN_LOG(LogLevel::comm, kFunc, "stop scaning");
    cm->stopScan();
  }
  std::vector<DevBleInfo> list;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [address, info] : bleDevList_) list.push_back(info);
  }
  TARN_LOG(LogLevel::comm, kFunc, "ble device count = %ld", static_cast<long>(list.size()));
  if (!stopDiscover_) {
    if (auto d = delegate()) {
      TARN_LOG(LogLevel::comm, kFunc, "fire bleDeviceDiscoveryCompletedEvent");
      d->bleDeviceDiscoveryCompletedEvent(static_cast<int64_t>(list.size()));
    }
  }
  if (list.empty()) return std::nullopt;
  return list;
}

void DevBleDiscovery::getBleDevListInAsync(const std::optional<std::string>& prefix, double timeout,
                                           const Delegate& delegate) {
  auto self = shared_from_this();
  DevCommunicator::runWithConcurrentDispatchQueue([self, prefix, timeout, delegate] {
    static const char* const kFunc = "DevBleDiscovery::getBleDevListInAsync:withTimeout:withDelegate:";
    std::lock_guard lock(self->runMutex_);
    TARN_LOG(LogLevel::comm, kFunc, "start");
    // Asynchronous runs take turns on runMutex_. The order matters: stopDiscovering clears the
    // delegate, so the new one is set after it, and getBleDevList then lowers the stop flag again.
    self->stopDiscovering();
    self->setDelegate(delegate);
    self->getBleDevList(prefix, timeout);
    self->setDelegate(nullptr);
    TARN_LOG(LogLevel::comm, kFunc, "end");
  });
}

void DevBleDiscovery::didDiscoverPeripheral(const std::shared_ptr<platform::BlePeripheral>& peripheral,
                                            const platform::BleAdvertisement& advertisement, int64_t rssi) {
  static const char* const kFunc = "DevBleDiscovery::didDiscoverPeripheral";
  if (!advertisement.manufacturerData) return;
  const auto& data = *advertisement.manufacturerData;
  const std::string text = comm::bleHexText(data);
  if (text.empty()) return;
  TARN_LOG(LogLevel::comm, kFunc, "(1)macAddress = %s", text.c_str());
  if (stopDiscover_) {
    TARN_LOG(LogLevel::comm, kFunc, "stopDiscover = %d", 1);
    return;
  }
  std::string address;
  // The first six bytes are the address: 58 2B 61 01 02 03 becomes "58:2B:61:01:02:03". Shorter
  // data leaves it empty, and no prefix matches then.
  if (text.size() >= 12) {
    for (size_t i = 0; i < 12; i += 2) {
      if (!address.empty()) address += ':';
      address += text.substr(i, 2);
    }
  }
  if (text.size() > 15) TARN_LOG(LogLevel::comm, kFunc, "(2)macAddress = %s", text.c_str());
  const auto version = comm::bleModuleVersion(data);
  if (!version && data.size() == 8)
    TARN_LOG(LogLevel::comm, kFunc, "exception = %s", "no module version in 8 bytes");
  else if (version && data.size() >= 9 && *version != "5.0")
    TARN_LOG(LogLevel::comm, kFunc, "extraction from mac address = %s", version->c_str());
  const std::string moduleVersion = version.value_or("");
  TARN_LOG(LogLevel::comm, kFunc, "macAdrWithColon = %s, btModuleVersion = %s", address.c_str(), moduleVersion.c_str());
  TARN_LOG(LogLevel::comm, kFunc, "localName = %s, macAddress = %s, rssi = %ld",
           advertisement.localName.value_or("(null)").c_str(), address.c_str(), static_cast<long>(rssi));
  std::vector<std::string> prefixes;
  {
    std::lock_guard lock(mutex_);
    prefixes = macPrefix_;
  }
  for (const auto& prefix : prefixes) {
    // The comparison is case-sensitive against upper-case hex, so a prefix "3c:9e" finds nothing.
    if (address.empty() || prefix.empty() || address.rfind(prefix, 0) != 0) continue;
    TARN_LOG(LogLevel::comm, kFunc, "key (%s)", address.c_str());
    DevBleInfo info{advertisement.localName, address, peripheral->identifier(), rssi, moduleVersion};
    size_t count = 0;
    {
      std::lock_guard lock(mutex_);
      // The first advertisement of an address wins; later ones, or a second matching prefix,
      // change neither the entry nor its signal strength. The stop flag is read again here, as it
      // may have been raised since the check above.
      if (bleDevList_.count(address) != 0 || stopDiscover_) {
        TARN_LOG(LogLevel::comm, kFunc, "the same key exist in the list (%s)", address.c_str());
        continue;
      }
      bleDevList_[address] = info;
      count = bleDevList_.size();
    }
    // The event is fired after the lock is released, with a copy of the record, so the delegate
    // may call back into the scanner.
    if (auto d = delegate()) {
      d->bleDeviceDiscoveredEvent(info.copy());
      TARN_LOG(LogLevel::comm, kFunc, "fire bleDeviceDiscoveredEvent");
    }
    TARN_LOG(LogLevel::comm, kFunc, "ble device count = %lu", static_cast<unsigned long>(count));
  }
}

}  // namespace tarn
