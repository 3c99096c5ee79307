#pragma once
// An in-memory USB host behind the platform's UsbHost interface: devices with
// their descriptors and interfaces, bulk endpoint queues, and plug events on
// an event thread of its own.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "SerialQueue.h"
#include "UsbHost.h"

namespace tarn::test {

struct FakeUsbEndpoint {
  uint8_t address = 0;  // bit 7 set: in
  uint8_t transferType = platform::kUsbTransferBulk;
  uint16_t maxPacketSize = 512;
  uint8_t interval = 0;
};

struct FakeUsbInterfaceSpec {
  std::vector<FakeUsbEndpoint> endpoints;
  int openResult = platform::kUsbSuccess;
  int clearResult = platform::kUsbSuccess;
};

// A bulk interface with endpoints 0x81 in and 0x02 out.
FakeUsbInterfaceSpec bulkInterface();

struct FakeUsbDeviceSpec {
  uint16_t vendorId = 0x5B3E;
  uint16_t productId = 0x0001;
  uint16_t address = 1;
  uint32_t locationId = 0x01100000;
  std::string manufacturer;  // empty: string index 0
  std::string product;
  std::string serial;
  std::string path;
  std::string location;
  std::vector<FakeUsbInterfaceSpec> interfaces{bulkInterface()};
  // Operation name -> the result code it fails with: "entryId", "path",
  // "location", "device", "vendorId", "productId", "locationId", "address",
  // "manufacturerIndex", "productIndex", "serialIndex", "manufacturerString",
  // "productString", "serialString", "interfaces", "watch" (host-wide).
  std::map<std::string, int> failures;
};

class FakeUsbHost : public platform::UsbHost {
 public:
  using Bytes = std::vector<uint8_t>;
  struct Device;

  FakeUsbHost();
  ~FakeUsbHost() override;

  // Attaches a device (a new entry id each time) and reports its arrival.
  uint64_t plug(FakeUsbDeviceSpec spec);
  // Detaches it: transfers fail from now on; its removal is reported.
  void unplug(uint64_t entryId);
  // Waits until every plug event queued so far has been delivered.
  void drainEvents();

  // Bytes the device sends on its bulk-in endpoint.
  void pushRead(uint64_t entryId, Bytes data);
  // The next read reports a stalled pipe.
  void stallNextRead(uint64_t entryId);
  // The chunks written to the bulk-out endpoint.
  std::vector<Bytes> writes(uint64_t entryId);
  // The device answers what is written to it: `respond` gets each chunk as
  // it is written and gives the bytes the device sends back (none: nothing).
  using Responder = std::function<std::optional<Bytes>(const Bytes& written)>;
  void setResponder(uint64_t entryId, Responder respond);
  // Writes never complete (each times out after its own bound) while set.
  void setWritesBlocked(uint64_t entryId, bool blocked);
  // Writes after the first `count` fail with an I/O error.
  void failWritesAfter(uint64_t entryId, int count);
  // Interfaces of the device open now, and stall clears so far.
  int openInterfaces(uint64_t entryId);
  int stallClears(uint64_t entryId);
  int activeWatches();
  void setWatchFailure(int result) { watchFailure_ = result; }

  int matchingServices(const platform::UsbMatch& match, Services& services) override;
  int watch(const platform::UsbMatch& match, Arrival arrived, Removal removed,
            std::unique_ptr<platform::UsbWatch>& handle) override;
  std::string errorText(int result) override { return "fake error " + std::to_string(result); }

  struct WatchState {
    platform::UsbMatch match;
    Arrival arrived;
    Removal removed;
    std::mutex mutex;
    bool active = true;
  };

 private:
  std::shared_ptr<Device> find(uint64_t entryId);
  void report(const std::shared_ptr<Device>& device, bool arrival);

  std::mutex mutex_;
  std::vector<std::shared_ptr<Device>> devices_;  // attached, in plug order
  std::map<uint64_t, std::shared_ptr<Device>> all_;
  std::vector<std::weak_ptr<WatchState>> watches_;
  uint64_t nextEntry_ = 0x100000500;
  int watchFailure_ = platform::kUsbSuccess;
  platform::SerialQueue events_{"tarn-fakeusb-events"};
};

}  // namespace tarn::test
