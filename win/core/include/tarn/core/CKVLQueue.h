// Growable byte buffer: command and hub-frame building, the transaction
// queue, the reply reader, catalogue parsing.
#pragma once

#include <cstdint>

class CKVLQueue {
 public:
  // Zero-filled buffer of 64 bytes, or of `size` bytes.
  CKVLQueue();
  explicit CKVLQueue(uint32_t size);
  // Wipes the used bytes, releases the buffer and leaves data null.
  virtual ~CKVLQueue();

  CKVLQueue(const CKVLQueue&) = delete;
  CKVLQueue& operator=(const CKVLQueue&) = delete;

  // Appends n bytes behind the used ones and returns n. When they do not fit,
  // the buffer grows to exactly length + n. Returns 0 and changes nothing for
  // n == 0, a null source, or a size that cannot be had.
  uint32_t Append(const void* bytes, uint32_t n);
  // Makes room for exactly n more bytes (capacity = length + n), zero-filled;
  // keeps the used bytes. False when the memory cannot be had (queue unchanged).
  bool Grow(uint32_t n);
  // Replace the buffer by a fresh zero-filled one of n bytes (the old one is
  // wiped over its whole capacity); length 0, capacity n.
  bool Alloc(uint32_t n);
  bool Reset(uint32_t n);

  // Callers building frames in place read and write these directly; the
  // bytes between length and capacity are zero unless written there.
  uint8_t* data;
  uint32_t length;
  uint32_t capacity;
};

// The command buffer of the device command languages.
class CKVLData : public CKVLQueue {
 public:
  using CKVLQueue::CKVLQueue;
};
