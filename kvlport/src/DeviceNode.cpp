#include "DeviceNode.h"

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <link.h>
#include <vector>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "tarn/platform/clock.h"
#include "tarn/platform/serialnames.h"

namespace kvl {

namespace {
// Process-wide rather than thread_local: the library is loaded at run time, and
// its dynamic TLS trips LeakSanitizer's thread walk on this toolchain.
std::mutex failureMutex;
std::string failure;
}  // namespace

std::string lastOpenFailure() {
  std::lock_guard lock(failureMutex);
  return failure;
}

void setOpenFailure(const std::string& node, const std::string& reason) {
  std::lock_guard lock(failureMutex);
  failure = node + ": " + reason;
}

void setOpenFailureErrno(const std::string& node, int error) {
  std::string reason = std::strerror(error);
  if (error == EACCES || error == EPERM) {
    reason += " (read and write permission on the node is needed)";
  } else if (error == EBUSY || error == EWOULDBLOCK) {
    reason += " (the device is held by another process)";
  }
  setOpenFailure(node, reason);
}

void clearOpenFailure() {
  std::lock_guard lock(failureMutex);
  failure.clear();
}

std::string comDevicePath(int number) {
  // The same COMn names the lookup library lists, so an application opens
  // the port it was shown.
  const std::string name = "COM" + std::to_string(number);
  std::string node = tarn::platform::resolvePortName(name);
  if (node.empty()) {
    setOpenFailure(name, "no such serial port");
  }
  return node;
}

std::string lptDevicePath(int number) {
  // Same rule (and settings file) as the LPTn names the lookup library lists.
  const std::string name = "LPT" + std::to_string(number);
  std::string node = tarn::platform::resolvePortName(name);
  if (node.empty()) {
    setOpenFailure(name, "no such parallel port");
  }
  return node;
}

int dosPortNumber(const std::string& address, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (address.size() <= n || address.size() > n + 3) {
    return 0;
  }
  for (size_t i = 0; i < n; ++i) {
    const char c = address[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != prefix[i]) {
      return 0;
    }
  }
  int value = 0;
  for (size_t i = n; i < address.size(); ++i) {
    if (address[i] < '0' || address[i] > '9') {
      return 0;
    }
    value = value * 10 + (address[i] - '0');
  }
  return value >= 1 && value <= 256 ? value : 0;
}

bool plausibleNodePath(const std::string& path) {
  if (path.size() < 2 || path.size() > 255 || path.front() != '/' || path.find("..") != std::string::npos) {
    return false;
  }
  for (char c : path) {
    if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E) {
      return false;
    }
  }
  return true;
}

int openNode(const std::string& node, int flags) {
  int fd;
  do {
    fd = ::open(node.c_str(), flags | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    setOpenFailureErrno(node, errno);
  }
  return fd;
}

const void* moduleOf(const void* address) {
  Dl_info info{};
  return address != nullptr && dladdr(address, &info) != 0 ? info.dli_fbase : address;
}

namespace {
// The address ranges of a loaded module: where its code and data lie.
using Spans = std::vector<std::pair<uintptr_t, uintptr_t>>;

Spans spansOf(const void* address) {
  struct Search {
    uintptr_t address;
    Spans spans;
  } search{reinterpret_cast<uintptr_t>(address), {}};
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto& s = *static_cast<Search*>(data);
        Spans spans;
        bool holds = false;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const auto& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD) continue;
          const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
          const uintptr_t end = start + ph.p_memsz;
          spans.emplace_back(start, end);
          holds = holds || (s.address >= start && s.address < end);
        }
        if (!holds) return 0;
        s.spans = std::move(spans);
        return 1;
      },
      &search);
  if (search.spans.empty()) search.spans.emplace_back(search.address, search.address + 1);
  return search.spans;
}

// The modules whose writes end at once, by their address ranges, found when
// they are marked: a wait that looks here asks the loader nothing, since an
// unload holds the loader's lock while it waits for that wait to end.
std::mutex g_endedMu;
std::vector<Spans> g_endedModules;
std::atomic<size_t> g_endedCount{0};

bool within(const Spans& spans, uintptr_t address) {
  return std::any_of(spans.begin(), spans.end(),
                     [&](const auto& span) { return address >= span.first && address < span.second; });
}
}  // namespace

void endModuleWrites(const void* caller, bool on) {
  Spans spans = spansOf(caller);
  std::lock_guard lock(g_endedMu);
  auto it = std::find(g_endedModules.begin(), g_endedModules.end(), spans);
  if (on && it == g_endedModules.end()) {
    g_endedModules.push_back(std::move(spans));
  } else if (!on && it != g_endedModules.end()) {
    g_endedModules.erase(it);
  }
  g_endedCount.store(g_endedModules.size());
}

bool moduleWritesEnded(const void* caller) {
  if (caller == nullptr || g_endedCount.load() == 0) {
    return false;
  }
  const auto address = reinterpret_cast<uintptr_t>(caller);
  std::lock_guard lock(g_endedMu);
  return std::any_of(g_endedModules.begin(), g_endedModules.end(),
                     [&](const Spans& spans) { return within(spans, address); });
}

int64_t waitLeft(const WriteWait& wait) {
  if (moduleWritesEnded(wait.caller)) {
    errno = ECANCELED;
    return 0;
  }
  const int64_t left = wait.deadlineMs - tarn::platform::steadyMs();
  if (left <= 0) {
    errno = ETIMEDOUT;
    return 0;
  }
  return left;
}

void socketSendSlices(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const timeval slice{0, kSocketSliceMs * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &slice, sizeof slice);
}

ssize_t sendWithin(int fd, const uint8_t* data, size_t size, const WriteWait& wait) {
  for (;;) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      return n;
    }
    // A slice ran out, or a signal came: the deadline stays where it was.
    if (waitLeft(wait) == 0) {
      return -1;
    }
  }
}

ssize_t writeWithin(int fd, const uint8_t* data, size_t size, const WriteWait& wait) {
  for (;;) {
    const ssize_t n = ::write(fd, data, size);
    if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      return n;
    }
    if (errno == EINTR) {
      continue;
    }
    // The time left is read afresh on every pass, so an interrupted poll
    // resumes with what remains of the one deadline; the slices let a test
    // that drives the clock end the wait.
    for (;;) {
      const int64_t left = waitLeft(wait);
      if (left == 0) {
        return -1;
      }
      pollfd p{fd, POLLOUT, 0};
      const int ready = ::poll(&p, 1, int(std::min<int64_t>(left, kSocketSliceMs)));
      if (ready < 0 && errno != EINTR) {
        return -1;
      }
      if (ready <= 0) {
        continue;
      }
      if ((p.revents & POLLOUT) != 0) {
        break;
      }
      if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        errno = EIO;
        return -1;
      }
    }
  }
}

}  // namespace kvl
