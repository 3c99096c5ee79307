/*
 * Loads JSON texts into one flat list of entries and answers look-ups by scanning it from the
 * front. Both constructors end in Load, whose Add methods all go through AddJson. FindByAddress
 * decides what kind of text it was given and hands over to FindByPid or FindByModelName; these
 * return the first entry that matches and passes IsAllowed, so load order settles duplicates.
 * Entries do not change after construction; the mutex near the end guards only the process-wide
 * pointer.
 */
#include "tarn/catalogue/CKVLDeviceList.h"

#include <cstdlib>
#include <mutex>

#include "AsciiCase.h"
#include "tarn/core/Trace.h"

namespace {

std::array<XStringW, kCatalogueTextCount> builtInTexts() {
  std::array<XStringW, kCatalogueTextCount> texts;
  // The enum values run from 0 in member order, so the index serves as both the text's id and its
  // place in the array.
  for (size_t i = 0; i < kCatalogueTextCount; ++i) buildCatalogueText(static_cast<CatalogueText>(i), texts[i]);
  return texts;
}

// Case-sensitive. A text shorter than the prefix stops at its terminating zero, which differs from
// the prefix unit there, so nothing beyond it is read.
bool startsWith(const XStringW& text, const char16_t* prefix) {
  const char16_t* p = text.GetText();
  for (; *prefix != 0; ++p, ++prefix) {
    if (*p != *prefix) return false;
  }
  return true;
}

bool equalsExactly(const XStringW& a, const XStringW& b) {
  return a.GetLength() == b.GetLength() &&
         std::char_traits<char16_t>::compare(a.GetText(), b.GetText(), static_cast<size_t>(a.GetLength())) == 0;
}

}  // namespace

CKVLDeviceList::CKVLDeviceList() : CKVLDeviceList(builtInTexts()) {}

CKVLDeviceList::CKVLDeviceList(const std::array<XStringW, kCatalogueTextCount>& texts) : texts_(texts) { Load(); }

CKVLDeviceList::~CKVLDeviceList() {
  for (auto& entry : entries_) entry.reset();
}

// This order is not the enum's. Look-ups take the first match, so a product id found in both the
// label and the POS text gives the label entry; moving a call can change which device is found.
void CKVLDeviceList::Load() {
  AddLabelJson();
  AddLabelMobileJson();
  AddVDSJson();
  AddYhiveJson();
  AddKioskJson();
  AddMechaJson();
  AddMobileJson();
  AddPosJson();
  // Positions follow the category numbers of GetCategory, 0 being the unknown device: 4 is
  // "Y-hive" and 7 "Mobile Label Printer". Keep the order, and check the count before indexing.
  for (const char16_t* name : {u"Unknown Device", u"Label Printer", u"POSPrinter", u"Mobile Receipt Printer", u"Y-hive",
                               u"Customer Display", u"Kiosk Printer", u"Mobile Label Printer"}) {
    categoryNames_.Add(XStringW(name));
  }
}

// `function` is only the name shown in the trace. A text that does not parse adds no entries, and
// the other texts still load.
void CKVLDeviceList::AddJson(CatalogueText which, const char* function) {
  XStringW text(texts_[static_cast<size_t>(which)]);
  CKVLJson json;
  json.SetSeparator(XStringW(u"|"));
  if (!json.Parse(text.ToMultiByte())) {
    traceDebugFormat(function, __LINE__, u"fail json info");
    return;
  }
  // The empty name asks for the members of the root, which are the model keys.
  const auto names = json.GetMemberNames(XStringW());
  for (int32_t i = 0; i < names->GetCount(); ++i) {
    const XStringW name = names->GetAt(i);
    auto entry = std::make_unique<CKVLDeviceInfo>();
    // A member that is no object gives an empty text, which Parse refuses, so it is left out of
    // the list.
    if (entry->Parse(name, json.GetObjectText(name))) entries_.push_back(std::move(entry));
  }
}

void CKVLDeviceList::AddLabelJson() { AddJson(CatalogueText::Label, "CKVLDeviceList::AddLabelJson"); }
void CKVLDeviceList::AddLabelMobileJson() { AddJson(CatalogueText::LabelMobile, "CKVLDeviceList::AddLabelMobileJson"); }
void CKVLDeviceList::AddPosJson() { AddJson(CatalogueText::Pos, "CKVLDeviceList::AddPosJson"); }
void CKVLDeviceList::AddMobileJson() { AddJson(CatalogueText::Mobile, "CKVLDeviceList::AddMobileJson"); }
void CKVLDeviceList::AddKioskJson() { AddJson(CatalogueText::Kiosk, "CKVLDeviceList::AddKioskJson"); }
void CKVLDeviceList::AddMechaJson() { AddJson(CatalogueText::Mecha, "CKVLDeviceList::AddMechaJson"); }
void CKVLDeviceList::AddYhiveJson() { AddJson(CatalogueText::Yhive, "CKVLDeviceList::AddYhiveJson"); }
void CKVLDeviceList::AddVDSJson() { AddJson(CatalogueText::VDS, "CKVLDeviceList::AddVDSJson"); }

const CKVLDeviceInfo* CKVLDeviceList::GetAt(int32_t index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return entries_[static_cast<size_t>(index)].get();
}

const CKVLDeviceInfo* CKVLDeviceList::FindByAddress(const XStringW& address) const {
  if (address.GetLength() >= 4 && asciiEqualsIgnoreCase(address.Left(4), u"pid_")) return FindByPid(address.Mid(4, 0));
  // Four hex characters are taken as a product id and never tried as a model name, so a model
  // called "BEEF" could not be found here.
  if (address.GetLength() == 4 && address.IsHexString()) return FindByPid(address);
  if (startsWith(address, u"\\\\?\\usb")) {
    // A path containing "pid_00ab" looks up "00ab". Without "pid_" the id is empty, which finds
    // the first allowed entry that has no product id.
    const int32_t at = address.Find(u"pid_", 0);
    return FindByPid(at < 0 ? XStringW() : address.Mid(at + 4, 4));
  }
  return FindByModelName(address);
}

const CKVLDeviceInfo* CKVLDeviceList::FindByPid(const XStringW& pid) const {
  for (const auto& entry : entries_) {
    // An entry that the filter refuses does not end the search; a later one with the same id can
    // still be returned. Ids of "0000" were stored empty, so asking for "0000" finds nothing.
    if (equalsExactly(entry->pid, pid) && IsAllowed(entry.get())) return entry.get();
  }
  return nullptr;
}

const CKVLDeviceInfo* CKVLDeviceList::FindByModelName(const XStringW& modelName) const {
  for (const auto& entry : entries_) {
    if (entry->MatchModelName(modelName) && IsAllowed(entry.get())) return entry.get();
  }
  return nullptr;
}

XStringW CKVLDeviceList::GetPidByModelName(const XStringW& modelName) const {
  const CKVLDeviceInfo* entry = FindByModelName(modelName);
  return entry != nullptr ? entry->GetPid() : XStringW();
}

bool CKVLDeviceList::IsYhive(const XStringW& address) const {
  const CKVLDeviceInfo* entry = FindByAddress(address);
  // Category 4 covers the detail types 40 to 49, because the division drops the last digit.
  return entry != nullptr && IsAllowed(entry) && entry->GetCategory() == 4;
}

bool CKVLDeviceList::ListHolds(const XStringWList& list, const XStringW& text) {
  // An entry without a vendor is thus not let in by an empty item in the filter list.
  if (text.IsEmpty()) return false;
  for (int32_t i = 0; i < list.GetCount(); ++i) {
    if (equalsExactly(list.GetAt(i), text)) return true;
  }
  return false;
}

bool CKVLDeviceList::IsAllowed(const CKVLDeviceInfo* entry) const {
  if (entry == nullptr) return false;
  if (vendorFilter_.GetCount() == 0 && categoryFilter_.GetCount() == 0 && modelFilter_.GetCount() == 0) return true;
  // Once one list has items, a match in any single list is enough. The model is compared by its
  // first name only, with exact case.
  if (ListHolds(modelFilter_, entry->GetModelName())) return true;
  XStringW category;
  // Category filter items are decimal text: detail type 23 gives category 2, compared as "2".
  category.Format(u"%d", entry->GetCategory());
  if (ListHolds(categoryFilter_, category)) return true;
  return ListHolds(vendorFilter_, entry->vendor);
}

namespace {

std::mutex gDeviceListMutex;
CKVLDeviceList* gDeviceList = nullptr;
// Keeps the exit handler from being registered again when the catalogue is recreated after a
// release. If atexit fails it stays false, and the next creation tries again.
bool gReleaseRegistered = false;

void releaseAtExit() { releaseDeviceList(); }

}  // namespace

CKVLDeviceList* getDeviceList() {
  // Held during the whole construction, so other threads wait for a fully loaded catalogue. The
  // mutex is not recursive: code run by the constructor must not call getDeviceList.
  std::lock_guard<std::mutex> lock(gDeviceListMutex);
  if (gDeviceList == nullptr) {
    gDeviceList = new CKVLDeviceList();
    if (!gReleaseRegistered) gReleaseRegistered = std::atexit(releaseAtExit) == 0;
  }
  return gDeviceList;
}

// Ends the life of every entry pointer the catalogue has handed out, so callers must have dropped
// theirs. A second call finds null and deletes nothing.
void releaseDeviceList() {
  std::lock_guard<std::mutex> lock(gDeviceListMutex);
  delete gDeviceList;
  gDeviceList = nullptr;
}
