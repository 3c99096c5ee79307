/*
 * Opens and closes a controller's port, finds the device behind it and passes output on. The
 * interface and command mode are chosen first; openServiceById then runs openDevice, which opens
 * the port and, in hub mode, checks the hub and searches the id block. A failed openDevice is
 * taken back by undoFailedOpen, and closeService removes the receivers before it closes the port.
 * Presence and exchange state belong to the port handle, so they are cleared only when the
 * registry given to setPeers knows no other controller open there. Read threads use that registry
 * too, to resend read modes when a link has power again.
 */
#include "tarn/core/CTarnControllerDevices.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <kvlport.h>

#include "CPortCommon.h"
#include "CTarnPresenceTable.h"
#include "DeviceExchange.h"
#include "ReadThread.h"
#include "TarnHubFrame.h"
#include "tarn/core/CTarnControllerRegistry.h"
#include "ControllerTrace.h"
#include "tarn/core/XStringW.h"
#include "tarn/platform/clock.h"

namespace {

bool isValidInterfaceType(int32_t type) {
  switch (type) {
    case TARN_INTERFACE_WIRELESS:
    case TARN_INTERFACE_WIRED:
    case TARN_INTERFACE_BLUETOOTH:
    case TARN_INTERFACE_USB:
    case TARN_INTERFACE_SERIAL:
    case TARN_INTERFACE_PARALLEL: return true;
    default: return false;
  }
}

// Null until setPeers runs. Read threads load it as well as application threads, hence the atomic;
// each user loads it once and takes null as no other controller.
std::atomic<const ControllerPeers*> peers{nullptr};

// Waits until `wait` (a wait up to a deadline, true when it ended early)
// says so or the deadline passes. Inside a callback on the port's own read
// thread the presence reports come only when this thread reads the link,
// which it then does between short waits.
template <typename Wait>
void waitForPresence(int32_t handle, int64_t deadlineMs, Wait wait) {
  if (!onReadThreadOf(handle)) {
    wait(deadlineMs);
    return;
  }
  constexpr int64_t kSliceMs = 10;
  for (;;) {
    // Reading comes before the deadline check, so the link is read at least once even when the
    // deadline has already passed.
    ReadAvailable(handle, 255);
    if (wait(std::min(deadlineMs, tarn::platform::steadyMs() + kSliceMs))) return;
    if (tarn::platform::steadyMs() >= deadlineMs) return;
  }
}

// Counted from the first refusal, so the time that try took does not shorten it. With the 100 ms
// pause, tries refused at once come to about 30.
constexpr int64_t kWiredRetryMs = 3000;
// A caller's time-out of 500 ms still gives each hub query 1500 ms; one of 5000 ms stays 5000.
constexpr int32_t kOpenHubQueryFloorMs = 1500;
// A refused connect fails at once: without a pause the retries would spin.
constexpr int64_t kWiredRetryPauseMs = 100;

}  // namespace

CTarnControllerDevices::CTarnControllerDevices() : port_(std::make_unique<CPortCommon>()) {
  traceOpen(kTraceLoggerControllers, u"Yhive", u"");
}

CTarnControllerDevices::~CTarnControllerDevices() {
  // Members would otherwise be destroyed after this body, so the port is released here to have it
  // gone before the trace closes.
  port_.reset();
  traceClose();
}

void CTarnControllerDevices::registerAs(int32_t key, int32_t interfaceType, const std::u16string& address) {
  key_ = key;
  address_ = address;
  interfaceType_ = interfaceType;
  commandMode_ = TARN_COMMAND_MODE_HUB;
}

void CTarnControllerDevices::setDeviceIdBlock(int32_t first, int32_t last) {
  firstDeviceId_ = first;
  currentDeviceId_ = first;
  lastDeviceId_ = last;
}

int32_t CTarnControllerDevices::selectInterface(int32_t interfaceType, const std::u16string& address) {
  const XStringW text(address);
  TARN_TRACE("selectInterface", u"+selectInterface(%d, %@)", interfaceType, &text);
  if (opened_) {
    lastResult_ = 1;
    return 1;
  }
  if (!isValidInterfaceType(interfaceType)) {
    lastResult_ = TARN_RESULT_INVALID_INTERFACE;
    TARN_TRACE_ERROR("selectInterface", u"Invalid parameter in selectInterface");
    return TARN_RESULT_INVALID_INTERFACE;
  }
  interfaceType_ = interfaceType;
  devicePath_ = address;
  lastResult_ = 0;
  return 0;
}

// Refused while open: closeService chooses its steps by this mode, and a switch to bypass in
// between would leave the hub's receivers in place.
int32_t CTarnControllerDevices::selectCommandMode(int32_t mode) {
  TARN_TRACE("selectCommandMode", u"selectCommandMode(%d)", mode);
  if (opened_) {
    lastResult_ = 1;
    return 1;
  }
  lastResult_ = 0;
  if (mode != TARN_COMMAND_MODE_HUB && mode != TARN_COMMAND_MODE_BYPASS) {
    TARN_TRACE_ERROR("selectCommandMode", u"bad argument in selectCommandMode");
    lastResult_ = TARN_RESULT_INVALID_ARGUMENT;
    return TARN_RESULT_INVALID_ARGUMENT;
  }
  commandMode_ = mode;
  return 0;
}

int32_t CTarnControllerDevices::openService() { return openServiceById(firstDeviceId_, 3000); }

int32_t CTarnControllerDevices::openServiceById(int32_t deviceId, int32_t timeoutMs) {
  // Opening waits for presence reports and replies, and sets receivers.
  const ExportLock::PortWait waiting;
  lastResult_ = 0;
  if (deviceId < 0 || deviceId > 255) {
    TARN_TRACE_ERROR("openServiceById", u"bad device id %d in openServiceById", deviceId);
    lastResult_ = TARN_RESULT_INVALID_ARGUMENT;
    return TARN_RESULT_INVALID_ARGUMENT;
  }
  // The id is cut to the start of its block of ten: 13 gives 10, and 110 stays 110. Later device
  // queries choose their form by this start.
  firstDeviceId_ = deviceId / 10 * 10;
  openDevice(deviceId, timeoutMs);
  // An open that was already there is no failure; undoing it would close a port in use.
  if (lastResult_ == TARN_RESULT_SUCCESS || lastResult_ == TARN_RESULT_ALREADY_OPEN) return lastResult_;
  undoFailedOpen(deviceId);
  return lastResult_;
}

void CTarnControllerDevices::undoFailedOpen(int32_t deviceId) {
  const int32_t handle = portHandle_;
  if (commandMode_ == TARN_COMMAND_MODE_HUB && port_->openCount() != 0) {
    // Receivers go before Close, because these calls are made only while the open count is not
    // zero.
    SetYhiveAlarmReceiver(portHandle_, deviceId, nullptr);
    unregisterPresence();
  }
  if (port_->openCount() != 0) SetPowerStatusReceiver(portHandle_, deviceId, nullptr);
  port_->Close(portHandle_, deviceId);
  portHandle_ = 0;
  opened_ = false;
  portOpenId_ = -1;
  // Closed now: nothing would release the opens made before this one.
  closeEarlierOpens();
  // Both tables are shared by handle, so clearing them under another open controller would lose
  // the devices it knows.
  if (!anyOtherOpenedOn(handle)) {
    CTarnPresenceTable::of(handle).clear();
    tarn::exchange::forget(handle);
  }
}

void CTarnControllerDevices::setPeers(const ControllerPeers* registry) { peers = registry; }

bool CTarnControllerDevices::anyOtherOpenedOn(int32_t handle) const {
  const auto* registry = peers.load();
  return registry != nullptr && registry->anyOtherOpenedOn(this, handle);
}

// The shared pointer keeps the controller alive through a receiver's callback, even if the
// registry lets it go meanwhile.
std::shared_ptr<CTarnControllerDevices> CTarnControllerDevices::oldestOpenedOn(int32_t handle) {
  const auto* registry = peers.load();
  return registry != nullptr && handle != 0 ? registry->oldestOn(handle) : nullptr;
}

// Called when a port reports power. Gathers the frames for the hub-mode controllers open on it and
// sends them in one write.
void CTarnControllerDevices::resendReadModes(int32_t handle) {
  const auto* registry = peers.load();
  if (registry == nullptr || handle == 0) return;
  // As enablePNP and SetMultiDeviceRead send them, written here without the
  // frame writer, whose last result belongs to the application's thread.
  CKVLQueue frames;
  bool presenceSent = false;
  for (const auto& controller : registry->openOn(handle)) {
    if (controller->commandMode_ != TARN_COMMAND_MODE_HUB || controller->port_->openCount() == 0) continue;
    if (!presenceSent && CTarnPresenceTable::of(handle).receiverRegistered()) {
      const uint8_t presenceOn = 0x01;
      tarn::hub::appendFrame(frames, 255, &presenceOn, 1);
      TARN_TRACE("resendReadModes", u"enablePNP(%d, %d)", 1, 1);
      presenceSent = true;
    }
    // Each value is loaded once, so both frames carry the same id even if another thread changes
    // it meanwhile.
    const auto id = uint8_t(controller->currentDeviceId_.load());
    const auto mode = uint8_t(controller->readMode_.load());
    // Mode 0 follows mode 2, as in SetMultiDeviceRead: for id 12 the queue gets 72 0C 02 and then
    // 72 0C 00.
    if (mode == 0) {
      const uint8_t first[3] = {0x72, id, 0x02};
      tarn::hub::appendFrame(frames, 0, first, 3);
    }
    const uint8_t command[3] = {0x72, id, mode};
    tarn::hub::appendFrame(frames, 0, command, 3);
    TARN_TRACE("resendReadModes", u"SetMultiDeviceRead(%d, %d)", int32_t(id), int32_t(mode));
  }
  if (frames.length == 0) return;
  // Taken in the same order as in tarnPackWriteData, mutex before write lock, so the two do not
  // wait on each other crosswise and their frames do not mix.
  std::lock_guard lock(processWriteMutex());
  SetWriteLock(1, handle);
  Write(frames.data, int32_t(frames.length), handle);
  SetWriteLock(0, handle);
}

void CTarnControllerDevices::unregisterPresence() {
  // Another controller of this library still open on the port keeps the
  // library's presence reports.
  if (anyOtherOpenedOn(portHandle_)) return;
  SetPnPMode(0, portHandle_, nullptr);
  // With the flag down, a later enablePNP(false) registers the receiver anew instead of returning
  // early.
  CTarnPresenceTable::of(portHandle_).setReceiverRegistered(false);
}

// Returns early on failure with whatever is set up by then still in place; openServiceById does
// the undoing. In hub mode the device found may have a higher id than the one asked for.
int32_t CTarnControllerDevices::openDevice(int32_t deviceId, int32_t timeoutMs) {
  int32_t d = deviceId;
  if (commandMode_ == TARN_COMMAND_MODE_BYPASS) {
    currentDeviceId_ = 0;
    d = 0;
  }
  if (opened_ && d == currentDeviceId_) {
    lastResult_ = 1;
    return 1;
  }
  // The road runs again over an open controller: the earlier open stays
  // until the close, which releases it too.
  if (opened_ && portOpenId_ >= 0) {
    earlierOpens_.push_back({portHandle_, portOpenId_, currentDeviceId_, portOpenFirst_});
    // The value -1 means no open of its own yet: the earlier one now belongs to the list and must
    // not be released twice.
    portOpenId_ = -1;
  }
  if (interfaceType_ == TARN_INTERFACE_USB) {
    lastResult_ = resolveUsbAddress();
    if (lastResult_ != 0) {
      TARN_TRACE_ERROR("openDevice", u"-openDevice : can't found usb device.");
      return lastResult_;
    }
  }
  portHandle_ = CreatePortW(interfaceType_, devicePath_.c_str(), firstDeviceId_);
  if (portHandle_ == 0) {
    TARN_TRACE_ERROR("openDevice", u"-openDevice : Port Create Error!");
    lastResult_ = TARN_RESULT_PORT_FAILED;
    return TARN_RESULT_PORT_FAILED;
  }

  const int32_t connectMode = commandMode_ == TARN_COMMAND_MODE_HUB ? 1 : 0;
  // The result is an open count: 0 is a failure, 1 the first open, and more means the port was
  // already held.
  int32_t opens = port_->Open(portHandle_, d, connectMode);
  if (opens == 0 && interfaceType_ == TARN_INTERFACE_WIRED) {
    const int64_t failedAt = tarn::platform::steadyMs();
    // A waiting close ends the retries early instead of sitting out the three seconds.
    while (opens == 0 && tarn::platform::steadyMs() - failedAt < kWiredRetryMs && !ExportLock::closeWaiting()) {
      tarn::platform::sleepMs(kWiredRetryPauseMs);
      TARN_TRACE("openDevice", u"openDevice: re-try connect ethernetPort");
      opens = port_->Open(portHandle_, d, connectMode);
    }
  }
  if (opens == 0) {
    lastResult_ = TARN_RESULT_PORT_FAILED;
    TARN_TRACE_ERROR("openDevice", u"-openDevice: Failed OpenPort");
    return TARN_RESULT_PORT_FAILED;
  }
  // Must be set before the hub commands below: isConnected answers false without it, and
  // tarnPackWriteData would then record a failure after each write.
  opened_ = true;
  openedIn_ = getpid();
  CTarnControllerRegistry::closeOpenedAtUnload();
  portOpenId_ = d;
  // Opens made by this controller itself are taken off the count. With one earlier open, a count
  // of 2 leaves 1 and makes this the first; a count of 3 leaves 2, so someone else holds the port.
  // closeService needs the answer to decide on a direct ClosePort.
  int32_t ownEarlier = 0;
  for (const auto& earlier : earlierOpens_) ownEarlier += earlier.handle == portHandle_ && earlier.openId == d ? 1 : 0;
  portOpenFirst_ = opens - ownEarlier <= 1;

  if (commandMode_ == TARN_COMMAND_MODE_HUB) {
    SetMultiDeviceRead(currentDeviceId_, 1);
    // Remembered so that resendReadModes can repeat it after the link has been down.
    readMode_ = 1;
    auto& presence = CTarnPresenceTable::of(portHandle_);
    using tarn::platform::steadyMs;
    if (opens == 1) {
      // A peer that never answers (not a hub, or a hung one) must not hold
      // the open longer than its own time-out allows: the hub queries wait
      // that long, but no less than a device query's wait.
      const int32_t hubWait = std::max(timeoutMs, kOpenHubQueryFloorMs);
      if (checkYhiveModel(hubWait) != 0) {
        lastResult_ = TARN_RESULT_PORT_FAILED;
        return TARN_RESULT_PORT_FAILED;
      }
      hubFirmware_ = getYHiveFWVersion(hubWait);
      // The pause lets the hub's first presence report arrive; it ends
      // as soon as one does.
      const uint64_t seen = presence.reports();
      // The report count is read before the request, so a report that arrives before the wait
      // begins still ends it.
      enablePNP(false);
      waitForPresence(portHandle_, steadyMs() + 200,
                      [&](int64_t until) { return presence.waitReportAfter(seen, until); });
    }

    // Searches to the end of the registered block, or over ten ids when the block ends below d:
    // with a block ending at 19, id 13 searches 13 to 19 and id 20 searches 20 to 29.
    const int32_t last = lastDeviceId_ >= d ? lastDeviceId_ : d + 9;
    // The cast turns a negative time-out into a very long one: -1 becomes 4294967295 ms, about 49
    // days.
    const int64_t limit = steadyMs() + int64_t(uint32_t(timeoutMs));
    for (;;) {
      currentDeviceId_ = presence.firstPresent(d, last);
      // Checked after the look-up, so a device already present is found even with a time-out of 0.
      if (currentDeviceId_ > 0 || steadyMs() > limit || ExportLock::closeWaiting()) break;
      const auto anyPresent = [&](int64_t until) { return presence.waitFirstPresent(d, last, until) > 0; };
      waitForPresence(portHandle_, steadyMs() + 100, anyPresent);
      // On a port that was already open each round asks the hub anew. The request is forced
      // because enablePNP(false) returns early once the receiver is registered.
      if (opens > 1) {
        enablePNP(true);
        waitForPresence(portHandle_, steadyMs() + 200, anyPresent);
      }
    }
    // Reached when time runs out or when a close is waiting; both report no device.
    if (currentDeviceId_ == 0) {
      TARN_TRACE_ERROR("openDevice", u"-openDevice: No device");
      lastResult_ = TARN_RESULT_NO_DEVICE;
      return TARN_RESULT_NO_DEVICE;
    }
    if (port_->openCount() != 0) SetYhiveAlarmReceiver(portHandle_, currentDeviceId_, &receiveYhiveAlarmCallback);
  }
  if (port_->openCount() != 0) SetPowerStatusReceiver(portHandle_, currentDeviceId_, &receivePowerStatusCallback);
  // A transaction left from an earlier open ends here, so directOutput writes at once until
  // setTransaction(1).
  transactionState_ = 0;
  transactionQueue_.Reset(4096);
  lastResult_ = 0;
  return 0;
}

int32_t CTarnControllerDevices::closeService(int32_t value) {
  // Removing receivers and closing the port wait for the read thread.
  const ExportLock::PortWait waiting;
  TARN_TRACE("closeService", u"closeService(%d)", value);
  lastResult_ = 0;
  if (!port_) return TARN_RESULT_PORT_FAILED;
  const int32_t handle = portHandle_;
  const int32_t id = currentDeviceId_;
  if (commandMode_ == TARN_COMMAND_MODE_HUB) {
    if (port_->openCount() != 0) unregisterPresence();
    SetMultiDeviceRead(id, 2);
    if (port_->openCount() != 0) SetYhiveAlarmReceiver(handle, id, nullptr);
  }
  if (dataCallback_.load() != nullptr) {
    if (port_->openCount() != 0) SetDataReceiver(handle, id, nullptr);
    dataCallback_ = nullptr;
  }
  if (port_->openCount() != 0) SetPowerStatusReceiver(handle, id, nullptr);
  TARN_TRACE("closeService", u"Call ClosePort in closeService");
  // Close the id the port was opened for, which differs from the current
  // id when the device was found further up the block.
  const int32_t openedId = portOpenId_ >= 0 ? portOpenId_ : id;
  // The wrapper leaves the port open when its count says another open
  // holds it; an earlier open of this very controller does not count.
  const bool wrapperCloses = port_->openCount() <= 1;
  port_->Close(handle, openedId);
  // When someone else opened the id first, portOpenFirst_ is false and the port is left open for
  // them.
  if (!wrapperCloses && portOpenId_ >= 0 && portOpenFirst_) ClosePort(handle, openedId);
  closeEarlierOpens();
  RemovePort(handle, id);
  // Opened for 10 and found at 13, both ids are removed; equal ids are removed once.
  if (openedId != id) RemovePort(handle, openedId);
  portOpenId_ = -1;
  portHandle_ = 0;
  opened_ = false;
  // Bytes of an unfinished transaction are dropped unsent. They are overwritten first, while
  // length still tells how many there are.
  if (transactionQueue_.data != nullptr) std::memset(transactionQueue_.data, 0, transactionQueue_.length);
  transactionQueue_.length = 0;
  if (!anyOtherOpenedOn(handle)) {
    CTarnPresenceTable::of(handle).clear();
    tarn::exchange::forget(handle);
  }
  // The read-mode write above may have left a failure, for instance on a dead link; the close
  // still counts as done.
  lastResult_ = 0;
  return 0;
}

void CTarnControllerDevices::closeEarlierOpens() {
  for (const auto& earlier : earlierOpens_) {
    // Only an open that came first closes its port; the others just give up their ids.
    if (earlier.first) ClosePort(earlier.handle, earlier.openId);
    RemovePort(earlier.handle, earlier.foundId);
    if (earlier.openId != earlier.foundId) RemovePort(earlier.handle, earlier.openId);
  }
  earlierOpens_.clear();
}

// Stricter than the opened flag: the link must have power and, in hub mode, the device must be in
// the presence table.
bool CTarnControllerDevices::isOpen() {
  TARN_TRACE("isOpen", u"isOpen()");
  if (opened_) return isConnected(currentDeviceId_);
  TARN_TRACE_ERROR("isOpen", u"[isOpen] FALSE");
  return false;
}

bool CTarnControllerDevices::isConnected(int32_t deviceId) {
  TARN_TRACE_DETAIL("isConnected", u"isConnected()");
  if (!opened_) {
    TARN_TRACE_ERROR("isConnected", u"[isConnected] FALSE");
    return false;
  }
  if (port_->openCount() == 0) return false;
  const bool powered = IsPowerState(portHandle_) != 0;
  // Ids 0 and 255 stand for no single device, so the link's power alone answers for them. That
  // covers bypass, where the id is 0.
  if (powered && deviceId != 0 && deviceId != 255) return CTarnPresenceTable::of(portHandle_).isPresent(deviceId);
  return powered;
}

bool CTarnControllerDevices::linkUp() const { return port_->openCount() != 0 && IsPowerState(portHandle_) != 0; }

int32_t CTarnControllerDevices::getDeviceId() {
  TARN_TRACE("getDeviceId", u"getDeviceId()");
  return currentDeviceId_;
}

int32_t CTarnControllerDevices::directOutput(const uint8_t* data, int32_t length) {
  // The caller's bytes carry no terminator: the line shows at most the
  // first 64 of them, in hex. Formatted only for a log that takes it.
  if (traceLineEnabled(kTraceLoggerControllers)) {
    XStringW shown;
    for (int32_t i = 0; data != nullptr && i < length && i < 64; ++i)
      shown.AppendFormat(i == 0 ? u"%02X" : u" %02X", data[i]);
    if (data != nullptr && length > 64) shown += u" ...";
    TARN_TRACE("directOutput", u"directIO(%@, %d)", &shown, length);
  }
  lastResult_ = 0;
  if (data == nullptr || length < 0) {
    lastResult_ = TARN_RESULT_INVALID_ARGUMENT;
    return TARN_RESULT_INVALID_ARGUMENT;
  }
  // Queued bytes count as accepted; whether they reach the device is known only at
  // setTransaction(0), which sends them.
  if (transactionState_ == 1) {
    if (length > 0 && transactionQueue_.Append(data, uint32_t(length)) != uint32_t(length)) {
      lastResult_ = TARN_RESULT_FAILURE;
      return TARN_RESULT_FAILURE;
    }
    return 0;
  }
  // A length of 0 succeeds, as the writer then returns 0 too. A shorter count is a failure even
  // though some bytes may have gone out.
  if (tarnPackWriteData(data, uint32_t(length), currentDeviceId_) != length) {
    lastResult_ = TARN_RESULT_FAILURE;
    return TARN_RESULT_FAILURE;
  }
  return 0;
}

int32_t CTarnControllerDevices::setReadMode(int32_t mode) {
  TARN_TRACE("setReadMode", u"setReadMode(%d)", mode);
  lastResult_ = 0;
  // As unsigned, a negative mode becomes a large number, so one comparison refuses both -1 and 3.
  if (uint32_t(mode) > 2) {
    lastResult_ = TARN_RESULT_INVALID_ARGUMENT;
    return TARN_RESULT_INVALID_ARGUMENT;
  }
  lastResult_ = SetMultiDeviceRead(currentDeviceId_, mode);
  // Only a mode that was sent is kept, since resendReadModes repeats it.
  if (lastResult_ == TARN_RESULT_SUCCESS) readMode_ = mode;
  return lastResult_;
}
