/* The nine hub configuration functions of the configuration library, besides
 * the sixteen common ones. Texts are NUL-terminated UTF-16 owned by the
 * library until the next text-returning call on the same controller.
 *
 * All but searchDevices send one request to the hub itself (device id 0) and
 * wait for its answer on the calling thread; the controller must be open in
 * hub mode (TARN_COMMAND_MODE_HUB). Integer arguments go to the hub as their
 * low byte, unchecked. The functions that return a text return the empty text
 * (never null) when there is no answer: in bypass mode (nothing sent), when
 * the hub did not answer in time, or when its answer is not one of its form.
 * A key that names no controller gets the empty text or TARN_RESULT_FAILURE
 * (1000). Device types (one byte, the hub's codes): 0 the devices of ids 10
 * to 19, 1 ids 1 to 9, 2 ids 30 to 39, 3 ids 40 to 49, 4 ids 60 to 69, 5 ids
 * 70 to 79, 6 ids 80 to 89, 7 ids 110 to 119, 8 ids 120 to 129, 9 ids 130 to
 * 139. */
#ifndef TARN_CONTROLLER_CONFIG_EXPORTS_H
#define TARN_CONTROLLER_CONFIG_EXPORTS_H

#include "tarn/core/TarnControllerExports.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Present hub device ids, each followed by "|" ("10|40|"), from the hub's
 * presence reports on this controller's link; nothing is sent. Empty when
 * none is present or the link is down. */
TARN_EXPORT const char16_t* searchDevices(int32_t key);
/* The hub's serial number, asked with a wait of up to 1.5 s. Empty when the
 * hub did not answer, its answer was not a serial number, or in bypass mode. */
TARN_EXPORT const char16_t* getYhiveSerialNumber(int32_t key);
/* "VID_xxxx&PID_xxxx" (lower-case hex) of the USB device at a hub device id,
 * asked with a wait of up to 1.5 s; empty when there is no answer. */
TARN_EXPORT const char16_t* getUSBDevice(int32_t key, int32_t deviceId);
/* "baud|data|stop|parity|flow" codes of a hub device id's serial line (as
 * setSerialConfiguration takes them), asked with a wait of up to 3 s; empty
 * when there is no answer or the hub refused. */
TARN_EXPORT const char16_t* getSerialConfiguration(int32_t key, int32_t deviceId);
/* Sets the serial line of a hub device id, in the hub's codes: baudRate 0 to
 * 7, dataBits 0 or 1, stopBits 0 or 1, parity 0 to 2, flowControl 0 or 1 (the
 * hub judges them; the library sends the low bytes unchecked). Waits up to 3
 * s. Returns 0 when the hub took them; TARN_RESULT_FAILURE (1000) when it
 * refused or answered otherwise; TARN_RESULT_TIMEOUT (1005) when it did not
 * answer; TARN_RESULT_NOT_SUPPORTED (1003) in bypass mode (nothing sent). */
TARN_EXPORT int32_t setSerialConfiguration(int32_t key, int32_t deviceId, int32_t baudRate, int32_t dataBits,
                                           int32_t stopBits, int32_t parity, int32_t flowControl);
/* "vvvv&pppp|" (vendor and product id, lower-case hex) per custom USB device
 * the hub keeps for a device type, asked with a wait of up to 3 s; empty when
 * there is none or no answer. */
TARN_EXPORT const char16_t* getCustomDevices(int32_t key, int32_t deviceType);
/* Adds a custom USB device to a device type's list in the hub. Vendor and
 * product ids as hex texts of two bytes ("5b3e", "5B 3E"; one byte is taken
 * with a low byte 00). Waits up to 1.5 s. Returns 0 when the hub took it;
 * TARN_RESULT_INVALID_ARGUMENT (1004) for an id that is not an even number of
 * hex digits (blanks aside); TARN_RESULT_FAILURE (1000) when the hub refused
 * or answered otherwise; TARN_RESULT_TIMEOUT (1005) when it did not answer;
 * TARN_RESULT_NOT_SUPPORTED (1003) in bypass mode (nothing sent). */
TARN_EXPORT int32_t addCustomDevice(int32_t key, int32_t deviceType, const char16_t* vendorId,
                                    const char16_t* productId);
/* Removes a custom USB device from a device type's list in the hub; the ids
 * and the results as for addCustomDevice. */
TARN_EXPORT int32_t deleteCustomDevice(int32_t key, int32_t deviceType, const char16_t* vendorId,
                                       const char16_t* productId);
/* Empties a device type's list of custom USB devices in the hub. Waits up to
 * 1.5 s. Returns 0 when the hub did; TARN_RESULT_FAILURE (1000) when it
 * refused or answered otherwise; TARN_RESULT_TIMEOUT (1005) when it did not
 * answer; TARN_RESULT_NOT_SUPPORTED (1003) in bypass mode (nothing sent). */
TARN_EXPORT int32_t reInitCustomDeviceType(int32_t key, int32_t deviceType);

#ifdef __cplusplus
}
#endif

#endif
