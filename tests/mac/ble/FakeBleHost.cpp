/*
 * Simulates BLE peripherals and the central that finds them, all in memory. Calls from the code
 * under test change a device's state or queue an event, and the answers reach the delegates from
 * the one event queue that the host shares with its devices, so they arrive in the order they were
 * queued. The host's mutex guards the device list and each device's mutex guards its own changing
 * state; neither is held while a delegate is called. Delegates are held weakly and looked up when
 * an event runs, so an event for one that is gone is dropped.
 */
#include "FakeBleHost.h"

#include <algorithm>

#include "Clock.h"
#include "DevBlePort.h"

namespace tarn::test {

// `events` is a reference to the host's queue, so a device is usable only while its host lives.
// `receive` is made once and kept, so replies, pushed values and the notifying state all concern
// the same characteristic, whereas the write characteristics are made anew at each discovery.
struct FakeBleHost::Device : platform::BlePeripheral, std::enable_shared_from_this<Device> {
  Device(FakeBleDeviceSpec s, platform::SerialQueue& q) : spec(std::move(s)), events(q) {
    receive = std::make_shared<platform::BleCharacteristic>(kBleReceiveUUID, platform::kBlePropertyNotify);
  }

  std::string identifier() override { return spec.identifier; }
  void setDelegate(std::weak_ptr<platform::BlePeripheralDelegate> d) override {
    std::lock_guard lock(mutex);
    delegate = std::move(d);
  }
  // Returns a strong reference and releases the mutex, so the delegate stays alive during the call
  // and may call back into the device without a deadlock.
  std::shared_ptr<platform::BlePeripheralDelegate> peripheralDelegate() {
    std::lock_guard lock(mutex);
    return delegate.lock();
  }
  void discoverServices(const std::vector<std::string>& uuids) override {
    auto self = shared_from_this();
    events.async([self, uuids] {
      {
        std::lock_guard lock(self->mutex);
        // The list is rebuilt at each discovery. An empty filter accepts the service, otherwise
        // only the first UUID is compared; a mismatch leaves the list empty and is still reported
        // without an error.
        self->serviceList.clear();
        if (uuids.empty() || platform::bleUuidEqual(uuids.front(), kBleServiceUUID))
          self->serviceList.push_back(std::make_shared<platform::BleService>(kBleServiceUUID));
      }
      if (auto d = self->peripheralDelegate()) d->didDiscoverServices(*self, std::nullopt);
    });
  }
  void discoverCharacteristics(const std::shared_ptr<platform::BleService>& service) override {
    auto self = shared_from_this();
    events.async([self, service] {
      std::vector<std::shared_ptr<platform::BleCharacteristic>> list;
      list.push_back(std::make_shared<platform::BleCharacteristic>(kBleWriteUUID1, self->spec.write5501));
      list.push_back(self->receive);
      // A value of 0 leaves the second write characteristic out altogether; any other value
      // becomes its properties.
      if (self->spec.write5503 != 0)
        list.push_back(std::make_shared<platform::BleCharacteristic>(kBleWriteUUID2, self->spec.write5503));
      service->setCharacteristics(list);
      if (auto d = self->peripheralDelegate()) d->didDiscoverCharacteristics(*self, service, std::nullopt);
    });
  }
  std::vector<std::shared_ptr<platform::BleService>> services() override {
    std::lock_guard lock(mutex);
    return serviceList;
  }
  void setNotifyValue(bool on, const std::shared_ptr<platform::BleCharacteristic>& c) override {
    auto self = shared_from_this();
    events.async([self, on, c] {
      std::optional<platform::BleError> error;
      // Only switching on can fail, and then the characteristic keeps its previous state;
      // switching off succeeds even with `notifyFails` set.
      if (on && self->spec.notifyFails)
        error = platform::BleError{"CBATTErrorDomain", 3, "not permitted"};
      else
        c->setNotifying(on);
      if (auto d = self->peripheralDelegate()) d->didUpdateNotificationState(*self, c, error);
    });
  }
  void reply(std::vector<uint8_t> bytes) {
    auto self = shared_from_this();
    std::vector<std::vector<uint8_t>> parts;
    // With splitting on, an 8-byte reply arrives as two value updates of 3 and 5 bytes, which the
    // receiver has to join. Replies of up to 3 bytes stay whole.
    if (spec.splitReplies && bytes.size() > 3) {
      parts.emplace_back(bytes.begin(), bytes.begin() + 3);
      parts.emplace_back(bytes.begin() + 3, bytes.end());
    } else {
      parts.push_back(std::move(bytes));
    }
    for (auto& part : parts) {
      events.async([self, part] {
        if (auto d = self->peripheralDelegate()) d->didUpdateValue(*self, self->receive, part, std::nullopt);
      });
    }
  }
  void writeValue(const std::vector<uint8_t>& value, const std::shared_ptr<platform::BleCharacteristic>& c,
                  int writeType) override {
    // The hook and the delay run on the writer's thread, before the value is recorded and outside
    // the lock, so the hook may use the host's getters, and a slow write holds up its caller.
    if (spec.beforeWrite) spec.beforeWrite(value);
    if (spec.writeSeconds > 0) platform::sleepSeconds(spec.writeSeconds);
    {
      std::lock_guard lock(mutex);
      written.push_back(value);
    }
    auto self = shared_from_this();
    // The acknowledgement is queued ahead of any reply, so the delegate hears that the write was
    // done before it gets the answer. A write without response gets no acknowledgement.
    if (writeType == platform::kBleWriteWithResponse) {
      events.async([self, c] {
        if (auto d = self->peripheralDelegate()) d->didWriteValue(*self, c, std::nullopt);
      });
    }
    const auto& timing = DevBlePort::timingQuery();
    const auto& length = DevBlePort::lengthQuery();
    // The query may stand anywhere in the value, but each write is searched on its own, so one
    // spread over two writes is not answered. A value holding both queries gets both replies,
    // timing first.
    if (spec.timingReply && std::search(value.begin(), value.end(), timing.begin(), timing.end()) != value.end()) {
      auto bytes = timing;
      bytes.push_back(*spec.timingReply);
      reply(bytes);
    }
    if (spec.lengthReply && std::search(value.begin(), value.end(), length.begin(), length.end()) != value.end()) {
      auto bytes = length;
      // Low byte first: a length of 300 (0x012C) is sent as 2C 01.
      bytes.push_back(static_cast<uint8_t>(*spec.lengthReply & 0xFF));
      bytes.push_back(static_cast<uint8_t>(*spec.lengthReply >> 8));
      reply(bytes);
    }
  }
  int64_t maximumWriteValueLength(int writeType) override {
    return writeType == platform::kBleWriteWithResponse ? spec.maxWriteWithResponse : spec.maxWriteWithoutResponse;
  }

  FakeBleDeviceSpec spec;
  platform::SerialQueue& events;
  std::shared_ptr<platform::BleCharacteristic> receive;
  std::mutex mutex;
  std::weak_ptr<platform::BlePeripheralDelegate> delegate;
  std::vector<std::shared_ptr<platform::BleService>> serviceList;
  std::vector<std::vector<uint8_t>> written;
  bool advertising = true;
  int connects = 0;
  int cancels = 0;
  // Set by `connect` and cleared by a cancel or a dropped link; `dropLink` uses it to find whom to
  // tell.
  std::weak_ptr<platform::BleCentralDelegate> connectedTo;
};

class FakeBleHost::Central : public platform::BleCentral, public std::enable_shared_from_this<Central> {
 public:
  Central(std::shared_ptr<FakeBleHost> host, std::weak_ptr<platform::BleCentralDelegate> delegate)
      : host_(std::move(host)), delegate_(std::move(delegate)) {}
  int64_t state() override { return host_->state_; }
  void scanForPeripherals() override {
    auto self = shared_from_this();
    std::vector<std::shared_ptr<Device>> devices;
    {
      std::lock_guard lock(host_->mutex_);
      // Working on a copy means the host's mutex is not held while the devices are locked and
      // events queued.
      devices = host_->devices_;
    }
    for (const auto& d : devices) {
      bool advertising;
      {
        std::lock_guard lock(d->mutex);
        advertising = d->advertising;
      }
      if (!advertising) continue;
      // Each advertisement is an event of its own, so a count of 3 reports the same device three
      // times in one scan.
      for (int i = 0; i < d->spec.advertisements; ++i) {
        host_->events_.async([self, d] {
          platform::BleAdvertisement advertisement{d->spec.localName, d->spec.manufacturerData};
          if (auto delegate = self->delegate_.lock()) delegate->didDiscoverPeripheral(d, advertisement, d->spec.rssi);
        });
      }
    }
    // The advertisements are heard before the scan call returns, so that
    // scan windows on the manual clock see them.
    host_->events_.sync([] {});
  }
  // Nothing is left to stop: a scan's advertisements have been delivered by the time
  // `scanForPeripherals` returns.
  void stopScan() override {}
  void connect(const std::shared_ptr<platform::BlePeripheral>& peripheral) override {
    // The cast is unchecked, so the peripheral must be one of this fake's devices.
    auto d = std::static_pointer_cast<Device>(peripheral);
    {
      std::lock_guard lock(d->mutex);
      ++d->connects;
      d->connectedTo = delegate_;
    }
    auto self = shared_from_this();
    host_->events_.async([self, d] {
      if (auto delegate = self->delegate_.lock()) delegate->didConnectPeripheral(d);
    });
  }
  void cancelPeripheralConnection(const std::shared_ptr<platform::BlePeripheral>& peripheral) override {
    auto d = std::static_pointer_cast<Device>(peripheral);
    {
      std::lock_guard lock(d->mutex);
      ++d->cancels;
      d->connectedTo.reset();
    }
    auto self = shared_from_this();
    host_->events_.async([self, d] {
      // A requested disconnect carries no error, which is how a delegate can tell it from
      // `dropLink`.
      if (auto delegate = self->delegate_.lock()) delegate->didDisconnectPeripheral(d, std::nullopt);
    });
  }

 private:
  std::shared_ptr<FakeBleHost> host_;
  std::weak_ptr<platform::BleCentralDelegate> delegate_;
};

FakeBleHost::FakeBleHost() = default;
FakeBleHost::~FakeBleHost() = default;

void FakeBleHost::addDevice(const FakeBleDeviceSpec& spec) {
  std::lock_guard lock(mutex_);
  devices_.push_back(std::make_shared<Device>(spec, events_));
}

// The first match wins if an identifier was added twice. Unknown ones give null, and the functions
// below use the result directly, so they need an identifier that was added before.
std::shared_ptr<FakeBleHost::Device> FakeBleHost::find(const std::string& identifier) {
  std::lock_guard lock(mutex_);
  for (const auto& d : devices_) {
    if (d->spec.identifier == identifier) return d;
  }
  return nullptr;
}

// Read when a scan starts, so a change shows from the next scan on.
void FakeBleHost::setAdvertising(const std::string& identifier, bool on) {
  auto d = find(identifier);
  std::lock_guard lock(d->mutex);
  d->advertising = on;
}

std::vector<std::vector<uint8_t>> FakeBleHost::writes(const std::string& identifier) {
  auto d = find(identifier);
  std::lock_guard lock(d->mutex);
  return d->written;
}

// Queued whether or not notifications are switched on, which lets a test push bytes at any moment.
void FakeBleHost::notify(const std::string& identifier, const std::vector<uint8_t>& bytes) {
  auto d = find(identifier);
  events_.async([d, bytes] {
    if (auto delegate = d->peripheralDelegate()) delegate->didUpdateValue(*d, d->receive, bytes, std::nullopt);
  });
}

// The central is taken and cleared under one lock, so a second drop without a new connection finds
// nobody to tell.
void FakeBleHost::dropLink(const std::string& identifier) {
  auto d = find(identifier);
  std::weak_ptr<platform::BleCentralDelegate> central;
  {
    std::lock_guard lock(d->mutex);
    central = d->connectedTo;
    d->connectedTo.reset();
  }
  events_.async([d, central] {
    if (auto delegate = central.lock())
      delegate->didDisconnectPeripheral(
          d, platform::BleError{"CBErrorDomain", platform::kBleErrorPeripheralDisconnected, "disconnected"});
  });
}

int FakeBleHost::connects(const std::string& identifier) {
  auto d = find(identifier);
  std::lock_guard lock(d->mutex);
  return d->connects;
}

int FakeBleHost::cancels(const std::string& identifier) {
  auto d = find(identifier);
  std::lock_guard lock(d->mutex);
  return d->cancels;
}

bool FakeBleHost::notifying(const std::string& identifier) { return find(identifier)->receive->isNotifying(); }

// Returns once the events queued before it have run; events that those queue in turn may still be
// waiting.
void FakeBleHost::drain() {
  events_.sync([] {});
}

std::shared_ptr<platform::BleCentral> FakeBleHost::makeCentral(std::weak_ptr<platform::BleCentralDelegate> delegate) {
  // The host must be owned by a `shared_ptr` for this. The central then keeps the host, and with
  // it the queue, alive.
  return std::make_shared<Central>(shared_from_this(), std::move(delegate));
}

}  // namespace tarn::test
