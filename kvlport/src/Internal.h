// Inspection hooks for the library's own tests; not part of the C API.
#pragma once

#include "Port.h"

namespace kvl {

// Bytes and payloads refused because the id's buffer was full.
IdCounters bufferCounters(int32_t handle, int32_t id);
// Bytes dropped while looking for the start of a hub frame.
uint64_t junkBytes(int32_t handle);

}  // namespace kvl
