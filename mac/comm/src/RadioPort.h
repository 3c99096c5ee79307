#pragma once
// Pieces that every radio port (USB, Bluetooth, BLE) shares: the checks
// before a write, and parts of the close.

#include <atomic>

#include "CommLog.h"
#include "DevCommFactory.h"

namespace tarn::comm {

// The checks every write makes first: false, logged, when the port is not
// open (`notOpenText` is the port's own message) or offline.
inline bool writeAllowed(int64_t state, const char* func, const char* notOpenText) {
  if (!(state & DEV_STS_OPEN)) {
    TARN_COMM_LOG(2, func, "%s", notOpenText);
    return false;
  }
  if (state & DEV_STS_OFFLINE) {
    TARN_COMM_LOG(2, func, "device offline, end");
    return false;
  }
  return true;
}

// The factory closes a port it removes: that close, reached again from
// inside the port's own close, has nothing left to do.
class CloseOnce {
 public:
  explicit CloseOnce(std::atomic<bool>& closing) : closing_(closing), entered_(!closing.exchange(true)) {}
  ~CloseOnce() {
    if (entered_) closing_ = false;
  }
  CloseOnce(const CloseOnce&) = delete;
  CloseOnce& operator=(const CloseOnce&) = delete;
  bool entered() const { return entered_; }

 private:
  std::atomic<bool>& closing_;
  bool entered_;
};

// A close by the caller under the non-shared share type drops the port's
// entry from the factory's table.
inline void removeNonSharedEntry(bool isCalledByOutside, DevCommunicator& port, const char* func) {
  if (!isCalledByOutside || DevCommFactory::getCommPortShareType() != DEV_PORT_REQ_NON_SHARED) return;
  TARN_COMM_LOG(2, func, "DEV_PORT_REQ_NON_SHARED, removeCommPortInDictionary");
  if (const auto settings = port.getDevCommInfo()) DevCommFactory::removeCommPortInDictionary(*settings);
}

}  // namespace tarn::comm
