// The host code-page conversion: UTF-16 to the bytes of a Windows or IBM PC
// code page, with "?" for every character the page lacks (no best fit, no
// transliteration).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarn::codepages {

// Appends the converted bytes of the count units to out. Returns false, with
// out unchanged, when the code page is not one the host converts.
bool systemConvert(const char16_t* text, size_t count, uint32_t codePage,
                   std::vector<uint8_t>& out);

}  // namespace tarn::codepages
