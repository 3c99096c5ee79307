// The Windows port names COMn and LPTn (n = 1..254) of the C-export family and
// the device nodes behind them. The lookup library lists these names and the
// port library opens "COMn" addresses through the same rule:
//
// - The settings file serialports.conf may map names to nodes ("COM3 =
//   /dev/ttyUSB0"). When it names any COM port, the COM names are the file's
//   alone; the same holds for LPT names independently.
// - Otherwise COMn is /dev/ttyS(n-1) when the kernel reports a real UART there
//   (TIOCGSERIAL type not unknown); the USB serial adapters (/dev/ttyUSB*, then
//   /dev/ttyACM*) and then the RFCOMM ttys (/dev/rfcomm*) follow, numbered
//   from the number after the last UART's, each group in node number order.
// - Otherwise LPTn is /dev/lp(n-1).
// A settings file that is no regular file or is over the cap counts as
// missing; the system log says so once.
// A name exists only while its node is a character device. Numbers past 254
// are never given.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarn::platform {

inline constexpr int kMaxPortNumber = 254;

enum class PortKind { Serial, Parallel };

struct PortName {
  int number;        // 1..254
  std::string name;  // "COM3", "LPT1"
  std::string node;  // "/dev/ttyS2"
};

// The device-node seam: the default table reads /dev and asks the kernel.
struct DeviceNodeOps {
  std::vector<std::string> (*listDevDirectory)(void* ctx);  // entry names of /dev
  bool (*isCharacterDevice)(const std::string& path, void* ctx);
  // The UART type TIOCGSERIAL reports (0: unknown); -1 when the node cannot be
  // opened or is no serial port.
  int (*uartType)(const std::string& path, void* ctx);
  void* ctx;
};
// Installs a table (kept alive by the caller); nullptr restores the default.
void setDeviceNodeOps(const DeviceNodeOps* ops) noexcept;

// settingsFilePath("serialports.conf").
std::string portNamesSettingsPath();

// The existing names of one kind, in number order.
std::vector<PortName> listPortNames(PortKind kind, const std::string& settingsPath);
inline std::vector<PortName> listPortNames(PortKind kind) { return listPortNames(kind, portNamesSettingsPath()); }

// The node of "COMn" or "LPTn" (letters in any case); empty when the name does
// not exist.
std::string resolvePortName(std::string_view name, const std::string& settingsPath);
inline std::string resolvePortName(std::string_view name) { return resolvePortName(name, portNamesSettingsPath()); }

// True for an RFCOMM tty (/dev/rfcomm<n>), a Bluetooth serial port.
bool isRfcommNode(std::string_view node);

}  // namespace tarn::platform
