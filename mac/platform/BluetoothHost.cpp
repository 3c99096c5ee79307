/*
 * Holds the process-wide Bluetooth host, matches a device class against inquiry criteria, and runs
 * an RFCOMM channel over a socket. start() gives the channel a reader thread that passes received
 * bytes and the peer's closing to the delegate, while writeSync() sends on the caller's thread.
 * Both watch open_: whichever side ends the channel clears it, and a shutdown of the socket wakes
 * a reader blocked in poll.
 */
#include "BluetoothHost.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "HostsInForce.h"
#include "SerialQueue.h"

namespace tarn::platform {

namespace {
std::mutex& hostMutex() {
  static std::mutex mutex;
  return mutex;
}
std::shared_ptr<BluetoothHost>& hostSlot() {
  static std::shared_ptr<BluetoothHost> host;
  return host;
}
}  // namespace

std::shared_ptr<BluetoothHost> bluetoothHost() {
  std::lock_guard lock(hostMutex());
  if (!hostSlot()) hostSlot() = makeBluezBluetoothHost();
  return hostSlot();
}

std::shared_ptr<BluetoothHost> setBluetoothHost(std::shared_ptr<BluetoothHost> host) {
  std::lock_guard lock(hostMutex());
  std::shared_ptr<BluetoothHost> previous = std::move(hostSlot());
  hostSlot() = std::move(host);
  return previous;
}

std::string bluetoothErrorText(int result) {
  switch (result) {
    case kBtSuccess: return "success";
    case kBtErrorIo: return "input/output error";
    case kBtErrorInvalid: return "invalid argument";
    case kBtErrorNotFound: return "not found";
    case kBtErrorTimeout: return "timed out";
    case kBtErrorUnavailable: return "Bluetooth is not available";
    case kBtErrorClosed: return "channel closed";
    default: return "error " + std::to_string(result);
  }
}

// A class of 0x040680 splits into service 0x20, major 0x06 and minor 0x20. The service and minor
// criteria are masks whose bits must all be present, the major must be equal, and a criterion of 0
// accepts everything.
bool classOfDeviceMatches(uint32_t classOfDevice, const BluetoothInquiryCriteria& criteria) {
  const uint32_t service = (classOfDevice >> 13) & 0x7FF;
  const uint32_t major = (classOfDevice >> 8) & 0x1F;
  const uint32_t minor = (classOfDevice >> 2) & 0x3F;
  if ((service & criteria.majorServiceClass) != criteria.majorServiceClass) return false;
  if (criteria.majorDeviceClass != 0 && major != criteria.majorDeviceClass) return false;
  return (minor & criteria.minorDeviceClass) == criteria.minorDeviceClass;
}

SocketRfcommChannel::SocketRfcommChannel(int fd, uint16_t mtu, int writeTimeoutMs)
    : fd_(fd), mtu_(mtu), writeTimeoutMs_(writeTimeoutMs) {}

SocketRfcommChannel::~SocketRfcommChannel() {
  open_ = false;
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  if (reader_.joinable()) {
    // The reader holds the channel while it runs, so it may be the last owner.
    if (reader_.get_id() == std::this_thread::get_id())
      reader_.detach();
    else
      reader_.join();
  }
  // Closed last, once the reader is done with it, so that the number cannot be reused for another
  // file while it is still polled.
  if (fd_ >= 0) ::close(fd_);
}

void SocketRfcommChannel::start() {
  // The channel must already be owned by a shared_ptr; the thread's own reference keeps it alive
  // until readLoop returns.
  auto self = shared_from_this();
  std::lock_guard lock(mutex_);
  try {
    reader_ = std::thread([self] { self->readLoop(); });
  } catch (const std::system_error&) {
    // No thread to read with (the process is at its thread limit): the
    // channel is closed from the start.
    open_ = false;
  }
}

bool SocketRfcommChannel::isOpen() { return open_; }

void SocketRfcommChannel::setDelegate(std::weak_ptr<RfcommChannelDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

// Gives a strong reference, so the delegate is called without the mutex held and cannot vanish
// during the call.
std::shared_ptr<RfcommChannelDelegate> SocketRfcommChannel::delegate() {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

void SocketRfcommChannel::readLoop() {
  nameThisThread("tarn-rfcomm");
  uint8_t buffer[4096];
  while (open_) {
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (!open_) return;  // closed by our side: no event
    const ssize_t n = ready > 0 ? ::recv(fd_, buffer, sizeof buffer, 0) : -1;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (!open_) return;
    // Nothing above this thread catches: a delegate's exception ends its
    // own event only.
    try {
      // Zero bytes mean that the peer closed the connection; a lasting error is reported the same
      // way.
      if (n <= 0) {
        open_ = false;
        if (auto d = delegate()) d->rfcommChannelClosed(*this);
        return;
      }
      if (auto d = delegate()) d->rfcommChannelData(*this, buffer, static_cast<size_t>(n));
    } catch (...) {
    }
  }
}

int SocketRfcommChannel::writeSync(const uint8_t* data, uint16_t length) {
  if (!open_) return kBtErrorClosed;
  // One deadline covers the whole buffer, not each piece of it; after a timeout some of the bytes
  // may already have been sent.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(writeTimeoutMs_);
  size_t sent = 0;
  while (sent < length) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return kBtErrorTimeout;
    pollfd p{fd_, POLLOUT, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return ready == 0 ? kBtErrorTimeout : kBtErrorIo;
    if (!open_) return kBtErrorClosed;
    // MSG_DONTWAIT sends a full socket buffer back to poll, which keeps the deadline, and
    // MSG_NOSIGNAL makes a broken connection an error instead of a SIGPIPE.
    const ssize_t n = ::send(fd_, data + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return kBtErrorIo;
    }
    sent += static_cast<size_t>(n);
  }
  return kBtSuccess;
}

void SocketRfcommChannel::closeChannel() {
  if (!open_.exchange(false)) return;
  // Wakes the reader, which sees the channel closed by us and reports nothing.
  ::shutdown(fd_, SHUT_RDWR);
  std::thread reader;
  {
    std::lock_guard lock(mutex_);
    // Moved out here and joined after the lock is released, because the reader takes the same
    // mutex in delegate(). A close from a delegate callback runs on the reader itself, which
    // cannot join itself.
    if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader = std::move(reader_);
  }
  if (reader.joinable()) reader.join();
}

}  // namespace tarn::platform
