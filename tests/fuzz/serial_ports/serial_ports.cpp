// Fuzz target over serialports.conf: any file gives port names COM1..COM254
// and LPT1..LPT254, each once and in order, that resolve to their own nodes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "tarn/platform/serialnames.h"

using namespace tarn::platform;

namespace {

// A small /dev: every node named in the file counts as a character device
// unless its name ends in "x", and the automatic names have a few nodes.
std::vector<std::string> listDev(void*) { return {"ttyS0", "ttyS1", "ttyUSB0", "ttyACM3", "rfcomm0", "lp0"}; }
bool isCharacterDevice(const std::string& path, void*) { return !path.empty() && path.back() != 'x'; }
int uartType(const std::string&, void*) { return 4; }
const DeviceNodeOps kNodes = {&listDev, &isCharacterDevice, &uartType, nullptr};

void check(PortKind kind, const std::string& prefix, const std::string& path) {
  const std::vector<PortName> names = listPortNames(kind, path);
  int last = 0;
  for (const PortName& p : names) {
    if (p.number <= last || p.number > kMaxPortNumber || p.name != prefix + std::to_string(p.number) || p.node.empty())
      std::abort();
    last = p.number;
    if (resolvePortName(p.name, path) != p.node) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool fakeDev = (setDeviceNodeOps(&kNodes), true);
  (void)fakeDev;
  const std::string path = writeScratchFile("serialports.conf", data, size);
  check(PortKind::Serial, "COM", path);
  check(PortKind::Parallel, "LPT", path);
  resolvePortName("com0", path);
  resolvePortName("LPT255", path);
  return 0;
}
