/*
 * Reads a file from its start, up to `max` bytes; a longer one gives just that much. The size is
 * not asked for, so files under /proc that report a size of 0 are read too.
 */
#include "tarn/platform/smallfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tarn::platform {

std::optional<std::string> readSmallFile(const std::string& path, size_t max) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  std::string text(max, '\0');
  size_t have = 0;
  while (have < max) {
    const ssize_t n = ::read(fd, text.data() + have, max - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  ::close(fd);
  text.resize(have);
  return text;
}

}  // namespace tarn::platform
