#include "tarn/lookup/TarnLookup.h"

#include "DeviceLists.h"

namespace {

// Each thread's result string of the five exports: a call on one thread
// never frees the text another thread is still reading. It stays valid until
// the same thread's next call.
const char16_t* listDevices(int32_t mask) {
  thread_local XStringW result;
  try {
    const tarn::lookup::ScanSettings settings =
        (mask & (tarn::lookup::kMaskWired | tarn::lookup::kMaskWireless)) != 0
            ? tarn::lookup::readScanSettings(tarn::lookup::lookupSettingsPath())
            : tarn::lookup::defaultScanSettings();
    const auto list = tarn::lookup::buildDeviceList(mask, settings);
    result = tarn::lookup::joinList(*list);
  } catch (...) {
    // Never null and never a stale list: an empty text when the list failed.
    result = u"";
  }
  return result.GetText();
}

}  // namespace

const char16_t* getBluetoothDevices(void) { return listDevices(tarn::lookup::kMaskBluetooth); }
const char16_t* getNetworkDevices(void) {
  return listDevices(tarn::lookup::kMaskWired | tarn::lookup::kMaskWireless);
}
const char16_t* getParallelDevices(void) { return listDevices(tarn::lookup::kMaskParallel); }
const char16_t* getSerialDevices(void) { return listDevices(tarn::lookup::kMaskSerial); }
const char16_t* getUSBDevices(void) { return listDevices(tarn::lookup::kMaskUsb); }
