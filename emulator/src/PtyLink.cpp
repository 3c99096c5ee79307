/*
 * Joins a pseudo-terminal to the emulator's TCP port, so that a program opening the terminal's
 * path talks to the emulator as if over a serial line. The constructor sets up the terminal, the
 * wake event and the connected socket, and only then starts one thread, which copies bytes both
 * ways through a single buffer. The destructor raises the wake event and joins that thread before
 * it closes the descriptors the thread uses.
 */
#include "tarn/emulator/PtyLink.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tarn::emu {

namespace {

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

struct PtyLink::Impl {
  int master = -1;
  int holder = -1;  // our own open of the terminal: the master never sees a hang-up
  int sock = -1;
  int wake = -1;
  std::string path;
  std::thread pump;

  // Also runs when the PtyLink constructor throws halfway, since impl_ is already built by then:
  // descriptors not yet opened are still -1, and a thread not yet started is not joinable.
  ~Impl() {
    if (pump.joinable()) {
      const uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(wake, &one, sizeof one);
      pump.join();
    }
    for (int fd : {master, holder, sock, wake})
      if (fd >= 0) ::close(fd);
  }

  // Writes everything unless asked to stop; false when the peer is gone or we stop.
  bool sendAll(int fd, const uint8_t* p, size_t n) {
    // A short write moves p on and loops. A full peer (EAGAIN) waits in poll for room or for wake,
    // so that a stop is noticed even while the other side reads nothing.
    while (n > 0) {
      const ssize_t r = ::write(fd, p, n);
      if (r > 0) {
        p += r;
        n -= size_t(r);
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && errno != EAGAIN) return false;
      pollfd fds[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return false;
      if (fds[1].revents) return false;
    }
    return true;
  }

  void run() {
    pthread_setname_np(pthread_self(), "tarn-emu-pty");
    std::vector<uint8_t> buf(16 * 1024);
    for (;;) {
      pollfd fds[3] = {{wake, POLLIN, 0}, {master, POLLIN, 0}, {sock, POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Nothing reads the eventfd back to zero, so once raised it stays readable, whether the
      // thread waits here or in sendAll.
      if (fds[0].revents) return;
      if (fds[1].revents) {
        const ssize_t r = ::read(master, buf.data(), buf.size());
        if (r > 0 && !sendAll(sock, buf.data(), size_t(r))) return;
      }
      if (fds[2].revents) {
        const ssize_t r = ::read(sock, buf.data(), buf.size());
        if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) return;  // the emulator stopped
        if (r > 0 && !sendAll(master, buf.data(), size_t(r))) return;
      }
    }
  }
};

PtyLink::PtyLink(const Emulator& emulator) : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (d.master < 0) fail("posix_openpt");
  char name[128];
  if (::grantpt(d.master) != 0 || ::unlockpt(d.master) != 0 || ::ptsname_r(d.master, name, sizeof name) != 0)
    fail("pty setup");
  d.path = name;
  d.holder = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (d.holder < 0) fail("open terminal");
  termios tio{};
  ::tcgetattr(d.holder, &tio);
  ::cfmakeraw(&tio);  // no echo or line editing before the kit sets its own modes
  ::tcsetattr(d.holder, TCSANOW, &tio);

  d.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (d.wake < 0) fail("eventfd");
  d.sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (d.sock < 0) fail("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(emulator.port());
  const std::string address = emulator.address();
  if (::inet_pton(AF_INET, address.substr(0, address.rfind(':')).c_str(), &addr.sin_addr) != 1)
    throw std::invalid_argument("emulator is not started on an IPv4 address");
  // The socket still blocks here, so the result of connect is final; O_NONBLOCK comes after it
  // because sendAll counts on EAGAIN.
  if (::connect(d.sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fail("connect to emulator");
  ::fcntl(d.sock, F_SETFL, ::fcntl(d.sock, F_GETFL) | O_NONBLOCK);
  d.pump = std::thread([&d] { d.run(); });
}

// Defaulted here because unique_ptr needs the complete Impl to delete it.
PtyLink::~PtyLink() = default;

const std::string& PtyLink::devicePath() const { return impl_->path; }

}  // namespace tarn::emu
