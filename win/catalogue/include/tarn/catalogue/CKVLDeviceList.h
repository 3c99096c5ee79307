// The built-in device catalogue: one entry per model of the eight category
// texts, with look-ups by USB device path, product id and model name. Fixed
// once constructed; look-ups need no lock and may come from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "tarn/catalogue/CKVLDeviceInfo.h"
#include "tarn/catalogue/CatalogueTexts.h"
#include "tarn/core/XSingleton.h"
#include "tarn/core/XStringList.h"
#include "tarn/core/XStringW.h"

class CKVLDeviceList : public XSingleton<CKVLDeviceList> {
 public:
  // Builds the eight built-in texts and loads them.
  CKVLDeviceList();
  // Loads the given texts, in CatalogueText order, instead of the built-in ones.
  explicit CKVLDeviceList(const std::array<XStringW, kCatalogueTextCount>& texts);
  virtual ~CKVLDeviceList();
  CKVLDeviceList(const CKVLDeviceList&) = delete;
  CKVLDeviceList& operator=(const CKVLDeviceList&) = delete;

  // A "pid_" prefix (any case), four hex characters, a "\\?\usb" device path
  // or else a model name. Entries belong to the catalogue.
  const CKVLDeviceInfo* FindByAddress(const XStringW& address) const;
  // Exact, case-sensitive product id; the empty text finds entries without one.
  const CKVLDeviceInfo* FindByPid(const XStringW& pid) const;
  const CKVLDeviceInfo* FindByModelName(const XStringW& modelName) const;
  // Empty when no entry matches or the entry has no product id.
  XStringW GetPidByModelName(const XStringW& modelName) const;
  // The entry for the address is a hub (category 4).
  bool IsYhive(const XStringW& address) const;
  // The filter every look-up applies; true for any entry while the vendor,
  // category and model filter lists are empty.
  bool IsAllowed(const CKVLDeviceInfo* entry) const;

  int32_t GetCount() const { return static_cast<int32_t>(entries_.size()); }
  // Entry `index` in load order, or null.
  const CKVLDeviceInfo* GetAt(int32_t index) const;
  const XStringW& GetText(CatalogueText text) const { return texts_[static_cast<size_t>(text)]; }
  const XStringWList& GetCategoryNames() const { return categoryNames_; }

 private:
  void Load();
  void AddJson(CatalogueText text, const char* function);
  void AddLabelJson();
  void AddLabelMobileJson();
  void AddPosJson();
  void AddMobileJson();
  void AddKioskJson();
  void AddMechaJson();
  void AddYhiveJson();
  void AddVDSJson();
  static bool ListHolds(const XStringWList& list, const XStringW& text);

  std::array<XStringW, kCatalogueTextCount> texts_;
  XStringWList vendorFilter_;
  XStringWList categoryFilter_;
  XStringWList modelFilter_;
  XStringWList categoryNames_;
  std::vector<std::unique_ptr<CKVLDeviceInfo>> entries_;
};

// The process-wide catalogue, created on first use (safe from any thread).
CKVLDeviceList* getDeviceList();
// Releases the process-wide catalogue; the library calls it when unloading
// (it also runs at exit). A later getDeviceList creates a new one.
void releaseDeviceList();
