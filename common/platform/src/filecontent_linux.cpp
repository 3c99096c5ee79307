#include "tarn/platform/filecontent.h"
#include "tarn/platform/uniquefd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace tarn::platform {

namespace {

UniqueFd openForReading(const std::string& path) {
  UniqueFd fd;
  do {
    fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  } while (!fd && errno == EINTR);
  return fd;
}

// Reads until `size` bytes arrived or the file ends; false on a read error.
bool readUpTo(int fd, uint8_t* out, size_t size, size_t& have) {
  have = 0;
  while (have < size) {
    const ssize_t n = ::read(fd, out + have, size - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<std::string> readFileStart(const std::string& path, size_t max) {
  std::string text(max, '\0');  // before the open: nothing to close if this throws
  UniqueFd fd = openForReading(path);
  if (!fd) return std::nullopt;
  size_t have = 0;
  const bool read = readUpTo(fd.get(), reinterpret_cast<uint8_t*>(text.data()), max, have);
  fd.reset();  // keeps errno, which tells the caller why a read failed
  if (!read) return std::nullopt;
  text.resize(have);
  return text;
}

std::optional<std::vector<uint8_t>> readRegularFile(const std::string& path, uint64_t maxSize) {
  const UniqueFd fd = openForReading(path);
  if (!fd) return std::nullopt;
  std::optional<std::vector<uint8_t>> result;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
      static_cast<uint64_t>(st.st_size) <= maxSize) {
    std::vector<uint8_t> bytes;
    try {
      bytes.resize(static_cast<size_t>(st.st_size));
    } catch (const std::bad_alloc&) {
      return std::nullopt;
    }
    // A file cut short meanwhile gives what it still holds; one that grew is
    // read to the size it had.
    size_t have = 0;
    if (readUpTo(fd.get(), bytes.data(), bytes.size(), have)) {
      bytes.resize(have);
      result = std::move(bytes);
    }
  }
  return result;
}

std::optional<std::string> percentDecoded(std::string_view text) {
  const auto hexValue = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::string fileUrlPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 || errno != ENOENT) return path;
  const std::optional<std::string> decoded = percentDecoded(path);
  return decoded && !decoded->empty() ? *decoded : path;
}

}  // namespace tarn::platform
