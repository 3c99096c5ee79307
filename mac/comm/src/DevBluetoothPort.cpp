/*
 * Runs a communicator port over a Bluetooth classic RFCOMM channel: opening, writing, receiving,
 * closing and reconnecting. The sync and async opens share one preparation that finds the device,
 * connects, authenticates and looks up the serial port service, and both then end in a common
 * success or failure step. The mutex guards the current channel, its device and the pending async
 * completion. Platform callbacks act on received data or a closed channel only if it is still the
 * current one, and a lost channel may start a loop that opens the port again with the stored
 * settings.
 */
#include "DevBluetoothPort.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "Clock.h"
#include "internal/Log.h"
#include "DevBluetoothDiscovery.h"
#include "DevCommFactory.h"
#include "HostsInForce.h"
#include "ReconnectLoop.h"
#include "Semaphore.h"

namespace tarn {

namespace {
constexpr const char* kDefaultKey = "KVLBluetoothDevice";

double secondsSince(platform::SteadyTime start) {
  return std::chrono::duration<double>(platform::steadyNow() - start).count();
}

const char* powerWord(int state) { return state == platform::kBtPowerOff ? "OFF" : "Unintialized"; }

// The page time-out in milliseconds; the field holds 16 bits, so longer
// waits are held at its largest value instead of wrapping.
uint16_t pageTimeout(double seconds) {
  const double ms = std::floor(seconds * 1000.0);
  // Written as a negated test so that NaN, which fails each comparison, gives 0 as well.
  if (!(ms > 0)) return 0;
  // 1.5 seconds gives 1500, while 70 seconds would be 70000 and is held at 65535. The test must
  // come first, because converting a double that is out of range is undefined behaviour.
  return ms >= 65535.0 ? uint16_t{65535} : static_cast<uint16_t>(ms);
}

// The constructor of this file-level object runs during static initialisation, which registers the
// port type without an explicit call from elsewhere.
struct FactoryRegistration {
  FactoryRegistration() { DevBluetoothPort::registerWithFactory(); }
} registration;
}  // namespace

void DevBluetoothPort::registerWithFactory() {
  DevCommFactory::setCreator(DEV_TYPE_BT_CLASSIC, [] { return std::make_shared<DevBluetoothPort>(); });
}

DevBluetoothPort::DevBluetoothPort()
    : DevRadioPort("DevBluetoothPort", "macOS", "tarn-btport", 0.1),
      reconnectLoop_(std::make_unique<comm::ReconnectLoop>()) {}

DevBluetoothPort::~DevBluetoothPort() {
  stopDeviceIdObservation();
  std::shared_ptr<platform::RfcommChannel> channel;
  {
    std::lock_guard lock(mutex_);
    channel = std::move(channel_);
  }
  if (channel) {
    // Cleared before closing, so that the close cannot call back into an object being destroyed.
    channel->setDelegate({});
    channel->closeChannel();
  }
  // The loop's body holds only a weak pointer to the port. That no longer locks once destruction
  // has begun, so a pass still under way ends at its next lock.
  reconnectLoop_.reset();
}

// Hands out a shared pointer of its own, so the channel object outlives a close that empties
// channel_ meanwhile.
std::shared_ptr<platform::RfcommChannel> DevBluetoothPort::channel() const {
  std::lock_guard lock(mutex_);
  return channel_;
}

// Uses the aliasing constructor: the pointer shares the port's ownership count but points at its
// delegate base. Being weak, it does not keep the port alive. The port must already be owned by a
// shared_ptr.
std::weak_ptr<platform::RfcommChannelDelegate> DevBluetoothPort::weakDelegate() {
  auto self = shared_from_this();
  return std::shared_ptr<platform::RfcommChannelDelegate>(self, static_cast<platform::RfcommChannelDelegate*>(this));
}

bool DevBluetoothPort::openPortInSync(const DevCommInfo& info, double timeout) {
  TARN_LOG(LogLevel::comm, "DevBluetoothPort::openPortInSync", "openPortInSync, start");
  openChannelInSync(info, timeout);
  TARN_LOG(LogLevel::comm, "DevBluetoothPort::openPortInSync", "openPortInSync, end");
  // Asks for the state instead of passing on openChannelInSync's result, which is also false when
  // the port was open before the call.
  return isOpen();
}

void DevBluetoothPort::openPortInAsync(const DevCommInfo& info, double timeout) {
  static const char* const kFunc = "DevBluetoothPort::openPortInAsync";
  TARN_LOG(LogLevel::comm, kFunc, "openPortInAsync, start");
  TARN_LOG(LogLevel::comm, kFunc, "openPortInAsync, serialDispatchQueue");
  // The queued job must not keep the port alive, hence the weak pointer. The settings are copied
  // because the caller's reference may be gone when the job runs.
  std::weak_ptr<DevCommunicator> weak = weak_from_this();
  DevCommInfo copy = info.copy();
  runWithConcurrentDispatchQueue([weak, copy, timeout] {
    if (auto self = weak.lock()) static_cast<DevBluetoothPort&>(*self).openChannelInAsync(copy, timeout);
    TARN_LOG(LogLevel::comm, kFunc, "openPortInAsync, end");
  });
}

void DevBluetoothPort::reportFailure() {
  if (!devDelegate()) return;
  TARN_LOG(LogLevel::comm, "DevBluetoothPort::openChannel", "openCompletedEvent:NO");
  notifyOpenCompleted(false);
}

// Does the steps common to both opens and returns the device with its RFCOMM channel number. On
// nullopt the outcome has been dealt with here, by reportFailure or openWhileOpen, so callers just
// return. The time-out applies to the connection and to the service search separately, so the
// whole can take longer than one time-out.
std::optional<DevBluetoothPort::Target> DevBluetoothPort::prepareOpen(const DevCommInfo& info, double timeout,
                                                                      bool async) {
  static const char* const kFunc = "DevBluetoothPort::openChannel";
  TARN_LOG(LogLevel::comm, kFunc, "devCommInfo = %s, devState = %ld, isMainThread = %s",
           DevCommFactory::getCommPortKey(info).c_str(), static_cast<long>(devState_.load()), "N");
  auto host = platform::bluetoothHost();
  const int power = host->powerState();
  if (power != platform::kBtPowerOn) {
    TARN_LOG(LogLevel::comm, kFunc, "Bluetooth power state %s", powerWord(power));
    const std::string reason = host->unavailableReason();
    if (!reason.empty()) TARN_LOG(LogLevel::comm, kFunc, "%s", reason.c_str());
    reportFailure();
    return std::nullopt;
  }
  if (isOpen()) {
    openWhileOpen(kFunc);
    return std::nullopt;
  }
  (void)async;  // no main thread here: every open is the off-main form
  // Stored before the attempt, since channelOpened, writeOut and the reconnect loop read the
  // settings back from here.
  setDevCommInfo(info);
  const std::string& address = info.btMacAddress();
  TARN_LOG(LogLevel::comm, kFunc, "MacAddress = %s, maxWriteLength = %d", address.c_str(), info.maxWriteLength());

  TARN_LOG(LogLevel::comm, kFunc, "Requesting PairedDevices");
  const auto paired = host->pairedDevices();
  TARN_LOG(LogLevel::comm, kFunc, "Paired Devices count = %lu", static_cast<unsigned long>(paired.size()));
  std::shared_ptr<platform::BluetoothDevice> target;
  for (const auto& device : paired) {
    TARN_LOG(LogLevel::comm, kFunc, "Looping through deviceLists, IOBluetoothDevice info = %s",
             device->addressString().c_str());
    TARN_LOG(LogLevel::comm, kFunc, "Looping through deviceLists, Requested BT info = %s", address.c_str());
    // This is a prefix match that ignores case and separators, so a partial address picks the
    // first paired device that begins with it.
    if (DevBluetoothCommon::checkDeviceAddress(device.get(), address)) {
      target = device;
      TARN_LOG(LogLevel::comm, kFunc, "Found Matching device, update target device to %s",
               device->addressString().c_str());
      break;
    }
  }
  if (!target) {
    // The address matches no paired device, so the platform is asked for a device object directly.
    // This is the path on which the authentication step further down can apply.
    target = host->deviceWithAddressString(address);
    TARN_LOG(LogLevel::comm, kFunc,
             "NO Matching device FOUND, update target device with init deviceWithAddressString %s", address.c_str());
    if (!target) TARN_LOG(LogLevel::comm, kFunc, "Target device is nil");
  }
  auto closeConnection = [&target] {
    if (target) target->closeConnection();
  };

  const uint16_t page = pageTimeout(timeout);
  TARN_LOG(LogLevel::comm, kFunc, "Attempting to Connect to mac Address :  %s",
           target ? target->addressString().c_str() : "(null)");
  TARN_LOG(LogLevel::comm, kFunc, "Attempting to Connect to timeout :  %d", page);

  // A null target is not refused here. It finds no service record below and is reported as a
  // failure when that search runs out of time.
  if (target) {
    const int rc = target->openConnection(page);
    if (rc != platform::kBtSuccess) {
      TARN_LOG(LogLevel::comm, kFunc, "openConnection failed error code = %s", host->errorText(rc).c_str());
      closeConnection();
      reportFailure();
      return std::nullopt;
    }
  }
  // The reconnect loop opens the port only while this bit is set, so its attempts normally take
  // this wait too.
  if (devState_ & DEV_STS_OFFLINE) {
    TARN_LOG(LogLevel::comm, kFunc,
             "When the printer is on booting, we must not connect with the printer because of connection issue");
    platform::sleepSeconds(kBootDelay);
    TARN_LOG(LogLevel::comm, kFunc, "5 seconds later");
  }
  // Paired devices skip authentication. If it fails, the connection opened above has to be given
  // up as well.
  if (target && !target->isPaired()) {
    const int rc = target->requestAuthentication();
    if (rc != platform::kBtSuccess) {
      closeConnection();
      TARN_LOG(LogLevel::comm, kFunc, "Fail Authentication, %s", host->errorText(rc).c_str());
      reportFailure();
      return std::nullopt;
    }
  }

  // A record the device object already has saves the query. Otherwise the query is started and its
  // result polled for, as the record can turn up after performSDPQuery has returned.
  auto record = target ? target->getServiceRecordForUUID(kSerialPortUUID) : nullptr;
  if (!record) {
    if (target) target->performSDPQuery();
    const auto start = platform::steadyNow();
    for (;;) {
      platform::sleepSeconds(static_cast<double>(0.01f));
      record = target ? target->getServiceRecordForUUID(kSerialPortUUID) : nullptr;
      if (record) break;
      // Tested after the lookup, so even a time-out of 0 gets one look after the first short
      // sleep.
      if (secondsSince(start) >= timeout) {
        TARN_LOG(LogLevel::comm, kFunc, "Not found SerialPort service from MacAddress = %s", address.c_str());
        closeConnection();
        reportFailure();
        return std::nullopt;
      }
    }
  }
  TARN_LOG(LogLevel::comm, kFunc, "Find SerialPort Service Complete.");

  uint8_t channelId = 0;
  const int rc = record->getRFCOMMChannelID(channelId);
  if (rc != platform::kBtSuccess) {
    TARN_LOG(LogLevel::comm, kFunc, "Error: openConnection failed with %s", host->errorText(rc).c_str());
    closeConnection();
    reportFailure();
    return std::nullopt;
  }
  TARN_LOG(LogLevel::comm, kFunc, "Get RFComm Channel Complete.");
  return Target{target, channelId};
}

bool DevBluetoothPort::openChannelInSync(const DevCommInfo& info, double timeout) {
  static const char* const kFunc = "DevBluetoothPort::openChannelInSync";
  auto target = prepareOpen(info, timeout, false);
  if (!target) return false;
  std::shared_ptr<platform::RfcommChannel> opened;
  const int rc = target->device->openRFCOMMChannelSync(opened, target->channelId, weakDelegate());
  TARN_LOG(LogLevel::comm, kFunc, "[DEBUG] openRFCOMMChannelSync %s", platform::bluetoothHost()->errorText(rc).c_str());
  // Success is judged by the channel itself being open; the return code is only logged.
  if (opened && opened->isOpen()) {
    channelOpened(opened, target->device);
    return true;
  }
  channelFailed(target->device);
  return false;
}

// Common end of a failed open: clears the open bit, drops the connection that prepareOpen made and
// tells the delegate.
void DevBluetoothPort::channelFailed(const std::shared_ptr<platform::BluetoothDevice>& device) {
  TARN_LOG(LogLevel::comm, "DevBluetoothPort::openChannel", "open RFCOMM failed");
  clearStateBits(DEV_STS_OPEN);
  if (device) device->closeConnection();
  reportFailure();
}

// Common end of a successful open, where the order matters. The channel is in place before
// enterOpen is given the open bits, so code that goes by the open state finds a channel to use.
// The delegate is told last, when the port is already in the factory's dictionary.
void DevBluetoothPort::channelOpened(const std::shared_ptr<platform::RfcommChannel>& channel,
                                     const std::shared_ptr<platform::BluetoothDevice>& device) {
  static const char* const kFunc = "DevBluetoothPort::openChannel";
  const DevCommInfo settings = getDevCommInfo().value_or(DevCommInfo());
  // Before the channel's data is taken: behind the last channel's.
  restartReceivedDataParsers(&receiveQueue_);
  {
    // Counted with the channel it names: a write takes both in one step.
    std::lock_guard lock(mutex_);
    newConnection();
    channel_ = channel;
    device_ = device;
  }
  enterOpen(settings, DEV_STS_OPEN | DEV_STS_CONNECTED);
  const std::string key = useNotificationKey(settings, kDefaultKey);
  TARN_LOG(LogLevel::comm, kFunc, "setNotificationKey, key = %s", key.c_str());
  TARN_LOG(LogLevel::comm, kFunc, "connected with the device");
  DevCommFactory::addCommPortInDictionary(shared_from_this());
  postOpenCompleted();
  if (devDelegate()) TARN_LOG(LogLevel::comm, kFunc, "openCompletedEvent:YES");
  notifyOpenCompleted(true);
}

// Waits on its own thread for the platform's report, which arrives through
// rfcommChannelOpenComplete. Either the report or the time-out settles the open, never both:
// whichever first empties openAsyncCompletion_ under the mutex wins.
void DevBluetoothPort::openChannelInAsync(const DevCommInfo& info, double timeout) {
  static const char* const kFunc = "DevBluetoothPort::openChannelInAsync";
  auto target = prepareOpen(info, timeout, true);
  if (!target) return;
  // Shared between this wait and the member, so it stays valid here even if a later open replaces
  // the member.
  auto semaphore = std::make_shared<platform::Semaphore>(0);
  std::weak_ptr<DevCommunicator> weak = weak_from_this();
  auto device = target->device;
  {
    std::lock_guard lock(mutex_);
    // Both members are set before the platform call, because the report may arrive on another
    // thread before that call returns.
    openAsyncCompletionSemaphore_ = semaphore;
    // The port stores this function itself, so capturing a strong pointer would form a cycle and
    // the port would never be freed.
    openAsyncCompletion_ = [weak, device](int status, const std::shared_ptr<platform::RfcommChannel>& channel) {
      auto self = std::static_pointer_cast<DevBluetoothPort>(weak.lock());
      if (!self) return;
      auto host = platform::bluetoothHost();
      TARN_LOG(LogLevel::comm, kFunc, "Open RFCOMM Channel Complete. with error, %s", host->errorText(status).c_str());
      if (status != platform::kBtSuccess) {
        TARN_LOG(LogLevel::comm, kFunc, "open RFCOMM failed, %s", host->errorText(status).c_str());
        self->channelFailed(device);
        return;
      }
      TARN_LOG(LogLevel::comm, kFunc, "Open RFCOMM Channel Complete. with channel %p",
               static_cast<void*>(channel.get()));
      // A success status alone is not enough; the channel must exist and be open.
      if (!channel || !channel->isOpen()) {
        self->channelFailed(device);
        return;
      }
      self->channelOpened(channel, device);
    };
  }
  std::shared_ptr<platform::RfcommChannel> pending;
  // The return code is only logged. A start that fails without any report is settled by the
  // time-out below.
  const int rc = device->openRFCOMMChannelAsync(pending, target->channelId, weakDelegate());
  TARN_LOG(LogLevel::comm, kFunc, "[DEBUG] openRFCOMMChannelAsync %s",
           platform::bluetoothHost()->errorText(rc).c_str());
  if (!semaphore->waitFor(timeout)) {
    bool running;
    {
      std::lock_guard lock(mutex_);
      running = !openAsyncCompletion_;  // taken by a report that came just now
      openAsyncCompletion_ = nullptr;   // a later one must not open the port
    }
    // The report won the race and may be opening the port at this moment. Waiting for its signal
    // avoids announcing a failure on top of a success.
    if (running) {
      semaphore->wait();  // its outcome stands
      return;
    }
    TARN_LOG(LogLevel::comm, kFunc, "openRFCOMMChannel timeout occurred after %f seconds", timeout);
    channelFailed(device);
  }
}

// Takes the waiting open's completion under the lock but runs it after the lock is released,
// because channelOpened locks the same mutex.
void DevBluetoothPort::rfcommChannelOpenComplete(const std::shared_ptr<platform::RfcommChannel>& channel, int status) {
  std::function<void(int, const std::shared_ptr<platform::RfcommChannel>&)> completion;
  std::shared_ptr<platform::Semaphore> semaphore;
  {
    std::lock_guard lock(mutex_);
    // Run once: a later report of the platform finds nothing to run.
    completion = std::move(openAsyncCompletion_);
    openAsyncCompletion_ = nullptr;
    semaphore = openAsyncCompletionSemaphore_;
  }
  if (!completion) {
    // A channel that opened after its open gave up is not kept.
    if (channel && channel.get() != this->channel().get()) {
      channel->setDelegate({});
      channel->closeChannel();
    }
    return;
  }
  completion(status, channel);
  // Signalled only after the completion has run, so the waiting thread returns once the state is
  // settled and the delegate has been told.
  if (semaphore) semaphore->signal();
}

// Sends the data in chunks and returns the number of bytes written, which is less than the size if
// the loop breaks off. The time-out limits each chunk, not the whole write. The connection
// argument receives the count of the connection the bytes went to.
int64_t DevBluetoothPort::writeOut(const Bytes& data, double timeout, const WriteProgress& completion, bool sensitive,
                                   uint64_t& connection) {
  static const char* const kFunc = "DevBluetoothPort::writeOut";
  std::shared_ptr<platform::RfcommChannel> ch;
  {
    // A reconnection may count the next channel meanwhile.
    std::lock_guard lock(mutex_);
    ch = channel_;
    connection = this->connection();
  }
  if (!ch) {
    TARN_LOG(LogLevel::comm, kFunc, "no device open, end");
    return 0;
  }
  const auto settings = getDevCommInfo();
  const int64_t maxWrite = settings ? settings->maxWriteLength() : 0;
  const int64_t mtu = ch->getMTU();
  // A negative setting cannot size a chunk: the channel's MTU does.
  const int64_t chunkSize = (maxWrite >= 0 && maxWrite <= mtu) ? maxWrite : mtu;
  TARN_LOG(LogLevel::comm, kFunc, "length = %ld, timeout = %f, max length to write = %d",
           static_cast<long>(data.size()), timeout, static_cast<int>(chunkSize));
  // Sensitive data is kept out of this log and out of the writeData log below; longer data is not
  // dumped here either.
  if (!sensitive && data.size() <= 127) TARN_LOG(LogLevel::comm, kFunc, "data = <%s>", comm::hexText(data).c_str());
  // One write at a time runs here (the write's turn); a close waits for it.
  setStateBits(DEV_STS_WRITING);
  auto start = platform::steadyNow();
  size_t written = 0;
  while (written < data.size()) {
    // Checked on each pass, so a port that goes offline during a long write stops before its next
    // chunk.
    if (devState_ & DEV_STS_OFFLINE) {
      TARN_LOG(LogLevel::comm, kFunc, "offline, break loop");
      break;
    }
    if (secondsSince(start) >= timeout) {
      TARN_LOG(LogLevel::comm, kFunc, "writeout timeout, break loop");
      break;
    }
    if (ch->isTransmissionPaused()) {
      // Paced and bounded by the chunk's time-out.
      platform::sleepSeconds(0.01);
      continue;
    }
    // The last chunk is whatever remains: 2000 bytes in chunks of 990 go out as 990, 990 and 20.
    const size_t length = std::min(static_cast<size_t>(std::max<int64_t>(chunkSize, 0)), data.size() - written);
    // Nothing can be sent with a chunk size of zero. The sleep keeps the loop from spinning until
    // the time-out ends it.
    if (length == 0) {
      platform::sleepSeconds(0.01);
      continue;
    }
    const uint8_t* piece = data.data() + written;
    if (!sensitive) KVLLogger::shared().writeData(piece, length);
    const int rc = ch->writeSync(piece, static_cast<uint16_t>(length));
    // The failed chunk is not added to the total, so the result counts only the chunks before it.
    if (rc != platform::kBtSuccess) {
      TARN_LOG(LogLevel::comm, kFunc, "failed to write data, bytesWritten = %ld, result = %d, msg = %s, break the loop",
               static_cast<long>(length), rc, platform::bluetoothHost()->errorText(rc).c_str());
      break;
    }
    written += length;
    TARN_LOG(LogLevel::comm, kFunc, "%ld / %ld,  bytesWritten = %ld", static_cast<long>(written),
             static_cast<long>(data.size()), static_cast<long>(length));
    if (completion) completion(static_cast<int64_t>(written), static_cast<int64_t>(data.size()));
    // Restarts the clock, so a large write may run far longer than the time-out as long as each
    // chunk gets through.
    start = platform::steadyNow();
  }
  // Each break above leads here. Returning from inside the loop would leave the bit set and hold
  // up close(), which waits for it.
  clearStateBits(DEV_STS_WRITING);
  TARN_LOG(LogLevel::comm, kFunc, "end, total bytes written = %ld", static_cast<long>(written));
  TARN_LOG(LogLevel::comm, kFunc, "end");
  return static_cast<int64_t>(written);
}

// Drops data from a channel that is no longer the current one. The bytes are copied because they
// are handled later on the receive queue, after this callback has returned.
void DevBluetoothPort::rfcommChannelData(platform::RfcommChannel& channel, const uint8_t* data, size_t length) {
  static const char* const kFunc = "DevBluetoothPort::rfcommChannelData";
  if (&channel != this->channel().get()) return;
  Bytes bytes(data, data + length);
  TARN_LOG(LogLevel::comm, kFunc, "isMain: %s", "N");
  TARN_LOG(LogLevel::comm, kFunc, "readIn: %lu bytes", static_cast<unsigned long>(bytes.size()));
  if (!isOpen()) {
    TARN_LOG(LogLevel::comm, kFunc, "no device open");
    return;
  }
  if (bytes.empty()) {
    TARN_LOG(LogLevel::comm, kFunc, "data length is 0");
    return;
  }
  std::weak_ptr<DevCommunicator> weak = weak_from_this();
  receiveQueue_.async([weak, bytes = std::move(bytes)] {
    auto self = std::static_pointer_cast<DevBluetoothPort>(weak.lock());
    if (!self) return;
    // Counted before anyone sees the bytes. The resulting room is still needed by postDataInput,
    // so it is moved only at its last use.
    auto room = self->countReceived(bytes.size());
    self->notifyDataInput(bytes);
    self->postDataInput(bytes, room);
    self->handOffReceived(bytes, std::move(room));
  });
}

void DevBluetoothPort::rfcommChannelWriteComplete(platform::RfcommChannel& channel, int status) {
  if (&channel == this->channel().get())
    TARN_LOG(LogLevel::comm, "DevBluetoothPort::rfcommChannelWriteComplete", "rfcommChannelWriteComplete. status = %d",
             status);
}

// Handles a channel that ended without this class closing it. The class's own close() empties
// channel_ and clears the delegate first, so it is not mistaken for a lost connection and starts
// no reconnecting.
void DevBluetoothPort::rfcommChannelClosed(platform::RfcommChannel& channel) {
  static const char* const kFunc = "DevBluetoothPort::rfcommChannelClosed";
  if (&channel == this->channel().get()) {
    // The state and the connection count are read before close() changes the port, so the notice
    // names the connection that ended and not a later one.
    const bool wasOpen = isOpen();
    const uint64_t ended = connection();
    close(0.1, false);
    if (wasOpen) {
      postDisconnected(ended);
      const auto settings = getDevCommInfo();
      if (settings && settings->reconnect()) {
        TARN_LOG(LogLevel::comm, kFunc, "call runReconnectThread");
        runReconnectThread();
      }
    }
  }
  TARN_LOG(LogLevel::comm, kFunc, "rfcommChannelClosed.");
}

// Starts the loop that reopens the port for as long as it is offline. A start that is turned down
// means a loop is already running, and that one is left to do the work.
void DevBluetoothPort::runReconnectThread() {
  static const char* const kFunc = "DevBluetoothPort::runReconnectThread";
  std::weak_ptr<DevCommunicator> weak = weak_from_this();
  const bool started = reconnectLoop_->start("tarn-bt-reconn", [weak](const comm::ReconnectLoop::Pause& pause) {
    if (!weak.lock()) return;
    TARN_LOG(LogLevel::comm, kFunc, "start a thread for reconnecting with the device");
    for (;;) {
      {
        // The strong pointer lives only in this inner scope. It is released before the pause, so a
        // waiting loop does not keep the port alive.
        auto self = weak.lock();
        if (!self) {
          TARN_LOG(LogLevel::comm, kFunc, "Self is nil");
          return;
        }
        if (!(self->getDeviceState() & DEV_STS_OFFLINE)) break;
      }
      // A false result ends the loop at once, without another attempt.
      if (!pause(kReconnectPause)) return;
      auto self = std::static_pointer_cast<DevBluetoothPort>(weak.lock());
      if (!self) {
        TARN_LOG(LogLevel::comm, kFunc, "Self is nil");
        return;
      }
      // Looked at again because another open may have succeeded during the pause.
      if (!(self->getDeviceState() & DEV_STS_OFFLINE)) break;
      TARN_LOG(LogLevel::comm, kFunc, "openPortInSync, start");
      // The result is not used: the offline bit decides on the next pass whether to try again. A
      // failed attempt goes through the usual failure path, so the delegate can hear of several.
      if (const auto settings = self->getDevCommInfo()) self->openPortInSync(*settings, kReconnectTimeout);
      TARN_LOG(LogLevel::comm, kFunc, "openPortInSync, end");
    }
    TARN_LOG(LogLevel::comm, kFunc, "thread terminated, end");
  });
  if (!started) {
    TARN_LOG(LogLevel::comm, kFunc, "another thread is running end");
    return;
  }
  TARN_LOG(LogLevel::comm, kFunc, "start");
}

// The first argument has no effect; the wait for running transfers has a fixed limit of its own.
void DevBluetoothPort::close(double, bool isCalledByOutside) {
  closeFrame(isCalledByOutside, [this] {
    static const char* const kFunc = "DevBluetoothPort::close:isCalledByOutside:";
    const auto start = platform::steadyNow();
    // Lets a running write or read finish before its channel goes away, and closes anyway once the
    // limit has passed.
    while ((devState_ & (DEV_STS_WRITING | DEV_STS_READING)) && secondsSince(start) < 3000.0)
      platform::sleepSeconds(0.1);
    const int64_t state = devState_;
    TARN_LOG(LogLevel::comm, kFunc, "CLOSE #1, WRITING = %ld, READING = %ld",
             static_cast<long>(state & DEV_STS_WRITING), static_cast<long>(state & DEV_STS_READING));
    std::shared_ptr<platform::RfcommChannel> ch;
    {
      std::lock_guard lock(mutex_);
      // Taken out under the lock and closed outside it. A write that starts from now on finds no
      // channel and returns 0.
      ch = std::move(channel_);
      device_.reset();
    }
    if (ch) {
      // Cleared first, so that this close does not come back as rfcommChannelClosed.
      ch->setDelegate({});
      ch->closeChannel();
      TARN_LOG(LogLevel::comm, kFunc, "CLOSE #2");
    }
  });
}

}  // namespace tarn
