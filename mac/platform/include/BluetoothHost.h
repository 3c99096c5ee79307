#pragma once
// The host's Bluetooth classic access as the class family's Bluetooth listing
// and port need it: power state, paired devices, baseband connection and
// pairing, the service search, RFCOMM channels and the device inquiry, served
// by BlueZ (D-Bus, libbluetooth and RFCOMM sockets).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#pragma GCC visibility push(default)

namespace tarn::platform {

// Result codes: 0 is success; the others are negative.
inline constexpr int kBtSuccess = 0;
inline constexpr int kBtErrorIo = -1;
inline constexpr int kBtErrorInvalid = -2;
inline constexpr int kBtErrorNotFound = -5;
inline constexpr int kBtErrorTimeout = -7;
inline constexpr int kBtErrorUnavailable = -8;  // no adapter or no bus
inline constexpr int kBtErrorClosed = -9;

// Power states.
inline constexpr int kBtPowerOff = 0;
inline constexpr int kBtPowerOn = 1;
inline constexpr int kBtPowerUnavailable = -1;

class RfcommChannel;

// Receiver of a channel's events; they arrive on the channel's own thread.
class RfcommChannelDelegate {
 public:
  virtual ~RfcommChannelDelegate() = default;
  virtual void rfcommChannelData(RfcommChannel& channel, const uint8_t* data, size_t length) = 0;
  // `channel` is null when the open failed.
  virtual void rfcommChannelOpenComplete(const std::shared_ptr<RfcommChannel>& channel, int status) = 0;
  virtual void rfcommChannelClosed(RfcommChannel& channel) = 0;
  virtual void rfcommChannelWriteComplete(RfcommChannel& /*channel*/, int /*status*/) {}
};

class RfcommChannel {
 public:
  virtual ~RfcommChannel() = default;
  virtual bool isOpen() = 0;
  virtual uint16_t getMTU() = 0;
  virtual bool isTransmissionPaused() = 0;
  // Sends the bytes whole; 0 on success.
  virtual int writeSync(const uint8_t* data, uint16_t length) = 0;
  virtual void setDelegate(std::weak_ptr<RfcommChannelDelegate> delegate) = 0;
  // No event starts after it returns, unless it is called from one.
  virtual void closeChannel() = 0;
};

// A channel over a connected stream socket (RFCOMM): a reader thread hands
// received bytes to the delegate and reports the end of the stream as the
// channel's close.
class SocketRfcommChannel : public RfcommChannel, public std::enable_shared_from_this<SocketRfcommChannel> {
 public:
  // Takes the descriptor. `writeTimeoutMs` bounds each writeSync.
  SocketRfcommChannel(int fd, uint16_t mtu, int writeTimeoutMs = 10000);
  ~SocketRfcommChannel() override;

  // Starts the reader; events go to the delegate set by then.
  void start();
  bool isOpen() override;
  uint16_t getMTU() override { return mtu_; }
  bool isTransmissionPaused() override { return paused_; }
  int writeSync(const uint8_t* data, uint16_t length) override;
  void setDelegate(std::weak_ptr<RfcommChannelDelegate> delegate) override;
  void closeChannel() override;

  // Flow control as the peer asks for it.
  void setTransmissionPaused(bool paused) { paused_ = paused; }

 private:
  void readLoop();
  std::shared_ptr<RfcommChannelDelegate> delegate();

  std::mutex mutex_;
  int fd_;
  int wakeFd_;
  uint16_t mtu_;
  int writeTimeoutMs_;
  std::atomic<bool> open_{true};
  std::atomic<bool> paused_{false};
  std::weak_ptr<RfcommChannelDelegate> delegate_;
  std::thread reader_;
};

// A cached service record.
class BluetoothServiceRecord {
 public:
  virtual ~BluetoothServiceRecord() = default;
  virtual int getRFCOMMChannelID(uint8_t& channelId) = 0;
};

class BluetoothDevice {
 public:
  virtual ~BluetoothDevice() = default;
  virtual std::string addressString() = 0;
  virtual std::optional<std::string> name() = 0;
  // The Class of Device word (24 bits) as the inquiry saw it.
  virtual uint32_t classOfDevice() = 0;
  virtual int openConnection(uint16_t pageTimeout) = 0;
  virtual int closeConnection() = 0;
  virtual bool isPaired() = 0;
  virtual int requestAuthentication() = 0;
  // The record of a 16-bit service class once a search found it.
  virtual std::shared_ptr<BluetoothServiceRecord> getServiceRecordForUUID(uint16_t uuid16) = 0;
  // Starts a service search in the background.
  virtual int performSDPQuery() = 0;
  virtual int openRFCOMMChannelSync(std::shared_ptr<RfcommChannel>& channel, uint8_t channelId,
                                    std::weak_ptr<RfcommChannelDelegate> delegate) = 0;
  // Reports through the delegate's rfcommChannelOpenComplete.
  virtual int openRFCOMMChannelAsync(std::shared_ptr<RfcommChannel>& channel, uint8_t channelId,
                                     std::weak_ptr<RfcommChannelDelegate> delegate) = 0;
};

// Class of Device criteria in the platform's encoding of each field: the
// major service class (bits 13-23 shifted down), the major device class
// (bits 8-12) and the minor device class (bits 2-7).
struct BluetoothInquiryCriteria {
  uint32_t majorServiceClass = 0;
  uint32_t majorDeviceClass = 0;
  uint32_t minorDeviceClass = 0;
};

// True when the word carries every service bit asked for, the major class
// asked for and every minor bit asked for (zero fields match anything).
bool classOfDeviceMatches(uint32_t classOfDevice, const BluetoothInquiryCriteria& criteria);

class BluetoothInquiry {
 public:
  virtual ~BluetoothInquiry() = default;
  virtual int start() = 0;
  virtual void stop() = 0;
  // The devices seen that meet the criteria, in the order found.
  virtual std::vector<std::shared_ptr<BluetoothDevice>> foundDevices() = 0;
};

class BluetoothHost {
 public:
  virtual ~BluetoothHost() = default;
  virtual int powerState() = 0;
  // Why the host is not usable (empty when it is).
  virtual std::string unavailableReason() = 0;
  virtual std::vector<std::shared_ptr<BluetoothDevice>> pairedDevices() = 0;
  virtual std::shared_ptr<BluetoothDevice> deviceWithAddressString(const std::string& address) = 0;
  // Classic devices only, names updated.
  virtual std::unique_ptr<BluetoothInquiry> makeInquiry(const BluetoothInquiryCriteria& criteria) = 0;
  virtual std::string errorText(int result) = 0;
};

}  // namespace tarn::platform

#pragma GCC visibility pop
