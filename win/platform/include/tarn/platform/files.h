// The few file operations the C-export family needs (trace log, switch file).
// Paths are UTF-8. Every call reports failure by its result; none throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tarn/platform/logfolder.h"  // makeDirectories, and the log folders

namespace tarn::platform {

using FileHandle = int;
constexpr FileHandle kNoFile = -1;

// Opens for appending (every write lands at the current end of file, also
// with other writers), creating the file readable by its owner only when
// missing; a symbolic link is refused. kNoFile on failure, errno tells why.
FileHandle openForAppend(const std::string& path) noexcept;
// Writes all bytes in one call; false when fewer were written (errno tells why).
bool writeAll(FileHandle file, const void* data, size_t size) noexcept;
void closeFile(FileHandle file) noexcept;

bool fileSize(FileHandle file, uint64_t& size) noexcept;
// Creation (birth) time in ms since the epoch; where the file system keeps no
// birth time, the time of the last change of the contents.
bool fileCreationMs(FileHandle file, int64_t& epochMs) noexcept;

// Creates one directory level, owner-only; false when it fails or already
// exists.
bool makeDirectory(const std::string& path) noexcept;
// True when `path` is a regular file that this process can open for reading.
bool canOpenForReading(const std::string& path) noexcept;

}  // namespace tarn::platform
