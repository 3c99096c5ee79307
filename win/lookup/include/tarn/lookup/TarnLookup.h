// libTarnLookup.so: lists the devices attached to the computer. Each export
// returns a device list text (UTF-16, every item followed by "|", empty when
// nothing is found, never null). The text belongs to the library and stays
// valid until the next call of any of the five exports; copy it before then,
// and call the exports from one thread at a time.
#pragma once

#ifdef __cplusplus
#define TARN_LOOKUP_API extern "C" __attribute__((visibility("default")))
#else
#include <uchar.h>
#define TARN_LOOKUP_API __attribute__((visibility("default")))
#endif

// COM names of the Bluetooth serial ports (RFCOMM ttys); only for a process
// running as root, empty otherwise.
TARN_LOOKUP_API const char16_t* getBluetoothDevices(void);
// IPv4 addresses of the network devices that answer a wired or wireless
// discovery probe; blocks for up to about 1.5 s.
TARN_LOOKUP_API const char16_t* getNetworkDevices(void);
// LPT1 to LPT254, those that exist.
TARN_LOOKUP_API const char16_t* getParallelDevices(void);
// COM1 to COM254, those that exist.
TARN_LOOKUP_API const char16_t* getSerialDevices(void);
// Paths of the maker's USB and HID devices.
TARN_LOOKUP_API const char16_t* getUSBDevices(void);
