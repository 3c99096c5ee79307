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

// write(2) on a non-blocking descriptor, waiting for room as `wait` allows
// (see Transport::write).
// A stream socket's writes: the socket blocks in slices of kSocketSliceMs
// (SO_SNDTIMEO, set by socketSendSlices), so a full socket buffer costs no
// extra calls, and between slices the one deadline and endModuleWrites are
// looked at (writeWithin's polls take the same slices). MSG_NOSIGNAL: a peer that went away gives EPIPE, never SIGPIPE.
constexpr int kSocketSliceMs = 100;
// What is left of a write's wait in ms; 0 with errno set once it must stop
// (ECANCELED: its module's writes were ended, ETIMEDOUT: the deadline passed).
int64_t waitLeft(const WriteWait& wait);
// The loaded module (library or program) an address lies in.
const void* moduleOf(const void* address);
void socketSendSlices(int fd);
ssize_t sendWithin(int fd, const uint8_t* data, size_t size, const WriteWait& wait);
ssize_t writeWithin(int fd, const uint8_t* data, size_t size, const WriteWait& wait);

}  // namespace kvl
