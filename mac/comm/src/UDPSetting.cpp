/*
 * Finds printers on the network and changes their network settings. A scan turns each discovery
 * result into a TarnDeviceInfo, and a change starts from such a record: it names the printer by
 * MAC address, tells Wi-Fi from Ethernet and fills in what the caller left out. Arguments are
 * checked one after another, and the first bad one ends the call with kInvalidArgument before
 * anything is handed to DevNetworkConfig. That class's own result codes are then mapped to the
 * public ones.
 */
#include "UDPSetting.h"

#include "internal/Log.h"
#include "DevNetworkConfig.h"
#include "DevNetworkDiscovery.h"

namespace tarn {

namespace {

constexpr const char* kFunc = "UDPSetting::setNetworkInfo";

bool isIpv4(const std::string& text) { return DevConfigUtility::isValidIPv4(text); }

// Translates DevNetworkConfig's codes to UDPSetting's. A code not listed here, including one added
// later, comes out as kFailure.
int mapResult(int internal) {
  switch (internal) {
    case DevNetworkConfig::kAcknowledged: return UDPSetting::kSuccess;
    // Nothing confirmed the change: reported as such, not as success.
    case DevNetworkConfig::kNoAcknowledgement: return UDPSetting::kNoAnswer;
    case DevNetworkConfig::kInvalidArgument: return UDPSetting::kInvalidArgument;
    default: return UDPSetting::kFailure;
  }
}

TarnDeviceInfo fromDiscovery(const DevNetworkInfo& info) {
  TarnDeviceInfo record;
  // Interface type 1 is Wi-Fi and 2 is Ethernet; setNetworkInfo accepts no other value and picks
  // the configuration call by it.
  record.setInterfaceType(info.isWireless ? 1 : 2);
  record.setAddress(info.getIpAddress().value_or(""));
  record.setMacAddress(info.getMacAddress());
  record.setSubnetmask(info.getSubnetmask().value_or(""));
  record.setGateway(info.getGateway().value_or(""));
  record.setPortNumber(info.getPortNumber());
  record.setInactivityTime(info.getInactiveTime());
  record.setDhcp(info.isDHCPEnabled() ? 1 : 0);
  // Empty byte fields are left unset, so that a reader of the record can tell "not reported" from
  // real content.
  if (!info.firmwareVer.empty()) record.setFwVersion(info.firmwareVer);
  if (!info.http.empty()) record.setHttp(info.http);
  // The baud rate is kept for Ethernet printers only, and the system name below for Wi-Fi ones
  // only, matching what setNetworkInfo passes on for each kind.
  if (!info.isWireless && !info.baudrate.empty()) record.setBaudrate(info.baudrate);
  record.setName(info.isWireless ? info.getSytemName().value_or("") : "");
  return record;
}

}  // namespace

std::optional<std::vector<TarnDeviceInfo>> UDPSetting::getNetworkInfos() {
  auto& discovery = DevNetworkDiscovery::sharedInstance();
  // The option belongs to the shared discovery object, so it is turned on for this scan only and
  // set back to false afterwards.
  discovery.setIncludeMeaninglessIpWhenScan(true);
  const auto found = discovery.getNetworkDevList(DEV_NET_BOTH, 2.0);
  discovery.setIncludeMeaninglessIpWhenScan(false);
  // A failed scan and one that finds nothing look the same to the caller: nullopt, never an empty
  // list.
  if (!found || found->empty()) return std::nullopt;
  std::vector<TarnDeviceInfo> list;
  for (const auto& info : *found) list.push_back(fromDiscovery(info));
  return list;
}

// Runs a new scan on every call, then changes the first printer found with this MAC address. With
// no match, `target` stays empty and setNetworkInfo answers kInvalidArgument.
int UDPSetting::setNetworkInfoWithMacAddress(const std::string& macAddress, const std::optional<std::string>& ipAddress,
                                             const std::optional<std::string>& subnetMask,
                                             const std::optional<std::string>& gateway, std::optional<int64_t> useDhcp,
                                             std::optional<int64_t> portNumber, std::optional<int64_t> inactivityTime,
                                             const std::optional<std::string>& systemName,
                                             std::optional<double> timeout) {
  std::optional<TarnDeviceInfo> target;
  if (const auto list = getNetworkInfos()) {
    for (const auto& record : *list) {
      // An exact string comparison: letter case and separators must be as in the scan's records.
      if (record.macAddress() == macAddress) {
        target = record;
        break;
      }
    }
  }
  return setNetworkInfo(target, ipAddress, subnetMask, gateway, useDhcp, portNumber, inactivityTime, systemName,
                        timeout);
}

int UDPSetting::setNetworkInfo(const std::optional<TarnDeviceInfo>& target, const std::optional<std::string>& ipAddress,
                               const std::optional<std::string>& subnetMask, const std::optional<std::string>& gateway,
                               std::optional<int64_t> useDhcp, std::optional<int64_t> portNumber,
                               std::optional<int64_t> inactivityTime, const std::optional<std::string>& systemName,
                               std::optional<double> timeout) {
  TARN_LOG(LogLevel::trace, kFunc, "param %s, %s, %ld, %s", target ? target->macAddress().c_str() : "(null)",
           ipAddress.value_or("(null)").c_str(), static_cast<long>(portNumber.value_or(-1)),
           systemName.value_or("(null)").c_str());
  if (!target) {
    TARN_LOG(LogLevel::trace, kFunc, "Invalid target(1) %s", "(null)");
    return kInvalidArgument;
  }
  if (target->interfaceType() != 1 && target->interfaceType() != 2) {
    TARN_LOG(LogLevel::trace, kFunc, "Invalid target(2) %s", target->macAddress().c_str());
    return kInvalidArgument;
  }
  auto address = ipAddress;
  auto mask = subnetMask;
  auto gate = gateway;
  // With DHCP asked for, the caller's three addresses are ignored and may be missing; the target's
  // current ones take their place and must still pass the IPv4 checks below. An absent `useDhcp`
  // does not count as asking, even if the target has DHCP on, because its default is filled in
  // only later.
  if (useDhcp && *useDhcp != 0) {
    address = target->address();
    mask = target->subnetmask();
    gate = target->gateway();
  }
  if (!address || !mask || !gate) {
    TARN_LOG(LogLevel::trace, kFunc, "Invalid params %s, %s, %s", address.value_or("(null)").c_str(),
             mask.value_or("(null)").c_str(), gate.value_or("(null)").c_str());
    return kInvalidArgument;
  }
  if (!isIpv4(*address)) {
    TARN_LOG(LogLevel::trace, kFunc, "Invalid ip address %s", address->c_str());
    return kInvalidArgument;
  }
  if (!isIpv4(*mask)) {
    TARN_LOG(LogLevel::trace, kFunc, "Invalid subnetmask %s", mask->c_str());
    return kInvalidArgument;
  }
  if (!isIpv4(*gate)) {
    TARN_LOG(LogLevel::trace, kFunc, "Invalid gateway %s", gate->c_str());
    return kInvalidArgument;
  }
  if (!useDhcp) {
    TARN_LOG(LogLevel::trace, kFunc, "useDhcp is nil, set to target's use dhcp(%ld)",
             static_cast<long>(target->dhcp()));
    useDhcp = target->dhcp();
  }
  if (!portNumber) {
    TARN_LOG(LogLevel::trace, kFunc, "portNumber is nil, set to target's port number(%ld)",
             static_cast<long>(target->portNumber()));
    portNumber = target->portNumber();
  }
  const int64_t port = *portNumber;
  // 0 is accepted, as is anything up to 32767 outside the listed ports. The range also makes the
  // cast to uint16_t below lossless. A port taken over from the target is checked in the same way.
  if (port < 0 || port > 32767 || port == 80 || port == 21 || port == 23 || port == 25 || port == 443 || port == 3318) {
    TARN_LOG(LogLevel::trace, kFunc, "Invalid port number %ld", static_cast<long>(port));
    return kInvalidArgument;
  }
  if (!inactivityTime) {
    TARN_LOG(LogLevel::trace, kFunc, "inactivityTime is nil, set to target's inactivityTime(%ld)",
             static_cast<long>(target->inactivityTime().value_or(-1)));
    // A target without a known time gives -1, which the range check below refuses. For such a
    // printer the caller has to pass a time, for example 0.
    inactivityTime = target->inactivityTime().value_or(-1);
  }
  if (*inactivityTime < 0 || *inactivityTime > 3600) {
    TARN_LOG(LogLevel::trace, kFunc, "Invalid inactivity time %ld", static_cast<long>(*inactivityTime));
    return kInvalidArgument;
  }
  // Written as !(x > 0) rather than x <= 0 so that NaN is refused too. Unlike the port or the
  // time, the timeout has no default: leaving it out is an error.
  if (!timeout || !(*timeout > 0)) {
    TARN_LOG(LogLevel::trace, kFunc, "invalid timeout %s", timeout ? std::to_string(*timeout).c_str() : "(null)");
    return kInvalidArgument;
  }
  auto& config = DevNetworkConfig::sharedInstance();
  const bool dhcp = *useDhcp != 0;
  const ConfigBytes noBytes;
  int internal;
  // Only 1 and 2 got past the check at the top, so the else branch is Ethernet. The system name
  // goes only to the Wi-Fi call and the baud rate only to the Ethernet one.
  if (target->interfaceType() == 1) {
    TARN_LOG(LogLevel::trace, kFunc, "It's WIFI printer");
    internal = config.setPrinterWiFiConfigWithMacAddress(
        target->macAddress(), *address, *mask, *gate, dhcp, static_cast<uint16_t>(port),
        static_cast<uint16_t>(*inactivityTime), target->fwVersion().value_or(noBytes), target->http(), systemName,
        *timeout);
  } else {
    TARN_LOG(LogLevel::trace, kFunc, "It's Ethernet printer");
    internal = config.setPrinterEthernetConfigWithMacAddress(
        target->macAddress(), *address, *mask, *gate, dhcp, static_cast<uint16_t>(port),
        static_cast<uint16_t>(*inactivityTime), target->fwVersion().value_or(noBytes),
        target->baudrate().value_or(noBytes), target->http(), *timeout);
  }
  const int result = mapResult(internal);
  TARN_LOG(LogLevel::trace, kFunc, "internal = %ld, result = %ld end", static_cast<long>(internal),
           static_cast<long>(result));
  return result;
}

}  // namespace tarn
