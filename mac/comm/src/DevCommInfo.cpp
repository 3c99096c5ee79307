/*
 * Holds the settings of one connection and ties the longest write to the port type. Setting the
 * type overwrites that length, so a length of one's own has to be set after it.
 */
#include "DevCommInfo.h"

#include "internal/Log.h"

namespace tarn {

DevCommInfo::DevCommInfo() {
  // The type goes first and sets 2048; the length is then 1024.
  setCommType(DEV_TYPE_BT_CLASSIC);
  maxWriteLength_ = 1024;
}

void DevCommInfo::setCommType(int64_t type) {
  commType_ = type;
  switch (type) {
    case DEV_TYPE_NETWORK:
    case DEV_TYPE_WIRELESS_NETWORK:
    case DEV_TYPE_WIRED_NETWORK:
    case DEV_TYPE_USB: maxWriteLength_ = 1024; break;
    case DEV_TYPE_BT_CLASSIC: maxWriteLength_ = 2048; break;
    case DEV_TYPE_BT_BLE: maxWriteLength_ = 244; break;
    // An unknown type is stored all the same, and the length stays as the previous type left it.
    default: break;
  }
  TARN_LOG(LogLevel::comm, "DevCommInfo::setCommType", "maxWrtieLength = %d", maxWriteLength_);
}

DevCommInfo DevCommInfo::copy() const {
  DevCommInfo copy;
  copy.setCommType(commType_);
  copy.pingEnable_ = pingEnable_;
  copy.keepConnectionEnable_ = keepConnectionEnable_;
  copy.reconnect_ = reconnect_;
  copy.portNumber_ = portNumber_;
  copy.ipAddress_ = ipAddress_;
  copy.btProtocol_ = btProtocol_;
  copy.btSerialNumber_ = btSerialNumber_;
  copy.btMacAddress_ = btMacAddress_;
  copy.pingTimeout_ = pingTimeout_;
  copy.pingPeriod_ = pingPeriod_;
  copy.httpTimeout_ = httpTimeout_;
  // Has to follow setCommType: a default info has length 1024, but setting its classic type on the
  // copy gives 2048 until this line restores 1024.
  copy.maxWriteLength_ = maxWriteLength_;
  copy.pingTimeoutCount_ = pingTimeoutCount_;
  copy.usbPID_ = usbPID_;
  copy.usbVID_ = usbVID_;
  copy.usbSerialNumber_ = usbSerialNumber_;
  copy.usbPath_ = usbPath_;
  return copy;
}

}  // namespace tarn
