/* The sixteen C functions every Tarn controller library exports.
 * Texts are NUL-terminated UTF-16 (char16_t); integers are 32-bit. */
#ifndef TARN_CONTROLLER_EXPORTS_H
#define TARN_CONTROLLER_EXPORTS_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#include <uchar.h>
#endif

#include "tarn/core/TarnControllerTypes.h"

#if defined(TARN_BUILDING_CONTROLLER)
#define TARN_EXPORT __attribute__((visibility("default")))
#else
#define TARN_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Every function but selectInterface and getSDKVersion takes first the key
 * that selectInterface returned. A key that names no controller (never
 * selected, or ended by closeService) gets TARN_RESULT_FAILURE (1000), false
 * from isOpen, -1 from getDeviceId, and a line "[<function>] tARN object not
 * created." in the fatal log (not from closeService). The functions may be
 * called from any thread; the callbacks run on the threads their types say
 * (TarnControllerTypes.h). */

/* Ends the key: closes the controller's device when it is open, removes the
 * controller, and from then on the key names none. `value` is only written to
 * the trace line "closeService(%d)"; it changes nothing. Returns 0. */
TARN_EXPORT int32_t closeService(int32_t key, int32_t value);
/* Sends `length` bytes, the device's own commands, as they are (in hub mode
 * framed to the controller's device id); inside a transaction
 * (setTransaction(key, 1)) they are held instead. Returns 0 when written or
 * held, TARN_RESULT_FAILURE (1000) when not all were written (also before the
 * open, and on a lost link: nothing can be written, see
 * setStatusUpdateEvent), TARN_RESULT_INVALID_ARGUMENT (1004) for null data or
 * a negative length.
 * A 1000 from a write the link cut part-way (a printer that stopped reading)
 * does not mean the job is lost: in bypass mode the rest of that write goes
 * out first on the next write to the device (the next call, or the next open
 * of a USB, serial or parallel line; nothing is owed after the link was lost:
 * a device removed, a line hung up), so the job may still print in full, and
 * sending the whole job again may print it twice; in hub mode only the cut
 * frame is finished, and the rest of the job is not sent. */
TARN_EXPORT int32_t directIO(int32_t key, const uint8_t* data, int32_t length);
/* The hub device id the open found; before the open the first id of the
 * library's block, 0 in bypass mode. */
TARN_EXPORT int32_t getDeviceId(int32_t key);
/* The constant text "V3.0.0_122721"; never free it. Takes no key. */
TARN_EXPORT const char16_t* getSDKVersion(void);
/* True while the controller is open and its device reported present. */
TARN_EXPORT bool isOpen(int32_t key);
/* openServiceById with the first id of the library's block and 3000 ms. */
TARN_EXPORT int32_t openService(int32_t key);
/* Opens the port of the selected interface and, in hub mode, waits up to
 * `timeoutMs` milliseconds for the hub to report a device of the id's block
 * of ten (0 to 255; 0 is the hub itself); the block becomes the controller's,
 * the one openService waits for. On an open controller, an id of another
 * block (a display at 110 looked for with the printer's key) moves the
 * controller to that device, and when that open fails the controller is
 * closed and keeps the new block: openService then answers 1007 where that
 * block has no device. Open a second device with a key of its own (another
 * library, as one library keeps one controller per address). Returns 0;
 * TARN_RESULT_ALREADY_OPEN (1) when already open with that id;
 * TARN_RESULT_INVALID_ARGUMENT (1004) for an id outside 0 to 255;
 * TARN_RESULT_PORT_FAILED (1006) when the port cannot be created or opened
 * (also for a hub of a model the kit does not know); TARN_RESULT_NO_DEVICE
 * (1007) when no device of the block was reported in time. At the open the
 * status callback comes once for each id in the hub's first presence report. */
TARN_EXPORT int32_t openServiceById(int32_t key, int32_t deviceId, int32_t timeoutMs);
/* Before the open: TARN_COMMAND_MODE_HUB (0, the default) for a device behind
 * a hub, TARN_COMMAND_MODE_BYPASS (1) for a device on its own link. Returns
 * 0; 1 while open (nothing changes); TARN_RESULT_INVALID_ARGUMENT (1004) for
 * another mode. */
TARN_EXPORT int32_t selectCommandMode(int32_t key, int32_t mode);
/* Finds or creates the controller for this interface type and address and
 * returns its key, which every other function takes first: 1 and up, the same
 * key for the same type and address, never reused. 0 when it fails (an
 * interface type other than the TARN_INTERFACE_ values it takes). A null
 * address is taken as empty. */
TARN_EXPORT int32_t selectInterface(int32_t interfaceType, const char16_t* address);
/* Sends a file's whole content at once, also inside a transaction. Returns 0;
 * TARN_RESULT_FILE_ERROR (1008) when the file cannot be opened;
 * TARN_RESULT_FAILURE (1000) when it was not read whole or not all written;
 * TARN_RESULT_INVALID_ARGUMENT (1004) for a null path. */
TARN_EXPORT int32_t sendFile(int32_t key, const char16_t* path);
/* The data callback reaches the port only while the controller is open: call
 * setDataEvent after openService (or openServiceById). One set before the open
 * receives nothing until it is set again after the open; closeService drops
 * it. null stops the data. Returns 0. */
TARN_EXPORT int32_t setDataEvent(int32_t key, DataEventCallback callback);
/* Does nothing: the key and the value are ignored. */
TARN_EXPORT void setKeepNetworkConnection(int32_t key, int32_t keep);
/* The callback of setTransaction(key, 0); null removes it. Returns 0. */
TARN_EXPORT int32_t setOutputCompletedEvent(int32_t key, OutputCompletedEventCallback callback);
/* Sends the hub read mode 0 to 2. Returns 0 when sent (always 0 in bypass
 * mode); TARN_RESULT_FAILURE (1000) when not sent;
 * TARN_RESULT_INVALID_ARGUMENT (1004) for another mode. */
TARN_EXPORT int32_t setReadMode(int32_t key, int32_t mode);
/* The callback of power and presence changes; null removes it. Returns 0.
 * TARN_STATUS_ABSENT (16) comes when the hub reports the device gone, and
 * when the link to the hub or device is lost; TARN_STATUS_PRESENT (0) when the
 * hub reports it back. A lost link never comes back by itself: directIO
 * answers 1000 and openService on that key is no way back (with the device at
 * its block's first id it answers 1, already open). When no 0 follows, call
 * closeService, then selectInterface and openService: the new open connects
 * again. */
TARN_EXPORT int32_t setStatusUpdateEvent(int32_t key, StatusUpdateEventCallback callback);
/* 1 holds directIO's bytes back; 0 writes what was held in one write. With
 * bytes held, 0 then calls the output-completed callback on this thread
 * before it returns. On a library whose block starts at id 10 (receipt
 * printer) it first sends GS I 1 and waits up to 6 s for the printer's
 * answer: the callback and the result 0 come whether the printer answered or
 * not (after the full 6 s; at once when the link is lost meanwhile); only the
 * answer's one character in the data callback tells that the printer took the
 * job. That character may come just after this call returned: the port's
 * reading thread calls the data callback once it has called the callbacks of
 * what it read before. Wait for it (a signal from your data callback) up to
 * 6 s after this call began, plus what your own callbacks may take. Returns 0;
 * TARN_RESULT_FAILURE (1000) when the held bytes were not all written (no
 * callback then); TARN_RESULT_INVALID_ARGUMENT (1004) for another value. */
TARN_EXPORT int32_t setTransaction(int32_t key, int32_t on);

#ifdef __cplusplus
}
#endif

#endif
