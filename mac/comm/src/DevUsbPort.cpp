/*
 * Finds a USB device by vendor and product id or by path, claims an interface with a bulk pipe
 * each way, and moves data until the port closes or the device goes. open() publishes the claimed
 * handler under mutex_; the read thread and a running write hold their own reference, so the
 * interface outlives a close until both let go. A watch set up during open reports removals, which
 * close the port, and arrivals, which reopen it if its settings ask for reconnecting. Closing
 * works through flags: stopIo_ ends writes and readCancelled_ ends the read thread, both between
 * short transfer slices.
 */
#include "DevUsbPort.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>
#include <vector>

#include "Clock.h"
#include "internal/Log.h"
#include "DevCommFactory.h"
#include "HostsInForce.h"

namespace tarn {

namespace {
constexpr const char* kDefaultKey = "KVLUsbDevice";

// One reconnect attempt at a time in the process.
std::atomic<bool> reconnectRunning{false};

double secondsSince(platform::SteadyTime start) {
  return std::chrono::duration<double>(platform::steadyNow() - start).count();
}

// The constructor runs with the static initialisation of this file, so the factory can create USB
// ports without a call from elsewhere.
struct FactoryRegistration {
  FactoryRegistration() { DevUsbPort::registerWithFactory(); }
} registration;
}  // namespace

// Runs when the last holder lets go, which may be the read thread or a writer and not close(). The
// pointer is null in a handler that createHandler() gave up before it claimed an interface.
DevUsbHandler::~DevUsbHandler() {
  if (usbInterface) usbInterface->close();
}

void DevUsbPort::registerWithFactory() {
  DevCommFactory::setCreator(DEV_TYPE_USB, [] { return std::make_shared<DevUsbPort>(); });
}

DevUsbPort::DevUsbPort() : DevRadioPort("DevUsbPort", "macOS", "tarn-usbport", 1.0) {}

// The read thread works on a bare this, so it has to end before the members are destroyed. The
// watch goes first, so that no arrival or removal is handled halfway through.
DevUsbPort::~DevUsbPort() {
  stopIo_ = true;
  removeNotification();
  stopReadThread();
  stopDeviceIdObservation();
}

// Returns a copy, with default values before the first device is found. Closing does not clear the
// record, so afterwards it still describes the last device.
DevUsbDeviceInfo DevUsbPort::deviceInfo() const {
  std::lock_guard lock(mutex_);
  return deviceInfo_.value_or(DevUsbDeviceInfo{});
}

// The caller gets its own reference, which keeps the interface open even if close() drops handler_
// a moment later.
std::shared_ptr<DevUsbHandler> DevUsbPort::handler() const {
  std::lock_guard lock(mutex_);
  return handler_;
}

bool DevUsbPort::openPortInSync(const DevCommInfo& info, double timeout) {
  TARN_LOG(LogLevel::comm, "DevUsbPort::openPortInSync", "openPortInSync, start");
  open(info, timeout);
  TARN_LOG(LogLevel::comm, "DevUsbPort::openPortInSync", "openPortInSync, end");
  // open() returns false for a port that was open already, so the answer is taken from the state
  // and not from that result.
  return isOpen();
}

// The settings are copied because the open may run after this call has returned and the caller's
// object has changed. Only weak references are queued: a port released meanwhile is not kept
// alive, and no open takes place.
void DevUsbPort::openPortInAsync(const DevCommInfo& info, double timeout) {
  static const char* const kFunc = "DevUsbPort::openPortInAsync";
  TARN_LOG(LogLevel::comm, kFunc, "openPortInAsync, start");
  std::weak_ptr<DevCommunicator> weak = weak_from_this();
  DevCommInfo copy = info.copy();
  runWithSerialDispatchQueue(serialDispatchQueue_, [weak, copy, timeout] {
    if (!weak.lock()) return;
    TARN_LOG(LogLevel::comm, kFunc, "openPortInAsync, serialDispatchQueue");
    runWithConcurrentDispatchQueue([weak, copy, timeout] {
      if (auto self = weak.lock()) static_cast<DevUsbPort&>(*self).open(copy, timeout);
      TARN_LOG(LogLevel::comm, kFunc, "openPortInAsync, end");
    });
  });
}

// Past the check for an already open port, each return follows one notifyOpenCompleted, so a
// listener hears exactly one outcome. The time-out does not bound the whole open, only the wait
// further down for another open to end.
bool DevUsbPort::open(const DevCommInfo& info, double timeout) {
  static const char* const kFunc = "DevUsbPort::open";
  TARN_LOG(LogLevel::comm, kFunc, "devCommInfo = %s, devState = %lld", DevCommFactory::getCommPortKey(info).c_str(),
           static_cast<long long>(devState_.load()));
  auto failed = [this, kFunc_ = kFunc](bool log) {
    if (log && devDelegate()) TARN_LOG(LogLevel::comm, kFunc_, "openCompletedEvent:FALSE");
    notifyOpenCompleted(false);
  };
  if (isOpen()) {
    openWhileOpen(kFunc);
    return false;
  }
  const bool named = info.usbPID() || info.usbVID() || (info.usbSerialNumber() && !info.usbSerialNumber()->empty()) ||
                     (info.usbPath() && !info.usbPath()->empty());
  if (!named) {
    failed(true);
    return false;
  }
  setDevCommInfo(info);
  {
    // An interface still held from before is let go first, so that this port does not itself
    // occupy the one createHandler() is about to open.
    std::lock_guard lock(mutex_);
    handler_.reset();
  }

  platform::UsbMatch match;
  // The cast keeps the low 16 bits, so 0x11234 would be looked up as 0x1234. idsFit below prevents
  // that: the search is skipped, the candidates stay empty and the open fails as if no device were
  // there. A negative id turns into a huge unsigned value and is refused in the same way.
  if (info.usbVID()) match.vendorId = static_cast<uint16_t>(*info.usbVID());
  if (info.usbPID()) match.productId = static_cast<uint16_t>(*info.usbPID());
  if (info.usbSerialNumber() && !info.usbSerialNumber()->empty()) match.serialNumber = info.usbSerialNumber();
  // An id that does not fit 16 bits names no device.
  const bool idsFit = (!info.usbVID() || static_cast<uint64_t>(*info.usbVID()) <= 0xFFFF) &&
                      (!info.usbPID() || static_cast<uint64_t>(*info.usbPID()) <= 0xFFFF);
  platform::UsbHost::Services candidates;
  if (idsFit) platform::usbHost()->matchingServices(match, candidates);

  std::shared_ptr<DevUsbHandler> found;
  std::optional<DevUsbDeviceInfo> record;
  for (const auto& candidate : candidates) {
    auto candidateInfo = DevUsbCommon::getDeviceInfo(*candidate);
    if (!candidateInfo) continue;
    bool isDevice = false;
    // When both ids are given and equal, the serial number decides: without one the device is
    // accepted, and a different one rules it out with no look at the path. In all other cases only
    // an equal path will do, so a vendor id alone never selects a device.
    if (info.usbVID() && info.usbPID() && static_cast<uint16_t>(*info.usbVID()) == candidateInfo->vendorID &&
        static_cast<uint16_t>(*info.usbPID()) == candidateInfo->productID) {
      const auto& serial = info.usbSerialNumber();
      if (!serial || serial->empty() || *serial == candidateInfo->serialNo)
        isDevice = true;
      else
        continue;
    } else {
      isDevice = info.usbPath() && !info.usbPath()->empty() && *info.usbPath() == candidateInfo->path;
    }
    if (!isDevice) continue;
    // A matching device that cannot be claimed does not end the search; with two alike, the second
    // is still tried.
    if (auto h = createHandler(*candidate)) {
      found = std::move(h);
      record = std::move(candidateInfo);
      break;
    }
  }
  if (!found || !record) {
    TARN_LOG(LogLevel::comm, kFunc, "Fail Open Interface(1)");
    failed(false);
    close(0, false);
    return false;
  }
  bool sameDevice = false;
  {
    std::lock_guard lock(mutex_);
    // The record of the last device survives a close, so an equal entryID means the same
    // attachment is being reopened. The result goes to newConnection() below.
    sameDevice = deviceInfo_ && deviceInfo_->entryID == record->entryID;
    deviceInfo_ = record;
  }
  // registNotification() reads deviceInfo_, so the record has to be stored before this call. It
  // comes before the port is marked open, so that an open port has a watch for its removal.
  if (!registNotification()) {
    TARN_LOG(LogLevel::comm, kFunc, "Fail Open Interface(2)");
    found.reset();
    failed(false);
    close(0, false);
    return false;
  }
  // The port was closed when this open began, so being open now means another open got in between.
  // This one polls every 10 ms until that ends; a time-out of 0 gives up on the first pass.
  if (isOpen()) {
    const auto start = platform::steadyNow();
    while (isOpen()) {
      if (secondsSince(start) >= timeout) {
        // Our own claim is released before the close, so the failed open leaves no second
        // interface held.
        found.reset();
        close(0.2, false);
        failed(false);
        return false;
      }
      platform::sleepSeconds(0.01);
    }
  }
  const auto settings = getDevCommInfo().value_or(info.copy());
  {
    // Counted with the device it names: a write takes both in one step. The
    // device reads one stream across opens until it is removed; one that
    // came back reads afresh.
    std::lock_guard lock(mutex_);
    newConnection(sameDevice);
    handler_ = std::move(found);
  }
  // The last close left this flag set, and writeOut() stops before its first chunk while it is. It
  // has to be cleared before the port is reported as open.
  stopIo_ = false;
  enterOpen(settings, DEV_STS_OPEN | DEV_STS_CONNECTED);
  const std::string key = useNotificationKey(settings, kDefaultKey);
  TARN_LOG(LogLevel::comm, kFunc, "setNotificationKey, key = %s", key.c_str());
  postOpenCompleted();
  if (devDelegate()) TARN_LOG(LogLevel::comm, kFunc, "openCompletedEvent:TRUE");
  notifyOpenCompleted(true);
  TARN_LOG(LogLevel::comm, kFunc, "connected with the device");
  // shared_from_this() needs a port owned by a shared_ptr, as the registered creator makes it; on
  // any other it throws std::bad_weak_ptr.
  DevCommFactory::addCommPortInDictionary(shared_from_this());
  // Reading starts last, so listeners hear of the open before the first data. One of them may have
  // closed the port in the meantime, so the state is asked again.
  if (isOpen() && !startReadThread()) {
    // A port that cannot read is not open: the process is at its thread limit.
    // The open is already reported, so the port is lost as by a removal: the
    // loss is told, and a port that reconnects waits for the next arrival.
    TARN_LOG(LogLevel::comm, kFunc, "no thread to read with");
    const uint64_t ended = connection();
    close(0, false);
    postDisconnected(ended);
    return false;
  }
  return isOpen();
}

// Claims the first interface that opens, has a bulk pipe in each direction and lets the stalls of
// both be cleared. Interfaces tried before it are closed again, later ones are not opened, and
// null means that none would do.
std::shared_ptr<DevUsbHandler> DevUsbPort::createHandler(platform::UsbService& service) {
  static const char* const kFunc = "DevUsbPort::createHandler";
  auto device = service.device();
  if (!device) return nullptr;
  std::vector<std::unique_ptr<platform::UsbInterface>> interfaces;
  int rc = device->interfaces(interfaces);
  if (rc != platform::kUsbSuccess) {
    TARN_LOG(LogLevel::comm, kFunc, "fail create device interface, %d", rc);
    if (rc == platform::kUsbErrorAccess) {
      TARN_LOG(LogLevel::comm, kFunc, "%s: permission denied, read and write access to the device node is needed",
               device->node().c_str());
    }
    return nullptr;
  }
  auto handler = std::make_shared<DevUsbHandler>();
  for (auto& usbInterface : interfaces) {
    if ((rc = usbInterface->open()) != platform::kUsbSuccess) {
      TARN_LOG(LogLevel::comm, kFunc, "Open interface fail. %d", rc);
      if (rc == platform::kUsbErrorAccess) {
        TARN_LOG(LogLevel::comm, kFunc, "%s: permission denied, read and write access to the device node is needed",
                 device->node().c_str());
      }
      continue;
    }
    uint8_t count = 0;
    if ((rc = usbInterface->numEndpoints(count)) != platform::kUsbSuccess) {
      TARN_LOG(LogLevel::comm, kFunc, "GetNumEndpoints fail. %d", rc);
      usbInterface->close();
      continue;
    }
    // Pipe 0 is the control pipe, so the search starts at 1. With several bulk pipes in one
    // direction the last one wins: 1 in, 2 out and 3 in give read pipe 3 and write pipe 2.
    for (uint8_t pipe = 1; pipe <= count; ++pipe) {
      platform::UsbPipeProperties p;
      if ((rc = usbInterface->pipeProperties(pipe, p)) != platform::kUsbSuccess) {
        TARN_LOG(LogLevel::comm, kFunc, "Get pipe fail. endPoint = %d, rtn = %d", pipe, rc);
        continue;
      }
      if (p.transferType != platform::kUsbTransferBulk) continue;
      if (p.direction == platform::kUsbDirectionIn) {
        handler->hasReadPipe = true;
        handler->readPipe = pipe;
        // The read size is fixed instead of taken from the pipe. 4096 is a multiple of the bulk
        // packet sizes 64, 512 and 1024, so a read buffer does not end in the middle of a packet.
        handler->maxReadPacketSize = 4096;
        handler->interval = p.interval;
      } else if (p.direction == platform::kUsbDirectionOut) {
        handler->hasWritePipe = true;
        handler->writePipe = pipe;
        handler->maxWritePacketSize = p.maxPacketSize;
        handler->interval = p.interval;
      }
    }
    if (handler->hasReadPipe && handler->hasWritePipe) {
      // Clearing both ends resets the halt and the data toggle on host and device together. State
      // left over from an earlier session could otherwise cost the first packet.
      if ((rc = usbInterface->clearPipeStallBothEnds(handler->readPipe)) != platform::kUsbSuccess) {
        TARN_LOG(LogLevel::comm, kFunc, "fail clear read pipe %d", rc);
      } else if ((rc = usbInterface->clearPipeStallBothEnds(handler->writePipe)) != platform::kUsbSuccess) {
        TARN_LOG(LogLevel::comm, kFunc, "fail clear write pipe %d", rc);
      } else {
        // The handler keeps the device as well, so it still exists when the destructor closes the
        // interface. It is moved only on the way out, because further rounds of the loop would
        // need it for their messages.
        handler->usbDevice = std::move(device);
        handler->usbInterface = std::move(usbInterface);
        return handler;
      }
    }
    usbInterface->close();
    // A new handler forgets the pipes just found. An in pipe of this interface must not be paired
    // with an out pipe of the next.
    handler = std::make_shared<DevUsbHandler>();
  }
  return nullptr;
}

// Replaces any former watch. The new one matches the ids and serial number of the device actually
// found, so a port opened by path is watched too. The callbacks hold weak references because the
// port owns the watch; strong ones would form a cycle and keep both alive.
bool DevUsbPort::registNotification() {
  static const char* const kFunc = "DevUsbPort::registNotification";
  removeNotification();
  const DevUsbDeviceInfo info = deviceInfo();
  platform::UsbMatch match;
  match.vendorId = info.vendorID;
  match.productId = info.productID;
  if (!info.serialNo.empty()) match.serialNumber = info.serialNo;
  std::weak_ptr<DevCommunicator> weak = weak_from_this();
  std::unique_ptr<platform::UsbWatch> watch;
  const int rc = platform::usbHost()->watch(
      match,
      [weak] {
        if (auto self = weak.lock()) static_cast<DevUsbPort&>(*self).usbDeviceAppeared();
      },
      [weak](platform::UsbService& removed) {
        if (auto self = weak.lock()) static_cast<DevUsbPort&>(*self).usbDeviceDisappeared(removed);
      },
      watch);
  if (rc != platform::kUsbSuccess) {
    TARN_LOG(LogLevel::comm, kFunc, "connect device registNotification fail, result = %d", rc);
    return false;
  }
  std::lock_guard lock(mutex_);
  watch_ = std::move(watch);
  return true;
}

// The watch is taken out under the lock, so of two callers only one cancels it. The cancel runs
// outside, because the removal callback takes mutex_ itself and waiting for it with the lock held
// would deadlock.
void DevUsbPort::removeNotification() {
  std::unique_ptr<platform::UsbWatch> watch;
  {
    std::lock_guard lock(mutex_);
    watch = std::move(watch_);
  }
  if (watch) watch->cancel();
}

void DevUsbPort::usbDeviceAppeared() {
  static const char* const kFunc = "DevUsbPort::usbDeviceAppeared";
  // A second device of the same kind may arrive while the first is in use; an open port ignores
  // it.
  if (!(devState_ & DEV_STS_OFFLINE)) return;
  TARN_LOG(LogLevel::comm, kFunc, "Connected matching USB device");
  const auto settings = getDevCommInfo();
  if (settings && settings->reconnect()) {
    TARN_LOG(LogLevel::comm, kFunc, "call runReconnectThread");
    runReconnectThread();
  }
}

void DevUsbPort::usbDeviceDisappeared(platform::UsbService& removed) {
  static const char* const kFunc = "DevUsbPort::usbDeviceDisappeared";
  TARN_LOG(LogLevel::comm, kFunc, "Disconnected matching USB device");
  const auto entry = removed.entryId();
  if (!entry) {
    TARN_LOG(LogLevel::comm, kFunc, "EntryID Error : %s",
             platform::usbHost()->errorText(platform::kUsbErrorIo).c_str());
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // The watch matches by ids, so without a serial number the removal of a twin device is
    // reported here too. Only the entry that this port opened may close it.
    if (!deviceInfo_ || deviceInfo_->entryID != *entry) return;
  }
  TARN_LOG(LogLevel::comm, kFunc, "rtn YES");
  // Taken before the close, since a reopen may count the next connection at once and the event has
  // to name the one that ended.
  const uint64_t ended = connection();
  close(0, false);
  if (!notificationKey().empty()) TARN_LOG(LogLevel::comm, kFunc, "fire disconnected notification");
  if (devDelegate()) TARN_LOG(LogLevel::comm, kFunc, "call disconnected Event");
  postDisconnected(ended);
}

void DevUsbPort::runReconnectThread() {
  static const char* const kFunc = "DevUsbPort::runReconnectThread";
  if (reconnectRunning) {
    TARN_LOG(LogLevel::comm, kFunc, "another thread is running end");
    return;
  }
  TARN_LOG(LogLevel::comm, kFunc, "start");
  std::weak_ptr<DevCommunicator> weak = weak_from_this();
  // The open replaces the watch whose callback led here, so it is handed to a queue and does not
  // run inside that callback.
  runWithSerialDispatchQueue([weak] {
    auto self = std::static_pointer_cast<DevUsbPort>(weak.lock());
    if (!self) return;
    reconnectRunning = true;
    TARN_LOG(LogLevel::comm, kFunc, "start a thread for reconnecting with the device");
    // The port may have been opened by someone else while this task waited in the queue.
    if (self->devState_ & DEV_STS_OFFLINE) {
      TARN_LOG(LogLevel::comm, kFunc, "openPortInSync, start");
      platform::sleepSeconds(0.2);
      if (const auto settings = self->getDevCommInfo()) self->openPortInSync(*settings, 2.0);
      TARN_LOG(LogLevel::comm, kFunc, "openPortInSync, end");
    }
    TARN_LOG(LogLevel::comm, kFunc, "thread terminated, end");
    reconnectRunning = false;
  });
}

// The old thread has to be joined before readCancelled_ is cleared, or it would see the flag drop
// and go on reading beside the new one. The result is false only when no thread can be created.
bool DevUsbPort::startReadThread() {
  stopReadThread();
  readCancelled_ = false;
  openReceiveHandOff();
  // The last read thread has handed on all it read.
  restartReceivedDataParsers();
  auto h = handler();
  if (!h) return true;  // closed meanwhile: nothing to read
  auto body = [this, h] { readData(h); };
  std::lock_guard lock(mutex_);
  try {
    readThread_ = std::thread(std::move(body));
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

// Both signals are given before the join, because the thread may be in a transfer or waiting for
// room. It is moved out of the member so that the join runs without mutex_, which a listener
// called from that thread may need, and so that two stops never join the same thread.
void DevUsbPort::stopReadThread() {
  readCancelled_ = true;
  closeReceiveHandOff();  // a read waiting for room in the hand-off ends
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    thread = std::move(readThread_);
  }
  if (!thread.joinable()) return;
  // A delegate may close the port from inside a read event.
  if (thread.get_id() == std::this_thread::get_id())
    thread.detach();
  else
    thread.join();
}

void DevUsbPort::readData(std::shared_ptr<DevUsbHandler> h) {
  static const char* const kFunc = "DevUsbPort::readData";
  const size_t size = std::max<size_t>(h->maxReadPacketSize, 4096);
  std::vector<uint8_t> buffer(size);
  TARN_LOG(LogLevel::comm, kFunc, "USB Read Thread Start");
  while (!readCancelled_ && (devState_ & DEV_STS_OPEN)) {
    std::fill(buffer.begin(), buffer.end(), 0);
    size_t transferred = 0;
    // Short slices, so that a close ends the thread promptly.
    const int rc = h->usbInterface->readPipe(h->readPipe, buffer.data(), size, kTransferSliceMs, transferred);
    // A halted pipe fails every transfer until the halt is cleared, so without this the reading
    // would not resume.
    if (rc == platform::kUsbErrorPipe) h->usbInterface->clearPipeStall(h->readPipe);
    if (rc == platform::kUsbSuccess && transferred > 0 && !readCancelled_) {
      Bytes data(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(std::min(transferred, size)));
      // Waits while the hand-off is full: the pipe is not read meanwhile.
      // The notice goes before the parse gives the room back: a wait for
      // the hand-off covers it too.
      if (auto room = takeReceiveRoom(data.size())) {
        notifyDataInput(data);
        postDataInput(data, room);
        handOffReceived(data, std::move(room));
      }
    }
    // A device that went away ends nothing here; its removal closes the port.
    platform::sleepSeconds(rc == platform::kUsbErrorNoDevice ? 0.05 : 0.01);
  }
  TARN_LOG(LogLevel::comm, kFunc, "USB Read Thread End");
}

// Returns the number of bytes the device took, which is less than data.size() after a time-out, a
// close or a failed transfer, and 0 with no device open. The connection number is set in each
// case.
int64_t DevUsbPort::writeOut(const Bytes& data, double timeout, const WriteProgress& completion, bool sensitive,
                             uint64_t& connection) {
  static const char* const kFunc = "DevUsbPort::writeOut";
  std::shared_ptr<DevUsbHandler> h;
  {
    // A reopen may count the next device meanwhile.
    std::lock_guard lock(mutex_);
    h = handler_;
    connection = this->connection();
  }
  if (!h) {
    TARN_LOG(LogLevel::comm, kFunc, "no device open, end");
    return 0;
  }
  const auto settings = getDevCommInfo();
  // The larger of the configured length and the packet size counts: 100 with packets of 512 gives
  // 512, and 4096 gives 4096. The 1 keeps the chunk from being empty, which would leave the loop
  // without progress.
  const size_t chunkSize =
      static_cast<size_t>(std::max<int64_t>({settings ? settings->maxWriteLength() : 0, h->maxWritePacketSize, 1}));
  TARN_LOG(LogLevel::comm, kFunc, "length = %ld, timeout = %f, max length to write = %ld",
           static_cast<long>(data.size()), timeout, static_cast<long>(chunkSize));
  // Of sensitive data only the lengths are logged; the contents go neither here nor to the dump
  // below.
  if (!sensitive && data.size() <= 127) TARN_LOG(LogLevel::comm, kFunc, "data = <%s>", comm::hexText(data).c_str());
  // One write at a time runs here (the write's turn); a close waits for it.
  setStateBits(DEV_STS_WRITING);
  auto last = platform::steadyNow();
  size_t total = 0;
  while (total < data.size()) {
    if ((devState_ & DEV_STS_OFFLINE) || stopIo_) {
      TARN_LOG(LogLevel::comm, kFunc, "offline, break loop");
      break;
    }
    platform::sleepFor(std::chrono::nanoseconds(0));
    const double elapsed = secondsSince(last);
    if (elapsed >= timeout) {
      TARN_LOG(LogLevel::comm, kFunc, "writeout timeout elpasedTime = %lf, timeout = %lf, break loop", elapsed,
               timeout);
      break;
    }
    const size_t length = std::min(chunkSize, data.size() - total);
    const uint8_t* chunk = data.data() + total;
    if (!sensitive) KVLLogger::shared().writeData(chunk, length);
    // The chunk goes in bounded slices: a close or the time-out ends it.
    size_t sent = 0;
    int rc = platform::kUsbSuccess;
    while (sent < length) {
      size_t moved = 0;
      // Each slice offers what is left of the chunk. If 128 of 512 bytes move before the slice
      // runs out, the next one starts at offset 128 with 384 bytes.
      rc = h->usbInterface->writePipe(h->writePipe, chunk + sent, length - sent, kTransferSliceMs, moved);
      sent += std::min(moved, length - sent);
      if (rc == platform::kUsbSuccess) continue;
      if (rc == platform::kUsbErrorTimeout && !stopIo_ && !(devState_ & DEV_STS_OFFLINE) &&
          secondsSince(last) < timeout)
        continue;
      break;
    }
    if (rc != platform::kUsbSuccess) {
      // Bytes of a partly sent chunk count: the device has them.
      total += sent;
      if (rc == platform::kUsbErrorTimeout && !stopIo_ && !(devState_ & DEV_STS_OFFLINE)) {
        TARN_LOG(LogLevel::comm, kFunc, "writeout timeout elpasedTime = %lf, timeout = %lf, break loop",
                 secondsSince(last), timeout);
        break;
      }
      TARN_LOG(LogLevel::comm, kFunc, "failed to write data, bytesWritten = %ld , break the loop",
               static_cast<long>(length));
      break;
    }
    total += length;
    TARN_LOG(LogLevel::comm, kFunc, "%ld / %ld,  bytesWritten = %ld", static_cast<long>(total),
             static_cast<long>(data.size()), static_cast<long>(length));
    if (completion) completion(static_cast<int64_t>(total), static_cast<int64_t>(data.size()));
    // The time-out starts again after each full chunk, so it limits a stall and not the whole
    // write: with 1 second, three chunks may take almost 3.
    last = platform::steadyNow();
  }
  // Every way out of the loop is a break, so that this line is reached. A bit left set would make
  // each later close wait its full time.
  clearStateBits(DEV_STS_WRITING);
  TARN_LOG(LogLevel::comm, kFunc, "end, total bytes written = %ld", static_cast<long>(total));
  return static_cast<int64_t>(total);
}

void DevUsbPort::close() {
  TARN_LOG(LogLevel::comm, "DevUsbPort::close", "start");
  DevRadioPort::close();
  TARN_LOG(LogLevel::comm, "DevUsbPort::close", "end");
}

void DevUsbPort::close(double timeout) {
  TARN_LOG(LogLevel::comm, "DevUsbPort::close", "start");
  DevRadioPort::close(timeout);
  TARN_LOG(LogLevel::comm, "DevUsbPort::close", "end");
}

// The pause leaves a running write time to finish before stopIo_ cuts it off. The read thread is
// stopped before the handler is dropped.
void DevUsbPort::close(double pause, bool isCalledByOutside) {
  closeFrame(isCalledByOutside, [&] {
    static const char* const kFunc = "DevUsbPort::close:isCalledByOutside:";
    const auto start = platform::steadyNow();
    platform::sleepSeconds(pause);
    // Transfers are bounded, so a running write ends soon after this.
    stopIo_ = true;
    // The start was taken before the pause, so the pause is added to the bound; the wait after it
    // is at most about kCloseWaitSeconds, whatever its length.
    while ((devState_ & (DEV_STS_WRITING | DEV_STS_READING)) && secondsSince(start) < pause + kCloseWaitSeconds)
      platform::sleepSeconds(0.05);
    stopReadThread();
    const int64_t state = devState_;
    TARN_LOG(LogLevel::comm, kFunc, "CLOSE #1, WRITING = %ld, READING = %ld",
             static_cast<long>(state & DEV_STS_WRITING), static_cast<long>(state & DEV_STS_READING));
    const auto settings = getDevCommInfo();
    // A port that reconnects keeps its watch when it closes itself, as the next arrival is
    // reported through it. A close from outside ends the watch, and with it the reconnecting.
    if (isCalledByOutside || !(settings && settings->reconnect())) removeNotification();
    TARN_LOG(LogLevel::comm, kFunc, "CLOSE #2");
    // The interface is released when a write still in its last slice lets go.
    std::lock_guard lock(mutex_);
    handler_.reset();
  });
}

}  // namespace tarn
