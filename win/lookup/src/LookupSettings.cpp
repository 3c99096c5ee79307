/*
 * Turns the lookup's settings file into a ScanSettings value. readScanSettings starts from the
 * defaults and overwrites a field only when its value parses, so a bad line costs just that
 * setting. The parsers report failure as nullopt and do not throw on malformed text.
 */
#include "LookupSettings.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <cstring>
#include <sstream>

#include "tarn/discovery/Datagrams.h"
#include "tarn/platform/settingsfile.h"
#include "tarn/platform/systemlog.h"

namespace tarn::lookup {

namespace {

std::optional<uint16_t> parsePort(const std::string& text) {
  // The five-character cap keeps stoul in range: "70000" gets through here and fails the 65535
  // test below, while "000080" is refused for its length.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const unsigned long value = std::stoul(text);
  if (value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

std::optional<std::array<uint8_t, 4>> parseAddress(const std::string& text) {
  in_addr address{};
  // inet_pton takes only full dotted-decimal notation, so host names and shortened forms fail.
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
  std::array<uint8_t, 4> out{};
  std::memcpy(out.data(), &address, out.size());
  return out;
}

// "address/broadcast" items separated by blanks or commas; nullopt when any
// item is malformed.
std::optional<std::vector<_LOCAL_INTERFACE_INFO_>> parseInterfaces(std::string text) {
  for (char& c : text) {
    if (c == ',') c = ' ';
  }
  std::vector<_LOCAL_INTERFACE_INFO_> out;
  std::istringstream items(text);
  std::string item;
  // Text without items skips the loop and returns an empty list, not nullopt; the caller then
  // stores a list with no interfaces.
  while (items >> item) {
    const size_t slash = item.find('/');
    if (slash == std::string::npos) return std::nullopt;
    const auto address = parseAddress(item.substr(0, slash));
    const auto broadcast = parseAddress(item.substr(slash + 1));
    if (!address || !broadcast) return std::nullopt;
    // Carries the two flags that GetNetworkInterfaceList demands, so a configured entry looks like
    // a detected one.
    out.push_back({IFF_UP | IFF_BROADCAST, *address, *broadcast});
  }
  return out;
}

}  // namespace

ScanSettings defaultScanSettings() {
  // Filled by position: the order must follow the fields of ScanSettings, as four share one type
  // and a swap would still compile.
  return {std::nullopt, discovery::kWiredLocalPort, discovery::kWiredDevicePort, discovery::kWirelessLocalPort,
          discovery::kWirelessDevicePort};
}

std::string lookupSettingsPath() { return platform::settingsFilePath("lookup.conf"); }

ScanSettings readScanSettings(const std::string& path) {
  ScanSettings settings = defaultScanSettings();
  const platform::SettingsFile file = platform::readSettingsFile(path);
  if (!file.notice.empty()) platform::systemLog("tarn: " + file.notice);
  for (const platform::Setting& s : file.settings) {
    if (s.key == "interfaces") {
      // A malformed item rejects the whole list and leaves the earlier value; with a repeated key
      // the last valid one wins.
      if (auto list = parseInterfaces(s.value)) settings.interfaces = std::move(list);
      continue;
    }
    const auto port = parsePort(s.value);
    // Unknown keys also come through here and match none of the names below, so they have no
    // effect.
    if (!port) continue;
    if (s.key == "wired.local_port") settings.wiredLocalPort = *port;
    if (s.key == "wired.device_port") settings.wiredDevicePort = *port;
    if (s.key == "wireless.local_port") settings.wirelessLocalPort = *port;
    if (s.key == "wireless.device_port") settings.wirelessDevicePort = *port;
  }
  return settings;
}

}  // namespace tarn::lookup
