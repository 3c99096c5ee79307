// The one place where memory is overwritten with zeros before it is given
// back. Every buffer the strings, the lists' items and the byte queue release
// goes through wipeMemory.
#pragma once

#include <cstddef>

// Zeroes `size` bytes at `data` in a way the compiler cannot drop.
void wipeMemory(void* data, size_t size) noexcept;

// Test hook: called after each wipe with the range just zeroed (still
// allocated at that moment). nullptr removes it.
using WipeHook = void (*)(const void* data, size_t size, void* ctx);
void setWipeHook(WipeHook hook, void* ctx) noexcept;
