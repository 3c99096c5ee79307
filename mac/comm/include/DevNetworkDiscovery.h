#pragma once
// Finds the maker's network devices: probes from each searched interface,
// replies collected as DevNetworkInfo records, one per MAC address.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "DevNetworkInfo.h"
#include "SerialQueue.h"
#include "UdpSocket.h"

#pragma GCC visibility push(default)

namespace tarn {

class DevNetworkDiscoveryDelegate {
 public:
  virtual ~DevNetworkDiscoveryDelegate() = default;
  virtual void networkDeviceDiscoveredEvent(const DevNetworkInfo& /*info*/) {}
  virtual void networkDeviceDiscoveryCompletedEvent(int64_t /*count*/) {}
  virtual void networkDeviceDiscoveryCompletedEvent(int64_t /*netType*/, int64_t /*count*/) {}
};

// Net types.
inline constexpr int64_t DEV_NET_WIRED = 0;
inline constexpr int64_t DEV_NET_WIRELESS = 1;
inline constexpr int64_t DEV_NET_BOTH = 2;

class DevNetworkDiscovery {
 public:
  using List = std::vector<DevNetworkInfo>;

  static DevNetworkDiscovery& sharedInstance();

  // Runs a search on the calling thread; none when nothing was found.
  std::optional<List> getNetworkDevList(int64_t netType, double timeout);
  // The same, ending early once `ipAddress` answers.
  std::optional<List> getNetworkDevList(int64_t netType, const std::string& ipAddress, double timeout);
  // Returns at once; the run goes on in the background and reports to the
  // delegate only.
  void getNetworkDevListInAsync(int64_t netType, double timeout, std::shared_ptr<DevNetworkDiscoveryDelegate> delegate);
  // The same, ending early once `ipAddress` answers.
  void getNetworkDevListInAsync(int64_t netType, const std::string& ipAddress, double timeout,
                                std::shared_ptr<DevNetworkDiscoveryDelegate> delegate);
  void stopDiscovering();

  // The interfaces searched: the configured names, else every interface that
  // is up, broadcast-capable, not loopback and has an IPv4 address.
  std::vector<std::string> getSupportedInterfaces();
  // Names to search in place of the default rule (none: the rule again).
  void setInterfaces(std::optional<std::vector<std::string>> names);

  bool startDiscoverDevice(const std::string& ifName, bool ipv6 = false);

  bool includeMeaninglessIpWhenScan() const { return includeMeaninglessIpWhenScan_; }
  void setIncludeMeaninglessIpWhenScan(bool on) { includeMeaninglessIpWhenScan_ = on; }

  // Local and device ports and the IPv4 destination of the probes (tests
  // move them off the fixed ones and keep them on loopback).
  struct Ports {
    uint16_t wiredLocal, wiredDevice, wirelessLocal, wirelessDevice, ipv6Local, ipv6Device;
    std::string broadcast;
  };
  static Ports defaultPorts();
  void setPorts(const Ports& ports);

 private:
  void runInAsync(int64_t netType, std::optional<std::string> ipAddress, double timeout,
                  std::shared_ptr<DevNetworkDiscoveryDelegate> delegate);
  void forgetTarget();
  DevNetworkDiscovery();
  void udpSocketSetup(bool wireless, const std::string& ifName);
  void udpSocketSetup6(bool wireless, const std::string& ifName);
  void handleDatagram(const std::vector<uint8_t>& data);
  void closeSockets();
  size_t count();

  std::atomic<bool> includeMeaninglessIpWhenScan_{false};
  std::atomic<bool> stopDiscover_{false};
  std::atomic<double> discoveryTime_{0};
  std::atomic<int64_t> targetNetType_{DEV_NET_BOTH};
  std::mutex mutex_;  // everything below
  std::optional<std::unordered_map<std::string, DevNetworkInfo>> networkDevList_;
  std::unique_ptr<platform::UdpSocket> wiredUdpSocket_, wirelessUdpSocket_;
  std::optional<std::string> targetIpAddress_;
  std::shared_ptr<DevNetworkDiscoveryDelegate> delegate_;
  std::optional<std::vector<std::string>> interfaces_;
  Ports ports_;
  std::mutex runMutex_;  // the asynchronous runs, one at a time
  platform::SerialQueue serialDispatchQueue_{"tarn-discovery"};
};

}  // namespace tarn

#pragma GCC visibility pop
