#pragma once
// In-text escape sequences of printed receipt text (ESC "|" ...).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "KvlCommandObject.h"
#include "PosPrinterDeviceObject.h"

namespace tarn::escape_sequences {

// In the order they are tried; the first that matches a piece's start decides.
enum Sequence {
  kNormal,        // N
  kFontByDigit,   // [0|1|2]fT
  kFontByLetter,  // [a|b|c]M
  kAlignment,     // (l|c|r)A
  kBold,          // !{0,1}bC
  kUnderline,     // ([1-2]{0,1}|!{0,1})uC
  kReverse,       // !{0,1}rvC
  kSize,          // [1-4]C
  kScale,         // [1-8](h|v)C
  kLineFeed,      // (50|[0-4]{1}[0-9]{1}|[0-9]{1}){0,1}lF
  kFeedCut,       // (100|[0-9]{0,2}){0,1}fP
  kCut,           // (100|[0-9]{0,2}){0,1}P
  kColour,        // ([0-9]){0,1}rC
  kSequenceCount
};

struct Match {
  Sequence sequence;
  size_t length;  // ESC "|" included
};

// The sequence at the start of piece, the patterns above after ESC "|".
std::optional<Match> match(std::u16string_view piece);

// Appends the receipt bytes of text to out: sequences become the model's
// commands, the text between them is encoded in codePage (or with the
// platform encoding for code page 50).
void appendText(KvlBytes& out, const std::u16string& text, int64_t codePage, uint64_t encoding,
                const PosPrinterDeviceObject& device, uint8_t embeddingLevel);

}  // namespace tarn::escape_sequences
