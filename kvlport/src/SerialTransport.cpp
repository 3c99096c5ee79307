#include "DeviceNode.h"
#include "SerialLink.h"
#include "Transport.h"
#include "tarn/platform/uniquefd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

namespace kvl {

namespace {

constexpr unsigned kDefaultBaud = 115200;

bool speedFor(unsigned baud, speed_t& speed) {
  static const struct {
    unsigned baud;
    speed_t speed;
  } table[] = {
      {1200, B1200},   {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
      {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
  };
  for (const auto& row : table) {
    if (row.baud == baud) {
      speed = row.speed;
      return true;
    }
  }
  return false;
}

bool splitTty(const std::string& canonical, std::string& device, speed_t& speed) {
  const size_t colon = canonical.rfind(':');
  if (colon == std::string::npos) {
    return false;
  }
  device = canonical.substr(0, colon);
  const std::string digits = canonical.substr(colon + 1);
  if (digits.empty() || digits.size() > 7) {
    return false;
  }
  unsigned baud = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      return false;
    }
    baud = baud * 10 + unsigned(c - '0');
  }
  return speedFor(baud, speed);
}

}  // namespace

bool ttyCanonical(const std::string& address, std::string& canonical) {
  std::string device = address;
  std::string baud = std::to_string(kDefaultBaud);
  const size_t colon = address.rfind(':');
  if (colon != std::string::npos) {
    device = address.substr(0, colon);
    baud = address.substr(colon + 1);
  }
  if (const int n = dosPortNumber(device, "com")) {
    // The node the lookup lists under that name, as the user's settings
    // wrote it: stable names hold colons (pci-0000:00:14.0-usb-0:2:1.0) and
    // may hold blanks or run long. The baud is cut at the last colon.
    device = comDevicePath(n);
    if (device.empty()) {
      return false;
    }
  } else if (!plausibleNodePath(device) || device.find(':') != std::string::npos) {
    // A path given directly: a colon in it could not be told from the baud.
    return false;
  }
  canonical = device + ":" + baud;
  std::string node;
  speed_t speed;
  return splitTty(canonical, node, speed);
}

int ttyOpen(const std::string& canonical, int) {
  std::string device;
  speed_t speed;
  if (!splitTty(canonical, device, speed)) {
    return -1;
  }
  tarn::platform::UniqueFd line(openNode(device, O_RDWR | O_NONBLOCK));
  if (!line) {
    return -1;
  }
  const int fd = line.get();
  termios tio{};
  if (!::isatty(fd) || ::tcgetattr(fd, &tio) != 0) {
    setOpenFailure(device, "not a serial device");
    return -1;
  }
  // Another process (or another port of ours) holding the line would mix
  // two conversations on one wire.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    setOpenFailureErrno(device, errno);
    return -1;
  }
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS | CSIZE);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  ::cfsetispeed(&tio, speed);
  ::cfsetospeed(&tio, speed);
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
    setOpenFailureErrno(device, errno);
    return -1;
  }
  // Input only: output still queued from an earlier link of ours counts as
  // sent (a cut frame is finished on top of it).
  ::tcflush(fd, TCIFLUSH);
  clearOpenFailure();
  return line.release();
}

ssize_t ttyRead(int fd, uint8_t* buffer, size_t size) {
  const ssize_t n = ::read(fd, buffer, size);
  // A terminal whose other side went away reports EIO: the end of the link.
  return (n < 0 && errno == EIO) ? 0 : n;
}

ssize_t ttyWrite(int fd, const uint8_t* data, size_t size, const WriteWait& wait) {
  return writeWithin(fd, data, size, wait);
}

void ttyShutdown(int) {
  // Readers wake through the port's own wake descriptor; writes are bounded.
}

void ttyClose(int fd) {
  ::close(fd);  // also drops the advisory lock
}

const Transport kSerialTransport{
    "serial", ttyCanonical, ttyOpen, ttyRead, ttyWrite, ttyShutdown, ttyClose, neverNewConnection,
};

}  // namespace kvl
