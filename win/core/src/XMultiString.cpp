/*
 * Walks a block of zero-separated strings, working on a private copy and handing out one
 * duplicated item per call.
 */
#include "tarn/core/XMultiString.h"

#include <cstring>

#include "Memory.h"
#include "tarn/core/XStringW.h"

XMultiString::XMultiString(const char16_t* units, int32_t length) {
  if (units == nullptr || length <= 0) length = 0;
  copy_ = static_cast<char16_t*>(tarn::core::allocZeroed((size_t(length) + 1) * sizeof(char16_t)));
  if (copy_ == nullptr) return;
  if (length > 0) std::memcpy(copy_, units, size_t(length) * sizeof(char16_t));
  length_ = length;
  valid_ = true;
}

XMultiString::~XMultiString() {
  releaseText(&current_);
  tarn::core::wipeAndFree(copy_, (size_t(length_) + 1) * sizeof(char16_t));
}

const char16_t* XMultiString::Next() {
  if (!valid_ || position_ >= length_) return nullptr;
  // Skips runs of zeros, so empty items are never returned.
  while (copy_[position_] == 0) {
    if (++position_ >= length_) return nullptr;
  }
  // The copy ends in a zero unit past `length_`, so an unterminated last item
  // still ends inside the buffer.
  releaseText(&current_);
  const int32_t count = duplicateText(copy_ + position_, &current_);
  if (count == 0) return nullptr;
  // For "ab", zero, "cd" the position goes from 0 to 3. The returned pointer lasts until the next
  // item or destruction.
  position_ += count + 1;
  return current_;
}
