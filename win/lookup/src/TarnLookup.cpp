#include "tarn/lookup/TarnLookup.h"

#include "DeviceLists.h"

namespace {

// The one result string of the five exports; created by the first call and
// kept for the life of the process.
XStringW* g_result = nullptr;

const char16_t* listDevices(int32_t mask) {
  try {
    if (g_result == nullptr) g_result = new XStringW();
    const tarn::lookup::ScanSettings settings =
        (mask & (tarn::lookup::kMaskWired | tarn::lookup::kMaskWireless)) != 0
            ? tarn::lookup::readScanSettings(tarn::lookup::lookupSettingsPath())
            : tarn::lookup::defaultScanSettings();
    const auto list = tarn::lookup::buildDeviceList(mask, settings);
    *g_result = tarn::lookup::joinList(*list);
  } catch (...) {
    // Never null and never a stale list: an empty text when the list failed.
    if (g_result == nullptr) return u"";
    *g_result = u"";
  }
  return g_result->GetText();
}

}  // namespace

const char16_t* getBluetoothDevices(void) { return listDevices(tarn::lookup::kMaskBluetooth); }
const char16_t* getNetworkDevices(void) {
  return listDevices(tarn::lookup::kMaskWired | tarn::lookup::kMaskWireless);
}
const char16_t* getParallelDevices(void) { return listDevices(tarn::lookup::kMaskParallel); }
const char16_t* getSerialDevices(void) { return listDevices(tarn::lookup::kMaskSerial); }
const char16_t* getUSBDevices(void) { return listDevices(tarn::lookup::kMaskUsb); }
