#pragma once
// Settings of one connection to a device. A plain value: the connection type
// decides which fields a port reads.

#include <cstdint>
#include <optional>
#include <string>

#pragma GCC visibility push(default)

namespace tarn {

// Connection type codes.
inline constexpr int64_t DEV_TYPE_NETWORK = 1;
inline constexpr int64_t DEV_TYPE_WIRELESS_NETWORK = 2;
inline constexpr int64_t DEV_TYPE_WIRED_NETWORK = 4;
inline constexpr int64_t DEV_TYPE_BT_CLASSIC = 8;
inline constexpr int64_t DEV_TYPE_BT_BLE = 16;
inline constexpr int64_t DEV_TYPE_USB = 32;

// The accessory protocol name that btProtocol starts with; nothing reads it.
inline constexpr const char* kDefaultBtProtocol = "com.kavelor.protocol";

class DevCommInfo {
 public:
  // The defaults: type 8, length 1024, port 9100, ping on, the rest off or empty.
  DevCommInfo();

  // A new record with every field of this one (the copy keeps this record's
  // maxWriteLength, not the type's default).
  DevCommInfo copy() const;

  int64_t commType() const { return commType_; }
  // Stores the type and the write length that goes with it: 1024 for 1, 2, 4
  // and 32, 2048 for 8, 244 for 16; other types keep the length.
  void setCommType(int64_t type);

  bool pingEnable() const { return pingEnable_; }
  void setPingEnable(bool on) { pingEnable_ = on; }
  bool keepConnectionEnable() const { return keepConnectionEnable_; }
  void setKeepConnectionEnable(bool on) { keepConnectionEnable_ = on; }
  bool reconnect() const { return reconnect_; }
  void setReconnect(bool on) { reconnect_ = on; }
  int32_t maxWriteLength() const { return maxWriteLength_; }
  void setMaxWriteLength(int32_t length) { maxWriteLength_ = length; }
  int32_t portNumber() const { return portNumber_; }
  void setPortNumber(int32_t port) { portNumber_ = port; }
  const std::string& ipAddress() const { return ipAddress_; }
  void setIpAddress(const std::string& address) { ipAddress_ = address; }
  double pingTimeout() const { return pingTimeout_; }
  void setPingTimeout(double seconds) { pingTimeout_ = seconds; }
  double pingPeriod() const { return pingPeriod_; }
  void setPingPeriod(double seconds) { pingPeriod_ = seconds; }
  int64_t pingTimeoutCount() const { return pingTimeoutCount_; }
  void setPingTimeoutCount(int64_t count) { pingTimeoutCount_ = count; }
  double httpTimeout() const { return httpTimeout_; }
  void setHttpTimeout(double seconds) { httpTimeout_ = seconds; }
  const std::string& btProtocol() const { return btProtocol_; }
  void setBtProtocol(const std::string& name) { btProtocol_ = name; }
  const std::string& btSerialNumber() const { return btSerialNumber_; }
  void setBtSerialNumber(const std::string& serial) { btSerialNumber_ = serial; }
  const std::string& btMacAddress() const { return btMacAddress_; }
  void setBtMacAddress(const std::string& address) { btMacAddress_ = address; }
  const std::optional<int64_t>& usbVID() const { return usbVID_; }
  void setUsbVID(std::optional<int64_t> vid) { usbVID_ = vid; }
  const std::optional<int64_t>& usbPID() const { return usbPID_; }
  void setUsbPID(std::optional<int64_t> pid) { usbPID_ = pid; }
  const std::optional<std::string>& usbSerialNumber() const { return usbSerialNumber_; }
  void setUsbSerialNumber(std::optional<std::string> serial) { usbSerialNumber_ = std::move(serial); }
  const std::optional<std::string>& usbPath() const { return usbPath_; }
  void setUsbPath(std::optional<std::string> path) { usbPath_ = std::move(path); }

 private:
  bool pingEnable_ = true;
  bool keepConnectionEnable_ = false;
  bool reconnect_ = false;
  int32_t maxWriteLength_ = 1024;
  int32_t portNumber_ = 9100;
  int64_t commType_ = DEV_TYPE_BT_CLASSIC;
  std::string ipAddress_;
  double pingTimeout_ = 1.0;
  double pingPeriod_ = 2.5;
  int64_t pingTimeoutCount_ = 3;
  double httpTimeout_ = 1.0;
  std::string btProtocol_ = kDefaultBtProtocol;
  std::string btSerialNumber_;
  std::string btMacAddress_;
  std::optional<int64_t> usbVID_;
  std::optional<int64_t> usbPID_;
  std::optional<std::string> usbSerialNumber_;
  std::optional<std::string> usbPath_;
};

}  // namespace tarn

#pragma GCC visibility pop
