#pragma once
// Writes new network settings into a network device: checks them, builds the
// wired ("SETT") or wireless setup request, broadcasts it and waits for the
// device's acknowledgement.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#pragma GCC visibility push(default)

namespace tarn {

using ConfigBytes = std::vector<uint8_t>;

// The MAC and IPv4 text checks and conversions of the setup.
class DevConfigUtility {
 public:
  // Six hexadecimal pairs joined by ":" or "-", or three dot-joined groups of
  // four, and nothing else in the text.
  static bool isValidMacAddress(const std::string& text);
  static bool isValidIPv4(const std::string& text);
  // With the flag, "0.0.0.0" and "255.255.255.255" are refused too.
  static bool isValidIPv4(const std::string& text, bool preventAllZeroAndAllMax);
  // The four octets of a dotted address; none unless the text has 4 parts.
  static std::optional<ConfigBytes> dataFromIPv4(const std::string& text);
  // "%d.%d.%d.%d" of exactly 4 bytes.
  static std::optional<std::string> getIPv4FromData(const ConfigBytes& data);
  // Hexadecimal pairs to bytes; other characters are stepped over.
  static ConfigBytes dataFromHexString(const std::string& text);
};

// One send-and-wait exchange: bind the local port, send the request, wait
// for a datagram the filter accepts.
class DevNetworkConfigUDPSocket {
 public:
  using Filter = std::function<bool(const ConfigBytes&)>;
  // 0 accepted reply, 1 socket or send failure (error set), 2 not sent in
  // time, 3 sent without an accepted reply.
  int sendData(const ConfigBytes& data, const std::string& host, uint16_t sendPort, uint16_t recvPort, double timeout,
               std::string* error, const Filter& filter);
};

class DevNetworkConfig {
 public:
  // Results.
  static constexpr int kAcknowledged = 0;
  static constexpr int kSocketFailed = 1;
  static constexpr int kNotSent = 2;
  static constexpr int kNoAcknowledgement = 3;
  static constexpr int kInvalidArgument = 4;

  static DevNetworkConfig& sharedInstance();

  int setPrinterEthernetConfigWithMacAddress(const std::string& macAddress, std::string ipAddress,
                                             const std::string& subnet, const std::string& gateway, bool dhcp,
                                             uint16_t port, uint16_t inactivityTime, const ConfigBytes& fwVersion,
                                             const ConfigBytes& baudrate, const std::optional<ConfigBytes>& http,
                                             double timeout = 5.0);
  int setPrinterWiFiConfigWithMacAddress(const std::string& macAddress, std::string ipAddress,
                                         const std::string& subnet, const std::string& gateway, bool dhcp,
                                         uint16_t port, uint16_t inactivityTime, const ConfigBytes& fwVersion,
                                         const std::optional<ConfigBytes>& http,
                                         const std::optional<std::string>& systemName, double timeout = 5.0);
  int sendData(const ConfigBytes& request, bool isWireless, double timeout = 5.0);

  // Where the requests go and which local ports they leave from (tests move
  // them onto loopback). The local port is bound on the interfaces of the
  // network discovery's list, tried in order.
  struct Endpoints {
    std::string host;
    uint16_t wiredLocal, wiredDevice, wirelessLocal, wirelessDevice;
  };
  static Endpoints defaultEndpoints();
  void setEndpoints(const Endpoints& endpoints);

 private:
  DevNetworkConfig();
  std::optional<ConfigBytes> checkCommon(const std::string& macAddress, std::string& ipAddress,
                                         const std::string& subnet, const std::string& gateway, bool dhcp);
  Endpoints endpoints_;
};

}  // namespace tarn

#pragma GCC visibility pop
