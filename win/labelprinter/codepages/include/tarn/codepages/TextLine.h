// Byte-text operations of the label printer library's 8-bit strings, used by
// the right-to-left pages to cut lines and words and reverse runs. The texts
// are code-page bytes without zero bytes inside.
#pragma once

#include <memory>

#include "tarn/core/CKVLQueue.h"
#include "tarn/core/XStringA.h"
#include "tarn/core/XStringList.h"

// Removes the white space (0x09 to 0x0D and 0x20) at the start, in place.
XStringA& trimLeadingBlanks(XStringA& text);

// Reverses the order of the bytes, in place.
XStringA& reverseText(XStringA& text);

// The pieces between separator bytes (any byte of `separators`), in order; a
// text with m separators gives m + 1 pieces, empty ones included. With
// keepSeparators each piece but the last ends with its separator. An empty
// text gives an empty list.
std::unique_ptr<XStringAList> splitText(const XStringA& text, const XStringA& separators, bool keepSeparators);

// Appends one byte.
void appendChar(XStringA& text, char c);

// Appends the line feed that ends each converted line; returns 1.
uint32_t appendNewline(CKVLQueue& queue);
