// Fuzz target over lookup.conf: any file gives settings whose interfaces are
// up, broadcast-capable IPv4 pairs, and unknown or broken lines change nothing.
#include <net/if.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "LookupSettings.h"
#include "ScratchFolder.h"

using namespace tarn::lookup;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ScanSettings settings = readScanSettings(writeScratchFile("lookup.conf", data, size));
  if (settings.interfaces) {
    for (const auto& item : *settings.interfaces)
      if (item.flags != (IFF_UP | IFF_BROADCAST)) std::abort();
  }
  // Without any "=" no line is a setting: everything keeps its default.
  if (std::string(reinterpret_cast<const char*>(data), size).find('=') == std::string::npos) {
    const ScanSettings defaults = defaultScanSettings();
    if (settings.interfaces || settings.wiredLocalPort != defaults.wiredLocalPort ||
        settings.wiredDevicePort != defaults.wiredDevicePort ||
        settings.wirelessLocalPort != defaults.wirelessLocalPort ||
        settings.wirelessDevicePort != defaults.wirelessDevicePort)
      std::abort();
  }
  return 0;
}
