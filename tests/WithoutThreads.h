// Runs a call in a child process that can start no thread, as a process at
// its thread limit (a container's pids limit, RLIMIT_NPROC) must.
#pragma once

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace tarn::test {

// True once no thread of a serial queue or of the concurrent pool is left in
// this process: they end after a while with nothing to do. A thread may end
// while it is looked at, so nothing here throws on a vanished entry.
inline bool noQueueThreadLeft() {
  static const char* const kQueueThreads[] = {"tarn-global\n",   "tarn-parser\n",      "tarn-net-port\n",
                                              "tarn-net-read\n", "tarn-comm-serial\n", "TarnController"};
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return false;
  bool none = true;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string path = std::string("/proc/self/task/") + entry->d_name + "/comm";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char name[32] = {};
    const ssize_t n = ::read(fd, name, sizeof name - 1);
    ::close(fd);
    if (n <= 0) continue;
    for (const char* queue : kQueueThreads)
      if (std::strncmp(name, queue, std::strlen(queue)) == 0) none = false;
  }
  ::closedir(dir);
  return none;
}

[[noreturn]] inline void runWithoutThreads(const std::function<bool()>& call) {
  const rlimit none{0, 0};
  if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0 ||
      ::setrlimit(RLIMIT_NPROC, &none) != 0)
    std::_Exit(2);
  std::_Exit(call() ? 0 : 1);
}

// The child drops root for an unprivileged user (root is exempt from the
// process limit) and sets that limit to zero; what the test set up before
// this call (fixtures, their threads) is there. Passes when `call` gives
// true; skipped without root.
inline void expectFailsCleanlyWithoutThreads(const std::function<bool()>& call) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to a user with a process limit";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(runWithoutThreads(call), ::testing::ExitedWithCode(0), "");
}

}  // namespace tarn::test
