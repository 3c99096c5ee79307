#pragma once
// The record of one discovered device. Each field is read and written whole
// under the record's lock, so a record handed to another thread stays sound.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#pragma GCC visibility push(default)

namespace tarn {

class TarnDeviceInfo {
 public:
  using Bytes = std::vector<uint8_t>;

  TarnDeviceInfo() = default;
  TarnDeviceInfo(const TarnDeviceInfo& other);
  TarnDeviceInfo& operator=(const TarnDeviceInfo& other);

  int64_t interfaceType() const;
  void setInterfaceType(int64_t type);
  std::string address() const;
  void setAddress(const std::string& address);
  // TCP port of a network device, -1 when it reported none.
  int64_t portNumber() const;
  void setPortNumber(int64_t port);
  std::string macAddress() const;
  void setMacAddress(const std::string& mac);
  std::string subnetmask() const;
  void setSubnetmask(const std::string& mask);
  std::string gateway() const;
  void setGateway(const std::string& gateway);
  std::optional<int64_t> inactivityTime() const;
  void setInactivityTime(std::optional<int64_t> seconds);
  int64_t dhcp() const;
  void setDhcp(int64_t dhcp);
  // Unparsed bytes of the discovery reply; none when it carried none.
  std::optional<Bytes> http() const;
  void setHttp(std::optional<Bytes> http);
  std::optional<Bytes> fwVersion() const;
  void setFwVersion(std::optional<Bytes> version);
  std::optional<Bytes> baudrate() const;
  void setBaudrate(std::optional<Bytes> baudrate);
  std::string name() const;
  void setName(const std::string& name);
  std::string serialNumber() const;
  void setSerialNumber(const std::string& serial);
  std::string hardwareRevision() const;
  void setHardwareRevision(const std::string& revision);
  std::string firmwareRevision() const;
  void setFirmwareRevision(const std::string& revision);

 private:
  struct Fields {
    int64_t interfaceType = 0;
    std::string address;
    int64_t portNumber = 0;
    std::string macAddress;
    std::string subnetmask;
    std::string gateway;
    std::optional<int64_t> inactivityTime;
    int64_t dhcp = 0;
    std::optional<Bytes> http;
    std::optional<Bytes> fwVersion;
    std::optional<Bytes> baudrate;
    std::string name;
    std::string serialNumber;
    std::string hardwareRevision;
    std::string firmwareRevision;
  };
  Fields copyFields() const;

  mutable std::mutex mutex_;
  Fields f_;
};

}  // namespace tarn

#pragma GCC visibility pop
