/*
 * Maps COM and LPT names to Linux device nodes, using a settings file first and the contents of
 * /dev otherwise. Once the settings file assigns a valid number of a kind to a non-empty value,
 * automatic numbering is off for that kind, even if the node is absent. Resolving a name runs the
 * same listing and picks out one number, so lookup and listing follow the same rules. Device
 * access goes through a replaceable function table behind an atomic pointer, loaded afresh at each
 * use.
 */
#include "tarn/platform/serialnames.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <optional>

#include "tarn/platform/asciicase.h"
#include "tarn/platform/settingsfile.h"
#include "tarn/platform/systemlog.h"
#include "tarn/platform/uniquefd.h"

namespace tarn::platform {

namespace {

std::vector<std::string> systemListDev(void*) {
  std::vector<std::string> names;
  DIR* dir = opendir("/dev");
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
  closedir(dir);
  return names;
}

bool systemIsCharacterDevice(const std::string& path, void*) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// Returns -1 when the node cannot be opened or the ioctl fails. A ttyS node can exist with no
// hardware behind it, in which case the driver reports type 0, so automaticSerial accepts only
// values above 0.
int systemUartType(const std::string& path, void*) {
  // Non-blocking, so that a port waiting for carrier does not hold us up.
  const UniqueFd fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return -1;
  serial_struct info{};
  const int rc = ioctl(fd.get(), TIOCGSERIAL, &info);
  return rc == 0 ? info.type : -1;
}

const DeviceNodeOps kSystemOps = {systemListDev, systemIsCharacterDevice, systemUartType, nullptr};
std::atomic<const DeviceNodeOps*> g_ops{&kSystemOps};

const DeviceNodeOps& ops() { return *g_ops.load(); }

// The number of "<prefix><digits>" without leading zeros (the name's own
// rule); nullopt for anything else.
std::optional<int> numberAfter(std::string_view text, std::string_view prefix, bool ignoreCase) {
  // At least one digit and at most nine, so the value and the later n + 1 and n + 2 fit in an int.
  if (text.size() <= prefix.size() || text.size() > prefix.size() + 9) return std::nullopt;
  for (size_t i = 0; i < prefix.size(); ++i) {
    // Only the text is upper-cased, so a prefix used with ignoreCase must itself be in capitals.
    const char c = ignoreCase ? asciiUpper(text[i]) : text[i];
    if (c != prefix[i]) return std::nullopt;
  }
  const std::string_view digits = text.substr(prefix.size());
  if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string_view prefixOf(PortKind kind) { return kind == PortKind::Serial ? "COM" : "LPT"; }

PortName makeName(PortKind kind, int number, std::string node) {
  return {number, std::string(prefixOf(kind)) + std::to_string(number), std::move(node)};
}

// Nodes /dev/<prefix><n> in n order.
std::vector<std::pair<int, std::string>> devNodes(const std::vector<std::string>& dev, std::string_view prefix) {
  std::vector<std::pair<int, std::string>> nodes;
  for (const std::string& entry : dev) {
    if (const auto n = numberAfter(entry, prefix, false)) nodes.emplace_back(*n, "/dev/" + entry);
  }
  // Pairs sort by number first, which puts ttyS2 before ttyS10; callers rely on this to stop at
  // the first number that is too high.
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}

// A node an open can reach as written: absolute (not relative to whatever
// folder the process is in), within PATH_MAX, no NUL that would cut it short.
// Colons and blanks are ordinary path characters here.
bool openableNodePath(std::string_view node) {
  return !node.empty() && node.front() == '/' && node.size() < PATH_MAX && node.find('\0') == std::string_view::npos;
}

std::vector<PortName> fromSettings(PortKind kind, const std::string& settingsPath, bool& named) {
  std::vector<PortName> names;
  named = false;
  SettingsFile file = readSettingsFile(settingsPath);
  if (!file.notice.empty()) systemLog("tarn: " + file.notice);
  for (Setting& s : file.settings) {
    const auto n = numberAfter(s.key, prefixOf(kind), true);
    if (!n || *n < 1 || *n > kMaxPortNumber || s.value.empty()) continue;
    // Set before the node is checked, so an entry for an unplugged device still counts as a choice
    // made in the settings.
    named = true;
    // A later line for the same name wins.
    std::erase_if(names, [&](const PortName& p) { return p.number == *n; });
    if (openableNodePath(s.value) && ops().isCharacterDevice(s.value, ops().ctx))
      names.push_back(makeName(kind, *n, std::move(s.value)));
  }
  std::sort(names.begin(), names.end(), [](const PortName& a, const PortName& b) { return a.number < b.number; });
  return names;
}

std::vector<PortName> automaticSerial(const std::vector<std::string>& dev) {
  std::vector<PortName> names;
  int next = 1;
  for (auto& [n, node] : devNodes(dev, "ttyS")) {
    if (n + 1 > kMaxPortNumber) break;
    // Skipped ports leave a gap, since the number comes from the node: with only ttyS0 and ttyS4
    // real, the names are COM1 and COM5, and next ends at 6.
    if (!ops().isCharacterDevice(node, ops().ctx) || ops().uartType(node, ops().ctx) <= 0) continue;
    names.push_back(makeName(PortKind::Serial, n + 1, node));
    next = n + 2;
  }
  for (std::string_view group : {"ttyUSB", "ttyACM", "rfcomm"}) {
    for (auto& [n, node] : devNodes(dev, group)) {
      if (next > kMaxPortNumber) return names;
      if (!ops().isCharacterDevice(node, ops().ctx)) continue;
      // Numbers here follow on without gaps and depend on what is present: after COM1, ttyUSB0 and
      // ttyUSB3 become COM2 and COM3.
      names.push_back(makeName(PortKind::Serial, next++, node));
    }
  }
  return names;
}

std::vector<PortName> automaticParallel(const std::vector<std::string>& dev) {
  std::vector<PortName> names;
  for (auto& [n, node] : devNodes(dev, "lp")) {
    if (n + 1 > kMaxPortNumber) break;
    if (ops().isCharacterDevice(node, ops().ctx)) names.push_back(makeName(PortKind::Parallel, n + 1, node));
  }
  return names;
}

}  // namespace

// Null restores the system table. Only the pointer is kept, so the table must outlive its use.
void setDeviceNodeOps(const DeviceNodeOps* table) noexcept { g_ops.store(table != nullptr ? table : &kSystemOps); }

std::string portNamesSettingsPath() { return settingsFilePath("serialports.conf"); }

std::vector<PortName> listPortNames(PortKind kind, const std::string& settingsPath) {
  bool named = false;
  std::vector<PortName> names = fromSettings(kind, settingsPath, named);
  if (named) return names;
  const std::vector<std::string> dev = ops().listDevDirectory(ops().ctx);
  return kind == PortKind::Serial ? automaticSerial(dev) : automaticParallel(dev);
}

std::string resolvePortName(std::string_view name, const std::string& settingsPath) {
  for (PortKind kind : {PortKind::Serial, PortKind::Parallel}) {
    const auto n = numberAfter(name, prefixOf(kind), true);
    if (!n) continue;
    for (PortName& p : listPortNames(kind, settingsPath)) {
      if (p.number == *n) return std::move(p.node);
    }
  }
  // Empty means no match; COM0 parses but ends here, as listed numbers start at 1.
  return {};
}

bool isRfcommNode(std::string_view node) {
  const std::string_view prefix = "/dev/rfcomm";
  if (node.substr(0, prefix.size()) != prefix) return false;
  // Dropping the five characters of "/dev/" is in range because the prefix matched; "/dev/rfcomm0"
  // passes, "/dev/rfcomm" does not.
  return numberAfter(node.substr(5), "rfcomm", false).has_value();
}

}  // namespace tarn::platform
