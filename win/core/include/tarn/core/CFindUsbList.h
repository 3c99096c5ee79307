// The vendor/product filter of the USB enumeration: entries
// "vid_XXXX&pid_YYYY" in lower case, "0000" standing for any value. One
// process-wide instance, created on first use; the list only grows.
#pragma once

#include <cstdint>

#include "tarn/core/XSingleton.h"
#include "tarn/core/XStringList.h"
#include "tarn/core/XStringW.h"

class CFindUsbList : public XSingleton<CFindUsbList> {
 public:
  CFindUsbList();
  virtual ~CFindUsbList();
  CFindUsbList(const CFindUsbList&) = delete;
  CFindUsbList& operator=(const CFindUsbList&) = delete;

  // Adds "vid_" + v + "&pid_" + p (prefixes added unless present, A-Z
  // lowered, empty texts standing for "0000") unless an equal entry exists.
  void AddFindList(XStringW vendorId, XStringW productId);
  // True when an entry accepts the pair; empty texts are never accepted.
  bool IsInFindList(const XStringW& vendorId, const XStringW& productId) const;

  int32_t GetCount() const { return findList_.GetCount(); }
  XStringW GetAt(int32_t index) const { return findList_.GetAt(index); }

 private:
  XStringWList findList_;
  // Makes search and append one step, so two first users cannot add an entry twice.
  XMutex mutex_;
};

// The process-wide filter, created on first use (safe from any thread) and
// released at exit.
CFindUsbList* getFindUsbList();
// Releases the filter (the library's unload hook); a later call creates a new one.
void releaseFindUsbList();
