// The host code-page conversion: UTF-16 to the bytes of a Windows or IBM PC
// code page, with "?" for every character the page lacks (no best fit, no
// transliteration).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tarn::codepages {

// Converts the count units into a new buffer holding the bytes and one zero
// byte after them; returns the number of bytes. Returns 0, with out
// unchanged, when the code page is not one the host converts.
size_t systemConvert(const char16_t* text, size_t count, uint32_t codePage,
                     std::unique_ptr<uint8_t[]>& out);

}  // namespace tarn::codepages
