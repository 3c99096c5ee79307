// The port library calls the receivers only on a port's read thread: a
// receiver learns its link from the thread, by asking the port library.
#pragma once

#include <kvlport_internal.h>

#include <cstdint>

// The handle of the port whose read thread this is, or 0.
inline int32_t readThreadPort() { return GetReadThreadPort(); }

inline bool onReadThreadOf(int32_t handle) { return handle > 0 && readThreadPort() == handle; }
