#include "DeviceNode.h"
#include "Transport.h"
#include "tarn/platform/uniquefd.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvl {

namespace {

// A parallel port only takes bytes. The read thread polls a descriptor that
// never becomes readable; the printer's node is kept beside it.
std::mutex linksMu;
std::map<int, int> outputFor;  // polled descriptor -> printer node

int outputOf(int fd) {
  std::lock_guard lock(linksMu);
  auto it = outputFor.find(fd);
  return it == outputFor.end() ? -1 : it->second;
}

bool lpCanonical(const std::string& address, std::string& canonical) {
  if (const int n = dosPortNumber(address, "lpt")) {
    canonical = lptDevicePath(n);
    return !canonical.empty();
  }
  canonical = address;
  return plausibleNodePath(address);
}

int lpOpen(const std::string& canonical, int) {
  // Non-blocking: a FIFO without a reader fails at once instead of hanging.
  tarn::platform::UniqueFd out(openNode(canonical, O_WRONLY | O_NONBLOCK));
  if (!out) {
    return -1;
  }
  struct stat st {};
  if (::fstat(out.get(), &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
    setOpenFailure(canonical, "not a device");
    return -1;
  }
  const int idle = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (idle < 0) {
    setOpenFailureErrno(canonical, errno);
    return -1;
  }
  std::lock_guard lock(linksMu);
  outputFor[idle] = out.release();
  clearOpenFailure();
  return idle;
}

ssize_t lpRead(int, uint8_t*, size_t) {
  errno = EAGAIN;
  return -1;
}

ssize_t lpWrite(int fd, const uint8_t* data, size_t size, const WriteWait& wait) {
  const int out = outputOf(fd);
  if (out < 0) {
    errno = EBADF;
    return -1;
  }
  // A FIFO whose reader left raises SIGPIPE: keep it off this thread and
  // take a pending one away, so the caller sees EPIPE only.
  sigset_t pipeOnly, previous;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
  const ssize_t n = writeWithin(out, data, size, wait);
  const int error = errno;
  if (n < 0 && error == EPIPE && !wasPending) {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipeOnly, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return n;
}

void lpShutdown(int) {}

void lpClose(int fd) {
  int out = -1;
  {
    std::lock_guard lock(linksMu);
    auto it = outputFor.find(fd);
    if (it != outputFor.end()) {
      out = it->second;
      outputFor.erase(it);
    }
  }
  if (out >= 0) {
    ::close(out);
  }
  ::close(fd);
}

}  // namespace

const Transport kParallelTransport{
    "parallel", lpCanonical, lpOpen, lpRead, lpWrite, lpShutdown, lpClose, neverNewConnection,
};

}  // namespace kvl
