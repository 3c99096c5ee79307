#include "DevRadioPort.h"

#include <sys/utsname.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "Clock.h"
#include "internal/Log.h"
#include "DevCommFactory.h"

namespace tarn {

namespace {
// How long a close by the caller waits for its queued task to begin.
constexpr double kQueuedCloseWaitSeconds = 10.0;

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
}  // namespace

DevRadioPort::DevRadioPort(const char* name, const char* hostWord, const char* queueName, double closePause)
    : serialDispatchQueue_(queueName), name_(name), closePause_(closePause) {
  runWithConcurrentDispatchQueue([func = name_ + "::init", hostWord] {
    utsname host{};
    const std::string version = uname(&host) == 0 ? std::string(host.sysname) + " " + host.release : std::string();
    TARN_LOG(LogLevel::comm, func.c_str(), "%s Device =  %s, %s", hostWord, getHostModelName().c_str(),
             version.c_str());
  });
}

DevRadioPort::~DevRadioPort() = default;

bool DevRadioPort::isOpen() { return (devState_ & DEV_STS_OPEN) != 0; }

int64_t DevRadioPort::getDeviceState() { return devState_; }

void DevRadioPort::setDevCommInfo(const DevCommInfo& info) {
  std::lock_guard lock(mutex_);
  commInfo_ = info.copy();
}

std::optional<DevCommInfo> DevRadioPort::getDevCommInfo() {
  std::lock_guard lock(mutex_);
  if (!commInfo_) return std::nullopt;
  return commInfo_->copy();
}

int64_t DevRadioPort::writeDataInSync(const Bytes& data, double timeout) {
  return checkedWrite(data, timeout, {}, false);
}

int64_t DevRadioPort::writeDataInSync(const Bytes& data, double timeout, const WriteProgress& completion) {
  return checkedWrite(data, timeout, completion, false);
}

int64_t DevRadioPort::writeSensitiveDataInSync(const Bytes& data, double timeout) {
  return checkedWrite(data, timeout, {}, true);
}

void DevRadioPort::writeDataInAsync(const Bytes& data, double timeout) {
  std::weak_ptr<DevCommunicator> weak = weak_from_this();
  runWithSerialDispatchQueue(serialDispatchQueue_, [weak, data, timeout] {
    auto self = std::static_pointer_cast<DevRadioPort>(weak.lock());
    if (!self) return;
    self->postDataOutput(self->checkedWrite(data, timeout, {}, false));
  });
}

int64_t DevRadioPort::checkedWrite(const Bytes& data, double timeout, const WriteProgress& completion, bool sensitive) {
  const std::string func = name_ + "::writeOut";
  // No thread here is the main thread.
  if (tracesMainThread()) TARN_LOG(LogLevel::comm, func.c_str(), "isMainThread = %ld", 0L);
  const int64_t state = devState_;
  if (!(state & DEV_STS_OPEN)) {
    TARN_LOG(LogLevel::comm, func.c_str(), "%s", notOpenText());
    return 0;
  }
  if (state & DEV_STS_OFFLINE) {
    TARN_LOG(LogLevel::comm, func.c_str(), "device offline, end");
    return 0;
  }
  // A write running meanwhile is waited for within this one's time-out.
  return writeKeepingFrames(
      data, completion, sensitive,
      [&](const Bytes& bytes, const WriteProgress& done, bool secret, uint64_t& on) {
        return writeOut(bytes, timeout, done, secret, on);
      },
      platform::deadlineAfter(timeout));
}

void DevRadioPort::close() { close(closePause_, true); }

void DevRadioPort::close(double timeout) {
  // Taken by whichever runs this close: its queued task, or the caller when
  // no queue ran it in time (no thread for the queue at the thread limit).
  // The other then does nothing, so a late task cannot close a later open.
  auto taken = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<DevCommunicator> weak = weak_from_this();
  runWithSerialDispatchQueue(serialDispatchQueue_, [weak, timeout, taken] {
    if (!weak.lock()) return;
    runWithConcurrentDispatchQueue([weak, timeout, taken] {
      if (taken->exchange(true)) return;
      if (auto self = std::static_pointer_cast<DevRadioPort>(weak.lock())) self->close(timeout, true);
    });
  });
  const auto limit = platform::deadlineAfter(std::max(0.0, timeout) + kQueuedCloseWaitSeconds);
  // A close that has begun is waited for: its own steps are bounded.
  while (isOpen()) {
    if (platform::steadyNow() >= limit && !taken->exchange(true)) {
      TARN_LOG(LogLevel::comm, (name_ + "::close").c_str(), "the queued close did not run, closing here");
      close(timeout, true);
      break;
    }
    platform::sleepSeconds(0.01);
  }
}

void DevRadioPort::openWhileOpen(const char* func) {
  TARN_LOG(LogLevel::comm, func, "already open");
  if (devState_.fetch_and(~DEV_STS_OFFLINE) & DEV_STS_OFFLINE) {
    if (devDelegate()) TARN_LOG(LogLevel::comm, func, "openCompletedEvent:TRUE");
    notifyOpenCompleted(true);
  }
}

void DevRadioPort::enterOpen(const DevCommInfo& settings, int64_t state) {
  if (!settings.reconnect() && !(devState_ & DEV_STS_OFFLINE)) DevCommFactory::removeCommPortInDictionary(settings);
  devState_ = state;
  stopDeviceIdObservation();
  startDeviceIdObservation();
}

std::string DevRadioPort::useNotificationKey(const DevCommInfo& settings, const char* defaultKey) {
  std::string key = DevCommFactory::getCommPortKey(settings);
  if (key.empty()) key = defaultKey;
  setNotificationKey(key);
  return key;
}

void DevRadioPort::closeFrame(bool isCalledByOutside, const std::function<void()>& releaseOpen, bool lossDropsEntry) {
  const std::string func = name_ + "::close:isCalledByOutside:";
  TARN_LOG(LogLevel::comm, func.c_str(), "start, isCalledByOutside = %ld", isCalledByOutside ? 1L : 0L);
  const CloseOnce once(closing_);
  if (!once.entered()) return;
  stopDeviceIdObservation();
  clearStateBits(DEV_STS_CONNECTED);
  if (isCalledByOutside)
    clearStateBits(DEV_STS_OFFLINE);
  else
    setStateBits(DEV_STS_OFFLINE);
  // A close by the caller under the non-shared share type drops the port's
  // entry from the factory's table: its own only, as a later port of the
  // same device may hold the key by now.
  auto removeFromTable = [&](bool whoeverCloses) {
    if (!(isCalledByOutside || whoeverCloses) || DevCommFactory::getCommPortShareType() != DEV_PORT_REQ_NON_SHARED)
      return;
    TARN_LOG(LogLevel::comm, func.c_str(), "DEV_PORT_REQ_NON_SHARED, removeCommPortInDictionary");
    if (const auto settings = getDevCommInfo()) DevCommFactory::removeOwnCommPortInDictionary(*settings, this);
  };
  if (!isOpen()) {
    removeFromTable(false);
    TARN_LOG(LogLevel::comm, func.c_str(), "device is not opened");
    return;
  }
  releaseOpen();
  removeFromTable(lossDropsEntry);
  clearStateBits(DEV_STS_WRITING | DEV_STS_READING | DEV_STS_OPEN);
  TARN_LOG(LogLevel::comm, func.c_str(), "end");
}

}  // namespace tarn
