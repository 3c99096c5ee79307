// Owned lists of string copies, each guarded by its own mutex through
// XMutexLock. Items are copies in and copies out.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tarn/core/XMutexLock.h"
#include "tarn/core/XStringA.h"
#include "tarn/core/XStringW.h"

class XStringWList {
 public:
  XStringWList();
  virtual ~XStringWList();
  XStringWList(const XStringWList&) = delete;
  // Replaces the items by copies of the other list's, one lock at a time.
  XStringWList& operator=(const XStringWList& other);

  // Appends a copy of the text up to its first zero character.
  void Add(const XStringW& text);
  // Copy of item `index`; CInvalidArgException when there is none.
  XStringW GetAt(int32_t index) const;
  void RemoveAll();
  int32_t GetCount() const;

 private:
  std::vector<std::unique_ptr<XStringW>> items_;
  mutable XMutex mutex_;
};

class XStringAList {
 public:
  XStringAList();
  virtual ~XStringAList();
  XStringAList(const XStringAList&) = delete;
  XStringAList& operator=(const XStringAList&) = delete;

  void Add(const XStringA& text);
  XStringA GetAt(int32_t index) const;
  void RemoveAll();
  int32_t GetCount() const;
  // Appends copies of the other list's items, holding this list's lock.
  void AddList(const XStringAList& other);

 private:
  std::vector<std::unique_ptr<XStringA>> items_;
  mutable XMutex mutex_;
};
