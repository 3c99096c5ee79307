/*
 * Carries a link over an RFCOMM socket or, when the address is not a Bluetooth device address,
 * over the serial line code. btCanonical picks the route by the spelling of the address, and
 * btOpen follows the prefix it left in the canonical string. From then on only the descriptor is
 * passed around, so reading, writing and shutting down each ask the descriptor itself whether it
 * is a socket.
 */
#include "DeviceNode.h"
#include "SerialLink.h"
#include "Transport.h"
#include "tarn/platform/clock.h"
#include "tarn/platform/uniquefd.h"

#include <bluetooth/bluetooth.h>
#include <bluetooth/rfcomm.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kvl {

namespace {

constexpr int kDefaultChannel = 1;
constexpr char kSocketPrefix[] = "rfcomm:";

bool hexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "XX:XX:XX:XX:XX:XX[:channel]" into upper-case address and channel 1..30.
bool parseDeviceAddress(const std::string& address, std::string& bdaddr, int& channel) {
  if (address.size() < 17) {
    return false;
  }
  // Every third position (2, 5, 8, 11, 14) must be a colon, the other twelve hex digits.
  for (size_t i = 0; i < 17; ++i) {
    const bool ok = (i % 3 == 2) ? address[i] == ':' : hexDigit(address[i]);
    if (!ok) {
      return false;
    }
  }
  bdaddr = address.substr(0, 17);
  for (char& c : bdaddr) {
    if (c >= 'a' && c <= 'f') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  channel = kDefaultChannel;
  if (address.size() == 17) {
    return true;
  }
  const std::string rest = address.substr(17);
  // One or two digits after the colon, so ":" alone and ":007" are refused and the sum below stays
  // under 100.
  if (rest.size() < 2 || rest.size() > 3 || rest[0] != ':') {
    return false;
  }
  channel = 0;
  for (size_t i = 1; i < rest.size(); ++i) {
    if (rest[i] < '0' || rest[i] > '9') {
      return false;
    }
    channel = channel * 10 + (rest[i] - '0');
  }
  return channel >= 1 && channel <= 30;
}

bool btCanonical(const std::string& address, std::string& canonical) {
  std::string bdaddr;
  int channel = 0;
  if (parseDeviceAddress(address, bdaddr, channel)) {
    // The channel is always written out, so an address without one and the same address with ":1"
    // give one canonical string.
    canonical = kSocketPrefix + bdaddr + ":" + std::to_string(channel);
    return true;
  }
  // A bound RFCOMM terminal (/dev/rfcommN) is a serial line.
  return ttyCanonical(address, canonical);
}

bool isSocketAddress(const std::string& canonical) { return canonical.rfind(kSocketPrefix, 0) == 0; }

int socketOpen(const std::string& canonical, int timeoutMs) {
  std::string bdaddr;
  int channel = 0;
  // sizeof counts the terminating null, hence the 1 taken off to skip just the prefix.
  if (!parseDeviceAddress(canonical.substr(sizeof kSocketPrefix - 1), bdaddr, channel)) {
    return -1;
  }
  tarn::platform::UniqueFd sock(::socket(AF_BLUETOOTH, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, BTPROTO_RFCOMM));
  if (!sock) {
    setOpenFailureErrno(bdaddr, errno);
    return -1;
  }
  const int fd = sock.get();
  sockaddr_rc addr{};
  addr.rc_family = AF_BLUETOOTH;
  addr.rc_channel = static_cast<uint8_t>(channel);
  ::str2ba(bdaddr.c_str(), &addr.rc_bdaddr);
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (rc != 0 && errno == EINPROGRESS) {
    // One deadline: an interrupted poll waits only for what is left of it.
    const int64_t deadline = tarn::platform::steadyMs() + timeoutMs;
    pollfd p{fd, POLLOUT, 0};
    int n;
    do {
      const int64_t left = deadline - tarn::platform::steadyMs();
      n = left > 0 ? ::poll(&p, 1, int(left)) : 0;
    } while (n < 0 && errno == EINTR);
    // Stands unless poll reports the socket ready, so running out of time is reported as a
    // time-out.
    int err = ETIMEDOUT;
    if (n == 1) {
      socklen_t len = sizeof err;
      // A socket also turns ready when its connect failed; SO_ERROR holds the real outcome, 0 for
      // connected.
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
        err = errno;
      }
    }
    rc = err == 0 ? 0 : -1;
    errno = err;
  }
  if (rc != 0) {
    setOpenFailureErrno(bdaddr, errno);
    return -1;
  }
  // Makes the socket blocking again, so it must follow the connect, whose bounded wait needs the
  // non-blocking mode.
  socketSendSlices(fd);
  clearOpenFailure();
  return sock.release();
}

// A socket and a terminal are told apart by the descriptor itself.
bool isSocket(int fd) {
  // The option exists for sockets only: on a terminal the call fails, which is the answer wanted.
  int type = 0;
  socklen_t len = sizeof type;
  return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0;
}

int btOpen(const std::string& canonical, int timeoutMs) {
  // Pairing can make the first connect slow; the serial time-out is the floor.
  return isSocketAddress(canonical) ? socketOpen(canonical, timeoutMs * 5) : ttyOpen(canonical, timeoutMs);
}

ssize_t btRead(int fd, uint8_t* buffer, size_t size) {
  return isSocket(fd) ? ::recv(fd, buffer, size, 0) : ttyRead(fd, buffer, size);
}

ssize_t btWrite(int fd, const uint8_t* data, size_t size, const WriteWait& wait) {
  return isSocket(fd) ? sendWithin(fd, data, size, wait) : ttyWrite(fd, data, size, wait);
}

void btShutdown(int fd) {
  // Shutting down ends a recv blocked in another thread while the descriptor stays open until
  // btClose.
  if (isSocket(fd)) {
    ::shutdown(fd, SHUT_RDWR);
  }
}

void btClose(int fd) { ::close(fd); }

}  // namespace

const Transport kBluetoothTransport{
    "bluetooth", btCanonical, btOpen, btRead, btWrite, btShutdown, btClose, isSocketAddress,
};

}  // namespace kvl
