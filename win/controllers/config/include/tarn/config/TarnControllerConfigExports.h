/* The nine hub configuration functions of the configuration library, besides
 * the sixteen common ones. Texts are NUL-terminated UTF-16 owned by the
 * library until the next text-returning call on the same controller. */
#ifndef TARN_CONTROLLER_CONFIG_EXPORTS_H
#define TARN_CONTROLLER_CONFIG_EXPORTS_H

#include "tarn/core/TarnControllerExports.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Present hub device ids, each followed by "|". */
TARN_EXPORT const char16_t* searchDevices(int32_t key);
TARN_EXPORT const char16_t* getYhiveSerialNumber(int32_t key);
/* "VID_xxxx&PID_xxxx" of the USB device at a hub device id. */
TARN_EXPORT const char16_t* getUSBDevice(int32_t key, int32_t deviceId);
/* "baud|data|stop|parity|flow" codes of a hub device id. */
TARN_EXPORT const char16_t* getSerialConfiguration(int32_t key, int32_t deviceId);
TARN_EXPORT int32_t setSerialConfiguration(int32_t key, int32_t deviceId, int32_t baudRate, int32_t dataBits,
                                           int32_t stopBits, int32_t parity, int32_t flowControl);
/* "vvvv&pppp|" per custom device of the type. */
TARN_EXPORT const char16_t* getCustomDevices(int32_t key, int32_t deviceType);
/* Vendor and product ids as hex texts ("5b3e", "5B 3E"). */
TARN_EXPORT int32_t addCustomDevice(int32_t key, int32_t deviceType, const char16_t* vendorId,
                                    const char16_t* productId);
TARN_EXPORT int32_t deleteCustomDevice(int32_t key, int32_t deviceType, const char16_t* vendorId,
                                       const char16_t* productId);
TARN_EXPORT int32_t reInitCustomDeviceType(int32_t key, int32_t deviceType);

#ifdef __cplusplus
}
#endif

#endif
