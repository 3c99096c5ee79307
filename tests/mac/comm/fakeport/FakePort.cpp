/*
 * Device I/O is played out in memory: opening and closing change devState_ and raise the base
 * class's notifications, and writes are appended to written_ and chunks_. The async calls queue
 * the same work on workQueue_. A write runs its one-shot step, then writeOut, directly or through
 * the base's frame keeping, and a responder's reply comes back in through receive. mutex_ guards
 * the records and hooks and is released before a hook runs, while writeMutex_ is held for a whole
 * write.
 */
#include "FakePort.h"

#include <algorithm>
#include <utility>

#include "KVLLogger.h"

namespace tarn::test {

FakePort::FakePort() = default;

// A port can be destroyed while still open, before closeNow has stopped the observation.
FakePort::~FakePort() { stopDeviceIdObservation(); }

FakePort::Install::Install(std::vector<int64_t> types, std::function<void(const std::shared_ptr<FakePort>&)> created) {
  for (const int64_t type : types) {
    // setCreator hands back the creator it replaces, which the guard keeps for its destructor. The
    // callback sees the port before the factory does, so a test can set limits or failures ahead
    // of the first open.
    previous_.emplace_back(type, DevCommFactory::setCreator(type, [created]() -> DevCommFactory::Port {
                             auto port = std::make_shared<FakePort>();
                             if (created) created(port);
                             return port;
                           }));
  }
}

FakePort::Install::~Install() {
  for (auto& [type, creator] : previous_) DevCommFactory::setCreator(type, std::move(creator));
}

bool FakePort::isOpen() { return (devState_ & DEV_STS_OPEN) != 0; }

bool FakePort::openNow(const DevCommInfo& info) {
  setDevCommInfo(info);
  // Opening an open port reports success but counts no new open or connection; the new info has
  // already been stored.
  if (isOpen()) {
    notifyOpenCompleted(true);
    return true;
  }
  // A port enters the factory's table while it opens.
  DevCommFactory::addCommPortInDictionary(shared_from_this());
  if (openFails_) {
    notifyOpenCompleted(false);
    return false;
  }
  // The state is set before any notification, so a handler that asks isOpen() gets true.
  devState_ = DEV_STS_OPEN | DEV_STS_CONNECTED;
  newConnection();
  ++openCount_;
  startDeviceIdObservation();
  postOpenCompleted();
  notifyOpenCompleted(true);
  return true;
}

bool FakePort::openPortInSync(const DevCommInfo& info, double) {
  openNow(info);
  // Asks the state again, so a close made by a handler during the open shows in the result.
  return isOpen();
}

void FakePort::openPortInAsync(const DevCommInfo& info, double) {
  // The queued task holds only a weak pointer, so it does not keep the port alive and does nothing
  // once the port is gone.
  std::weak_ptr<DevCommunicator> weak = weak_from_this();
  workQueue_.async([weak, info] {
    if (auto self = weak.lock()) static_cast<FakePort&>(*self).openNow(info);
  });
}

void FakePort::setDevCommInfo(const DevCommInfo& info) {
  std::lock_guard lock(mutex_);
  info_ = info.copy();
}

std::optional<DevCommInfo> FakePort::getDevCommInfo() {
  std::lock_guard lock(mutex_);
  if (!info_) return std::nullopt;
  return info_->copy();
}

void FakePort::close() { close(1.0); }

void FakePort::close(double timeout) {
  std::function<void()> before;
  {
    std::lock_guard lock(mutex_);
    // Taking the step out under the lock makes it run once; calling it unlocked lets it use
    // methods that lock mutex_.
    before = std::exchange(beforeClose_, nullptr);
  }
  if (before) before();
  closeNow(timeout);
}

void FakePort::closeNow(double timeout) {
  // A repeated close changes neither closeCount_ nor lastCloseTimeout_.
  if (!isOpen()) return;
  lastCloseTimeout_ = timeout;
  clearStateBits(DEV_STS_CONNECTED | DEV_STS_OFFLINE);
  {
    std::lock_guard wait(writeMutex_);  // a running write ends first
  }
  // Stored after the wait, so the running write's clearing of DEV_STS_WRITING cannot come later.
  devState_ = DEV_STS_CLOSE;
  ++closeCount_;
  stopDeviceIdObservation();
  // Unshared ports leave the table when they close (the state is already
  // closed, so the factory's close of this port returns at once).
  if (DevCommFactory::getCommPortShareType() == DEV_PORT_REQ_NON_SHARED) {
    if (auto info = getDevCommInfo()) DevCommFactory::removeCommPortInDictionary(*info);
  }
}

void FakePort::writeDataInAsync(const Bytes& data, double timeout) {
  std::weak_ptr<DevCommunicator> weak = weak_from_this();
  workQueue_.async([weak, data, timeout] {
    if (auto self = weak.lock()) {
      const int64_t written = self->writeDataInSync(data, timeout);
      static_cast<FakePort&>(*self).postDataOutput(written);
    }
  });
}

int64_t FakePort::writeDataInSync(const Bytes& data, double timeout) { return writeDataInSync(data, timeout, {}); }

int64_t FakePort::writeDataInSync(const Bytes& data, double, const WriteProgress& completion) {
  // Held through the step, the progress calls and the responder. The mutex is not recursive, so
  // none of them may write to this port, or close it while open, on the same thread.
  std::lock_guard serial(writeMutex_);
  std::function<void()> before;
  {
    std::lock_guard lock(mutex_);
    before = std::exchange(beforeWrite_, nullptr);
  }
  if (before) before();
  if (!keepsFrames_) return writeOut(data, completion);
  return writeKeepingFrames(
      data, completion, false,
      [this](const Bytes& bytes, const WriteProgress& done, bool, uint64_t&) { return writeOut(bytes, done); });
}

int64_t FakePort::writeOut(const Bytes& data, const WriteProgress& completion) {
  const int64_t state = devState_;
  if (!(state & DEV_STS_OPEN) || (state & DEV_STS_OFFLINE) || data.empty()) return 0;
  setStateBits(DEV_STS_WRITING);
  const auto info = getDevCommInfo();
  // At least 1, since a chunk of 0 would never advance the loop.
  const size_t chunk = static_cast<size_t>(std::max<int32_t>(1, info ? info->maxWriteLength() : 1024));
  size_t limit = writeLimit_ ? static_cast<size_t>(std::max<int64_t>(0, *writeLimit_)) : data.size();
  std::function<std::optional<size_t>(const Bytes&)> cut;
  {
    std::lock_guard lock(mutex_);
    cut = writeCut_;
  }
  if (const auto at = cut ? cut(data) : std::nullopt) limit = std::min(limit, *at);
  size_t done = 0;
  // The offline bit is read again before each piece, so a loss during the write ends it with the
  // count so far.
  while (done < data.size() && done < limit && !(devState_ & DEV_STS_OFFLINE)) {
    // With 10 bytes, a chunk of 4 and a limit of 7, the pieces are 4 and 3 bytes and the result is
    // 7.
    const size_t n = std::min({chunk, data.size() - done, limit - done});
    Bytes piece(data.begin() + static_cast<std::ptrdiff_t>(done), data.begin() + static_cast<std::ptrdiff_t>(done + n));
    KVLLogger::shared().writeData(piece);
    {
      std::lock_guard lock(mutex_);
      written_.insert(written_.end(), piece.begin(), piece.end());
      chunks_.push_back(std::move(piece));
    }
    if (done == 0) noteWriteSent();
    done += n;
    if (completion) completion(static_cast<int64_t>(done), static_cast<int64_t>(data.size()));
  }
  clearStateBits(DEV_STS_WRITING);
  Responder responder;
  {
    std::lock_guard lock(mutex_);
    responder = responder_;
  }
  // The responder sees only the accepted bytes and is not called when there are none. Its reply is
  // delivered before the write returns.
  if (responder && done > 0) {
    if (auto reply = responder(Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(done)))) receive(*reply);
  }
  return static_cast<int64_t>(done);
}

int64_t FakePort::getDeviceState() { return devState_; }

void FakePort::beforeNextWrite(std::function<void()> step) {
  std::lock_guard lock(mutex_);
  beforeWrite_ = std::move(step);
}

void FakePort::beforeNextClose(std::function<void()> step) {
  std::lock_guard lock(mutex_);
  beforeClose_ = std::move(step);
}

void FakePort::setWriteCut(std::function<std::optional<size_t>(const Bytes& data)> cut) {
  std::lock_guard lock(mutex_);
  writeCut_ = std::move(cut);
}

void FakePort::setResponder(Responder responder) {
  std::lock_guard lock(mutex_);
  responder_ = std::move(responder);
}

void FakePort::receive(const Bytes& data) {
  if (!isOpen() || data.empty()) return;
  setStateBits(DEV_STS_READING);
  auto room = countReceived(data.size());
  postDataInput(data, room);
  notifyDataInput(data);
  handOffReceived(data, std::move(room));
  clearStateBits(DEV_STS_READING);
}

void FakePort::loseDevice() {
  if (!isOpen()) return;
  // DEV_STS_OPEN stays set, so isOpen() remains true and a close still counts, but writes return
  // 0.
  setStateBits(DEV_STS_OFFLINE);
  clearStateBits(DEV_STS_CONNECTED);
  postDisconnected(connection());
}

DevCommunicator::Bytes FakePort::written() {
  std::lock_guard lock(mutex_);
  return written_;
}

std::vector<DevCommunicator::Bytes> FakePort::chunks() {
  std::lock_guard lock(mutex_);
  return chunks_;
}

void FakePort::clearWritten() {
  std::lock_guard lock(mutex_);
  written_.clear();
  chunks_.clear();
}

}  // namespace tarn::test
