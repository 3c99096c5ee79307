/*
 * Opens a regular file of limited size and reads it by position, with the size taken once at
 * opening. The checks run on the descriptor, not the path, so they hold for the file that is read.
 * readAt() uses pread(), so the seeks in dataStretches() do not disturb it.
 */
#include "tarn/platform/regularfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tarn::platform {

std::optional<RegularFile> RegularFile::open(const std::string& path, uint64_t maxSize) {
  UniqueFd fd;
  do {
    // Non-blocking, so that a FIFO at `path` cannot hold the caller; fstat() then refuses it.
    fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  } while (!fd && errno == EINTR);
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<uint64_t>(st.st_size) > maxSize) {
    return std::nullopt;
  }
  return RegularFile(std::move(fd), static_cast<uint64_t>(st.st_size));
}

// A count below `n` means end of file or an error; the two are not told apart.
size_t RegularFile::readAt(uint64_t pos, uint8_t* out, size_t n) const {
  size_t have = 0;
  while (have < n) {
    const ssize_t got = ::pread(fd_.get(), out + have, n - have, static_cast<off_t>(pos + have));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += static_cast<size_t>(got);
  }
  return have;
}

std::vector<std::pair<uint64_t, uint64_t>> RegularFile::dataStretches() const {
  std::vector<std::pair<uint64_t, uint64_t>> stretches;
  const auto end = static_cast<off_t>(size_);
  off_t at = 0;
  while (at < end) {
    const off_t data = ::lseek(fd_.get(), at, SEEK_DATA);
    if (data < 0) {
      // ENXIO: nothing but a hole up to the end. Otherwise the file system
      // does not tell, and the rest counts as data.
      if (errno != ENXIO) stretches.emplace_back(at, end);
      break;
    }
    if (data >= end) break;
    off_t hole = ::lseek(fd_.get(), data, SEEK_HOLE);
    // With 12288 bytes and a hole from 4096 to 8192 the result is (0, 4096) and (8192, 12288). A
    // failed seek counts as `end`, so `at` moves on and the loop ends.
    if (hole <= data || hole > end) hole = end;
    stretches.emplace_back(data, hole);
    at = hole;
  }
  return stretches;
}

// Good only in this process and while the descriptor is open.
std::string RegularFile::openName() const { return "/proc/self/fd/" + std::to_string(fd_.get()); }

}  // namespace tarn::platform
