/*
 * Holds the shared list of USB vendor and product ids that device paths are checked against.
 * AddFindList stores each pair as one lower-case text such as "vid_5b3e&pid_0000", and
 * IsInFindList cuts the ids out again at fixed positions, with 0000 matching any id. The list
 * object is created on first use and deleted by an exit hook.
 */
#include "tarn/core/CFindUsbList.h"

#include <cstdlib>
#include <mutex>

#include "UsbText.h"

using tarn::usb::equalsIgnoringAsciiCase;
using tarn::usb::lowered;
using tarn::usb::text;

namespace {

std::mutex singletonMu;
CFindUsbList* singleton = nullptr;
bool exitHookSet = false;

std::u16string withPrefix(const std::u16string& value, const std::u16string& prefix) {
  // An empty id turns into the wildcard, so a pair with an empty product id admits each product of
  // that vendor.
  if (value.empty()) return prefix + u"0000";
  if (value.compare(0, 4, prefix) == 0) return value;
  return prefix + value;
}

std::u16string part(const std::u16string& entry, size_t start) {
  return start < entry.size() ? entry.substr(start, 4) : std::u16string();
}

}  // namespace

CFindUsbList::CFindUsbList() = default;
CFindUsbList::~CFindUsbList() = default;

void CFindUsbList::AddFindList(XStringW vendorId, XStringW productId) {
  const std::u16string entry =
      withPrefix(lowered(text(vendorId)), u"vid_") + u"&" + withPrefix(lowered(text(productId)), u"pid_");
  const XStringW item(entry);
  XMutexLock lock(mutex_);
  for (int32_t i = 0; i < findList_.GetCount(); ++i) {
    // Adding a pair again changes nothing, so each CRegistUsb can add its filter anew.
    if (text(findList_.GetAt(i)) == entry) return;
  }
  findList_.Add(item);
}

bool CFindUsbList::IsInFindList(const XStringW& vendorId, const XStringW& productId) const {
  const std::u16string v = text(vendorId);
  const std::u16string p = text(productId);
  // A missing id matches nothing, not even an entry with two wildcards.
  if (v.empty() || p.empty()) return false;
  for (int32_t i = 0; i < findList_.GetCount(); ++i) {
    std::u16string entry;
    try {
      entry = text(findList_.GetAt(i));
    } catch (...) {
      break;  // the list cannot shrink; only a concurrent release gets here
    }
    // In "vid_5b3e&pid_0000" the vendor digits start at 4 and the product digits at 13.
    const std::u16string vendor = part(entry, 4);
    const std::u16string product = part(entry, 13);
    if (vendor == u"0000" && product == u"0000") return true;
    if (product == u"0000") {
      if (equalsIgnoringAsciiCase(vendor, v)) return true;
    } else if (vendor == u"0000") {
      if (equalsIgnoringAsciiCase(product, p)) return true;
    } else if (equalsIgnoringAsciiCase(vendor, v) && equalsIgnoringAsciiCase(product, p)) {
      return true;
    }
  }
  return false;
}

CFindUsbList* getFindUsbList() {
  std::lock_guard lock(singletonMu);
  if (singleton == nullptr) {
    singleton = new CFindUsbList();
    // The flag outlives the list, so creating it again after a release does not register a second
    // hook.
    if (!exitHookSet) {
      exitHookSet = true;
      std::atexit(releaseFindUsbList);
    }
  }
  return singleton;
}

// Pointers handed out earlier are invalid after this; the next getFindUsbList() starts with an
// empty list.
void releaseFindUsbList() {
  std::lock_guard lock(singletonMu);
  delete singleton;
  singleton = nullptr;
}
