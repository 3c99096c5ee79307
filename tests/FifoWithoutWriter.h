// A named pipe that nobody writes to, for calls that must not wait on it: a
// plain open() for reading would block until a writer comes.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// Whether `call` returns within `limit`. When it does not, `unstick` runs
// every 100 ms until it does, so that the test can go on to fail.
inline bool returnsWithin(
    const std::function<void()>& call, std::chrono::milliseconds limit, const std::function<void()>& unstick = [] {}) {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  std::thread runner([&] {
    call();
    std::lock_guard lock(mutex);
    done = true;
    changed.notify_all();
  });
  bool inTime;
  {
    std::unique_lock lock(mutex);
    inTime = changed.wait_for(lock, limit, [&] { return done; });
  }
  while (!inTime) {
    unstick();
    std::unique_lock lock(mutex);
    if (changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; })) break;
  }
  runner.join();
  return inTime;
}

class FifoWithoutWriter {
 public:
  explicit FifoWithoutWriter(const std::string& path) : path_(path) {
    std::remove(path_.c_str());
    made_ = ::mkfifo(path_.c_str(), 0600) == 0;
  }
  ~FifoWithoutWriter() { std::remove(path_.c_str()); }
  FifoWithoutWriter(const FifoWithoutWriter&) = delete;
  FifoWithoutWriter& operator=(const FifoWithoutWriter&) = delete;

  bool made() const { return made_; }
  const std::string& path() const { return path_; }

  // Whether `call` returns within `limit`. When it does not, a writer opens
  // and closes the pipe, so that a call stuck opening it ends and the test
  // can go on to fail.
  bool returnsWithin(const std::function<void()>& call, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return ::returnsWithin(call, limit, [this] {
      const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    });
  }

 private:
  std::string path_;
  bool made_ = false;
};
