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

TARN_EXPORT int32_t closeService(int32_t key, int32_t value);
TARN_EXPORT int32_t directIO(int32_t key, const uint8_t* data, int32_t length);
TARN_EXPORT int32_t getDeviceId(int32_t key);
TARN_EXPORT const char16_t* getSDKVersion(void);
TARN_EXPORT bool isOpen(int32_t key);
TARN_EXPORT int32_t openService(int32_t key);
TARN_EXPORT int32_t openServiceById(int32_t key, int32_t deviceId, int32_t timeoutMs);
TARN_EXPORT int32_t selectCommandMode(int32_t key, int32_t mode);
/* Finds or creates the controller for this interface type and address and
 * returns its key, which every other function takes first: 1 and up, the same
 * key for the same type and address, never reused. 0 when it fails (an
 * interface type other than the TARN_INTERFACE_ values it takes). */
TARN_EXPORT int32_t selectInterface(int32_t interfaceType, const char16_t* address);
TARN_EXPORT int32_t sendFile(int32_t key, const char16_t* path);
/* The data callback reaches the port only while the controller is open: call
 * setDataEvent after openService (or openServiceById). One set before the open
 * receives nothing until it is set again after the open; closeService drops
 * it. null stops the data. */
TARN_EXPORT int32_t setDataEvent(int32_t key, DataEventCallback callback);
/* Does nothing: the key and the value are ignored. */
TARN_EXPORT void setKeepNetworkConnection(int32_t key, int32_t keep);
TARN_EXPORT int32_t setOutputCompletedEvent(int32_t key, OutputCompletedEventCallback callback);
TARN_EXPORT int32_t setReadMode(int32_t key, int32_t mode);
TARN_EXPORT int32_t setStatusUpdateEvent(int32_t key, StatusUpdateEventCallback callback);
TARN_EXPORT int32_t setTransaction(int32_t key, int32_t on);

#ifdef __cplusplus
}
#endif

#endif
