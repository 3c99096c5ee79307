// In-place edits of XStringW and the hex-text reader that only the
// configuration library needs. Indexes and counts are in UTF-16 units.
#pragma once

#include <cstdint>
#include <vector>

#include "tarn/core/XStringW.h"

namespace tarn::config {

// Stores `c` at `index`, moving the rest right; `index` equal to the length
// appends. Nothing happens for an index outside 0..length.
void Insert(XStringW& text, int32_t index, char16_t c);

// Removes up to `count` characters from `index` on (the count is cut at the
// end). Nothing happens for an index outside the text or a count below 1.
void Delete(XStringW& text, int32_t index, int32_t count);

// Replaces every occurrence of `find`, left to right; the search resumes after
// each inserted replacement, so inserted text is never searched again. Nothing
// happens when `find` is empty or equals `replacement` (null counts as empty).
void Replace(XStringW& text, const char16_t* find, const char16_t* replacement);

// Reads a hex byte text ("5b3e", "5B 3E"; blanks anywhere) into `out`:
// n/2 bytes for n digits, followed by one spare zero byte. Returns n/2, or 0
// (leaving `out` untouched) when IsHexString rejects the text.
int32_t HexToBytes(const XStringW& text, std::vector<uint8_t>& out);

}  // namespace tarn::config
