// Device-interface enumeration of the HID and USB-device classes, read from
// sysfs. Each present interface gets a Windows-form path so that code written
// for interface paths (vid_/pid_/serial texts) works unchanged:
//   \\?\usb#vid_xxxx&pid_yyyy#<serial, or bus-port when none>#{a5dcbf10-6530-11d2-901f-00c04fb951ed}
//   \\?\hid#vid_xxxx&pid_yyyy&mi_NN#<hidrawN>#{4d1e55b2-f16f-11cf-88cb-001111000030}
// The sysfs and /dev roots are settings so that tests can use a fake tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarn::platform {

struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
  bool operator==(const Guid&) const = default;
};

inline constexpr Guid kGuidDevInterfaceHid{
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
inline constexpr Guid kGuidDevInterfaceUsbDevice{
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

struct DeviceInterface {
  std::string path;  // Windows-form interface path (ids in lower case)
  std::string node;  // the device node that opens it
};

// Defaults "/sys" and "/dev". Not meant to change while an enumeration runs.
void setDeviceTreeRoots(const std::string& sysfsRoot, const std::string& devRoot);
std::string sysfsRoot();
std::string devRoot();

// The present interfaces of a class, in a stable natural order (hidraw2 before
// hidraw10, 1-1.2 before 1-1.10). No value for a class GUID we do not know.
std::optional<std::vector<DeviceInterface>> listDeviceInterfaces(const Guid& interfaceClass);

// True when the node opens for reading and writing (opened and closed at once).
bool canOpenForReadWrite(const DeviceInterface& device) noexcept;

// The present interface of either class whose path equals `path` ignoring the
// case of A-Z; no value when none does.
std::optional<DeviceInterface> findDeviceInterface(const std::string& path);

// Natural order of names: digit runs compare by value.
bool naturalLess(const std::string& a, const std::string& b);

}  // namespace tarn::platform
