// A terminal link: "COMn" or a device path, with an optional ":baud"
// (115200 by default), raw 8N1, held under an exclusive advisory lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

#include "Transport.h"

namespace kvl {

// Canonical form "<device path>:<baud>"; false for unusable addresses.
bool ttyCanonical(const std::string& address, std::string& canonical);
int ttyOpen(const std::string& canonical, int timeoutMs);
ssize_t ttyRead(int fd, uint8_t* buffer, size_t size);
ssize_t ttyWrite(int fd, const uint8_t* data, size_t size, const WriteWait& wait);
void ttyShutdown(int fd);
void ttyClose(int fd);

}  // namespace kvl
