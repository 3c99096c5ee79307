// Turns the address of a USB controller into the interface path(s) the port
// library opens: nothing or "USB" (the first attached hub), four hex digits
// (a product id), an interface path, a model name or a serial text. Only
// devices the catalogue lists as hubs are ever accepted.
#include "tarn/core/CTarnControllerDevices.h"

#include <memory>

#include "tarn/catalogue/CKVLDeviceList.h"
#include "tarn/core/CRegistUsb.h"
#include "tarn/core/XStringList.h"
#include "tarn/core/XStringW.h"

namespace {

bool isUsbKeyword(const std::u16string& address) {
  if (address.size() != 3) return false;
  for (size_t i = 0; i < 3; ++i) {
    char16_t c = address[i];
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    if (c != u"USB"[i]) return false;
  }
  return true;
}

std::u16string text(const XStringW& s) { return std::u16string(s.GetText(), static_cast<size_t>(s.GetLength())); }

// The interface path(s) of the hub the address names; empty when none is attached.
XStringW hubPathFor(const std::u16string& address) {
  const CKVLDeviceList& catalogue = *getDeviceList();
  if (address.empty() || isUsbKeyword(address)) {
    const std::unique_ptr<XStringWList> pids = getUsbPidList();
    for (int32_t i = 0; i < pids->GetCount(); ++i) {
      const XStringW pid = pids->GetAt(i);
      if (catalogue.IsYhive(pid)) return getUsbPathByPid(pid);
    }
    return XStringW();
  }
  const XStringW given(address);
  if (given.GetLength() == 4 && given.IsHexString())
    return catalogue.IsYhive(given) ? getUsbPathByPid(given) : XStringW();
  if (address.rfind(u"\\\\?\\", 0) == 0) return catalogue.IsYhive(getPidFromPath(given)) ? given : XStringW();

  const XStringW pid = catalogue.GetPidByModelName(given);
  if (!pid.IsEmpty()) return catalogue.IsYhive(pid) ? getUsbPathByPid(pid) : XStringW();
  XStringW path = getUsbPathBySerial(given);
  return catalogue.IsYhive(getPidFromPath(path)) ? path : XStringW();
}

}  // namespace

int32_t CTarnControllerDevices::resolveUsbAddress() {
  if (interfaceType_ != TARN_INTERFACE_USB || commandMode_ == TARN_COMMAND_MODE_BYPASS) return TARN_RESULT_PORT_FAILED;
  // A failed resolution keeps the application's address, so a retried
  // open still looks for the device it named rather than any hub.
  const XStringW path = hubPathFor(devicePath_);
  if (path.IsEmpty()) return TARN_RESULT_PORT_FAILED;
  devicePath_ = text(path);
  return 0;
}
