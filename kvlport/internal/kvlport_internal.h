/* kvlport's calls for the kit's own controller libraries: not part of the
 * port library's C API, and not installed. */
#ifndef KVLPORT_INTERNAL_H
#define KVLPORT_INTERNAL_H

#include "kvlport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The handle of the port whose read thread calls (the thread that runs that
 * port's receivers), or 0 on any other thread. */
KVLPORT_API int32_t GetReadThreadPort(void);

/* on 1: every Write made from the calling module (the library that calls)
 * ends instead of waiting for room, the one waiting now and later ones, so a
 * library being unloaded never waits for a stalled link; 0 ends that.
 * Returns 1. */
KVLPORT_API int32_t EndModuleWrites(uint8_t on);

#ifdef __cplusplus
}
#endif

#endif
