// Real sparse files: a few bytes of head, then a hole up to a size far past
// anything a call should read, and the count of bytes the process has read,
// which tells whether a call read the hole.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

class SparseFile {
 public:
  SparseFile(std::string path, const std::string& head, uint64_t size) : path_(std::move(path)) {
    std::remove(path_.c_str());
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    made_ = ::write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size()) &&
            ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    ::close(fd);
  }
  ~SparseFile() { std::remove(path_.c_str()); }
  SparseFile(const SparseFile&) = delete;
  SparseFile& operator=(const SparseFile&) = delete;

  bool made() const { return made_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool made_ = false;
};

// Bytes the process's read calls have returned so far ("rchar" of
// /proc/self/io): holes count as read, so this shows a hole read through.
inline uint64_t bytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

// A call that read no hole of the files above reads far less than this.
constexpr uint64_t kLittleRead = uint64_t{64} << 20;
