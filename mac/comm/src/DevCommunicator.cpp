#include "DevCommunicator.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "Clock.h"
#include "internal/Log.h"
#include "Files.h"
#include "ReceivedDataParsers.h"
#include "tarn/hubframe/OutgoingFrames.h"

namespace tarn {

namespace comm {

namespace {
// Where the thread's writes first sent since its WriteMark.
thread_local std::optional<WrittenAt> writtenAt;
// The thread's latest write was cut, and all it had for its devices goes out
// with the rest its port keeps.
thread_local bool restKept = false;

// Whole frames to the hub itself (its page commands), and nothing else.
bool onlyToTheHub(const uint8_t* p, size_t size) {
  while (size > 0) {
    const auto head = hubframe::readHeader(hubframe::ByteView(p, size));
    const size_t frame = head ? hubframe::kHeaderSize + head->length : 0;
    if (!head || head->deviceId != hubframe::kHubId || frame > size) return false;
    p += frame;
    size -= frame;
  }
  return true;
}

// The notices of reads the thread is posting now, innermost first (a
// controller answered inside a notice may take in another read).
struct ReadNotice {
  const DevCommunicator* port;
  int64_t parser;
  const ReadNotice* outer;
};
thread_local const ReadNotice* readNotices = nullptr;

// The loss notices the thread is posting now, innermost first.
struct LossNotice {
  const platform::Notification* notice;
  uint64_t ended;
  const LossNotice* outer;
};
thread_local const LossNotice* lossNotices = nullptr;
}  // namespace

// The frames written to the hub, and what a cut write still owes it.
struct CutFrames {
  // Bumped by each new connection whose reader starts afresh; not under the
  // write's turn.
  std::atomic<uint64_t> connection{0};
  // One write at a time holds the turn, so its bytes and the owed ones go
  // together; the fields below are the holder's.
  std::mutex mutex;  // guards `writing`
  std::condition_variable turnFreed;
  bool writing = false;
  uint64_t connectionSeen = 0;
  hubframe::OutgoingFrames sent;
  DevCommunicator::Bytes owed;
  bool owedSensitive = false;
};

// A write's turn: taken when no other write holds it, waiting for the one
// that does until the deadline (none: until it ends).
class WriteTurn {
 public:
  WriteTurn(CutFrames& cut, const std::optional<platform::SteadyTime>& deadline) : cut_(cut) {
    std::unique_lock lock(cut.mutex);
    const auto free = [&cut] { return !cut.writing; };
    if (deadline) {
      taken_ = platform::waitUntil(cut.turnFreed, lock, *deadline, free);
    } else {
      cut.turnFreed.wait(lock, free);
      taken_ = true;
    }
    if (taken_) cut.writing = true;
  }
  ~WriteTurn() {
    if (!taken_) return;
    {
      std::lock_guard lock(cut_.mutex);
      cut_.writing = false;
    }
    cut_.turnFreed.notify_all();
  }
  WriteTurn(const WriteTurn&) = delete;
  WriteTurn& operator=(const WriteTurn&) = delete;
  bool taken() const { return taken_; }

 private:
  CutFrames& cut_;
  bool taken_ = false;
};

// Hands the parsers' events to the port.
class PortEvents final : public ParserEvents {
 public:
  explicit PortEvents(DevCommunicator& port) : port_(port) {}
  void statusData(int64_t deviceId, const std::array<uint8_t, 4>& block) override {
    port_.deliverStatus(deviceId, DevCommunicator::Bytes(block.begin(), block.end()));
  }
  void normalData(int64_t deviceId, std::vector<uint8_t> data) override {
    port_.deliverNormalData(deviceId, std::move(data));
  }
  bool tracing() const override { return KVLLogger::shared().passesLevel(logFlags(LogLevel::trace)); }
  void trace(const char* func, const std::string& text) override {
    KVLLogger::shared().print(logFlags(LogLevel::trace), func, 0, text);
  }
  void dropped(uint64_t bytes) override {
    TARN_LOG(LogLevel::comm, "DevCommunicator::dataEnqueue", "out of memory, %llu received bytes dropped",
             static_cast<unsigned long long>(bytes));
  }

 private:
  DevCommunicator& port_;
};

// The bytes between the ports' readers and the end of the parser's work,
// each chunk charged a little more for its copies and queue entries.
class ReceiveHandOff : public std::enable_shared_from_this<ReceiveHandOff> {
 public:
  static constexpr size_t kLimit = size_t{1} << 20;
  static constexpr size_t kPerChunk = 256;

  // `mayWait`: false on the thread that empties the hand-off, and for
  // readers that never wait: they get a room even while it is closed, not
  // counted. `parser`, `usbControl`: the port's choice now, which the read
  // keeps.
  std::shared_ptr<ReceiveRoom> take(size_t size, bool mayWait, int64_t parser, bool usbControl) {
    const size_t charge = size + kPerChunk;
    std::unique_lock lock(mutex_);
    // One chunk always fits, however large.
    auto full = [&] { return held_ > 0 && held_ + charge > kLimit; };
    if (mayWait) cv_.wait(lock, [&] { return closed_ || !full(); });
    if (closed_) {
      if (mayWait) return nullptr;
      return std::make_shared<ReceiveRoom>(shared_from_this(), 0, 0, parser, usbControl, lastParsed_, closes_);
    }
    held_ += charge;
    auto room =
        std::make_shared<ReceiveRoom>(shared_from_this(), charge, ++reads_, parser, usbControl, lastParsed_, closes_);
    if (parser != DEV_PARSER_NONE) lastParsed_ = reads_;
    return room;
  }

  // Waits until the events of every read up to `read` are handed on (or
  // have begun to be, by a read whose event wrote to the device), or until
  // the hand-off is closed (or was, after the `closes`-th close): the parser
  // queue may never get to them then, and a close waits for the reader.
  bool waitHandedOn(uint64_t read, uint64_t closes, double timeout) {
    std::unique_lock lock(mutex_);
    const auto inOrder = [&] { return std::max(handed_, asking_) >= read; };
    return platform::waitUntil(cv_, lock, platform::deadlineAfter(timeout),
                               [&] { return inOrder() || closed_ || closes_ != closes; }) &&
           inOrder();
  }

  // The event of `read`, on the parser queue, writes to a device the port no
  // longer parses: it may wait there for the answer, which only an unparsed
  // read brings. Their notices stop waiting for `read`, or each would wait
  // for the other; they still wait for the parsed reads after it.
  void asking(uint64_t read) {
    std::lock_guard lock(mutex_);
    if (read <= asking_) return;
    asking_ = read;
    cv_.notify_all();
  }

  uint64_t reads() {
    std::lock_guard lock(mutex_);
    return reads_;
  }

  // The parser has handed on the events of every read up to `read`: the
  // notices waiting for it are returned, to be run outside the lock.
  std::vector<std::function<void()>> handedOn(uint64_t read) {
    std::lock_guard lock(mutex_);
    handed_ = std::max(handed_, read);
    cv_.notify_all();
    std::vector<std::function<void()>> due;
    auto end = std::partition(waits_.begin(), waits_.end(), [&](const auto& w) { return w.first > handed_; });
    for (auto it = end; it != waits_.end(); ++it) due.push_back(std::move(it->second));
    waits_.erase(end, waits_.end());
    return due;
  }

  bool whenHandedOn(uint64_t read, std::function<void()> then) {
    std::lock_guard lock(mutex_);
    if (read <= handed_) return false;
    waits_.emplace_back(read, std::move(then));
    return true;
  }

  void giveBack(size_t charge) {
    std::lock_guard lock(mutex_);
    held_ -= charge;
    cv_.notify_all();
  }

  void setClosed(bool closed) {
    std::lock_guard lock(mutex_);
    if (closed && !closed_) ++closes_;
    closed_ = closed;
    cv_.notify_all();
  }

  bool waitEmpty(double timeout) {
    std::unique_lock lock(mutex_);
    return platform::waitUntil(cv_, lock, platform::deadlineAfter(timeout), [&] { return held_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  size_t held_ = 0;
  bool closed_ = false;
  uint64_t closes_ = 0;      // times it was closed
  uint64_t reads_ = 0;       // chunks taken in
  uint64_t handed_ = 0;      // chunks whose events the parser has handed on
  uint64_t lastParsed_ = 0;  // the latest chunk taken in under a parser
  uint64_t asking_ = 0;      // the latest chunk whose event wrote to the device (see asking)
  std::vector<std::pair<uint64_t, std::function<void()>>> waits_;
};

struct ReceiveRoom {
  ReceiveRoom(std::shared_ptr<ReceiveHandOff> owner, size_t charge, uint64_t read, int64_t parser, bool usbControl,
              uint64_t parsedBefore, uint64_t closes)
      : owner(std::move(owner)),
        charge(charge),
        read(read),
        parser(parser),
        usbControl(usbControl),
        parsedBefore(parsedBefore),
        closes(closes) {}
  ~ReceiveRoom() { owner->giveBack(charge); }
  ReceiveRoom(const ReceiveRoom&) = delete;
  ReceiveRoom& operator=(const ReceiveRoom&) = delete;
  std::shared_ptr<ReceiveHandOff> owner;
  size_t charge;
  uint64_t read;  // its number among the port's reads (0: not counted)
  // The parser choice when the read was taken in: it is handed on so.
  int64_t parser;
  bool usbControl;
  uint64_t parsedBefore;  // the latest read taken in under a parser before it (0: none)
  uint64_t closes;        // the hand-off's closes when it was taken in
};

}  // namespace comm

namespace {
// How long a loss waits for the data received before it to be handled.
constexpr double kLossWaitSeconds = 3.0;
// How long an unparsed read's notice waits for the parsed reads before it:
// the parser queue may be held (an application's event that does not
// return). A close ends it at once, and a request made in the event it
// waits for lets it go (see ReceiveHandOff::asking).
constexpr double kOrderWaitSeconds = 3.0;

// One event to the application's delegate. Events come on the port's own
// threads, where nothing above catches: what the delegate throws ends the
// event only, and the data goes on to the parser and the observers.
template <typename Event>
void tell(const std::shared_ptr<DevCommunicatorDelegate>& delegate, const Event& event) {
  if (!delegate) return;
  try {
    event(*delegate);
  } catch (...) {
  }
}
}  // namespace

DevCommunicator::DevCommunicator()
    : yhiveParser_(std::make_unique<comm::YhiveFrameParser>()),
      usbControlParser_(std::make_unique<comm::UsbPeripheralControlParser>()),
      cutFrames_(std::make_unique<comm::CutFrames>()),
      receiveHandOff_(std::make_shared<comm::ReceiveHandOff>()),
      parserDispatchQueue_("tarn-parser") {}

DevCommunicator::~DevCommunicator() = default;

bool DevCommunicator::isOpen() { return false; }
bool DevCommunicator::openPortInSync(const DevCommInfo&, double) { return false; }
void DevCommunicator::openPortInAsync(const DevCommInfo&, double) {}
void DevCommunicator::setDevCommInfo(const DevCommInfo&) {}
std::optional<DevCommInfo> DevCommunicator::getDevCommInfo() { return std::nullopt; }
void DevCommunicator::close() {}
void DevCommunicator::close(double) {}
void DevCommunicator::writeDataInAsync(const Bytes&, double) {}
int64_t DevCommunicator::writeDataInSync(const Bytes&, double) { return 0; }
int64_t DevCommunicator::writeDataInSync(const Bytes&, double, const WriteProgress&) { return 0; }
int64_t DevCommunicator::writeSensitiveDataInSync(const Bytes& data, double timeout) {
  return writeDataInSync(data, timeout);
}
int64_t DevCommunicator::getDeviceState() { return DEV_STS_CLOSE; }

void DevCommunicator::setDataParser(int64_t kind, bool enableUsbPeripheralControlWithoutYhive) {
  enableUsbPeripheralControlWithoutYhive_ = enableUsbPeripheralControlWithoutYhive;
  {
    std::lock_guard lock(mutex_);
    availableDevIdArray_.clear();
  }
  if (kind == DEV_PARSER_NONE || kind == DEV_PARSER_ASB || kind == DEV_PARSER_YHIVE)
    dataParserType_ = enableUsbPeripheralControlWithoutYhive ? DEV_PARSER_ASB : kind;
}

void DevCommunicator::setInternalCommunication(bool enable) {
  internalCommunication_ = enable;
  TARN_LOG(LogLevel::trace, "DevCommunicator::setInternalCommunication", "enable = %s", enable ? "Y" : "N");
}

namespace {
// The hub itself and data without a frame share one key.
int64_t waitKey(int64_t deviceId) { return deviceId > 0 ? deviceId : 0; }
}  // namespace

void DevCommunicator::setInternalCommunication(bool enable, int64_t deviceId) {
  const int64_t key = waitKey(deviceId);
  {
    std::lock_guard lock(waitMutex_);
    if (enable) {
      ++waitingIds_[key];
    } else if (const auto it = waitingIds_.find(key); it != waitingIds_.end() && --it->second == 0) {
      waitingIds_.erase(it);
    }
  }
  TARN_LOG(LogLevel::trace, "DevCommunicator::setInternalCommunication", "enable = %s, devID = %ld", enable ? "Y" : "N",
           static_cast<long>(deviceId));
}

bool DevCommunicator::isInternalCommunication() const {
  if (internalCommunication_) return true;
  std::lock_guard lock(waitMutex_);
  return !waitingIds_.empty();
}

bool DevCommunicator::isInternalCommunication(int64_t deviceId) const {
  if (internalCommunication_) return true;
  std::lock_guard lock(waitMutex_);
  return waitingIds_.count(waitKey(deviceId)) > 0;
}

namespace {
// Whether `deviceId` may be used given the hub's list `ids`; nullopt when the
// answer does not depend on the list.
std::optional<bool> idAvailableWithoutList(const std::string& deviceId, bool usbControl) {
  if (deviceId.empty()) return false;
  // The text's integer value, as the platform reads it: leading digits, 0 when none.
  const long long value = std::strtoll(deviceId.c_str(), nullptr, 10);
  if (value > 254) return false;
  if (value == 0) return true;
  if (value == -1 && usbControl) return true;
  return std::nullopt;
}

bool listHolds(const std::vector<std::string>& ids, const std::string& deviceId) {
  return std::find(ids.begin(), ids.end(), deviceId) != ids.end();
}
}  // namespace

bool DevCommunicator::isDeviceIdAvailable(const std::string& deviceId) {
  if (const auto fixed = idAvailableWithoutList(deviceId, enableUsbPeripheralControlWithoutYhive_)) return *fixed;
  std::lock_guard lock(mutex_);
  return listHolds(availableDevIdArray_, deviceId);
}

std::optional<std::vector<std::string>> DevCommunicator::getAvailableDeviceIdList() {
  std::lock_guard lock(mutex_);
  if (availableDevIdArray_.empty()) return std::nullopt;
  return availableDevIdArray_;
}

int64_t DevCommunicator::getRegisteredDeviceCount() {
  std::lock_guard lock(mutex_);
  return static_cast<int64_t>(registeredDevIdDictionary_.size());
}

bool DevCommunicator::registerDeviceID(int64_t deviceId, const std::string& deviceName) {
  static const char* const kFunc = "DevCommunicator::registerDeviceID";
  TARN_LOG(LogLevel::trace, kFunc, "devID (%ld) deviceName = %s", static_cast<long>(deviceId), deviceName.c_str());
  const std::string id = std::to_string(deviceId);
  if (!isDeviceIdAvailable(id)) return false;
  {
    std::lock_guard lock(mutex_);
    if (!registeredDevIdDictionary_.emplace(id, deviceName).second) return false;
  }
  TARN_LOG(LogLevel::trace, kFunc, "devID (%s) has been added to the dictionary", id.c_str());
  return true;
}

namespace {
// Removes `id` from `registered` under `mutex`; tells whether none is left.
bool removeRegistration(std::mutex& mutex, std::map<std::string, std::string>& registered, int64_t deviceId,
                        const char* function) {
  const std::string id = std::to_string(deviceId);
  bool removed = false;
  bool none = false;
  {
    std::lock_guard lock(mutex);
    removed = registered.erase(id) > 0;
    none = registered.empty();
  }
  if (removed) TARN_LOG(LogLevel::trace, function, "devID (%s) has been removed from the dictionary", id.c_str());
  return none;
}
}  // namespace

void DevCommunicator::unregisterDeviceID(int64_t deviceId, double portCloseTimeout) {
  static const char* const kFunc = "DevCommunicator::unregisterDeviceID";
  if (removeRegistration(mutex_, registeredDevIdDictionary_, deviceId, kFunc)) {
    TARN_LOG(LogLevel::trace, kFunc, "getRegisteredDeviceCount is 0, close");
    close(portCloseTimeout);
  }
}

void DevCommunicator::withdrawDeviceID(int64_t deviceId) {
  removeRegistration(mutex_, registeredDevIdDictionary_, deviceId, "DevCommunicator::withdrawDeviceID");
}

void DevCommunicator::updateAvailableDeviceId(const std::optional<Bytes>& report) {
  static const char* const kFunc = "DevCommunicator::updateAvailableDeviceId";
  std::vector<std::string> ids;
  if (!report || (report->size() == 1 && (*report)[0] == 0)) {
    TARN_LOG(LogLevel::trace, kFunc, "removes all the device IDs in the list");
  } else {
    for (const uint8_t byte : *report) {
      ids.push_back(std::to_string(byte));
      TARN_LOG(LogLevel::trace, kFunc, "devID (%s) has been added to the array", ids.back().c_str());
    }
  }
  size_t before = 0;
  std::vector<std::string> registered;
  {
    std::lock_guard lock(mutex_);
    before = availableDevIdArray_.size();
    availableDevIdArray_ = ids;
    ++deviceIdListCount_.reports;
    deviceIdListCount_.reads = handedOnRead();
    for (const auto& entry : registeredDevIdDictionary_) registered.push_back(entry.first);
  }
  deviceIdListMoved_.notify_all();
  if (ids.empty()) return;
  // Pruned against this report, not the live list: another controller's open
  // may clear that list meanwhile, and must not drop everyone's registration.
  for (const auto& id : registered) {
    const auto fixed = idAvailableWithoutList(id, enableUsbPeripheralControlWithoutYhive_);
    if (fixed ? *fixed : listHolds(ids, id)) continue;
    TARN_LOG(LogLevel::trace, kFunc, "this device id(%s) is unavailable, remove from the dictionary", id.c_str());
    std::lock_guard lock(mutex_);
    registeredDevIdDictionary_.erase(id);
  }
  if (ids.size() != before) {
    platform::NotificationCenter::defaultCenter().post(usbIdListUpdateNotification, int64_t{255},
                                                       platform::UserInfo{{kUsbIdArrayKey, ids}});
  }
}

DevCommunicator::DeviceIdListMark DevCommunicator::markDeviceIdList() const {
  // Made before the switch is written: its answer comes in a later read.
  const uint64_t reads = receiveHandOff_->reads();
  std::lock_guard lock(mutex_);
  DeviceIdListMark mark = deviceIdListCount_;
  mark.reads = reads;
  return mark;
}

std::optional<std::vector<std::string>> DevCommunicator::waitForDeviceIdList(const DeviceIdListMark& since,
                                                                             double timeout, bool keptWillDo) {
  std::unique_lock lock(mutex_);
  // A later parser change may empty a list reported meanwhile: the wait
  // goes on for the next report.
  // A list whose read is not known (reported off the parser) counts by its report.
  const auto listed = [&] {
    const auto& latest = deviceIdListCount_;
    const bool after = latest.reports > since.reports && (latest.reads == 0 || latest.reads > since.reads);
    return !availableDevIdArray_.empty() && (keptWillDo || after);
  };
  const auto lost = [&] { return deviceIdListCount_.losses > since.losses; };
  platform::waitUntil(deviceIdListMoved_, lock, platform::deadlineAfter(timeout), [&] { return lost() || listed(); });
  if (lost() || !listed()) return std::nullopt;
  return availableDevIdArray_;
}

bool DevCommunicator::lostSince(const DeviceIdListMark& since) const {
  std::lock_guard lock(mutex_);
  return deviceIdListCount_.losses > since.losses;
}

void DevCommunicator::deviceIdNotificationHandler(const platform::Notification& notification) {
  const int64_t* id = notification.objectAs<int64_t>();
  if (id == nullptr) {
    TARN_LOG(LogLevel::trace, "DevCommunicator::deviceIdNotificationHandler", "device id is nil");
    return;
  }
  const bool usbControl = enableUsbPeripheralControlWithoutYhive_;
  if ((!usbControl && *id == 255) || (usbControl && *id == 80)) {
    // Other ports' reports carry no entry under this port's key.
    if (const Bytes* report = notification.value<Bytes>(notificationKey())) updateAvailableDeviceId(*report);
  }
}

void DevCommunicator::startDeviceIdObservation() {
  std::weak_ptr<DevCommunicator> weak = weak_from_this();
  auto& center = platform::NotificationCenter::defaultCenter();
  platform::ObserverRegistration registration(
      center, center.addObserver(normalDataInputNotification, [weak](const platform::Notification& notification) {
        if (auto port = weak.lock()) port->deviceIdNotificationHandler(notification);
      }));
  std::lock_guard lock(observerMutex_);
  deviceIdObserver_ = std::move(registration);
}

void DevCommunicator::stopDeviceIdObservation() {
  platform::ObserverRegistration registration;
  {
    std::lock_guard lock(observerMutex_);
    registration = std::move(deviceIdObserver_);
  }
  registration.reset();  // outside the lock: it waits for a running call
}

void DevCommunicator::dataEnqueue(const Bytes& data) { handOffReceived(data, countReceived(data.size())); }

DevCommunicator::ReceiveRoom DevCommunicator::takeReceiveRoom(size_t size) {
  // The parser's own thread never waits for itself (a write answered at once).
  if (parserDispatchQueue_.isCurrent()) return countReceived(size);
  return receiveHandOff_->take(size, true, dataParserType_, enableUsbPeripheralControlWithoutYhive_);
}

DevCommunicator::ReceiveRoom DevCommunicator::countReceived(size_t size) {
  // Counted, so a loss waits for it too, but never waited for here.
  return receiveHandOff_->take(size, false, dataParserType_, enableUsbPeripheralControlWithoutYhive_);
}

bool DevCommunicator::handsOnReads() const { return handsOnReads(dataParserType_ != DEV_PARSER_NONE); }

bool DevCommunicator::handsOnReads(bool parsed) const {
  if (parsed && parserDispatchQueue_.isCurrent()) return true;
  for (const auto* notice = comm::readNotices; notice != nullptr; notice = notice->outer) {
    if (notice->port == this) return true;
  }
  return false;
}

int64_t DevCommunicator::noticedReadParser() const {
  for (const auto* notice = comm::readNotices; notice != nullptr; notice = notice->outer) {
    if (notice->port == this) return notice->parser;
  }
  return 0;
}

int64_t DevCommunicator::writeKeepingFrames(const Bytes& data, const WriteProgress& completion, bool sensitive,
                                            const SendBytes& send,
                                            const std::optional<platform::SteadyTime>& turnDeadline) {
  auto& cut = *cutFrames_;
  comm::restKept = false;
  const comm::WriteTurn turn(cut, turnDeadline);
  if (!turn.taken()) {
    TARN_LOG(LogLevel::comm, "DevCommunicator::writeKeepingFrames",
             "another write still runs at the time-out, nothing written");
    return 0;
  }
  if (cut.connectionSeen != cut.connection) {
    cut.connectionSeen = cut.connection;
    cut.sent.reset();
    cut.owed.clear();
  }
  if (!cut.owed.empty()) {
    uint64_t owedOn = cut.connection;
    const auto moved = static_cast<size_t>(std::max<int64_t>(0, send(cut.owed, {}, cut.owedSensitive, owedOn)));
    cut.owed.erase(cut.owed.begin(), cut.owed.begin() + static_cast<std::ptrdiff_t>(std::min(moved, cut.owed.size())));
    if (!cut.owed.empty()) return 0;
    TARN_LOG(LogLevel::comm, "DevCommunicator::writeKeepingFrames", "the rest of a cut hub frame went out");
  }
  uint64_t on = connection();
  // Counted before the first byte can go out: a read taken in during the
  // write counts as after it.
  const uint64_t reads = readsBeforeWrite();
  const auto moved = static_cast<size_t>(std::max<int64_t>(0, send(data, completion, sensitive, on)));
  const size_t sent = std::min(moved, data.size());
  if (sent > 0 && !comm::writtenAt) comm::writtenAt = WrittenAt{on, reads};
  if (dataParserType_ != DEV_PARSER_YHIVE || cut.connectionSeen != cut.connection) {
    // Not hub frames, or a new connection came meanwhile: nothing to follow.
    cut.sent.reset();
    return static_cast<int64_t>(sent);
  }
  cut.sent.feed(data.data(), sent);
  if (sent < data.size() && cut.sent.inside()) {
    cut.owed = cut.sent.finish(data.data() + sent, data.size() - sent);
    cut.owedSensitive = sensitive;
    cut.sent.feed(cut.owed.data(), cut.owed.size());
    // A job's request in the cut frame reaches its device with the rest: its
    // answer will come. What goes nowhere may only be the hub's page finish.
    const size_t kept = std::min(cut.owed.size(), data.size() - sent);
    comm::restKept = comm::onlyToTheHub(data.data() + sent + kept, data.size() - sent - kept);
    TARN_LOG(LogLevel::comm, "DevCommunicator::writeKeepingFrames",
             "write cut inside a hub frame, %lu bytes of it owed to the next write",
             static_cast<unsigned long>(cut.owed.size()));
  }
  return static_cast<int64_t>(sent);
}

void DevCommunicator::newConnection(bool readsOn) {
  if (!readsOn) ++cutFrames_->connection;
  ++connections_;
}

uint64_t DevCommunicator::connection() const { return connections_; }

void DevCommunicator::noteWriteSent() {
  comm::restKept = false;
  const uint64_t reads = readsBeforeWrite();
  if (!comm::writtenAt) comm::writtenAt = WrittenAt{connection(), reads};
}

uint64_t DevCommunicator::readsBeforeWrite() {
  // A write inside the event of a read, on a port that no longer parses:
  // its answer comes unparsed, and must not wait for the event that asked.
  if (dataParserType_ == DEV_PARSER_NONE && parserDispatchQueue_.isCurrent() && handedOnRead_ > 0)
    receiveHandOff_->asking(handedOnRead_);
  return receiveHandOff_->reads();
}

DevCommunicator::WriteMark::WriteMark() {
  comm::writtenAt.reset();
  comm::restKept = false;
}

bool DevCommunicator::WriteMark::restKept() const { return comm::restKept; }

WrittenAt DevCommunicator::WriteMark::at() const { return comm::writtenAt.value_or(WrittenAt{}); }

uint64_t DevCommunicator::handedOnRead() const { return parserDispatchQueue_.isCurrent() ? handedOnRead_.load() : 0; }

bool DevCommunicator::whenHandedOn(uint64_t read, std::function<void()> then) {
  return receiveHandOff_->whenHandedOn(read, std::move(then));
}

void DevCommunicator::closeReceiveHandOff() { receiveHandOff_->setClosed(true); }

void DevCommunicator::openReceiveHandOff() { receiveHandOff_->setClosed(false); }

void DevCommunicator::restartReceivedDataParsers(platform::SerialQueue* via) {
  std::weak_ptr<DevCommunicator> weak = weak_from_this();
  auto restart = [weak] {
    auto port = weak.lock();
    if (!port) return;
    port->parserDispatchQueue_.async([weak] {
      auto self = weak.lock();
      if (!self) return;
      const size_t dropped = self->yhiveParser_->restart() + self->usbControlParser_->restart();
      if (dropped > 0)
        TARN_LOG(LogLevel::trace, "DevCommunicator::restartReceivedDataParsers",
                 "new connection, %lu bytes of an unfinished frame dropped", static_cast<unsigned long>(dropped));
    });
  };
  if (via != nullptr)
    via->async(std::move(restart));
  else
    restart();
}

bool DevCommunicator::waitForReceivedData(double timeout) {
  if (parserDispatchQueue_.isCurrent()) return false;
  return receiveHandOff_->waitEmpty(timeout);
}

void DevCommunicator::handOffReceived(const Bytes& data, ReceiveRoom room) {
  std::weak_ptr<DevCommunicator> weak = weak_from_this();
  // The room goes back with the task, once it has run.
  parserDispatchQueue_.async([weak, data, room = std::move(room)] {
    auto port = weak.lock();
    if (!port) return;
    port->handedOnRead_ = room ? room->read : 0;
    // As the port took it in: a parser switched since (an open's probe)
    // neither drops it nor hands it on a second time.
    const int64_t kind = room ? room->parser : port->dataParserType_.load();
    const bool usbControl = room ? room->usbControl : port->enableUsbPeripheralControlWithoutYhive_.load();
    TARN_LOG(LogLevel::trace, "DevCommunicator::dataEnqueue", "dataParserType = %ld", static_cast<long>(kind));
    if (kind == DEV_PARSER_YHIVE) {
      port->yHiveDataEnqueue(data);
    } else if (kind == DEV_PARSER_ASB) {
      if (usbControl) {
        port->usbPeripheralControlDeviceDataEnqueue(data);
      } else {
        port->dataEnqueue(data, false, -1);
      }
    }
    if (!room || room->read == 0) return;
    for (const auto& then : room->owner->handedOn(room->read)) then();
  });
}

void DevCommunicator::yHiveDataEnqueue(const Bytes& data) {
  comm::PortEvents events(*this);
  try {
    yhiveParser_->feed(data.data(), data.size(), events);
  } catch (const std::exception& error) {
    TARN_LOG(LogLevel::trace, "DevCommunicator::yHiveDataEnqueue", "yHiveDataEnqueue, ex = %s", error.what());
  }
}

void DevCommunicator::usbPeripheralControlDeviceDataEnqueue(const Bytes& data) {
  comm::PortEvents events(*this);
  usbControlParser_->feed(data.data(), data.size(), events);
}

void DevCommunicator::dataEnqueue(const Bytes& data, bool isNormalData, int64_t deviceId) {
  comm::PortEvents events(*this);
  // The chunk's events go whole when their memory cannot be had; the first
  // chunk of a run is logged.
  static thread_local bool dropping = false;
  try {
    comm::dataEnqueue(data.data(), data.size(), isNormalData, deviceId, events);
    dropping = false;
  } catch (const std::bad_alloc&) {
    if (!std::exchange(dropping, true)) events.dropped(data.size());
  }
}

bool DevCommunicator::is1stASB(uint8_t byte) { return comm::is1stASB(byte); }
bool DevCommunicator::is2stASB(uint8_t byte) { return comm::is2stASB(byte); }
bool DevCommunicator::is3stASB(uint8_t byte) { return comm::is3stASB(byte); }
bool DevCommunicator::is4stASB(uint8_t byte) { return comm::is4stASB(byte); }
bool DevCommunicator::compareASB(uint8_t byte, int64_t position) { return comm::compareASB(byte, position); }

std::string DevCommunicator::notificationKey() const {
  std::lock_guard lock(mutex_);
  return notificationKey_;
}

void DevCommunicator::setNotificationKey(const std::string& key) {
  std::lock_guard lock(mutex_);
  notificationKey_ = key;
}

void DevCommunicator::postKeyed(const char* name, std::any object, std::any value) {
  const std::string key = notificationKey();
  if (key.empty()) return;
  platform::NotificationCenter::defaultCenter().post(name, std::move(object),
                                                     platform::UserInfo{{key, std::move(value)}});
}

void DevCommunicator::deliverNormalData(int64_t deviceId, Bytes data) {
  postKeyed(normalDataInputNotification, deviceId, data);
  tell(devDelegate(), [&](DevCommunicatorDelegate& d) { d.normalDataInputEvent(deviceId, data); });
}

void DevCommunicator::deliverStatus(int64_t deviceId, Bytes block) {
  postKeyed(printerStatusDataInputNotification, deviceId, block);
  tell(devDelegate(), [&](DevCommunicatorDelegate& d) { d.printerStatusDataInputEvent(deviceId, block); });
}

void DevCommunicator::postOpenCompleted() { postKeyed(openCompletedNotification, std::any(), true); }

void DevCommunicator::notifyOpenCompleted(bool success) {
  tell(devDelegate(), [&](DevCommunicatorDelegate& d) { d.openCompletedEvent(success); });
}

void DevCommunicator::postDataInput(const Bytes& data, const ReceiveRoom& room) {
  const int64_t parser = room ? room->parser : dataParserType_.load();
  if (room && parser == DEV_PARSER_NONE && room->parsedBefore > 0 && !parserDispatchQueue_.isCurrent() &&
      !room->owner->waitHandedOn(room->parsedBefore, room->closes, kOrderWaitSeconds))
    TARN_LOG(LogLevel::comm, "DevCommunicator::postDataInput",
             "parsed reads before this one still not handed on (port closed or parser queue held)");
  const comm::ReadNotice notice{this, parser, comm::readNotices};
  comm::readNotices = &notice;
  try {
    postKeyed(dataInputNotification, std::any(), data);
  } catch (...) {
    comm::readNotices = notice.outer;
    throw;
  }
  comm::readNotices = notice.outer;
}

void DevCommunicator::notifyDataInput(const Bytes& data) {
  tell(devDelegate(), [&](DevCommunicatorDelegate& d) { d.dataInputEvent(data); });
}

void DevCommunicator::postDataOutput(int64_t written) {
  postKeyed(dataOutputNotification, std::any(), written);
  tell(devDelegate(), [&](DevCommunicatorDelegate& d) { d.dataOutputEvent(written); });
}

void DevCommunicator::postDisconnected(uint64_t ended) {
  // What was received before the loss is handled before it, so the last
  // status a controller reports is the loss.
  waitForReceivedData(kLossWaitSeconds);
  {
    // No list comes on a lost link: whoever waits for one stops.
    std::lock_guard lock(mutex_);
    ++deviceIdListCount_.losses;
  }
  deviceIdListMoved_.notify_all();
  postLossNotice(ended);
  tell(devDelegate(), [](DevCommunicatorDelegate& d) { d.disconnectedEvent(); });
}

void DevCommunicator::postLossNotice(uint64_t ended) {
  const std::string key = notificationKey();
  if (key.empty()) return;
  const platform::Notification notice{disconnectedNotification, std::any(),
                                      platform::UserInfo{{key, std::string("disconnected")}}};
  // Observers run on this thread, inside the post: the connection is theirs
  // to ask for while they handle this very notice.
  const comm::LossNotice loss{&notice, ended, comm::lossNotices};
  comm::lossNotices = &loss;
  struct Leave {
    const comm::LossNotice& loss;
    ~Leave() { comm::lossNotices = loss.outer; }
  } leave{loss};
  platform::NotificationCenter::defaultCenter().post(notice);
}

std::optional<uint64_t> endedConnection(const platform::Notification& notification) {
  for (const auto* loss = comm::lossNotices; loss != nullptr; loss = loss->outer) {
    if (loss->notice == &notification) return loss->ended;
  }
  return std::nullopt;
}

void DevCommunicator::runWithConcurrentDispatchQueue(std::function<void()> block) {
  platform::dispatchConcurrent(std::move(block));
}

void DevCommunicator::runWithSerialDispatchQueue(std::function<void()> block) {
  static platform::SerialQueue* queue = new platform::SerialQueue("tarn-comm-serial");  // created once
  queue->async(std::move(block));
}

void DevCommunicator::runWithSerialDispatchQueue(platform::SerialQueue& queue, std::function<void()> block) {
  queue.async(std::move(block));
}

std::string DevCommunicator::getHostModelName() { return platform::hostMachineName(); }

std::string DevCommunicator::getBuildDateInfo() {
  // __DATE__ is "Mmm dd yyyy" in English, __TIME__ "hh:mm:ss".
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::string date = __DATE__;
  const std::string time = __TIME__;
  int month = 1;
  for (int i = 0; i < 12; ++i) {
    if (date.compare(0, 3, kMonths[i]) == 0) month = i + 1;
  }
  const int day = std::atoi(date.substr(4, 2).c_str());
  char text[16];
  std::snprintf(text, sizeof text, "%s%02d%02d%s%s", date.substr(7, 4).c_str(), month, day, time.substr(0, 2).c_str(),
                time.substr(3, 2).c_str());
  return text;
}

}  // namespace tarn
