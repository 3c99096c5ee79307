/*
 * Finds devices on the local network: probes go out by UDP broadcast or IPv6 multicast, and the
 * replies are gathered in a list keyed by MAC address. A search walks the interfaces and, until
 * its time is up, repeats a round of opening sockets, probing, waiting 0.1 s and closing them.
 * Replies come in on the socket callback, move to serialDispatchQueue_ and are handled in
 * handleDatagram, which fills the list and tells the delegate. mutex_ guards the ports, sockets,
 * list, delegate and target address, while stopDiscover_ makes late replies be ignored. Searches
 * started in async form run one after another under runMutex_.
 */
#include "DevNetworkDiscovery.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>

#include "Clock.h"
#include "internal/Log.h"
#include "tarn/discovery/Datagrams.h"

namespace tarn {

namespace {
const char* const kFunc = "DevNetworkDiscovery";
const char* const kErrorDomain = "POSIX";  // socket failures carry errno codes
}  // namespace

// The instance is not deleted, so the socket callbacks and queued tasks that hold a plain this
// stay valid until the process ends.
DevNetworkDiscovery& DevNetworkDiscovery::sharedInstance() {
  static DevNetworkDiscovery* instance = new DevNetworkDiscovery();  // lives for the process
  return *instance;
}

DevNetworkDiscovery::DevNetworkDiscovery() : ports_(defaultPorts()) {}

DevNetworkDiscovery::Ports DevNetworkDiscovery::defaultPorts() {
  return {discovery::kWiredLocalPort,     discovery::kWiredDevicePort, discovery::kWirelessLocalPort,
          discovery::kWirelessDevicePort, discovery::kIpv6LocalPort,   discovery::kIpv6DevicePort,
          discovery::kSetupBroadcast};
}

void DevNetworkDiscovery::setPorts(const Ports& ports) {
  std::lock_guard lock(mutex_);
  ports_ = ports;
}

void DevNetworkDiscovery::setInterfaces(std::optional<std::vector<std::string>> names) {
  std::lock_guard lock(mutex_);
  interfaces_ = std::move(names);
}

// A list given through setInterfaces is returned as it is, even when empty, and the system is then
// not asked. If getifaddrs fails the result is empty, so a search sends no probe.
std::vector<std::string> DevNetworkDiscovery::getSupportedInterfaces() {
  {
    std::lock_guard lock(mutex_);
    if (interfaces_) return *interfaces_;
  }
  std::vector<std::string> names;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return names;
  for (const ifaddrs* a = list; a; a = a->ifa_next) {
    // ifa_addr can be null, so it is tested before the family is read. IFF_BROADCAST matters
    // because the IPv4 probes go to a broadcast address.
    const bool wanted = a->ifa_addr && a->ifa_addr->sa_family == AF_INET && (a->ifa_flags & IFF_UP) &&
                        (a->ifa_flags & IFF_BROADCAST) && !(a->ifa_flags & IFF_LOOPBACK);
    TARN_LOG(LogLevel::comm, kFunc, wanted ? "Added interface name: %s" : "Skipped interface name: %s", a->ifa_name);
    if (wanted) names.emplace_back(a->ifa_name);
  }
  ::freeifaddrs(list);
  return names;
}

// A socket already in the slot is kept. On a failed create or bind the slot stays empty, so
// startDiscoverDevice skips this kind and the next round tries again.
void DevNetworkDiscovery::udpSocketSetup(bool wireless, const std::string& ifName) {
  std::lock_guard lock(mutex_);
  auto& slot = wireless ? wirelessUdpSocket_ : wiredUdpSocket_;
  if (slot) return;
  const char* name = wireless ? "wirelessUdpSocket" : "wiredUdpSocket";
  // The callback just queues the data, so replies are handled one at a time in the order they
  // came, and not on the receiving thread.
  auto socket = platform::UdpSocket::create(false, [this](std::vector<uint8_t> data, std::string, uint16_t) {
    serialDispatchQueue_.async([this, data = std::move(data)] { handleDatagram(data); });
  });
  if (!socket) {
    TARN_LOG(LogLevel::comm, kFunc, "fail to create %s", name);
    return;
  }
  if (!socket->enableBroadcast()) TARN_LOG(LogLevel::comm, kFunc, "%s enableBroadcast failed", name);
  if (!socket->enableReusePort()) TARN_LOG(LogLevel::comm, kFunc, "%s enableReusePort failed", name);
  if (!socket->bindToPort(wireless ? ports_.wirelessLocal : ports_.wiredLocal, ifName)) {
    // errno is saved first because the log calls below may change it.
    const int error = errno;
    TARN_LOG(LogLevel::comm, kFunc, "%s bindToPort failed", wireless ? "wirelessdUdpSocket" : "wiredUdpSocket");
    TARN_LOG(LogLevel::comm, kFunc, "bindToPort failed, domain = %s, code = %ld, ifName = %s", kErrorDomain,
             static_cast<long>(error), ifName.c_str());
    return;
  }
  if (!socket->beginReceiving()) TARN_LOG(LogLevel::comm, kFunc, "%s beginReceiving failed", name);
  slot = std::move(socket);
}

// Here the wired and wireless sockets bind the same local port, so port reuse is what lets the
// second one bind when both kinds are searched. Joining the group takes the place of enabling
// broadcast.
void DevNetworkDiscovery::udpSocketSetup6(bool wireless, const std::string& ifName) {
  std::lock_guard lock(mutex_);
  auto& slot = wireless ? wirelessUdpSocket_ : wiredUdpSocket_;
  if (slot) return;
  auto socket = platform::UdpSocket::create(true, [this](std::vector<uint8_t> data, std::string, uint16_t) {
    serialDispatchQueue_.async([this, data = std::move(data)] { handleDatagram(data); });
  });
  if (!socket) return;
  socket->enableReusePort();
  if (!socket->bindToPort(ports_.ipv6Local, ifName) || !socket->joinMulticastGroup(discovery::kIpv6Group, ifName)) {
    TARN_LOG(LogLevel::comm, kFunc, "bind or join failed, ifName = %s", ifName.c_str());
    return;
  }
  socket->beginReceiving();
  slot = std::move(socket);
}

bool DevNetworkDiscovery::startDiscoverDevice(const std::string& ifName, bool ipv6) {
  const int64_t type = targetNetType_;
  for (const bool wireless : {false, true}) {
    // DEV_NET_BOTH lets both passes through; otherwise the pass must match the type. With
    // DEV_NET_WIRELESS the first pass compares true with false and is skipped, and the second
    // compares true with true and runs. Types outside 0 to 2 send nothing.
    if (!(type == DEV_NET_BOTH || (type == DEV_NET_WIRELESS) == wireless) || type < 0 || type > 2) continue;
    ipv6 ? udpSocketSetup6(wireless, ifName) : udpSocketSetup(wireless, ifName);
    // The setup calls take mutex_ themselves, so it is locked here after they return. Another
    // thread may have closed the sockets in between, hence the new look at the slot.
    std::lock_guard lock(mutex_);
    auto& socket = wireless ? wirelessUdpSocket_ : wiredUdpSocket_;
    if (!socket) continue;
    if (ipv6)
      socket->send(discovery::buildProbe(discovery::Probe::Ipv6), discovery::kIpv6Group, ports_.ipv6Device, 2.0);
    else
      socket->send(discovery::buildProbe(wireless ? discovery::Probe::Wireless : discovery::Probe::Wired),
                   ports_.broadcast, wireless ? ports_.wirelessDevice : ports_.wiredDevice, 2.0);
  }
  return true;
}

void DevNetworkDiscovery::closeSockets() {
  std::unique_ptr<platform::UdpSocket> wired, wireless;
  {
    std::lock_guard lock(mutex_);
    // The sockets leave their slots under the lock but are closed after it, so close() does not
    // run with mutex_ held.
    wired = std::move(wiredUdpSocket_);
    wireless = std::move(wirelessUdpSocket_);
  }
  if (wired) wired->close();
  if (wireless) wireless->close();
}

size_t DevNetworkDiscovery::count() {
  std::lock_guard lock(mutex_);
  return networkDevList_ ? networkDevList_->size() : 0;
}

void DevNetworkDiscovery::handleDatagram(const std::vector<uint8_t>& data) {
  if (stopDiscover_) {
    TARN_LOG(LogLevel::comm, kFunc, "stopDiscover = %d", 1);
    return;
  }
  const auto record = DevNetworkInfo::fromDatagram(data);
  const std::string address = record ? record->getIpAddress().value_or("") : "";
  std::shared_ptr<DevNetworkDiscoveryDelegate> delegate;
  bool discovered = false;
  {
    std::lock_guard lock(mutex_);
    if (record && networkDevList_) {
      // A device that reports no usable address is dropped here, before the list and the target
      // are looked at, unless the include flag is set.
      if (!includeMeaninglessIpWhenScan_ && address == "0.0.0.0") {
        TARN_LOG(LogLevel::comm, kFunc, "ignores this ip address [%s]", address.c_str());
        return;
      }
      const std::string key = record->getMacAddress();
      // The probe is repeated about every 0.1 s, so one device can answer many times; its first
      // reply is kept and later ones raise no event. stopDiscover_ is read again because it may
      // have changed while this thread waited for the lock.
      if (!networkDevList_->count(key) && !stopDiscover_) {
        networkDevList_->emplace(key, record->copy());
        TARN_LOG(LogLevel::comm, kFunc, "%s, %s, %s, count = %lu", record->getSytemName().value_or("(null)").c_str(),
                 key.c_str(), address.c_str(), static_cast<unsigned long>(networkDevList_->size()));
        delegate = delegate_;
        discovered = true;
      }
    }
    if (record && targetIpAddress_ && !targetIpAddress_->empty() && *targetIpAddress_ == address) {
      TARN_LOG(LogLevel::comm, kFunc, "target device found");
      // A time of 0 makes the next elapsed check in getNetworkDevList succeed, so the search ends
      // early. Interfaces still to come get one round at most.
      discoveryTime_ = 0;
      targetIpAddress_.reset();
    }
  }
  // Called without mutex_, so the delegate may call back into methods such as count() that lock
  // it.
  if (discovered && delegate) delegate->networkDeviceDiscoveredEvent(record->copy());
}

std::optional<DevNetworkDiscovery::List> DevNetworkDiscovery::getNetworkDevList(int64_t netType, double timeout) {
  stopDiscover_ = false;
  targetNetType_ = netType;
  {
    std::lock_guard lock(mutex_);
    if (!networkDevList_) networkDevList_.emplace();
    networkDevList_->clear();
  }
  // The limit applies to each interface, since the start time is taken anew for each. A timeout of
  // 3 gives 3 s; 0 or 8 gives 5 s.
  discoveryTime_ = (timeout > 0 && timeout <= 5) ? timeout : 5.0;
  for (const auto& name : getSupportedInterfaces()) {
    const auto start = platform::steadyNow();
    if (stopDiscover_) continue;
    for (;;) {
      startDiscoverDevice(name);
      platform::sleepSeconds(0.1);
      const double elapsed = std::chrono::duration<double>(platform::steadyNow() - start).count();
      if (elapsed >= discoveryTime_) {
        TARN_LOG(LogLevel::comm, kFunc, "timeout = %f, elapsedTime = %f, timeout, break loop", discoveryTime_.load(),
                 elapsed);
        break;
      }
      if (timeout <= 0 && !stopDiscover_) {
        const size_t first = count();
        if (elapsed >= 0.5 && first != 0 && count() == first) {
          TARN_LOG(LogLevel::comm, kFunc, "no more device, break loop");
          break;
        }
      }
      closeSockets();
      if (stopDiscover_) break;
    }
  }
  // The replies queued so far count too.
  serialDispatchQueue_.sync([] {});
  const size_t found = count();
  TARN_LOG(LogLevel::comm, kFunc, "count = %lu", static_cast<unsigned long>(found));
  if (!stopDiscover_) {
    std::shared_ptr<DevNetworkDiscoveryDelegate> delegate;
    {
      std::lock_guard lock(mutex_);
      // The delegate is copied under the lock and called outside it. This has to come before
      // stopDiscovering, which drops the delegate.
      delegate = delegate_;
    }
    if (delegate) {
      delegate->networkDeviceDiscoveryCompletedEvent(static_cast<int64_t>(found));
      delegate->networkDeviceDiscoveryCompletedEvent(netType, static_cast<int64_t>(found));
    }
  }
  // Sets stopDiscover_, so replies that arrive later no longer change the list that is copied
  // below.
  stopDiscovering();
  std::lock_guard lock(mutex_);
  if (!networkDevList_ || networkDevList_->empty()) return std::nullopt;
  List list;
  for (const auto& [key, info] : *networkDevList_) list.push_back(info.copy());
  return list;
}

std::optional<DevNetworkDiscovery::List> DevNetworkDiscovery::getNetworkDevList(int64_t netType,
                                                                                const std::string& ipAddress,
                                                                                double timeout) {
  {
    std::lock_guard lock(mutex_);
    delegate_.reset();
    // The target is set before the search starts because the first reply may already be the one
    // wanted. With the delegate cleared, this form raises no events.
    targetIpAddress_ = ipAddress;
  }
  auto found = getNetworkDevList(netType, timeout);
  forgetTarget();
  return found;
}

void DevNetworkDiscovery::getNetworkDevListInAsync(int64_t netType, double timeout,
                                                   std::shared_ptr<DevNetworkDiscoveryDelegate> delegate) {
  runInAsync(netType, std::nullopt, timeout, std::move(delegate));
}

void DevNetworkDiscovery::getNetworkDevListInAsync(int64_t netType, const std::string& ipAddress, double timeout,
                                                   std::shared_ptr<DevNetworkDiscoveryDelegate> delegate) {
  runInAsync(netType, ipAddress, timeout, std::move(delegate));
}

void DevNetworkDiscovery::runInAsync(int64_t netType, std::optional<std::string> ipAddress, double timeout,
                                     std::shared_ptr<DevNetworkDiscoveryDelegate> delegate) {
  platform::dispatchConcurrent([this, netType, ipAddress, timeout, delegate] {
    std::lock_guard run(runMutex_);
    // This has to come before the delegate is stored, as stopDiscovering resets delegate_.
    stopDiscovering();
    {
      std::lock_guard lock(mutex_);
      delegate_ = delegate;
      if (ipAddress) targetIpAddress_ = *ipAddress;
    }
    getNetworkDevList(netType, timeout);
    if (ipAddress) forgetTarget();
  });
}

// A target that never answered must not cut a later search short.
void DevNetworkDiscovery::forgetTarget() {
  std::lock_guard lock(mutex_);
  delegate_.reset();
  targetIpAddress_.reset();
}

void DevNetworkDiscovery::stopDiscovering() {
  TARN_LOG(LogLevel::comm, kFunc, "stopDiscovering, stopDiscover = %d #1", static_cast<int>(stopDiscover_.load()));
  closeSockets();
  // The flag is set after the pause, so replies already received still have 0.11 s to be handled.
  platform::sleepSeconds(0.11);
  stopDiscover_ = true;
  {
    std::lock_guard lock(mutex_);
    delegate_.reset();
  }
  TARN_LOG(LogLevel::comm, kFunc, "stopDiscovering, stopDiscover = %d #2", static_cast<int>(stopDiscover_.load()));
}

}  // namespace tarn
