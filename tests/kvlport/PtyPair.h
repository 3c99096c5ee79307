// A raw pseudo-terminal for serial-line tests; the test holds the master side.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace kvltest {

// A raw pseudo-terminal; the test holds the master side.
struct Pty {
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[64];
    ::grantpt(master);
    ::unlockpt(master);
    ::ptsname_r(master, name, sizeof name);
    path = name;
    // Keeps the terminal side open for the whole test. Without it, the master's reads would fail
    // as soon as the code under test closed its own descriptor.
    holder = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Raw mode stops the terminal from echoing bytes back or changing them, such as carriage
    // return to newline.
    termios tio{};
    ::tcgetattr(holder, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(holder, TCSANOW, &tio);
  }
  ~Pty() {
    ::close(holder);
    ::close(master);
  }
  std::vector<uint8_t> read(size_t n, std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
    return readFd(master, n, timeout);
  }
  // One deadline covers all the pieces, and a timeout or error returns what came so far. For n =
  // 5000 the reads ask for at most 4096, then 904, so bytes past n stay for the next call.
  static std::vector<uint8_t> readFd(int fd, size_t n, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<uint8_t> out;
    while (out.size() < n) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      pollfd p{fd, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, int(left)) <= 0) break;
      uint8_t buf[4096];
      const ssize_t r = ::read(fd, buf, std::min(sizeof buf, n - out.size()));
      if (r <= 0) break;
      out.insert(out.end(), buf, buf + r);
    }
    return out;
  }
  int master = -1;
  int holder = -1;
  std::string path;
};

}  // namespace kvltest
