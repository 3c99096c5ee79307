/*
 * Sends network settings to a printer by UDP and waits for a reply that confirms them. The two
 * public setters, one for Ethernet and one for WiFi, validate their arguments, pack them into a
 * setup request and pass the built datagram to the private sendData, which picks ports and a reply
 * filter. DevNetworkConfigUDPSocket then opens a socket for that single exchange, sends, and
 * blocks the calling thread until a datagram passes the filter or the deadline passes. The
 * endpoints are shared state behind one mutex, and outcomes come back as integer result codes.
 */
#include "DevNetworkConfig.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <regex>

#include "Clock.h"
#include "internal/Log.h"
#include "DevNetworkDiscovery.h"
#include "UdpSocket.h"
#include "tarn/discovery/Datagrams.h"
#include "tarn/platform/asciicase.h"

namespace tarn {

namespace {

// A function-local static is built on first use, so the mutex is ready even if another static
// object's initialisation calls in here.
std::mutex& endpointsMutex() {
  static std::mutex m;
  return m;
}

// Lower case only: dataFromHexString lowers its text before asking.
bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Fits the bytes to exactly N: shorter input leaves zeros at the end, longer input loses its tail.
// Three bytes into toArray<4> give those three and a 0.
template <size_t N>
std::array<uint8_t, N> toArray(const ConfigBytes& bytes) {
  std::array<uint8_t, N> out{};
  std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
  return out;
}

// Returns a socket already bound and receiving, or null with the failed step's name in error.
// Receiving starts before the caller sends, so a quick reply is not missed.
std::unique_ptr<platform::UdpSocket> createUdpSocketWithPort(uint16_t port, platform::UdpSocket::Receive receive,
                                                             std::string* error) {
  static const char* const kFunc = "DevNetworkConfigUDPSocket::createUdpSocketWithPort";
  auto fail = [&](const char* what) {
    if (error) *error = what;
    return nullptr;
  };
  auto socket = platform::UdpSocket::create(false, std::move(receive));
  if (!socket) {
    TARN_LOG(LogLevel::comm, kFunc, "fail to create udpSocket");
    return fail("fail to create udpSocket");
  }
  // The step's own line, then its error as domain and code.
  auto failStep = [&](const char* step) {
    // Copied first, because the logging calls below may overwrite errno.
    const int error = errno;
    TARN_LOG(LogLevel::comm, kFunc, "udpSocket %s failed", step);
    TARN_LOG(LogLevel::comm, kFunc, "%s failed, domain = %s, code = %ld", step, "POSIX", static_cast<long>(error));
    return fail((std::string(step) + " failed").c_str());
  };
  if (!socket->enableBroadcast()) return failStep("enableBroadcast");
  if (!socket->enableReusePort()) return failStep("enableReusePort");
  bool bound = false;
  // The first interface that accepts the bind ends the search. An empty interface list leaves
  // bound false and is reported as a bindToPort failure.
  for (const auto& name : DevNetworkDiscovery::sharedInstance().getSupportedInterfaces()) {
    if ((bound = socket->bindToPort(port, name))) break;
  }
  if (!bound) {
    // Runs ahead of close(), which could replace the errno that failStep logs.
    auto none = failStep("bindToPort");
    socket->close();
    return none;
  }
  if (!socket->beginReceiving()) return failStep("beginReceiving");
  TARN_LOG(LogLevel::comm, kFunc, "succeeded to create udpSocket");
  return socket;
}

}  // namespace

// --- DevConfigUtility

bool DevConfigUtility::isValidMacAddress(const std::string& text) {
  // Anchored over the whole text: a longer text would shift every later field.
  static const std::regex mac(
      R"(([0-9A-Fa-f]{2}[:-]){5}[0-9A-Fa-f]{2}|[0-9a-fA-F]{4}\.[0-9a-fA-F]{4}\.[0-9a-fA-F]{4})");
  // Accepts six pairs split by ':' or '-', or three dotted groups of four digits, such as
  // 001a.2b3c.4d5e. Twelve digits with no separators do not match.
  return std::regex_match(text, mac);
}

bool DevConfigUtility::isValidIPv4(const std::string& text) { return isValidIPv4(text, false); }

bool DevConfigUtility::isValidIPv4(const std::string& text, bool preventAllZeroAndAllMax) {
  static const std::regex ipv4(R"(^((25[0-5]|(2[0-4]|1\d|[1-9]|)\d)(\.(?!$)|$)){4}$)");
  if (!std::regex_search(text, ipv4)) return false;
  return !preventAllZeroAndAllMax || (text != "0.0.0.0" && text != "255.255.255.255");
}

std::optional<ConfigBytes> DevConfigUtility::dataFromIPv4(const std::string& text) {
  std::vector<std::string> parts(1);
  for (const char c : text) {
    if (c == '.')
      parts.emplace_back();
    else
      parts.back().push_back(c);
  }
  if (parts.size() != 4) return std::nullopt;
  std::string hex;
  for (const auto& part : parts) hex += comm::format("%02x", static_cast<unsigned>(std::atoi(part.c_str())));
  return dataFromHexString(hex);
}

// The reverse of dataFromIPv4: c0 a8 00 0a gives 192.168.0.10. A length other than four gives
// nullopt.
std::optional<std::string> DevConfigUtility::getIPv4FromData(const ConfigBytes& data) {
  if (data.size() != 4) return std::nullopt;
  return comm::format("%d.%d.%d.%d", data[0], data[1], data[2], data[3]);
}

// Reads digits in pairs and steps over other characters between pairs, so "1a2b.3c4d" gives 1a 2b
// 3c 4d. A single digit left at the end is dropped, and text without hex digits gives an empty
// result.
ConfigBytes DevConfigUtility::dataFromHexString(const std::string& source) {
  const std::string text = platform::asciiLowered(source);
  ConfigBytes out;
  size_t i = 0;
  while (i + 1 < text.size()) {
    if (!isHexDigit(text[i])) {
      ++i;
      continue;
    }
    // A digit followed by a non-digit gives that digit's value alone.
    const char pair[3] = {text[i], text[i + 1], '\0'};
    out.push_back(static_cast<uint8_t>(std::strtoul(pair, nullptr, 16)));
    i += 2;
  }
  return out;
}

// --- DevNetworkConfigUDPSocket

int DevNetworkConfigUDPSocket::sendData(const ConfigBytes& data, const std::string& host, uint16_t sendPort,
                                        uint16_t recvPort, double timeout, std::string* error, const Filter& filter) {
  static const char* const kFunc = "DevNetworkConfigUDPSocket::sendData";
  // Shared by the waiting thread and the receive callback; result and ended are touched only under
  // the mutex.
  struct Exchange {
    std::mutex mutex;
    std::condition_variable cv;
    int result = DevNetworkConfig::kNotSent;
    bool ended = false;
  };
  // Held by shared_ptr so that a callback still running after this function returns has valid
  // state to write to.
  auto exchange = std::make_shared<Exchange>();
  // Taken before the socket is opened, so set-up and sending use up part of the time left for the
  // reply.
  const auto deadline = platform::deadlineAfter(timeout);
  TARN_LOG(LogLevel::comm, kFunc, "start send");
  auto socket = createUdpSocketWithPort(
      recvPort,
      [exchange, filter](std::vector<uint8_t> datagram, std::string, uint16_t) {
        TARN_LOG(LogLevel::comm, "DevNetworkConfigUDPSocket::didReceiveData", "Receive Data");
        // A datagram that fails the filter is ignored and the wait goes on. With no filter set,
        // nothing counts as an acknowledgement.
        if (!filter || !filter(datagram)) return;
        std::lock_guard lock(exchange->mutex);
        exchange->result = DevNetworkConfig::kAcknowledged;
        exchange->ended = true;
        exchange->cv.notify_all();
      },
      error);
  if (!socket) {
    TARN_LOG(LogLevel::comm, kFunc, "socket error");
    return DevNetworkConfig::kSocketFailed;
  }
  if (!socket->send(data, host, sendPort, timeout)) {
    TARN_LOG(LogLevel::comm, kFunc, "Not Send Data wtih error : %s", "send failed");
    if (error) *error = "send failed";
    socket->close();
    return DevNetworkConfig::kSocketFailed;
  }
  TARN_LOG(LogLevel::comm, kFunc, "send data complete");
  int result;
  {
    std::unique_lock lock(exchange->mutex);
    // The reply may have arrived between send() and this lock. Only an untouched result is
    // changed, so an acknowledgement already recorded survives, and the wait then returns at once
    // because ended is set.
    if (exchange->result == DevNetworkConfig::kNotSent) exchange->result = DevNetworkConfig::kNoAcknowledgement;
    platform::waitUntil(exchange->cv, lock, deadline, [&] { return exchange->ended; });
    result = exchange->result;
  }
  socket->close();
  return result;
}

// --- DevNetworkConfig

DevNetworkConfig::DevNetworkConfig() : endpoints_(defaultEndpoints()) {}

DevNetworkConfig& DevNetworkConfig::sharedInstance() {
  static DevNetworkConfig instance;
  return instance;
}

DevNetworkConfig::Endpoints DevNetworkConfig::defaultEndpoints() {
  // The values are positional: host first, then the local and device ports for wired, then the
  // same pair for wireless.
  return {discovery::kSetupBroadcast, discovery::kWiredLocalPort, discovery::kWiredDevicePort,
          discovery::kWirelessLocalPort, discovery::kWirelessDevicePort};
}

void DevNetworkConfig::setEndpoints(const Endpoints& endpoints) {
  std::lock_guard lock(endpointsMutex());
  endpoints_ = endpoints;
}

// Holds the checks both setters share and returns the MAC as bytes, or nullopt at the first
// invalid field. With dhcp it rewrites ipAddress in place; the setters take that string by value,
// so their callers' text stays unchanged.
std::optional<ConfigBytes> DevNetworkConfig::checkCommon(const std::string& macAddress, std::string& ipAddress,
                                                         const std::string& subnet, const std::string& gateway,
                                                         bool dhcp) {
  static const char* const kFunc = "DevNetworkConfig::check";
  if (!DevConfigUtility::isValidMacAddress(macAddress)) {
    TARN_LOG(LogLevel::comm, kFunc, "Invalid mac address : %s", macAddress.c_str());
    return std::nullopt;
  }
  if (dhcp) {
    TARN_LOG(LogLevel::comm, kFunc, "use dhcp, org = %s", ipAddress.c_str());
    // Replaces whatever was passed, even blank text, so the address check below succeeds under
    // dhcp. Subnet and gateway are still checked as given.
    ipAddress = "192.168.192.123";
  }
  if (!DevConfigUtility::isValidIPv4(ipAddress, true)) {
    TARN_LOG(LogLevel::comm, kFunc, "Invalid ip address : %s", ipAddress.c_str());
    return std::nullopt;
  }
  if (!DevConfigUtility::isValidIPv4(subnet)) {
    TARN_LOG(LogLevel::comm, kFunc, "Invalid subnet : %s", subnet.c_str());
    return std::nullopt;
  }
  if (!DevConfigUtility::isValidIPv4(gateway)) {
    TARN_LOG(LogLevel::comm, kFunc, "Invalid gateway : %s", gateway.c_str());
    return std::nullopt;
  }
  std::string hex;
  // Dots are left in, since dataFromHexString skips them; each accepted spelling ends as six
  // bytes.
  for (const char c : macAddress)
    if (c != '-' && c != ':') hex.push_back(c);
  return DevConfigUtility::dataFromHexString(hex);
}

namespace {

// The range is 0 to 3600 inclusive; 3601 is refused.
bool inactivityValid(uint16_t inactivityTime) {
  if (inactivityTime <= 3600) return true;
  TARN_LOG(LogLevel::comm, "DevNetworkConfig::check", "Invalid inactivityTime : %d", inactivityTime);
  return false;
}

// Expects input that has been checked: http, when present, must hold a byte because its first
// element is read directly. Fields used by one kind of set-up only, baudrate and systemName, are
// filled in by the setters afterwards.
discovery::SetupRequest makeRequest(const ConfigBytes& mac, const std::string& ip, const std::string& subnet,
                                    const std::string& gateway, bool dhcp, uint16_t port, uint16_t inactivityTime,
                                    const ConfigBytes& fwVersion, const std::optional<ConfigBytes>& http) {
  discovery::SetupRequest request;
  request.macAddr = toArray<6>(mac);
  request.ipAddr = toArray<4>(DevConfigUtility::dataFromIPv4(ip).value_or(ConfigBytes{}));
  request.subnetmask = toArray<4>(DevConfigUtility::dataFromIPv4(subnet).value_or(ConfigBytes{}));
  request.gateway = toArray<4>(DevConfigUtility::dataFromIPv4(gateway).value_or(ConfigBytes{}));
  request.port = port;
  request.firmwareVer = toArray<2>(fwVersion);
  request.dhcp = dhcp;
  request.inactiveTime = inactivityTime;
  if (http) request.http = (*http)[0];
  return request;
}

}  // namespace

int DevNetworkConfig::setPrinterEthernetConfigWithMacAddress(const std::string& macAddress, std::string ipAddress,
                                                             const std::string& subnet, const std::string& gateway,
                                                             bool dhcp, uint16_t port, uint16_t inactivityTime,
                                                             const ConfigBytes& fwVersion, const ConfigBytes& baudrate,
                                                             const std::optional<ConfigBytes>& http, double timeout) {
  const auto mac = checkCommon(macAddress, ipAddress, subnet, gateway, dhcp);
  if (!mac) return kInvalidArgument;
  // Allows 1024 to 65535 except 3318, which is stricter than the WiFi setter's list of single
  // ports.
  if (port < 1024 || port == 3318) {
    TARN_LOG(LogLevel::comm, "DevNetworkConfig::check", "Invalid port : %d", port);
    return kInvalidArgument;
  }
  if (!inactivityValid(inactivityTime)) return kInvalidArgument;
  // Sizes must be exact, as toArray would silently pad or cut the version and the single bytes are
  // read by index.
  if (fwVersion.size() != 2 || baudrate.size() != 1 || (http && http->size() != 1)) return kInvalidArgument;
  auto request = makeRequest(*mac, ipAddress, subnet, gateway, dhcp, port, inactivityTime, fwVersion, http);
  request.baudrate = baudrate[0];
  return sendData(discovery::buildWiredSetup(request), false, timeout);
}

int DevNetworkConfig::setPrinterWiFiConfigWithMacAddress(const std::string& macAddress, std::string ipAddress,
                                                         const std::string& subnet, const std::string& gateway,
                                                         bool dhcp, uint16_t port, uint16_t inactivityTime,
                                                         const ConfigBytes& fwVersion,
                                                         const std::optional<ConfigBytes>& http,
                                                         const std::optional<std::string>& systemName, double timeout) {
  const auto mac = checkCommon(macAddress, ipAddress, subnet, gateway, dhcp);
  if (!mac) return kInvalidArgument;
  // Only these ports are refused, so 81 passes here although the Ethernet setter rejects it.
  for (const uint16_t reserved : {21, 23, 25, 80, 443, 3318}) {
    if (port == reserved) {
      TARN_LOG(LogLevel::comm, "DevNetworkConfig::check", "Invalid port : %d", port);
      return kInvalidArgument;
    }
  }
  if (!inactivityValid(inactivityTime)) return kInvalidArgument;
  if (fwVersion.size() != 2 || (http && http->size() != 1)) return kInvalidArgument;
  auto request = makeRequest(*mac, ipAddress, subnet, gateway, dhcp, port, inactivityTime, fwVersion, http);
  request.systemName = systemName;
  return sendData(discovery::buildWirelessSetup(request), true, timeout);
}

int DevNetworkConfig::sendData(const ConfigBytes& request, bool isWireless, double timeout) {
  Endpoints endpoints;
  {
    // Copies the endpoints and releases the lock, so setEndpoints is not held up while the
    // exchange waits for its reply.
    std::lock_guard lock(endpointsMutex());
    endpoints = endpoints_;
  }
  DevNetworkConfigUDPSocket::Filter filter;
  if (isWireless) {
    // The MAC a reply carries must be the target's: another device's
    // acknowledgement says nothing about this one.
    constexpr size_t at = discovery::kWirelessSetup.size();
    // Both ends are clamped to the request's size, so a short request gives a shorter target
    // instead of reading past its end.
    const ConfigBytes target(request.begin() + std::min(at, request.size()),
                             request.begin() + std::min(at + 6, request.size()));
    filter = [target](const ConfigBytes& reply) {
      if (!discovery::isWirelessSetupReply(reply)) return false;
      // A reply too short to hold six bytes after the prefix is accepted on its type alone; a
      // longer one must match the target.
      return reply.size() < at + 6 || std::equal(target.begin(), target.end(), reply.begin() + at);
    };
  } else {
    // Takes bytes 4 to 9 of the built request, which needs at least ten bytes, as the value
    // isWiredSetupReply compares with.
    const std::array<uint8_t, 6> target = request.size() >= 10
                                              ? toArray<6>(ConfigBytes(request.begin() + 4, request.begin() + 10))
                                              : std::array<uint8_t, 6>{};
    filter = [target](const ConfigBytes& reply) { return discovery::isWiredSetupReply(reply, target); };
  }
  std::string error;
  const int result = DevNetworkConfigUDPSocket().sendData(
      request, endpoints.host, isWireless ? endpoints.wirelessDevice : endpoints.wiredDevice,
      isWireless ? endpoints.wirelessLocal : endpoints.wiredLocal, timeout, &error, filter);
  // Covers socket and send failures, which set error. A missing acknowledgement leaves it empty
  // and shows only in the result.
  if (!error.empty()) TARN_LOG(LogLevel::comm, "DevNetworkConfig::sendData", "fail to config network");
  return result;
}

}  // namespace tarn
