#include "tarn/lookup/TarnLookup.h"

#include "DeviceLists.h"
#include "tarn/core/ReturnedTexts.h"

namespace {

// The result text of the five exports, one slot for all of them: valid until
// the next call of any of them, and never freed while the process runs.
// Threads asking at once each keep theirs until their own next call.
ReturnedTexts& results() {
  static auto* texts = new ReturnedTexts;
  return *texts;
}

const char16_t* listDevices(int32_t mask) {
  try {
    const tarn::lookup::ScanSettings settings = (mask & (TARN_INTERFACE_WIRED | TARN_INTERFACE_WIRELESS)) != 0
                                                    ? tarn::lookup::readScanSettings(tarn::lookup::lookupSettingsPath())
                                                    : tarn::lookup::defaultScanSettings();
    const auto list = tarn::lookup::buildDeviceList(mask, settings);
    const XStringW joined = tarn::lookup::joinList(*list);
    const char16_t* text = results().keep("devices", joined.GetText());
    return text != nullptr ? text : u"";
  } catch (...) {
    // Never null and never a stale list: an empty text when the list failed.
    return u"";
  }
}

}  // namespace

const char16_t* getBluetoothDevices(void) { return listDevices(TARN_INTERFACE_BLUETOOTH); }
const char16_t* getNetworkDevices(void) { return listDevices(TARN_INTERFACE_WIRED | TARN_INTERFACE_WIRELESS); }
const char16_t* getParallelDevices(void) { return listDevices(TARN_INTERFACE_PARALLEL); }
const char16_t* getSerialDevices(void) { return listDevices(TARN_INTERFACE_SERIAL); }
const char16_t* getUSBDevices(void) { return listDevices(TARN_INTERFACE_USB); }
