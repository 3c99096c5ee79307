/*
 * Builds the text lists of attached devices, one function per kind of connection, and joins the
 * requested ones. buildDeviceList picks parts by mask bit, appends each in a fixed order and runs
 * a network scan only when a network bit is set. Port lists share one filter, and the Bluetooth
 * list also depends on a replaceable admin check.
 */
#include "DeviceLists.h"

#include <unistd.h>

#include <atomic>

#include "CKVLUdpScanner.h"
#include "tarn/platform/serialnames.h"
#include "tarn/platform/unicode.h"

namespace tarn::lookup {

namespace {

bool effectiveUidIsRoot() { return geteuid() == 0; }

// Atomic, so a test can swap the check while another thread calls isUserAdmin.
std::atomic<bool (*)()> g_adminCheck{&effectiveUidIsRoot};

std::unique_ptr<XStringWList> namesOf(platform::PortKind kind, bool bluetoothOnly) {
  auto list = std::make_unique<XStringWList>();
  for (const platform::PortName& port : platform::listPortNames(kind)) {
    // Ports numbered outside 1 to kMaxPortNumber are left out, whatever their name.
    if (port.number < 1 || port.number > platform::kMaxPortNumber) continue;
    if (bluetoothOnly && !platform::isRfcommNode(port.node)) continue;
    list->Add(XStringW(platform::utf8ToUtf16(port.name)));
  }
  return list;
}

}  // namespace

void addList(XStringWList& list, const XStringWList& other) {
  const int32_t count = other.GetCount();
  for (int32_t i = 0; i < count; ++i) list.Add(other.GetAt(i));
}

// The separator also follows the last item: "a" and "b" give "a|b|".
XStringW joinList(const XStringWList& list) {
  XStringW joined;
  const int32_t count = list.GetCount();
  for (int32_t i = 0; i < count; ++i) {
    joined += list.GetAt(i);
    joined += u"|";
  }
  return joined;
}

std::unique_ptr<XStringWList> getSerialPortList() { return namesOf(platform::PortKind::Serial, false); }

std::unique_ptr<XStringWList> getParallelPortList() { return namesOf(platform::PortKind::Parallel, false); }

// Bluetooth ports are the serial ports whose node is an RFCOMM one, so the same port can appear in
// both lists.
std::unique_ptr<XStringWList> getBluetoothPortList() {
  if (!isUserAdmin()) return std::make_unique<XStringWList>();
  return namesOf(platform::PortKind::Serial, true);
}

bool isUserAdmin() { return g_adminCheck.load()(); }

// Null restores the effective uid check, so the stored pointer is never null when isUserAdmin
// calls it.
void setAdminCheckForTesting(bool (*check)()) { g_adminCheck.store(check != nullptr ? check : &effectiveUidIsRoot); }

std::unique_ptr<XStringWList> buildDeviceList(int32_t mask, const ScanSettings& settings) {
  auto list = std::make_unique<XStringWList>();
  if ((mask & TARN_INTERFACE_USB) != 0) addList(*list, *getUsbDeviceList());
  if ((mask & TARN_INTERFACE_SERIAL) != 0) addList(*list, *getSerialPortList());
  if ((mask & TARN_INTERFACE_BLUETOOTH) != 0) addList(*list, *getBluetoothPortList());
  if ((mask & TARN_INTERFACE_PARALLEL) != 0) addList(*list, *getParallelPortList());
  const int32_t network = mask & (TARN_INTERFACE_WIRED | TARN_INTERFACE_WIRELESS);
  if (network != 0) {
    // Both bits set keep the combined mode 1 | 2 = 3; a single bit narrows it to 1 or 2.
    int32_t mode = kScanWired | kScanWireless;
    if (network == TARN_INTERFACE_WIRED) mode = kScanWired;
    if (network == TARN_INTERFACE_WIRELESS) mode = kScanWireless;
    // The scan gets a list of its own, since the scanner's getAddressList replaces a list's items
    // and would drop the parts already added.
    XStringWList addresses;
    getNetworkDeviceList(addresses, mode, settings);
    addList(*list, addresses);
  }
  return list;
}

}  // namespace tarn::lookup
