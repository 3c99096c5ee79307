/*
 * Thin wrappers over the system calls for appending to a file, asking its size and age, and
 * creating or probing paths. The caller owns the descriptor that openForAppend returns and ends it
 * with closeFile; the other functions on a descriptor only borrow it.
 */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tarn/platform/files.h"
#include "tarn/platform/uniquefd.h"

namespace tarn::platform {

FileHandle openForAppend(const std::string& path) noexcept {
  int fd;
  do {
    // The mode 0600 applies only when this call creates the file, and O_NOFOLLOW looks only at the
    // last path component.
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? kNoFile : fd;
}

bool writeAll(FileHandle file, const void* data, size_t size) noexcept {
  // O_APPEND positions and writes in one step; a single write keeps the line
  // whole against other appenders.
  ssize_t n;
  do {
    n = ::write(file, data, size);
  } while (n < 0 && errno == EINTR);
  if (n >= 0 && static_cast<size_t>(n) != size) errno = EIO;  // short: the rest did not fit
  return n >= 0 && static_cast<size_t>(n) == size;
}

void closeFile(FileHandle file) noexcept {
  if (file != kNoFile) ::close(file);
}

bool fileSize(FileHandle file, uint64_t& size) noexcept {
  struct stat st {};
  if (::fstat(file, &st) != 0) return false;
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool fileCreationMs(FileHandle file, int64_t& epochMs) noexcept {
  struct statx sx {};
  if (::statx(file, "", AT_EMPTY_PATH, STATX_BTIME | STATX_MTIME, &sx) != 0) return false;
  // The kernel sets a mask bit for each field it filled in, so a missing birth time shows there
  // and not as a failed call.
  const statx_timestamp& ts = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
  epochMs = static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  return true;
}

bool makeDirectory(const std::string& path) noexcept { return ::mkdir(path.c_str(), 0700) == 0; }

bool canOpenForReading(const std::string& path) noexcept {
  // O_NONBLOCK lets the open of a pipe without a writer return at once, so the type check below
  // can refuse it.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return false;
  struct stat st {};
  return ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace tarn::platform
