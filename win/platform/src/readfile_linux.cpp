/*
 * Opens regular files and reads them up to a wanted length, carrying on after interrupted calls
 * and short reads.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tarn/platform/readfile.h"
#include "tarn/platform/uniquefd.h"

namespace tarn::platform {

FileHandle openForReading(const std::string& path) noexcept {
  UniqueFd fd;
  do {
    fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  } while (!fd && errno == EINTR);
  if (!fd) return kNoFile;
  struct stat st {};
  // The type is checked on the open descriptor, so it describes the very file that will be read.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return kNoFile;
  return fd.release();
}

size_t readFully(FileHandle file, void* buffer, size_t size) noexcept {
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(file, out + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    // End of file and an error both stop the loop, so a short count alone does not tell them
    // apart.
    if (n <= 0) break;
    done += size_t(n);
  }
  return done;
}

}  // namespace tarn::platform
