// A regular file read in pieces where it lies, for contents too large to hold
// whole (pictures, PDF documents): the reader asks for the bytes it needs and
// never reads a hole it can skip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarn/platform/uniquefd.h"

namespace tarn::platform {

class RegularFile {
 public:
  // The file, opened non-blocking so that a pipe never holds the caller; no
  // value for a folder, a device, a pipe, a file larger than maxSize or one
  // that cannot be opened.
  static std::optional<RegularFile> open(const std::string& path, uint64_t maxSize);

  RegularFile(RegularFile&&) noexcept = default;
  RegularFile& operator=(RegularFile&&) noexcept = default;

  // The size when opened; a file cut short meanwhile reads short.
  uint64_t size() const { return size_; }

  // Up to n bytes at pos into out: the count read, short at the end or on a
  // read error.
  size_t readAt(uint64_t pos, uint8_t* out, size_t n) const;

  // The stretches [start, end) within the size that hold data; whatever lies
  // between them reads as zeros. One stretch over the whole file where the
  // file system cannot tell.
  std::vector<std::pair<uint64_t, uint64_t>> dataStretches() const;

  // A name under which the library that must open the file by name finds
  // this very file, whatever has been renamed since.
  std::string openName() const;

 private:
  RegularFile(UniqueFd fd, uint64_t size) : fd_(std::move(fd)), size_(size) {}
  UniqueFd fd_;
  uint64_t size_ = 0;
};

}  // namespace tarn::platform
