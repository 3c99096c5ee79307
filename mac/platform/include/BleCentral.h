/*
 * Abstract interfaces for a BLE central, its peripherals and the host that makes them, with small
 * concrete classes for services and characteristics. Control starts at makeCentral; a scan hands
 * peripherals to the central delegate, and the same shared pointers go back into connect. On a
 * connected peripheral the caller sets a delegate, then discovers services, the characteristics of
 * each service, and lastly subscribes or writes. Requests return void, so their outcome comes back
 * through the two delegate interfaces.
 */
#pragma once
// The host's Bluetooth Low Energy central as the class family's BLE scanner
// and port need it: state, scanning with advertisement data, connecting,
// GATT discovery, notifications and writes, served by BlueZ over D-Bus.
// Callbacks arrive on the host's own threads.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#pragma GCC visibility push(default)

namespace tarn::platform {

// Central states.
inline constexpr int64_t kBleStateUnknown = 0;
// The value 1 has no name here, so code must not assume that the states form an unbroken range.
inline constexpr int64_t kBleStateUnsupported = 2;
inline constexpr int64_t kBleStateUnauthorized = 3;
inline constexpr int64_t kBleStatePoweredOff = 4;
inline constexpr int64_t kBleStatePoweredOn = 5;

// Characteristic properties.
inline constexpr uint8_t kBlePropertyWriteWithoutResponse = 0x04;
// Properties are bits to test with &: 0x18 means write and notify together, 0x0C both kinds of
// write.
inline constexpr uint8_t kBlePropertyWrite = 0x08;
inline constexpr uint8_t kBlePropertyNotify = 0x10;

// Write types.
inline constexpr int kBleWriteWithResponse = 0;
// A write type is a plain number, not a property bit: type 1 belongs to property 0x04, type 0 to
// 0x08.
inline constexpr int kBleWriteWithoutResponse = 1;

// Error codes of a lost link.
inline constexpr int64_t kBleErrorConnectionTimeout = 6;
inline constexpr int64_t kBleErrorPeripheralDisconnected = 7;

// Travels inside std::optional, where an empty optional means no error; the default code of 0
// alone does not signal success.
struct BleError {
  std::string domain;
  int64_t code = 0;
  std::string description;
};

// UUIDs are texts compared without regard to case.
bool bleUuidEqual(const std::string& a, const std::string& b);

// The UUID, properties and handle have no setters, so threads can read them without a lock. The
// atomic member makes the class non-copyable, hence the shared pointers.
class BleCharacteristic {
 public:
  BleCharacteristic(std::string uuid, uint8_t properties, std::string handle = {})
      : uuid_(std::move(uuid)), properties_(properties), handle_(std::move(handle)) {}
  const std::string& uuid() const { return uuid_; }
  uint8_t properties() const { return properties_; }
  // The host's own name for it (the D-Bus object path for BlueZ).
  const std::string& handle() const { return handle_; }
  bool isNotifying() const { return notifying_; }
  // Records the state only; the request to the device is BlePeripheral::setNotifyValue.
  void setNotifying(bool on) { notifying_ = on; }

 private:
  std::string uuid_;
  uint8_t properties_;
  std::string handle_;
  std::atomic<bool> notifying_{false};
};

class BleService {
 public:
  BleService(std::string uuid, std::string handle = {}) : uuid_(std::move(uuid)), handle_(std::move(handle)) {}
  const std::string& uuid() const { return uuid_; }
  const std::string& handle() const { return handle_; }
  // Returns a copy of the list taken under the lock, so a caller can iterate while another thread
  // replaces it. The copy shares the characteristic objects but misses later replacements.
  std::vector<std::shared_ptr<BleCharacteristic>> characteristics() const {
    std::lock_guard lock(mutex_);
    return characteristics_;
  }
  // Replaces the whole list rather than adding to it; old characteristics live on while someone
  // holds them.
  void setCharacteristics(std::vector<std::shared_ptr<BleCharacteristic>> list) {
    std::lock_guard lock(mutex_);
    characteristics_ = std::move(list);
  }

 private:
  std::string uuid_;
  std::string handle_;
  // Guards characteristics_ alone; mutable so that the const getter can lock it.
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<BleCharacteristic>> characteristics_;
};

class BlePeripheral;

// The peripheral comes by reference, so a delegate that wants to keep it needs the shared pointer
// from elsewhere, such as didDiscoverPeripheral.
class BlePeripheralDelegate {
 public:
  virtual ~BlePeripheralDelegate() = default;
  virtual void didDiscoverServices(BlePeripheral& peripheral, const std::optional<BleError>& error) = 0;
  virtual void didDiscoverCharacteristics(BlePeripheral& peripheral, const std::shared_ptr<BleService>& service,
                                          const std::optional<BleError>& error) = 0;
  virtual void didUpdateNotificationState(BlePeripheral& peripheral,
                                          const std::shared_ptr<BleCharacteristic>& characteristic,
                                          const std::optional<BleError>& error) = 0;
  virtual void didWriteValue(BlePeripheral& peripheral, const std::shared_ptr<BleCharacteristic>& characteristic,
                             const std::optional<BleError>& error) = 0;
  // Copy the bytes to keep them beyond the call, since the value is only a reference.
  virtual void didUpdateValue(BlePeripheral& peripheral, const std::shared_ptr<BleCharacteristic>& characteristic,
                              const std::vector<uint8_t>& value, const std::optional<BleError>& error) = 0;
};

class BlePeripheral {
 public:
  virtual ~BlePeripheral() = default;
  virtual std::string identifier() = 0;
  // Held weakly: the caller must keep the delegate alive elsewhere.
  virtual void setDelegate(std::weak_ptr<BlePeripheralDelegate> delegate) = 0;
  // Only the services named (all when the list is empty).
  virtual void discoverServices(const std::vector<std::string>& uuids) = 0;
  virtual void discoverCharacteristics(const std::shared_ptr<BleService>& service) = 0;
  virtual std::vector<std::shared_ptr<BleService>> services() = 0;
  virtual void setNotifyValue(bool on, const std::shared_ptr<BleCharacteristic>& characteristic) = 0;
  virtual void writeValue(const std::vector<uint8_t>& value, const std::shared_ptr<BleCharacteristic>& characteristic,
                          int writeType) = 0;
  // The limit depends on the write type, so ask with the type the write will use.
  virtual int64_t maximumWriteValueLength(int writeType) = 0;
};

// An absent field differs from an empty one. Manufacturer bytes 34 12 01 (hex) give company id
// 0x1234 and the value 01.
struct BleAdvertisement {
  std::optional<std::string> localName;
  // Raw manufacturer data: the company id (little-endian), then its value.
  std::optional<std::vector<uint8_t>> manufacturerData;
};

// Only discovery must be implemented; a delegate that connects should override the connection
// callbacks too, as the defaults silently drop those results.
class BleCentralDelegate {
 public:
  virtual ~BleCentralDelegate() = default;
  virtual void centralManagerDidUpdateState(int64_t /*state*/) {}
  virtual void didDiscoverPeripheral(const std::shared_ptr<BlePeripheral>& peripheral,
                                     const BleAdvertisement& advertisement, int64_t rssi) = 0;
  virtual void didConnectPeripheral(const std::shared_ptr<BlePeripheral>& /*peripheral*/) {}
  virtual void didFailToConnectPeripheral(const std::shared_ptr<BlePeripheral>& /*peripheral*/,
                                          const std::optional<BleError>& /*error*/) {}
  virtual void didDisconnectPeripheral(const std::shared_ptr<BlePeripheral>& /*peripheral*/,
                                       const std::optional<BleError>& /*error*/) {}
};

class BleCentral {
 public:
  virtual ~BleCentral() = default;
  virtual int64_t state() = 0;
  // Peripherals of any service, each advertisement reported once.
  virtual void scanForPeripherals() = 0;
  virtual void stopScan() = 0;
  virtual void connect(const std::shared_ptr<BlePeripheral>& peripheral) = 0;
  virtual void cancelPeripheralConnection(const std::shared_ptr<BlePeripheral>& peripheral) = 0;
};

class BleHost {
 public:
  virtual ~BleHost() = default;
  virtual std::shared_ptr<BleCentral> makeCentral(std::weak_ptr<BleCentralDelegate> delegate) = 0;
};

}  // namespace tarn::platform

#pragma GCC visibility pop
