#pragma once
// The USB port: finds one attached device from the connection settings,
// claims its first interface with a bulk-in and a bulk-out endpoint, writes
// in chunks, reads on a thread of its own, and follows the device's removal
// and return.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "DevRadioPort.h"
#include "DevUsbDeviceInfo.h"
#include "UsbHost.h"

#pragma GCC visibility push(default)

namespace tarn {

struct DevUsbHandler {
  bool hasReadPipe = false;
  bool hasWritePipe = false;
  uint8_t readPipe = 0;
  uint8_t writePipe = 0;
  uint8_t interval = 0;
  uint16_t maxReadPacketSize = 0;
  uint16_t maxWritePacketSize = 0;
  std::unique_ptr<platform::UsbDevice> usbDevice;
  std::unique_ptr<platform::UsbInterface> usbInterface;

  // The claimed interface is released when the last user lets go.
  ~DevUsbHandler();
};

class DevUsbPort : public DevRadioPort {
 public:
  DevUsbPort();
  ~DevUsbPort() override;

  // Makes the factory create DevUsbPorts for DEV_TYPE_USB (done at load).
  static void registerWithFactory();

  bool openPortInSync(const DevCommInfo& info, double timeout) override;
  void openPortInAsync(const DevCommInfo& info, double timeout) override;
  using DevRadioPort::close;
  // The caller's closes, between a "start" and an "end" line.
  void close() override;
  void close(double timeout) override;
  // The device keeps its bulk IN data until the next open reads it.
  bool keepsBytesAcrossClose() const override { return true; }

  // The record of the opened device.
  DevUsbDeviceInfo deviceInfo() const;

  // How long a close waits for a running write at most.
  static constexpr double kCloseWaitSeconds = 3.0;
  // The bound of one pipe transfer; a close is seen between two of them.
  static constexpr unsigned kTransferSliceMs = 100;

 private:
  bool open(const DevCommInfo& info, double timeout);
  std::shared_ptr<DevUsbHandler> createHandler(platform::UsbService& service);
  bool registNotification();
  void removeNotification();
  bool startReadThread();  // false when no thread starts
  void stopReadThread();
  void readData(std::shared_ptr<DevUsbHandler> handler);
  int64_t writeOut(const Bytes& data, double timeout, const WriteProgress& completion, bool sensitive,
                   uint64_t& connection) override;
  // `pause` waits before transfers are stopped.
  void close(double pause, bool isCalledByOutside) override;
  void runReconnectThread();
  void usbDeviceAppeared();
  void usbDeviceDisappeared(platform::UsbService& removed);
  std::shared_ptr<DevUsbHandler> handler() const;

  // Under mutex_: deviceInfo_, handler_, watch_, readThread_.
  std::optional<DevUsbDeviceInfo> deviceInfo_;
  std::shared_ptr<DevUsbHandler> handler_;
  std::unique_ptr<platform::UsbWatch> watch_;
  std::thread readThread_;
  std::atomic<bool> readCancelled_{false};
  std::atomic<bool> stopIo_{false};
};

}  // namespace tarn

#pragma GCC visibility pop
