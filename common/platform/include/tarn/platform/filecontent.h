// The content of files read with plain system calls, opened non-blocking so
// that a pipe without a writer never holds the caller. A read error gives no
// value instead of an exception: the kernel answers EIO or ENODEV for a
// device that is going away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::platform {

// The first `max` bytes of any file (a sysfs attribute, or what a caller
// names when a longer content is refused afterwards); no value when it
// cannot be opened or read, with errno telling why.
std::optional<std::string> readFileStart(const std::string& path, size_t max);

// The whole content of a regular file of at most maxSize bytes; nothing for
// a folder, a device, a pipe, a larger file or a failed read.
std::optional<std::vector<uint8_t>> readRegularFile(const std::string& path, uint64_t maxSize);

// The path part of a file URL with its %XX escapes decoded; no value when an
// escape is malformed.
std::optional<std::string> percentDecoded(std::string_view text);

// The file a file URL's path part names: the path as written when such a
// file exists, else the path with its escapes decoded. URL makers escape
// blanks and '%'; callers that make a URL of a plain path do not, so the
// name as written goes first.
std::string fileUrlPath(const std::string& path);

}  // namespace tarn::platform
