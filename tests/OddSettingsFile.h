// What may stand where a library expects a small settings file: a pipe that
// nobody writes to, a link to an endless device, and a sparse file far over
// any size cap (little on disk) that starts with real settings.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "FifoWithoutWriter.h"

enum class OddKind { Fifo, LinkToDevZero, Sparse };

inline const char* nameOf(OddKind kind) {
  switch (kind) {
    case OddKind::Fifo: return "fifo";
    case OddKind::LinkToDevZero: return "link to /dev/zero";
    default: return "sparse 100 MiB";
  }
}

inline constexpr OddKind kOddKinds[] = {OddKind::Fifo, OddKind::LinkToDevZero, OddKind::Sparse};

class OddSettingsFile {
 public:
  static constexpr off_t kSparseSize = off_t{100} << 20;

  // `start`: what the sparse file holds before its hole.
  OddSettingsFile(const std::string& path, OddKind kind, const std::string& start = "") : path_(path) {
    std::remove(path_.c_str());
    if (kind == OddKind::Fifo) {
      fifo_ = std::make_unique<FifoWithoutWriter>(path_);
      made_ = fifo_->made();
    } else if (kind == OddKind::LinkToDevZero) {
      made_ = ::symlink("/dev/zero", path_.c_str()) == 0;
    } else {
      const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      made_ = fd >= 0 && ::write(fd, start.data(), start.size()) == static_cast<ssize_t>(start.size()) &&
              ::ftruncate(fd, kSparseSize) == 0;
      if (fd >= 0) ::close(fd);
    }
  }
  ~OddSettingsFile() {
    fifo_.reset();
    std::remove(path_.c_str());
  }
  OddSettingsFile(const OddSettingsFile&) = delete;
  OddSettingsFile& operator=(const OddSettingsFile&) = delete;

  bool made() const { return made_; }
  const std::string& path() const { return path_; }

  // Whether `call` returns within `limit`; a call stuck on the pipe is
  // released afterwards so that the test can fail.
  bool returnsWithin(const std::function<void()>& call, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return fifo_ ? fifo_->returnsWithin(call, limit) : ::returnsWithin(call, limit);
  }

 private:
  std::string path_;
  std::unique_ptr<FifoWithoutWriter> fifo_;
  bool made_ = false;
};
