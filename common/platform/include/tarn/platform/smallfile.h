// Short files read whole with plain system calls: sysfs attributes and the
// like. A read error gives no value instead of an exception, since the kernel
// answers EIO or ENODEV for a device that is going away.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tarn::platform {

// The first `max` bytes of the file at `path`; no value when it cannot be
// opened or read.
std::optional<std::string> readSmallFile(const std::string& path, size_t max);

}  // namespace tarn::platform
