/*
 * Implements the locked string lists and the splitting of a text into one. Each list owns its
 * items as separate objects and hands out copies, so a caller's string stays valid when the list
 * changes. Copying from another list takes its items one by one, not under one lock, and so copes
 * with a source that changes meanwhile.
 */
#include "tarn/core/XStringList.h"

#include "StringBuffer.h"
#include "tarn/core/CInvalidArgException.h"

using tarn::core::boundedLength;
using tarn::core::textLength;

namespace {

XStringW piece(const char16_t* text, int32_t count) {
  XStringW s;
  // The count is in UTF-16 units, while Append takes bytes.
  s.Append(text, count * 2);
  return s;
}

}  // namespace

// The text's own member, kept with the list it fills so that the text knows
// no list.
std::unique_ptr<XStringWList> XStringW::Split(const char16_t* separators) const {
  // "a,,b;" split at ",;" gives "a", "", "b" and "": neighbouring separators and one at the end
  // produce empty pieces. An empty text gives an empty list, not a list with one empty piece.
  auto list = std::make_unique<XStringWList>();
  const int32_t chars = GetLength();
  if (chars == 0) return list;
  const int32_t separatorCount = textLength(separators);
  int32_t pieceStart = 0;
  for (int32_t i = 0; i < chars; ++i) {
    bool isSeparator = false;
    // Each unit of separators counts by itself; they are not matched as one string.
    for (int32_t k = 0; k < separatorCount && !isSeparator; ++k) isSeparator = text_[i] == separators[k];
    if (!isSeparator) continue;
    list->Add(piece(text_ + pieceStart, i - pieceStart));
    pieceStart = i + 1;
  }
  list->Add(piece(text_ + pieceStart, chars - pieceStart));
  return list;
}

// --- XStringWList

XStringWList::XStringWList() = default;

XStringWList::~XStringWList() { RemoveAll(); }

XStringWList& XStringWList::operator=(const XStringWList& other) {
  if (this == &other) return *this;  // copying onto itself would empty it first
  RemoveAll();
  int32_t count = other.GetCount();
  try {
    for (int32_t i = 0; i < count; ++i) {
      Add(other.GetAt(i));
      // Read again each time, so items added to the source during the copy are taken too.
      count = other.GetCount();
    }
  } catch (const CInvalidArgException&) {
    // The source shrank under another thread: copy ends there.
  }
  return *this;
}

void XStringWList::Add(const XStringW& text) {
  auto item = std::make_unique<XStringW>();
  // Cuts the text at its first zero unit. The item is built before the mutex is taken, which keeps
  // the locked part short.
  item->Append(text.GetText(), boundedLength(text.GetText(), text.GetLength()) * 2);
  XMutexLock lock(mutex_);
  items_.push_back(std::move(item));
}

XStringW XStringWList::GetAt(int32_t index) const {
  XMutexLock lock(mutex_);
  // The sign is tested before the cast, which would turn -1 into a huge index. The copying loops
  // rely on this exception to notice a shrunken source.
  if (index < 0 || static_cast<size_t>(index) >= items_.size()) throw CInvalidArgException();
  return *items_[static_cast<size_t>(index)];
}

void XStringWList::RemoveAll() {
  XMutexLock lock(mutex_);
  items_.clear();
}

// The count may be out of date as soon as it is returned, so a loop over a shared list must expect
// GetAt to throw.
int32_t XStringWList::GetCount() const {
  XMutexLock lock(mutex_);
  return static_cast<int32_t>(items_.size());
}

// --- XStringAList

XStringAList::XStringAList() = default;

XStringAList::~XStringAList() { RemoveAll(); }

void XStringAList::Add(const XStringA& text) {
  auto item = std::make_unique<XStringA>();
  item->Append(text.GetText(), boundedLength(text.GetText(), text.GetLength()));
  XMutexLock lock(mutex_);
  items_.push_back(std::move(item));
}

// Returns a copy, which outlives the item; an index out of range throws.
XStringA XStringAList::GetAt(int32_t index) const {
  XMutexLock lock(mutex_);
  if (index < 0 || static_cast<size_t>(index) >= items_.size()) throw CInvalidArgException();
  return *items_[static_cast<size_t>(index)];
}

void XStringAList::RemoveAll() {
  XMutexLock lock(mutex_);
  items_.clear();
}

int32_t XStringAList::GetCount() const {
  XMutexLock lock(mutex_);
  return static_cast<int32_t>(items_.size());
}

void XStringAList::AddList(const XStringAList& other) {
  XMutexLock lock(mutex_);
  if (this == &other) {
    // Appending a list to itself: copy the items as they are now.
    const size_t count = items_.size();
    // The count is fixed beforehand; testing the growing size instead would never end the loop.
    for (size_t i = 0; i < count; ++i) {
      auto item = std::make_unique<XStringA>();
      item->Append(items_[i]->GetText(), boundedLength(items_[i]->GetText(), items_[i]->GetLength()));
      items_.push_back(std::move(item));
    }
    return;
  }
  int32_t count = other.GetCount();
  try {
    for (int32_t i = 0; i < count; ++i) {
      // A copy of our own, so the item may vanish from the source while it is being added here.
      const XStringA copy = other.GetAt(i);
      auto item = std::make_unique<XStringA>();
      item->Append(copy.GetText(), boundedLength(copy.GetText(), copy.GetLength()));
      items_.push_back(std::move(item));
      count = other.GetCount();
    }
  } catch (const CInvalidArgException&) {
    // The source shrank under another thread: copy ends there.
  }
}
