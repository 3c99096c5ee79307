/* kvlport: the port library the controller libraries talk through.
 *
 * Ports are named by integer handles that are never reused. Data, open counts
 * and receivers are kept per handle and hub device id (0..255). In hub connect
 * mode the received stream is cut into hub frames and each payload is filed
 * under its device id; in bypass mode raw bytes are filed under id 0.
 *
 * Receivers run on the port's read thread, outside the library's locks. A
 * receiver may call Write or change receivers (its own included) from inside
 * the call. Removing a receiver from another thread waits until a call of it
 * that is running has returned.
 */
#ifndef KVLPORT_H
#define KVLPORT_H

#include <stdint.h>

#if defined(__GNUC__)
#define KVLPORT_API __attribute__((visibility("default")))
#else
#define KVLPORT_API
#endif

#ifdef __cplusplus
extern "C" {
#else
#include <uchar.h>
#endif

/* Payload bytes received for one device id. */
typedef void (*KvlDataReceiver)(const uint8_t* data, int32_t length);
/* 1 when the link comes up, 0 when the peer closes it or it fails. */
typedef void (*KvlPowerStatusReceiver)(int32_t state);
/* Hub alarm. Writing alarm: (0x7E, device id, status).
 * System alarm: (0x7F, type, level), given to every alarm receiver of the port. */
typedef void (*KvlAlarmReceiver)(int32_t kind, int32_t value, int32_t code);
/* The complete list of present hub device ids, one byte each, as the hub sent it. */
typedef void (*KvlPnPReceiver)(const uint8_t* ids, int32_t count);

/* Interface types 1 (wireless network) and 2 (wired network) take
 * "host[:port]" ("[v6-address]:port" for IPv6), port 9100 when omitted.
 * Returns the handle, the same one for the same type and address while the
 * port exists; 0 for unknown types and unusable addresses. Does not connect. */
KVLPORT_API int32_t CreatePortW(int32_t type, const char16_t* address, int32_t firstId);

/* 1 hub frames, 0 bypass. Returns 1, or 0 for an unknown handle or mode. */
KVLPORT_API int32_t SetConnectMode(int32_t handle, int32_t mode);
/* Accepted for compatibility: every open port has its read thread. Returns 1,
 * or 0 for an unknown handle. */
KVLPORT_API int32_t SetUseReadThread(int32_t handle, uint8_t on);
/* Accepted for compatibility: changes nothing. Returns 1, or 0 for an unknown
 * handle. */
KVLPORT_API int32_t SetUseOverlappedIO(int32_t handle, uint8_t on);

/* Connects on the first open (within about a second). Returns the open count
 * of the id: 1 first open, >1 already open, 0 failure. */
KVLPORT_API int32_t OpenPort(int32_t handle, int32_t id);
/* Takes one open reference of the id; the link closes when no id of the port is
 * open. Returns the count left (0 also for ids never opened and unknown handles). */
KVLPORT_API int32_t ClosePort(int32_t handle, int32_t id);
/* Drops the caller's receivers of the id, and its buffer and open count unless
 * another module's receivers remain; when the last id goes the
 * link closes and the handle ends. Returns 1 when the id was known, else 0. */
KVLPORT_API int32_t RemovePort(int32_t handle, int32_t id);

/* Sends the bytes unchanged. Returns the count sent: all of them, or the count
 * sent before an error or a send time-out (5 s without room on the link).
 * Concurrent calls never interleave. What a cut write left the device in the
 * middle of (the rest of the hub frame; in bypass mode the rest of the write)
 * goes out first on the next Write, which sends nothing of its own and
 * returns 0 until it has; a stalled link stays up. */
KVLPORT_API int32_t Write(const uint8_t* data, int32_t length, int32_t handle);
/* Write, then, when every byte went out, a pause of pauseMs (at most 10 s) before
 * returning, so that a caller writing piece by piece paces the device. Returns
 * the count sent as Write does. */
KVLPORT_API int32_t WriteWithSleep(const uint8_t* data, int32_t length, int32_t pauseMs, int32_t handle);
/* flag 1 takes the port's write lock (waiting at most 10 s, recursive for the
 * owner), 0 releases it (owner only). Returns 1 on success, 0 otherwise. */
KVLPORT_API int32_t SetWriteLock(uint8_t flag, int32_t handle);

/* The exchange lock of one id: held by a caller across Clear, the request's
 * Write and the wait for its reply, so that no other caller in the process
 * (another controller library on the same link included) clears or takes that
 * reply. flag 1 takes it, waiting at most waitMs (recursive for the owner);
 * 0 releases it (owner only). Read, Write and Clear do not take it. Returns 1
 * on success, 0 otherwise (time-out, unknown handle, id outside 0..255). */
KVLPORT_API int32_t SetExchangeLock(uint8_t flag, int32_t handle, int32_t id, int32_t waitMs);

/* Waits up to timeoutMs for data of the id, then returns what is there, at most size. */
KVLPORT_API int32_t Read(uint8_t* buffer, int32_t size, int32_t timeoutMs, int32_t handle, int32_t id);
/* The count of bytes of the id waiting to be read; 0 for an unknown handle. */
KVLPORT_API int32_t ReadAvailable(int32_t handle, int32_t id);
/* Discards the waiting bytes of the id; returns how many were discarded. */
KVLPORT_API int32_t Clear(int32_t handle, int32_t id);
/* 1 while the link is up. */
KVLPORT_API uint8_t IsPowerState(int32_t handle);

/* The receiver of the id's payloads. A null receiver removes the
 * registration. Returns 1, or 0 for an unknown handle or an id outside
 * 0..255. */
KVLPORT_API int32_t SetDataReceiver(int32_t handle, int32_t id, KvlDataReceiver receiver);
/* The receiver of the link's ups and downs, registered under an id; null
 * removes it. Returns as SetDataReceiver. */
KVLPORT_API int32_t SetPowerStatusReceiver(int32_t handle, int32_t id, KvlPowerStatusReceiver receiver);
/* The receiver of the hub's alarms for the id; null removes it. Returns as
 * SetDataReceiver. */
KVLPORT_API int32_t SetYhiveAlarmReceiver(int32_t handle, int32_t id, KvlAlarmReceiver receiver);
/* mode 1 delivers presence reports (id 255 frames) to the receiver; mode 0
 * switches them off and removes it. Registrations are kept per calling module:
 * several libraries sharing a port each register (and remove) their own, and
 * every registered receiver hears each report. GetPnPMode is 1 while any is on. */
KVLPORT_API int32_t SetPnPMode(int32_t mode, int32_t handle, KvlPnPReceiver receiver);
/* 1 while a presence receiver of any module is on, else 0 (also for an
 * unknown handle). */
KVLPORT_API int32_t GetPnPMode(int32_t handle);

#ifdef __cplusplus
}
#endif

#endif
