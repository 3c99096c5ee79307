// Fuzz target over lookup.conf: any file gives settings whose interfaces are
// up, broadcast-capable IPv4 pairs, and unknown or broken lines change nothing.
#include <net/if.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "LookupSettings.h"

using namespace tarn::lookup;

namespace {

std::string settingsFile() {
  static const std::string path = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "tarn-fuzz-lookup-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) std::abort();
    static const std::string kept = dir;
    std::atexit([] { std::filesystem::remove_all(kept); });
    return dir + "/lookup.conf";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = settingsFile();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  const ScanSettings settings = readScanSettings(path);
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
