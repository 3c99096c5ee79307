// The printers' run-length code.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes other than 00 and FF are copied; a run of 00 or of FF (1..255 long)
// becomes the byte and the run length. `out` must hold 2 x count bytes.
// Returns the number of bytes written.
size_t kvlRleEncode(const uint8_t* bytes, size_t count, uint8_t* out);
