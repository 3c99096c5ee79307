#pragma once
// The host's USB access as the class family's USB listing and port need it:
// device services with their registry identity, string descriptors over the
// default pipe, exclusive interfaces with bulk pipes, and plug events, served
// by libusb-1.0.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#pragma GCC visibility push(default)

namespace tarn::platform {

// Result codes: 0 is success; the others are negative.
inline constexpr int kUsbSuccess = 0;
inline constexpr int kUsbErrorIo = -1;
inline constexpr int kUsbErrorInvalid = -2;
inline constexpr int kUsbErrorAccess = -3;
inline constexpr int kUsbErrorNoDevice = -4;
inline constexpr int kUsbErrorNotFound = -5;
inline constexpr int kUsbErrorBusy = -6;
inline constexpr int kUsbErrorTimeout = -7;
inline constexpr int kUsbErrorPipe = -9;  // the endpoint stalled
inline constexpr int kUsbErrorNotSupported = -12;

// The endpoint kinds of the pipe properties.
inline constexpr uint8_t kUsbTransferBulk = 2;
inline constexpr uint8_t kUsbDirectionOut = 0;
inline constexpr uint8_t kUsbDirectionIn = 1;

struct UsbPipeProperties {
  uint8_t direction = 0;
  uint8_t number = 0;
  uint8_t transferType = 0;
  uint16_t maxPacketSize = 0;
  uint8_t interval = 0;
};

// One interface of a device; pipes are numbered 1..numEndpoints.
class UsbInterface {
 public:
  virtual ~UsbInterface() = default;
  // Exclusive use (a kernel driver holding it is detached).
  virtual int open() = 0;
  virtual int numEndpoints(uint8_t& count) = 0;
  virtual int pipeProperties(uint8_t pipe, UsbPipeProperties& properties) = 0;
  virtual int clearPipeStallBothEnds(uint8_t pipe) = 0;
  virtual int clearPipeStall(uint8_t pipe) = 0;
  // Bulk transfers bounded by `timeoutMs`; `transferred` holds what moved,
  // also when the transfer timed out.
  virtual int writePipe(uint8_t pipe, const uint8_t* data, size_t size, unsigned timeoutMs, size_t& transferred) = 0;
  virtual int readPipe(uint8_t pipe, uint8_t* buffer, size_t size, unsigned timeoutMs, size_t& transferred) = 0;
  virtual void close() = 0;
};

// The device object of one service; it is not opened for exclusive use.
class UsbDevice {
 public:
  virtual ~UsbDevice() = default;
  virtual int vendorId(uint16_t& value) = 0;
  virtual int productId(uint16_t& value) = 0;
  virtual int locationId(uint32_t& value) = 0;
  virtual int address(uint16_t& value) = 0;
  virtual int manufacturerStringIndex(uint8_t& index) = 0;
  virtual int productStringIndex(uint8_t& index) = 0;
  virtual int serialNumberStringIndex(uint8_t& index) = 0;
  // A control request on the default pipe; `transferred` is the byte count.
  virtual int deviceRequest(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* buffer,
                            uint16_t length, size_t& transferred) = 0;
  // The device node that interfaces are opened through (for messages).
  virtual std::string node() = 0;
  // The interfaces in order (first alternate setting of each).
  virtual int interfaces(std::vector<std::unique_ptr<UsbInterface>>& list) = 0;
};

// One attached device as the registry knows it.
class UsbService {
 public:
  virtual ~UsbService() = default;
  // Unique per attachment.
  virtual std::optional<uint64_t> entryId() = 0;
  // Stable while attached: the path and location text.
  virtual std::optional<std::string> path() = 0;
  virtual std::optional<std::string> location() = 0;
  // The device object; none when it cannot be had.
  virtual std::unique_ptr<UsbDevice> device() = 0;
};

struct UsbMatch {
  std::optional<uint16_t> vendorId;
  std::optional<uint16_t> productId;
  std::optional<std::string> serialNumber;  // compared only when non-empty
};

// Plug events of the devices that match; they run on the host's event thread.
class UsbWatch {
 public:
  virtual ~UsbWatch() = default;
  // No callback starts after it returns; callable from inside a callback.
  virtual void cancel() = 0;
};

class UsbHost {
 public:
  using Services = std::vector<std::shared_ptr<UsbService>>;
  using Arrival = std::function<void()>;
  using Removal = std::function<void(UsbService& removed)>;

  virtual ~UsbHost() = default;
  // Every attached device matching the ids given, in the system's order.
  virtual int matchingServices(const UsbMatch& match, Services& services) = 0;
  // Later arrivals and removals of matching devices.
  virtual int watch(const UsbMatch& match, Arrival arrived, Removal removed, std::unique_ptr<UsbWatch>& handle) = 0;
  // The text of a result code.
  virtual std::string errorText(int result) = 0;
};

}  // namespace tarn::platform

#pragma GCC visibility pop
