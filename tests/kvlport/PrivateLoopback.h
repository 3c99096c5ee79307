// A private loopback for tests of self-connects: work runs on a thread in a
// fresh network namespace whose loopback is up and whose ephemeral port range
// is the one port given, so a connect there to that port on loopback, with
// nothing listening, is handed that very port as its own.
#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

namespace kvltest {

inline bool loopbackUpWithPortRange(uint16_t port) {
  if (::unshare(CLONE_NEWNET) != 0) return false;
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  up = up && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  ::close(s);
  if (!up) return false;
  const int fd = ::open("/proc/sys/net/ipv4/ip_local_port_range", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const std::string range = std::to_string(port) + " " + std::to_string(port) + "\n";
  const bool set = ::write(fd, range.data(), range.size()) == static_cast<ssize_t>(range.size());
  ::close(fd);
  return set;
}

// False when the namespace could not be made (no rights): work did not run.
template <typename Work>
bool inPrivateLoopback(uint16_t port, Work work) {
  bool ready = false;
  std::thread t([&] {
    ready = loopbackUpWithPortRange(port);
    if (ready) work();
  });
  t.join();
  return ready;
}

}  // namespace kvltest
