// A descriptor with one owner, closed when the owner goes, so that no early
// return leaks one.
#pragma once

#include <cerrno>
#include <unistd.h>
#include <utility>

namespace tarn::platform {

class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }

  // Hands the descriptor on; this one no longer closes it.
  int release() noexcept { return std::exchange(fd_, -1); }

  // Closes the one held, once: on Linux a close interrupted by a signal has
  // still released the descriptor, and retrying could close another thread's
  // new one. The caller's errno survives, so that an early return can still
  // report why the call before it failed.
  void reset(int fd = -1) noexcept {
    const int old = std::exchange(fd_, fd);
    if (old >= 0) {
      const int saved = errno;
      ::close(old);
      errno = saved;
    }
  }

 private:
  int fd_ = -1;
};

}  // namespace tarn::platform
