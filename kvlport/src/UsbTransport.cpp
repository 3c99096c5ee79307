#include "DeviceNode.h"
#include "Transport.h"
#include "tarn/platform/uniquefd.h"
#include "tarn/platform/deviceinterfaces.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <libusb.h>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kvl {

namespace {

constexpr size_t kReportPayload = 64;         // bytes after the report id
constexpr unsigned kBulkReadTimeoutMs = 200;  // bounds how long a close waits
constexpr size_t kBulkReadSize = 16 * 1024;

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// "\\?\..." paths joined by "|", tried in order; kept in lower case.
bool usbCanonical(const std::string& address, std::string& canonical) {
  if (address.empty() || address.size() > 4096) {
    return false;
  }
  canonical.clear();
  size_t start = 0;
  for (;;) {
    const size_t bar = address.find('|', start);
    const std::string path = address.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (path.size() < 5 || path.compare(0, 4, "\\\\?\\") != 0) {
      return false;
    }
    for (char c : path) {
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
        return false;
      }
      canonical += lowerAscii(c);
    }
    if (bar == std::string::npos) {
      return true;
    }
    canonical += '|';
    start = bar + 1;
  }
}

// A USB device without a kernel driver, reached through libusb bulk
// endpoints. Received bytes are pumped into a socket pair so that the port's
// read thread can poll them like any other link.
struct BulkLink {
  tarn::platform::UniqueFd usbfs;
  libusb_device_handle* handle = nullptr;
  int interfaceNumber = -1;
  uint8_t in = 0;
  uint8_t out = 0;
  tarn::platform::UniqueFd ours;  // our end of the pair: the pump writes here
  std::atomic<bool> stop{false};
  std::thread pump;

  ~BulkLink() {
    stop.store(true);
    if (pump.joinable()) {
      pump.join();
    }
    if (handle != nullptr) {
      if (interfaceNumber >= 0) {
        libusb_release_interface(handle, interfaceNumber);
      }
      libusb_close(handle);
    }
    usbfs.reset();
    ours.reset();
  }
};

std::mutex linksMu;
// Polled descriptor -> link. Each link is released when its port closes (the
// port table closes them all before this goes). A forked child's exit must
// not join the parent's pumps or release its devices: the links left then
// are kept, never destroyed.
struct BulkLinks {
  std::map<int, std::shared_ptr<BulkLink>> links;
  BulkLinks() = default;
  BulkLinks(const BulkLinks&) = delete;
  BulkLinks& operator=(const BulkLinks&) = delete;
  ~BulkLinks() {
    if (!links.empty()) {
      static auto* kept = new std::map<int, std::shared_ptr<BulkLink>>();
      kept->merge(links);
    }
  }
};
BulkLinks g_bulkLinks;
std::map<int, std::shared_ptr<BulkLink>>& bulkLinks = g_bulkLinks.links;

libusb_context* usbContext() {
  static std::once_flag once;
  static libusb_context* context = nullptr;
  std::call_once(once, [] {
    // Devices are reached through nodes we open ourselves; no scanning.
    libusb_set_option(nullptr, LIBUSB_OPTION_NO_DEVICE_DISCOVERY);
    if (libusb_init(&context) != 0) {
      context = nullptr;
    }
  });
  return context;
}

std::shared_ptr<BulkLink> bulkOf(int fd) {
  std::lock_guard lock(linksMu);
  auto it = bulkLinks.find(fd);
  return it == bulkLinks.end() ? nullptr : it->second;
}

// The first interface with a bulk endpoint in each direction.
bool findBulkEndpoints(libusb_device* device, BulkLink& link) {
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(device, &config) != 0 || config == nullptr) {
    return false;
  }
  bool found = false;
  for (int i = 0; i < config->bNumInterfaces && !found; ++i) {
    const libusb_interface& iface = config->interface[i];
    if (iface.num_altsetting < 1) {
      continue;
    }
    const libusb_interface_descriptor& alt = iface.altsetting[0];
    uint8_t in = 0, out = 0;
    for (int e = 0; e < alt.bNumEndpoints; ++e) {
      const libusb_endpoint_descriptor& ep = alt.endpoint[e];
      if ((ep.bmAttributes & 0x03) != LIBUSB_TRANSFER_TYPE_BULK) {
        continue;
      }
      uint8_t& slot = (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) ? in : out;
      if (slot == 0) {
        slot = ep.bEndpointAddress;
      }
    }
    if (in != 0 && out != 0) {
      link.interfaceNumber = alt.bInterfaceNumber;
      link.in = in;
      link.out = out;
      found = true;
    }
  }
  libusb_free_config_descriptor(config);
  return found;
}

void pumpLoop(BulkLink* link) {
  pthread_setname_np(pthread_self(), "kvlusb-pump");
  std::vector<uint8_t> buffer(kBulkReadSize);
  while (!link->stop.load()) {
    int got = 0;
    const int rc = libusb_bulk_transfer(link->handle, link->in, buffer.data(), static_cast<int>(buffer.size()), &got,
                                        kBulkReadTimeoutMs);
    if (got > 0) {
      size_t sent = 0;
      while (sent < size_t(got) && !link->stop.load()) {
        const ssize_t n = ::send(link->ours.get(), buffer.data() + sent, size_t(got) - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
          continue;
        }
        if (n <= 0) {
          return;
        }
        sent += size_t(n);
      }
    }
    if (rc != 0 && rc != LIBUSB_ERROR_TIMEOUT && rc != LIBUSB_ERROR_INTERRUPTED) {
      break;  // gone or broken: the reader sees the end of the stream
    }
  }
  ::shutdown(link->ours.get(), SHUT_RDWR);
}

int openBulk(const std::string& node) {
  libusb_context* context = usbContext();
  if (context == nullptr) {
    setOpenFailure(node, "USB support could not start");
    return -1;
  }
  auto link = std::make_shared<BulkLink>();
  link->usbfs.reset(openNode(node, O_RDWR));
  if (!link->usbfs) {
    return -1;
  }
  int rc = libusb_wrap_sys_device(context, static_cast<intptr_t>(link->usbfs.get()), &link->handle);
  if (rc != 0) {
    link->handle = nullptr;
    setOpenFailure(node, std::string("not a USB device node (") + libusb_strerror(rc) + ")");
    return -1;
  }
  if (!findBulkEndpoints(libusb_get_device(link->handle), *link)) {
    setOpenFailure(node, "no bulk endpoints");
    return -1;
  }
  libusb_set_auto_detach_kernel_driver(link->handle, 1);
  rc = libusb_claim_interface(link->handle, link->interfaceNumber);
  if (rc != 0) {
    link->interfaceNumber = -1;
    setOpenFailure(node, std::string("interface cannot be claimed (") + libusb_strerror(rc) + ")");
    return -1;
  }
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    setOpenFailureErrno(node, errno);
    return -1;
  }
  tarn::platform::UniqueFd theirs(pair[0]);
  link->ours.reset(pair[1]);
  try {
    link->pump = std::thread(pumpLoop, link.get());
  } catch (const std::system_error&) {
    theirs.reset();
    setOpenFailure(node, "no thread for the link");
    return -1;
  }
  std::lock_guard lock(linksMu);
  bulkLinks[theirs.get()] = link;
  return theirs.release();
}

int openOne(const std::string& path) {
  const auto device = tarn::platform::findDeviceInterface(path);
  if (!device) {
    setOpenFailure(path, "no such device attached");
    return -1;
  }
  if (path.compare(0, 8, "\\\\?\\hid#") == 0) {
    return openNode(device->node, O_RDWR | O_NONBLOCK);
  }
  return openBulk(device->node);
}

int usbOpen(const std::string& canonical, int) {
  size_t start = 0;
  for (;;) {
    const size_t bar = canonical.find('|', start);
    const int fd = openOne(canonical.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (fd >= 0) {
      clearOpenFailure();
      return fd;
    }
    if (bar == std::string::npos) {
      return -1;
    }
    start = bar + 1;
  }
}

ssize_t usbRead(int fd, uint8_t* buffer, size_t size) {
  // hidraw gives one input report per read; the pump's pair gives a stream.
  return ::read(fd, buffer, size);
}

ssize_t usbWrite(int fd, const uint8_t* data, size_t size, const WriteWait& wait) {
  if (auto link = bulkOf(fd)) {
    // libusb keeps its own deadline for a transfer and cannot be woken: the
    // wait goes in transfers of one slice, so that an ended write (a library
    // being unloaded) stops within one and a signal never restarts the wait.
    for (;;) {
      const int64_t left = waitLeft(wait);
      if (left == 0) {
        return -1;
      }
      int sent = 0;
      const int rc = libusb_bulk_transfer(link->handle, link->out, const_cast<uint8_t*>(data),
                                          static_cast<int>(std::min<size_t>(size, 1 << 20)), &sent,
                                          static_cast<unsigned>(std::min<int64_t>(left, kSocketSliceMs)));
      if (sent > 0) {
        return sent;
      }
      if (rc != LIBUSB_ERROR_TIMEOUT && rc != LIBUSB_ERROR_INTERRUPTED) {
        errno = EIO;
        return -1;
      }
    }
  }
  // hidraw: output reports of report id 0 carrying up to 64 bytes each.
  uint8_t report[1 + kReportPayload];
  report[0] = 0;
  const size_t chunk = std::min(size, kReportPayload);
  std::copy(data, data + chunk, report + 1);
  const ssize_t n = writeWithin(fd, report, chunk + 1, wait);
  if (n <= 0) {
    return n;
  }
  return n == static_cast<ssize_t>(chunk + 1) ? static_cast<ssize_t>(chunk) : (errno = EIO, -1);
}

void usbShutdown(int fd) {
  if (auto link = bulkOf(fd)) {
    link->stop.store(true);
    ::shutdown(fd, SHUT_RDWR);
  }
}

void usbClose(int fd) {
  std::shared_ptr<BulkLink> link;
  {
    std::lock_guard lock(linksMu);
    auto it = bulkLinks.find(fd);
    if (it != bulkLinks.end()) {
      link = std::move(it->second);
      bulkLinks.erase(it);
    }
  }
  link.reset();  // stops and joins the pump, releases the device
  ::close(fd);
}

}  // namespace

const Transport kUsbTransport{
    "usb", usbCanonical, usbOpen, usbRead, usbWrite, usbShutdown, usbClose, neverNewConnection,
};

}  // namespace kvl
