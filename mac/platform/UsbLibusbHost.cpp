// The libusb-1.0 host. Devices and their registry identity come from sysfs
// (readable without access to the device nodes, and movable under a test
// root); a device node is opened only to claim an interface or for a string
// that sysfs does not hold, and wrapped with libusb for the transfers. Plug
// events come from a watch thread comparing sysfs scans.

#include <fcntl.h>
#include <libusb.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "HostsInForce.h"
#include "UsbHost.h"
#include "tarn/platform/filecontent.h"
#include "tarn/platform/uniquefd.h"

namespace tarn::platform {

namespace {

// One device as a single scan found it. key() tells attachments apart: a device plugged again into
// the same port normally gets a new address, so "1-2.3/1/7" becomes "1-2.3/1/8" and counts as
// another device.
struct SysDevice {
  std::string name;  // "1-2.3"
  std::string dir;
  int bus = 0;
  int devnum = 0;
  std::vector<int> ports;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  std::string serial;
  std::string key() const { return name + "/" + std::to_string(bus) + "/" + std::to_string(devnum); }
};

// A sysfs attribute is at most a page.
constexpr size_t kAttributeMax = 4096;

// Gives nullopt when the file cannot be read, but an empty string when it holds nothing except
// line ends.
std::optional<std::string> readText(const std::string& path) {
  auto text = readFileStart(path, kAttributeMax);
  if (!text) return std::nullopt;
  while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
  return text;
}

// Accepts leading digits and ignores what follows them; text without a number gives nullopt, not
// 0.
std::optional<long> readNumber(const std::string& path, int base) {
  const auto text = readText(path);
  if (!text || text->empty()) return std::nullopt;
  char* end = nullptr;
  const long value = std::strtol(text->c_str(), &end, base);
  if (end == text->c_str()) return std::nullopt;
  return value;
}

// Device entries are named "<bus>-<port>[.<port>...]" (interfaces carry a ':').
bool parseName(const std::string& name, int& bus, std::vector<int>& ports) {
  if (name.find(':') != std::string::npos) return false;
  const size_t dash = name.find('-');
  // Root hubs such as "usb1" have no dash and are left out here. "1-2.3" passes with bus 1 and
  // ports {2, 3}.
  if (dash == std::string::npos || dash == 0) return false;
  bus = std::atoi(name.substr(0, dash).c_str());
  ports.clear();
  std::stringstream rest(name.substr(dash + 1));
  for (std::string part; std::getline(rest, part, '.');) {
    if (part.empty()) return false;
    ports.push_back(std::atoi(part.c_str()));
  }
  return !ports.empty();
}

// Reads all devices afresh on each call. A directory that cannot be opened gives an empty list,
// the same as no devices attached.
std::vector<SysDevice> scan(const std::string& root) {
  std::vector<SysDevice> devices;
  const std::string base = root + "/bus/usb/devices";
  DIR* dir = opendir(base.c_str());
  if (!dir) return devices;
  while (const dirent* entry = readdir(dir)) {
    SysDevice d;
    d.name = entry->d_name;
    if (!parseName(d.name, d.bus, d.ports)) continue;
    d.dir = base + "/" + d.name;
    const auto vid = readNumber(d.dir + "/idVendor", 16);
    const auto pid = readNumber(d.dir + "/idProduct", 16);
    const auto devnum = readNumber(d.dir + "/devnum", 10);
    // A device can be unplugged while its files are read; without these three values the entry is
    // dropped.
    if (!vid || !pid || !devnum) continue;
    d.vendorId = static_cast<uint16_t>(*vid);
    d.productId = static_cast<uint16_t>(*pid);
    d.devnum = static_cast<int>(*devnum);
    if (const auto bus = readNumber(d.dir + "/busnum", 10)) d.bus = static_cast<int>(*bus);
    d.serial = readText(d.dir + "/serial").value_or("");
    devices.push_back(std::move(d));
  }
  closedir(dir);
  // Ports compare as numbers, so 1-2 comes before 1-2.3 and both before 1-10, whatever order
  // readdir gave.
  std::sort(devices.begin(), devices.end(),
            [](const SysDevice& a, const SysDevice& b) { return std::tie(a.bus, a.ports) < std::tie(b.bus, b.ports); });
  return devices;
}

// A field that is not set matches any device, and so does an empty serial number.
bool matches(const UsbMatch& match, const SysDevice& d) {
  if (match.vendorId && *match.vendorId != d.vendorId) return false;
  if (match.productId && *match.productId != d.productId) return false;
  if (match.serialNumber && !match.serialNumber->empty() && *match.serialNumber != d.serial) return false;
  return true;
}

// Made on first use and kept for the life of the process. A failed init is not tried again: later
// calls also return null, and openNode() reports that as not supported.
libusb_context* usbContext() {
  static std::once_flag once;
  static libusb_context* context = nullptr;
  std::call_once(once, [] {
    // Devices are reached through their nodes; nothing is scanned.
    libusb_set_option(nullptr, LIBUSB_OPTION_NO_DEVICE_DISCOVERY);
    if (libusb_init(&context) != 0) context = nullptr;
  });
  return context;
}

// Entry ids: bus, device address and an attach counter, the same for one
// attachment across scans.
class EntryIds {
 public:
  // Gives the known id for a key or makes one. Bus 1, address 7 and a first counter value of 1
  // give 0x0001000700000001. The counter keeps ids distinct when bus and address come round again.
  uint64_t id(const SysDevice& d) {
    std::lock_guard lock(mutex_);
    auto [it, added] = ids_.try_emplace(d.key(), 0);
    if (added)
      it->second =
          (static_cast<uint64_t>(d.bus & 0xFF) << 48) | (static_cast<uint64_t>(d.devnum & 0xFFFF) << 32) | ++counter_;
    return it->second;
  }
  // Forgets devices that have left, so that the same key seen later gets a fresh id. It needs the
  // full scan: given only matching devices, it would drop the ids of the others still attached.
  void keepOnly(const std::vector<SysDevice>& present) {
    std::set<std::string> keys;
    for (const auto& d : present) keys.insert(d.key());
    std::lock_guard lock(mutex_);
    for (auto it = ids_.begin(); it != ids_.end();) it = keys.count(it->first) ? std::next(it) : ids_.erase(it);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, uint64_t> ids_;
  uint32_t counter_ = 0;
};

// The destructor's body runs before the members are destroyed, so libusb_close comes before the
// descriptor is closed. A device and its interfaces share one Handle, and the last of them to go
// closes the node.
struct Handle {
  UniqueFd fd;  // closed after the handle that wraps it
  libusb_device_handle* handle = nullptr;
  ~Handle() {
    if (handle) libusb_close(handle);
  }
};

// Sets out only on success. On an early return h goes out of scope and closes whatever was opened.
int openNode(const std::string& node, std::shared_ptr<Handle>& out) {
  auto h = std::make_shared<Handle>();
  h->fd.reset(::open(node.c_str(), O_RDWR | O_CLOEXEC));
  if (!h->fd) {
    if (errno == EACCES || errno == EPERM) return kUsbErrorAccess;
    if (errno == ENOENT || errno == ENODEV || errno == ENXIO) return kUsbErrorNoDevice;
    if (errno == EBUSY) return kUsbErrorBusy;
    return kUsbErrorIo;
  }
  libusb_context* context = usbContext();
  if (!context) return kUsbErrorNotSupported;
  const int rc = libusb_wrap_sys_device(context, static_cast<intptr_t>(h->fd.get()), &h->handle);
  // libusb's own errors are negative and pass through; an unexpected positive value becomes an I/O
  // error.
  if (rc != 0) return rc < 0 ? rc : kUsbErrorIo;
  out = std::move(h);
  return kUsbSuccess;
}

// Copied from the configuration descriptor, because interfaces() frees that before the interface
// is used.
struct Endpoint {
  uint8_t address;
  uint8_t attributes;
  uint16_t maxPacketSize;
  uint8_t interval;
};

// One interface of an opened device. Its pipes are numbered from 1 in descriptor order, so pipe 1
// is the first endpoint; the control endpoint has no number here and pipe 0 is refused.
class LibusbInterface : public UsbInterface {
 public:
  LibusbInterface(std::shared_ptr<Handle> handle, int number, std::vector<Endpoint> endpoints)
      : handle_(std::move(handle)), number_(number), endpoints_(std::move(endpoints)) {}
  ~LibusbInterface() override { close(); }

  int open() override {
    // Lets libusb detach a kernel driver at the claim and attach it again at the release. The
    // result is not checked: the claim below decides whether open succeeds.
    libusb_set_auto_detach_kernel_driver(handle_->handle, 1);
    const int rc = libusb_claim_interface(handle_->handle, number_);
    // Recorded only after a successful claim, so that close() releases nothing it does not hold
    // and may be called twice.
    if (rc == 0) claimed_ = true;
    return rc;
  }
  int numEndpoints(uint8_t& count) override {
    count = static_cast<uint8_t>(endpoints_.size());
    return kUsbSuccess;
  }
  int pipeProperties(uint8_t pipe, UsbPipeProperties& p) override {
    const Endpoint* ep = endpoint(pipe);
    if (!ep) return kUsbErrorInvalid;
    // The top bit of the address is the direction and the low four bits are the number: 0x81 is
    // endpoint 1, in. The low two bits of the attributes are the transfer type, 2 for bulk.
    p.direction = (ep->address & LIBUSB_ENDPOINT_IN) ? kUsbDirectionIn : kUsbDirectionOut;
    p.number = ep->address & 0x0F;
    p.transferType = ep->attributes & 0x03;
    p.maxPacketSize = ep->maxPacketSize;
    p.interval = ep->interval;
    return kUsbSuccess;
  }
  // A halt clear resets the device's side and the host's data toggle.
  int clearPipeStallBothEnds(uint8_t pipe) override { return clearPipeStall(pipe); }
  int clearPipeStall(uint8_t pipe) override {
    const Endpoint* ep = endpoint(pipe);
    return ep ? libusb_clear_halt(handle_->handle, ep->address) : kUsbErrorInvalid;
  }
  int writePipe(uint8_t pipe, const uint8_t* data, size_t size, unsigned timeoutMs, size_t& transferred) override {
    // libusb takes one non-const buffer for both directions; the endpoint's address decides which
    // way the data goes.
    return bulk(pipe, const_cast<uint8_t*>(data), size, timeoutMs, transferred);
  }
  int readPipe(uint8_t pipe, uint8_t* buffer, size_t size, unsigned timeoutMs, size_t& transferred) override {
    return bulk(pipe, buffer, size, timeoutMs, transferred);
  }
  void close() override {
    if (claimed_) libusb_release_interface(handle_->handle, number_);
    claimed_ = false;
  }

 private:
  const Endpoint* endpoint(uint8_t pipe) const {
    return (pipe >= 1 && pipe <= endpoints_.size()) ? &endpoints_[pipe - 1U] : nullptr;
  }
  int bulk(uint8_t pipe, uint8_t* data, size_t size, unsigned timeoutMs, size_t& transferred) {
    transferred = 0;
    const Endpoint* ep = endpoint(pipe);
    if (!ep) return kUsbErrorInvalid;
    int moved = 0;
    // The length is an int in libusb, so one call moves at most 1 GiB; transferred tells the
    // caller how far it got. A timeout of 0 means no limit.
    const int rc = libusb_bulk_transfer(handle_->handle, ep->address, data,
                                        static_cast<int>(std::min<size_t>(size, 1 << 30)), &moved, timeoutMs);
    // Set on failure as well, since a transfer that times out may already have moved some bytes.
    transferred = static_cast<size_t>(std::max(moved, 0));
    return rc;
  }

  std::shared_ptr<Handle> handle_;
  int number_;
  std::vector<Endpoint> endpoints_;
  bool claimed_ = false;
};

// Appends UTF-8 text as little-endian UTF-16, the form used in USB string descriptors: C3 A9
// becomes E9 00. A lead byte whose sequence runs past the end, or a stray continuation byte, is
// written as a unit of its own, so the loop always moves on.
void appendUtf16(const std::string& utf8, std::vector<uint8_t>& out) {
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    uint32_t cp = c;
    size_t n = 1;
    if (c >= 0xF0 && i + 3 < utf8.size() + 0) {
      cp = ((c & 0x07u) << 18) | ((utf8[i + 1] & 0x3Fu) << 12) | ((utf8[i + 2] & 0x3Fu) << 6) | (utf8[i + 3] & 0x3Fu);
      n = 4;
    } else if (c >= 0xE0 && i + 2 < utf8.size()) {
      cp = ((c & 0x0Fu) << 12) | ((utf8[i + 1] & 0x3Fu) << 6) | (utf8[i + 2] & 0x3Fu);
      n = 3;
    } else if (c >= 0xC0 && i + 1 < utf8.size()) {
      cp = ((c & 0x1Fu) << 6) | (utf8[i + 1] & 0x3Fu);
      n = 2;
    }
    i += n;
    auto unit = [&](uint32_t u) {
      out.push_back(static_cast<uint8_t>(u & 0xFF));
      out.push_back(static_cast<uint8_t>(u >> 8));
    };
    // Code points above 0xFFFF need two units: U+1F600 less 0x10000 is 0xF600, which gives 0xD83D
    // and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
}

// Answers from the scanned values and sysfs where it can. The node is opened by the first call
// that needs it, so identity queries work without access rights to the device.
class LibusbDevice : public UsbDevice {
 public:
  LibusbDevice(SysDevice sys, std::string devRoot) : sys_(std::move(sys)), devRoot_(std::move(devRoot)) {}

  int vendorId(uint16_t& v) override { return (v = sys_.vendorId), kUsbSuccess; }
  int productId(uint16_t& v) override { return (v = sys_.productId), kUsbSuccess; }
  // Packs the bus into the top byte and up to six ports into the four-bit fields below it: "1-2.3"
  // gives 0x01230000. The limit of six keeps the shift from running below 0.
  int locationId(uint32_t& v) override {
    v = static_cast<uint32_t>(sys_.bus & 0xFF) << 24;
    for (size_t i = 0; i < sys_.ports.size() && i < 6; ++i)
      v |= static_cast<uint32_t>(sys_.ports[i] & 0xF) << (20 - 4 * i);
    return kUsbSuccess;
  }
  int address(uint16_t& v) override { return (v = static_cast<uint16_t>(sys_.devnum)), kUsbSuccess; }
  // Bytes 14, 15 and 16 of the standard device descriptor hold the three string indexes.
  int manufacturerStringIndex(uint8_t& i) override { return descriptorByte(14, i); }
  int productStringIndex(uint8_t& i) override { return descriptorByte(15, i); }
  int serialNumberStringIndex(uint8_t& i) override { return descriptorByte(16, i); }

  int deviceRequest(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* buffer,
                    uint16_t length, size_t& transferred) override {
    transferred = 0;
    // The kernel keeps the three strings; they need no access to the node.
    if (requestType == 0x80 && request == LIBUSB_REQUEST_GET_DESCRIPTOR && (value >> 8) == LIBUSB_DT_STRING) {
      static const struct {
        size_t offset;
        const char* file;
      } kStrings[] = {{14, "manufacturer"}, {15, "product"}, {16, "serial"}};
      for (const auto& s : kStrings) {
        uint8_t i = 0;
        // Index 0 means the device has no such string. A request for string 0, the language table,
        // therefore matches nothing here and goes to the device.
        if (descriptorByte(s.offset, i) != kUsbSuccess || i == 0 || i != (value & 0xFF)) continue;
        const auto text = readText(sys_.dir + "/" + s.file);
        // Not in sysfs: leave the loop and ask the device itself.
        if (!text) break;
        std::vector<uint8_t> descriptor{0, LIBUSB_DT_STRING};
        appendUtf16(*text, descriptor);
        // The length must fit one byte and units take two, so 254 is the largest even size: the
        // two header bytes and 126 units.
        descriptor.resize(std::min<size_t>(descriptor.size(), 254));
        // This is the full length even when the caller's buffer is shorter, so a caller can read
        // the first bytes to learn the size. "AB" gives 06 03 41 00 42 00.
        descriptor[0] = static_cast<uint8_t>(descriptor.size());
        transferred = std::min<size_t>(length, descriptor.size());
        std::memcpy(buffer, descriptor.data(), transferred);
        return kUsbSuccess;
      }
    }
    if (const int rc = ensureOpen()) return rc;
    // Waits at most 1000 ms. The result is the byte count, or a negative error code.
    const int n = libusb_control_transfer(handle_->handle, requestType, request, value, index, buffer, length, 1000);
    if (n < 0) return n;
    transferred = static_cast<size_t>(n);
    return kUsbSuccess;
  }

  // Numbers are padded to three digits, as the kernel names its nodes: bus 1, address 7 gives
  // "/bus/usb/001/007" below the device root.
  std::string node() override {
    char name[32];
    std::snprintf(name, sizeof name, "/bus/usb/%03d/%03d", sys_.bus, sys_.devnum);
    return devRoot_ + name;
  }

  // Lists the active configuration's interfaces. None is claimed yet; that happens in each one's
  // open().
  int interfaces(std::vector<std::unique_ptr<UsbInterface>>& list) override {
    list.clear();
    if (const int rc = ensureOpen()) return rc;
    libusb_config_descriptor* config = nullptr;
    int rc = libusb_get_active_config_descriptor(libusb_get_device(handle_->handle), &config);
    if (rc != 0 || !config) return rc != 0 ? rc : kUsbErrorIo;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
      const libusb_interface& iface = config->interface[i];
      if (iface.num_altsetting < 1) continue;
      // Only the first alternate setting is used, and the pipe numbers follow its endpoints.
      const libusb_interface_descriptor& alt = iface.altsetting[0];
      std::vector<Endpoint> endpoints;
      for (int e = 0; e < alt.bNumEndpoints; ++e) {
        const auto& ep = alt.endpoint[e];
        endpoints.push_back({ep.bEndpointAddress, ep.bmAttributes, ep.wMaxPacketSize, ep.bInterval});
      }
      // Sharing handle_ keeps the node open for the interface even after this device object is
      // gone.
      list.push_back(std::make_unique<LibusbInterface>(handle_, alt.bInterfaceNumber, std::move(endpoints)));
    }
    libusb_free_config_descriptor(config);
    return kUsbSuccess;
  }

 private:
  // Reads the 18-byte descriptor once and keeps it. A failed or short read is not kept, so the
  // next call tries again.
  int descriptorByte(size_t offset, uint8_t& value) {
    if (!descriptor_) {
      const auto bytes = readFileStart(sys_.dir + "/descriptors", 18);
      if (!bytes || bytes->size() < 18) return kUsbErrorIo;
      descriptor_.emplace(bytes->begin(), bytes->end());
    }
    value = (*descriptor_)[offset];
    return kUsbSuccess;
  }
  // A failed open leaves handle_ empty, so a later call tries the node again.
  int ensureOpen() { return handle_ ? kUsbSuccess : openNode(node(), handle_); }

  SysDevice sys_;
  std::string devRoot_;
  std::optional<std::vector<uint8_t>> descriptor_;
  std::shared_ptr<Handle> handle_;
};

// A snapshot of one scanned device. Each device() call makes a separate object, which opens a
// handle of its own when needed.
class LibusbService : public UsbService {
 public:
  LibusbService(SysDevice sys, uint64_t entry, std::string devRoot)
      : sys_(std::move(sys)), entry_(entry), devRoot_(std::move(devRoot)) {}
  std::optional<uint64_t> entryId() override { return entry_; }
  std::optional<std::string> path() override { return sys_.dir; }
  std::optional<std::string> location() override { return sys_.name; }
  std::unique_ptr<UsbDevice> device() override { return std::make_unique<LibusbDevice>(sys_, devRoot_); }

 private:
  SysDevice sys_;
  uint64_t entry_;
  std::string devRoot_;
};

// Shared by the PollWatch and the detached thread, so it lasts until both are done. The mutex
// guards active; the callbacks are set before the thread starts and not changed afterwards, so
// they are called without it.
struct WatchState {
  std::mutex mutex;
  std::condition_variable wake;
  bool active = true;
  UsbHost::Arrival arrived;
  UsbHost::Removal removed;
};

class PollWatch : public UsbWatch {
 public:
  explicit PollWatch(std::shared_ptr<WatchState> state) : state_(std::move(state)) {}
  ~PollWatch() override { cancel(); }
  // Marks and wakes but does not wait for the thread. That lets a callback cancel its own watch,
  // and it means a callback that has already passed the check in deliver() may still run after
  // this returns.
  void cancel() override {
    {
      std::lock_guard lock(state_->mutex);
      state_->active = false;
    }
    state_->wake.notify_all();
  }

 private:
  std::shared_ptr<WatchState> state_;
};

class LibusbHost : public UsbHost {
 public:
  LibusbHost(std::string sysfsRoot, std::string devRoot)
      : sysfsRoot_(std::move(sysfsRoot)), devRoot_(std::move(devRoot)), ids_(std::make_shared<EntryIds>()) {}

  int matchingServices(const UsbMatch& match, Services& services) override {
    services.clear();
    const auto devices = scan(sysfsRoot_);
    // Pruned against the whole scan, before the match is applied, because the watches of this host
    // use the same ids.
    ids_->keepOnly(devices);
    for (const auto& d : devices) {
      if (matches(match, d)) services.push_back(std::make_shared<LibusbService>(d, ids_->id(d), devRoot_));
    }
    return kUsbSuccess;
  }

  int watch(const UsbMatch& match, Arrival arrived, Removal removed, std::unique_ptr<UsbWatch>& handle) override {
    auto state = std::make_shared<WatchState>();
    state->arrived = std::move(arrived);
    state->removed = std::move(removed);
    // What is attached now is not reported.
    std::map<std::string, SysDevice> known;
    // All devices go into the baseline, not just matching ones; the match is applied when a change
    // is found.
    for (auto& d : scan(sysfsRoot_)) {
      ids_->id(d);
      known.emplace(d.key(), d);
    }
    try {
      // The loop is static and gets copies or shared pointers, so the detached thread does not
      // depend on the host staying alive.
      std::thread(&LibusbHost::watchLoop, sysfsRoot_, devRoot_, ids_, match, state, std::move(known)).detach();
    } catch (const std::system_error&) {
      return kUsbErrorNotSupported;
    }
    handle = std::make_unique<PollWatch>(state);
    return kUsbSuccess;
  }

  std::string errorText(int result) override { return libusb_strerror(result); }

 private:
  // Runs until cancelled; callbacks may cancel from inside.
  static void watchLoop(std::string root, std::string devRoot, std::shared_ptr<EntryIds> ids, UsbMatch match,
                        std::shared_ptr<WatchState> state, std::map<std::string, SysDevice> known) {
    for (;;) {
      {
        std::unique_lock lock(state->mutex);
        // Scans about every 250 ms, and a cancel ends the wait at once. A device that comes and
        // goes between two scans is not noticed.
        state->wake.wait_for(lock, std::chrono::milliseconds(250), [&] { return !state->active; });
        if (!state->active) return;
      }
      std::map<std::string, SysDevice> now;
      for (auto& d : scan(root)) now.emplace(d.key(), d);
      // Removals go first, so a device plugged in again between two scans, with a new address and
      // thus a new key, is reported as gone and then as arrived.
      for (const auto& [key, d] : known) {
        if (now.count(key) || !matches(match, d)) continue;
        LibusbService service(d, ids->id(d), devRoot);
        if (!deliver(*state, [&] { state->removed(service); })) return;
      }
      for (const auto& [key, d] : now) {
        if (known.count(key) || !matches(match, d)) continue;
        // Gives the new device its id before the callback, which may well ask for the matching
        // services.
        ids->id(d);
        if (!deliver(*state, [&] { state->arrived(); })) return;
      }
      std::vector<SysDevice> present;
      for (const auto& [key, d] : now) present.push_back(d);
      // Done after the removals above: pruned any earlier, id(d) there would make a new id for a
      // device that has just left.
      ids->keepOnly(present);
      known = std::move(now);
    }
  }
  // Checks active under the lock but makes the call without it: cancel() takes the same mutex, and
  // a callback that cancels would otherwise deadlock. False tells the loop to end.
  static bool deliver(WatchState& state, const std::function<void()>& call) {
    {
      std::lock_guard lock(state.mutex);
      if (!state.active) return false;
    }
    call();
    return true;
  }

  std::string sysfsRoot_;
  std::string devRoot_;
  std::shared_ptr<EntryIds> ids_;
};

}  // namespace

std::shared_ptr<UsbHost> makeLibusbHost(const std::string& sysfsRoot, const std::string& devRoot) {
  return std::make_shared<LibusbHost>(sysfsRoot, devRoot);
}

}  // namespace tarn::platform
