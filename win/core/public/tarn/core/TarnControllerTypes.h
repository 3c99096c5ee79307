/* The result codes, interface types, modes, status values and event
 * callbacks of the Tarn controller exports. */
#ifndef TARN_CONTROLLER_TYPES_H
#define TARN_CONTROLLER_TYPES_H

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the exports. */
#define TARN_RESULT_SUCCESS 0
#define TARN_RESULT_ALREADY_OPEN 1
#define TARN_RESULT_FAILURE 1000 /* also: no controller for the key */
#define TARN_RESULT_INVALID_INTERFACE 1001
#define TARN_RESULT_NOT_OPEN 1002
#define TARN_RESULT_NOT_SUPPORTED 1003 /* by the device or the command mode */
#define TARN_RESULT_INVALID_ARGUMENT 1004
#define TARN_RESULT_TIMEOUT 1005     /* no reply in time */
#define TARN_RESULT_PORT_FAILED 1006 /* the port could not be created or opened */
#define TARN_RESULT_NO_DEVICE 1007
#define TARN_RESULT_FILE_ERROR 1008 /* the file cannot be opened */
#define TARN_RESULT_CODEPAGE_NOT_SUPPORTED 1012
#define TARN_RESULT_CHARSET_NOT_SUPPORTED 1013 /* international character set */

/* Interface types of selectInterface. Constants, not macros: the C++ class
 * library's header declares some of the same names in its namespace. */
enum {
  TARN_INTERFACE_WIRELESS = 1, /* "host[:port]", port 9100 by default */
  TARN_INTERFACE_WIRED = 2,    /* "host[:port]", port 9100 by default */
  TARN_INTERFACE_BLUETOOTH = 4,
  TARN_INTERFACE_BLE = 8, /* the class library only; selectInterface refuses it */
  TARN_INTERFACE_USB = 16,
  TARN_INTERFACE_SERIAL = 32,
  TARN_INTERFACE_PARALLEL = 64
};

/* Command modes of selectCommandMode. */
#define TARN_COMMAND_MODE_HUB 0    /* the device sits behind the hub */
#define TARN_COMMAND_MODE_BYPASS 1 /* a device attached on its own, no hub frames */

/* Status values the status callback gets for power and presence changes. */
#define TARN_STATUS_PRESENT 0 /* present or powered */
#define TARN_STATUS_ABSENT 16 /* absent or not powered */

/* Received data as text, one unit per byte through Windows-1252, ending at
 * the first 00 byte; valid only during the call. Called on the port library's
 * read thread, while the application's threads may be inside the exports:
 * hand the text over to your own thread, do not block. The callbacks carry no
 * key: a library calls those of its oldest open controller on the same link
 * (one hub, printer or serial line), whichever of its controllers on that
 * link the data or status is for; controllers on other links get their own. */
typedef void (*DataEventCallback)(const char16_t* text);
/* TARN_STATUS_PRESENT or TARN_STATUS_ABSENT, called on the port library's read
 * thread. The label printer's checkPrinterStatus also calls it with the
 * printer's status code, on the thread that called checkPrinterStatus. */
typedef void (*StatusUpdateEventCallback)(int32_t status);
/* Called on the thread that ends a transaction holding bytes
 * (setTransaction(key, 0)), before setTransaction returns. */
typedef void (*OutputCompletedEventCallback)(void);

#ifdef __cplusplus
}
#endif

#endif
