/*
 * Keeps the process-wide table of device ports, filed by an address key, and the creator functions
 * that make a port for a given type. A request first looks its key up in the table, then returns
 * the port found or makes a new one. A new port is not filed by the request;
 * addCommPortInDictionary does that, under the key the request gave the port. Most lookups go
 * through Look, which sweeps out unused closed ports on the way. The table's mutex is not
 * recursive, so ports are created and closed only after it is released.
 */
#include "DevCommFactory.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "internal/Log.h"
#include "internal/CommPortTable.h"
#include "internal/NetworkAddress.h"
#include "tarn/platform/asciicase.h"

namespace tarn {
namespace {

struct Table {
  std::mutex mutex;
  std::map<std::string, DevCommFactory::Port> ports;
  int64_t shareType = DEV_PORT_REQ_NON_SHARED;
  std::map<int64_t, DevCommFactory::Creator> creators;
};

Table& table() {
  static Table* t = new Table();  // the ports outlive every static user
  return *t;
}

bool isNetworkType(int64_t type) {
  return type == DEV_TYPE_NETWORK || type == DEV_TYPE_WIRELESS_NETWORK || type == DEV_TYPE_WIRED_NETWORK;
}

// A look into the table: holds its lock, and first takes out the closed
// ports that only the table still holds (no controller and no task of their
// own can use them any more). Those are let go after the lock, as a port's
// destructor may call back into the table.
class Look {
 public:
  explicit Look(Table& t) : lock_(t.mutex) {
    for (auto it = t.ports.begin(); it != t.ports.end();) {
      // A use count of 1 is the table's own reference. getDeviceState runs under the table's lock,
      // so an implementation must not call back into the factory.
      if (it->second.use_count() == 1 && !(it->second->getDeviceState() & (DEV_STS_OPEN | DEV_STS_OFFLINE))) {
        // Moving the pointer out first leaves erase a null one to destroy, so no port destructor
        // runs under the lock.
        unused_.push_back(std::move(it->second));
        it = t.ports.erase(it);
      } else {
        ++it;
      }
    }
  }
  size_t swept() const { return unused_.size(); }

 private:
  std::vector<DevCommFactory::Port> unused_;  // before the lock: let go after it
  std::unique_lock<std::mutex> lock_;
};

bool isPortType(int64_t type) {
  return isNetworkType(type) || type == DEV_TYPE_BT_CLASSIC || type == DEV_TYPE_BT_BLE || type == DEV_TYPE_USB;
}

// Brings different spellings of one address to the same key: "00:1a:2b" and "00-1A-2B" both give
// "001A2B".
std::string bluetoothKey(const std::string& text) {
  std::string key;
  for (const char c : text) {
    if (c == ':' || c == '-') continue;
    key.push_back(platform::asciiUpper(c));
  }
  return key;
}

}  // namespace

// Returns null when a network address does not parse or no creator makes a port of the type. The
// delegate goes only to a newly made port; a known port keeps the one it has.
DevCommFactory::Port DevCommFactory::requestCommunicator(const DevCommInfo& info,
                                                         const std::shared_ptr<DevCommunicatorDelegate>& delegate,
                                                         int64_t shareType) {
  static const char* const kFunc = "DevCommFactory::requestCommunicator";
  // Checked before the table is asked: the key takes only the port's leading
  // digits, and a shared port never reads the text again.
  if (isNetworkType(info.commType()) && !parseNetworkAddress(info.ipAddress())) {
    TARN_LOG(LogLevel::comm, kFunc, "address not usable");
    return nullptr;
  }
  auto& t = table();
  const std::string key = getCommPortKey(info);
  Port known;
  {
    // The scope ends the lock before the steps below, which take it again and would deadlock. The
    // copy in known keeps the port alive, and out of other threads' sweeps, from then on.
    const Look look(t);
    if (shareType == DEV_PORT_REQ_NON_SHARED || shareType == DEV_PORT_REQ_SHARED) t.shareType = shareType;
    const auto it = t.ports.find(key);
    if (it != t.ports.end()) known = it->second;
  }
  Port port;
  if (known && shareType == DEV_PORT_REQ_SHARED) {
    TARN_LOG(LogLevel::trace, kFunc, "return shared object");
    port = known;
  } else if (known && shareType == DEV_PORT_REQ_NON_SHARED) {
    // The old port leaves the table and is closed before its successor is made, so whoever still
    // holds it has a closed port. The key is then free for the new one to be added.
    removeCommPortInDictionary(info);
    port = createCommunicator(info.commType(), delegate);
    if (port) port->setNotificationKey(key);
  } else if (known) {
    // A share type other than the two above also gets the known port, but leaves the remembered
    // share type as it was.
    port = known;
  } else {
    port = createCommunicator(info.commType(), delegate);
    if (port) port->setNotificationKey(key);
    TARN_LOG(LogLevel::trace, kFunc, "end, new communication interface");
  }
  TARN_LOG(LogLevel::trace, kFunc, "[portDict count] = %lu, notificationKey = %s",
           static_cast<unsigned long>(getNumberOfCommPorts()), key.c_str());
  return port;
}

DevCommFactory::Port DevCommFactory::createCommunicator(int64_t commType) {
  Creator creator;
  {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    const auto it = t.creators.find(commType);
    // Copied so that the creator runs without the lock and may itself use the factory.
    if (it != t.creators.end()) creator = it->second;
  }
  Port port = creator ? creator() : nullptr;
  if (!port) TARN_LOG(LogLevel::trace, "DevCommFactory::createCommunicator", "not supported port type");
  return port;
}

DevCommFactory::Port DevCommFactory::createCommunicator(int64_t commType,
                                                        const std::shared_ptr<DevCommunicatorDelegate>& delegate) {
  Port port = createCommunicator(commType);
  if (port) port->setDevDelegate(delegate);
  return port;
}

int64_t DevCommFactory::getCommPortShareType() {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  return t.shareType;
}

int64_t DevCommFactory::getNumberOfCommPorts() {
  auto& t = table();
  const Look look(t);
  return static_cast<int64_t>(t.ports.size());
}

bool DevCommFactory::checkCommPortExist(const DevCommInfo& info) {
  const std::string key = getCommPortKey(info);
  auto& t = table();
  const Look look(t);
  return t.ports.count(key) > 0;
}

bool DevCommFactory::addCommPortInDictionary(const Port& port) {
  static const char* const kFunc = "DevCommFactory::addCommPortInDictionary";
  if (!port) return false;
  auto& t = table();
  size_t count = 0;
  {
    // The sweep comes before the insertion, so a closed port that nobody uses does not block a new
    // one with the same key.
    const Look look(t);
    if (!t.ports.emplace(port->notificationKey(), port).second) {
      // Zero can stand for a refused insertion, since a successful one leaves at least one port in
      // the table.
      count = 0;
    } else {
      count = t.ports.size();
    }
  }
  if (count == 0) {
    TARN_LOG(LogLevel::trace, kFunc, "key value already exist");
    return false;
  }
  TARN_LOG(LogLevel::trace, kFunc, "added successfullly, [portDict count] = %lu", static_cast<unsigned long>(count));
  return true;
}

bool DevCommFactory::removeCommPortInDictionary(const DevCommInfo& info) {
  return removeCommPortInDictionary(info, nullptr);
}

// Takes the port out whatever its state and closes it, unless it is self: a port removing itself
// is not closed again from here. With a null self the port found is always closed.
bool DevCommFactory::removeCommPortInDictionary(const DevCommInfo& info, const DevCommunicator* self) {
  static const char* const kFunc = "DevCommFactory::removeCommPortInDictionary";
  const std::string key = getCommPortKey(info);
  Port port;
  size_t count = 0;
  {
    auto& t = table();
    // A plain lock, not a Look, whose sweep could take out the very entry sought and make this
    // report it as missing.
    std::lock_guard lock(t.mutex);
    const auto it = t.ports.find(key);
    if (it != t.ports.end()) {
      port = it->second;
      t.ports.erase(it);
      count = t.ports.size();
    }
  }
  if (!port) {
    TARN_LOG(LogLevel::trace, kFunc, "key value does not exist");
    return false;
  }
  if (port.get() != self) port->close();  // outside the lock: a port's close may call back in here
  TARN_LOG(LogLevel::trace, kFunc, "removed successfullly, [portDict count] = %lu", static_cast<unsigned long>(count));
  return true;
}

void dropUnusedCommPorts() {
  size_t swept = 0;
  {
    const Look look(table());
    swept = look.swept();
  }
  if (swept > 0)
    TARN_LOG(LogLevel::trace, "DevCommFactory::removeCommPortInDictionary", "removed %lu closed ports nobody uses",
             static_cast<unsigned long>(swept));
}

// The returned reference is made while the lock is still held, so no sweep can come between
// finding the port and holding it.
std::shared_ptr<DevCommunicator> knownCommPort(const DevCommInfo& info) {
  const std::string key = DevCommFactory::getCommPortKey(info);
  auto& t = table();
  const Look look(t);
  const auto it = t.ports.find(key);
  return it == t.ports.end() ? nullptr : it->second;
}

// Removes the entry only while it is still this very port. If another port has since been filed
// under the same key, that one stays, and nothing is closed.
bool DevCommFactory::removeOwnCommPortInDictionary(const DevCommInfo& info, const DevCommunicator* self) {
  const std::string key = getCommPortKey(info);
  size_t count = 0;
  {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    const auto it = t.ports.find(key);
    if (it == t.ports.end() || it->second.get() != self) return false;
    t.ports.erase(it);
    count = t.ports.size();
  }
  TARN_LOG(LogLevel::trace, "DevCommFactory::removeCommPortInDictionary",
           "removed successfullly, [portDict count] = %lu", static_cast<unsigned long>(count));
  return true;
}

// The key holds no type, so the three network types share one entry for the same address and port.
std::string DevCommFactory::getCommPortKey(const DevCommInfo& source) {
  const DevCommInfo info = source.copy();
  switch (info.commType()) {
    case DEV_TYPE_NETWORK:
    case DEV_TYPE_WIRELESS_NETWORK:
    case DEV_TYPE_WIRED_NETWORK: {
      std::string address = info.ipAddress();
      int64_t port = info.portNumber();
      const size_t colon = address.find(':');
      if (colon != std::string::npos) {
        const size_t next = address.find(':', colon + 1);
        // The integer value of the second part: leading digits, 0 when none.
        port = std::strtol(address.substr(colon + 1, next - colon - 1).c_str(), nullptr, 10);
        address.resize(colon);
      }
      return address + ":" + std::to_string(port);
    }
    case DEV_TYPE_BT_CLASSIC: {
      std::string key = bluetoothKey(info.btMacAddress());
      return key.empty() ? bluetoothKey(info.btSerialNumber()) : key;
    }
    // Taken as written, so unlike the classic key it differs with case and separators.
    case DEV_TYPE_BT_BLE: return info.btMacAddress();
    case DEV_TYPE_USB: return info.usbPath().value_or("");
    default: return {};
  }
}

std::string DevCommFactory::getCommPortTypeString(const DevCommInfo& info) {
  switch (info.commType()) {
    case DEV_TYPE_NETWORK: return "DEV_TYPE_NETWORK";
    case DEV_TYPE_WIRELESS_NETWORK: return "DEV_TYPE_WIRELESS_NETWORK";
    case DEV_TYPE_WIRED_NETWORK: return "DEV_TYPE_WIRED_NETWORK";
    case DEV_TYPE_BT_CLASSIC: return "DEV_TYPE_BT_CLASSIC";
    case DEV_TYPE_BT_BLE: return "DEV_TYPE_BT_BLE";
    case DEV_TYPE_USB: return "DEV_TYPE_USB";
    default: return "UNKNOWN";
  }
}

// An empty creator unregisters the type. The previous one is returned so that the caller can put
// it back; it is empty when there was none or the type is not a port type.
DevCommFactory::Creator DevCommFactory::setCreator(int64_t commType, Creator creator) {
  if (!isPortType(commType)) return nullptr;
  auto& t = table();
  std::lock_guard lock(t.mutex);
  Creator previous;
  const auto it = t.creators.find(commType);
  // The moved-from entry is overwritten or erased below, before the lock ends.
  if (it != t.creators.end()) previous = std::move(it->second);
  if (creator) {
    t.creators[commType] = std::move(creator);
  } else {
    t.creators.erase(commType);
  }
  return previous;
}

}  // namespace tarn
