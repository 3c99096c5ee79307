// The parts of the lookup's device list and the builder that joins them.
#pragma once

#include <cstdint>
#include <memory>

#include "LookupSettings.h"
#include "tarn/core/TarnControllerTypes.h"
#include "tarn/core/XStringList.h"

namespace tarn::lookup {

// Appends copies of the other list's items, in order.
void addList(XStringWList& list, const XStringWList& other);
// Every item followed by "|"; empty for an empty list.
XStringW joinList(const XStringWList& list);

std::unique_ptr<XStringWList> getUsbDeviceList();
std::unique_ptr<XStringWList> getSerialPortList();
std::unique_ptr<XStringWList> getParallelPortList();
// Empty unless isUserAdmin().
std::unique_ptr<XStringWList> getBluetoothPortList();

// True for a process with effective uid 0; a test may replace the check.
bool isUserAdmin();
void setAdminCheckForTesting(bool (*check)());

// The parts whose bits are set, in the order USB, serial, Bluetooth,
// parallel, network; the network part scans with `settings`.
std::unique_ptr<XStringWList> buildDeviceList(int32_t mask, const ScanSettings& settings);

}  // namespace tarn::lookup
