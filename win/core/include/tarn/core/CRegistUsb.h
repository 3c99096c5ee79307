// One USB enumeration: the present HID and USB-device interfaces that pass the
// vendor/product filter and open for reading and writing, as records. Built
// for one query and dropped; nothing is kept between queries.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tarn/core/XStringList.h"
#include "tarn/core/XStringW.h"
#include "tarn/platform/deviceinterfaces.h"

struct _USB_DEVICE_INFO_ {
  int32_t index = 0;  // 1 + earlier records with the same pid
  XStringW path;      // lower-cased interface path
  XStringW portName;  // "USB01:", "USB02:", ... by position
  XStringW pid;
  XStringW vid;
  XStringW serial;
};

// One vendor/product pair of a built-in filter ("0000" for any value).
struct UsbFilterPair {
  const char16_t* vendorId;
  const char16_t* productId;
};

// The controller libraries' pairs: the maker's vendor with any product, the
// maker's older receipt printers, and one device of another vendor.
std::span<const UsbFilterPair> controllerUsbFilter();

class CRegistUsb {
 public:
  // Puts the controller libraries' pairs into the process-wide filter.
  CRegistUsb();
  // Puts the given pairs into the process-wide filter, in order.
  explicit CRegistUsb(std::span<const UsbFilterPair> filter);
  virtual ~CRegistUsb();
  CRegistUsb(const CRegistUsb&) = delete;
  CRegistUsb& operator=(const CRegistUsb&) = delete;

  // Appends the accepted interfaces of one class. When an interface was
  // accepted among the first 128, later ones are not visited (then 256, 512, ...).
  void enumDeviceInterfaces(const tarn::platform::Guid& interfaceClass);
  // The path of interface `index` of the set when it passes the filter; the
  // path is left empty when it does not.
  bool CheckUsbDevicePath(const std::vector<tarn::platform::DeviceInterface>& set, size_t index, XStringW& path);
  // Appends a record for an accepted, lowered path unless it is recorded already.
  void addDevice(const XStringW& path);

  const std::vector<std::unique_ptr<_USB_DEVICE_INFO_>>& GetRecords() const { return records_; }
  // The record paths, in record order.
  std::unique_ptr<XStringWList> getPathList() const;

 private:
  std::vector<std::unique_ptr<_USB_DEVICE_INFO_>> records_;
};

// Texts of a path: the 4 characters after the first "vid_" / "pid_" (fewer at
// the end of the text), and the serial between the first "#" after "pid_" and
// the next "#". Markers are searched in lower case only.
XStringW getVidFromPath(const XStringW& path);
XStringW getPidFromPath(const XStringW& path);
XStringW getSerialFromPath(const XStringW& path);

// Each enumerates afresh (HID interfaces first, then USB devices).
std::unique_ptr<XStringWList> getUsbPidList();
// The same product ids, put into the caller's list in place of its items.
void getUsbDevicePathList(XStringWList& pids);
// Paths of the records whose pid (serial) equals the text ignoring the case of
// A-Z, joined with "|"; empty when none.
XStringW getUsbPathByPid(const XStringW& pid);
XStringW getUsbPathBySerial(const XStringW& serial);
