// Reading a whole file that the application names (the controllers' file
// output). Paths are UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tarn/platform/files.h"

namespace tarn::platform {

// Opens a regular file for reading; kNoFile when it cannot be opened or is
// not a regular file (a folder, a device, a pipe).
FileHandle openForReading(const std::string& path) noexcept;
// Reads until `size` bytes arrived, the end of the file or an error; returns
// the count read.
size_t readFully(FileHandle file, void* buffer, size_t size) noexcept;

}  // namespace tarn::platform
