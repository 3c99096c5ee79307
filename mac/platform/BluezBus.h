#pragma once
// The one D-Bus helper of the BlueZ layers (classic and Low Energy): a system
// bus connection with its own event thread, method calls that are always
// bounded by a time-out, the object tree of org.bluez, and signal matches.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

namespace tarn::platform::bluez {

using Properties = std::map<std::string, sdbus::Variant>;
using InterfaceMap = std::map<std::string, Properties>;
using ManagedObjects = std::map<sdbus::ObjectPath, InterfaceMap>;

inline constexpr const char* kService = "org.bluez";
inline constexpr const char* kAdapter = "org.bluez.Adapter1";
inline constexpr const char* kDevice = "org.bluez.Device1";
inline constexpr const char* kGattService = "org.bluez.GattService1";
inline constexpr const char* kGattCharacteristic = "org.bluez.GattCharacteristic1";
inline constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

// Every call waits at most this long for BlueZ.
inline constexpr std::chrono::milliseconds kCallTimeout{5000};

class Bus {
 public:
  using Fill = std::function<void(sdbus::MethodCall&)>;
  using Read = std::function<void(sdbus::MethodReply&)>;
  using SignalHandler = std::function<void(sdbus::Message&)>;

  // The process's connection to the system bus (DBUS_SYSTEM_BUS_ADDRESS is
  // honoured); null, with `reason` set, when there is none. A failed attempt
  // is tried again by the next caller.
  static std::shared_ptr<Bus> shared(std::string& reason);

  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // One call to BlueZ; false with `error` set on failure or time-out.
  bool call(const std::string& path, const std::string& interface, const std::string& method, const Fill& fill,
            const Read& read, std::string& error);
  // Starts a call and returns; `done` gets the error text (empty on success)
  // on the bus thread.
  void callAsync(const std::string& path, const std::string& interface, const std::string& method, const Fill& fill,
                 std::function<void(const std::string& error)> done);
  bool managedObjects(ManagedObjects& objects, std::string& error);
  bool getProperty(const std::string& path, const std::string& interface, const std::string& name,
                   sdbus::Variant& value, std::string& error);
  bool setProperty(const std::string& path, const std::string& interface, const std::string& name,
                   const sdbus::Variant& value, std::string& error);
  // Signals from BlueZ of one interface and member; handlers run on the bus
  // thread until the returned slot is dropped.
  sdbus::Slot match(const std::string& interface, const std::string& member, SignalHandler handler);

 private:
  explicit Bus(std::unique_ptr<sdbus::IConnection> connection);
  sdbus::IProxy& proxy(const std::string& path);

  std::unique_ptr<sdbus::IConnection> connection_;
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<sdbus::IProxy>> proxies_;
};

// The path of the first adapter in the tree, empty when there is none.
std::string firstAdapter(const ManagedObjects& objects);
// A property of one interface of an object, when present and of type T.
template <class T>
bool property(const InterfaceMap& interfaces, const char* interface, const char* name, T& out) {
  const auto i = interfaces.find(interface);
  if (i == interfaces.end()) return false;
  const auto p = i->second.find(name);
  if (p == i->second.end() || !p->second.containsValueOfType<T>()) return false;
  out = p->second.get<T>();
  return true;
}
// "AA:BB:..." as BlueZ writes it into object paths ("dev_AA_BB_...").
std::string devicePath(const std::string& adapter, const std::string& address);

}  // namespace tarn::platform::bluez
