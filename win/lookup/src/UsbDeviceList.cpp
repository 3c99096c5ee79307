/*
 * Lists the paths of attached devices that match the lookup's own filter, by running one
 * CRegistUsb over the HID and then the USB device interface class.
 */
#include "UsbDeviceList.h"

#include "DeviceLists.h"

namespace tarn::lookup {

namespace {

constexpr UsbFilterPair kLookupFilter[] = {
    {u"5b3e", u"0000"}, {u"055d", u"4010"}, {u"0419", u"3c00"}, {u"0419", u"3c01"}, {u"04d8", u"003f"},
};

}  // namespace

std::span<const UsbFilterPair> lookupUsbFilter() { return kLookupFilter; }

std::unique_ptr<XStringWList> getUsbDeviceList() {
  CRegistUsb regist(lookupUsbFilter());
  regist.enumDeviceInterfaces(platform::kGuidDevInterfaceHid);
  regist.enumDeviceInterfaces(platform::kGuidDevInterfaceUsbDevice);
  return regist.getPathList();
}

}  // namespace tarn::lookup
