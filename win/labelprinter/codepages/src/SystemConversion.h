// The host code-page conversion: UTF-16 to the bytes of a Windows or IBM PC
// code page, with "?" for every character the page lacks (no best fit, no
// transliteration).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "tarn/core/CKVLQueue.h"

namespace tarn::codepages {

// Zero-filled room for n bytes at the start of the queue, which is emptied.
// An empty queue keeps its buffer when that is big enough (its bytes past the
// length are zero, as the queue keeps them); otherwise the buffer is replaced.
// Throws std::bad_alloc when the memory cannot be had.
uint8_t* roomInQueue(CKVLQueue& queue, uint32_t n);

// Converts the count units into the queue (emptied first, see roomInQueue)
// and returns the number of bytes (the queue's length). Returns 0,
// leaving the queue empty, when the code page is not one the host converts.
size_t systemConvert(const char16_t* text, size_t count, uint32_t codePage, CKVLQueue& out);

}  // namespace tarn::codepages
