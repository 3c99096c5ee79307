// Inspection hooks for the library's own tests; not part of the C API.
#pragma once

#include "Port.h"

namespace kvl {

// Bytes and payloads refused because the id's buffer was full.
IdCounters bufferCounters(int32_t handle, int32_t id);
// Bytes dropped while looking for the start of a hub frame.
uint64_t junkBytes(int32_t handle);
// Bytes of hub frames dropped because they could not be held.
uint64_t unheldFrameBytes(int32_t handle);
// The share of the link's event queue the id holds (payload bytes plus each
// event's fixed charge). Called on the port's read thread (in a receiver).
size_t queuedBytes(int32_t handle, int32_t id);
// A write holds the port's link.
bool writeUnderWay(int32_t handle);

}  // namespace kvl
