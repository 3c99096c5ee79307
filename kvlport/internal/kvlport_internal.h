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

/* Offsets in the stream of bytes filed for one id (what Read returns, in
 * order, counted from the port's first): `head` of the next byte Read
 * returns, `filed` past the last byte filed. Returns 1, or 0 for an unknown
 * handle or an id outside 0..255. */
KVLPORT_API int32_t GetStreamOffsets(int32_t handle, int32_t id, int64_t* head, int64_t* filed);

/* 1 when the port's read thread has filed all the link gave it: the link's
 * descriptor holds nothing unread and the thread holds no read it has not
 * filed yet (also 1 on that thread itself, which reads the link in Read, and
 * for a port without a link). What came before is then in the read buffers:
 * a device found quiet is quiet, not a read thread not scheduled. */
KVLPORT_API int32_t IsReadSettled(int32_t handle);

/* Inside a data receiver's call: the payload's id and the stream offset of
 * its first byte. Returns 0 elsewhere, and for a payload the id's full read
 * buffer did not take (it has no place in the stream). */
KVLPORT_API int32_t GetDataOffset(int32_t* id, int64_t* offset);

/* What a request on an id that gave up is still owed: a record the kit's
 * controller libraries write and read under the id's exchange lock, so that
 * the late answer is dropped by whichever of them asks next on the link.
 * Kept per port and id, at most 64 bytes; length 0 forgets it. A new link on
 * the port, or a link that is down, owes nothing. Set answers 1 when kept;
 * Get copies the record and answers its length, 0 for none. */
KVLPORT_API int32_t SetOwedAnswer(int32_t handle, int32_t id, const uint8_t* record, int32_t length);
KVLPORT_API int32_t GetOwedAnswer(int32_t handle, int32_t id, uint8_t* record, int32_t size);

/* A controller library's screen of the answers its requests claimed on an
 * id: given a payload of `id` that starts at stream offset `offset`, it
 * decides the bytes its claims have not decided yet, and sets claimed[i] to
 * 1 for each byte an answer of its took (it leaves the others alone). */
typedef void (*KvlClaimScreen)(int32_t handle, int32_t id, int64_t offset, const uint8_t* data, int32_t size,
                               uint8_t* claimed);

/* on 1 adds a library's screen, 0 removes it (once no call to it runs).
 * Returns 1, 0 when the list (64 screens) is full. */
KVLPORT_API int32_t SetClaimScreen(KvlClaimScreen screen, uint8_t on);

/* Runs every library's screen on the payload: libraries that share an id of
 * a link hand their applications none of each other's answers. claimed has
 * room for `size` bytes and is cleared first. Returns 1, 0 for bad
 * arguments. */
KVLPORT_API int32_t ScreenClaims(int32_t handle, int32_t id, int64_t offset, const uint8_t* data, int32_t size,
                                 uint8_t* claimed);

/* on 1: every Write made from the calling module (the library that calls)
 * ends instead of waiting for room, the one waiting now and later ones, so a
 * library being unloaded never waits for a stalled link; 0 ends that.
 * Returns 1. */
KVLPORT_API int32_t EndModuleWrites(uint8_t on);

/* Inside a data receiver's call: how long ago, in milliseconds, the port's
 * read thread took the payload in from the link (a receiver may run well
 * after that, behind another's call). Returns 0 elsewhere. */
KVLPORT_API int32_t GetDataAge(int64_t* ageMs);

/* Read that stops where bytes the read thread took in at another time
 * begin, and sets *ageMs to how long ago, in milliseconds, it took in the
 * bytes read (0 when none were read): a reader that runs late judges the
 * device's timing by when they came. */
KVLPORT_API int32_t ReadWithAge(uint8_t* buffer, int32_t size, int32_t timeoutMs, int32_t handle, int32_t id,
                                int64_t* ageMs);

#ifdef __cplusplus
}
#endif

#endif
