// Shared pieces of the device-node transports (serial, Bluetooth, parallel,
// USB): opening a node with a reason on failure, COMn/LPTn names, bounded writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

#include "Transport.h"

namespace kvl {

// Why the last failed open failed ("<node>: <reason>"); empty after a
// success. The library prints nothing, so callers and tests ask here.
std::string lastOpenFailure();
void setOpenFailure(const std::string& node, const std::string& reason);
void setOpenFailureErrno(const std::string& node, int error);
void clearOpenFailure();

// The device behind "COMn" or "LPTn" as the lookup library names the ports
// (empty, with a failure reason, when there is none).
std::string comDevicePath(int number);
std::string lptDevicePath(int number);
// "COMn"/"LPTn" in any letter case with n in 1..256: n, else 0.
int dosPortNumber(const std::string& address, const char* prefix);
// An absolute path of printable characters without "..": what a device-node
// address may be.
bool plausibleNodePath(const std::string& path);

// open(2) retried on EINTR; records the failure reason.
int openNode(const std::string& node, int flags);

// `put` (write(2) or a send without waiting) on a non-blocking descriptor,
// waiting for room as `wait` allows (see Transport::write).
using PutFn = ssize_t (*)(int fd, const uint8_t* data, size_t size);
// send(2) without waiting; MSG_NOSIGNAL: a peer that went away gives EPIPE,
// never SIGPIPE.
ssize_t sendNow(int fd, const uint8_t* data, size_t size);
ssize_t writeWithin(int fd, const uint8_t* data, size_t size, const WriteWait& wait, PutFn put = nullptr);

}  // namespace kvl
