#include "TarnControllerDevices.h"

#include <algorithm>
#include <exception>
#include <condition_variable>
#include <iterator>
#include <map>
#include <new>
#include <set>
#include <utility>

#include "Clock.h"
#include "internal/Log.h"
#include "internal/CommPortTable.h"
#include "DevCommFactory.h"
#include "Files.h"
#include "tarn/platform/filecontent.h"
#include "KVLLogger.h"
#include "KvlCommandObject.h"
#include "KvlCommandPOS.h"
#include "KvlCommandYHV.h"
#include "TarnLibVersion.h"
#include "ControllerRoutes.h"
#include "AllocationFailure.h"

namespace tarn {

namespace {

// A call of the application's (a block, an observer): what it throws ends it
// alone, with a line in the log.
void runForApplication(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    TARN_LOG(LogLevel::trace, "TarnControllerDevices", "the application's block threw: %s", e.what());
  } catch (...) {
    TARN_LOG(LogLevel::trace, "TarnControllerDevices", "%s", "the application's block threw");
  }
}

// A job goes to a USB peripheral with a 32-bit length in front of it.
constexpr uint64_t kMaxJobLength = UINT32_MAX;

constexpr const char* kPortNotifications[] = {
    openCompletedNotification,          dataOutputNotification,      dataInputNotification, disconnectedNotification,
    printerStatusDataInputNotification, normalDataInputNotification,
};

// Runs `task` on `queue` and waits at most `timeout` seconds for it to end.
bool runAndWait(platform::SerialQueue& queue, std::function<void()> task, double timeout) {
  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  queue.async([done, task = std::move(task)] {
    try {
      task();
    } catch (...) {
    }
    std::lock_guard lock(done->mutex);
    done->done = true;
    done->cv.notify_all();
  });
  std::unique_lock lock(done->mutex);
  return platform::waitUntil(done->cv, lock, platform::deadlineAfter(timeout), [&] { return done->done; });
}

// Counts a stretch in which the device's bytes are no application's data.
struct Opening {
  explicit Opening(std::atomic<int>& count) : count_(count) { ++count_; }
  ~Opening() { --count_; }
  Opening(const Opening&) = delete;
  Opening& operator=(const Opening&) = delete;
  std::atomic<int>& count_;
};

double secondsSince(platform::SteadyTime start) {
  return std::chrono::duration<double>(platform::steadyNow() - start).count();
}

// The controllers that use each port, from the start of their open to their
// close: the last to leave closes the port, and an open never joins a port
// that its last user is closing (it waits, then opens it anew; it fails when
// its own time-out runs out first).
// Those that read the link's own stream (the device's bytes that come
// without a hub frame: a direct link, a forwarding printer's own bytes) are
// there with their conversations. An answer one of them asks for is
// expected in all of them, so that none hands it to its application; a
// printer's conversation is the device's own, where the answers keep their
// order.
class LinkReaders {
 public:
  struct Reader {
    const TarnControllerDevices* owner = nullptr;
    std::weak_ptr<DevCommunicator> port;
    std::weak_ptr<Conversation> conversation;  // none: a user that reads no stream of the link's own
    bool device = false;                       // the device's own controller (a printer)
    int uses = 0;                              // asks of other controllers under way in it
    std::optional<int64_t> id;                 // the device id it registered, once its open got one
  };
  // Held by the last user while it closes the port; opens of that port wait
  // until it ends.
  class Closing {
   public:
    Closing() = default;
    Closing(LinkReaders* readers, const DevCommunicator* port) : readers_(readers), port_(port) {}
    Closing(Closing&& other) noexcept
        : readers_(std::exchange(other.readers_, nullptr)), port_(std::exchange(other.port_, nullptr)) {}
    Closing& operator=(Closing&&) = delete;
    ~Closing() {
      if (readers_) readers_->closed(port_);
    }
    explicit operator bool() const { return readers_ != nullptr; }

   private:
    LinkReaders* readers_ = nullptr;
    const DevCommunicator* port_ = nullptr;
  };
  struct Left {
    Closing last;          // set when no other user is left: the port is the leaver's to close
    bool idInUse = false;  // another user registered the same id (a forwarding printer's -1)
  };
  // The others' conversations an ask uses; their owners stay until it
  // gives them back.
  struct Borrowed {
    std::vector<std::pair<std::shared_ptr<Conversation>, bool>> readers;  // with whether it is the device's
    std::vector<const TarnControllerDevices*> owners;
  };
  // Never destroyed: controllers may still go at exit.
  static LinkReaders& shared() {
    static auto* readers = new LinkReaders;
    return *readers;
  }
  // An open begins to use `port`: once no close of it runs. Bounded by the
  // open's own time-out; false when a close still runs then (the port it
  // ends is no open's to use).
  bool enter(const TarnControllerDevices* owner, const std::shared_ptr<DevCommunicator>& port, double timeout) {
    std::unique_lock lock(mutex_);
    if (!platform::waitUntil(returned_, lock, platform::deadlineAfter(timeout),
                             [&] { return closing_.count(port.get()) == 0; })) {
      TARN_LOG(LogLevel::trace, "TarnControllerDevices::openService:timeout:", "%s",
               "the port's close did not end in time");
      return false;
    }
    drop(lock, owner);
    readers_.push_back({owner, port, {}, false, 0, std::nullopt});
    return true;
  }
  // The open has succeeded: the user's registered id and, where it reads the
  // link's own stream, its conversation.
  void join(Reader reader) {
    std::unique_lock lock(mutex_);
    drop(lock, reader.owner);
    readers_.push_back(std::move(reader));
  }
  // Once no ask of another controller uses the owner's conversation (whose
  // callbacks reach the owner): a bounded wait, each ask ends by its time-out.
  void leave(const TarnControllerDevices* owner) {
    std::unique_lock lock(mutex_);
    drop(lock, owner);
  }
  // Leaves `port`, telling whether another controller still uses it; one
  // step against the others' closes and opens, so that of two closing at
  // once one sees itself last, and an open either comes before (the port
  // stays) or waits for the close.
  Left leaveShared(const TarnControllerDevices* owner, const std::shared_ptr<DevCommunicator>& port, int64_t id) {
    std::unique_lock lock(mutex_);
    drop(lock, owner);
    bool others = false;
    bool idInUse = false;
    for (const auto& r : readers_) {
      if (r.port.lock() != port) continue;
      others = true;
      idInUse = idInUse || r.id == id;
    }
    if (others) return {Closing(), idInUse};
    closing_.insert(port.get());
    return {Closing(this, port.get()), false};
  }
  Borrowed borrow(const std::shared_ptr<DevCommunicator>& port, const TarnControllerDevices* asker) {
    Borrowed out;
    std::lock_guard lock(mutex_);
    // Reserved first: no use is counted that giveBack would not count down.
    out.readers.reserve(readers_.size());
    out.owners.reserve(readers_.size());
    for (auto& r : readers_) {
      auto conversation = r.conversation.lock();
      if (r.owner == asker || !conversation || r.port.lock() != port) continue;
      ++r.uses;
      out.owners.push_back(r.owner);
      out.readers.emplace_back(std::move(conversation), r.device);
    }
    return out;
  }
  // Where copies whose lead ended off the asker's wait are ended: that
  // waits for the port's hand-off, which no port thread may do.
  platform::SerialQueue& copyEnds() { return copyEnds_; }
  void giveBack(const std::vector<const TarnControllerDevices*>& owners) {
    if (owners.empty()) return;
    {
      std::lock_guard lock(mutex_);
      for (auto& r : readers_)
        if (std::find(owners.begin(), owners.end(), r.owner) != owners.end()) --r.uses;
    }
    returned_.notify_all();
  }

 private:
  void closed(const DevCommunicator* port) {
    {
      std::lock_guard lock(mutex_);
      closing_.erase(closing_.find(port));
    }
    returned_.notify_all();
  }
  void drop(std::unique_lock<std::mutex>& lock, const TarnControllerDevices* owner) {
    const auto mine = [&](const Reader& r) { return r.owner == owner; };
    returned_.wait(lock, [&] {
      return std::none_of(readers_.begin(), readers_.end(), [&](const Reader& r) { return mine(r) && r.uses > 0; });
    });
    readers_.erase(std::remove_if(readers_.begin(), readers_.end(), [&](const Reader& r) { return mine(r); }),
                   readers_.end());
  }
  std::mutex mutex_;
  std::condition_variable returned_;  // an ask gave a conversation back, or a close ended
  std::vector<Reader> readers_;
  std::multiset<const DevCommunicator*> closing_;  // two closes of one port may run at once
  platform::SerialQueue copyEnds_{"tarn.copies"};
};

// Copies of an answer in the link's other readers, ended once the port has
// handed on every read it had taken in: each reader has then seen the read
// in which their lead ended, and what it did not take with it there it will
// never take. Raw reads are handed to the controllers on the port's reader
// thread, parsed ones on its parser queue: the hand-off covers both.
// `learned`: the answer their lead took (a copy's line to learn).
using Copies = std::vector<std::pair<std::weak_ptr<Conversation>, Conversation::Ticket>>;
void endCopiesAfterHandOff(const std::shared_ptr<DevCommunicator>& port, const Copies& copies,
                           const std::optional<Conversation::Bytes>& learned = std::nullopt) {
  if (port) port->waitForReceivedData(Conversation::kSettleBound);
  for (const auto& [reader, copy] : copies)
    if (const auto conversation = reader.lock()) conversation->endCopy(copy, learned);
}

}  // namespace

TarnControllerDevices::TarnControllerDevices() {
  // An observer of the library's events that throws gets a line in the log.
  static std::once_flag once;
  std::call_once(once, [] {
    platform::NotificationCenter::setObserverErrorSink([](const std::string& name, const std::string& what) {
      TARN_LOG(LogLevel::trace, "NotificationCenter::post", "an observer of %s threw: %s", name.c_str(), what.c_str());
    });
  });
}

TarnControllerDevices::OperationLock::OperationLock(TarnControllerDevices& controller)
    : controller_(controller), exceptions_(std::uncaught_exceptions()) {
  controller_.lock_.lock();
  if (++controller_.operationDepth_ == 1) {
    controller_.operationOwner_ = std::this_thread::get_id();
    applicationsException = nullptr;
  }
}

TarnControllerDevices::OperationLock::~OperationLock() noexcept(false) {
  const bool last = --controller_.operationDepth_ == 0;
  const bool stop = last && controller_.stopObservingDue_;
  if (stop) controller_.stopObservingDue_ = false;
  std::vector<std::function<void()>> calls;
  if (last) {
    calls.swap(controller_.toApplication_);
    controller_.operationOwner_ = std::thread::id();
  }
  controller_.lock_.unlock();
  // Outside the lock: ending the observers waits for a hook running on the
  // port's thread, which may itself be waiting for the lock.
  if (stop) controller_.stopObserving();
  // Last: the application may destroy the controller. Every call runs; the
  // first exception goes on to the caller, on whose thread the blocks run.
  std::exception_ptr thrown;
  for (const auto& call : calls) {
    try {
      call();
    } catch (...) {
      if (!thrown) thrown = std::current_exception();
    }
  }
  if (thrown && std::uncaught_exceptions() == exceptions_) {
    // Through the operation's own std::bad_alloc handler too.
    applicationsException = thrown;
    std::rethrow_exception(thrown);
  }
  if (thrown) runForApplication([&] { std::rethrow_exception(thrown); });
}

bool TarnControllerDevices::callsApplicationLater() const {
  return operationOwner_ == std::this_thread::get_id() && operationDepth_ == 1;
}

std::function<void(std::function<void()>)> TarnControllerDevices::applicationCalls() {
  return [this](std::function<void()> call) { toApplication(std::move(call)); };
}

void TarnControllerDevices::toApplication(std::function<void()> call) {
  if (operationOwner_ != std::this_thread::get_id()) {
    runForApplication(call);
    return;
  }
  toApplication_.push_back(std::move(call));
}

TarnControllerDevices::~TarnControllerDevices() {
  // Its callbacks use this object (the hold's flag, the port): none runs
  // after this, also when someone else still holds the conversation.
  if (conversation_) conversation_->stop();
  stopObserving();
  endQueuedTasks();
  setInternalCommunication(false);
  // A closed port nobody else uses goes with its last controller.
  setDevCommPort(nullptr);
  dropUnusedCommPorts();
}

void TarnControllerDevices::setEnableLog(bool enable, bool saveFile, bool saveToHex) {
  auto& logger = KVLLogger::shared();
  logger.setLogLevel(enable ? 64 : 1);
  logger.setEnableLogFileWrite(saveFile);
  logger.setEnableHexaDumpFileWrite(saveToHex);
  KvlCommandObject::setEnableLog(enable, saveFile, saveToHex);
}

int64_t TarnControllerDevices::selectInterface(int64_t interfaceType, const std::string& address) try {
  TARN_LOG(LogLevel::trace, "TarnControllerDevices::selectInterface:address:", "interfaceType = %ld, address = %s",
           static_cast<long>(interfaceType), address.c_str());
  const OperationLock operation(*this);
  if (address.empty()) return TARN_FAIL_INVALID_PARAMETER;
  if (interfaceType != TARN_INTERFACE_WIRELESS_LAN && interfaceType != TARN_INTERFACE_WIRED_LAN &&
      interfaceType != TARN_INTERFACE_BLUETOOTH && interfaceType != TARN_INTERFACE_BLE &&
      interfaceType != TARN_INTERFACE_USB)
    return TARN_FAIL_INVALID_INTERFACE;
  std::string stored = address;
  // A USB path may hold spaces of its own.
  if (interfaceType != TARN_INTERFACE_USB) stored.erase(std::remove(stored.begin(), stored.end(), ' '), stored.end());
  interfaceType_ = interfaceType;
  std::lock_guard lock(stateMutex_);
  portAddressString_ = std::move(stored);
  return TARN_SUCCESS;
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerDevices::selectInterface");
}

int64_t TarnControllerDevices::selectCommandMode(int64_t mode) {
  TARN_LOG(LogLevel::trace, "TarnControllerDevices::selectCommandMode:", "mode = %ld", static_cast<long>(mode));
  const OperationLock operation(*this);
  if (mode != 0 && mode != 1) return TARN_FAIL_INVALID_PARAMETER;
  commandMode_ = mode;
  return TARN_SUCCESS;
}

int64_t TarnControllerDevices::setTimeout(int64_t seconds) {
  TARN_LOG(LogLevel::trace, "TarnControllerDevices::setTimeout:", "timeout = %ld", static_cast<long>(seconds));
  const OperationLock operation(*this);
  if (seconds <= 0) return TARN_FAIL_INVALID_PARAMETER;
  timeoutInSecond_ = std::min<int64_t>(seconds, 10);
  return TARN_SUCCESS;
}

void TarnControllerDevices::setKeepNetworkConnection(int64_t keep) {
  TARN_LOG(LogLevel::trace, "TarnControllerDevices::setKeepNetworkConnection:", "keep = %ld", static_cast<long>(keep));
  const OperationLock operation(*this);
  keepNetworkConnectionEnable_ = keep > 0;
}

std::string TarnControllerDevices::getNotificationKey() const {
  const auto port = devCommPort();
  return port ? port->notificationKey() : std::string();
}

std::shared_ptr<DevCommunicator> TarnControllerDevices::devCommPort() const {
  std::lock_guard lock(stateMutex_);
  return devCommPort_;
}

void TarnControllerDevices::setDevCommPort(const std::shared_ptr<DevCommunicator>& port) {
  std::lock_guard lock(stateMutex_);
  devCommPort_ = port;
}

std::string TarnControllerDevices::modelName() const {
  std::lock_guard lock(stateMutex_);
  return modelName_;
}

void TarnControllerDevices::setModelName(const std::string& name) {
  std::lock_guard lock(stateMutex_);
  modelName_ = name;
}

std::string TarnControllerDevices::portAddressString() const {
  std::lock_guard lock(stateMutex_);
  return portAddressString_;
}

DevCommInfo TarnControllerDevices::makeCommInfo() const {
  DevCommInfo info;
  const std::string address = portAddressString();
  switch (interfaceType_) {
    case TARN_INTERFACE_WIRELESS_LAN:
    case TARN_INTERFACE_WIRED_LAN:
      info.setCommType(DEV_TYPE_NETWORK);
      info.setIpAddress(address);
      info.setKeepConnectionEnable(keepNetworkConnectionEnable_);
      info.setReconnect(true);
      break;
    case TARN_INTERFACE_BLUETOOTH:
      info.setCommType(DEV_TYPE_BT_CLASSIC);
      info.setBtMacAddress(address);
      info.setReconnect(true);
      break;
    case TARN_INTERFACE_BLE:
      info.setCommType(DEV_TYPE_BT_BLE);
      info.setBtMacAddress(address);
      info.setReconnect(true);
      break;
    case TARN_INTERFACE_USB:
      info.setCommType(DEV_TYPE_USB);
      info.setUsbPath(address);
      info.setReconnect(true);
      info.setMaxWriteLength(4096);
      break;
    default: break;
  }
  return info;
}

void TarnControllerDevices::addNotificationForCommunicationPort() {
  const OperationLock operation(*this);
  // Observing anew: an earlier close inside this operation is over.
  stopObservingDue_ = false;
  stopObserving();
  auto& center = platform::NotificationCenter::defaultCenter();
  std::vector<platform::ObserverRegistration> registrations;
  for (const char* name : kPortNotifications) {
    registrations.emplace_back(center, center.addObserver(name, [this](const platform::Notification& notification) {
      receiveCommPortNotification(notification);
    }));
  }
  std::lock_guard lock(observerMutex_);
  observers_ = std::move(registrations);
}

void TarnControllerDevices::stopObserving() {
  // First thing in every destructor: no other controller's ask reaches
  // this one through its conversation afterwards.
  LinkReaders::shared().leave(this);
  std::vector<platform::ObserverRegistration> registrations;
  {
    std::lock_guard lock(observerMutex_);
    registrations.swap(observers_);
  }
  registrations.clear();  // outside the lock: each removal waits for a running call
}

bool TarnControllerDevices::notificationHasPortKey(const platform::Notification& notification) const {
  const auto port = devCommPort();
  if (!port) return false;
  const std::string key = port->notificationKey();
  return notification.userInfo.count(key) > 0;
}

int64_t TarnControllerDevices::openService() {
  const OperationLock operation(*this);
  return openService(-1, timeoutInSecond_);
}

int64_t TarnControllerDevices::openService(int64_t deviceId) {
  const OperationLock operation(*this);
  return openService(deviceId, timeoutInSecond_);
}

int64_t TarnControllerDevices::openService(int64_t deviceId, int64_t timeout) {
  static const char* const kFunc = "TarnControllerDevices::openService:timeout:";
  TARN_LOG(LogLevel::trace, kFunc, "deviceId = %ld, timeout = %ld, version = %s", static_cast<long>(deviceId),
           static_cast<long>(timeout), getSDKVersion().c_str());
  const OperationLock operation(*this);
  if (deviceOpen_ && deviceId_ == deviceId) return TARN_ALREADY_OPENED;
  const Opening opening(opening_);

  const DevCommInfo info = makeCommInfo();
  const auto port = DevCommFactory::requestCommunicator(info, nullptr, DEV_PORT_REQ_SHARED);
  if (onThreadOf(port, true)) {
    // Inside a notification of that port (another device's on a shared
    // link): no answer could reach this open. Nothing is written and the
    // port stays as it is.
    TARN_LOG(LogLevel::trace, kFunc, "%s", "called on the port's thread");
    return TARN_FAIL;
  }
  addNotificationForCommunicationPort();
  setDevCommPort(port);
  if (!port) {
    TARN_LOG(LogLevel::trace, kFunc, "no port for the interface");
    stopObserving();
    return TARN_FAIL;
  }
  // A user of the port from here: its last user's close either sees this
  // open and leaves the port open, or ends before this open looks at it.
  const double seconds = static_cast<double>(timeout);
  if (!LinkReaders::shared().enter(this, port, seconds)) {
    stopObserving();
    return TARN_FAIL;
  }
  const int64_t savedParser = port->getDataParserType();
  const bool savedUsbControl = enableUsbPeripheralControlWithoutYhive_;
  auto giveUp = [&](bool close) {
    stopObserving();
    port->setDataParser(savedParser, savedUsbControl);
    if (close) closeService(1);
    return TARN_FAIL;
  };
  auto openPort = [&] {
    if (!port->isOpen()) deviceOpen_ = port->openPortInSync(info, seconds);
    return port->isOpen();
  };
  // A link that other controllers read as a forwarding printer's keeps that
  // parse through this open's probe: read otherwise, a peripheral's frame
  // or a presence report would pass for the printer's own bytes, and the
  // printer's bytes that share a read with a report would be dropped with it.
  const bool forwardingInUse =
      port->isOpen() && port->getEnableUsbControl() && port->getDataParserType() == DEV_PARSER_ASB;
  auto decideForwarding = [&] {
    deviceOpen_ = true;
    // The probe is asked all the same; no answer undoes the settled route.
    const bool forwarding = isUSBPeripheralPrinter() || forwardingInUse;
    enableUsbPeripheralControlWithoutYhive_ = forwarding;
    port->setDataParser(DEV_PARSER_ASB, forwarding);
    return forwarding;
  };

  // A link that other controllers use behind the hub stays parsed into hub
  // frames: its route is settled, and parsing it otherwise for this open's
  // probe would hand their devices' data to no one.
  const bool hubInUse = !rawCommandMode(*this) && port->isOpen() && port->getRegisteredDeviceCount() > 0 &&
                        port->getDataParserType() == DEV_PARSER_YHIVE && !port->getEnableUsbControl();
  if (!hubInUse && !forwardingInUse) port->setDataParser(DEV_PARSER_ASB);
  if (rawCommandMode(*this)) {
    // A printer reading this direct link already parses it for its status
    // reports; a peripheral opened after it reads the same parsed stream
    // (switched to none, the peripheral got none of the device's bytes).
    const bool printerReads = port->isOpen() && savedParser == DEV_PARSER_ASB;
    if (!forwardingInUse) port->setDataParser(DEV_PARSER_ASB);
    // A port that failed to open here is left as it is.
    if (!openPort()) return giveUp(false);
    const bool forwarding = decideForwarding();
    if (!forwarding && !readsStatusReportsDirect() && !printerReads) port->setDataParser(DEV_PARSER_NONE);
  } else if (speaksToTheHub()) {
    if (!openPort()) return giveUp(true);
    if (hubInUse) {
      deviceOpen_ = true;
      enableUsbPeripheralControlWithoutYhive_ = false;
    } else {
      decideForwarding();
    }
  }

  if (enableUsbPeripheralControlWithoutYhive_) {
    selectCommandMode(0);
  } else if (!rawCommandMode(*this)) {
    port->setDataParser(DEV_PARSER_YHIVE);
  }
  if (!openPort()) return giveUp(true);

  const auto joinLinkReaders = [&] {
    // Behind the hub every device's data comes in frames of its own id: the
    // controller reads no stream of the link's own.
    const bool reads = port->getDataParserType() != DEV_PARSER_YHIVE;
    LinkReaders::shared().join({this, port, reads ? deviceConversation() : nullptr, ownsDirectLink(), 0, deviceId_});
  };
  // The hub answers the plug-and-play switch with its list: the check
  // takes that answer, never a list reported before it was asked for.
  const auto askedAt = port->markDeviceIdList();
  writePnPEnableCommand();
  if (rawCommandMode(*this)) {
    deviceOpen_ = true;
    joinLinkReaders();
    return TARN_SUCCESS;
  }
  if (availableDeviceId(deviceId, seconds, askedAt)) {
    writeReadModeCommand();
    port->registerDeviceID(deviceId_, className());
    deviceOpen_ = true;
    joinLinkReaders();
    return TARN_SUCCESS;
  }
  if (port->getEnableUsbControl()) {
    deviceOpen_ = true;
    joinLinkReaders();
    return TARN_SUCCESS;
  }
  TARN_LOG(LogLevel::trace, kFunc, "no device id available");
  return giveUp(true);
}

bool TarnControllerDevices::isAvailableDeviceId(int64_t deviceId, double timeout) {
  return availableDeviceId(deviceId, timeout, std::nullopt);
}

bool TarnControllerDevices::availableDeviceId(int64_t deviceId, double timeout,
                                              const std::optional<DevCommunicator::DeviceIdListMark>& askedAt) {
  static const char* const kFunc = "TarnControllerDevices::isAvailableDeviceId:timeout:";
  TARN_LOG(LogLevel::trace, kFunc, "deviceId = %ld, timeout = %.2f", static_cast<long>(deviceId), timeout);
  const auto port = devCommPort();
  if (!port) return false;
  if (speaksToTheHub()) {
    deviceId_ = 0;
    return true;
  }
  const double limit = port->getEnableUsbControl() ? 1.0 : timeout;
  const auto list = port->waitForDeviceIdList(askedAt.value_or(port->markDeviceIdList()), limit, !askedAt);
  if (!list) return false;
  if (deviceId < 0 && enableUsbPeripheralControlWithoutYhive_) {
    deviceId_ = deviceId;
    return true;
  }
  if (deviceId >= 1 && deviceId <= 254) return scanDeviceId(deviceId, list);
  const auto range = deviceIdRange();
  if (!range) return false;
  for (int64_t id = range->first; id <= range->second; ++id) {
    if (scanDeviceId(id, list)) return true;
  }
  return false;
}

bool TarnControllerDevices::scanDeviceId(int64_t deviceId,
                                         const std::optional<std::vector<std::string>>& deviceIdList) {
  if (!deviceIdList || deviceIdList->empty()) return false;
  const std::string text = std::to_string(deviceId);
  if (std::find(deviceIdList->begin(), deviceIdList->end(), text) == deviceIdList->end()) return false;
  deviceId_ = deviceId;
  return true;
}

int64_t TarnControllerDevices::closeService(double portCloseTimeout) {
  TARN_LOG(LogLevel::trace, "TarnControllerDevices::closeService:", "timeout = %.2f", portCloseTimeout);
  {
    const OperationLock operation(*this);
    if (const auto port = devCommPort()) {
      // Until it ends, an open of this port waits.
      const auto left = LinkReaders::shared().leaveShared(this, port, deviceId_);
      if (rawCommandMode(*this)) {
        // Nobody registers an id on a direct link: its last user closes it.
        if (left.last && port->getRegisteredDeviceCount() == 0) port->close(portCloseTimeout);
      } else if (left.last) {
        port->unregisterDeviceID(deviceId_, portCloseTimeout);
      } else if (!left.idInUse) {
        // Others use the port (one of them may not have registered yet).
        port->withdrawDeviceID(deviceId_);
      }
    }
    // What was asked may still come on a link that goes on: owed.
    deviceConversation()->close();
    LinkReaders::shared().leave(this);
    deviceOpen_ = false;
    transactionMode_ = 0;
    timeoutInSecond_ = 3;
    deviceId_ = -1;
    setModelName("");
    // Done when the outermost operation lets the lock go.
    stopObservingDue_ = true;
  }
  return TARN_SUCCESS;
}

bool TarnControllerDevices::isOpen() { return deviceOpen_; }

TarnControllerDevices::Bytes TarnControllerDevices::bufferedData() {
  const OperationLock operation(*this);
  return bufferedData_;
}

bool TarnControllerDevices::opensOnPortThread() const { return onThreadOf(knownCommPort(makeCommInfo()), true); }

bool TarnControllerDevices::inHubMode() const {
  const auto port = devCommPort();
  return !rawCommandMode(*this) && port && !port->getEnableUsbControl();
}

TarnControllerDevices::Bytes TarnControllerDevices::withPageFraming(const Bytes& data) const {
  const auto id = static_cast<uint8_t>(deviceId_ & 0xFF);
  KvlCommandYHV hub;
  hub.addSetPageStartWithDeviceID(id);
  hub.appendData(data);
  hub.addSetPageFinishWithDeviceID(id);
  return hub.getBuffer();
}

TarnControllerDevices::DirectWrite TarnControllerDevices::writeBuffered(double timeout) {
  // Under lock_. The buffer goes whatever the port answers: a short write is
  // not retried.
  Bytes out;
  out.swap(bufferedData_);
  if (inHubMode()) out = withPageFraming(out);
  const auto port = devCommPort();
  const int64_t written = port ? port->writeDataInSync(out, timeout) : 0;
  TARN_LOG(LogLevel::trace, "TarnControllerDevices::write", "length = %zu, written = %ld", out.size(),
           static_cast<long>(written));
  return {written == static_cast<int64_t>(out.size()) ? TARN_SUCCESS : TARN_FAIL, std::max<int64_t>(written, 0)};
}

TarnControllerDevices::DirectWrite TarnControllerDevices::writeDirect(const Bytes& data) try {
  const OperationLock operation(*this);
  if (!deviceOpen_) return {TARN_FAIL_NO_OPEN, 0};
  if (data.empty()) return {TARN_FAIL, 0};
  bufferedData_.insert(bufferedData_.end(), data.begin(), data.end());
  if (transactionMode_ == 1) return {TARN_SUCCESS, 0};
  return writeBuffered(3.0);
} catch (const std::bad_alloc&) {
  // Taken as nothing out: no answer is waited for.
  return {allocationFailure("TarnControllerDevices::writeDirect"), 0};
}

int64_t TarnControllerDevices::directIO(const Bytes& data) try {
  // The length here; the port logs the write as it logs any that is no secret.
  TARN_LOG(LogLevel::trace, "TarnControllerDevices::directIO:", "length = %zu", data.size());
  return writeDirect(data).result;
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerDevices::directIO");
}

int64_t TarnControllerDevices::setTransaction(int64_t mode) {
  TARN_LOG(LogLevel::trace, "TarnControllerDevices::setTransaction:", "mode = %ld", static_cast<long>(mode));
  const OperationLock operation(*this);
  if (!deviceOpen_) return TARN_FAIL_NO_OPEN;
  if (mode == 1) {
    transactionMode_ = 1;
    return TARN_SUCCESS;
  }
  if (mode != 0) return TARN_FAIL_INVALID_PARAMETER;
  transactionMode_ = 0;
  if (bufferedData_.empty()) return TARN_SUCCESS;
  return writeBuffered(1.0).result;
}

int64_t TarnControllerDevices::setReadMode(int64_t mode) {
  TARN_LOG(LogLevel::trace, "TarnControllerDevices::setReadMode:", "mode = %ld", static_cast<long>(mode));
  const OperationLock operation(*this);
  if (!deviceOpen_) return TARN_FAIL_NO_OPEN;
  if (mode < 0 || mode > 2 || rawCommandMode(*this)) return TARN_FAIL_INVALID_PARAMETER;
  return writeReadModeCommand(mode) ? TARN_SUCCESS : TARN_FAIL;
}

int64_t TarnControllerDevices::sendFile(const std::optional<std::string>& url) try {
  TARN_LOG(LogLevel::trace, "TarnControllerDevices::sendFile:", "url = %s", url ? url->c_str() : "(nil)");
  const OperationLock operation(*this);
  if (!deviceOpen_) return TARN_FAIL_NO_OPEN;
  if (!url || url->empty()) return TARN_FAIL;
  std::string path = *url;
  static const std::string kScheme = "file://";
  if (path.compare(0, kScheme.size(), kScheme) == 0) path = platform::fileUrlPath(path.substr(kScheme.size()));
  // Regular files only: a folder or a device such as /dev/zero is no file
  // to print, and no job is longer than a peripheral frame's 32-bit length.
  std::optional<Bytes> content = platform::readRegularFile(path, kMaxJobLength);
  if (!content || content->empty()) return TARN_FAIL;
  return directIO(*content);
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerDevices::sendFile");
}

std::string TarnControllerDevices::getSDKVersion() const { return TarnLibVersion::getVersionInfo(); }

bool TarnControllerDevices::isUSBPeripheralPrinter() { return false; }

bool TarnControllerDevices::writePnPEnableCommand() { return false; }
bool TarnControllerDevices::writeReadModeCommand() { return false; }
bool TarnControllerDevices::writeReadModeCommand(int64_t) { return false; }
bool TarnControllerDevices::isNotificationKeyMatched(const platform::Notification&) { return false; }
void TarnControllerDevices::receiveCommPortNotification(const platform::Notification&) {}

TarnControllerDevices::Bytes TarnControllerDevices::dataQueue() const {
  std::lock_guard lock(responseMutex_);
  return dataQueue_;
}

void TarnControllerDevices::appendToResponseBuffer(const Bytes& data) {
  // Answers are far smaller: a device that floods while a request waits
  // leaves only its latest bytes here, not all it sent.
  static constexpr size_t kLimit = size_t{1} << 20;
  std::lock_guard lock(responseMutex_);
  if (dataQueue_.size() + data.size() > kLimit) dataQueue_.clear();
  dataQueue_.insert(dataQueue_.end(), data.begin(), data.end());
}

void TarnControllerDevices::clearResponseBuffer() {
  std::lock_guard lock(responseMutex_);
  dataQueue_.clear();
}

void TarnControllerDevices::cutAnswerFromResponseBuffer(const Bytes& answer) {
  std::lock_guard lock(responseMutex_);
  const auto at = std::search(dataQueue_.begin(), dataQueue_.end(), answer.begin(), answer.end());
  if (at != dataQueue_.end()) dataQueue_.erase(dataQueue_.begin(), at + static_cast<std::ptrdiff_t>(answer.size()));
}

void TarnControllerDevices::withResponseBuffer(const std::function<void(Bytes&)>& use) {
  std::lock_guard lock(responseMutex_);
  use(dataQueue_);
}

void TarnControllerDevices::setInternalCommunication(bool on) {
  std::lock_guard lock(waitMutex_);
  // A new wait goes up before the old one comes down: no gap between them
  // in which an answer would pass for the application's data.
  const auto port = on ? devCommPort() : nullptr;
  const int64_t id = deviceId();
  if (port) port->setInternalCommunication(true, id);
  if (waitId_) {
    if (const auto old = waitPort_.lock()) old->setInternalCommunication(false, *waitId_);
  }
  waitId_ = port ? std::optional<int64_t>(id) : std::nullopt;
  waitPort_ = port;
}

std::shared_ptr<Conversation> TarnControllerDevices::deviceConversation() {
  std::call_once(conversationOnce_, [this] {
    conversation_ =
        std::make_shared<Conversation>([this](bool held) { setInternalCommunication(held); },
                                       [this] { postReleasedOnPortQueue(conversation_, devCommPort(), deviceId()); });
  });
  return conversation_;
}

TarnControllerDevices::LinkAnswer::LinkAnswer(TarnControllerDevices& asker, bool deviceStream)
    : port_(asker.devCommPort()), lead_(asker.deviceConversation()) {
  // Behind the hub every device's data comes in frames of its own id.
  if (!port_ || port_->getDataParserType() == DEV_PARSER_YHIVE) return;
  auto borrowed = LinkReaders::shared().borrow(port_, &asker);
  owners_ = std::move(borrowed.owners);
  const auto own = lead_;
  for (auto& [other, device] : borrowed.readers) {
    if (device && deviceStream && lead_ == own && !asker.ownsDirectLink()) {
      lead_ = std::move(other);
    } else {
      others_.push_back(std::move(other));
    }
  }
  if (lead_ != own) others_.push_back(own);
}

TarnControllerDevices::LinkAnswer::~LinkAnswer() {
  // Left by an exception: a copy left waiting would hold its reader's data.
  cancelCopies();
  LinkReaders::shared().giveBack(owners_);
}

void TarnControllerDevices::LinkAnswer::followLead(const Conversation::Ticket& lead, Copies copies) {
  if (copies.empty()) return;
  // Only the conversations are touched there (no borrow of their owners is
  // held then): one whose owner went has stopped, and ends nothing.
  lead_->follow(lead, [port = std::weak_ptr<DevCommunicator>(port_),
                       copies = std::move(copies)](const std::optional<Conversation::Bytes>& answer) {
    LinkReaders::shared().copyEnds().async(
        [port, copies, answer] { endCopiesAfterHandOff(port.lock(), copies, answer); });
  });
}

Conversation::Ticket TarnControllerDevices::LinkAnswer::expect(
    const std::function<Conversation::Ticket(Conversation&)>& entry, const Conversation::Form& form,
    const Conversation::Form& late) {
  auto ticket = entry(*lead_);
  copies_.reserve(others_.size());
  for (const auto& reader : others_) copies_.emplace_back(reader, reader->expectAnswer(form, std::nullopt, late));
  followLead(ticket, Copies(copies_.begin(), copies_.end()));
  return ticket;
}

Conversation::Ticket TarnControllerDevices::LinkAnswer::expectMarker(
    const std::function<Conversation::Ticket(Conversation&)>& entry, const Conversation::Form& copy,
    std::optional<uint8_t> follower, std::optional<double> bound) {
  auto ticket = entry(*lead_);
  if (!copy) return ticket;
  Copies copies;
  for (const auto& reader : others_) copies.emplace_back(reader, reader->expectMarkerCopy(copy, follower, bound));
  followLead(ticket, std::move(copies));
  return ticket;
}

void TarnControllerDevices::LinkAnswer::cancelCopies() {
  for (const auto& [reader, copy] : copies_) reader->cancel(copy);
  copies_.clear();
}

void TarnControllerDevices::LinkAnswer::cancel(const Conversation::Ticket& ticket) {
  lead_->cancel(ticket);
  cancelCopies();
}

void TarnControllerDevices::LinkAnswer::cutWithRestKept(const Conversation::Ticket& ticket, WrittenAt at, bool waits) {
  lead_->cutWithRestKept(ticket, at, waits);
  if (!waits) {
    cancelCopies();
    return;
  }
  for (const auto& [reader, copy] : copies_) reader->written(copy, at);
}

void TarnControllerDevices::LinkAnswer::written(const Conversation::Ticket& ticket, WrittenAt at) {
  lead_->written(ticket, at);
  for (const auto& [reader, copy] : copies_) reader->written(copy, at);
}

std::optional<Conversation::Bytes> TarnControllerDevices::LinkAnswer::await(const Conversation::Ticket& ticket,
                                                                            double seconds) {
  auto answer = lead_->await(ticket, seconds);
  if (answer) {
    // Ended before the asker goes on: none is left holding its reader's data.
    endCopiesAfterHandOff(port_, Copies(copies_.begin(), copies_.end()), answer);
  } else {
    // Not in time: owed there as here, following the lead.
    for (const auto& [reader, copy] : copies_) reader->await(copy, 0);
  }
  copies_.clear();
  return answer;
}

std::optional<Conversation::Bytes> TarnControllerDevices::LinkAnswer::awaitSince(
    const Conversation::Form& form, const Conversation::Form& late, const std::function<Conversation::Bytes()>& past,
    double seconds) {
  const auto ticket =
      expect([&](Conversation& c) { return c.expectAnswerSince(form, past, std::nullopt, late); }, form, late);
  return await(ticket, seconds);
}

bool TarnControllerDevices::refusedOnPortThread(const char* function) const {
  const auto port = devCommPort();
  if (!onThreadOf(port)) return false;
  TARN_LOG(LogLevel::trace, function, "%s", "called on the port's thread");
  return true;
}

std::optional<TarnControllerDevices::Bytes> TarnControllerDevices::askDevice(const std::function<bool()>& write,
                                                                             double limit, const AnswerShape& form) {
  // Nothing settled, written or waited for: the port's thread would wait
  // the whole time-out for what it alone hands on.
  if (refusedOnPortThread("TarnControllerDevices::askDevice")) return std::nullopt;
  LinkAnswer ask(*this, form.deviceStream);
  const auto start = platform::steadyNow();
  const Conversation::Form late = form.late.value_or(nullptr);
  ask.conversation().settle(limit);
  const auto ticket =
      ask.expect([&](Conversation& c) { return c.expectAnswer(form.form, std::nullopt, late); }, form.form, late);
  if (!writeFor(ask, ticket, write)) {
    TARN_LOG(LogLevel::trace, "TarnControllerDevices::askDevice", "%s", "request not written");
    return std::nullopt;
  }
  const auto answer = ask.await(ticket, std::max(limit - secondsSince(start), 0.0));
  TARN_LOG(LogLevel::trace, "TarnControllerDevices::askDevice", "answered = %s", answer ? "Y" : "N");
  return answer;
}

std::optional<TarnControllerDevices::Bytes> TarnControllerDevices::askDevice(const Bytes& request, double writeTimeout,
                                                                             double limit, const AnswerShape& form) {
  const auto port = devCommPort();
  if (!port) return std::nullopt;
  return askDevice(
      [&] {
        const int64_t written = port->writeDataInSync(request, writeTimeout);
        TARN_LOG(LogLevel::trace, "TarnControllerDevices::askDevice", "request length = %zu, written = %ld",
                 request.size(), static_cast<long>(written));
        return written > 0;
      },
      limit, form);
}

namespace {

// "_", four type bytes (any of them may be 00), 00: nothing longer, so that a
// text answer ("_" text 00) is never taken for it.
std::optional<Conversation::Match> interfaceTypeBlock(const Conversation::Bytes& b, size_t from) {
  for (auto mark = std::find(b.begin() + static_cast<std::ptrdiff_t>(from), b.end(), uint8_t{0x5F}); mark != b.end();
       mark = std::find(mark + 1, b.end(), uint8_t{0x5F})) {
    const auto start = static_cast<size_t>(mark - b.begin());
    if (b.size() - start < 6) return Conversation::Match{start, b.size(), false};
    if (b[start + 5] == 0x00) return Conversation::Match{start, start + 6, true};
  }
  return std::nullopt;
}

// `alone`: a lone 00 only with nothing behind it yet, so that a later
// answer that starts with 00 (a label status 00 00) stays whole.
Conversation::Form interfaceTypeForm(bool alone) {
  return [alone](const Conversation::Bytes& b, size_t from) -> std::optional<Conversation::Match> {
    if (from < b.size() && b[from] == 0x00 && (!alone || from + 1 == b.size()))
      return Conversation::Match{from, from + 1, true};
    return interfaceTypeBlock(b, from);
  };
}

}  // namespace

AnswerShape interfaceTypeAnswer() { return AnswerShape{interfaceTypeForm(false), interfaceTypeForm(true)}; }

AnswerShape wholeReplyShape(std::function<bool(const std::vector<uint8_t>&)> accepts) {
  const auto reading = [accepts](bool refusedIsBegun) {
    return [accepts, refusedIsBegun](const Conversation::Bytes& b, size_t from) -> std::optional<Conversation::Match> {
      if (from >= b.size()) return std::nullopt;
      const bool whole = accepts(Conversation::Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.end()));
      if (!whole && !refusedIsBegun) return std::nullopt;
      return Conversation::Match{from, b.size(), whole};
    };
  };
  // Once its request gave up, a reply its reader refuses is nobody's: left
  // begun, it would take the next request's reply as its rest.
  return AnswerShape{reading(true), reading(false)};
}

bool TarnControllerDevices::probeUsbPeripheralPrinter() {
  static const char* const kFunc = "TarnControllerDevices::isUSBPeripheralPrinter";
  if (!deviceOpen_ || !devCommPort()) return false;
  const Opening opening(opening_);
  platform::sleepSeconds(0.2);
  clearResponseBuffer();
  KvlCommandPOS pos;
  pos.addCheckPrinterStatusWithTransmitsId(4);
  const double limit = interfaceType_ == TARN_INTERFACE_BLUETOOTH ? 0.5 : 1.0;
  int64_t responseType = 0;
  if (const auto answer = askDevice(pos.getBuffer(), 1.0, limit, interfaceTypeAnswer()))
    KvlCommandPOS::parsePrinterInterfaceTypeResult(*answer, nullptr, &responseType);
  clearResponseBuffer();
  const bool forwarding = (responseType & 0x1000) != 0;
  TARN_LOG(LogLevel::trace, kFunc, "response type = 0x%08lx, forwarding = %s", static_cast<long>(responseType),
           forwarding ? "Y" : "N");
  return forwarding;
}

platform::SerialQueue& TarnControllerDevices::serialDispatchQueue() {
  std::call_once(queueOnce_,
                 [this] { serialQueue_ = std::make_unique<platform::SerialQueue>(className() + ".queue"); });
  return *serialQueue_;
}

bool TarnControllerDevices::runOnSerialQueue(std::function<void()> task, double timeout) {
  auto& queue = serialDispatchQueue();
  if (queue.isCurrent()) {
    task();
    return true;
  }
  return runAndWait(queue, queueTasks_.wrap(std::move(task)), timeout);
}

void TarnControllerDevices::queueTask(std::function<void(const platform::TaskScope::Run&)> task) {
  serialDispatchQueue().async(queueTasks_.wrap(std::move(task)));
}

void TarnControllerDevices::endQueuedTasks() {
  // From the queue's own thread (an observer destroying the controller) the
  // sync runs inline and what is queued behind is left to the close.
  serialDispatchQueue().sync([] {});
  queueTasks_.close();
}

bool TarnControllerDevices::sendPnPEnable() {
  const auto port = devCommPort();
  if (!port || rawCommandMode(*this)) return false;
  Bytes command;
  if (port->getEnableUsbControl()) {
    KvlCommandPOS pos;
    pos.addSetPnP(true);
    command = pos.getBuffer();
  } else {
    KvlCommandYHV hub;
    hub.addSetPnP(true);
    command = hub.getBuffer();
  }
  return port->writeDataInSync(command, 1.0) > 0;
}

bool TarnControllerDevices::sendReadMode(int64_t mode) {
  const auto port = devCommPort();
  const int64_t id = deviceId();
  if (!port || id < 1 || id > 254 || rawCommandMode(*this)) return false;
  Bytes command;
  if (port->getEnableUsbControl()) {
    KvlCommandPOS pos;
    if (!pos.addSetReceiveDataFromUsbPeriperalDeviceWithDeviceID(static_cast<uint8_t>(id), mode != 2)) return false;
    command = pos.getBuffer();
  } else {
    KvlCommandYHV hub;
    if (!hub.addSetDeviceInfoReadWithDeviceID(static_cast<uint8_t>(id), mode)) return false;
    command = hub.getBuffer();
  }
  return port->writeDataInSync(command, 2.0) > 0;
}

}  // namespace tarn
