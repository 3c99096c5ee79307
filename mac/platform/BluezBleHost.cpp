// Bluetooth Low Energy over BlueZ's D-Bus interface: discovery with an LE
// filter, Device1.Connect, the GattService1/GattCharacteristic1 objects,
// StartNotify and WriteValue. BlueZ splits manufacturer data into company id
// and value; the advertisement carries the raw bytes again. Every callback
// goes through one serial queue per central, off the bus thread, so that a
// callback may call BlueZ again and value updates keep their order.
#include <algorithm>
#include <map>
#include <thread>
#include <mutex>
#include <set>

#include "BleCentral.h"
#include "BluezBus.h"
#include "HostsInForce.h"
#include "SerialQueue.h"

namespace tarn::platform {

namespace {

BleError bleError(const std::string& text, int64_t code = 0) { return BleError{"org.bluez", code, text}; }

// Flags are combined, so "write" with "notify" sets both bits; a flag not listed here, such as
// "read", adds nothing.
uint8_t propertiesFrom(const std::vector<std::string>& flags) {
  uint8_t properties = 0;
  for (const auto& flag : flags) {
    if (flag == "write-without-response")
      properties |= kBlePropertyWriteWithoutResponse;
    else if (flag == "write")
      properties |= kBlePropertyWrite;
    else if (flag == "notify")
      properties |= kBlePropertyNotify;
  }
  return properties;
}

std::optional<std::vector<uint8_t>> manufacturerData(const bluez::InterfaceMap& interfaces) {
  std::map<uint16_t, sdbus::Variant> data;
  if (!bluez::property(interfaces, bluez::kDevice, "ManufacturerData", data) || data.empty()) return std::nullopt;
  // The map is ordered by id, so a device that sends several entries is represented by the one
  // with the lowest id.
  const auto& [company, value] = *data.begin();
  // The id goes in low byte first, as it is sent over the air: id 0x0102 with value 03 04 gives 02
  // 01 03 04.
  std::vector<uint8_t> raw{static_cast<uint8_t>(company & 0xFF), static_cast<uint8_t>(company >> 8)};
  if (value.containsValueOfType<std::vector<uint8_t>>()) {
    const auto bytes = value.get<std::vector<uint8_t>>();
    raw.insert(raw.end(), bytes.begin(), bytes.end());
  }
  return raw;
}

class BluezCentral;

// One remote device, addressed by its BlueZ object path. Discovery and notification requests run
// as tasks on the central's queue and answer through the delegate; each task holds the peripheral,
// so it survives until its answer is given. mutex_ guards delegate_ and services_ and is released
// before a delegate is called.
class BluezPeripheral : public BlePeripheral, public std::enable_shared_from_this<BluezPeripheral> {
 public:
  BluezPeripheral(std::shared_ptr<bluez::Bus> bus, std::string path, std::string address, SerialQueue& events)
      : bus_(std::move(bus)), path_(std::move(path)), address_(std::move(address)), events_(events) {}

  const std::string& path() const { return path_; }
  std::string identifier() override { return address_; }
  std::shared_ptr<BlePeripheralDelegate> delegate() {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
  }
  void setDelegate(std::weak_ptr<BlePeripheralDelegate> delegate) override {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
  }

  void discoverServices(const std::vector<std::string>& uuids) override {
    auto self = shared_from_this();
    events_.async([self, uuids] {
      std::optional<BleError> error;
      bluez::ManagedObjects objects;
      std::string text;
      // BlueZ resolves the services after the connection; wait for it, bounded.
      bool resolved = false;
      // At most 100 looks with 100 ms between them, so about ten seconds plus the time of the
      // calls. The wait occupies the central's event queue, so its other callbacks come after it.
      // A failed property read ends the wait at once.
      for (int i = 0; i < 100 && !resolved; ++i) {
        sdbus::Variant value;
        if (!self->bus_->getProperty(self->path_, bluez::kDevice, "ServicesResolved", value, text)) break;
        resolved = value.containsValueOfType<bool>() && value.get<bool>();
        if (!resolved) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      std::vector<std::shared_ptr<BleService>> found;
      if (!resolved || !self->bus_->managedObjects(objects, text)) {
        error = bleError(resolved ? text : "services not resolved");
      } else {
        for (const auto& [path, interfaces] : objects) {
          sdbus::ObjectPath device;
          std::string uuid;
          // The tree holds the objects of all devices BlueZ knows, so a service is kept only when
          // its Device property names this peripheral.
          if (!bluez::property(interfaces, bluez::kGattService, "Device", device) || device != self->path_) continue;
          if (!bluez::property(interfaces, bluez::kGattService, "UUID", uuid)) continue;
          // An empty list asks for every service.
          const bool wanted = uuids.empty() || std::any_of(uuids.begin(), uuids.end(),
                                                           [&](const std::string& u) { return bleUuidEqual(u, uuid); });
          if (wanted) found.push_back(std::make_shared<BleService>(uuid, path));
        }
      }
      {
        // Stored before the delegate is told, so that services() already gives the new list inside
        // the callback; after an error that list is empty.
        std::lock_guard lock(self->mutex_);
        self->services_ = found;
      }
      if (auto d = self->delegate()) d->didDiscoverServices(*self, error);
    });
  }

  void discoverCharacteristics(const std::shared_ptr<BleService>& service) override {
    auto self = shared_from_this();
    events_.async([self, service] {
      std::optional<BleError> error;
      bluez::ManagedObjects objects;
      std::string text;
      std::vector<std::shared_ptr<BleCharacteristic>> found;
      if (!self->bus_->managedObjects(objects, text)) {
        error = bleError(text);
      } else {
        for (const auto& [path, interfaces] : objects) {
          sdbus::ObjectPath owner;
          std::string uuid;
          std::vector<std::string> flags;
          // A characteristic belongs to the service whose object path, kept as the handle, stands
          // in its Service property.
          if (!bluez::property(interfaces, bluez::kGattCharacteristic, "Service", owner) || owner != service->handle())
            continue;
          bluez::property(interfaces, bluez::kGattCharacteristic, "UUID", uuid);
          bluez::property(interfaces, bluez::kGattCharacteristic, "Flags", flags);
          found.push_back(std::make_shared<BleCharacteristic>(uuid, propertiesFrom(flags), path));
          uint16_t mtu = 0;
          // Values of 3 or less are ignored, which keeps maximumWriteValueLength() above zero.
          // When several characteristics tell an MTU, the last one read counts for the whole
          // peripheral.
          if (bluez::property(interfaces, bluez::kGattCharacteristic, "MTU", mtu) && mtu > 3) self->mtu_ = mtu;
        }
      }
      service->setCharacteristics(found);
      if (auto d = self->delegate()) d->didDiscoverCharacteristics(*self, service, error);
    });
  }

  std::vector<std::shared_ptr<BleService>> services() override {
    std::lock_guard lock(mutex_);
    return services_;
  }

  // Finds only what discoverCharacteristics() has stored; before that the result is null and a
  // value update for the path is dropped. services() hands out a copy, so mutex_ is not held
  // during the search.
  std::shared_ptr<BleCharacteristic> characteristic(const std::string& path) {
    for (const auto& service : services()) {
      for (const auto& c : service->characteristics()) {
        if (c->handle() == path) return c;
      }
    }
    return nullptr;
  }

  void setNotifyValue(bool on, const std::shared_ptr<BleCharacteristic>& characteristic) override {
    auto self = shared_from_this();
    events_.async([self, on, characteristic] {
      std::string text;
      const bool ok = self->bus_->call(characteristic->handle(), bluez::kGattCharacteristic,
                                       on ? "StartNotify" : "StopNotify", nullptr, nullptr, text);
      // The characteristic changes its state only when BlueZ accepted the call; the delegate hears
      // of success and failure alike.
      if (ok) characteristic->setNotifying(on);
      if (auto d = self->delegate())
        d->didUpdateNotificationState(*self, characteristic, ok ? std::nullopt : std::optional(bleError(text)));
    });
  }

  // Waits for BlueZ's answer, so that chunks keep their order and none is
  // dropped by a full queue.
  void writeValue(const std::vector<uint8_t>& value, const std::shared_ptr<BleCharacteristic>& characteristic,
                  int writeType) override {
    std::string text;
    // Runs on the caller's thread, unlike the other requests, so a long transfer does not hold up
    // the event queue.
    const bool ok = bus_->call(
        characteristic->handle(), bluez::kGattCharacteristic, "WriteValue",
        [&](sdbus::MethodCall& m) {
          std::map<std::string, sdbus::Variant> options{
              {"type", sdbus::Variant(std::string(writeType == kBleWriteWithResponse ? "request" : "command"))}};
          m << value << options;
        },
        nullptr, text);
    // Only a write with response is answered through the delegate, and that answer goes through
    // the queue, so it never arrives inside this call's own stack.
    if (writeType != kBleWriteWithResponse) return;
    auto self = shared_from_this();
    events_.async([self, characteristic, ok, text] {
      if (auto d = self->delegate())
        d->didWriteValue(*self, characteristic, ok ? std::nullopt : std::optional(bleError(text)));
    });
  }

  // An ATT write spends three bytes on its opcode and handle: the default MTU of 23 leaves 20
  // bytes for the value, an MTU of 247 leaves 244.
  int64_t maximumWriteValueLength(int) override { return mtu_ - 3; }

 private:
  std::shared_ptr<bluez::Bus> bus_;
  std::string path_;
  std::string address_;
  // Belongs to the central that made this peripheral, so nothing may be queued here once that
  // central is gone.
  SerialQueue& events_;
  std::mutex mutex_;
  std::weak_ptr<BlePeripheralDelegate> delegate_;
  std::vector<std::shared_ptr<BleService>> services_;
  std::atomic<uint16_t> mtu_{23};  // the ATT default until BlueZ tells
};

// Scans, connects and passes on BlueZ's signals for one delegate. BlueZ's signals and the answers
// to Connect are moved to events_, where the delegate is called; mutex_ guards the scan state and
// the device tables, and is released before each delegate call because a delegate may call back
// into connect() or cancelPeripheralConnection().
class BluezCentral : public BleCentral, public std::enable_shared_from_this<BluezCentral> {
 public:
  explicit BluezCentral(std::weak_ptr<BleCentralDelegate> delegate) : delegate_(std::move(delegate)) {}
  ~BluezCentral() override {
    // Signal handlers go first, then the queue drains.
    std::lock_guard lock(mutex_);
    slots_.clear();
  }

  // Asks BlueZ anew at each call. No bus, no answer and no adapter all count as unsupported, while
  // an adapter that is present but not powered is reported as powered off.
  int64_t state() override {
    bluez::ManagedObjects objects;
    std::string adapter;
    if (!tree(objects, adapter)) return kBleStateUnsupported;
    bool powered = false;
    // at() relies on the adapter path having been taken from this same tree.
    bluez::property(objects.at(sdbus::ObjectPath(adapter)), bluez::kAdapter, "Powered", powered);
    return powered ? kBleStatePoweredOn : kBleStatePoweredOff;
  }

  void scanForPeripherals() override {
    auto self = shared_from_this();
    events_.async([self] {
      bluez::ManagedObjects objects;
      std::string adapter;
      auto bus = self->tree(objects, adapter);
      if (!bus) return;
      // The handlers are in place before discovery starts, so a device that appears right away is
      // not missed.
      self->listen(bus);
      std::string error;
      bus->call(
          adapter, bluez::kAdapter, "SetDiscoveryFilter",
          [](sdbus::MethodCall& m) {
            std::map<std::string, sdbus::Variant> filter{{"Transport", sdbus::Variant(std::string("le"))},
                                                         {"DuplicateData", sdbus::Variant(false)}};
            m << filter;
          },
          nullptr, error);
      {
        // Must come before StartDiscovery and the loop below, since advertised() drops everything
        // while scanning_ is false. Clearing reported_ lets each scan report every device once
        // more.
        std::lock_guard lock(self->mutex_);
        self->scanning_ = true;
        self->reported_.clear();
        self->adapter_ = adapter;
      }
      bus->call(adapter, bluez::kAdapter, "StartDiscovery", nullptr, nullptr, error);
      // Devices BlueZ already knows advertise no new object: report them now.
      for (const auto& [path, interfaces] : objects) self->advertised(path, interfaces);
    });
  }

  void stopScan() override {
    auto self = shared_from_this();
    events_.async([self] {
      std::string adapter;
      {
        std::lock_guard lock(self->mutex_);
        if (!self->scanning_) return;
        // Cleared before BlueZ is told to stop, so advertisements still waiting in the queue are
        // dropped. Without a running scan nothing is sent.
        self->scanning_ = false;
        adapter = self->adapter_;
      }
      std::string reason;
      if (auto bus = bluez::Bus::shared(reason))
        bus->call(adapter, bluez::kAdapter, "StopDiscovery", nullptr, nullptr, reason);
    });
  }

  void connect(const std::shared_ptr<BlePeripheral>& peripheral) override {
    auto self = shared_from_this();
    auto p = std::dynamic_pointer_cast<BluezPeripheral>(peripheral);
    if (!p) return;
    std::string reason;
    auto bus = bluez::Bus::shared(reason);
    if (!bus) {
      // Queued instead of called directly, so that the delegate is not entered from within
      // connect().
      events_.async([self, peripheral, reason] {
        if (auto d = self->delegate_.lock()) d->didFailToConnectPeripheral(peripheral, bleError(reason));
      });
      return;
    }
    {
      // Entered before the call goes out, because value updates and a disconnection are matched
      // against connected_. An old mark in cancelled_ is removed, or a later loss of this
      // connection would pass for one that was asked for.
      std::lock_guard lock(mutex_);
      cancelled_.erase(p->path());
      connected_[p->path()] = p;
    }
    bus->callAsync(p->path(), bluez::kDevice, "Connect", nullptr, [self, p](const std::string& error) {
      self->events_.async([self, p, error] {
        auto d = self->delegate_.lock();
        if (!d) return;
        // An empty text means that BlueZ reported no error.
        if (error.empty())
          d->didConnectPeripheral(p);
        else
          d->didFailToConnectPeripheral(p, bleError(error));
      });
    });
  }

  void cancelPeripheralConnection(const std::shared_ptr<BlePeripheral>& peripheral) override {
    auto p = std::dynamic_pointer_cast<BluezPeripheral>(peripheral);
    if (!p) return;
    {
      std::lock_guard lock(mutex_);
      // Marked before Disconnect is sent, since the signal may come back at once. The delegate is
      // told from propertiesChanged(), not from here.
      cancelled_.insert(p->path());
    }
    std::string reason;
    if (auto bus = bluez::Bus::shared(reason))
      bus->callAsync(p->path(), bluez::kDevice, "Disconnect", nullptr, nullptr);
  }

 private:
  // Fills the object tree and the path of the first adapter; gives the bus only when both were
  // found, so callers need a single check.
  std::shared_ptr<bluez::Bus> tree(bluez::ManagedObjects& objects, std::string& adapter) {
    std::string reason;
    auto bus = bluez::Bus::shared(reason);
    if (!bus || !bus->managedObjects(objects, reason)) return nullptr;
    adapter = bluez::firstAdapter(objects);
    return adapter.empty() ? nullptr : bus;
  }

  // Signals of BlueZ, handed to the event queue.
  void listen(const std::shared_ptr<bluez::Bus>& bus) {
    std::lock_guard lock(mutex_);
    // The handlers are registered once and serve all later scans of this central.
    if (!slots_.empty()) return;
    bus_ = bus;
    // The central owns the slots, so a strong reference in their handlers would form a cycle and
    // keep it alive for good.
    std::weak_ptr<BluezCentral> weak = weak_from_this();
    slots_.push_back(bus->match("org.freedesktop.DBus.ObjectManager", "InterfacesAdded", [weak](sdbus::Message& m) {
      sdbus::ObjectPath path;
      bluez::InterfaceMap interfaces;
      m >> path >> interfaces;
      if (auto self = weak.lock())
        self->events_.async([self, path, interfaces] { self->advertised(path, interfaces); });
    }));
    slots_.push_back(bus->match(bluez::kProperties, "PropertiesChanged", [weak](sdbus::Message& m) {
      std::string interface;
      bluez::Properties changed;
      m >> interface >> changed;
      const std::string path = m.getPath();
      if (auto self = weak.lock())
        self->events_.async([self, path, interface, changed] { self->propertiesChanged(path, interface, changed); });
    }));
  }

  // Reached from three sides: the devices known when a scan starts, new objects, and changed
  // manufacturer data. Objects without a device address, such as adapters and services, are passed
  // over.
  void advertised(const std::string& path, const bluez::InterfaceMap& interfaces) {
    std::string address;
    if (!bluez::property(interfaces, bluez::kDevice, "Address", address)) return;
    {
      std::lock_guard lock(mutex_);
      // The added slash keeps adapter /org/bluez/hci1 from matching devices below
      // /org/bluez/hci10. The insertion comes last, so a device turned away by the earlier tests
      // is not marked as reported.
      if (!scanning_ || path.rfind(adapter_ + "/", 0) != 0 || !reported_.insert(path).second) return;
    }
    BleAdvertisement advertisement;
    std::string name;
    if (bluez::property(interfaces, bluez::kDevice, "Name", name)) advertisement.localName = name;
    advertisement.manufacturerData = manufacturerData(interfaces);
    int16_t rssi = 0;
    bluez::property(interfaces, bluez::kDevice, "RSSI", rssi);
    auto peripheral = std::make_shared<BluezPeripheral>(bus_, path, address, events_);
    if (auto d = delegate_.lock()) d->didDiscoverPeripheral(peripheral, advertisement, rssi);
  }

  void propertiesChanged(const std::string& path, const std::string& interface, const bluez::Properties& changed) {
    if (interface == bluez::kDevice) {
      const auto connected = changed.find("Connected");
      // Only the change to false matters here; a connection made is reported by the answer to
      // Connect.
      if (connected != changed.end() && connected->second.containsValueOfType<bool>() &&
          !connected->second.get<bool>()) {
        std::shared_ptr<BluezPeripheral> p;
        bool cancelled = false;
        {
          std::lock_guard lock(mutex_);
          const auto it = connected_.find(path);
          // A device this central did not connect, or whose loss was already reported, gives no
          // event.
          if (it == connected_.end()) return;
          p = it->second;
          connected_.erase(it);
          cancelled = cancelled_.erase(path) != 0;
        }
        // A disconnection we asked for carries no error.
        if (auto d = delegate_.lock())
          d->didDisconnectPeripheral(
              p, cancelled ? std::nullopt
                           : std::optional(bleError("peripheral disconnected", kBleErrorPeripheralDisconnected)));
        return;
      }
      // The signal carries just the properties that changed, so the whole object is read again to
      // get the address and name as well. advertised() then still drops a device already reported
      // in this scan.
      if (changed.count("ManufacturerData") != 0) {
        bluez::InterfaceMap interfaces;
        std::string error;
        bluez::ManagedObjects objects;
        std::shared_ptr<bluez::Bus> bus;
        {
          std::lock_guard lock(mutex_);
          bus = bus_;
        }
        if (bus && bus->managedObjects(objects, error)) {
          const auto it = objects.find(sdbus::ObjectPath(path));
          if (it != objects.end()) advertised(path, it->second);
        }
      }
      return;
    }
    if (interface != bluez::kGattCharacteristic) return;
    const auto value = changed.find("Value");
    if (value == changed.end() || !value->second.containsValueOfType<std::vector<uint8_t>>()) return;
    // Collected under the lock and called after it, so that a delegate may connect or cancel from
    // inside its callback.
    std::vector<std::shared_ptr<BluezPeripheral>> peripherals;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [devicePath, p] : connected_) {
        // A characteristic's path lies below its device's path, so the prefix with a slash finds
        // the owner.
        if (path.rfind(devicePath + "/", 0) == 0) peripherals.push_back(p);
      }
    }
    for (const auto& p : peripherals) {
      auto c = p->characteristic(path);
      auto d = p->delegate();
      if (c && d) d->didUpdateValue(*p, c, value->second.get<std::vector<uint8_t>>(), std::nullopt);
    }
  }

  // Set once in the constructor, so it is read without mutex_.
  std::weak_ptr<BleCentralDelegate> delegate_;
  std::mutex mutex_;
  std::shared_ptr<bluez::Bus> bus_;
  std::vector<sdbus::Slot> slots_;
  bool scanning_ = false;
  std::string adapter_;
  std::set<std::string> reported_;
  // Keyed by object path; holds each peripheral from connect() until its disconnection is
  // signalled, so it stays alive even if the caller lets go of it.
  std::map<std::string, std::shared_ptr<BluezPeripheral>> connected_;
  // Paths whose disconnection was asked for; the mark is used up by the disconnection or removed
  // by the next connect().
  std::set<std::string> cancelled_;
  SerialQueue events_{"tarn-ble-events"};  // last: its tasks use the members above
};

class BluezBleHost : public BleHost {
 public:
  // Each central gets its own event queue and its own scan state.
  std::shared_ptr<BleCentral> makeCentral(std::weak_ptr<BleCentralDelegate> delegate) override {
    return std::make_shared<BluezCentral>(std::move(delegate));
  }
};

}  // namespace

std::shared_ptr<BleHost> makeBluezBleHost() { return std::make_shared<BluezBleHost>(); }

}  // namespace tarn::platform
