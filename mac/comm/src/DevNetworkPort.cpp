/*
 * Runs a TCP connection to a network device. open creates the stream and polls for DEV_STS_OPEN,
 * which handleEvent sets; handleEvent also passes received bytes to readIn and closes, and perhaps
 * reconnects, when the link ends. The devState_ bits tell the threads what is in progress, mutex_
 * guards the stream, settings and pinger, and lifecycleMutex_ keeps closes and reconnections
 * apart. When pings go unanswered and an HTTP check fails too, the port goes offline, and a later
 * ping reply can bring it back. callerCloses_ counts the caller's closes so that a reconnection
 * does not undo one.
 */
#include "DevNetworkPort.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <utility>

#include "Clock.h"
#include "internal/Log.h"
#include "DevCommFactory.h"
#include "DevNetworkDiscovery.h"
#include "HttpGet.h"
#include "Ping.h"
#include "TcpStream.h"
#include "internal/NetworkAddress.h"

namespace tarn {

namespace {

constexpr size_t kReadLength = 1024;

// A static inside a function is built on first use, so the lookup and its mutex are ready even for
// a call made during static initialisation.
std::mutex& lookupMutex() {
  static std::mutex m;
  return m;
}
DevNetworkPort::InactivityLookup& lookupInForce() {
  static DevNetworkPort::InactivityLookup lookup;
  return lookup;
}

bool ended(platform::StreamStatus s) {
  return s == platform::StreamStatus::AtEnd || s == platform::StreamStatus::Closed ||
         s == platform::StreamStatus::Error;
}

}  // namespace

DevNetworkPort::DevNetworkPort() {
  devState_ = DEV_STS_CLOSE;
  platform::dispatchConcurrent([] {
    utsname u{};
    ::uname(&u);
    TARN_LOG(LogLevel::trace, "DevNetworkPort::init", "host model = %s, system = %s %s", getHostModelName().c_str(),
             u.sysname, u.release);
  });
}

// Queued tasks and callbacks hold weak pointers, so they can no longer lock this port once
// destruction begins. The stream is taken out under mutex_ and closed after it is released.
DevNetworkPort::~DevNetworkPort() {
  devState_ = 0;
  stopDeviceIdObservation();
  stopPing();
  std::shared_ptr<platform::TcpStream> stream;
  {
    std::lock_guard lock(mutex_);
    stream = std::move(stream_);
  }
  if (stream) stream->close();
}

namespace {
// Network ports serve the factory from the start, as the USB port does.
struct FactoryRegistration {
  FactoryRegistration() { DevNetworkPort::registerWithFactory(); }
} registration;
}  // namespace

void DevNetworkPort::registerWithFactory() {
  for (const int64_t type : {DEV_TYPE_NETWORK, DEV_TYPE_WIRELESS_NETWORK, DEV_TYPE_WIRED_NETWORK})
    DevCommFactory::setCreator(type, [] { return std::make_shared<DevNetworkPort>(); });
}

// Needs the port to be owned by a shared_ptr already, so it must not be called from the
// constructor; shared_from_this would throw there.
std::weak_ptr<DevNetworkPort> DevNetworkPort::weakSelf() {
  return std::static_pointer_cast<DevNetworkPort>(shared_from_this());
}

bool DevNetworkPort::isOpen() { return (devState_ & DEV_STS_OPEN) != 0; }
int64_t DevNetworkPort::getDeviceState() { return devState_; }

std::shared_ptr<platform::TcpStream> DevNetworkPort::currentStream() {
  std::lock_guard lock(mutex_);
  return stream_;
}

void DevNetworkPort::refillPingCount() {
  std::lock_guard lock(mutex_);
  pingTimeoutCount_ = info_ ? info_->pingTimeoutCount() : 0;
}

bool DevNetworkPort::openPortInSync(const DevCommInfo& info, double timeout) {
  open(info.copy(), timeout);
  // open returns false for a port that is already open, so the state is asked instead of using its
  // result.
  return isOpen();
}

void DevNetworkPort::openPortInAsync(const DevCommInfo& info, double timeout) {
  auto weak = weakSelf();
  serialDispatchQueue_.async([weak, info = info.copy(), timeout] {
    // The queue fixes when the open starts, but the open itself runs on another thread, so a slow
    // connection does not hold up the writes queued behind it.
    platform::dispatchConcurrent([weak, info, timeout] {
      if (auto self = weak.lock()) self->open(info, timeout);
    });
  });
}

void DevNetworkPort::setDevCommInfo(const DevCommInfo& info) {
  {
    std::lock_guard lock(mutex_);
    // Stored before startPing, because pingSetup reads the host and the times from info_.
    info_ = info.copy();
  }
  if (info.pingEnable())
    startPing();
  else
    stopPing();
}

std::optional<DevCommInfo> DevNetworkPort::getDevCommInfo() {
  std::lock_guard lock(mutex_);
  if (!info_) return std::nullopt;
  return info_->copy();
}

// Connects and waits until the device answers or the time-out ends. reconnectOf is empty for a
// caller's open; for a reconnection it is the value callerCloses_ had when the link was lost. The
// result is true just for a new connection: a port that is already open gives false.
bool DevNetworkPort::open(DevCommInfo info, double timeout, std::optional<uint64_t> reconnectOf) {
  static const char* const kFunc = "DevNetworkPort::open";
  TARN_LOG(LogLevel::trace, kFunc, "devCommInfo = %s, devState = %ld", DevCommFactory::getCommPortKey(info).c_str(),
           static_cast<long>(devState_.load()));
  if (devState_ & DEV_STS_OPEN) {
    TARN_LOG(LogLevel::trace, kFunc, "already open");
    // The link is still up but was marked offline; clearing the mark is enough, and listeners are
    // told the open succeeded.
    if (devState_ & DEV_STS_OFFLINE) {
      clearStateBits(DEV_STS_OFFLINE);
      TARN_LOG(LogLevel::trace, kFunc, "openCompletedEvent:TRUE");
      notifyOpenCompleted(true);
    }
    return false;
  }
  // "host:port" in the address field names the port too. An address that
  // does not read (a port with anything after it, a NUL) reaches nothing.
  const auto address = parseNetworkAddress(info.ipAddress());
  const bool usable = address.has_value();
  if (address) {
    info.setIpAddress(address->host);
    // A port named in the address wins over the port number in info: with "host:9100" the port
    // becomes 9100.
    if (address->port) info.setPortNumber(*address->port);
  }
  {
    std::lock_guard lock(mutex_);
    info_ = info.copy();
    pingTimeoutCount_ = info.pingTimeoutCount();
  }
  TARN_LOG(LogLevel::trace, kFunc, "ipAddress = %s, portNumber = %d, maxWriteLength = %d", info.ipAddress().c_str(),
           info.portNumber(), info.maxWriteLength());
  bool opened = false;
  // The time-out counts from here: the host name is resolved within it.
  const auto deadline = platform::deadlineAfter(timeout);
  if (!usable) {
    TARN_LOG(LogLevel::comm, kFunc, "address not usable");
  } else if (!createInputOutputStream(info, deadline)) {
    TARN_LOG(LogLevel::comm, kFunc, "createInputOutputStream failed");
  } else {
    // DEV_STS_OPEN is set by handleEvent when the stream reports that it is open, so this thread
    // looks for it every 10 ms until the deadline.
    while (!(devState_ & DEV_STS_OPEN)) {
      if (platform::steadyNow() >= deadline) break;
      platform::sleepSeconds(0.01);
    }
    opened = (devState_ & DEV_STS_OPEN) != 0;
    if (!opened) TARN_LOG(LogLevel::comm, kFunc, "DEV_STS_OPEN, timeout");
  }
  if (!opened) {
    // With false the port counts as offline, not as closed by its caller. If reconnect is set, a
    // pinger that is already running goes on and its next reply can start another attempt.
    closeInternal(0.2, false);
    notifyOpenCompleted(false);
    return false;
  }
  // Sets the whole state, so an OFFLINE bit left by the last lost connection goes away as well.
  devState_ = DEV_STS_OPEN | DEV_STS_CONNECTED;
  if (reconnectOf && *reconnectOf != callerCloses_) {
    // The caller closed the port while it was reconnecting: the close stands.
    TARN_LOG(LogLevel::trace, kFunc, "closed by the caller while reconnecting");
    closeInternal(0.0, true);
    return false;
  }
  startDeviceIdObservation();
  auto weak = weakSelf();
  // Listeners are told from another thread, so a slow listener does not delay the return from
  // open.
  platform::dispatchConcurrent([weak] {
    if (auto self = weak.lock()) {
      self->postOpenCompleted();
      self->notifyOpenCompleted(true);
    }
  });
  if (info.keepConnectionEnable()) {
    TARN_LOG(LogLevel::trace, kFunc, "keepConnectionEnable");
    runKeepConnectionThread();
  }
  if (info.pingEnable()) {
    TARN_LOG(LogLevel::trace, kFunc, "pingEnable");
    startPing();
  }
  TARN_LOG(LogLevel::trace, kFunc, "connected with the device");
  return true;
}

// Puts a new stream in place of the old one and starts connecting. True means the attempt has
// started; whether it succeeds shows later in DEV_STS_OPEN.
bool DevNetworkPort::createInputOutputStream(const DevCommInfo& info, platform::SteadyTime deadline) {
  static const char* const kFunc = "DevNetworkPort::createInputOutputStream";
  TARN_LOG(LogLevel::trace, kFunc, "ipAddress = %s, portNumber = %d, maxWriteLength = %d", info.ipAddress().c_str(),
           info.portNumber(), info.maxWriteLength());
  // A port that reconnects or was offline leaves the dictionary entry alone.
  if (!info.reconnect() && !(devState_ & DEV_STS_OFFLINE)) DevCommFactory::removeCommPortInDictionary(info, this);
  // closeInternal closes the hand-off, so it has to be opened again before the new stream can
  // deliver data.
  openReceiveHandOff();
  // Behind the last connection's chunks that are still on their way.
  restartReceivedDataParsers(&readQueue_);
  auto stream = std::make_shared<platform::TcpStream>(info.ipAddress(), info.portNumber());
  std::string key = DevCommFactory::getCommPortKey(info);
  if (key.empty()) key = "KVLNetworkDevice";
  TARN_LOG(LogLevel::trace, kFunc, "setNotificationKey, key = %s", key.c_str());
  setNotificationKey(key);
  DevCommFactory::addCommPortInDictionary(shared_from_this());
  std::shared_ptr<platform::TcpStream> old;
  {
    // Counted with the stream it names: a write takes both in one step.
    std::lock_guard lock(mutex_);
    newConnection();
    old = std::exchange(stream_, stream);
  }
  // The new stream is already in place, so events the old one still raises fail the
  // currentStream() test in handleEvent.
  if (old) old->close();
  auto weak = weakSelf();
  // The callback lives in the stream, so a shared pointer to the stream here would keep it alive
  // for good.
  std::weak_ptr<platform::TcpStream> weakStream = stream;
  const bool started = stream->open(
      [weak, weakStream](platform::StreamEvent event) {
        auto self = weak.lock();
        auto s = weakStream.lock();
        if (self && s) self->handleEvent(s, event);
      },
      deadline);
  if (!started) {
    TARN_LOG(LogLevel::comm, kFunc, "writeStream is nil");
    return false;
  }
  platform::sleepSeconds(0.05);
  TARN_LOG(LogLevel::trace, kFunc, "end");
  return true;
}

// Handles the events of the current stream. For a lost link it closes the port, reports the
// disconnection and, if the settings ask for it, tries to connect again.
void DevNetworkPort::handleEvent(const std::shared_ptr<platform::TcpStream>& stream, platform::StreamEvent event) {
  static const char* const kFunc = "DevNetworkPort::stream:handleEvent";
  using platform::StreamEvent;
  if (stream != currentStream()) return;  // an old connection's last word
  switch (event) {
    case StreamEvent::OpenCompleted:
      TARN_LOG(LogLevel::trace, kFunc, "NSStreamEventOpenCompleted");
      setStateBits(DEV_STS_OPEN);
      break;
    case StreamEvent::HasBytesAvailable: {
      setStateBits(DEV_STS_READING);
      Bytes buffer(kReadLength);
      // Reads until nothing is waiting, at most 1024 bytes at a time: 2500 waiting bytes can
      // arrive as 1024, 1024 and 452.
      while (stream->hasBytesAvailable()) {
        const ssize_t n = stream->read(buffer.data(), buffer.size());
        if (n >= 1) {
          // False means the port is closing. Leaving the loop clears DEV_STS_READING below, which
          // closeStreams is waiting for.
          if (!readIn(Bytes(buffer.begin(), buffer.begin() + n))) break;
        } else {
          TARN_LOG(LogLevel::trace, kFunc, "len = %d", static_cast<int>(n));
          break;
        }
      }
      clearStateBits(DEV_STS_READING);
      break;
    }
    case StreamEvent::ErrorOccurred:
    case StreamEvent::EndEncountered: {
      const bool isError = event == StreamEvent::ErrorOccurred;
      // Tested first so that the settings are not copied and the key not built when the level is
      // off.
      if (KVLLogger::shared().passesLevel(logFlags(LogLevel::comm))) {
        const auto info = getDevCommInfo();
        TARN_LOG(LogLevel::comm, kFunc, "%s = %s, [stream streamStatus] = %ld",
                 isError ? "NSStreamEventErrorOccurred" : "NSStreamEventEndEncountered",
                 info ? DevCommFactory::getCommPortKey(*info).c_str() : "(null)", static_cast<long>(stream->status()));
      }
      if (!ended(stream->status())) {
        TARN_LOG(LogLevel::trace, kFunc, "[stream streamStatus] < NSStreamStatusAtEnd");
        break;
      }
      bool wasOpen = false;
      uint64_t closesSeen = 0;
      // From here to the end of this block the name hides the function ended(), which is why the
      // stream status is tested above.
      uint64_t ended = 0;
      {
        // Held from the check of the stream through the close, so a close on another thread cannot
        // slip in between and have its state overwritten.
        std::lock_guard lifecycle(lifecycleMutex_);
        if (stream != currentStream()) break;  // its caller closed it meanwhile
        closesSeen = callerCloses_;
        ended = connection();
        wasOpen = (devState_ & DEV_STS_OPEN) != 0;
        // Cleared before the close, since closeStreams would otherwise wait up to 3 s for a
        // transfer on a link that is gone.
        clearStateBits(DEV_STS_WRITING | DEV_STS_READING);
        closeInternal(isError ? 0.1 : 0.0, false);
      }
      // An attempt that failed before it opened ends here: there was no connection to report as
      // lost, and open reports the failure itself.
      if (!wasOpen) break;
      postDisconnected(ended);
      const auto info = getDevCommInfo();
      if (!info || !info->reconnect()) break;
      // After an error there is one attempt, on another thread. After a normal end by the device
      // the attempt runs right here, with a second one 0.5 s later unless the caller has closed
      // the port meanwhile.
      if (isError) {
        platform::sleepSeconds(0.1);
        auto weak = weakSelf();
        serialDispatchQueue_.async([weak, info = info->copy(), closesSeen] {
          platform::dispatchConcurrent([weak, info, closesSeen] {
            if (auto self = weak.lock()) self->reconnect(info, 2.0, closesSeen);
          });
        });
      } else if (!reconnect(*info, 2.0, closesSeen) && closesSeen == callerCloses_) {
        platform::sleepSeconds(0.5);
        reconnect(*info, 2.0, closesSeen);
      }
      break;
    }
  }
}

// Hands one chunk to the listeners and the parsers. True lets the caller go on reading, even when
// the chunk was ignored because the port is not open; false means that the port is closing.
bool DevNetworkPort::readIn(const Bytes& data) {
  static const char* const kFunc = "DevNetworkPort::readIn";
  TARN_LOG(LogLevel::trace, kFunc, "length = %lu", static_cast<unsigned long>(data.size()));
  if (!(devState_ & DEV_STS_OPEN)) {
    TARN_LOG(LogLevel::trace, kFunc, "no device open");
    return true;
  }
  if (data.empty()) {
    TARN_LOG(LogLevel::trace, kFunc, "data length is 0");
    return true;
  }
  // Waits while the hand-off is full; the link is not read meanwhile.
  auto room = takeReceiveRoom(data.size());
  if (!room) {
    TARN_LOG(LogLevel::trace, kFunc, "port closing, data dropped");
    return false;
  }
  postDataInput(data, room);
  // One queue keeps the chunks in the order they were read.
  auto weak = weakSelf();
  readQueue_.async([weak, data, room = std::move(room)] {
    if (auto self = weak.lock()) {
      self->notifyDataInput(data);
      self->handOffReceived(data, room);
    }
  });
  return true;
}

// Closes on the calling thread, with one second of grace before the stream goes.
void DevNetworkPort::close() {
  ++callerCloses_;
  closeInternal(1.0, true);
}

// Closes by way of the serial queue, so async writes queued earlier finish first, and returns when
// the port is closed or the limit is reached. With a timeout of 1 the limit is 11 s.
void DevNetworkPort::close(double timeout) {
  // Counted at once, so a reconnection under way gives up even before the
  // queued close runs.
  ++callerCloses_;
  // Set by this close's own task: another close beginning (say the one a
  // reconnection runs when it sees the count) must not stand in for it.
  auto begun = std::make_shared<std::atomic<bool>>(false);
  // Taken by whichever runs this close: its queued task, or the caller when
  // no queue ran it in time (no thread for the queue at the thread limit).
  // The other then does nothing, so a late task cannot close a later open.
  auto taken = std::make_shared<std::atomic<bool>>(false);
  auto weak = weakSelf();
  serialDispatchQueue_.async([weak, timeout, begun, taken] {
    platform::dispatchConcurrent([weak, timeout, begun, taken] {
      // exchange returns the old value, so the first to arrive sees false and runs the close, and
      // the second sees true.
      if (taken->exchange(true)) return;
      if (auto self = weak.lock()) self->closeInternal(timeout, true, begun.get());
    });
  });
  // A close waits at most its seconds, 3 s for running transfers and a
  // reconnection attempt it has to wait for; the limit only guards a hang.
  const auto limit = platform::deadlineAfter(std::max(0.0, timeout) + 10.0);
  // Also until the queued close has stopped the pinger and the observation,
  // so an open right after this return is not undone by it.
  while ((devState_ & DEV_STS_OPEN) || !*begun) {
    if (platform::steadyNow() >= limit) {
      if (!taken->exchange(true)) {
        TARN_LOG(LogLevel::comm, "DevNetworkPort::close:", "the queued close did not run, closing here");
        closeInternal(timeout, true, begun.get());
        break;
      }
      TARN_LOG(LogLevel::comm, "DevNetworkPort::close:", "still open, give up waiting");
      break;
    }
    platform::sleepSeconds(0.01);
  }
}

// Opens again after a lost link, unless the caller has closed the port since closesSeen was read.
// The number is passed on so that open can compare it once more after connecting, as that may take
// seconds.
bool DevNetworkPort::reconnect(const DevCommInfo& info, double timeout, uint64_t closesSeen) {
  std::lock_guard lifecycle(lifecycleMutex_);
  if (closesSeen != callerCloses_) {
    TARN_LOG(LogLevel::trace, "DevNetworkPort::reconnect", "closed by the caller, no reconnection");
    return false;
  }
  open(info.copy(), timeout, closesSeen);
  return isOpen();
}

// Does the work of closing for callers and for lost links. A caller's close clears OFFLINE and
// stops the pinger, so nothing brings the port back; a lost link sets OFFLINE, which pingReplied
// requires before it reconnects.
void DevNetworkPort::closeInternal(double timeout, bool calledByOutside, std::atomic<bool>* begun) {
  static const char* const kFunc = "DevNetworkPort::close:isCalledByOutside";
  TARN_LOG(LogLevel::trace, kFunc, "start, isCalledByOutside = %ld", static_cast<long>(calledByOutside));
  // handleEvent, reconnect and fireOfflineEvent call in here with this mutex already held by the
  // same thread, so it has to be a recursive one.
  std::lock_guard lifecycle(lifecycleMutex_);
  // A reader waiting for room in the hand-off gives up, so the streams can close.
  closeReceiveHandOff();
  // Only the connection in place now: a later open's stream is not ours to close.
  const auto stream = currentStream();
  stopDeviceIdObservation();
  clearStateBits(DEV_STS_CONNECTED);
  const auto info = getDevCommInfo();
  if (calledByOutside) {
    clearStateBits(DEV_STS_OFFLINE);
    stopPing();
    if (begun) *begun = true;
  } else {
    setStateBits(DEV_STS_OFFLINE);
    // With reconnect the pinger keeps running: its replies bring the port back.
    if (!info || !info->reconnect()) {
      TARN_LOG(LogLevel::trace, kFunc, "reconnect disable, stop ping");
      stopPing();
    }
  }
  const bool nonShared = DevCommFactory::getCommPortShareType() == DEV_PORT_REQ_NON_SHARED;
  if (devState_ & DEV_STS_OPEN) {
    closeStreams(timeout, stream);
    // OPEN is cleared after the stream is closed, because close(timeout) takes the cleared bit as
    // the sign that the work is done.
    clearStateBits(DEV_STS_WRITING | DEV_STS_READING | DEV_STS_OPEN);
    if (nonShared && info) {
      TARN_LOG(LogLevel::trace, kFunc, "DEV_PORT_REQ_NON_SHARED, removeCommPortInDictionary");
      DevCommFactory::removeOwnCommPortInDictionary(*info, this);
    }
    TARN_LOG(LogLevel::trace, kFunc, "end");
  } else {
    // A port that failed to open can still have an entry, added before its stream was started, so
    // a caller's close removes it here too.
    if (calledByOutside && nonShared && info) DevCommFactory::removeOwnCommPortInDictionary(*info, this);
    closeStreams(timeout, stream);
    TARN_LOG(LogLevel::trace, kFunc, "device is not opened");
  }
}

// Sleeps for the whole timeout, then waits for running transfers until 3 s after the start. A
// timeout of 1 leaves them up to 2 more seconds; 3 or more leaves none.
void DevNetworkPort::closeStreams(double timeout, const std::shared_ptr<platform::TcpStream>& stream) {
  const auto start = platform::steadyNow();
  platform::sleepSeconds(timeout);
  const auto limit = start + std::chrono::seconds(3);
  while ((devState_ & (DEV_STS_WRITING | DEV_STS_READING)) && platform::steadyNow() < limit)
    platform::sleepSeconds(0.01);
  TARN_LOG(LogLevel::trace, "DevNetworkPort::closeStreams", "CLOSE #1, WRITING = %ld, READING = %ld",
           static_cast<long>((devState_ & DEV_STS_WRITING) != 0),
           static_cast<long>((devState_ & DEV_STS_READING) != 0));
  {
    std::lock_guard lock(mutex_);
    // Emptied just when it still holds the stream being closed, so a newer one stays in place.
    if (stream_ == stream) stream_.reset();
  }
  if (stream) stream->close();
}

// Runs on the serial queue, so writes go out in the order they were asked for, and the count of
// bytes written is reported through postDataOutput.
void DevNetworkPort::writeDataInAsync(const Bytes& data, double timeout) {
  auto weak = weakSelf();
  serialDispatchQueue_.async([weak, data, timeout] {
    if (auto self = weak.lock()) self->postDataOutput(self->writeFramed(data, timeout, {}, false));
  });
}

int64_t DevNetworkPort::writeDataInSync(const Bytes& data, double timeout) {
  return writeFramed(data, timeout, {}, false);
}

int64_t DevNetworkPort::writeDataInSync(const Bytes& data, double timeout, const WriteProgress& completion) {
  return writeFramed(data, timeout, completion, false);
}

int64_t DevNetworkPort::writeSensitiveDataInSync(const Bytes& data, double timeout) {
  return writeFramed(data, timeout, {}, true);
}

int64_t DevNetworkPort::writeFramed(const Bytes& data, double timeout, const WriteProgress& completion,
                                    bool sensitive) {
  // writeKeepingFrames decides what to send and calls back into writeOut, which reports through
  // its last argument which connection the bytes went to.
  return writeKeepingFrames(data, completion, sensitive,
                            [&](const Bytes& bytes, const WriteProgress& done, bool secret, uint64_t& on) {
                              return writeOut(bytes, timeout, done, secret, on);
                            });
}

// Sends the data in chunks and returns how many bytes the socket took, which is fewer than
// data.size() after an error, a time-out or going offline. It returns 0 when the port is closed or
// offline or there is no data. writeMutex_ lets one write run at a time, so two jobs cannot mix
// their bytes.
int64_t DevNetworkPort::writeOut(const Bytes& data, double timeout, const WriteProgress& completion, bool sensitive,
                                 uint64_t& connection) {
  static const char* const kFunc = "DevNetworkPort::writeOut";
  TARN_LOG(LogLevel::trace, kFunc, "isMainThread = %ld", 0L);  // no thread here is the main thread
  std::lock_guard serial(writeMutex_);
  if (!(devState_ & DEV_STS_OPEN)) {
    TARN_LOG(LogLevel::trace, kFunc, "no device open, end");
    return 0;
  }
  if (devState_ & DEV_STS_OFFLINE) {
    TARN_LOG(LogLevel::trace, kFunc, "device offline, end");
    return 0;
  }
  if (data.empty()) {
    TARN_LOG(LogLevel::trace, kFunc, "no data to write, end");
    return 0;
  }
  const auto info = getDevCommInfo();
  // At least 1, because a chunk of 0 would send nothing and the loop could not advance. Without
  // settings it is 1024.
  const size_t chunk = static_cast<size_t>(std::max<int32_t>(1, info ? info->maxWriteLength() : 1024));
  std::shared_ptr<platform::TcpStream> stream;
  {
    // A reconnection may count the next connection meanwhile.
    std::lock_guard lock(mutex_);
    stream = stream_;
    connection = this->connection();
  }
  TARN_LOG(LogLevel::trace, kFunc, "length = %lu, timeout = %f, max length to write = %lu",
           static_cast<unsigned long>(data.size()), timeout, static_cast<unsigned long>(chunk));
  // Sensitive data stays out of this log and out of the raw dump below; other data is shown when
  // it has at most 127 bytes.
  if (!sensitive && data.size() <= 127) TARN_LOG(LogLevel::trace, kFunc, "data = %s", comm::hexText(data).c_str());
  // closeStreams waits for this bit before it closes the stream, and the keep-alive holds back its
  // byte while it is set.
  setStateBits(DEV_STS_WRITING);
  size_t written = 0;
  // The time-out counts time without progress: every byte the socket takes
  // starts it again, so a device that reads slowly but steadily gets the job.
  auto lastProgress = platform::steadyNow();
  while (written < data.size() && stream) {
    // Looked at on each pass, so a write under way stops soon after the port is marked offline.
    if (devState_ & DEV_STS_OFFLINE) {
      TARN_LOG(LogLevel::trace, kFunc, "offline, break loop");
      break;
    }
    // Offered whenever the socket may have room: it takes what it has. Its
    // report of room (POLLOUT) waits for a third of the send buffer to be
    // free, which a slow reader can take longer to free than the time-out.
    const size_t n = std::min(chunk, data.size() - written);
    // The job's chunks leave in full segments; its last chunk pushes them out.
    const ssize_t taken = stream->write(data.data() + written, n, written + n < data.size());
    if (taken > 0) {
      // The raw dump holds what went out, once.
      if (!sensitive) KVLLogger::shared().writeData(data.data() + written, static_cast<size_t>(taken));
      // The socket may take less than it was offered. If it takes 600 of 1024 bytes, the next pass
      // starts at byte 600.
      written += static_cast<size_t>(taken);
      TARN_LOG(LogLevel::trace, kFunc, "%lu / %lu,  bytesWritten = %ld", static_cast<unsigned long>(written),
               static_cast<unsigned long>(data.size()), static_cast<long>(taken));
      if (completion) completion(static_cast<int64_t>(written), static_cast<int64_t>(data.size()));
      lastProgress = platform::steadyNow();
      // Bytes taken count as a sign of life, so unanswered pings during a long job do not add up
      // to an offline event.
      refillPingCount();
      continue;
    }
    if (taken < 0) {
      TARN_LOG(LogLevel::comm, kFunc, "failed to write data, bytesWritten = %ld , break the loop",
               static_cast<long>(taken));
      break;
    }
    // No room now. Plenty of room that comes during the pause ends it at
    // once; the clock's pause follows only when none came, so the time-out
    // runs on the clock in force.
    if (stream->waitForSpace(0.005)) continue;
    platform::sleepSeconds(0.005);
    // With a timeout of 0 the write gives up at the first pause that brings no room.
    if (platform::steadyNow() - lastProgress >= std::chrono::duration<double>(timeout)) {
      TARN_LOG(LogLevel::comm, kFunc, "writeout timeout, break loop");
      break;
    }
  }
  clearStateBits(DEV_STS_WRITING);
  TARN_LOG(LogLevel::trace, kFunc, "end, total bytes written = %lu", static_cast<unsigned long>(written));
  return static_cast<int64_t>(written);
}

// Returns the lookup that was in force, so the caller can put it back later. An empty one selects
// the search through DevNetworkDiscovery.
DevNetworkPort::InactivityLookup DevNetworkPort::setInactivityLookup(InactivityLookup lookup) {
  std::lock_guard lock(lookupMutex());
  return std::exchange(lookupInForce(), std::move(lookup));
}

// Works out how often the keep-alive must send, from the inactivity time the device reports in a
// discovery search. The search can take seconds, so it must not run on a thread that has to stay
// free.
double DevNetworkPort::getInactivityTime() {
  static const char* const kFunc = "DevNetworkPort::getInactivityTime";
  InactivityLookup lookup;
  {
    std::lock_guard lock(lookupMutex());
    // Copied under the lock and called without it, so a slow search does not block
    // setInactivityLookup.
    lookup = lookupInForce();
  }
  const auto info = getDevCommInfo();
  const std::string ip = info ? info->ipAddress() : std::string();
  if (!lookup) {
    lookup = [](const std::string& address,
                double seconds) -> std::optional<std::vector<std::pair<std::string, double>>> {
      const auto found = DevNetworkDiscovery::sharedInstance().getNetworkDevList(DEV_NET_BOTH, address, seconds);
      if (!found) return std::nullopt;
      std::vector<std::pair<std::string, double>> list;
      for (const auto& info : *found) list.emplace_back(info.getIpAddress().value_or(""), info.getInactiveTime());
      return list;
    };
  }
  auto list = lookup(ip, 1.0);
  // A first search that finds nothing gets a second chance with half a second more.
  if (!list) list = lookup(ip, 1.5);
  double inactive = -1;
  bool any = false;
  if (list) {
    for (const auto& [address, seconds] : *list) {
      TARN_LOG(LogLevel::trace, kFunc, "IP = %s, IP = %s, time = %f)", address.c_str(), ip.c_str(), seconds);
      any = true;
      // Taken before the address is compared, so when no entry matches, the time of the last one
      // is used.
      inactive = seconds;
      if (address == ip) break;
    }
  }
  double period;
  if (!any)
    period = 0.5;
  else if (inactive >= 2)
    period = inactive - 1.5;
  else if (inactive == 1)
    period = 0.5;
  else
    period = inactive;
  TARN_LOG(LogLevel::trace, kFunc, "inactiveTime = %f", period);
  return period;
}

// Starts a loop that sends one zero byte whenever the link has been idle for the period, so that
// the device does not drop the connection.
void DevNetworkPort::runKeepConnectionThread() {
  static const char* const kFunc = "DevNetworkPort::runKeepConnectionThread";
  TARN_LOG(LogLevel::trace, kFunc, "runKeepConnectionThread start");
  // exchange lets one loop run at a time: a second call sees true and returns without touching the
  // flag.
  if (keepAliveRunning_.exchange(true)) {
    TARN_LOG(LogLevel::trace, kFunc, "runKeepConnectionThread end");
    return;
  }
  auto weak = weakSelf();
  platform::dispatchConcurrent([weak] {
    double period = 0;
    if (auto self = weak.lock()) period = self->getInactivityTime();
    // Shared with the queued task, which can still run after the loop and its local variables are
    // gone.
    auto last = std::make_shared<std::atomic<int64_t>>(platform::steadyNow().time_since_epoch().count());
    auto passed = [&] {
      return std::chrono::duration<double>(platform::steadyNow().time_since_epoch() -
                                           platform::SteadyTime::duration(last->load()))
          .count();
    };
    while (period > 0) {
      // Locked anew on each pass and released at its end, so the loop keeps the port alive for
      // little more than its 25 ms sleep.
      auto self = weak.lock();
      if (!self) break;
      const int64_t state = self->devState_;
      const auto stream = self->currentStream();
      if (!(state & DEV_STS_OPEN) || (state & DEV_STS_OFFLINE) || !stream || ended(stream->status())) break;
      platform::sleepSeconds(0.025);
      if (passed() >= period) {
        // Mark now so the loop queues one byte per period.
        last->store(platform::steadyNow().time_since_epoch().count());
        runWithSerialDispatchQueue([weak, last] {
          auto port = weak.lock();
          if (!port) return;
          // Skipped during a transfer, which keeps the link busy by itself and must not have an
          // extra byte put into it.
          if (!(port->devState_ & DEV_STS_WRITING)) port->writeDataInSync(Bytes{0x00}, 1.0);
          last->store(platform::steadyNow().time_since_epoch().count());
        });
      }
      // A running write starts the idle period again.
      if (self->devState_ & DEV_STS_WRITING) last->store(platform::steadyNow().time_since_epoch().count());
    }
    if (auto self = weak.lock()) self->keepAliveRunning_ = false;
    TARN_LOG(LogLevel::trace, "DevNetworkPort::runKeepConnectionThread", "runKeepConnectionThread end");
  });
}

void DevNetworkPort::stopPing() {
  std::unique_ptr<platform::Pinger> pinger;
  {
    std::lock_guard lock(mutex_);
    // Taken out under the lock and stopped outside it: the pinger's reply callback locks mutex_ in
    // refillPingCount, so a stop that waits for a callback could otherwise block.
    pinger = std::move(pinger_);
  }
  if (pinger) {
    TARN_LOG(LogLevel::trace, "DevNetworkPort::stopPing", "stop ping");
    pinger->stop();
  }
}

void DevNetworkPort::pingSetup() {
  // The old pinger is stopped first, as the new one is made from the current settings and replaces
  // it.
  stopPing();
  const auto info = getDevCommInfo();
  if (!info) return;
  auto weak = weakSelf();
  platform::PingSettings settings;
  settings.host = info->ipAddress();
  settings.timeout = info->pingTimeout();
  settings.period = info->pingPeriod();
  settings.onTimeout = [weak] {
    if (auto self = weak.lock()) self->pingTimedOut();
  };
  settings.onReply = [weak] {
    if (auto self = weak.lock()) self->pingReplied();
  };
  auto pinger = platform::makePinger(settings);
  std::lock_guard lock(mutex_);
  pinger_ = std::move(pinger);
}

void DevNetworkPort::startPing() {
  pingSetup();
  std::lock_guard lock(mutex_);
  // There is no pinger when the port has no settings yet, or when another thread stopped it after
  // pingSetup.
  if (pinger_) {
    TARN_LOG(LogLevel::trace, "DevNetworkPort::startPing", "start");
    pinger_->start();
  }
}

// Counts down the time-outs still allowed and, when none is left, asks the device over HTTP before
// calling it offline. With 3 allowed, the first two leave 2 and 1 and return; the third leaves 0
// and starts the check. At 0 the count stays there, so each further time-out checks again.
void DevNetworkPort::pingTimedOut() {
  static const char* const kFunc = "DevNetworkPort::ping:didTimeoutWithSummary";
  int64_t count = pingTimeoutCount_;
  // A failed exchange loads the present value into count and tries again, so a refill from another
  // thread is not lost.
  while (count > 0 && !pingTimeoutCount_.compare_exchange_weak(count, count - 1)) {
  }
  // After a successful exchange count still holds the old value, so it is lowered to match the
  // stored one.
  if (count > 0) --count;
  if (count >= 1) {
    TARN_LOG(LogLevel::trace, kFunc, "pingTimeoutCount = %ld", static_cast<long>(count));
    return;
  }
  const auto info = getDevCommInfo();
  if (!info) return;
  const std::string url = "http://" + info->ipAddress();
  TARN_LOG(LogLevel::trace, kFunc, "target address = %s", url.c_str());
  TARN_LOG(LogLevel::trace, kFunc, "resume task");
  auto weak = weakSelf();
  const double httpTimeout = info->httpTimeout();
  platform::dispatchConcurrent([weak, url, httpTimeout] {
    const auto response = platform::httpGetInForce(url, httpTimeout);
    auto self = weak.lock();
    if (!self) return;
    TARN_LOG(LogLevel::trace, "DevNetworkPort::httpCheck", "httpResponse.statusCode = %ld, data length = %lu",
             static_cast<long>(response ? response->statusCode : 0),
             static_cast<unsigned long>(response ? response->body.size() : 0));
    // 401 counts as well: a device that asks for a login is still answering. An empty body or
    // another status takes the port offline.
    if (response && (response->statusCode == 200 || response->statusCode == 401) && !response->body.empty())
      self->refillPingCount();
    else
      self->fireOfflineEvent();
  });
}

// A reply restores the count of allowed time-outs and, if the settings ask for reconnection,
// queues a look at whether the port has to be opened again.
void DevNetworkPort::pingReplied() {
  refillPingCount();
  const auto info = getDevCommInfo();
  if (!info || !info->reconnect()) return;
  if (reconnectQueued_.exchange(true)) return;  // one pending reconnection is enough
  // Read now and not in the task, so a close by the caller while the task waits in the queue still
  // prevents the reconnection.
  const uint64_t closesSeen = callerCloses_;
  auto weak = weakSelf();
  runWithSerialDispatchQueue([weak, closesSeen] {
    auto self = weak.lock();
    if (!self) return;
    // Cleared before the attempt, so a reply that comes during it can queue another one.
    self->reconnectQueued_ = false;
    std::lock_guard lifecycle(self->lifecycleMutex_);
    const auto info = self->getDevCommInfo();
    const int64_t state = self->devState_;
    // OFFLINE without OPEN means the link was lost. A caller's close clears OFFLINE, so a port
    // closed on purpose is not opened here.
    if (info && info->reconnect() && !(state & DEV_STS_OPEN) && (state & DEV_STS_OFFLINE)) {
      TARN_LOG(LogLevel::trace, "DevNetworkPort::ping:didReceiveReplyWithSummary", "try to reconnect");
      self->reconnect(*info, 3.0, closesSeen);
    }
  });
}

// Closes the port as a lost link, once: a second call finds OPEN cleared and returns. The
// connection's number is read before the close, and listeners are told after the lock is released.
// With reconnect set the pinger goes on, so the next reply leads to pingReplied and a new attempt.
void DevNetworkPort::fireOfflineEvent() {
  uint64_t ended = 0;
  {
    std::lock_guard lifecycle(lifecycleMutex_);
    if (!(devState_ & DEV_STS_OPEN)) return;
    ended = connection();
    closeInternal(1.0, false);
  }
  postDisconnected(ended);
}

}  // namespace tarn
