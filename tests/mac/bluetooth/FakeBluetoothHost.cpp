/*
 * Plays Bluetooth devices from specs, so that port and discovery code can run without a radio. The
 * host keeps paired, unpaired and inquiry devices in three lists under its own mutex; each device
 * guards its spec and records with a second one. Opening a channel makes a socket pair: one end
 * goes into a real SocketRfcommChannel, the other stays with the device, where readPeer, writePeer
 * and dropPeer act as the remote side. A service search has to run before the serial port record
 * is handed out.
 */
#include "FakeBluetoothHost.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "SerialQueue.h"

namespace tarn::test {

namespace {
// The channel id is written even when the scripted result is a failure, so a caller has to go by
// the result and not by the id.
class Record : public platform::BluetoothServiceRecord {
 public:
  Record(uint8_t id, int result) : id_(id), result_(result) {}
  int getRFCOMMChannelID(uint8_t& channelId) override {
    channelId = id_;
    return result_;
  }

 private:
  uint8_t id_;
  int result_;
};
}  // namespace

// Owns peerFd, the far end of the latest channel, and closes it in the destructor. The other end
// is handed to the channel and is not closed here.
struct FakeBluetoothHost::Device : platform::BluetoothDevice, std::enable_shared_from_this<Device> {
  explicit Device(FakeBtDeviceSpec s) : spec(std::move(s)) {}
  ~Device() override {
    if (peerFd >= 0) ::close(peerFd);
  }

  std::string addressString() override { return spec.address; }
  std::optional<std::string> name() override { return spec.name; }
  uint32_t classOfDevice() override { return spec.classOfDevice; }
  int openConnection(uint16_t pageTimeout) override {
    std::lock_guard lock(mutex);
    // Time and page timeout are pushed together, so index n in both lists belongs to the same
    // request. Requests scripted to fail are recorded too, which lets a test count retries.
    connections.push_back(platform::steadyNow());
    pages.push_back(pageTimeout);
    return spec.openConnectionResult;
  }
  int closeConnection() override { return platform::kBtSuccess; }
  bool isPaired() override { return spec.paired; }
  int requestAuthentication() override {
    // Counted in an atomic and without the mutex, which is why authentications() can read it
    // without locking.
    ++authentications;
    return spec.authenticationResult;
  }
  std::shared_ptr<platform::BluetoothServiceRecord> getServiceRecordForUUID(uint16_t uuid16) override {
    std::lock_guard lock(mutex);
    // Before performSDPQuery has run the answer is null even for a device with a serial port, so a
    // caller that skips the search finds no service.
    if (uuid16 != 0x1101 || !spec.hasSerialPort || !searched) return nullptr;
    return std::make_shared<Record>(spec.channelId, spec.channelIdResult);
  }
  int performSDPQuery() override {
    std::lock_guard lock(mutex);
    searched = true;
    return platform::kBtSuccess;
  }
  int openRFCOMMChannelSync(std::shared_ptr<platform::RfcommChannel>& channel, uint8_t channelId,
                            std::weak_ptr<platform::RfcommChannelDelegate> delegate) override {
    std::lock_guard lock(mutex);
    // A refused open returns before anything is touched: the caller's channel pointer and an
    // earlier far end stay as they were.
    if (!spec.channelOpens || channelId != spec.channelId) return platform::kBtErrorIo;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return platform::kBtErrorIo;
    // A device keeps one far end. The old one is closed after the new pair exists, so a failing
    // socketpair does not cost the earlier channel its peer.
    if (peerFd >= 0) ::close(peerFd);
    peerFd = fds[1];
    auto socketChannel = std::make_shared<platform::SocketRfcommChannel>(fds[0], spec.mtu);
    // The delegate is set before start, so it is already in place when the channel begins to work.
    socketChannel->setDelegate(std::move(delegate));
    socketChannel->start();
    channel = socketChannel;
    return platform::kBtSuccess;
  }
  int openRFCOMMChannelAsync(std::shared_ptr<platform::RfcommChannel>& channel, uint8_t channelId,
                             std::weak_ptr<platform::RfcommChannelDelegate> delegate) override {
    std::shared_ptr<platform::RfcommChannel> opened;
    // The result goes to the delegate and not to the caller. With channelOpens false the call
    // still returns kBtSuccess, channel becomes null, and the delegate later gets kBtErrorIo.
    const int rc = openRFCOMMChannelSync(opened, channelId, delegate);
    channel = opened;
    if (!spec.reportsAsyncOpen) return platform::kBtSuccess;
    // Reported from another thread, as the platform does.
    platform::dispatchConcurrent([delegate, opened, rc] {
      // The weak pointer is locked at delivery time: a delegate destroyed in the meantime is
      // skipped, while the captured channel lives until the report is done.
      if (auto d = delegate.lock()) d->rfcommChannelOpenComplete(opened, rc);
    });
    return platform::kBtSuccess;
  }

  FakeBtDeviceSpec spec;
  std::mutex mutex;
  bool searched = false;
  int peerFd = -1;
  std::vector<platform::SteadyTime> connections;
  std::vector<uint16_t> pages;
  std::atomic<int> authentications{0};
};

void FakeBluetoothHost::addPaired(const FakeBtDeviceSpec& spec) {
  std::lock_guard lock(mutex_);
  paired_.push_back(std::make_shared<Device>(spec));
}

void FakeBluetoothHost::addUnpaired(const FakeBtDeviceSpec& spec) {
  std::lock_guard lock(mutex_);
  // The spec is copied because paired is true by default and has to be false here whatever the
  // caller passed.
  auto s = spec;
  s.paired = false;
  unpaired_.push_back(std::make_shared<Device>(s));
}

void FakeBluetoothHost::addInquiryResult(const FakeBtDeviceSpec& spec) {
  std::lock_guard lock(mutex_);
  inquiry_.push_back(std::make_shared<Device>(spec));
}

// Matches the address exactly, case included, paired devices first, then by order of adding.
// Devices known just from the inquiry are not found.
std::shared_ptr<FakeBluetoothHost::Device> FakeBluetoothHost::find(const std::string& address) {
  std::lock_guard lock(mutex_);
  for (const auto* list : {&paired_, &unpaired_}) {
    for (const auto& d : *list) {
      if (d->spec.address == address) return d;
    }
  }
  return nullptr;
}

void FakeBluetoothHost::setChannelOpens(const std::string& address, bool opens) {
  // The address must have been added as paired or unpaired, since the result is used unchecked.
  // find has released the host mutex by now, so the two locks are not held together. The change
  // affects later opens; a channel already open stays.
  auto d = find(address);
  std::lock_guard lock(d->mutex);
  d->spec.channelOpens = opens;
}

// The descriptor is lent, not given: the next open, dropPeer or the device's destructor closes it.
int FakeBluetoothHost::peer(const std::string& address) {
  auto d = find(address);
  std::lock_guard lock(d->mutex);
  return d->peerFd;
}

std::vector<uint8_t> FakeBluetoothHost::readPeer(const std::string& address, size_t count) {
  const int fd = peer(address);
  std::vector<uint8_t> bytes;
  uint8_t buffer[4096];
  while (bytes.size() < count) {
    pollfd p{fd, POLLIN, 0};
    // The second is counted afresh for each wait, so slow but steady data does not end the read.
    // Asked for 5000 bytes, recv is offered at most 4096 first and the remainder afterwards, never
    // more than count in total.
    if (::poll(&p, 1, 1000) <= 0) break;
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, count - bytes.size()), 0);
    // Zero means the port's end was closed; what has arrived so far is still returned.
    if (n <= 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  return bytes;
}

void FakeBluetoothHost::writePeer(const std::string& address, const std::vector<uint8_t>& bytes) {
  // MSG_NOSIGNAL keeps a write to a closed channel from killing the test process with SIGPIPE; the
  // failure itself is ignored.
  const int fd = peer(address);
  (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void FakeBluetoothHost::dropPeer(const std::string& address) {
  auto d = find(address);
  std::lock_guard lock(d->mutex);
  if (d->peerFd >= 0) ::close(d->peerFd);
  // Reset to -1 so that neither the destructor nor the next open closes the same number again,
  // when it may already belong to another socket.
  d->peerFd = -1;
}

std::vector<platform::SteadyTime> FakeBluetoothHost::connectionTimes(const std::string& address) {
  auto d = find(address);
  std::lock_guard lock(d->mutex);
  return d->connections;
}

std::vector<uint16_t> FakeBluetoothHost::pageTimeouts(const std::string& address) {
  auto d = find(address);
  std::lock_guard lock(d->mutex);
  return d->pages;
}

int FakeBluetoothHost::authentications(const std::string& address) { return find(address)->authentications; }

std::vector<std::shared_ptr<platform::BluetoothDevice>> FakeBluetoothHost::pairedDevices() {
  std::lock_guard lock(mutex_);
  return {paired_.begin(), paired_.end()};
}

std::shared_ptr<platform::BluetoothDevice> FakeBluetoothHost::deviceWithAddressString(const std::string& address) {
  if (auto d = find(address)) return d;
  return nullptr;
}

std::unique_ptr<platform::BluetoothInquiry> FakeBluetoothHost::makeInquiry(
    const platform::BluetoothInquiryCriteria& criteria) {
  // Keeps a reference to the host, so an inquiry must not outlive it. Nothing is timed:
  // foundDevices filters the host's list at the moment of the call, whether or not start was
  // called.
  class Inquiry : public platform::BluetoothInquiry {
   public:
    Inquiry(FakeBluetoothHost& host, platform::BluetoothInquiryCriteria criteria) : host_(host), criteria_(criteria) {}
    int start() override {
      host_.inquiryRan_ = true;
      return platform::kBtSuccess;
    }
    void stop() override {}
    std::vector<std::shared_ptr<platform::BluetoothDevice>> foundDevices() override {
      std::vector<std::shared_ptr<platform::BluetoothDevice>> found;
      std::lock_guard lock(host_.mutex_);
      for (const auto& d : host_.inquiry_) {
        if (platform::classOfDeviceMatches(d->spec.classOfDevice, criteria_)) found.push_back(d);
      }
      return found;
    }

   private:
    FakeBluetoothHost& host_;
    platform::BluetoothInquiryCriteria criteria_;
  };
  return std::make_unique<Inquiry>(*this, criteria);
}

}  // namespace tarn::test
