// Settings of the lookup library, read from lookup.conf at every call:
//   interfaces = 127.0.0.1/127.255.255.255 [more address/broadcast pairs]
//   wired.local_port = 48780      wired.device_port = 48781
//   wireless.local_port = 9000    wireless.device_port = 3337
// Without "interfaces" the scan uses the computer's interfaces; a local port
// of 0 binds an ephemeral port. Values that do not parse keep the default; a
// file that is no regular file or is over the cap gives the defaults, and the
// system log says so once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "CNetHelper.h"

namespace tarn::lookup {

struct ScanSettings {
  std::optional<std::vector<_LOCAL_INTERFACE_INFO_>> interfaces;
  uint16_t wiredLocalPort;
  uint16_t wiredDevicePort;
  uint16_t wirelessLocalPort;
  uint16_t wirelessDevicePort;
};

ScanSettings defaultScanSettings();
std::string lookupSettingsPath();
ScanSettings readScanSettings(const std::string& path);

}  // namespace tarn::lookup
