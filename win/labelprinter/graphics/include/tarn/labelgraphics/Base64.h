// Base64 decoding of pictures handed over as text.
#pragma once

#include <cstdint>
#include <memory>

// Decodes `length` characters in groups of four (standard alphabet). "=" in
// the third or fourth place of a group, and characters missing at the end of
// the text, count as padding; any other character outside the alphabet gives
// zero bits. Returns the byte count; `out` gets a zero-filled buffer of
// 3 x ceil(length / 4) bytes, or nothing for length 0.
int32_t base64Decode(const char* text, int32_t length, std::unique_ptr<uint8_t[]>& out);

// The same for UTF-16 text, converted to 8-bit characters with the ANSI code
// page first.
int32_t base64DecodeText(const char16_t* text, std::unique_ptr<uint8_t[]>& out);
