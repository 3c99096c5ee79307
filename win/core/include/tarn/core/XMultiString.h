// Walks a REG_MULTI_SZ value: zero-terminated items one after the other.
#pragma once

#include <cstdint>

class XMultiString {
 public:
  // Copies `length` units of `units` (null or a length <= 0: an empty value).
  XMultiString(const char16_t* units, int32_t length);
  ~XMultiString();  // wipes and releases the copy and the current item
  XMultiString(const XMultiString&) = delete;
  XMultiString& operator=(const XMultiString&) = delete;

  // The next item that is not empty, or null at the end. The pointer stays
  // valid until the next call or destruction.
  const char16_t* Next();

 private:
  char16_t* copy_ = nullptr;  // length + 1 units, zero-filled
  char16_t* current_ = nullptr;
  int32_t length_ = 0;
  int32_t position_ = 0;
  bool valid_ = false;
};
