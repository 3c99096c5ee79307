/*
 * Simulates a USB bus in memory, so that code written against the platform USB interfaces can be
 * driven by a test. Plugging in a spec creates one shared device record; the service, device and
 * interface objects handed out are thin views of it, and the test feeds and inspects the same
 * record by entry id. Writes are recorded and may trigger a reply, reads take queued chunks, and a
 * condition variable wakes waiting transfers. Arrivals and removals reach the watches through a
 * serial queue, so a test drains that queue before it checks their effects.
 */
#include "FakeUsbHost.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace tarn::test {

using platform::kUsbErrorInvalid;
using platform::kUsbErrorIo;
using platform::kUsbErrorNoDevice;
using platform::kUsbErrorPipe;
using platform::kUsbErrorTimeout;
using platform::kUsbSuccess;

// Pipe 1 is the IN endpoint, because bit 7 of 0x81 is set, and pipe 2 is the OUT endpoint 0x02.
FakeUsbInterfaceSpec bulkInterface() {
  FakeUsbInterfaceSpec spec;
  spec.endpoints = {{0x81, platform::kUsbTransferBulk, 512, 0}, {0x02, platform::kUsbTransferBulk, 512, 0}};
  return spec;
}

// Shared by the host and by the views handed out, so it outlives an unplug. The spec and entryId
// are set while plugging in and then read without a lock; the mutable fields below the mutex are
// guarded by it.
struct FakeUsbHost::Device {
  FakeUsbDeviceSpec spec;
  uint64_t entryId = 0;
  std::mutex mutex;
  std::condition_variable changed;
  bool attached = true;
  std::deque<Bytes> reads;
  // One-shot: the read that reports the stall clears it.
  bool stallNext = false;
  std::vector<Bytes> writes;
  FakeUsbHost::Responder responder;
  bool writesBlocked = false;
  // Negative means no limit. With 2, two writes succeed and the count then stays at 0, so later
  // ones fail.
  int writesBeforeFailure = -1;
  int openInterfaces = 0;
  int stallClears = 0;

  // Looks up the result a test planned for the named operation. Callers test it as a truth value,
  // which relies on kUsbSuccess being zero.
  int failure(const std::string& op) const {
    const auto it = spec.failures.find(op);
    return it == spec.failures.end() ? kUsbSuccess : it->second;
  }
  // Takes the mutex itself, so it must not be called with the mutex already held.
  bool isAttached() {
    std::lock_guard lock(mutex);
    return attached;
  }
};

namespace {

using Device = FakeUsbHost::Device;
using Bytes = FakeUsbHost::Bytes;

class FakeInterface : public platform::UsbInterface {
 public:
  FakeInterface(std::shared_ptr<Device> device, size_t index) : device_(std::move(device)), index_(index) {}
  // Keeps the device's count of open interfaces right when a caller drops the object without
  // closing it.
  ~FakeInterface() override { close(); }

  const FakeUsbInterfaceSpec& spec() const { return device_->spec.interfaces[index_]; }

  int open() override {
    if (!device_->isAttached()) return kUsbErrorNoDevice;
    if (spec().openResult != kUsbSuccess) return spec().openResult;
    std::lock_guard lock(device_->mutex);
    // Opening twice counts once, so that the single decrement in close() balances it.
    if (!open_) ++device_->openInterfaces;
    open_ = true;
    return kUsbSuccess;
  }
  int numEndpoints(uint8_t& count) override {
    count = static_cast<uint8_t>(spec().endpoints.size());
    return kUsbSuccess;
  }
  // Pipes are numbered from 1, so pipe 1 is endpoints[0] and pipe 0 is invalid. An address of 0x81
  // splits into direction IN and endpoint number 1.
  int pipeProperties(uint8_t pipe, platform::UsbPipeProperties& p) override {
    if (pipe < 1 || pipe > spec().endpoints.size()) return kUsbErrorInvalid;
    const auto& ep = spec().endpoints[pipe - 1U];
    p.direction = (ep.address & 0x80) ? platform::kUsbDirectionIn : platform::kUsbDirectionOut;
    p.number = ep.address & 0x0F;
    p.transferType = ep.transferType;
    p.maxPacketSize = ep.maxPacketSize;
    p.interval = ep.interval;
    return kUsbSuccess;
  }
  int clearPipeStallBothEnds(uint8_t pipe) override { return clear(pipe); }
  int clearPipeStall(uint8_t pipe) override { return clear(pipe); }
  // The pipe number is ignored: a device has one log of writes, whichever interface or pipe they
  // came through.
  int writePipe(uint8_t, const uint8_t* data, size_t size, unsigned timeoutMs, size_t& transferred) override {
    transferred = 0;
    std::unique_lock lock(device_->mutex);
    if (!device_->attached) return kUsbErrorNoDevice;
    if (device_->writesBlocked) {
      // Only an unplug ends this wait early. Lifting the block does not wake a write that is
      // already waiting, which still times out.
      device_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !device_->attached; });
      return device_->attached ? kUsbErrorTimeout : kUsbErrorNoDevice;
    }
    if (device_->writesBeforeFailure == 0) return kUsbErrorIo;
    if (device_->writesBeforeFailure > 0) --device_->writesBeforeFailure;
    // Recorded before the responder runs, which is then given the stored copy.
    device_->writes.emplace_back(data, data + size);
    transferred = size;
    if (device_->responder) {
      // Runs with the device mutex held, so a responder must return its reply and not call
      // pushRead() or another host method that locks this device. An empty result queues nothing.
      if (auto reply = device_->responder(device_->writes.back())) {
        device_->reads.push_back(std::move(*reply));
        device_->changed.notify_all();
      }
    }
    return kUsbSuccess;
  }
  int readPipe(uint8_t, uint8_t* buffer, size_t size, unsigned timeoutMs, size_t& transferred) override {
    transferred = 0;
    std::unique_lock lock(device_->mutex);
    device_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return !device_->attached || device_->stallNext || !device_->reads.empty(); });
    // The order of these checks sets the priority: an unplug hides data still queued, and a stall
    // comes before data but leaves it for the next read.
    if (!device_->attached) return kUsbErrorNoDevice;
    if (device_->stallNext) {
      device_->stallNext = false;
      return kUsbErrorPipe;
    }
    if (device_->reads.empty()) return kUsbErrorTimeout;
    Bytes& front = device_->reads.front();
    // A read takes from one chunk only. A chunk of 10 bytes read with size 4 gives 4, 4 and 2
    // bytes, and the rest of the chunk stays at the front in between.
    transferred = std::min(size, front.size());
    std::memcpy(buffer, front.data(), transferred);
    front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(transferred));
    if (front.empty()) device_->reads.pop_front();
    return kUsbSuccess;
  }
  void close() override {
    std::lock_guard lock(device_->mutex);
    if (open_) --device_->openInterfaces;
    open_ = false;
  }

 private:
  // Both ways of clearing a stall end here, and only successful clears are counted. A pending
  // stallNext is left alone.
  int clear(uint8_t pipe) {
    if (pipe < 1 || pipe > spec().endpoints.size()) return kUsbErrorInvalid;
    if (spec().clearResult != kUsbSuccess) return spec().clearResult;
    std::lock_guard lock(device_->mutex);
    ++device_->stallClears;
    return kUsbSuccess;
  }

  std::shared_ptr<Device> device_;
  size_t index_;
  bool open_ = false;
};

class FakeDevice : public platform::UsbDevice {
 public:
  explicit FakeDevice(std::shared_ptr<Device> device) : device_(std::move(device)) {}

  int vendorId(uint16_t& v) override { return field("vendorId", v, device_->spec.vendorId); }
  int productId(uint16_t& v) override { return field("productId", v, device_->spec.productId); }
  int locationId(uint32_t& v) override { return field("locationId", v, device_->spec.locationId); }
  int address(uint16_t& v) override { return field("address", v, device_->spec.address); }
  // Strings get the indexes 1, 2 and 3 when present.
  int manufacturerStringIndex(uint8_t& i) override {
    return field("manufacturerIndex", i, uint8_t(device_->spec.manufacturer.empty() ? 0 : 1));
  }
  int productStringIndex(uint8_t& i) override {
    return field("productIndex", i, uint8_t(device_->spec.product.empty() ? 0 : 2));
  }
  // Index 0 tells the caller that the device has no such string, so an empty text in the spec
  // stands for a missing one.
  int serialNumberStringIndex(uint8_t& i) override {
    return field("serialIndex", i, uint8_t(device_->spec.serial.empty() ? 0 : 3));
  }
  // Answers just one control request, the read of a string descriptor in US English. The low byte
  // of value picks the text: 0x0302 asks for string 2, the product.
  int deviceRequest(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* buffer,
                    uint16_t length, size_t& transferred) override {
    transferred = 0;
    if (!device_->isAttached()) return kUsbErrorNoDevice;
    if (requestType != 0x80 || request != 6 || (value >> 8) != 3 || index != 0x0409) return kUsbErrorInvalid;
    static const char* const kOps[] = {"", "manufacturerString", "productString", "serialString"};
    const std::string* texts[] = {nullptr, &device_->spec.manufacturer, &device_->spec.product, &device_->spec.serial};
    const unsigned which = value & 0xFF;
    if (which < 1 || which > 3) return kUsbErrorInvalid;
    if (const int rc = device_->failure(kOps[which])) return rc;
    // The fake device's UTF-8 texts as UTF-16LE; "\xED\xA0\x80" (a UTF-8 spelling of
    // the surrogate D800) stands for a lone surrogate unit.
    Bytes descriptor{0, 3};
    // Appends one UTF-16 unit, low byte first.
    auto putUnit = [&](uint32_t unit) {
      descriptor.push_back(static_cast<uint8_t>(unit));
      descriptor.push_back(static_cast<uint8_t>(unit >> 8));
    };
    const std::string& text = *texts[which];
    for (size_t i = 0; i < text.size();) {
      const auto c = static_cast<uint8_t>(text[i]);
      // The lead byte gives the sequence length. For C3 A9 that is 2, and 0x03 << 6 | 0x29 yields
      // U+00E9.
      const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
      for (size_t k = 1; k < n && i + k < text.size(); ++k) cp = cp << 6 | (static_cast<uint8_t>(text[i + k]) & 0x3F);
      i += n;
      // Above the BMP a surrogate pair is needed: U+1F600 leaves 0xF600, which gives D83D and
      // DE00.
      if (cp >= 0x10000) {
        putUnit(0xD800 + ((cp - 0x10000) >> 10));
        putUnit(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        putUnit(cp);
      }
    }
    // The size includes the two header bytes, so "ab" gives 6. It is a single byte, so a text may
    // have at most 126 units.
    descriptor[0] = static_cast<uint8_t>(descriptor.size());
    // A short buffer gets only the start, but the first byte still states the full size, so a
    // caller can read the header first and then ask again.
    transferred = std::min<size_t>(length, descriptor.size());
    std::memcpy(buffer, descriptor.data(), transferred);
    return kUsbSuccess;
  }
  std::string node() override { return "/dev/bus/usb/001/" + std::to_string(device_->spec.address); }
  // Each call makes new interface objects over the same device. The open flag belongs to the
  // object, so two objects for one interface count as two when both are open.
  int interfaces(std::vector<std::unique_ptr<platform::UsbInterface>>& list) override {
    list.clear();
    if (const int rc = device_->failure("interfaces")) return rc;
    for (size_t i = 0; i < device_->spec.interfaces.size(); ++i)
      list.push_back(std::make_unique<FakeInterface>(device_, i));
    return kUsbSuccess;
  }

 private:
  // Leaves the output untouched when the test planned a failure for this operation.
  template <typename T>
  int field(const char* op, T& out, T value) {
    if (const int rc = device_->failure(op)) return rc;
    out = value;
    return kUsbSuccess;
  }
  std::shared_ptr<Device> device_;
};

// The interface has no room for error codes here, so a planned failure shows up as an empty
// optional or a null device.
class FakeService : public platform::UsbService {
 public:
  explicit FakeService(std::shared_ptr<Device> device) : device_(std::move(device)) {}
  std::optional<uint64_t> entryId() override {
    if (device_->failure("entryId")) return std::nullopt;
    return device_->entryId;
  }
  std::optional<std::string> path() override {
    if (device_->failure("path")) return std::nullopt;
    return device_->spec.path;
  }
  std::optional<std::string> location() override {
    if (device_->failure("location")) return std::nullopt;
    return device_->spec.location;
  }
  std::unique_ptr<platform::UsbDevice> device() override {
    if (device_->failure("device")) return nullptr;
    return std::make_unique<FakeDevice>(device_);
  }

 private:
  std::shared_ptr<Device> device_;
};

class FakeWatch : public platform::UsbWatch {
 public:
  explicit FakeWatch(std::shared_ptr<FakeUsbHost::WatchState> state) : state_(std::move(state)) {}
  ~FakeWatch() override { cancel(); }
  // An event still waiting in the queue is dropped once this returns, but a callback that has
  // already passed the check in report() may still run.
  void cancel() override {
    std::lock_guard lock(state_->mutex);
    state_->active = false;
  }

 private:
  std::shared_ptr<FakeUsbHost::WatchState> state_;
};

// An unset field matches any device, and so does an empty serial number.
bool matches(const platform::UsbMatch& match, const FakeUsbDeviceSpec& spec) {
  if (match.vendorId && *match.vendorId != spec.vendorId) return false;
  if (match.productId && *match.productId != spec.productId) return false;
  if (match.serialNumber && !match.serialNumber->empty() && *match.serialNumber != spec.serial) return false;
  return true;
}

}  // namespace

FakeUsbHost::FakeUsbHost() = default;

// Lets queued callbacks finish while the host's members still exist.
FakeUsbHost::~FakeUsbHost() { drainEvents(); }

// The device goes into two lists: devices_ holds what is plugged in now, while all_ keeps it after
// an unplug so that a test can still read its writes and counters. The lock ends before report(),
// which takes it again.
uint64_t FakeUsbHost::plug(FakeUsbDeviceSpec spec) {
  auto device = std::make_shared<Device>();
  device->spec = std::move(spec);
  {
    std::lock_guard lock(mutex_);
    device->entryId = nextEntry_++;
    devices_.push_back(device);
    all_[device->entryId] = device;
  }
  report(device, true);
  return device->entryId;
}

// An unknown or already unplugged id is ignored. The device leaves the list and its waiting
// transfers are woken before the removal is reported, so a removal callback no longer finds it
// through matchingServices().
void FakeUsbHost::unplug(uint64_t entryId) {
  std::shared_ptr<Device> device;
  {
    std::lock_guard lock(mutex_);
    const auto it =
        std::find_if(devices_.begin(), devices_.end(), [&](const auto& d) { return d->entryId == entryId; });
    if (it == devices_.end()) return;
    device = *it;
    devices_.erase(it);
  }
  {
    std::lock_guard lock(device->mutex);
    device->attached = false;
  }
  device->changed.notify_all();
  report(device, false);
}

// Picks the matching watches at the time of the event, so a watch added later does not hear of it.
// The queued task holds the state and device itself.
void FakeUsbHost::report(const std::shared_ptr<Device>& device, bool arrival) {
  std::vector<std::shared_ptr<WatchState>> targets;
  {
    std::lock_guard lock(mutex_);
    for (auto& weak : watches_) {
      if (auto state = weak.lock(); state && matches(state->match, device->spec)) targets.push_back(state);
    }
  }
  for (auto& state : targets) {
    events_.async([state, device, arrival] {
      Arrival arrived;
      Removal removed;
      {
        std::lock_guard lock(state->mutex);
        // Checked when the task runs, not when it was queued. The callbacks are copied out and
        // called without the lock, so one may cancel its own watch.
        if (!state->active) return;
        arrived = state->arrived;
        removed = state->removed;
      }
      if (arrival) {
        if (arrived) arrived();
      } else if (removed) {
        // Lives only for the duration of the callback, which must not keep a reference to it.
        FakeService service(device);
        removed(service);
      }
    });
  }
}

void FakeUsbHost::drainEvents() {
  // On a serial queue the empty task runs after those queued before it, so their callbacks are
  // done when this returns.
  events_.sync([] {});
}

// Finds unplugged devices too. The methods below use the result without a null check, so they need
// an id that plug() returned.
std::shared_ptr<FakeUsbHost::Device> FakeUsbHost::find(uint64_t entryId) {
  std::lock_guard lock(mutex_);
  const auto it = all_.find(entryId);
  return it == all_.end() ? nullptr : it->second;
}

// Each call queues a separate chunk, and a read does not join two of them.
void FakeUsbHost::pushRead(uint64_t entryId, Bytes data) {
  auto device = find(entryId);
  {
    std::lock_guard lock(device->mutex);
    device->reads.push_back(std::move(data));
  }
  device->changed.notify_all();
}

void FakeUsbHost::stallNextRead(uint64_t entryId) {
  auto device = find(entryId);
  {
    std::lock_guard lock(device->mutex);
    device->stallNext = true;
  }
  device->changed.notify_all();
}

std::vector<FakeUsbHost::Bytes> FakeUsbHost::writes(uint64_t entryId) {
  auto device = find(entryId);
  std::lock_guard lock(device->mutex);
  return device->writes;
}

void FakeUsbHost::setResponder(uint64_t entryId, Responder respond) {
  auto device = find(entryId);
  std::lock_guard lock(device->mutex);
  device->responder = std::move(respond);
}

void FakeUsbHost::setWritesBlocked(uint64_t entryId, bool blocked) {
  auto device = find(entryId);
  std::lock_guard lock(device->mutex);
  device->writesBlocked = blocked;
}

// A count of 0 fails the next write, and a negative one switches the failures off.
void FakeUsbHost::failWritesAfter(uint64_t entryId, int count) {
  auto device = find(entryId);
  std::lock_guard lock(device->mutex);
  device->writesBeforeFailure = count;
}

int FakeUsbHost::openInterfaces(uint64_t entryId) {
  auto device = find(entryId);
  std::lock_guard lock(device->mutex);
  return device->openInterfaces;
}

int FakeUsbHost::stallClears(uint64_t entryId) {
  auto device = find(entryId);
  std::lock_guard lock(device->mutex);
  return device->stallClears;
}

// Copies the states out first, so that the host's lock and a watch's lock are not held together.
// Dropped handles have expired and cancelled ones count as 0.
int FakeUsbHost::activeWatches() {
  std::vector<std::shared_ptr<WatchState>> states;
  {
    std::lock_guard lock(mutex_);
    for (auto& weak : watches_) {
      if (auto state = weak.lock()) states.push_back(state);
    }
  }
  int active = 0;
  for (auto& state : states) {
    std::lock_guard lock(state->mutex);
    active += state->active ? 1 : 0;
  }
  return active;
}

int FakeUsbHost::matchingServices(const platform::UsbMatch& match, Services& services) {
  services.clear();
  std::lock_guard lock(mutex_);
  for (auto& device : devices_) {
    if (matches(match, device->spec)) services.push_back(std::make_shared<FakeService>(device));
  }
  return kUsbSuccess;
}

// Devices already plugged in are not reported; a caller gets those from matchingServices(). On a
// planned failure the handle is left as it was.
int FakeUsbHost::watch(const platform::UsbMatch& match, Arrival arrived, Removal removed,
                       std::unique_ptr<platform::UsbWatch>& handle) {
  if (watchFailure_ != kUsbSuccess) return watchFailure_;
  auto state = std::make_shared<WatchState>();
  state->match = match;
  state->arrived = std::move(arrived);
  state->removed = std::move(removed);
  {
    std::lock_guard lock(mutex_);
    watches_.push_back(state);
  }
  handle = std::make_unique<FakeWatch>(state);
  // The host keeps the state alive only through the handle.
  return kUsbSuccess;
}

}  // namespace tarn::test
