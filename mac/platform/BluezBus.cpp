/*
 * Carries method calls and signals between the program and BlueZ over one shared system bus
 * connection, whose event loop runs on its own thread. Calls go out through a proxy cached for
 * each object path, and replies arrive on the bus thread. The blocking call() sends the same way
 * and then sleeps until the reply handler wakes it, and the property and object tree helpers are
 * built on it. It must therefore not be used on the bus thread, which would then be waiting for a
 * reply that it has to deliver itself.
 */
#include "BluezBus.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>

#include "tarn/platform/asciicase.h"

namespace tarn::platform::bluez {

namespace {
std::string describe(const sdbus::Error& e) {
  std::string text = e.getMessage();
  if (text.empty()) text = e.getName();
  return text;
}
}  // namespace

// The lock is held while connecting, so callers arriving together share one connection. `reason`
// is written on failure only.
std::shared_ptr<Bus> Bus::shared(std::string& reason) {
  static std::mutex mutex;
  static std::shared_ptr<Bus> bus;
  std::lock_guard lock(mutex);
  if (bus) return bus;
  try {
    // The constructor is private, so make_shared cannot reach it.
    bus.reset(new Bus(sdbus::createSystemBusConnection()));
    return bus;
  } catch (const sdbus::Error& e) {
    reason = "no system D-Bus for BlueZ (" + describe(e) + ")";
    return nullptr;
  }
}

Bus::Bus(std::unique_ptr<sdbus::IConnection> connection) : connection_(std::move(connection)) {
  connection_->enterEventLoopAsync();
}

// The event loop stops before the members go. proxies_ is declared after connection_ and so
// destroyed first, as the proxies refer to the connection.
Bus::~Bus() {
  try {
    connection_->leaveEventLoop();
  } catch (const sdbus::Error&) {
  }
}

// Entries are never erased, so the reference stays valid as long as the Bus. If creating a proxy
// throws, the empty slot stays and the next call tries again.
sdbus::IProxy& Bus::proxy(const std::string& path) {
  std::lock_guard lock(mutex_);
  auto& slot = proxies_[path];
  if (!slot) slot = sdbus::createProxy(*connection_, kService, path);
  return *slot;
}

void Bus::callAsync(const std::string& path, const std::string& interface, const std::string& method, const Fill& fill,
                    std::function<void(const std::string& error)> done) {
  try {
    auto& p = proxy(path);
    auto message = p.createMethodCall(interface, method);
    if (fill) fill(message);
    p.callMethod(
        message,
        [done](sdbus::MethodReply&, const sdbus::Error* error) {
          if (done) done(error ? describe(*error) : std::string());
        },
        std::chrono::duration_cast<std::chrono::microseconds>(kCallTimeout).count());
  } catch (const sdbus::Error& e) {
    // The call could not be built or sent: here `done` runs on the caller's thread, before
    // callAsync returns.
    if (done) done(describe(e));
  }
}

bool Bus::call(const std::string& path, const std::string& interface, const std::string& method, const Fill& fill,
               const Read& read, std::string& error) {
  // Asynchronous underneath: the bus thread may be running, and the wait is
  // bounded here as well as by the call's own time-out.
  struct Pending {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::string error;
  };
  // Shared with the reply handler, because a reply can still come after the caller has given up;
  // the last holder frees it.
  auto pending = std::make_shared<Pending>();
  try {
    auto& p = proxy(path);
    auto message = p.createMethodCall(interface, method);
    if (fill) fill(message);
    p.callMethod(
        message,
        [pending, read](sdbus::MethodReply& reply, const sdbus::Error* e) {
          std::string text;
          if (e) {
            text = describe(*e);
          } else if (read) {
            // An unreadable reply becomes an error text, so the exception stays off the bus thread
            // and the caller is still woken.
            try {
              read(reply);
            } catch (const sdbus::Error& bad) {
              text = "malformed reply (" + describe(bad) + ")";
            }
          }
          std::lock_guard lock(pending->mutex);
          pending->error = std::move(text);
          pending->done = true;
          pending->cv.notify_all();
        },
        std::chrono::duration_cast<std::chrono::microseconds>(kCallTimeout).count());
  } catch (const sdbus::Error& e) {
    error = describe(e);
    return false;
  }
  std::unique_lock lock(pending->mutex);
  // The call's own limit of 5 s normally ends the wait with an error reply; 5 + 1 = 6 s covers a
  // handler that does not run. The predicate also catches a reply that came before the wait began.
  if (!pending->cv.wait_for(lock, kCallTimeout + std::chrono::seconds(1), [&] { return pending->done; })) {
    error = method + ": BlueZ did not answer in time";
    return false;
  }
  error = pending->error;
  return error.empty();
}

bool Bus::managedObjects(ManagedObjects& objects, std::string& error) {
  return call(
      "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", nullptr,
      [&objects](sdbus::MethodReply& reply) { reply >> objects; }, error);
}

bool Bus::getProperty(const std::string& path, const std::string& interface, const std::string& name,
                      sdbus::Variant& value, std::string& error) {
  return call(
      path, kProperties, "Get", [&](sdbus::MethodCall& m) { m << interface << name; },
      [&value](sdbus::MethodReply& reply) { reply >> value; }, error);
}

bool Bus::setProperty(const std::string& path, const std::string& interface, const std::string& name,
                      const sdbus::Variant& value, std::string& error) {
  return call(
      path, kProperties, "Set", [&](sdbus::MethodCall& m) { m << interface << name << value; }, nullptr, error);
}

// The rule names no object path, so the handler gets the signal from every BlueZ object and must
// tell them apart itself.
sdbus::Slot Bus::match(const std::string& interface, const std::string& member, SignalHandler handler) {
  const std::string rule =
      "type='signal',sender='" + std::string(kService) + "',interface='" + interface + "',member='" + member + "'";
  return connection_->addMatch(rule, [handler](sdbus::Message& message) {
    try {
      handler(message);
    } catch (const sdbus::Error&) {
      // A signal we cannot read is dropped.
    }
  });
}

// The map is sorted by path, so hci0 comes before hci1 whatever order BlueZ listed them in.
std::string firstAdapter(const ManagedObjects& objects) {
  for (const auto& [path, interfaces] : objects) {
    if (interfaces.count(kAdapter) != 0) return path;
  }
  return {};
}

// With adapter /org/bluez/hci0, aa:bb:cc:dd:ee:ff becomes /org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF.
std::string devicePath(const std::string& adapter, const std::string& address) {
  std::string tail = address;
  std::replace(tail.begin(), tail.end(), ':', '_');
  return adapter + "/dev_" + asciiUppered(tail);
}

}  // namespace tarn::platform::bluez
