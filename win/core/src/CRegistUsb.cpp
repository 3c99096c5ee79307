/*
 * Finds attached USB devices whose ids are in the shared find list and looks up their paths by
 * product id or serial number. The constructor adds its filter to that list, enumDeviceInterfaces
 * tests the interfaces of one class, and addDevice makes a record of each one accepted. The free
 * lookup functions build a temporary CRegistUsb, enumerate both classes and read its records, so
 * each call costs a full enumeration and sees the devices present at that moment.
 */
#include "tarn/core/CRegistUsb.h"

#include "UsbText.h"
#include "tarn/core/CFindUsbList.h"
#include "tarn/platform/unicode.h"

using tarn::usb::equalsIgnoringAsciiCase;
using tarn::usb::lowered;
using tarn::usb::text;
namespace platform = tarn::platform;

namespace {

// The catalogue carries the same older pairs.
constexpr UsbFilterPair kControllerFilter[] = {
    {u"5b3e", u"0000"}, {u"2a31", u"0202"}, {u"2a31", u"0203"}, {u"3b42", u"0101"}, {u"04d8", u"003f"},
};

constexpr size_t kFirstBatch = 128;

std::u16string idAfter(const std::u16string& path, const char16_t* marker) {
  const size_t at = path.find(marker);
  if (at == std::u16string::npos) return {};
  // The 4 skipped is the length of "vid_" or "pid_", so a marker must have four units. The search
  // minds case; a path without the marker gives an empty id, which the find list rejects.
  return path.substr(at + 4, 4);  // substr stops at the end of the text
}

using Records = std::vector<std::unique_ptr<_USB_DEVICE_INFO_>>;

// Enumerates both classes into `regist`, HID first.
void enumerateAll(CRegistUsb& regist) {
  // The order shows outside: records keep it, and with it their port numbers and their place in
  // joined paths.
  regist.enumDeviceInterfaces(platform::kGuidDevInterfaceHid);
  regist.enumDeviceInterfaces(platform::kGuidDevInterfaceUsbDevice);
}

// Returns the matching paths in record order with "|" between them, or an empty string when
// nothing matches.
template <typename Field>
XStringW joinPaths(const XStringW& wanted, Field field) {
  CRegistUsb regist;
  enumerateAll(regist);
  const std::u16string key = text(wanted);
  std::u16string joined;
  for (const auto& record : regist.GetRecords()) {
    if (!equalsIgnoringAsciiCase(text(record.get()->*field), key)) continue;
    if (!joined.empty()) joined += u"|";
    joined += text(record->path);
  }
  return XStringW(joined);
}

}  // namespace

XStringW getVidFromPath(const XStringW& path) { return XStringW(idAfter(text(path), u"vid_")); }

XStringW getPidFromPath(const XStringW& path) { return XStringW(idAfter(text(path), u"pid_")); }

XStringW getSerialFromPath(const XStringW& path) {
  const std::u16string p = text(path);
  const size_t pid = p.find(u"pid_");
  // Starting at "pid_" passes over the separator ahead of the ids: "hid#vid_5b3e&pid_0001#a12#{x}"
  // gives "a12". Without a closing "#" the rest of the path is taken.
  const size_t hash = p.find(u'#', pid == std::u16string::npos ? 0 : pid);
  if (hash == std::u16string::npos) return XStringW();
  const size_t end = p.find(u'#', hash + 1);
  return XStringW(p.substr(hash + 1, end == std::u16string::npos ? std::u16string::npos : end - hash - 1));
}

std::span<const UsbFilterPair> controllerUsbFilter() { return kControllerFilter; }

CRegistUsb::CRegistUsb() : CRegistUsb(controllerUsbFilter()) {}

// The list is shared and the pairs stay in it after this object is gone, so one object's filter
// also widens what other objects accept.
CRegistUsb::CRegistUsb(std::span<const UsbFilterPair> filter) {
  CFindUsbList* findList = getFindUsbList();
  for (const UsbFilterPair& pair : filter) findList->AddFindList(XStringW(pair.vendorId), XStringW(pair.productId));
}

CRegistUsb::~CRegistUsb() = default;

bool CRegistUsb::CheckUsbDevicePath(const std::vector<platform::DeviceInterface>& set, size_t index, XStringW& path) {
  if (index >= set.size()) return false;
  path = XStringW(platform::utf8ToUtf16(set[index].path));
  if (!getFindUsbList()->IsInFindList(getVidFromPath(path), getPidFromPath(path))) {
    // A rejected path is emptied, but an index past the end returns with path untouched.
    path = XStringW();
    return false;
  }
  return true;
}

void CRegistUsb::enumDeviceInterfaces(const platform::Guid& interfaceClass) {
  const auto set = platform::listDeviceInterfaces(interfaceClass);
  if (!set) return;
  bool accepted = false;
  size_t index = 0;
  // Looks at interfaces in batches and stops after the first batch with an accepted device; index
  // runs on from one batch to the next. With 300 interfaces and the only match at index 150, the
  // batch up to 128 finds nothing, the one up to 256 does, and the last 44 are not looked at.
  for (size_t bound = kFirstBatch;; bound *= 2) {
    for (; index < bound; ++index) {
      if (index >= set->size()) return;  // no more items
      XStringW path;
      if (!CheckUsbDevicePath(*set, index, path) || path.IsEmpty()) continue;
      // A device that cannot be opened is left out and does not count as accepted, so the search
      // goes on.
      if (!platform::canOpenForReadWrite((*set)[index])) continue;
      accepted = true;
      // Lower case lets addDevice recognise a repeated path by plain comparison.
      addDevice(XStringW(lowered(text(path))));
    }
    if (accepted) return;
  }
}

void CRegistUsb::addDevice(const XStringW& path) {
  const std::u16string p = text(path);
  XStringW pid = getPidFromPath(path);
  const std::u16string pidText = text(pid);
  int32_t samePid = 0;
  for (const auto& record : records_) {
    // Enumerating a class twice therefore adds no second record for a path.
    if (text(record->path) == p) return;
    if (text(record->pid) == pidText) ++samePid;
  }
  auto record = std::make_unique<_USB_DEVICE_INFO_>();
  // index counts from 1 among devices with the same product id, while the port name numbers the
  // records overall: the third record is "USB03:" even if it is the first with its id.
  record->index = samePid + 1;
  record->path = path;
  record->portName.Format(u"USB%02d:", static_cast<int32_t>(records_.size() + 1));
  record->pid = pid;
  record->vid = getVidFromPath(path);
  record->serial = getSerialFromPath(path);
  records_.push_back(std::move(record));
}

std::unique_ptr<XStringWList> CRegistUsb::getPathList() const {
  auto list = std::make_unique<XStringWList>();
  for (const auto& record : records_) list->Add(record->path);
  return list;
}

std::unique_ptr<XStringWList> getUsbPidList() {
  CRegistUsb regist;
  enumerateAll(regist);
  auto list = std::make_unique<XStringWList>();
  // One entry per device, so two devices of the same kind put their id in twice.
  for (const auto& record : regist.GetRecords()) list->Add(record->pid);
  return list;
}

// Fills the list with product ids, one per record, replacing what the caller had in it.
void getUsbDevicePathList(XStringWList& pids) {
  const std::unique_ptr<XStringWList> found = getUsbPidList();
  pids = *found;
}

XStringW getUsbPathByPid(const XStringW& pid) { return joinPaths(pid, &_USB_DEVICE_INFO_::pid); }

XStringW getUsbPathBySerial(const XStringW& serial) { return joinPaths(serial, &_USB_DEVICE_INFO_::serial); }
