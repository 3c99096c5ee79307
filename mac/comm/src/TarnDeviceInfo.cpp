/*
 * A record of one device's settings that several threads may read and write. The values sit
 * together in one Fields struct, and each getter and setter holds the record's mutex for just its
 * own access. Getters return copies, so a caller never keeps a reference into guarded data. Two
 * calls in a row are not one atomic step: another thread may change the record between reading the
 * address and reading the subnet mask. Copying a record takes the whole struct under one lock and
 * so gives a consistent set.
 */
#include "TarnDeviceInfo.h"

namespace tarn {

// Only the values are copied. The new record has a mutex of its own, and the source is locked
// while it is read.
TarnDeviceInfo::TarnDeviceInfo(const TarnDeviceInfo& other) : f_(other.copyFields()) {}

TarnDeviceInfo& TarnDeviceInfo::operator=(const TarnDeviceInfo& other) {
  if (this == &other) return *this;
  // The source is copied and its lock released before this record's lock is taken. Holding both at
  // once could deadlock when one thread runs a = b while another runs b = a.
  Fields fields = other.copyFields();
  std::lock_guard lock(mutex_);
  f_ = std::move(fields);
  return *this;
}

TarnDeviceInfo::Fields TarnDeviceInfo::copyFields() const {
  std::lock_guard lock(mutex_);
  return f_;
}

int64_t TarnDeviceInfo::interfaceType() const {
  std::lock_guard lock(mutex_);
  return f_.interfaceType;
}
void TarnDeviceInfo::setInterfaceType(int64_t type) {
  std::lock_guard lock(mutex_);
  f_.interfaceType = type;
}

std::string TarnDeviceInfo::address() const {
  std::lock_guard lock(mutex_);
  return f_.address;
}
void TarnDeviceInfo::setAddress(const std::string& address) {
  std::lock_guard lock(mutex_);
  f_.address = address;
}

int64_t TarnDeviceInfo::portNumber() const {
  std::lock_guard lock(mutex_);
  return f_.portNumber;
}
void TarnDeviceInfo::setPortNumber(int64_t port) {
  std::lock_guard lock(mutex_);
  f_.portNumber = port;
}

std::string TarnDeviceInfo::macAddress() const {
  std::lock_guard lock(mutex_);
  return f_.macAddress;
}
void TarnDeviceInfo::setMacAddress(const std::string& mac) {
  std::lock_guard lock(mutex_);
  f_.macAddress = mac;
}

std::string TarnDeviceInfo::subnetmask() const {
  std::lock_guard lock(mutex_);
  return f_.subnetmask;
}
void TarnDeviceInfo::setSubnetmask(const std::string& mask) {
  std::lock_guard lock(mutex_);
  f_.subnetmask = mask;
}

std::string TarnDeviceInfo::gateway() const {
  std::lock_guard lock(mutex_);
  return f_.gateway;
}
void TarnDeviceInfo::setGateway(const std::string& gateway) {
  std::lock_guard lock(mutex_);
  f_.gateway = gateway;
}

// An empty optional means that no time is known, which stays distinct from a stored 0.
std::optional<int64_t> TarnDeviceInfo::inactivityTime() const {
  std::lock_guard lock(mutex_);
  return f_.inactivityTime;
}
void TarnDeviceInfo::setInactivityTime(std::optional<int64_t> seconds) {
  std::lock_guard lock(mutex_);
  f_.inactivityTime = seconds;
}

int64_t TarnDeviceInfo::dhcp() const {
  std::lock_guard lock(mutex_);
  return f_.dhcp;
}
void TarnDeviceInfo::setDhcp(int64_t dhcp) {
  std::lock_guard lock(mutex_);
  f_.dhcp = dhcp;
}

std::optional<TarnDeviceInfo::Bytes> TarnDeviceInfo::http() const {
  std::lock_guard lock(mutex_);
  return f_.http;
}
// Taken by value, so the bytes are copied in the caller's argument before the lock is taken, and
// only moved under it. Passing nullopt clears the value.
void TarnDeviceInfo::setHttp(std::optional<Bytes> http) {
  std::lock_guard lock(mutex_);
  f_.http = std::move(http);
}

std::optional<TarnDeviceInfo::Bytes> TarnDeviceInfo::fwVersion() const {
  std::lock_guard lock(mutex_);
  return f_.fwVersion;
}
void TarnDeviceInfo::setFwVersion(std::optional<Bytes> version) {
  std::lock_guard lock(mutex_);
  f_.fwVersion = std::move(version);
}

std::optional<TarnDeviceInfo::Bytes> TarnDeviceInfo::baudrate() const {
  std::lock_guard lock(mutex_);
  return f_.baudrate;
}
void TarnDeviceInfo::setBaudrate(std::optional<Bytes> baudrate) {
  std::lock_guard lock(mutex_);
  f_.baudrate = std::move(baudrate);
}

std::string TarnDeviceInfo::name() const {
  std::lock_guard lock(mutex_);
  return f_.name;
}
void TarnDeviceInfo::setName(const std::string& name) {
  std::lock_guard lock(mutex_);
  f_.name = name;
}

std::string TarnDeviceInfo::serialNumber() const {
  std::lock_guard lock(mutex_);
  return f_.serialNumber;
}
void TarnDeviceInfo::setSerialNumber(const std::string& serial) {
  std::lock_guard lock(mutex_);
  f_.serialNumber = serial;
}

std::string TarnDeviceInfo::hardwareRevision() const {
  std::lock_guard lock(mutex_);
  return f_.hardwareRevision;
}
void TarnDeviceInfo::setHardwareRevision(const std::string& revision) {
  std::lock_guard lock(mutex_);
  f_.hardwareRevision = revision;
}

std::string TarnDeviceInfo::firmwareRevision() const {
  std::lock_guard lock(mutex_);
  return f_.firmwareRevision;
}
void TarnDeviceInfo::setFirmwareRevision(const std::string& revision) {
  std::lock_guard lock(mutex_);
  f_.firmwareRevision = revision;
}

}  // namespace tarn
