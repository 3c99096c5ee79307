/*
 * Scans sysfs for HID and USB devices and builds for each a Windows-form path and the device node
 * that opens it. A lookup by class GUID picks one of two scanners; both list a directory in
 * natural order and skip entries whose ids are missing or malformed. A lookup by path runs the
 * scans afresh and compares their results, so nothing is cached between calls. The two roots are
 * the only state kept, guarded by a mutex and handed out as copies.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "tarn/platform/deviceinterfaces.h"
#include "tarn/platform/filecontent.h"
#include "tarn/platform/uniquefd.h"

namespace tarn::platform {

namespace {

constexpr char kHidGuidText[] = "{4d1e55b2-f16f-11cf-88cb-001111000030}";
constexpr char kUsbGuidText[] = "{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
constexpr size_t kAttributeMax = 256;
constexpr size_t kSerialMax = 126;  // a USB string descriptor holds at most 126 units

std::mutex rootsMu;
std::string sysRoot = "/sys";
std::string devRootPath = "/dev";

std::vector<std::string> listDirectory(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  // readdir returns entries in no set order, so this sort is what makes the enumeration order
  // stable.
  std::sort(names.begin(), names.end(), naturalLess);
  return names;
}

// One sysfs attribute, trailing blanks and line ends cut; no value when absent.
std::optional<std::string> readAttribute(const std::string& path) {
  auto text = readFileStart(path, kAttributeMax);
  if (!text) return std::nullopt;
  while (!text->empty() &&
         (text->back() == '\n' || text->back() == ' ' || text->back() == '\r' || text->back() == '\0'))
    text->pop_back();
  return text;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Four hex digits in lower case, or no value.
std::optional<std::string> hexId(const std::optional<std::string>& text, size_t digits) {
  // The length must match exactly because the text goes into the path unpadded: with 4 digits,
  // "1A2B" becomes "1a2b" and "A2B" is refused.
  if (!text || text->size() != digits) return std::nullopt;
  std::string out;
  for (char c : *text) {
    if (!isHexDigit(c)) return std::nullopt;
    out += lowerAscii(c);
  }
  return out;
}

std::optional<int> decimal(const std::optional<std::string>& text, int max) {
  // At most four characters keep the value within 9999, so the int cannot overflow before the
  // range check below, which also refuses 0.
  if (!text || text->empty() || text->size() > 4) return std::nullopt;
  int value = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > max) return std::nullopt;
  return value;
}

// A serial text becomes one path segment: characters that would split or
// escape the path, and anything outside printable ASCII, become "_".
std::string pathSegment(const std::string& serial) {
  std::string out;
  // Works byte by byte, so a two-byte UTF-8 character gives two underscores; "A/1 2" becomes
  // "A_1_2".
  for (char c : serial.substr(0, kSerialMax)) {
    const auto u = static_cast<unsigned char>(c);
    out += (u < 0x21 || u > 0x7E || c == '#' || c == '|' || c == '\\' || c == '/') ? '_' : c;
  }
  return out;
}

// Keeps out names holding '#', a slash or a backslash, because the name itself serves as a path
// segment when a device has no serial.
bool plainName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '.' || c == '-' || c == ':';
    if (!ok) return false;
  }
  return true;
}

std::string realPath(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return {};
  return buffer;
}

// For an absolute path, "/a/b" gives "/a" and "/a" gives "/", so repeated calls end at the root.
std::string parentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::vector<DeviceInterface> listHid(const std::string& sys, const std::string& dev) {
  std::vector<DeviceInterface> out;
  // The climb below compares resolved paths, so the root has to be resolved too; a root reached
  // through a symbolic link would otherwise never match.
  const std::string top = realPath(sys);
  if (top.empty()) return out;
  const std::string classDir = sys + "/class/hidraw";
  for (const std::string& name : listDirectory(classDir)) {
    if (name.size() <= 6 || name.compare(0, 6, "hidraw") != 0 ||
        !std::all_of(name.begin() + 6, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    // Up from the hidraw node to the USB device; the interface lies on the way.
    std::string dir = realPath(classDir + "/" + name);
    std::optional<std::string> mi;
    std::optional<std::string> vid, pid;
    // The added slash keeps a sibling such as "/sys2/x" from passing as a folder below "/sys". The
    // climb ends at the root even when no USB device is found.
    while (!dir.empty() && dir.size() > top.size() && dir.compare(0, top.size() + 1, top + "/") == 0) {
      if (!mi) {
        if (auto number = readAttribute(dir + "/bInterfaceNumber")) mi = hexId(number, 2);
      }
      // The first folder with an idVendor is the device itself. Climbing further would reach the
      // hub it is plugged into, which has ids of its own.
      if (auto vendor = readAttribute(dir + "/idVendor")) {
        vid = hexId(vendor, 4);
        pid = hexId(readAttribute(dir + "/idProduct"), 4);
        break;
      }
      dir = parentOf(dir);
    }
    if (!vid || !pid) continue;  // not on USB (Bluetooth, I2C, ...)
    std::string path = "\\\\?\\hid#vid_" + *vid + "&pid_" + *pid;
    if (mi) path += "&mi_" + *mi;
    path += "#" + name + "#" + kHidGuidText;
    out.push_back({path, dev + "/" + name});
  }
  return out;
}

std::vector<DeviceInterface> listUsb(const std::string& sys, const std::string& dev) {
  std::vector<DeviceInterface> out;
  const std::string devices = sys + "/bus/usb/devices";
  for (const std::string& name : listDirectory(devices)) {
    if (!plainName(name)) continue;
    const std::string dir = devices + "/" + name;
    const auto vid = hexId(readAttribute(dir + "/idVendor"), 4);
    if (!vid) continue;  // interfaces have no ids of their own
    const auto pid = hexId(readAttribute(dir + "/idProduct"), 4);
    const auto bus = decimal(readAttribute(dir + "/busnum"), 999);
    const auto number = decimal(readAttribute(dir + "/devnum"), 999);
    if (!pid || !bus || !number) continue;
    std::string segment = pathSegment(readAttribute(dir + "/serial").value_or(""));
    // Without a serial the bus-port name fills the segment, so two such devices with the same
    // vendor and product still get different paths.
    if (segment.empty()) segment = name;
    char node[32];
    // Bus 1, device 12 gives "/bus/usb/001/012"; the limit of 999 above keeps both numbers at
    // three digits.
    std::snprintf(node, sizeof node, "/bus/usb/%03d/%03d", *bus, *number);
    out.push_back({"\\\\?\\usb#vid_" + *vid + "&pid_" + *pid + "#" + segment + "#" + kUsbGuidText, dev + node});
  }
  return out;
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

}  // namespace

void setDeviceTreeRoots(const std::string& sysfs, const std::string& dev) {
  std::lock_guard lock(rootsMu);
  sysRoot = sysfs;
  devRootPath = dev;
}

std::string sysfsRoot() {
  std::lock_guard lock(rootsMu);
  return sysRoot;
}

std::string devRoot() {
  std::lock_guard lock(rootsMu);
  return devRootPath;
}

std::optional<std::vector<DeviceInterface>> listDeviceInterfaces(const Guid& interfaceClass) {
  if (interfaceClass == kGuidDevInterfaceHid) return listHid(sysfsRoot(), devRoot());
  if (interfaceClass == kGuidDevInterfaceUsbDevice) return listUsb(sysfsRoot(), devRoot());
  return std::nullopt;
}

bool canOpenForReadWrite(const DeviceInterface& device) noexcept {
  UniqueFd fd;
  do {
    // O_NONBLOCK asks the driver not to wait during the open, and O_NOCTTY keeps a terminal node
    // from becoming the controlling terminal of the process.
    fd.reset(::open(device.node.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  } while (!fd && errno == EINTR);
  return static_cast<bool>(fd);
}

std::optional<DeviceInterface> findDeviceInterface(const std::string& path) {
  for (const Guid* guid : {&kGuidDevInterfaceHid, &kGuidDevInterfaceUsbDevice}) {
    const auto set = listDeviceInterfaces(*guid);
    // The dereference needs no check, since both GUIDs in the loop are ones listDeviceInterfaces
    // knows.
    for (const DeviceInterface& device : *set)
      if (equalsIgnoringCase(device.path, path)) return device;
  }
  return std::nullopt;
}

bool naturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool da = a[i] >= '0' && a[i] <= '9';
    const bool db = b[j] >= '0' && b[j] <= '9';
    if (da && db) {
      size_t ei = i, ej = j;
      while (ei < a.size() && a[ei] >= '0' && a[ei] <= '9') ++ei;
      while (ej < b.size() && b[ej] >= '0' && b[ej] <= '9') ++ej;
      // Compare the runs by value: skip leading zeros, then length, then digits.
      size_t si = i, sj = j;
      while (si + 1 < ei && a[si] == '0') ++si;
      while (sj + 1 < ej && b[sj] == '0') ++sj;
      // With leading zeros skipped, the longer run is the larger value, so no number is ever
      // converted and none can overflow: "hidraw2" against "hidraw10" compares lengths 1 and 2 and
      // sorts first.
      if (ei - si != ej - sj) return ei - si < ej - sj;
      const int c = a.compare(si, ei - si, b, sj, ej - sj);
      if (c != 0) return c < 0;
      if (ei - i != ej - j) return ei - i < ej - j;  // equal values: the shorter spelling first
      i = ei;
      j = ej;
    } else {
      if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
      ++i;
      ++j;
    }
  }
  // At least one text is used up here, so the one with less left sorts first: "1-1" comes before
  // "1-1.2". Equal texts give false, as std::sort requires.
  return a.size() - i < b.size() - j;
}

}  // namespace tarn::platform
